// Small audio file fixtures for the control's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"

namespace fixtures {

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

struct Wave {
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint32_t dataBytes = 176400 * 2;
  uint32_t fmtExtra = 0;       // bytes after the 16-byte record
  bool listFirst = false;      // a LIST chunk before "fmt "
  int64_t claimData = -1;      // data size written into the header, when not the real one
  uint8_t seed = 0;            // makes the samples of two songs differ
};

// Pseudo-random samples, so that each song's audio is found only where it was put.
inline std::string WaveBytes(const Wave& w) {
  std::string body = "WAVE";
  if (w.listFirst) {
    body += "LIST";
    Put32(body, 4);
    body += "INFO";
  }
  body += "fmt ";
  Put32(body, 16 + w.fmtExtra);
  Put16(body, w.format);
  Put16(body, w.channels);
  Put32(body, w.rate);
  const uint32_t align = w.channels * w.bits / 8;
  Put32(body, w.rate * align);
  Put16(body, align);
  Put16(body, w.bits);
  body.append(w.fmtExtra, '\0');
  body += "data";
  Put32(body, w.claimData >= 0 ? static_cast<uint32_t>(w.claimData) : w.dataBytes);
  uint32_t x = 0x9E3779B9u * (w.seed + 1u);
  for (uint32_t i = 0; i < w.dataBytes; ++i) {
    x = x * 1664525u + 1013904223u;
    body.push_back(static_cast<char>(x >> 24));
  }
  std::string out = "RIFF";
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// A fresh folder, removed with its contents when the process ends.
inline std::string TempDir() {
  static std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
  dirs.push_back(std::make_unique<testsupport::TempDir>("cvctl"));
  return dirs.back()->path();
}

inline std::string WriteFile(const std::string& path, const std::string& bytes) {
  EXPECT_TRUE(testsupport::WriteFileText(path, bytes)) << path;
  return path;
}

// An MPEG audio file: the four header bytes, then filler to `size` bytes.
inline std::string Mp3Bytes(uint8_t b1, uint8_t b2, uint8_t b3, size_t size) {
  std::string s;
  s.push_back(static_cast<char>(0xFF));
  s.push_back(static_cast<char>(b1));
  s.push_back(static_cast<char>(b2));
  s.push_back(static_cast<char>(b3));
  s.resize(size, '\0');
  return s;
}

}  // namespace fixtures
