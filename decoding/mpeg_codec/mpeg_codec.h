// The MPEG audio codec module of the decoding pipeline: MPEG-1, 2 and 2.5,
// Layers I to III into signed 16-bit PCM, one frame per decode call, with
// the stream information and the "mpeg/level", "mpeg/layer" and
// "mpeg/mode" properties kept up to date.
#pragma once

#include <cstdint>

#include "decoding/afw/afw.h"
#include "decoding/mpa/mpa_decoder.h"

// "Not published yet": differs from every real level, layer, rate and mode.
constexpr uint32_t MPEG_CODEC_UNPUBLISHED = 0xFFFFFFFFu;

struct mpeg_codec_instance {
  afw_pipeline* pipeline;
  afw_codec_config config;  // routing and quality; the gains live in the synthesis
  synth_state* left;
  char mime[AFW_MIME_BYTES];
  synth_state* right;
  mpa_frame_reader reader;
  mpa_decoder_state decoder;
  int32_t vbr;
  uint32_t level;
  uint32_t layer;
  uint32_t bitrate;
  uint32_t sample_rate;
  uint32_t mode;
  uint32_t average_bitrate;  // kbit/s x 1024
  uint8_t* toc;              // 100 bytes or none
  uint32_t data_size;
  uint32_t data_start;
  uint64_t decoded_samples;  // per channel since the last reset
  uint32_t seek_base;
};

void mpeg_codec_describe(codec_module_desc* desc);

int32_t mpeg_codec_probe(const char* mime, const char* name);
int32_t mpeg_codec_info(afw_module_info* info, uint32_t flags);
int32_t mpeg_codec_new(void** instance, const char* mime, const char* name, afw_codec_node* entry,
                       afw_pipeline* p);
int32_t mpeg_codec_delete(void* instance);
int32_t mpeg_codec_decode(void* instance, afw_output_format* out, afw_stream_fields* stream);
int32_t mpeg_codec_start(void* instance, afw_stream_fields* stream);
float mpeg_codec_position_to_fraction(void* instance, uint32_t position);
float mpeg_codec_fraction_to_position(void* instance, float fraction);
int32_t mpeg_codec_reset(void* instance, const char* mime, const char* name);
int32_t mpeg_codec_reset_at(void* instance, uint32_t position);
int32_t mpeg_codec_flush(void* instance);
int32_t mpeg_codec_set_config(void* instance, const afw_codec_config* block, uint32_t mask);
int32_t mpeg_codec_get_config(void* instance, afw_codec_config* block, uint32_t mask);
