/*
 * Splits a 32-bit MPEG audio header word into fields and derives rates, lengths and sample counts
 * from them. mpa_header_unpack accepts any word, so mpa_header_valid has to follow before the
 * fields are relied on; the bitrate and rate lookups use shared tables, and mpa_frame_length
 * builds on both. The rest recognises VBR tag frames and trailing tags, and vbr_header_parse runs
 * the whole chain on a stream's first bytes to estimate its duration.
 */
#include "decoding/mpa/mpa_header.h"

#include <cstdlib>
#include <cstring>

#include "decoding/tables/mpa_tables.h"

void mpa_header_unpack(uint32_t w, mpa_header* h) {
  // Bits 11 MPEG-1, 10 MPEG-2, 00 MPEG-2.5, 01 reserved.
  static const uint32_t kVersion[4] = {MPA_VERSION_25, MPA_VERSION_RESERVED, MPA_VERSION_2,
                                       MPA_VERSION_1};
  h->version = kVersion[(w >> 19) & 3];
  h->layer_code = (w >> 17) & 3;
  h->protection = (w >> 16) & 1;
  h->bitrate_index = (w >> 12) & 15;
  h->sample_rate_index = (w >> 10) & 3;
  h->padding = (w >> 9) & 1;
  h->private_bit = (w >> 8) & 1;
  h->mode = (w >> 6) & 3;
  h->mode_extension = (w >> 4) & 3;
  h->copyright = (w >> 3) & 1;
  h->original = (w >> 2) & 1;
  h->emphasis = w & 3;
}

int32_t mpa_header_valid(const mpa_header* h) {
  if (h->bitrate_index == 0 || h->bitrate_index == 15) return 0;
  if (h->layer_code == 0) return 0;
  // At the other rates the lengths come out whole, so padding there is taken as a false header:
  // 128 kbit/s gives exactly 384 bytes at 48000 Hz, but 417.96 at 44100 Hz.
  if (h->padding && h->sample_rate_index != 0) return 0;
  if (h->sample_rate_index == 3) return 0;
  if (h->version == MPA_VERSION_RESERVED) return 0;
  if (h->version == MPA_VERSION_25 && h->layer_code != 1) return 0;
  // MPEG-1 Layer II ties bitrate to mode: the four low indices pass for mono only, and those from
  // 11 up are refused for mono.
  if (h->version == MPA_VERSION_1 && h->layer_code == 2) {
    const uint32_t b = h->bitrate_index;
    const bool low = b == 1 || b == 2 || b == 3 || b == 5;
    if (low && h->mode != MPA_MODE_MONO) return 0;
    if (b >= 11 && h->mode == MPA_MODE_MONO) return 0;
  }
  return 1;
}

uint32_t mpa_bitrate_kbps(const mpa_header* h) {
  if (h->layer_code == 0 || h->version == MPA_VERSION_RESERVED) return 0;
  const int row = h->version == MPA_VERSION_1 ? 0 : 1;
  // Layer III (code 1) uses column 2 and Layer I (code 3) column 0. Code 0 would give column 3,
  // hence the early return.
  return mpa_bitrate_table[row][3 - h->layer_code][h->bitrate_index & 15];
}

uint32_t mpa_sample_rate(const mpa_header* h) {
  if (h->version == MPA_VERSION_RESERVED) return 0;
  return mpa_sample_rate_table[h->version][h->sample_rate_index & 3];
}

void mpa_header_describe(const mpa_header* h, mpa_description* d) {
  d->level = 2 - (h->version & 3);
  if (h->version == MPA_VERSION_25) d->level = 0;
  d->layer = 4 - h->layer_code;
  d->bitrate = mpa_bitrate_kbps(h);
  d->sample_rate = mpa_sample_rate(h);
  d->mode = h->mode;
}

int32_t mpa_frame_length(const mpa_header* h, int32_t* side_info_length) {
  if (side_info_length) *side_info_length = 0;
  const uint32_t br = mpa_bitrate_kbps(h);
  const uint32_t fs = mpa_sample_rate(h);
  if (br == 0 || fs == 0) return 0;
  const bool pad = h->padding && h->sample_rate_index == 0;
  const bool lsf = h->version != MPA_VERSION_1;
  switch (h->layer_code) {
    case 1: {
      // 144000 is 1152 samples / 8 bits * 1000. 128 kbit/s at 44100 Hz gives 417 bytes, or 418
      // with padding; below MPEG-1 a frame has 576 samples, hence the halving.
      uint32_t n = br * 144000u / fs;
      if (lsf) n /= 2;
      if (side_info_length) {
        const bool mono = h->mode == MPA_MODE_MONO;
        *side_info_length = lsf ? (mono ? 9 : 17) : (mono ? 17 : 32);
      }
      return static_cast<int32_t>(n + (pad ? 1 : 0));
    }
    case 2:
      return static_cast<int32_t>(br * 144000u / fs + (pad ? 1 : 0));
    case 3:
      return static_cast<int32_t>((br * 12000u / fs) * 4 + (pad ? 4 : 0));
    default:
      return 0;
  }
}

uint32_t mpa_samples_per_frame(const mpa_header* h) {
  switch (h->layer_code) {
    case 3: return 384;
    case 2: return 1152;
    case 1: return h->version == MPA_VERSION_1 ? 1152 : 576;
    default: return 0;
  }
}

static uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Where a Xing tag starts in the frame: right behind the side information.
static uint32_t vbr_tag_offset(const mpa_header& h) {
  const bool mono = h.mode == MPA_MODE_MONO;
  if (h.version == MPA_VERSION_1) return mono ? 21 : 36;
  return mono ? 13 : 21;
}

int32_t mpa_is_vbr_tag_frame(const mpa_header* h, const uint8_t* body, uint32_t count) {
  if (!h || !body || h->layer_code != 1) return 0;
  auto at = [&](uint32_t frame_offset, const char* tag) {
    // body starts after the header, so 4 comes off the frame offset. Offset 36 becomes index 32
    // and needs 36 bytes; a shorter body does not match.
    const uint32_t i = frame_offset - 4;
    return count >= i + 4 && std::memcmp(body + i, tag, 4) == 0;
  };
  const uint32_t off = vbr_tag_offset(*h);
  return at(off, "Xing") || at(off, "Info") || at(36, "VBRI") ? 1 : 0;
}

int32_t vbr_header_parse(uint32_t data_size, const uint8_t* first, uint32_t count,
                         mpa_description* desc, uint8_t** toc, uint32_t* duration_ms,
                         int32_t* vbr) {
  if (!first || count < 4 || first[0] != 0xFF || first[1] < 0xE0) return 0;
  mpa_header h;
  mpa_header_unpack(be32(first), &h);
  if (!mpa_header_valid(&h)) return 0;
  mpa_header_describe(&h, desc);
  // kbit/s divided by 8 is bytes per millisecond: at 128 kbit/s, 1600000 bytes last 100000 ms.
  const uint32_t byte_rate = desc->bitrate / 8;
  *duration_ms = byte_rate ? data_size / byte_rate : 0;
  *vbr = 0;

  const uint32_t off = vbr_tag_offset(h);
  if (count < off + 18) return 0;

  const uint8_t* tag = first + off;
  const uint32_t spf = h.version == MPA_VERSION_1 ? 1152 : 576;
  auto take_frames = [&](uint32_t frames) {
    // 1000 frames of 1152 samples at 44100 Hz last 26122 ms, and 522440 bytes of data then average
    // 160 kbit/s. The 64-bit product keeps large frame counts from wrapping.
    const uint64_t d = uint64_t(spf) * 1000u * frames / desc->sample_rate;
    *duration_ms = static_cast<uint32_t>(d > 0xFFFFFFFFu ? 0xFFFFFFFFu : d);
    desc->bitrate = *duration_ms ? static_cast<uint32_t>(uint64_t(data_size) * 8 / *duration_ms)
                                 : 0;
    *vbr = 1;
  };
  if (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Lame", 4) == 0) {
    const uint32_t flags = be32(tag + 4);
    // Optional fields take space only when their flag is set, so pos moves past each one present.
    // With flags 7 the table of contents starts at off + 16.
    uint32_t pos = off + 8;
    if (flags & 1) {
      take_frames(be32(first + pos));
      pos += 4;
    }
    if (flags & 2) pos += 4;
    if (flags & 4) {
      if (count < pos || count - pos < 100) return 0;
      uint8_t* t = static_cast<uint8_t*>(std::malloc(100));
      if (t) {
        std::memcpy(t, first + pos, 100);
        *toc = t;
      }
    }
  } else if (std::memcmp(tag, "VBRI", 4) == 0) {
    take_frames(be32(tag + 14));
  }
  return 1;
}

bool mpa_is_tag_start(const uint8_t* bytes) {
  return std::memcmp(bytes, "TAG", 3) == 0 || std::memcmp(bytes, "APET", 4) == 0;
}
