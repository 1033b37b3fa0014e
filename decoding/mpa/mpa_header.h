// MPEG audio frame headers: unpacking, validity, description and frame
// length. One set of rules serves the decoder and the MP3 file scanner.
#pragma once

#include <cstdint>

// A 32-bit header word unpacked into its fields (bit 31 is the first bit of
// the stream).
struct mpa_header {
  uint32_t version;            // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5, 3 reserved
  uint32_t layer_code;         // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
  uint32_t protection;         // 0: a 16-bit CRC follows the header
  uint32_t bitrate_index;
  uint32_t sample_rate_index;
  uint32_t padding;
  uint32_t private_bit;
  uint32_t mode;               // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint32_t mode_extension;
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
};

enum : uint32_t {
  MPA_VERSION_2 = 0,
  MPA_VERSION_1 = 1,
  MPA_VERSION_25 = 2,
  MPA_VERSION_RESERVED = 3,
};
enum : uint32_t { MPA_MODE_STEREO = 0, MPA_MODE_JOINT = 1, MPA_MODE_DUAL = 2, MPA_MODE_MONO = 3 };

// level 1 MPEG-1, 2 MPEG-2, 0 MPEG-2.5; layer 1..3; bitrate kbit/s; rate Hz.
struct mpa_description {
  uint32_t level;
  uint32_t layer;
  uint32_t bitrate;
  uint32_t sample_rate;
  uint32_t mode;
};

constexpr uint32_t MPA_SYNC_MASK = 0xFFE00000u;

inline bool mpa_is_sync(uint32_t word) { return (word & MPA_SYNC_MASK) == MPA_SYNC_MASK; }

void mpa_header_unpack(uint32_t word, mpa_header* out);
// 1 when the header can be decoded, else 0 (free format is refused).
int32_t mpa_header_valid(const mpa_header* h);
void mpa_header_describe(const mpa_header* h, mpa_description* out);

// Bitrate in kbit/s and sample rate in Hz; 0 for indices without a value.
uint32_t mpa_bitrate_kbps(const mpa_header* h);
uint32_t mpa_sample_rate(const mpa_header* h);

// Frame length in bytes (header included), 0 for a header without a
// bitrate or rate; for Layer III the side-information length goes to
// side_info_length (when given), else 0.
int32_t mpa_frame_length(const mpa_header* h, int32_t* side_info_length);

// Samples per channel of one frame: 384, 1152, or 576 for Layer III below
// MPEG-1.
uint32_t mpa_samples_per_frame(const mpa_header* h);

// Bytes of a frame's body (after the 4 header bytes) that
// mpa_is_vbr_tag_frame looks at.
constexpr uint32_t MPA_VBR_TAG_BODY_BYTES = 36;

// 1 when a Layer III frame is the Xing/Info or VBRI header frame that an
// encoder puts first: a frame that holds no audio. body: the bytes after the
// header, count of them (fewer than MPA_VBR_TAG_BODY_BYTES look at what is
// there).
int32_t mpa_is_vbr_tag_frame(const mpa_header* h, const uint8_t* body, uint32_t count);

// True when four stream bytes open a tag that follows the audio (ID3v1
// "TAG", APE "APET"): a frame out of sync that they follow still counts.
bool mpa_is_tag_start(const uint8_t* bytes);

inline uint32_t mpa_channels(const mpa_header* h) { return h->mode == MPA_MODE_MONO ? 1u : 2u; }

// Reads the Xing/Lame or VBRI header of the first frame. first/count are the
// stream's first bytes after an ID3v2 tag. Fills the description, the
// duration (ms) and the VBR flag; *toc receives a new 100-byte table of
// contents (owned by the caller, release with std::free) when the tag has one,
// else stays untouched. 1 when the bytes start with a valid header, else 0.
int32_t vbr_header_parse(uint32_t data_size, const uint8_t* first, uint32_t count,
                         mpa_description* desc, uint8_t** toc, uint32_t* duration_ms,
                         int32_t* vbr);
