/*
 * Measures an MPEG audio file from its headers: mp3scan_scan_file opens it, takes the tags at both
 * ends out of the audio range, runs the state machine in walk_frames and turns the totals into an
 * mp3_file_info. The context carries all progress between the steps, and the file position moves
 * along with it. MP3SCAN_END comes up from the readers as the normal finish and becomes MP3SCAN_OK
 * at the top. Out of sync, a frame counts only once the bytes behind it, or the end of the audio,
 * confirm it; in sync it counts at once.
 */
#include "decoding/mp3scan/mp3scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"

namespace {

// One walk: the context plus the limits of this scan.
struct Walk {
  mp3scan_context* c;
  mp3scan_frame_fn callback;
  void* user;
  uint32_t change_mask;
  uint32_t sync_limit;
  uint32_t frame_limit;
};

uint64_t tell(FILE* f) {
  const off_t pos = ftello(f);
  return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

// Reads n bytes of audio; the ID3v1 tag and the file's end read as the end.
int32_t read_audio(mp3scan_context* c, uint8_t* out, size_t n) {
  // Checked before reading, so a request that would cross audio_end consumes nothing: with 3 bytes
  // of audio left, a 4-byte header read ends the walk.
  if (tell(c->file) + n > c->audio_end) return MP3SCAN_END;
  if (std::fread(out, 1, n, c->file) != n) {
    return std::ferror(c->file) ? MP3SCAN_READ_ERROR : MP3SCAN_END;
  }
  return MP3SCAN_OK;
}

uint32_t be32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// Slides a four-byte window along the file one byte at a time until it holds a sync pattern, and
// leaves the file just behind that header. Validity is left to walk_frames, which calls again
// after an invalid header.
int32_t find_sync(Walk& w, mpa_header* h) {
  mp3scan_context* c = w.c;
  uint8_t b[4];
  int32_t r = read_audio(c, b, 4);
  if (r < 0) return r;
  uint32_t word = be32(b);
  uint32_t skipped = 0;
  while (!mpa_is_sync(word)) {
    c->in_sync = 0;
    // The count starts anew with each call; a limit of 2 lets the window move twice, and the third
    // step ends the walk.
    if (w.sync_limit && ++skipped > w.sync_limit) return MP3SCAN_END;
    r = read_audio(c, b, 1);
    if (r < 0) return r;
    word = word << 8 | b[0];
  }
  mpa_header_unpack(word, h);
  return MP3SCAN_OK;
}

// A frame that trips change_mask returns before the callback and the totals, so it is neither
// counted nor timed.
int32_t count_frame(Walk& w, const mpa_header& h) {
  mp3scan_context* c = w.c;
  if (!c->tag_passed) {
    c->tag_passed = 1;
    // The Xing/Info or VBRI frame is no audio: not counted, not timed.
    if (c->current_is_tag) return MP3SCAN_OK;
  }
  // Later frames are compared with the first counted one, not with their predecessor, and a flag
  // once set stays set.
  if (!c->first_seen) {
    c->first = h;
    c->first_seen = 1;
  } else {
    if (h.version != c->first.version) c->flags |= MP3SCAN_VERSION_CHANGED;
    if (h.layer_code != c->first.layer_code) c->flags |= MP3SCAN_LAYER_CHANGED;
    if (h.bitrate_index != c->first.bitrate_index) c->flags |= MP3SCAN_BITRATE_CHANGED;
    if (h.sample_rate_index != c->first.sample_rate_index) c->flags |= MP3SCAN_RATE_CHANGED;
    if (h.mode != c->first.mode) c->flags |= MP3SCAN_MODE_CHANGED;
  }
  // The tag bits count as well, from the first frame on.
  if (c->flags & w.change_mask) return MP3SCAN_CHANGED;
  if (w.callback) w.callback(w.user, &h, c->frames);
  ++c->frames;
  // An MPEG-1 Layer III frame of 1152 samples at 44100 Hz adds about 0.0261 s.
  c->seconds += static_cast<double>(mpa_samples_per_frame(&h)) / mpa_sample_rate(&h);
  if (w.frame_limit && c->frames >= w.frame_limit) return MP3SCAN_END;
  return MP3SCAN_OK;
}

// The frame walk; ends with MP3SCAN_END at the end of the audio.
int32_t walk_frames(Walk& w) {
  mp3scan_context* c = w.c;
  for (;;) {
    switch (c->state) {
      case 0: {
        mpa_header h;
        // State 4 has already read this header from the file; searching here would start inside
        // the frame's body.
        if (c->pending) {
          h = c->pending_header;
          c->pending = 0;
        } else {
          int32_t r = find_sync(w, &h);
          while (r == MP3SCAN_OK && !mpa_header_valid(&h)) {
            c->in_sync = 0;
            r = find_sync(w, &h);
          }
          if (r < 0) return r;
        }
        c->current = h;
        c->state = 1;
        break;
      }
      case 1:
      case 2:
      case 3: {
        // The length includes the four header bytes already read, so a 417-byte frame leaves a
        // body of 413.
        const int32_t length = mpa_frame_length(&c->current, nullptr);
        const uint64_t body = length > 4 ? static_cast<uint64_t>(length - 4) : 0;
        // A frame cut off by the end of the audio is not a frame.
        if (tell(c->file) + body > c->audio_end) return MP3SCAN_END;
        uint64_t skip = body;
        c->current_is_tag = 0;
        // A dropped candidate leaves tag_passed unset, so the next one is examined too. The bytes
        // read here come off the skip, or the seek would overshoot the frame.
        if (!c->tag_passed) {
          uint8_t start[MPA_VBR_TAG_BODY_BYTES];
          const size_t n = body < sizeof start ? static_cast<size_t>(body) : sizeof start;
          if (std::fread(start, 1, n, c->file) != n) return MP3SCAN_READ_ERROR;
          c->current_is_tag = mpa_is_vbr_tag_frame(&c->current, start, static_cast<uint32_t>(n));
          skip -= n;
        }
        if (fseeko(c->file, static_cast<off_t>(skip), SEEK_CUR) != 0) return MP3SCAN_READ_ERROR;
        if (c->in_sync) {
          c->state = 0;
          const int32_t r = count_frame(w, c->current);
          if (r < 0) return r;
        } else {
          c->state = 4;
        }
        break;
      }
      default: {
        uint8_t b[4];
        const int32_t r = read_audio(c, b, 4);
        if (r == MP3SCAN_READ_ERROR) return r;
        c->state = 0;
        // With fewer than four bytes of audio left there is no successor to ask, and the frame is
        // counted as it stands.
        if (r == MP3SCAN_END) {
          const int32_t counted = count_frame(w, c->current);
          return counted < 0 ? counted : MP3SCAN_END;
        }
        // A tag confirms the frame as well, but in_sync stays 0, so the next frame found needs its
        // own confirmation.
        if (mpa_is_tag_start(b)) {
          const int32_t counted = count_frame(w, c->current);
          if (counted < 0) return counted;
          break;
        }
        mpa_header next;
        const uint32_t word = be32(b);
        mpa_header_unpack(word, &next);
        if (!mpa_is_sync(word) || !mpa_header_valid(&next)) break;  // frame dropped
        c->pending_header = next;
        c->pending = 1;
        c->in_sync = 1;
        const int32_t counted = count_frame(w, c->current);
        if (counted < 0) return counted;
        break;
      }
    }
  }
}

// Needs n + 1 bytes in out. A zero byte inside the field ends the text early; trailing spaces are
// cut.
void copy_tag_text(char* out, const uint8_t* field, size_t n) {
  std::memcpy(out, field, n);
  out[n] = 0;
  size_t len = std::strlen(out);
  while (len > 0 && out[len - 1] == ' ') out[--len] = 0;
}

// Can leave the file position at the end, so skip_id3v2 has to run afterwards to set the start of
// the walk.
void read_id3v1(mp3scan_context* c) {
  if (c->data_size < 128) return;
  uint8_t tag[128];
  if (fseeko(c->file, -128, SEEK_END) != 0 || std::fread(tag, 1, 128, c->file) != 128) return;
  if (std::memcmp(tag, "TAG", 3) != 0) return;
  copy_tag_text(c->title, tag + 3, 30);
  copy_tag_text(c->artist, tag + 33, 30);
  copy_tag_text(c->album, tag + 63, 30);
  copy_tag_text(c->year, tag + 93, 4);
  copy_tag_text(c->comment, tag + 97, 30);
  c->genre = tag[127];
  c->flags |= MP3SCAN_ID3V1;
  // data_size counts bytes for the average bitrate, audio_end is a file offset. A tag in front
  // therefore comes off data_size alone, this one off both.
  c->data_size -= 128;
  c->audio_end -= 128;
}

void skip_id3v2(mp3scan_context* c) {
  uint8_t head[10];
  std::rewind(c->file);
  if (std::fread(head, 1, 10, c->file) == 10 && std::memcmp(head, "ID3", 3) == 0) {
    // Seven bits count in each size byte, and the ten header bytes are extra: 0, 0, 2, 1 gives 2 *
    // 128 + 1 + 10 = 267, the offset where the walk begins.
    const uint64_t size = ((head[6] & 0x7Fu) << 21 | (head[7] & 0x7Fu) << 14 |
                           (head[8] & 0x7Fu) << 7 | (head[9] & 0x7Fu)) + 10u;
    if (fseeko(c->file, static_cast<off_t>(size), SEEK_SET) == 0) {
      c->data_size = c->data_size > size ? c->data_size - size : 0;
      c->flags |= MP3SCAN_ID3V2;
      return;
    }
  }
  std::rewind(c->file);
}

// A level, layer, mode or sample rate that varied keeps the -1 set by mp3scan_scan_file. The text
// pointers last only until the context is scanned again or destroyed.
void fill_result(const mp3scan_context* c, mp3_file_info* info) {
  info->flags = c->flags;
  info->frames = c->frames;
  const double ms = c->seconds * 1000.0;
  info->time_ms = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
  if (c->flags & MP3SCAN_ID3V1) {
    info->title = c->title;
    info->artist = c->artist;
    info->album = c->album;
    info->year = c->year;
    info->comment = c->comment;
    info->genre = c->genre;
  }
  if (c->frames == 0) return;
  mpa_description d;
  mpa_header_describe(&c->first, &d);
  if (!(c->flags & MP3SCAN_VERSION_CHANGED)) info->level = static_cast<int32_t>(d.level);
  if (!(c->flags & MP3SCAN_LAYER_CHANGED)) info->layer = static_cast<int32_t>(d.layer);
  if (!(c->flags & MP3SCAN_MODE_CHANGED)) info->mode = static_cast<int32_t>(d.mode);
  info->channels = static_cast<int32_t>(mpa_channels(&c->first));
  if (!(c->flags & MP3SCAN_RATE_CHANGED)) info->sample_rate = static_cast<int32_t>(d.sample_rate);
  // The same bitrate index means another rate under another version or layer, so those changes
  // also call for the average: 4,000,000 bytes in 200 s give 160000 bit/s.
  const uint32_t varied = MP3SCAN_VERSION_CHANGED | MP3SCAN_LAYER_CHANGED | MP3SCAN_BITRATE_CHANGED;
  if (!(c->flags & varied)) {
    info->bitrate = static_cast<int32_t>(d.bitrate * 1000);
  } else if (c->seconds > 0) {
    const double bits = static_cast<double>(c->data_size) * 8.0 / c->seconds;
    info->bitrate = bits >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(bits);
  }
}

}  // namespace

// The memory must be zeroed, because mp3scan_scan_file closes any file pointer it finds in the
// context.
int32_t mp3scan_create(mp3scan_context** out) {
  if (!out) return MP3SCAN_NO_MEMORY;
  *out = static_cast<mp3scan_context*>(std::calloc(1, sizeof(mp3scan_context)));
  return *out ? MP3SCAN_OK : MP3SCAN_NO_MEMORY;
}

void mp3scan_destroy(mp3scan_context* c) {
  if (!c) return;
  if (c->file) std::fclose(c->file);
  std::free(c);
}

int32_t mp3scan_scan_file(mp3scan_context* c, const char* path, mp3scan_frame_fn callback,
                          void* user, mp3_file_info* info, uint32_t change_mask,
                          uint32_t sync_limit, uint32_t frame_limit) {
  if (!c || !path || !info) return MP3SCAN_CANNOT_OPEN;
  // Has to come before the memset, which erases the pointer.
  if (c->file) std::fclose(c->file);
  std::memset(c, 0, sizeof(*c));
  *info = mp3_file_info{};
  info->level = info->layer = info->bitrate = info->sample_rate = info->mode = info->channels = -1;

  // Only a regular file, opened without blocking (a pipe could wait forever).
  c->file = platform::OpenRegularFileForRead(path);
  if (!c->file) return errno == ENOENT ? MP3SCAN_NOT_FOUND : MP3SCAN_CANNOT_OPEN;
  // If the size cannot be found, audio_end stays 0 and the scan succeeds with no frames.
  if (fseeko(c->file, 0, SEEK_END) == 0) {
    const off_t end = ftello(c->file);
    c->data_size = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  c->audio_end = c->data_size;
  std::rewind(c->file);
  read_id3v1(c);
  skip_id3v2(c);

  Walk w{c, callback, user, change_mask, sync_limit, frame_limit};
  const int32_t r = walk_frames(w);
  std::fclose(c->file);
  c->file = nullptr;
  if (r == MP3SCAN_END) {
    fill_result(c, info);
    return MP3SCAN_OK;
  }
  return r;
}
