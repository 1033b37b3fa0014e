// Frame reader with resync, bit reader, main-data reservoir and the
// per-frame decode step.
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoding/mpa/mpa_decoder.h"

namespace {

// A service supplied by the pipeline takes the place of afw_input_read. Without a pipeline, each
// read fails unless mpa_reader_set_source has replaced this function.
int32_t pipeline_read(void* user, void* buffer, uint32_t length) {
  afw_pipeline* p = static_cast<afw_pipeline*>(user);
  if (!p) return AFW_ERR_INTERNAL;
  return p->services.read_input ? p->services.read_input(p, buffer, length)
                                : afw_input_read(p, buffer, length);
}

uint32_t be32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

constexpr uint32_t kMaxBitPos = (MPA_FRAME_BUFFER_BYTES + 4) * 8;

// Finds the next sync word. The search window and the in-sync flag survive
// AFW_ERR_NEED_DATA, so a search continued after feeding loses no bytes and
// decides as it would have on the whole stream; other errors drop both.
int32_t find_sync(mpa_frame_reader* r, uint32_t* word) {
  if (r->sync_have == 0) {
    uint8_t b[4];
    const int32_t e = r->read(r->read_user, b, 4);
    if (e < 0) {
      if (e != AFW_ERR_NEED_DATA) r->in_sync = 0;
      return e;
    }
    r->sync_word = be32(b);
    r->sync_have = 4;
  }
  // Slides the window one byte at a time, so a sync word is found at any byte offset. A single
  // skipped byte clears in_sync, which makes read_step ask for confirmation of the next frame.
  while (!mpa_is_sync(r->sync_word)) {
    r->in_sync = 0;
    uint8_t b;
    const int32_t e = r->read(r->read_user, &b, 1);
    if (e < 0) {
      if (e != AFW_ERR_NEED_DATA) r->sync_have = 0;
      return e;
    }
    r->sync_word = (r->sync_word << 8) | b;
  }
  *word = r->sync_word;
  r->sync_have = 0;
  return 0;
}

// Forgets a dropped frame's main data: the reservoir no longer continues.
void drop_main_data(mpa_frame_reader* r) {
  // Rewinding ring_write lets the next frame overwrite the dropped bytes. With held at 0,
  // reservoir_fetch refuses frames that point back until newer frames have refilled the ring.
  if (r->header.layer_code == 1) r->ring_write = r->main_start;
  r->held = 0;
  r->last_main = 0;
}

// Reads the payload of r->header (states 1 to 3).
int32_t read_payload(mpa_frame_reader* r) {
  // A stage advances state only after its read has succeeded, and a failed read consumes nothing,
  // so a repeated call resumes at the read that failed.
  const mpa_header& h = r->header;
  const uint32_t crc = h.protection ? 0 : 2;
  if (h.layer_code == 1) {
    if (r->state == 1) {
      const int32_t e = r->read(r->read_user, r->frame, r->side_length + crc);
      if (e < 0) return e;
      r->state = 2;
    }
    if (r->state == 2) {
      r->main_start = r->ring_write;
      r->piece = 0;
      // Main data that would run over the end of the ring is read in two parts. With ring_write at
      // 4000 and main_bytes at 381, first is 96: 96 bytes go to the end and state 3 puts the other
      // 285 at the start. piece remembers the 96 if the second read has to wait.
      const uint32_t first = MPA_RING_BYTES - r->ring_write;
      if (r->main_bytes > first) {
        const int32_t e = r->read(r->read_user, r->ring + r->ring_write, first);
        if (e < 0) return e;
        r->piece = first;
        r->state = 3;
      } else {
        const int32_t e = r->read(r->read_user, r->ring + r->ring_write, r->main_bytes);
        if (e < 0) return e;
      }
    }
    if (r->state == 3) {
      const int32_t e = r->read(r->read_user, r->ring, r->main_bytes - r->piece);
      if (e < 0) return e;
    }
    r->ring_write = (r->main_start + r->main_bytes) % MPA_RING_BYTES;
    std::memset(r->frame + r->side_length + crc, 0, MPA_FRAME_GUARD_BYTES);
    r->bit_end = (r->side_length + crc) * 8;
  } else {
    const uint32_t n = static_cast<uint32_t>(r->frame_length - 4);
    const int32_t e = r->read(r->read_user, r->frame, n);
    if (e < 0) return e;
    std::memset(r->frame + n, 0, MPA_FRAME_GUARD_BYTES);
    r->bit_end = n * 8;
  }
  r->bit_pos = crc * 8;  // the CRC is not checked
  return 0;
}

// Sets up r->header for reading; false when its payload cannot fit.
bool begin_frame(mpa_frame_reader* r, const mpa_header& h) {
  r->header = h;
  int32_t side = 0;
  r->frame_length = mpa_frame_length(&h, &side);
  r->side_length = side;
  // The four header bytes are already consumed, so only the rest has to fit. A length of 0 from
  // mpa_frame_length is refused here too.
  if (r->frame_length <= 4 || r->frame_length - 4 > static_cast<int32_t>(MPA_FRAME_BUFFER_BYTES))
    return false;
  if (h.layer_code == 1) {
    // A 417-byte MPEG-1 stereo frame without CRC leaves 417 - 4 - 32 = 381 bytes. A negative
    // result means the side information alone overruns the frame.
    const int32_t main = r->frame_length - 4 - side - (h.protection ? 0 : 2);
    if (main < 0) return false;
    r->main_bytes = static_cast<uint32_t>(main);
  } else {
    r->main_bytes = 0;
  }
  return true;
}

// A frame has been taken: the reservoir moves on by the frame before.
void accept_frame(mpa_frame_reader* r) {
  if (r->header.layer_code != 1) return;
  // last_main is added one frame late because held counts only what lies before the current frame.
  // For main data of 400 then 300 bytes, held is 0 after the first frame and 400 after the second.
  r->held += r->last_main;
  if (r->held > MPA_RING_BYTES) r->held = MPA_RING_BYTES;
  r->last_main = r->main_bytes;
}

// The first bytes of the body of the frame just read (side information,
// CRC and the start of its main data for Layer III).
uint32_t frame_body_start(const mpa_frame_reader* r, uint8_t* out, uint32_t count) {
  const mpa_header& h = r->header;
  if (h.layer_code != 1) {
    const uint32_t n = static_cast<uint32_t>(r->frame_length - 4);
    const uint32_t m = n < count ? n : count;
    std::memcpy(out, r->frame, m);
    return m;
  }
  const uint32_t side = static_cast<uint32_t>(r->side_length) + (h.protection ? 0 : 2);
  uint32_t m = 0;
  for (; m < count && m < side; ++m) out[m] = r->frame[m];
  for (uint32_t j = 0; m < count && j < r->main_bytes; ++m, ++j)
    out[m] = r->ring[(r->main_start + j) % MPA_RING_BYTES];
  return m;
}

// The Xing/Info or VBRI frame at the head of a stream holds no audio.
bool is_leading_tag_frame(const mpa_frame_reader* r) {
  // frames_taken also counts a passed-over tag frame, so only the first frame after a reset is
  // ever tested.
  if (r->frames_taken != 0 || r->header.layer_code != 1) return false;
  uint8_t body[MPA_VBR_TAG_BODY_BYTES];
  const uint32_t n = frame_body_start(r, body, sizeof body);
  return mpa_is_vbr_tag_frame(&r->header, body, n) != 0;
}

// Works as a state machine that AFW_ERR_NEED_DATA leaves in place, so calling again continues at
// the same step with the payload read so far. AFW_ERR_BITSTREAM from the checks here means a
// candidate was dropped; mpa_next_frame then simply calls again to search on.
int32_t read_step(mpa_frame_reader* r, mpa_header* out) {
  if (r->state == 0) {
    mpa_header h;
    // The confirmation step has already consumed this header from the input, so it must be used
    // here and not searched for.
    if (r->pending) {
      h = r->pending_header;
      r->pending = 0;
    } else {
      uint32_t word = 0;
      int32_t e = find_sync(r, &word);
      if (e < 0) return e;
      mpa_header_unpack(word, &h);
      while (!mpa_header_valid(&h)) {
        r->in_sync = 0;
        e = find_sync(r, &word);
        if (e < 0) return e;
        mpa_header_unpack(word, &h);
      }
    }
    if (!begin_frame(r, h)) {
      r->in_sync = 0;
      return AFW_ERR_BITSTREAM;
    }
    r->state = 1;
  }
  if (r->state >= 1 && r->state <= 3) {
    const int32_t e = read_payload(r);
    if (e < 0) {
      if (e != AFW_ERR_NEED_DATA) {
        // The frame cannot be completed: search afresh.
        r->state = 0;
        r->in_sync = 0;
        drop_main_data(r);
      }
      return e;
    }
    // In sync, this header followed directly on the frame before, which is confirmation enough.
    if (r->in_sync) {
      r->state = 0;
      accept_frame(r);
      *out = r->header;
      return 0;
    }
    r->state = 4;
  }
  // State 4: a frame read out of sync counts only when a header, a tag or
  // the end of input follows.
  uint8_t b[4];
  const int32_t e = r->read(r->read_user, b, 4);
  if (e == AFW_ERR_END_OF_INPUT) {
    r->state = 0;
    accept_frame(r);
    *out = r->header;
    return 0;
  }
  if (e < 0) {
    r->pending = 0;
    return e;
  }
  r->state = 0;
  if (mpa_is_tag_start(b)) {
    accept_frame(r);
    *out = r->header;
    return 0;
  }
  mpa_header next;
  const uint32_t word = be32(b);
  mpa_header_unpack(word, &next);
  if (!mpa_is_sync(word) || !mpa_header_valid(&next)) {
    drop_main_data(r);
    return AFW_ERR_BITSTREAM;
  }
  // The four bytes just read are the next frame's header and cannot be read again. Setting in_sync
  // spares the following frames this step until sync is lost.
  r->pending_header = next;
  r->pending = 1;
  r->in_sync = 1;
  accept_frame(r);
  *out = r->header;
  return 0;
}

}  // namespace

// Overwrites the struct without freeing anything, so r must not own buffers yet. The clearing also
// lets mpa_reader_free run after a failed allocation, since a buffer that was not obtained is
// null.
int32_t mpa_reader_create(mpa_frame_reader* r, afw_pipeline* p) {
  std::memset(r, 0, sizeof *r);
  r->pipeline = p;
  r->read = pipeline_read;
  r->read_user = p;
  r->frame = new (std::nothrow) uint8_t[MPA_FRAME_BUFFER_BYTES + MPA_FRAME_GUARD_BYTES]();
  r->ring = new (std::nothrow) uint8_t[MPA_RING_BYTES]();
  if (!r->frame || !r->ring) {
    mpa_reader_free(r);
    return AFW_ERR_NO_MEMORY;
  }
  mpa_reader_reset(r);
  return 0;
}

// Keeps the buffers and the byte source. The next frame needs confirmation again and may once more
// be taken as a leading tag frame.
void mpa_reader_reset(mpa_frame_reader* r) {
  r->bit_pos = 0;
  r->bit_end = 0;
  r->main_start = 0;
  r->ring_write = 0;
  r->held = 0;
  r->last_main = 0;
  r->in_sync = 0;
  r->state = 0;
  r->pending = 0;
  r->main_bytes = 0;
  r->piece = 0;
  r->sync_have = 0;
  r->frame_length = 0;
  r->frames_taken = 0;
  std::memset(&r->header, 0, sizeof r->header);
}

void mpa_reader_free(mpa_frame_reader* r) {
  delete[] r->frame;
  delete[] r->ring;
  r->frame = nullptr;
  r->ring = nullptr;
}

void mpa_reader_set_source(mpa_frame_reader* r, mpa_read_fn read, void* user) {
  r->read = read;
  r->read_user = user;
}

int32_t mpa_next_frame(mpa_frame_reader* r, mpa_header* out) {
  for (;;) {
    const int32_t e = read_step(r, out);
    if (e == AFW_ERR_BITSTREAM) continue;
    if (e < 0) return e;
    // The test needs the side information still in frame, so it comes before a layer decoder can
    // call reservoir_fetch.
    if (is_leading_tag_frame(r)) {
      // Passed over: neither output nor a part of the reservoir.
      drop_main_data(r);
      ++r->frames_taken;
      continue;
    }
    ++r->frames_taken;
    return 0;
  }
}

uint32_t bits_get(mpa_frame_reader* r, int n) {
  if (n <= 0) return 0;
  const uint32_t pos = r->bit_pos;
  const uint32_t byte = pos >> 3;
  uint32_t v = 0;
  // Loads four bytes and shifts out the pos & 7 bits already used, which leaves at least 25,
  // enough for the 24 allowed. For pos 13 and n 5 it takes byte 1, shifts left by 5, then right by
  // 27. The guard bytes cover a load that starts at the last buffer byte.
  if (byte < MPA_FRAME_BUFFER_BYTES) v = (be32(r->frame + byte) << (pos & 7)) >> (32 - n);
  r->bit_pos = pos + n < kMaxBitPos ? pos + n : kMaxBitPos;
  return v;
}

void bits_unget(mpa_frame_reader* r, int n) {
  r->bit_pos = static_cast<uint32_t>(n) > r->bit_pos ? 0 : r->bit_pos - n;
}

void bits_seek(mpa_frame_reader* r, uint32_t bit_pos) {
  r->bit_pos = bit_pos < kMaxBitPos ? bit_pos : kMaxBitPos;
}

// The copy lands in frame, over the side information, so that must be parsed first. A refusal
// leaves the buffer and the bit reader untouched.
int32_t reservoir_fetch(mpa_frame_reader* r, uint32_t main_data_begin, uint32_t bits) {
  if (main_data_begin > r->held) return 0;
  if (bits == 0) {
    r->bit_pos = 0;
    r->bit_end = 0;
    return 1;
  }
  uint32_t want = (bits + 7) / 8;
  if (want > MPA_FRAME_BUFFER_BYTES) want = MPA_FRAME_BUFFER_BYTES;
  const uint32_t avail = main_data_begin + r->main_bytes;
  const uint32_t n = want < avail ? want : avail;
  // Adding the ring size first keeps the unsigned subtraction from wrapping. With main_start 100
  // and main_data_begin 300, from is 3896: the first copy takes at most 200 bytes and the second
  // continues at the ring start.
  uint32_t from = (r->main_start + MPA_RING_BYTES - main_data_begin) % MPA_RING_BYTES;
  const uint32_t first = MPA_RING_BYTES - from < n ? MPA_RING_BYTES - from : n;
  std::memcpy(r->frame, r->ring + from, first);
  std::memcpy(r->frame + first, r->ring, n - first);
  // What the side information claims beyond the data reads as zeros.
  const uint32_t zero_end = (want > n ? want : n) + MPA_FRAME_GUARD_BYTES;
  std::memset(r->frame + n, 0, zero_end - n);
  r->bit_pos = 0;
  r->bit_end = n * 8;
  return 1;
}

int32_t mpa_decode_frame(mpa_frame_reader* r, synth_state* left, synth_state* right,
                         const afw_codec_config* config, mpa_decoder_state* d,
                         afw_output_format* out, afw_pipeline* p) {
  // Checked before mpa_next_frame, so a bad call consumes no frame. left is required even when
  // routing 2 sends the output to right alone.
  if (!r || !left || !d || !out || !out->pcm || out->pcm_bytes < MPA_MAX_FRAME_PCM_BYTES)
    return AFW_ERR_PARAM;
  mpa_header h;
  const int32_t e = mpa_next_frame(r, &h);
  if (e < 0) return e;
  d->header = h;

  const uint32_t fs = mpa_sample_rate(&h);
  const int32_t quality = config ? config->quality : 0;
  const int32_t routing = config ? config->routing : 0;
  // Each step of rr halves the rate. At 44100 Hz, quality 2 gives rr 2, so 1152 samples become 288
  // at 11025 Hz; at 22050 Hz it gives 1, and below 16000 Hz the rate stays.
  int32_t rr = 0;
  if (quality == 1 && fs >= 32000) rr = 1;
  if (quality == 2) rr = fs >= 32000 ? 2 : fs >= 16000 ? 1 : 0;
  left->rate_reduction = rr;
  if (right) right->rate_reduction = rr;

  // Channel placement. Routing 3 (or a stereo frame with no right state)
  // mixes both channels into the left state.
  synth_state* l = left;
  synth_state* rt = nullptr;
  uint32_t channels = 1;
  int32_t mix = 0;
  left->out = out->pcm;
  left->stride = 1;
  if (h.mode != MPA_MODE_MONO) {
    // Routing 1 keeps the defaults set above: the left state alone, carrying channel 0.
    if (routing == 1) {
    } else if (routing == 2 && right) {
      l = nullptr;
      rt = right;
      right->out = out->pcm;
      right->stride = 1;
    } else if (routing == 0 && right) {
      rt = right;
      channels = 2;
      left->stride = 2;
      right->out = out->pcm + 1;
      right->stride = 2;
    } else {
      mix = 1;
    }
  }

  const uint32_t samples = mpa_samples_per_frame(&h) >> rr;
  out->samples = samples;
  out->channels = channels;
  out->sample_rate = fs >> rr;
  out->bytes_per_sample = 2;
  d->mix = mix;
  d->l3.rate_reduction = rr;
  d->l3.pipeline = p;

  try {
    switch (h.layer_code) {
      case 3: layer1_decode(r, d, l, rt); break;
      case 2: layer2_decode(r, d, l, rt); break;
      default: layer3_decode(r, d, l, rt); break;
    }
  } catch (const afw_bitstream_escape&) {
    // Samples already synthesised are wiped with the rest. The reader has finished with this
    // frame, so the next call goes on to the following one.
    std::memset(out->pcm, 0, size_t(samples) * channels * sizeof(int16_t));
    throw;
  }
  return 0;
}
