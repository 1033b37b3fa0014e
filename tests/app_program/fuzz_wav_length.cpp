// libFuzzer target: the WAV playing-time reader on arbitrary bytes and
// claimed file sizes.
#include <cstring>

#include "app/core/wav_length.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t fileSize = size;
  if (size >= 8) std::memcpy(&fileSize, data, 8);
  int seconds = -1;
  if (WavSecondsFromBytes(data, size, fileSize, &seconds) && seconds < 0) __builtin_trap();
  if (WavSecondsFromBytes(data, size, size, &seconds) && seconds < 0) __builtin_trap();
  return 0;
}
