// Golden commands of the XR-W2010 recorder family: the subcode plan from a
// hand-made cue point list, the pages, block lengths and write flags.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
#include "engine/recorder/xrw2010_recorder.h"
#include "engine/recording/recording.h"
#include "engine_drivers/cue_points.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One expected subcode range: where it starts, how many frames it lasts and the four bytes sent
// for it.
struct Step {
  int32_t first;
  uint32_t count;
  Bytes range;  // P, control/ADR, track, index
};

// A plan spreads each range over two steps: one with limits set, holding the start and count, and
// the next, holding the data bytes. This folds the pair into one Step; the loop stops one short of
// the end so that plan[i + 1] always exists.
std::vector<Step> Ranges(const std::vector<XrwPlanStep>& plan) {
  std::vector<Step> out;
  for (size_t i = 0; i + 1 < plan.size(); ++i) {
    if (!plan[i].limits) continue;
    out.push_back({plan[i].first, plan[i].count, plan[i + 1].data});
  }
  return out;
}

// P has to be 1 for the 150 frames before a track's index 1. With a 60-frame pregap the missing 90
// come off the end of track 1, so its 1000 frames split into 910 and 90. The lead-out is treated
// alike: the last 150 frames of track 2 have P 1.
TEST(XrwSubcodePlan, PauseBeforeTheNextTrack) {
  struct Case {
    const char* name;
    int32_t pregap;
    std::vector<Step> ranges;
  } cases[] = {
      // 150 frames of pregap: the first track's last range has P 0 only.
      {"150-frame pregap",
       150,
       {{-150, 150, {1, 0x01, 0x01, 0x00}},
        {0, 1000, {0, 0x01, 0x01, 0x01}},
        {1000, 150, {1, 0x01, 0x02, 0x00}},
        {1150, 500, {0, 0x01, 0x02, 0x01}},
        {1650, 150, {1, 0x01, 0x02, 0x01}}}},
      // 60 frames: the first track ends with a 90-frame range of P 1.
      {"60-frame pregap",
       60,
       {{-150, 150, {1, 0x01, 0x01, 0x00}},
        {0, 910, {0, 0x01, 0x01, 0x01}},
        {910, 90, {1, 0x01, 0x01, 0x01}},
        {1000, 60, {1, 0x01, 0x02, 0x00}},
        {1060, 500, {0, 0x01, 0x02, 0x01}},
        {1560, 150, {1, 0x01, 0x02, 0x01}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CuePointList points;
    const int32_t two = 1000 + c.pregap;
    // Each point is track, index and start frame, with 0xAA for the lead-out. The lead-out lies
    // 650 frames after track 2's index 1, which gives the closing ranges of 500 and 150.
    MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 1000}, {2, 1, two}, {0xAA, 1, two + 650}}, 2);
    std::vector<XrwPlanStep> plan;
    ASSERT_EQ(BuildXrwSubcodePlan(points, false, &plan), 0);
    auto got = Ranges(plan);
    // Must be fatal, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.ranges.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].first, c.ranges[i].first);
      EXPECT_EQ(got[i].count, c.ranges[i].count);
      EXPECT_EQ(got[i].range, c.ranges[i].range);
    }
    // The table of contents closes the plan: two tracks, A0, A1, A2.
    const Bytes& toc = plan.back().data;
    // Table of contents times count from 150 frames before address 0. With the 150-frame pregap,
    // track 2 is at 1150 + 150 = 1300 frames, or 00:17:25, and the lead-out at 1950, or 00:26:00.
    const int32_t t2 = two + 150, lo = two + 650 + 150;
    // After three zero bytes come entries of five: control/ADR, point, then minute, second and
    // frame in BCD. A0 and A1 carry the first and last track number in the minute place instead.
    const Bytes want = {0, 0, 0,
                        0x01, 0x01, 0x00, 0x02, 0x00,
                        0x01, 0x02, BinaryToBcd(t2 / 4500), BinaryToBcd(t2 / 75 % 60), BinaryToBcd(t2 % 75),
                        0x01, 0xA0, 0x01, 0x00, 0x00,
                        0x01, 0xA1, 0x02, 0x00, 0x00,
                        0x01, 0xA2, BinaryToBcd(lo / 4500), BinaryToBcd(lo / 75 % 60), BinaryToBcd(lo % 75)};
    EXPECT_EQ(toc, want);
  }
}

TEST(XrwSubcodePlan, CatalogIsrcAndLimits) {
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  std::memcpy(points.layout->catalog, "0123456789012", 13);
  points.layout->catalogPresent = 1;
  points.layout->tracks[0].isrcPresent = 1;
  std::memcpy(points.layout->tracks[0].isrc, "USABC0100001", 12);
  points.layout->tracks[0].dcp = 1;  // control 2
  std::vector<XrwPlanStep> plan;
  ASSERT_EQ(BuildXrwSubcodePlan(points, true, &plan), 0);
  ASSERT_GE(plan.size(), 2u);
  // The catalog digits go out as the values 0 to 9, not as characters, after a zero and ADR 2.
  EXPECT_EQ(plan[0].data, (Bytes{0, 0x02, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
  // The ISRC keeps its characters and gets a closing zero. In 0x23 the high half is the track's
  // control, 2 from dcp, and the low half is ADR 3.
  Bytes isrc = {0, 0x23};
  for (char ch : std::string("USABC0100001")) isrc.push_back(static_cast<uint8_t>(ch));
  isrc.push_back(0);
  EXPECT_EQ(plan[1].data, isrc);
  EXPECT_EQ(plan[1].parameter, 1);
  // Without the model's flag neither is sent.
  ASSERT_EQ(BuildXrwSubcodePlan(points, false, &plan), 0);
  // The first step is now a range, where the catalog stood before.
  EXPECT_TRUE(plan[0].limits);

  // More steps than the recorder's table holds: -421, nothing to send.
  CuePointList many;
  std::vector<std::array<int32_t, 3>> list = {{1, 0, -150}};
  for (int k = 1; k <= 99; ++k) list.push_back({1, k, (k - 1) * 10});
  list.push_back({0xAA, 1, 2000});
  MakePoints(&many, list, 1);
  // 99 indexes of one track stay within the table; ten discs' worth do not.
  ASSERT_EQ(BuildXrwSubcodePlan(many, false, &plan), 0);
  list.clear();
  list.push_back({1, 0, -150});
  // The index number wraps to stay within 1 to 99 while the address keeps rising, up to 6390,
  // below the lead-out at 7000.
  for (int k = 1; k <= 640; ++k) list.push_back({1, 1 + (k % 99), (k - 1) * 10});
  list.push_back({0xAA, 1, 7000});
  MakePoints(&many, list, 1);
  EXPECT_EQ(BuildXrwSubcodePlan(many, false, &plan), -421);
}

// A data track after an audio track needs its pregap in two parts, 75 frames and then at least
// 150. So 224 frames still throw -313, and 225, tested at the end, is the shortest that passes.
TEST(XrwSubcodePlan, TwoPartPregapTooShortThrows) {
  for (int32_t pregap : {150, 224}) {
    CuePointList points;
    MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 1000}, {2, 1, 1000 + pregap}, {0xAA, 1, 2000}}, 2);
    points.layout->tracks[1].mode = TRACK_MODE_MODE1;
    points.layout->tracks[1].dataTrack = 1;
    std::vector<XrwPlanStep> plan;
    // Stays 0 when nothing is thrown, which then fails the comparison with -313.
    int32_t code = 0;
    try {
      BuildXrwSubcodePlan(points, false, &plan);
    } catch (MSGVEC* e) {
      code = e->code;
      FreeEngineError(e);
    }
    EXPECT_EQ(code, -313) << pregap;
  }
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 1000}, {2, 1, 1225}, {0xAA, 1, 2000}}, 2);
  points.layout->tracks[1].mode = TRACK_MODE_MODE1;
  points.layout->tracks[1].dataTrack = 1;
  std::vector<XrwPlanStep> plan;
  ASSERT_EQ(BuildXrwSubcodePlan(points, false, &plan), 0);
  auto r = Ranges(plan);
  // The first second of the pregap in the audio track's control, then the rest.
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[2].first, 1000);
  EXPECT_EQ(r[2].count, 75u);
  EXPECT_EQ(r[2].range, (Bytes{1, 0x01, 0x02, 0x00}));
  EXPECT_EQ(r[3].first, 1075);
  EXPECT_EQ(r[3].count, 150u);
  // Control 4 marks data, so 0x01 turns into 0x41; track and index are already those of the new
  // track in both parts.
  EXPECT_EQ(r[3].range, (Bytes{1, 0x41, 0x02, 0x00}));
}

// Three drives served by the same recorder class, differing only in model or firmware revision, so
// that a test can compare how the class treats each.
class XrwCommands : public ScriptedBus {
 protected:
  CXrw2010Recorder* xr = nullptr;
  CXrw2010Recorder* r55 = nullptr;
  CXrw2010Recorder* r55old = nullptr;
  void SetUp() override {
    MakeBus({"AIC78XX"});
    AddDrive(0, 1, 5, "XR-W2010");
    AddDrive(0, 2, 5, "CD-R55S", "CORVANE", "1.0F");
    AddDrive(0, 3, 5, "CD-R55S", "CORVANE", "1.0E");
    Start();
    xr = dynamic_cast<CXrw2010Recorder*>(At(0, 1));
    r55 = dynamic_cast<CXrw2010Recorder*>(At(0, 2));
    r55old = dynamic_cast<CXrw2010Recorder*>(At(0, 3));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the pointers
    // without a check.
    ASSERT_NE(xr, nullptr);
    ASSERT_NE(r55, nullptr);
    ASSERT_NE(r55old, nullptr);
    // Tests compare whole logs, so the commands logged during setup have to go first.
    bus->ClearLog();
  }
};

// A 4-byte mode parameter header announcing an 8-byte block descriptor, whose last three bytes
// give a block length of 0x800, or 2048.
const Bytes kListHeader = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

Bytes List(Bytes page) {
  Bytes l = kListHeader;
  l.insert(l.end(), page.begin(), page.end());
  return l;
}

// The test flag turns the last byte of page 0x21 from 2 into 3. Page 0x31 carries the speed index
// for 1 and 2, while 3 gives the same 0xFF as 255.
TEST_F(XrwCommands, SpeedPages) {
  struct Case {
    uint8_t index;
    bool test;
    std::vector<Bytes> lists;
  } cases[] = {
      {255, false, {List({0x21, 1, 2}), List({0x31, 2, 0xFF, 0})}},
      {1, true, {List({0x21, 1, 3}), List({0x31, 2, 1, 0})}},
      {2, false, {List({0x21, 1, 2}), List({0x31, 2, 2, 0})}},
      {3, false, {List({0x21, 1, 2}), List({0x31, 2, 0xFF, 0})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.index));
    bus->ClearLog();
    EXPECT_EQ(xr->SetWriteSpeed(c.index, c.test), 0);
    auto log = bus->LogOf(0x15);
    ASSERT_EQ(log.size(), c.lists.size());
    for (size_t i = 0; i < log.size(); ++i) {
      // Byte 4 is the length of the list: 12 bytes of header plus the page, so 15 for page 0x21
      // and 16 for page 0x31.
      EXPECT_EQ(log[i].cdb, (Bytes{0x15, 0x10, 0, 0, static_cast<uint8_t>(c.lists[i].size()), 0}));
      EXPECT_EQ(log[i].dataOut, c.lists[i]);
    }
  }
}

TEST_F(XrwCommands, TrackBlockLengthRemembersTheLastSetting) {
  EXPECT_EQ(xr->SetTrackBlockLength(2, 2048), 0);
  auto log = bus->LogOf(0x15);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].dataOut, (Bytes{0, 0, 0, 0, 0x20, 6, 0, 0, 0, 8, 0, 0}));
  EXPECT_EQ(log[1].dataOut, (Bytes{0, 0, 0, 8, 0x81, 0, 0, 0, 0, 0, 0x08, 0x00}));
  bus->ClearLog();
  // Asking for the setting already in force sends no command at all.
  EXPECT_EQ(xr->SetTrackBlockLength(2, 2048), 0);
  EXPECT_TRUE(bus->Log().empty());
  struct Case {
    uint8_t mode;
    uint32_t size;
    int32_t result;
    uint8_t density;
  } cases[] = {{0, 2352, 0, 4}, {1, 2048, 0, 1}, {1, 2352, 0, 4}, {2, 2336, 0, 0x82},
               {3, 2352, 0, 4}, {2, 2340, -143, 0}, {4, 2352, -144, 0}};
  // Neighbouring cases ask for different settings; a repeat would send nothing and fail the count
  // of one select below.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << c.size);
    bus->ClearLog();
    EXPECT_EQ(xr->SetTrackBlockLength(c.mode, c.size), c.result);
    auto sel = bus->LogOf(0x15);
    // A bad size (-143) or mode (-144) is turned down before any MODE SELECT goes out.
    if (c.result) {
      EXPECT_TRUE(sel.empty());
      continue;
    }
    ASSERT_EQ(sel.size(), 1u);
    // Byte 4 is the first byte of the block descriptor, the density code.
    EXPECT_EQ(sel[0].dataOut[4], c.density);
  }
}

TEST_F(XrwCommands, WriteFlagsTheDiscsLastWrite) {
  Bytes data(2352 * 10);
  xr->m_nextWriteAddress = 100;
  xr->m_vendorAddress1 = 119;  // the lead-out address less one
  // Byte 9 keeps 0x80 while next + 10 is at most 119: 109 + 10 = 119 keeps it, but 110 + 10 = 120
  // reaches the lead-out and clears it.
  struct Case {
    int32_t next;
    uint8_t byte9;
  } cases[] = {{100, 0x80}, {109, 0x80}, {110, 0x00}, {115, 0x00}};
  for (const Case& c : cases) {
    bus->ClearLog();
    xr->m_nextWriteAddress = c.next;
    EXPECT_EQ(xr->WriteSectors(data.data(), 2352, 10, 0), 0);  // the address argument is not used
    auto log = bus->Log();
    ASSERT_EQ(log.size(), 1u);
    Bytes cdb = {0x2A, 0, 0, 0, 0, static_cast<uint8_t>(c.next), 0, 0, 10, c.byte9};
    EXPECT_EQ(log[0].cdb, cdb);
  }
}

// The 16 bytes after the 2352 of audio hold the Q data. The reorder packs 04 and 01 into 0x41,
// moves track, index and relative time up one byte and puts a zero before the absolute time. Only
// the CD-R55S at 1.0F gets it; 1.0E and the XR-W2010 leave the buffer as it is.
TEST_F(XrwCommands, QReorderByModelAndRevision) {
  Bytes unpacked(2368, 0);
  const uint8_t u[10] = {0x04, 0x01, 0x02, 0x01, 0x00, 0x02, 0x10, 0x00, 0x04, 0x10};
  std::memcpy(&unpacked[2352], u, 10);
  Bytes standard(2368, 0);
  const uint8_t q[10] = {0x41, 0x02, 0x01, 0x00, 0x02, 0x10, 0x00, 0x00, 0x04, 0x10};
  std::memcpy(&standard[2352], q, 10);
  Bytes b = unpacked;
  r55->FixReadBuffer(b.data(), 2368, 1);
  EXPECT_EQ(b, standard);
  b = unpacked;
  r55old->FixReadBuffer(b.data(), 2368, 1);
  EXPECT_EQ(b, unpacked);
  b = unpacked;
  xr->FixReadBuffer(b.data(), 2368, 1);
  EXPECT_EQ(b, unpacked);
}

TEST_F(XrwCommands, CalibrationFailureIsReturned) {
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  RecordOptions o;
  // The options point at the list, so the later changes to points.layout reach the next StartDao
  // calls.
  o.cuePoints = &points;
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(3, 0x44, 0, 0xEC));
  EXPECT_EQ(xr->StartDao(&o), -311);
  auto log = bus->LogOf(0xEC);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].cdb, (Bytes{0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The page 0x22 list asks for one session.
  auto sel = bus->LogOf(0x15);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[2].dataOut, List({0x22, 7, 0, 0, 2, 0, 0, 0, 0}));
  // A successful start clears the subcode, sends the plan and begins at -150.
  bus->ClearLog();
  ASSERT_EQ(xr->StartDao(&o), 0);
  auto all = bus->Log();
  ASSERT_GE(all.size(), 6u);
  size_t i = 0;
  while (i < all.size() && all[i].cdb[0] != 0xE4) ++i;
  ASSERT_LT(i, all.size());
  EXPECT_EQ(all[i].cdb, (Bytes{0xE4, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0}));
  // The start address is a signed 32-bit number, high byte first: 0xFFFFFF6A is -150. Byte 9 holds
  // the count of 150 frames.
  EXPECT_EQ(all[i + 1].cdb, (Bytes{0xB3, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 0, 150, 0, 0}));
  EXPECT_EQ(all[i + 2].cdb, (Bytes{0xC2, 0, 0, 0, 0, 0, 0, 0, 4, 0}));
  EXPECT_EQ(all[i + 2].dataOut, (Bytes{1, 0x01, 0x01, 0x00}));
  EXPECT_EQ(xr->m_nextWriteAddress, -150);
  // The lead-out at 300 less one, the limit that WriteSectors compares with to find the last
  // write.
  EXPECT_EQ(xr->m_vendorAddress1, 299);
  // A track mode above 3 is returned, not thrown, and no range is sent.
  points.layout->tracks[0].mode = 4;
  bus->ClearLog();
  EXPECT_EQ(xr->StartDao(&o), -144);
  EXPECT_TRUE(bus->LogOf(0xC2).empty());
  // A refused SET SUBCODE throws -105 with its name.
  points.layout->tracks[0].mode = 0;
  // The track mode is valid again, so StartDao gets as far as 0xC2, where this answer refuses the
  // command.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(5, 0x26, 0, 0xC2));
  std::string name;
  try {
    xr->StartDao(&o);
  } catch (MSGVEC* e) {
    // The name is copied into a string before the error that holds it is freed.
    if (e->code == ERR_COMMAND_FAILED && e->argc > 0) name = reinterpret_cast<const char*>(e->args[0]);
    FreeEngineError(e);
  }
  EXPECT_EQ(name, "SET SUBCODE");
}

}  // namespace
