// Fuzz target: arbitrary bytes through the frame reader and every layer
// decoder. The first byte picks the feed size, routing and quality.
#include "fuzz_core_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t c = data[0];
  static const size_t steps[8] = {0, 1, 2, 3, 7, 64, 417, 4096};
  core_fuzz::decode_stream(data + 1, size - 1, steps[c & 7], (c >> 3) & 3, (c >> 5) % 3);
  return 0;
}
