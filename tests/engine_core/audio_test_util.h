// Helpers of the audio file tests: a temporary folder, RIFF and AIFF chunk
// builders and running the outside tools.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace audio_test {

using Bytes = std::vector<uint8_t>;

// The test support folder, with a way to write a file into it.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("cvcore") {}
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = File(name);
    testsupport::WriteFileBytes(path, bytes);
    return path;
  }
};

inline Bytes ReadAll(const std::string& path) { return testsupport::ReadFileBytes(path); }

inline void Le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Be(Bytes& b, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Id(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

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

// Output of a shell command (empty when it failed), without its last line break.
inline std::string RunTool(const std::string& command) {
  testsupport::RunResult r = testsupport::Run(command + " 2>/dev/null", false);
  if (r.status != 0) return std::string();
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
  return r.output;
}

}  // namespace audio_test
