// For fuzz targets whose code under test reads files: one file of the
// fuzzing process that each input is written to, removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

struct FuzzInputFile {
  explicit FuzzInputFile(const char* name) : path("/tmp/" + std::string(name) + "." + std::to_string(getpid())) {}
  ~FuzzInputFile() { unlink(path.c_str()); }
  bool Write(const uint8_t* data, size_t size) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
  }
  std::string path;
};

}  // namespace testsupport
