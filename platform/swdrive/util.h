// Small helpers of the software CD drive: byte order, BCD, disc addresses, CRC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace swdrive {

constexpr int kSectorBytes = 2352;
constexpr int kFramesPerSecond = 75;

inline uint16_t Get16(const uint8_t* p) { return GetBe16(p); }
inline uint32_t Get24(const uint8_t* p) { return GetBe24(p); }
inline uint32_t Get32(const uint8_t* p) { return GetBe32(p); }
inline void Put16(uint8_t* p, uint32_t v) { PutBe16(p, v); }
inline void Put24(uint8_t* p, uint32_t v) { PutBe24(p, v); }
inline void Put32(uint8_t* p, uint32_t v) { PutBe32(p, v); }

inline uint8_t ToBcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }
inline int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
inline bool IsBcd(uint8_t b) { return (b >> 4) < 10 && (b & 15) < 10; }

struct Msf {
  int m = 0, s = 0, f = 0;
};

// Absolute time of an LBA (lead-in addresses map above 90 minutes).
inline Msf LbaToMsf(int32_t lba) {
  int32_t t = lba >= -150 ? lba + 150 : lba + 450150;
  if (t < 0) t = 0;
  return Msf{int(t / 4500), int(t / 75 % 60), int(t % 75)};
}
inline int32_t MsfToLba(int m, int s, int f) {
  int32_t t = (m * 60 + s) * 75 + f;
  return m >= 90 ? t - 450150 : t - 150;
}
// A frame count as M:S:F (relative times).
inline Msf FramesToMsf(int32_t n) {
  if (n < 0) n = 0;
  return Msf{int(n / 4500), int(n / 75 % 60), int(n % 75)};
}

// CRC of Q sub-channel and CD-TEXT packs: x^16 + x^12 + x^5 + 1, sent inverted.
inline uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

}  // namespace swdrive
