// Golden cue sheets and commands of the CW-7501 and CDR100 recorder
// families, written from their command tables; busy writes and lead-out
// polling on the replaceable clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/disc/cuesheet.h"
#include "engine/recorder/bcd_cue_recorders.h"
#include "engine/recorder/cdu920_recorder.h"
#include "engine/recording/recording.h"
#include "engine_drivers/cue_points.h"
#include "support/scripted_bus.h"
#include "platform/kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two audio tracks (the second with a two-second pregap at 00:12:00),
// catalog 0123456789012, track 1 ISRC USABC0100001 and copy permitted.
void SampleDisc(CuePointList* points) {
  MakePoints(points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 750}, {2, 1, 900}, {0xAA, 1, 1500}}, 2);
  DiscLayout& l = *points->layout;
  l.catalogPresent = 1;
  std::memcpy(l.catalog, "0123456789012", 13);
  l.tracks[0].isrcPresent = 1;
  std::memcpy(l.tracks[0].isrc, "USABC0100001", 12);
  l.tracks[0].dcp = 1;  // control 2
}

TEST(BcdCueSheet, GoldenSheets) {
  CuePointList points;
  SampleDisc(&points);
  const Bytes catalog1 = {0x02, '0', '1', '2', '3', '4', '5', '6'};
  const Bytes catalog2 = {0x02, '7', '8', '9', '0', '1', '2', 0x00};
  const Bytes isrc1 = {0x23, 0x01, 'U', 'S', 'A', 'B', 'C', '0'};
  const Bytes isrc2 = {0x23, 0x01, '1', '0', '0', '0', '0', '1'};
  const std::vector<Bytes> cw = {
      catalog1,
      catalog2,
      {0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // lead-in, time 0
      isrc1,
      isrc2,
      {0x21, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x21, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00},
      {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00},
      {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x14, 0x00},
      {0x01, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x22, 0x00},
  };
  Bytes sheet;
  uint8_t discType = 0xEE;
  ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cw7501, &sheet, &discType), 0);
  EXPECT_EQ(Entries(sheet), cw);
  EXPECT_EQ(discType, 0x00);
  // The CDR100 sheet has the same entries here (audio: bytes 3 and 4 are 0).
  ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cdr100, &sheet, nullptr), 0);
  EXPECT_EQ(Entries(sheet), cw);
}

// A track whose first point is index 1 at 00:02:00: the CDR100 sheet holds
// an index 0 and an index 1 point, both at 00:02:00; the CW-7501 only the
// index 1.
TEST(BcdCueSheet, Cdr100IndexZeroBeforeAnIndexOne) {
  CuePointList points;
  MakePoints(&points, {{1, 1, 0}, {0xAA, 1, 300}}, 1);
  Bytes sheet;
  ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cdr100, &sheet, nullptr), 0);
  EXPECT_EQ(Entries(sheet), (std::vector<Bytes>{{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                                                {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
                                                {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00},
                                                {0x01, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00}}));
  ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cw7501, &sheet, nullptr), 0);
  EXPECT_EQ(sheet.size(), 3u * 8);
}

// Data forms by mode and block size, the lead-in byte and the CW-7501 disc
// type code; a mode above 3 is refused; two-part pregaps under 225 frames throw.
TEST(BcdCueSheet, DataFormsAndRefusals) {
  struct Case {
    uint8_t mode;
    uint16_t block;
    Bytes cwLeadIn3, cwPoint34, cdrLeadIn3, cdrPoint34;
    uint8_t cwDiscType;
  } cases[] = {
      {1, 2048, {0x02}, {0x02, 0x00}, {0x02}, {0x02, 0x03}, 0x00},
      {1, 2352, {0x02}, {0x00, 0x00}, {0x02}, {0x02, 0x00}, 0x00},
      {2, 2336, {0x08}, {0x03, 0x00}, {0x05}, {0x05, 0x03}, 0x20},
      {3, 2336, {0x08}, {0x03, 0x00}, {0x04}, {0x04, 0x03}, 0x10},
      {0, 2448, {0x00}, {0x20, 0x00}, {0x00}, {0x00, 0x30}, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << c.block);
    CuePointList points;
    MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
    points.layout->tracks[0].mode = c.mode;
    points.layout->tracks[0].blockSize = c.block;
    Bytes sheet;
    uint8_t type = 0xEE;
    ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cw7501, &sheet, &type), 0);
    auto e = Entries(sheet);
    EXPECT_EQ(e[0][3], c.cwLeadIn3[0]);
    EXPECT_EQ(Bytes(e[1].begin() + 3, e[1].begin() + 5), c.cwPoint34);
    EXPECT_EQ(e.back()[3], c.cwPoint34[0] & ~0x20);  // lead-out: the form without 0x20
    EXPECT_EQ(type, c.cwDiscType);
    ASSERT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cdr100, &sheet, nullptr), 0);
    e = Entries(sheet);
    EXPECT_EQ(e[0][3], c.cdrLeadIn3[0]);
    EXPECT_EQ(Bytes(e[1].begin() + 3, e[1].begin() + 5), c.cdrPoint34);
    EXPECT_EQ(e.back()[3], c.cdrPoint34[0]);
    EXPECT_EQ(e.back()[4], 0);
  }
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  points.layout->tracks[0].mode = 4;
  Bytes sheet;
  EXPECT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cw7501, &sheet, nullptr), -144);
  EXPECT_TRUE(sheet.empty());

  CuePointList two;
  MakePoints(&two, {{1, 0, -150}, {1, 1, 0}, {2, 0, 750}, {2, 1, 900}, {0xAA, 1, 1500}}, 2);
  two.layout->tracks[1].mode = 1;
  two.layout->tracks[1].dataTrack = 1;
  int32_t code = 0;
  try {
    BuildBcdCueSheet(two, BcdCueFamily::Cdr100, &sheet, nullptr);
  } catch (MSGVEC* e) {
    code = e->code;
    FreeEngineError(e);
  }
  EXPECT_EQ(code, -313);
}

// Every vendor sheet stays within the recorder's 1250 entries: a disc of 99
// tracks with 13 indexes each is refused with -421, one with 11 is built.
TEST(VendorSheets, StayWithinTheirTables) {
  for (int indexes : {11, 13}) {
    SCOPED_TRACE(indexes);
    std::vector<std::array<int32_t, 3>> list = {{1, 0, -150}};
    int32_t lba = 0;
    for (int t = 1; t <= 99; ++t)
      for (int k = 1; k <= indexes; ++k, lba += 10) list.push_back({t, k, lba});
    list.push_back({0xAA, 1, lba});
    CuePointList points;
    MakePoints(&points, list, 99);
    const int32_t want = indexes == 11 ? 0 : -421;
    Bytes sheet;
    EXPECT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cw7501, &sheet, nullptr), want);
    EXPECT_EQ(BuildBcdCueSheet(points, BcdCueFamily::Cdr100, &sheet, nullptr), want);
    EXPECT_EQ(BuildCdu920CueSheet(points, false, &sheet), want);
  }
}

// Real time for waits, none for sleeps (counted); after `abortAfter` sleeps
// it sets the abort event.
class StopClock : public platform::Clock {
 public:
  HANDLE abort = nullptr;
  uint32_t abortAfter = 0;
  uint64_t NowMs() override {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + slept_;
  }
  void SleepMs(uint32_t ms) override {
    slept_ += ms;
    ++sleeps_;
    if (abort && abortAfter && sleeps_ >= abortAfter) SetEvent(abort);
  }
  uint32_t BlockSliceMs(uint64_t deadlineMs) override {
    const uint64_t now = NowMs();
    return now >= deadlineMs ? 0 : uint32_t(std::min<uint64_t>(deadlineMs - now, 50));
  }
  uint64_t SleptMs() const { return slept_; }
  uint32_t SleepCount() const { return sleeps_; }

 private:
  std::atomic_uint64_t slept_{0};
  std::atomic_uint32_t sleeps_{0};
};

class BcdCueCommands : public ScriptedBus {
 protected:
  CCw7501Recorder* cw = nullptr;
  CCdr100Recorder* cdr100 = nullptr;
  CCdr100Recorder* cdr102 = nullptr;
  StopClock clock;
  void SetUp() override {
    platform::SetClock(&clock);
    MakeBus({"AIC78XX"});
    AddDrive(0, 1, 5, "CD-R   CW-7501");
    AddDrive(0, 2, 5, "CDR100");
    AddDrive(0, 3, 5, "CDR102");
    Start();
    cw = dynamic_cast<CCw7501Recorder*>(At(0, 1));
    cdr100 = dynamic_cast<CCdr100Recorder*>(At(0, 2));
    cdr102 = dynamic_cast<CCdr100Recorder*>(At(0, 3));
    ASSERT_NE(cw, nullptr);
    ASSERT_NE(cdr100, nullptr);
    ASSERT_NE(cdr102, nullptr);
    bus->ClearLog();
  }
  void TearDown() override {
    ScriptedBus::TearDown();
    SetAbortEvent(nullptr);
    if (clock.abort) CloseHandle(clock.abort);
    platform::SetClock(nullptr);
  }
};

uint8_t buffer[2368 * 30];

TEST_F(BcdCueCommands, SpeedPages) {
  struct Case {
    const char* name;
    CCdRecorder* r;
    bool write, test;
    uint8_t index;
    std::vector<Bytes> lists;
  } cases[] = {
      {"CW read 255", cw, false, false, 255, {{0, 0, 0, 0, 0x20, 2, 4, 0}}},
      {"CW read 0", cw, false, false, 0, {{0, 0, 0, 0, 0x20, 2, 1, 0}}},
      {"CW write test", cw, true, true, 1, {{0, 0, 0, 0, 0x20, 2, 2, 0}, {0, 0, 0, 0, 0x23, 2, 0, 2}}},
      {"CW write", cw, true, false, 255, {{0, 0, 0, 0, 0x20, 2, 4, 0}, {0, 0, 0, 0, 0x23, 2, 0, 0}}},
      {"CDR100 read 255", cdr100, false, false, 255, {{0, 0, 0, 0, 0x31, 2, 0, 0x20}}},
      {"CDR100 write test", cdr100, true, true, 255, {{0, 0, 0, 0, 0x31, 2, 0, 0x21}}},
      {"CDR102 write", cdr102, true, false, 255, {{0, 0, 0, 0, 0x31, 2, 0, 0x10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus->ClearLog();
    EXPECT_EQ(c.write ? c.r->SetWriteSpeed(c.index, c.test) : c.r->SetReadSpeed(c.index, 0), 0);
    auto log = bus->Log();
    ASSERT_EQ(log.size(), c.lists.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].cdb, (Bytes{0x15, 0x10, 0, 0, 8, 0}));
      EXPECT_EQ(log[i].dataOut, c.lists[i]);
    }
  }
}

TEST_F(BcdCueCommands, ReadsAndWrites) {
  bus->ClearLog();
  EXPECT_EQ(cw->ReadAudioSectors(buffer, 2368, 2, 0), -143);
  EXPECT_TRUE(bus->Log().empty());
  EXPECT_EQ(cw->ReadAudioSectors(buffer, 2352, 3, 1000), 0);
  ASSERT_EQ(bus->Log().size(), 1u);
  EXPECT_EQ(bus->Log()[0].cdb, (Bytes{0xD4, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 3, 0, 0}));
  bus->ClearLog();
  EXPECT_EQ(cdr100->ReadAudioSectors(buffer, 2352, 3, 1000), 0);
  EXPECT_EQ(bus->Log()[0].cdb[0], 0xD8);
  // Writes go to the next write address whatever address the caller passes.
  for (CCdRecorder* r : {static_cast<CCdRecorder*>(cw), static_cast<CCdRecorder*>(cdr100)}) {
    bus->ClearLog();
    r->m_nextWriteAddress = -150;
    EXPECT_EQ(r->WriteSectors(buffer, 2352, 20, 0), 0);
    ASSERT_EQ(bus->Log().size(), 1u);
    EXPECT_EQ(bus->Log()[0].cdb, (Bytes{0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 20, 0}));
  }
}

TEST_F(BcdCueCommands, StartSendsTheSheet) {
  CuePointList points;
  SampleDisc(&points);
  RecordOptions o;
  o.cuePoints = &points;
  o.writeSpeed = 255;
  ASSERT_EQ(cw->StartDao(&o), 0);
  auto e6 = bus->LogOf(0xE6);
  ASSERT_EQ(e6.size(), 1u);
  EXPECT_EQ(e6[0].cdb, (Bytes{0xE6, 0, 0x00, 0, 0, 0, 0, 0, 80, 0}));
  EXPECT_EQ(e6[0].dataOut.size(), 80u);
  EXPECT_EQ(cw->m_nextWriteAddress, -150);

  bus->ClearLog();
  ASSERT_EQ(cdr100->StartDao(&o), 0);
  auto log = bus->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].dataOut, (Bytes{0, 0, 0, 0, 0x32, 6, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(log[2].cdb, (Bytes{0xEA, 0, 0, 0, 0, 0, 0, 0, 80, 0}));
  EXPECT_EQ(log[3].cdb, (Bytes{0xE6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cdr100->m_nextWriteAddress, -150);

  // A refused sheet is -312; a refused start leaves the write address alone.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(5, 0x26, 0, 0xE6));
  EXPECT_EQ(cw->StartDao(&o), -312);
  cdr100->m_nextWriteAddress = 7;
  bus->Queue(0, 2, 0, aspi::ScriptedAnswer::CheckCondition(5, 0x2C, 0, 0xE6));
  EXPECT_EQ(cdr100->StartDao(&o), -42);
  EXPECT_EQ(cdr100->m_nextWriteAddress, 7);
}

// A write the drive keeps answering busy: retried every 100 ms up to the
// bound, then the busy answer is the failure; the abort event ends it early.
TEST_F(BcdCueCommands, Cdr100BusyWriteIsBounded) {
  aspi::ScriptedAnswer busy = aspi::ScriptedAnswer::CheckCondition(9, 0, 0, 0x2A);
  busy.times = 0;
  bus->Queue(0, 2, 0, busy);
  cdr100->m_nextWriteAddress = 0;
  EXPECT_EQ(cdr100->WriteSectors(buffer, 2352, 1, 0), -45);
  // Each write goes to the drive up to ten times inside the transport.
  const size_t writes = bus->LogOf(0x2A).size();
  EXPECT_EQ(writes, size_t(CCdr100Recorder::kBusyWriteRetries + 1) * 10);

  bus->ClearLog();
  clock.abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SetAbortEvent(clock.abort);
  clock.abortAfter = clock.SleepCount() + 25;
  EXPECT_EQ(cdr100->WriteSectors(buffer, 2352, 1, 0), ERR_USER_ABORT);
  EXPECT_LT(bus->LogOf(0x2A).size(), writes);
}

// FinishDao: the cache is flushed, then TEST UNIT READY every 5 s while the
// drive answers "aborted command", for at most 300 s; the result is 0.
TEST_F(BcdCueCommands, Cdr100FinishPollsForFiveMinutesAtMost) {
  aspi::ScriptedAnswer aborted = aspi::ScriptedAnswer::CheckCondition(0x0B, 0, 0, 0x00);
  aborted.times = 0;
  bus->Queue(0, 2, 0, aborted);
  RecordOptions o;
  const uint64_t before = clock.SleptMs();
  EXPECT_EQ(cdr100->FinishDao(&o), 0);
  EXPECT_EQ(clock.SleptMs() - before, 300000u);
  EXPECT_EQ(bus->LogOf(0x35).size(), 1u);
  EXPECT_EQ(bus->LogOf(0x00).size(), 60u);  // one every 5 s
  // CW-7501: a failed flush is -309.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(3, 0x0C, 0, 0x35));
  EXPECT_EQ(cw->FinishDao(&o), -309);
}

}  // namespace
