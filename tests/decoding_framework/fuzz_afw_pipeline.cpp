// libFuzzer target: the decoding pipeline (memory input and the MPEG codec)
// on arbitrary bytes, with the routing, the quality and the input's form
// taken from the first bytes: streaming, fed in pieces, or static, where the
// codec's start reads the tags and the VBR header and a seek follows.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoding/afw/afw.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mpeg_codec/mpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t piece = 1u + data[0] * 17u;
  const int32_t routing = data[1] & 3;
  const int32_t quality = (data[1] >> 2) % 3;
  const bool static_form = (data[1] & 0x10) != 0;
  const float seek_to = static_cast<float>(data[0]) / 255.0f;
  data += 2;
  size -= 2;
  afw_pipeline* p = nullptr;
  if (afw_pipeline_create(&p) != AFW_OK) return 0;
  codec_module_desc codec;
  mpeg_codec_describe(&codec);
  input_module_desc input;
  mem_input_describe(&input);
  afw_register_codec_module(p, &codec);
  afw_register_input_module(p, &input);
  afw_set_channel_routing(p, routing);
  afw_set_quality(p, quality);
  char name[64] = "";
  if (static_form) {
    std::snprintf(name, sizeof name, "%zx@%llx", size,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  }
  if (afw_input_open(p, name, -1) == AFW_OK && afw_input_start(p) == AFW_OK) {
    static int16_t pcm[2304];
    if (static_form) {
      for (int frame = 0; frame < 64; ++frame) {
        const int32_t r = afw_decode_frame(p, pcm, sizeof pcm);
        if (r != AFW_OK && r != AFW_ERR_BITSTREAM) break;
      }
      afw_seek_fraction(p, seek_to);
    }
    size_t fed = 0;
    bool ended = false;
    for (int guard = 0; guard < 100000; ++guard) {
      const int32_t r = afw_decode_frame(p, pcm, sizeof pcm);
      if (r == AFW_OK || r == AFW_ERR_BITSTREAM) continue;
      if (r != AFW_ERR_NEED_DATA) break;
      if (fed >= size) {
        // All fed: the end of input lets the last frame out.
        if (static_form || ended) break;
        afw_input_control(p, MEM_INPUT_END, nullptr, 0);
        ended = true;
        continue;
      }
      const size_t n = size - fed < piece ? size - fed : piece;
      const int32_t w = afw_input_control(p, MEM_INPUT_WRITE, const_cast<uint8_t*>(data + fed),
                                          static_cast<uint32_t>(n));
      if (w <= 0) break;
      fed += static_cast<size_t>(w);
    }
    afw_input_stop(p);
  }
  afw_input_close(p);
  afw_pipeline_destroy(p);
  return 0;
}
