// Shared driver of the decoder-core fuzz targets: decodes a byte stream,
// fed in pieces, through the frame reader and the layer decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoding/mpa/mpa_decoder.h"

namespace core_fuzz {

// Hands the decoder a buffer of which only the first `available` bytes can be read yet. A read
// copies its full length or nothing, and a refused read leaves pos alone. decode_stream releases
// more bytes on a shortage, then decodes again with the same reader and state.
struct Feed {
  const uint8_t* data;
  size_t size, pos, available, step;
  static int32_t read(void* user, void* buffer, uint32_t length) {
    auto* f = static_cast<Feed*>(user);
    // The end is reported only once all bytes are released; before that, even a read past size
    // asks for data.
    if (f->pos + length > f->size) return f->available >= f->size ? AFW_ERR_END_OF_INPUT : AFW_ERR_NEED_DATA;
    if (f->pos + length > f->available) return AFW_ERR_NEED_DATA;
    std::memcpy(buffer, f->data + f->pos, length);
    f->pos += length;
    return 0;
  }
};

inline void decode_stream(const uint8_t* data, size_t size, size_t step, int32_t routing,
                          int32_t quality) {
  // Static storage carries over between inputs, hence the reset.
  static mpa_decoder_state state;
  mpa_decoder_state_reset(&state);
  Feed feed{data, size, 0, step ? 0 : size, step};
  mpa_frame_reader r;
  if (mpa_reader_create(&r, nullptr) != 0) return;
  mpa_reader_set_source(&r, Feed::read, &feed);
  synth_state* left = synth_create();
  synth_state* right = synth_create();
  afw_codec_config cfg{routing, quality, nullptr};
  static int16_t pcm[MPA_MAX_FRAME_PCM_BYTES / 2];
  afw_output_format fmt{};
  fmt.pcm = pcm;
  fmt.pcm_bytes = sizeof pcm;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    int32_t rc;
    try {
      rc = mpa_decode_frame(&r, left, right, &cfg, &state, &fmt, nullptr);
    } catch (const afw_bitstream_escape&) {
      // An escape does not end the stream; the loop calls the decoder again.
      rc = 0;
    }
    if (rc == AFW_ERR_NEED_DATA) {
      if (feed.available >= feed.size) break;
      // Capped at size: 12 bytes with step 5 are released as 5, 10, 12.
      feed.available = feed.available + feed.step < feed.size ? feed.available + feed.step : feed.size;
      continue;
    }
    if (rc < 0) break;
  }
  synth_free(left);
  synth_free(right);
  mpa_reader_free(&r);
}

}  // namespace core_fuzz
