// libFuzzer target: the program's MP3 information reader on arbitrary files.
#include "app/core/mp3_info.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::FuzzInputFile file("fuzz_mp3_info.mp3");
  if (!file.Write(data, size)) return 0;
  CMp3Info info;
  if (!info.Parse(file.path) || info.GetArtist().size() > 30 || info.m_nSeconds < 0) __builtin_trap();
  return 0;
}
