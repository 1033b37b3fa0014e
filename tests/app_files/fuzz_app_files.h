// One file of the fuzzing process that each input is written to.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct FuzzInputFile {
  explicit FuzzInputFile(const char* name)
      : path("/tmp/" + std::string(name) + "." + std::to_string(getpid())) {}
  ~FuzzInputFile() { unlink(path.c_str()); }
  bool Write(const uint8_t* data, size_t size) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
  }
  std::string path;
};
