/*
 * Converts between block addresses, minute/second/frame triples and BCD through a plain frame
 * count. Minutes 90 to 99 stand for negative addresses, which an unsigned triple could not hold
 * otherwise.
 */
#include "engine/core/disc_time.h"

namespace {

constexpr int64_t kFramesPerMinute = 4500;
constexpr int64_t kFramesPerSecond = 75;
constexpr int64_t kLbaOffset = 150;
constexpr int64_t kLeadInOffset = 450150;  // 100 minutes of frames plus 150

void SplitFrames(int64_t value, uint8_t* msf) {
  msf[0] = static_cast<uint8_t>(value / kFramesPerMinute);
  msf[1] = static_cast<uint8_t>((value % kFramesPerMinute) / kFramesPerSecond);
  // 4500 is a multiple of 75, so the minutes need not be taken off first.
  msf[2] = static_cast<uint8_t>(value % kFramesPerSecond);
}

}  // namespace

int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) {
  const int32_t frames = MsfToFrames(m, s, f);
  // 99:59:74 is 449999 - 450150 = -151, the address just before 00:00:00 at -150.
  return m < 90 ? frames - static_cast<int32_t>(kLbaOffset)
                : frames - static_cast<int32_t>(kLeadInOffset);
}

void LbaToMsf(int32_t lba, uint8_t* msf) {
  // 64-bit sums: no address overflows, whatever the drive reported.
  const int64_t value = lba < -kLbaOffset ? int64_t{lba} + kLeadInOffset : int64_t{lba} + kLbaOffset;
  SplitFrames(value, msf);
}

int32_t MsfToFrames(uint8_t m, uint8_t s, uint8_t f) {
  return static_cast<int32_t>(m * kFramesPerMinute + s * kFramesPerSecond + f);
}

void FramesToMsf(int32_t frames, uint8_t* msf) { SplitFrames(frames, msf); }

// 0x59 gives 5 x 10 + 9 = 59; the digits are not checked.
uint8_t BcdToBinary(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }

uint8_t BinaryToBcd(uint32_t value) {
  if (value > 99) return 0x99;
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}
