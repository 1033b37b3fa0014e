// Disc time and BCD, text and byte helpers, the completion beep and sleeps.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/audio_file.h"
#include "engine/core/beep_sleep.h"
#include "engine/core/disc_time.h"
#include "engine/core/text_util.h"
#include "platform/kernel.h"

namespace {

// Checks the small helpers with tables of inputs and expected results: disc addresses and BCD,
// trimming and matching of text, byte copying and swapping, beeps and sleeps. Address conversions
// are run both ways, so a result must lead back to its input. The last test swaps in its own beep
// hook and clock, which are shared platform state, and removes both afterwards, so it makes no
// sound and takes no real time.
TEST(DiscTime, MsfAndLba) {
  struct Case {
    uint8_t m, s, f;
    int32_t lba;
  };
  // Below 90 minutes the sector number is (m * 60 + s) * 75 + f - 150, so 1:02:00 gives 4650 - 150
  // = 4500. From 90 minutes on, 450150 is subtracted instead: 97:00:00 gives 436500 - 450150 =
  // -13650.
  const Case cases[] = {
      {0, 2, 0, 0},        {0, 0, 0, -150},       {0, 1, 74, -1},      {1, 2, 0, 4500},
      {79, 59, 74, 359849}, {89, 59, 74, 404849}, {90, 0, 0, -45150},  {99, 59, 74, -151},
      {97, 0, 0, -13650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.m) << ":" << int(c.s) << ":" << int(c.f));
    EXPECT_EQ(MsfToLba(c.m, c.s, c.f), c.lba);
    uint8_t msf[3];
    LbaToMsf(c.lba, msf);
    EXPECT_EQ(msf[0], c.m);
    EXPECT_EQ(msf[1], c.s);
    EXPECT_EQ(msf[2], c.f);
  }
  // Lead-in side down to its end, and far beyond anything a drive reports.
  uint8_t msf[3];
  // Both -150 and -450150 come out as 0:00:00, since the first has 150 added and the second
  // 450150. The way back from 0:00:00 gives -150.
  LbaToMsf(-150, msf);
  EXPECT_EQ(std::vector<int>(msf, msf + 3), (std::vector<int>{0, 0, 0}));
  LbaToMsf(-450150, msf);
  EXPECT_EQ(std::vector<int>(msf, msf + 3), (std::vector<int>{0, 0, 0}));
  LbaToMsf(INT32_MAX, msf);  // wraps into bytes, never overflows
  LbaToMsf(INT32_MIN, msf);
}

TEST(DiscTime, FramesWithoutOffset) {
  // Plain division without the 150 frame lead: 4499 = 59 * 75 + 74, and 4500 is the first full
  // minute.
  const std::pair<int32_t, std::vector<int>> cases[] = {
      {0, {0, 0, 0}}, {74, {0, 0, 74}}, {75, {0, 1, 0}}, {4499, {0, 59, 74}}, {4500, {1, 0, 0}},
      {333000, {74, 0, 0}},
  };
  for (const auto& [frames, expected] : cases) {
    SCOPED_TRACE(frames);
    uint8_t msf[3];
    FramesToMsf(frames, msf);
    EXPECT_EQ(std::vector<int>(msf, msf + 3), expected);
    EXPECT_EQ(MsfToFrames(msf[0], msf[1], msf[2]), frames);
  }
}

TEST(DiscTime, Bcd) {
  // Two decimal digits end at 99, so larger values stick at 0x99 instead of wrapping.
  const std::pair<uint32_t, uint8_t> toBcd[] = {
      {0, 0x00}, {9, 0x09}, {10, 0x10}, {42, 0x42}, {99, 0x99}, {100, 0x99}, {123, 0x99},
      {0xFFFFFFFFu, 0x99},
  };
  for (const auto& [value, bcd] : toBcd) {
    EXPECT_EQ(BinaryToBcd(value), bcd) << value;
  }
  // Digits are not checked, just combined as high * 10 + low: 0x0A gives 10, and 0xFF gives 15 *
  // 10 + 15 = 165.
  const std::pair<uint8_t, int> toBinary[] = {{0x00, 0}, {0x42, 42}, {0x99, 99}, {0x10, 10},
                                              {0x0A, 10}, {0xFF, 165}};
  for (const auto& [bcd, value] : toBinary) {
    EXPECT_EQ(BcdToBinary(bcd), value) << int(bcd);
  }
}

TEST(TextHelpers, TrimsTreatHighBytesAsBlanks) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\t\r\nx\x1f", "x\x1f", "\t\r\nx", "x"},
      {"\x80\xff" "x" "\xe9", "x\xe9", "\x80\xffx", "x"},  // bytes 0x80-0xFF are blanks
      {"\x21!\x7f", "!!\x7f", "!!\x7f", "!!\x7f"},         // 0x21 and 0x7F are not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    // One writable copy for each trim, because shortening a C string at its right end means
    // writing a terminator into the buffer.
    std::string l(c.in), r(c.in), b(c.in);
    EXPECT_STREQ(TrimLeft(l.data()), c.left);
    EXPECT_STREQ(TrimRight(r.data()), c.right);
    EXPECT_STREQ(TrimSpaces(b.data()), c.both);
  }
  EXPECT_EQ(TrimLeft(nullptr), nullptr);
  EXPECT_EQ(TrimSpaces(nullptr), nullptr);
}

TEST(TextHelpers, MatchStringList) {
  // An empty string ends a list, so "hidden" behind it is not found and an empty search text
  // matches nothing. A null pointer ends a list too.
  const char* const list[] = {"ABC", "Wave", "", "hidden"};
  const char* const empty[] = {""};
  const char* const unterminated[] = {"x", nullptr};
  const char* const accented[] = {"\xe9", ""};
  struct Case {
    const char* text;
    const char* const* list;
    int32_t exact;
    int32_t expected;
  };
  // The result is a flag, not a position: "WAVE" matches the second entry and still gives 1. Whole
  // entries must match, so neither "wav" nor "waves" does.
  const Case cases[] = {
      {"abc", list, 1, 0},    {"abc", list, 0, 1},    {"ABC", list, 1, 1},
      {"WAVE", list, 0, 1},   {"wav", list, 0, 0},    {"waves", list, 0, 0},
      {"hidden", list, 0, 0}, {"", list, 0, 0},       {"abc", empty, 0, 0},
      {"x", unterminated, 1, 1}, {"y", unterminated, 1, 0}, {nullptr, list, 0, 0},
      {"abc", nullptr, 0, 0},
      // Case folding is ASCII only: other bytes must match exactly.
      {"\xc9", accented, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(MatchStringList(c.text, c.list, c.exact), c.expected);
  }
}

TEST(ByteHelpers, CopyDuplicateSwap) {
  char buffer[] = "abcdefgh";
  // Four bytes move two places up within the same buffer. A simple forward copy would read bytes
  // it had already overwritten and give "abababgh".
  char* end = static_cast<char*>(CopyAdvance(buffer + 2, buffer, 4));  // overlapping
  EXPECT_EQ(end, buffer + 6);
  EXPECT_STREQ(buffer, "ababcdgh");
  EXPECT_EQ(CopyAdvance(buffer, nullptr, 0), buffer);

  char* copy = DuplicateString("song");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "song");
  // The copy belongs to the caller and is released with free, not delete.
  std::free(copy);
  EXPECT_EQ(DuplicateString(nullptr), nullptr);

  uint8_t samples[] = {1, 2, 3, 4, 5};
  SwapSampleBytes(samples, 5);  // the odd last byte stays
  EXPECT_EQ(std::vector<int>(samples, samples + 5), (std::vector<int>{2, 1, 4, 3, 5}));
  // Neither call contains a full pair, so the buffer must stay as it was.
  SwapSampleBytes(samples, 0);
  SwapSampleBytes(samples, 1);
  EXPECT_EQ(samples[0], 2);
}

TEST(BeepAndSleep, ThroughThePlatformHooks) {
  std::vector<std::pair<DWORD, DWORD>> tones;
  // The hook refers to the local vector, so it is removed before the vector goes away.
  platform::SetBeepHook([&](DWORD f, DWORD d) { tones.emplace_back(f, d); });
  CompletionBeep();
  platform::SetBeepHook(nullptr);
  std::vector<std::pair<DWORD, DWORD>> expected;
  for (int i = 0; i < 4; ++i) {
    expected.emplace_back(440, 300);
    expected.emplace_back(880, 300);
  }
  EXPECT_EQ(tones, expected);

  platform::ManualClock clock;
  platform::SetClock(&clock);
  SleepSeconds(3);
  SleepMilliseconds(250);
  EXPECT_EQ(clock.SleptMs(), 3250u);
  // 5000000 seconds are 5000000000 ms, more than the 4294967295 that 32 bits hold; a single sleep
  // would wrap and the total would fall short.
  SleepSeconds(5000000);  // beyond one 32-bit sleep
  EXPECT_EQ(clock.SleptMs(), 3250u + 5000000000u);
  platform::SetClock(nullptr);
}

}  // namespace
