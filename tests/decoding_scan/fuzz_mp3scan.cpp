// libFuzzer target: the MP3 file scanner on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "decoding/mp3scan/mp3scan.h"

namespace {

// The scanner reads files: each input goes to one file of this process,
// removed at exit.
struct InputFile {
  std::string path = "/tmp/fuzz_mp3scan." + std::to_string(getpid()) + ".mp3";
  ~InputFile() { unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile file;
  const std::string& path = file.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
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
