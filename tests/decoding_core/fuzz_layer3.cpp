// Fuzz target for Layer III decoding: the input becomes a run of frames
// with valid Layer III headers (two bytes choose each header) whose side
// information and main data are the fuzzer's bytes, so that the side
// information, the reservoir, Huffman decoding and the transforms see
// arbitrary data.
#include <vector>

#include "fuzz_core_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream;
  size_t pos = 0;
  while (pos + 2 <= size && stream.size() < 200000) {
    const uint8_t a = data[pos], b = data[pos + 1];
    pos += 2;
    static const uint32_t versions[3] = {3, 2, 0};  // MPEG-1, 2, 2.5 stream bits
    const uint32_t version = versions[a % 3];
    const uint32_t rate = (a >> 2) % 3;
    const uint32_t bitrate = 1 + (b & 15) % 14;
    const uint32_t mode = (b >> 4) & 3;
    const uint32_t ext = (a >> 4) & 3;
    const uint32_t protection = (a >> 6) & 1;
    const uint32_t word = 0xFFE00000u | (version << 19) | (1u << 17) | (protection << 16) |
                          (bitrate << 12) | (rate << 10) | (mode << 6) | (ext << 4);
    mpa_header h;
    mpa_header_unpack(word, &h);
    const int len = mpa_frame_length(&h, nullptr);
    if (len <= 4) continue;
    const uint8_t w[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    stream.insert(stream.end(), w, w + 4);
    for (int i = 4; i < len; ++i) stream.push_back(pos < size ? data[pos++] : 0);
  }
  const uint8_t c = size ? data[size - 1] : 0;
  core_fuzz::decode_stream(stream.data(), stream.size(), (c & 1) ? 5 : 0, (c >> 1) & 3,
                           (c >> 3) % 3);
  return 0;
}
