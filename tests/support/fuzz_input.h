// Helpers of the fuzz targets (header only). Targets whose code under test
// reads files write each input to a scratch folder that goes with all it
// holds when the run ends (or to one file of the process, removed at exit),
// so no run leaves files behind.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/support.h"

namespace testsupport {

// TMPDIR when set, else the memory file system when there is one (runs
// write a file per input), else /tmp.
inline std::string ScratchBase() {
  const char* t = getenv("TMPDIR");
  if (t && *t) return t;
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

class ScratchDir {
 public:
  explicit ScratchDir(const char* prefix = "corvane-fuzz") {
    std::string t = ScratchBase() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(t.data())) path_ = t;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One file of the fuzzing process that each input is written to, removed at
// exit (for targets whose code under test wants a file name of its own).
struct FuzzInputFile {
  explicit FuzzInputFile(const char* name)
      : path(ScratchBase() + "/" + std::string(name) + "." + std::to_string(getpid())) {}
  ~FuzzInputFile() { unlink(path.c_str()); }
  bool Write(const uint8_t* data, size_t size) const { return WriteFileBytes(path, data, size); }
  std::string path;
};

// Length of the input's first part: everything before the first two zero
// bytes in a row (the whole input when there are none). The rest starts two
// bytes later.
inline size_t FirstPartLength(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && !(data[n] == 0 && n + 1 < size && data[n + 1] == 0)) ++n;
  return n;
}

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(U8() << 8 | U8()); }
  uint32_t U32() { return uint32_t(U16()) << 16 | U16(); }
  bool Bool() { return U8() & 1; }
  // A value in [0, n), n > 0.
  uint32_t Below(uint32_t n) { return (n <= 256 ? U8() : U16()) % n; }
  size_t Left() const { return size_ - pos_; }
  bool Done() const { return pos_ >= size_; }
  const uint8_t* Here() const { return data_ + pos_; }
  // Up to n bytes of the input as they stand.
  size_t Take(uint8_t* out, size_t n) {
    size_t k = n < Left() ? n : Left();
    for (size_t i = 0; i < k; ++i) out[i] = data_[pos_ + i];
    pos_ += k;
    return k;
  }
  std::string Text(size_t max) {
    size_t n = Below(uint32_t(max) + 1);
    std::string s;
    while (s.size() < n && !Done()) s.push_back(char(U8()));
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
};

}  // namespace testsupport
