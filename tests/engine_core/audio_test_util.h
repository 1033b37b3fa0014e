// Helpers of the audio file tests: a temporary folder, RIFF and AIFF chunk
// builders and running the outside tools.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace audio_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/cvcoreXXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::string path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Be(Bytes& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk: id, size as written (a lie when sizeOverride is set), body, and
// the pad byte of an odd body.
struct Chunk {
  std::string id;
  Bytes body;
  bool pad = true;
  int64_t sizeOverride = -1;
};

inline void Append(Bytes& out, const Chunk& c, bool bigEndian) {
  Id(out, c.id.c_str());
  const uint32_t size = c.sizeOverride >= 0 ? static_cast<uint32_t>(c.sizeOverride)
                                            : static_cast<uint32_t>(c.body.size());
  if (bigEndian) {
    Be(out, size, 4);
  } else {
    Le(out, size, 4);
  }
  out.insert(out.end(), c.body.begin(), c.body.end());
  if (c.pad && (c.body.size() & 1)) out.push_back(0);
}

// "RIFF" or "FORM" with its size (the real one unless given) and form type.
inline Bytes Container(const char* magic, const char* form, const std::vector<Chunk>& chunks,
                       bool bigEndian, int64_t sizeOverride = -1) {
  Bytes body;
  Id(body, form);
  for (const Chunk& c : chunks) Append(body, c, bigEndian);
  Bytes out;
  Id(out, magic);
  const uint32_t size = sizeOverride >= 0 ? static_cast<uint32_t>(sizeOverride)
                                          : static_cast<uint32_t>(body.size());
  if (bigEndian) {
    Be(out, size, 4);
  } else {
    Le(out, size, 4);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes WaveFormat(uint16_t format, uint16_t channels, uint32_t rate, uint16_t align,
                        uint16_t bits, size_t size = 16) {
  Bytes b;
  Le(b, format, 2);
  Le(b, channels, 2);
  Le(b, rate, 4);
  Le(b, rate * align, 4);
  Le(b, align, 2);
  Le(b, bits, 2);
  b.resize(size, 0);
  return b;
}

inline Bytes AiffCommon(uint16_t channels, uint32_t frames, uint16_t bits, const Bytes& rate,
                        size_t size = 18) {
  Bytes b;
  Be(b, channels, 2);
  Be(b, frames, 4);
  Be(b, bits, 2);
  b.insert(b.end(), rate.begin(), rate.end());
  b.resize(size, 0);
  return b;
}

inline Bytes Rate80(uint32_t rate) {
  // Positive integer rates as an 80-bit extended value.
  int exponent = 31;
  while (!(rate & 0x80000000u)) {
    rate <<= 1;
    --exponent;
  }
  Bytes b;
  Be(b, 16383 + exponent, 2);
  Be(b, rate, 4);
  Be(b, 0, 4);
  return b;
}

inline Bytes Samples(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// Output of a shell command (empty when it failed); tool names are fixed.
inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) out.clear();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace audio_test
