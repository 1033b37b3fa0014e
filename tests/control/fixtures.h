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
  uint32_t secondFmtRate = 0;  // a second "fmt " chunk of this rate after the first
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
  if (w.secondFmtRate != 0) {
    body += "fmt ";
    Put32(body, 16);
    Put16(body, w.format);
    Put16(body, w.channels);
    Put32(body, w.secondFmtRate);
    Put32(body, w.secondFmtRate * align);
    Put16(body, align);
    Put16(body, w.bits);
  }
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

// An MPEG audio stream: `count` frames of the header 0xFF b1 b2 b3, each
// with a zero body (silence) of the frame's length. Only MPEG-1 and MPEG-2
// Layer III headers get their frame length; any other header is written once,
// followed by count x 417 zero bytes.
inline std::string Mp3Frames(uint8_t b1, uint8_t b2, uint8_t b3, size_t count) {
  static const uint32_t kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint32_t kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint32_t kRate1[4] = {44100, 48000, 32000, 0};
  static const uint32_t kRate2[4] = {22050, 24000, 16000, 0};
  const bool layer3 = ((b1 >> 1) & 3) == 1;
  const uint32_t version = (b1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2
  const uint32_t kbps = version == 3 ? kMpeg1[b2 >> 4] : kMpeg2[b2 >> 4];
  const uint32_t rate = version == 3 ? kRate1[(b2 >> 2) & 3] : kRate2[(b2 >> 2) & 3];
  size_t length = 0;
  if (layer3 && (version == 3 || version == 2) && kbps != 0 && rate != 0) {
    length = (version == 3 ? 144000 : 72000) * kbps / rate + ((b2 >> 1) & 1);
  }
  if (length == 0) return Mp3Bytes(b1, b2, b3, 4 + count * 417);
  std::string s;
  for (size_t i = 0; i < count; ++i) s += Mp3Bytes(b1, b2, b3, length);
  return s;
}

// An ID3v2 tag of `body` zero bytes (its size synchsafe, as the format has it).
inline std::string Id3v2Tag(uint32_t body) {
  std::string s = "ID3";
  s.push_back(3);
  s.push_back(0);
  s.push_back(0);
  for (int shift = 21; shift >= 0; shift -= 7) s.push_back(static_cast<char>((body >> shift) & 0x7F));
  s.append(body, '\0');
  return s;
}

}  // namespace fixtures
