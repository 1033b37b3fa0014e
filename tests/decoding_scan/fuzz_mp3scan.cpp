// libFuzzer target: the MP3 file scanner on arbitrary file contents.
#include <cstdint>
#include <string>

#include "decoding/mp3scan/mp3scan.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanner reads files: the input goes to a file of a scratch folder
  // that is removed when the run ends.
  testsupport::ScratchDir dir("fuzz-mp3scan");
  const std::string path = dir.File("in.mp3");
  if (!dir.ok() || !testsupport::WriteFileBytes(path, data, size)) return 0;
  mp3scan_context* c = nullptr;
  if (mp3scan_create(&c) != MP3SCAN_OK) return 0;
  mp3_file_info info{};
  const int32_t masks[] = {0, 0x28};
  for (int32_t mask : masks) {
    mp3scan_scan_file(c, path.c_str(), nullptr, nullptr, &info, static_cast<uint32_t>(mask), 0, 0);
  }
  mp3scan_destroy(c);
  return 0;
}
