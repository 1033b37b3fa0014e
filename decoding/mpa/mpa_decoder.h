// The MPEG audio decoder core: frame reader with resync, bit reader, the
// Layer III main-data reservoir, the per-frame decode step and the layer
// decoders (Layers I, II and III) that drive the synthesis.
//
// Bitstream errors inside a frame leave through afw_raise_bitstream_error
// (a throw of afw_bitstream_escape); afw_decode_frame catches it, a caller
// that runs the core outside a pipeline catches it itself. When a frame
// fails that way, mpa_decode_frame has already filled the output format
// (samples, channels, rate) and zeroed that frame's PCM, so the caller may
// serve it as silence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/afw/afw.h"
#include "decoding/mpa/mpa_header.h"
#include "decoding/mpa/synth.h"
#include "decoding/tables/mpa_tables.h"

// ---- Frame reader ----------------------------------------------------------------
constexpr uint32_t MPA_FRAME_BUFFER_BYTES = 2048;
constexpr uint32_t MPA_FRAME_GUARD_BYTES = 8;  // zeros after the buffer
constexpr uint32_t MPA_RING_BYTES = 4096;
// Largest PCM output of one frame: 1152 samples x 2 channels x 2 bytes.
constexpr uint32_t MPA_MAX_FRAME_PCM_BYTES = 4608;

// Byte source: 0 when all `length` bytes were delivered, else a negative
// code (AFW_ERR_NEED_DATA, AFW_ERR_END_OF_INPUT, ...). Nothing is consumed
// on failure.
typedef int32_t (*mpa_read_fn)(void* user, void* buffer, uint32_t length);

struct mpa_frame_reader {
  afw_pipeline* pipeline;
  mpa_read_fn read;   // the pipeline's read service unless set otherwise
  void* read_user;
  uint8_t* frame;     // MPA_FRAME_BUFFER_BYTES + guard, owned
  uint32_t bit_pos;   // bit reader position in frame
  uint32_t bit_end;   // bits of valid data in frame
  uint8_t* ring;      // MPA_RING_BYTES, owned
  uint32_t main_start;  // current frame's main data in the ring
  uint32_t ring_write;
  uint32_t held;        // bytes in the ring before the current frame
  uint32_t last_main;   // main-data bytes of the frame before
  int32_t in_sync;
  int32_t state;        // 0 header, 1-3 payload, 4 confirmation
  int32_t pending;
  mpa_header pending_header;
  // Frame being read.
  mpa_header header;
  int32_t frame_length;
  int32_t side_length;   // Layer III side information (CRC excluded)
  uint32_t main_bytes;   // Layer III main data of this frame
  uint32_t piece;        // bytes of a split ring read already done
  uint32_t sync_word;   // sync search window, kept across AFW_ERR_NEED_DATA
  int32_t sync_have;     // 0 none, 4 window holds 4 bytes
  uint32_t frames_taken; // audio frames handed out since the reset
};

int32_t mpa_reader_create(mpa_frame_reader* r, afw_pipeline* p);
void mpa_reader_reset(mpa_frame_reader* r);
void mpa_reader_free(mpa_frame_reader* r);
// Replaces the byte source (the scanner, tests).
void mpa_reader_set_source(mpa_frame_reader* r, mpa_read_fn read, void* user);

// 0 with the next good frame's header and payload, or a read error.
int32_t mpa_next_frame(mpa_frame_reader* r, mpa_header* out);

// Next n bits (0 <= n <= 24), most significant first; reads past the
// data give zeros.
uint32_t bits_get(mpa_frame_reader* r, int n);
void bits_unget(mpa_frame_reader* r, int n);
inline uint32_t bits_position(const mpa_frame_reader* r) { return r->bit_pos; }
void bits_seek(mpa_frame_reader* r, uint32_t bit_pos);

// 1 when the frame's main data (main_data_begin bytes back plus this
// frame's) is in the frame buffer with the bit reader at its first bit, 0
// when the ring does not reach back that far.
int32_t reservoir_fetch(mpa_frame_reader* r, uint32_t main_data_begin, uint32_t bits);

// ---- Layer states --------------------------------------------------------------
struct layer1_state {
  int32_t bound;
  uint8_t allocation[2][32];
  uint8_t scalefactor[2][32];
  float samples[2][12][32];
};

// One Layer II quantisation class.
struct layer2_quant {
  int32_t levels;
  int32_t bits;          // codeword bits (grouped: of the whole group)
  float factor;          // 2 / levels
  float offset;          // (levels - 1) / 2
  const float* grouping; // 3 values per group code, or none
};

struct layer2_state {
  int32_t sblimit;
  int32_t bound;
  const mpa_alloc_table* table;  // allocation table in use
  uint8_t allocation[2][32];
  uint8_t scfsi[2][32];
  uint8_t scalefactor[2][32][3];
  const layer2_quant* quant[2][32];
  float samples[2][36][32];
};

struct layer3_granule {
  uint32_t part2_3_length;
  uint32_t part2_length;
  uint32_t big_values;
  uint32_t global_gain;
  uint32_t scalefac_compress;
  uint32_t window_switching;
  uint32_t block_type;
  uint32_t mixed_block;
  uint32_t table_select[3];
  uint32_t subblock_gain[3];
  uint32_t region1_start;
  uint32_t region2_start;
  uint32_t preflag;
  uint32_t scalefac_scale;
  uint32_t count1table_select;
  uint8_t scalefac_short[13][3];
  uint8_t scalefac_long[22];
  // Lower sampling frequencies, right channel of an intensity-stereo frame:
  // the illegal intensity position of each band, the largest value its
  // scale-factor field can hold.
  uint8_t is_illegal_short[13];
  uint8_t is_illegal_long[22];
};

struct layer3_channel {
  float lines[576];        // 18 per subband
  float output[18][32];    // time-major subband samples
  float overlap[32][18];
  int32_t zero_subbands;   // all-zero subbands at the top
};

struct layer3_state {
  mpa_header header;
  uint32_t main_data_begin;
  uint32_t part2_3_total;
  uint32_t private_bits;
  uint32_t scfsi[2];
  layer3_granule granule[2][2];
  int32_t granules;
  int32_t mid_side;
  int32_t intensity;
  layer3_channel channel[2];
  int32_t rate_reduction;
  afw_pipeline* pipeline;
};

struct mpa_decoder_state {
  mpa_header header;
  int32_t mix;  // both channels of a stereo frame go into the left state
  layer1_state l1;
  layer2_state l2;
  layer3_state l3;
};

// Clears every layer's state (Layer III overlap included).
void mpa_decoder_state_reset(mpa_decoder_state* d);

// Decode one frame. A missing synthesis state is null: left only gives
// channel 0 (or, with d->mix, the average of both), right only channel 1.
// Bitstream errors take the escape.
void layer1_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right);
void layer2_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right);
void layer3_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right);
void layer3_reset(layer3_state* s);

// One frame: next frame, rate reduction, channel placement, layer decode.
// out->pcm must hold out->pcm_bytes bytes (at least the frame's output,
// else AFW_ERR_PARAM before any input is read); fills out->samples,
// channels, sample_rate and bytes_per_sample. 0 or the reader's error.
int32_t mpa_decode_frame(mpa_frame_reader* r, synth_state* left, synth_state* right,
                         const afw_codec_config* config, mpa_decoder_state* d,
                         afw_output_format* out, afw_pipeline* p);
