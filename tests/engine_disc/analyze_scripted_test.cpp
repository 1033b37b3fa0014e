// AnalyzeDisc over a scripted ASPI bus: the table of contents a drive answers,
// well-formed, malformed, and failing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/disc/layout.h"
#include "engine_disc/toc_fixture.h"
#include "engine/drivers/readers.h"
#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"

namespace {

using Bytes = std::vector<uint8_t>;

using toctest::Desc;
using toctest::Toc;

// Runs AnalyzeDisc on a reader whose drive answers are queued by the test, then checks the layout
// or the thrown record. SetUp installs the scripted bus before starting the engine and builds the
// reader last; TearDown undoes this in reverse. A test queues its answers first, in the order the
// analysis will ask for them, and then calls Analyze, which turns a throw into a return code and
// keeps a copy of the record in last.
class AnalyzeScripted : public ::testing::Test {
 protected:
  // Shared with the installed providers, so a test can queue answers and read the log while the
  // engine is using the bus.
  std::shared_ptr<aspi::ScriptedProvider> bus;
  std::unique_ptr<CMmcReader> owned;
  // Borrowed from owned; it must not be used once TearDown has reset that.
  CCdReader* reader = nullptr;

  void SetUp() override {
    bus = std::make_shared<aspi::ScriptedProvider>(1, "ATAPI");
    bus->AddDevice(0, 1, 0, aspi::ScriptedProvider::MakeInquiry(5, "CORVANE", "ANY CD-ROM", "1.00"));
    aspi::InstallProviders({bus});
    ASSERT_EQ(EngineInit(0, 0, 0), 0);
    // Set at once, because TearDown also runs when a later assertion ends SetUp early, and the
    // engine must then be shut down.
    started = true;
    // The generic ATAPI reader at 0:1:0.
    DeviceCreateRecord record{};
    record.kind = DEVICE_KIND_READER;
    record.classId = 2;
    record.target = 1;
    const DriveModel* model = FindDriveModel(2);
    ASSERT_NE(model, nullptr);
    owned = std::make_unique<CMmcReader>(record, *model);
    reader = owned.get();
  }
  void TearDown() override {
    owned.reset();
    if (started) EngineShutdown();
    aspi::ResetProviders();
  }
  // The format 0 answer, then the last track number query's format 1 answer.
  void QueueToc(const Bytes& toc, uint8_t lastTrack) {
    bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good(toc, 0x43));
    // A big-endian length of 10, then 1, then the value the query reads as the last track number.
    bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good({0, 10, 1, lastTrack}, 0x43));
  }
  int32_t Analyze(DiscLayout* layout) {
    try {
      AnalyzeDisc(layout, reader);
      return 0;
    } catch (MSGVEC* e) {
      last = *e;
      FreeEngineError(e);
      return last.code;
    }
  }
  MSGVEC last{};

 private:
  bool started = false;
};

TEST_F(AnalyzeScripted, TracksKindsAndFlags) {
  std::vector<Desc> d;
  for (int t = 1; t <= 12; ++t) {
    // Track 1 is data, track 3 has pre-emphasis.
    const uint8_t control = t == 1 ? 0x4 : t == 3 ? 0x1 : 0x0;
    // Track 1 starts at 0 and track 2 at 12000 + 11400 = 23400. Later tracks follow 12000 apart,
    // up to track 12 at 143400, which leaves it 600 frames before the lead-out at 144000.
    d.push_back({control, static_cast<uint8_t>(t), (t - 1) * 12000 + (t > 1 ? 11400 : 0)});
  }
  // The lead-out descriptor also serves the loop below, where d[i + 1] ends the last track.
  d.push_back({0, 0xAA, 12 * 12000});
  QueueToc(Toc(d), 12);
  DiscLayout layout;
  ASSERT_EQ(Analyze(&layout), 0);
  EXPECT_EQ(layout.trackCount, 12);
  EXPECT_EQ(layout.firstTrack, 1);
  EXPECT_EQ(layout.lastTrack, 12);
  EXPECT_EQ(layout.driveLastTrack, 12);
  EXPECT_EQ(layout.leadOutLba, 144000);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(layout.tracks[i].startLba, d[i].lba);
    EXPECT_EQ(layout.tracks[i].dataFrames, d[i + 1].lba - d[i].lba);
  }
  EXPECT_EQ(layout.tracks[0].dataTrack, 1);
  EXPECT_EQ(layout.tracks[0].sectorKind, 1);
  EXPECT_EQ(layout.tracks[1].sectorKind, 0);
  EXPECT_EQ(layout.tracks[2].preEmphasis, 1);
  // The lead-out takes the slot just after the last track.
  EXPECT_EQ(layout.tracks[12].trackNumber, LEADOUT_TRACK);
  // READ TOC asked for the 804 bytes of format 0 first.
  const auto tocs = bus->LogOf(0x43);
  ASSERT_GE(tocs.size(), 1u);
  EXPECT_EQ(tocs[0].cdb[2] & 0x0F, 0);
  // Bytes 7 and 8 hold the allocation length, high byte first. 804 is a 4 byte header and 100
  // descriptors of 8 bytes, enough for 99 tracks and the lead-out.
  EXPECT_EQ((tocs[0].cdb[7] << 8) | tocs[0].cdb[8], 804);
}

TEST_F(AnalyzeScripted, MalformedTablesOfContents) {
  const struct {
    const char* name;
    Bytes toc;
  } cases[] = {
      // Claims 100 descriptors but sends two: the rest reads as zeros.
      {"length beyond the answer", Toc({{0, 1, 0}, {0, 2, 500}}, 2 + 8 * 100)},
      {"starts out of order", Toc({{0, 1, 900}, {0, 2, 100}, {0, 0xAA, 1000}})},
      {"no descriptors", Toc({})},
      {"all length, no data", Bytes{0xFF, 0xFF, 1, 99}},
  };
  for (const auto& c : cases) {
    QueueToc(c.toc, 1);
    DiscLayout layout;
    // A stale count, planted to show that a failed analysis resets it to 0.
    layout.trackCount = 7;
    EXPECT_EQ(Analyze(&layout), -121) << c.name;
    EXPECT_EQ(layout.trackCount, 0) << c.name;
    bus->ClearLog();
  }
}

TEST_F(AnalyzeScripted, DriveFailuresAndOptions) {
  // No medium: READ TOC fails with sense 2/3A/00.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(2, 0x3A, 0, 0x43));
  DiscLayout layout;
  EXPECT_EQ(Analyze(&layout), -105);
  // The record has two levels: -105 with the command's name as its first argument, and the inner
  // code for the cause beneath it.
  EXPECT_EQ(last.innerCode, -39);
  EXPECT_STREQ(reinterpret_cast<const char*>(last.args[0]), "READ TOC");

  bus->ClearLog();
  try {
    // Called directly, since Analyze passes no options. The empty log afterwards shows that they
    // are refused before a command reaches the drive.
    AnalyzeDisc(&layout, reader, true, false, false);
    ADD_FAILURE() << "options accepted";
  } catch (MSGVEC* e) {
    EXPECT_EQ(e->code, -104);
    FreeEngineError(e);
  }
  EXPECT_TRUE(bus->Log().empty());
}

}  // namespace
