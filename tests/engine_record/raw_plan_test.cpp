// Raw disc-at-once blocks decoded one by one: the P and Q sub-channel of the
// lead-in, the program area and the lead-out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/disc_time.h"
#include "engine/engine.h"
#include "engine/recorder/raw_dao.h"
#include "engine/recorder/mmc_recorder.h"
#include "tests/engine_record/hand_list.h"

namespace rectest {
namespace {

constexpr int32_t kLeadIn = -750;  // a lead-in of 600 sectors

bool IsBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9; }
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
int32_t BcdFrames(const uint8_t* p) {
  return MsfToFrames(uint8_t(FromBcd(p[0])), uint8_t(FromBcd(p[1])), uint8_t(FromBcd(p[2])));
}

// Track 1 with an index 2, track 2 after a 2-second pregap, track 3 with no
// pregap, track 4 after a pregap of 60 frames.
std::unique_ptr<CuePointList> FourTracks() {
  HandTrack t1, t2, t3, t4;
  t1.points = {{0, -150}, {1, 0}, {2, 100}};
  t2.points = {{0, 400}, {1, 550}};
  t2.control = 1;
  t3.points = {{1, 780}};
  t4.points = {{0, 1000}, {1, 1060}};
  return HandList({t1, t2, t3, t4}, 1300);
}

struct Decoded {
  std::vector<std::array<uint8_t, 16>> q;  // from kLeadIn on
  std::array<uint8_t, 16> At(int32_t lba) const { return q[size_t(lba - kLeadIn)]; }
};

// Every block from the lead-in through the lead-out, in chunks of 27.
Decoded WriteAll(RawSubcodePlan* plan, int32_t end) {
  Decoded d;
  std::vector<uint8_t> sectors(27 * 2352), blocks(27 * RAW_BLOCK_SIZE);
  for (int32_t a = kLeadIn; a < end; a += 27) {
    const uint32_t n = uint32_t(std::min(27, end - a));
    for (uint32_t k = 0; k < n; ++k) std::memset(&sectors[k * 2352], int(a + k) & 0xFF, 2352);
    EXPECT_EQ(BuildRawBlocks(plan, sectors.data(), n, a, blocks.data()), 0) << a;
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_EQ(0, std::memcmp(&blocks[k * RAW_BLOCK_SIZE], &sectors[k * 2352], 2352));
      std::array<uint8_t, 16> q;
      std::memcpy(q.data(), &blocks[k * RAW_BLOCK_SIZE + 2352], 16);
      d.q.push_back(q);
    }
  }
  return d;
}

class RawPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    list = FourTracks();
    ASSERT_EQ(BuildRawSubcodePlan(&plan, *list, kLeadIn), 0);
    decoded = WriteAll(&plan, 1300 + RAW_LEADOUT_SECTORS);
  }
  std::unique_ptr<CuePointList> list;
  RawSubcodePlan plan;
  Decoded decoded;
};

// Each table-of-contents item for three sectors in a row, the table over
// and over, with the running time of the lead-in.
TEST_F(RawPlan, LeadInCyclesTheTableOfContents) {
  const uint8_t points[] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xA1, 0xA2};
  for (int32_t k = 0; k < -kLeadIn - 150; ++k) {
    const auto q = decoded.At(kLeadIn + k);
    EXPECT_EQ(q[2], points[(k / 3) % 7]) << k;
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(BcdFrames(&q[3]), k) << k;
    EXPECT_EQ(q[15] & 0x80, 0) << k;
  }
  const auto t2 = decoded.At(kLeadIn + 3);
  EXPECT_EQ(t2[0], 0x11);  // track 2 has pre-emphasis
  EXPECT_EQ(BcdFrames(&t2[7]), 550 + 150);
  const auto a0 = decoded.At(kLeadIn + 12), a1 = decoded.At(kLeadIn + 15), a2 = decoded.At(kLeadIn + 18);
  EXPECT_EQ(a0[7], 0x01);
  EXPECT_EQ(a0[8], 0x00);  // audio disc
  EXPECT_EQ(a1[7], 0x04);
  EXPECT_EQ(BcdFrames(&a2[7]), 1300 + 150);
}

TEST_F(RawPlan, ProgramAreaAndLeadOut) {
  struct Expect {
    int32_t from;
    uint8_t track, index;
  };
  const Expect runs[] = {{-150, 1, 0}, {0, 1, 1},    {100, 1, 2}, {400, 2, 0}, {550, 2, 1},
                         {780, 3, 1},  {1000, 4, 0}, {1060, 4, 1}, {1300, 0xAA, 1}};
  int run = 0;
  bool p = false;
  for (int32_t a = -150; a < 1300 + RAW_LEADOUT_SECTORS; ++a) {
    while (run + 1 < int(std::size(runs)) && a >= runs[run + 1].from) ++run;
    const Expect& e = runs[run];
    const auto q = decoded.At(a);
    ASSERT_EQ(q[0] & 15, 1);
    EXPECT_EQ(q[0] >> 4, e.track == 2 ? 1 : 0) << a;
    for (int i = 1; i < 10; ++i) ASSERT_TRUE(i == 1 && q[1] == 0xAA ? true : IsBcd(q[size_t(i)])) << a;
    ASSERT_EQ(q[1] == 0xAA ? 0xAA : FromBcd(q[1]), e.track) << a;
    ASSERT_EQ(FromBcd(q[2]), e.index) << a;
    ASSERT_EQ(BcdFrames(&q[7]), a + 150) << a;  // absolute time, continuous
    EXPECT_EQ(q[6], 0);
    for (int i = 10; i < 15; ++i) EXPECT_EQ(q[size_t(i)], 0);
    // Relative time: counts down to zero in a pregap, on from index 1 after it.
    int32_t rel;
    if (e.index == 0) {
      rel = runs[run + 1].from - a - 1;
    } else {
      int r = run;
      while (runs[r].index > 1) --r;
      rel = a - runs[r].from;
    }
    ASSERT_EQ(BcdFrames(&q[3]), rel) << a;
    // P: pregaps; the last 150 sectors before a track without pregap or
    // before the lead-out; before track 4 the last 90, so that with its
    // 60-frame pregap 150 sectors carry it; the lead-out toggles.
    bool want;
    if (a >= 1300) {
      if (a >= 1300 + 150 && a % 19 == 0) p = !p;
      want = p;
    } else {
      want = e.index == 0 || (a >= 630 && a < 780) || (a >= 910 && a < 1000) || (a >= 1150);
    }
    ASSERT_EQ((q[15] & 0x80) != 0, want) << a;
  }
  EXPECT_EQ(plan.current, plan.segmentCount);
}

TEST(RawPlanErrors, OutOfOrderAndOutsideThePlan) {
  auto list = FourTracks();
  RawSubcodePlan plan;
  ASSERT_EQ(BuildRawSubcodePlan(&plan, *list, kLeadIn), 0);
  std::vector<uint8_t> sectors(27 * 2352), blocks(27 * RAW_BLOCK_SIZE);
  // The program area before the lead-in.
  EXPECT_EQ(BuildRawBlocks(&plan, sectors.data(), 10, -150, blocks.data()), ERR_BUGCHECK);
  EXPECT_EQ(plan.current, 0);
  // The program area while the lead-in is not complete.
  EXPECT_EQ(BuildRawBlocks(&plan, sectors.data(), 20, kLeadIn, blocks.data()), 0);
  EXPECT_EQ(BuildRawBlocks(&plan, sectors.data(), 20, -150, blocks.data()), ERR_BUGCHECK);
  // After a refusal the plan goes on from where it was.
  EXPECT_EQ(BuildRawBlocks(&plan, sectors.data(), 20, kLeadIn + 20, blocks.data()), 0);
}

TEST(RawPlanErrors, NothingAfterTheLeadOut) {
  auto list = FourTracks();
  RawSubcodePlan plan;
  ASSERT_EQ(BuildRawSubcodePlan(&plan, *list, kLeadIn), 0);
  const int32_t end = 1300 + RAW_LEADOUT_SECTORS;
  WriteAll(&plan, end);
  std::vector<uint8_t> sector(2352), block(RAW_BLOCK_SIZE);
  EXPECT_EQ(BuildRawBlocks(&plan, sector.data(), 1, end, block.data()), ERR_BUGCHECK);
}

TEST(RawPlanErrors, RefusedLists) {
  RawSubcodePlan plan;
  HandTrack cooked;
  cooked.mode = TRACK_MODE_MODE1;
  cooked.blockSize = 2048;
  cooked.points = {{1, 0}};
  EXPECT_EQ(BuildRawSubcodePlan(&plan, *HandList({cooked}, 300), kLeadIn), ERR_BLOCK_LENGTH);
  HandTrack strange;
  strange.mode = 4;
  strange.points = {{1, 0}};
  EXPECT_EQ(BuildRawSubcodePlan(&plan, *HandList({strange}, 300), kLeadIn), ERR_DATA_TYPE);
}

// Mode 2 first track: the disc type in the 0xA0 item.
TEST(RawPlanErrors, DiscTypeOfModeTwo) {
  RawSubcodePlan plan;
  HandTrack t;
  t.mode = TRACK_MODE_MODE2;
  t.points = {{0, -150}, {1, 0}};
  ASSERT_EQ(BuildRawSubcodePlan(&plan, *HandList({t}, 300), kLeadIn), 0);
  ASSERT_EQ(plan.leadInCount, 4);
  EXPECT_EQ(plan.leadIn[0][0], 0x41);
  EXPECT_EQ(plan.leadIn[1][2], 0xA0);
  EXPECT_EQ(plan.leadIn[1][8], 0x20);
}

}  // namespace
}  // namespace rectest
