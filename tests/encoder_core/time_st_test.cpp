// Time stamp: 90 kHz ticks rendered as the 7 ancillary bytes.
#include "encoder/wrappers/enc/l3/time_st.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {
std::array<uint8_t, 7> Copy(const TimeStamp* s) {
  std::array<uint8_t, 7> b{};
  CopyTimeStamp(s, b.data());
  return b;
}
using Bytes7 = std::array<uint8_t, 7>;
}  // namespace

TEST(TimeStamp, FreshStampReadsThreeTwoAndZeros) {
  TimeStamp* s = CreateTimeStamp();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Copy(s), (Bytes7{3, 2, 0, 0, 0, 0, 0}));
  DeleteTimeStamp(s);
}

TEST(TimeStamp, AdvancesRenderTheTickCount) {
  struct Step {
    int32_t samples;
    float rate;
    Bytes7 bytes;  // after this step
  } steps[] = {
      {44100, 44100.0f, {3, 2, 0x90, 0x5F, 0x01, 0x00, 0x00}},   // 1 s: 90000 ticks
      {512, 65536.0f, {3, 2, 0x4F, 0x62, 0x01, 0x00, 0x00}},     // + 703.125 ticks: 90703
      {0, 48000.0f, {3, 2, 0x4F, 0x62, 0x01, 0x00, 0x00}},       // nothing added
  };
  TimeStamp* s = CreateTimeStamp();
  for (int i = 0; i < 3; ++i) {
    AdvanceTimeStamp(s, steps[i].samples, steps[i].rate);
    EXPECT_EQ(Copy(s), steps[i].bytes) << i;
  }
  DeleteTimeStamp(s);
}

TEST(TimeStamp, WrapsAfter2To33Ticks) {
  // 95443 s is 8589870000 ticks, just below 2^33 = 8589934592: bit 32 set.
  TimeStamp* s = CreateTimeStamp();
  AdvanceTimeStamp(s, 95443, 1.0f);
  const uint64_t below = 8589870000ull;
  EXPECT_EQ(Copy(s), (Bytes7{3, 2, static_cast<uint8_t>(below), static_cast<uint8_t>(below >> 8),
                             static_cast<uint8_t>(below >> 16), static_cast<uint8_t>(below >> 24), 1}));
  // One second more is 8589960000 ticks: 25408 past the wrap.
  AdvanceTimeStamp(s, 1, 1.0f);
  EXPECT_EQ(Copy(s), (Bytes7{3, 2, 0x40, 0x63, 0x00, 0x00, 0x00}));
  DeleteTimeStamp(s);
}
