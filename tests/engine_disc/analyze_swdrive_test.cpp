// AnalyzeDisc on the software CD drive, with discs made from WAV lists; the
// analysed layout must match what the cue-sheet compiler lays out for the
// same files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "engine_disc/cue_fixture.h"
#include "platform/aspi/provider.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"

namespace {

// Puts discs into the software drive, analyses them through the engine's normal device lookup, and
// compares the result with the layout the cue-sheet compiler makes from the same files. Start
// builds the drive, installs it, starts the engine and returns the reader; TearDown takes that
// down again. The tests loop over several setups, so they call TearDown at the end of each round,
// and the framework calls it once more at the end.
class AnalyzeSoftwareDrive : public ::testing::Test {
 protected:
  cuetest::TempDir dir;
  std::shared_ptr<swdrive::Drive> drive;

  void TearDown() override {
    // The flag makes a repeated call harmless: the engine is shut down once for each successful
    // start.
    if (started) EngineShutdown();
    started = false;
    aspi::ResetProviders();
  }
  // Expects no engine to be running from an earlier round. Returns null if the engine does not
  // start or the device found at 0:2:0 is not a CCdReader; callers assert on that.
  CCdReader* Start(const swdrive::Medium& medium, swdrive::DriveKind kind) {
    swdrive::DriveConfig cfg;
    cfg.adapter = 0;
    cfg.target = 2;
    cfg.kind = kind;
    if (kind == swdrive::DriveKind::Reader) cfg.product = "CD-ROM READER";
    cfg.medium = medium;
    cfg.imageBase = dir / "burn";
    drive = std::make_shared<swdrive::Drive>(cfg);
    // Installed before EngineInit, so that the drive is there when the engine starts.
    aspi::InstallProviders({swdrive::MakeAspiProvider({drive})});
    if (EngineInit(0, 0, 0) != 0) return nullptr;
    started = true;
    return dynamic_cast<CCdReader*>(FindDeviceAt(0xFFFF, 0, 2, 0));
  }

 private:
  bool started = false;
};

TEST_F(AnalyzeSoftwareDrive, DiscsFromWavLists) {
  // Sectors of each file; a two-second pause before every track after the first.
  const std::vector<uint32_t> sectors = {4500, 151, 75 * 7 + 3, 2000, 9};
  swdrive::Medium medium;
  medium.kind = swdrive::Medium::Wavs;
  // At 75 frames a second, 150 is the two-second pause. The list below gets the same value as its
  // pregaps; if the two differed, the start addresses would no longer agree.
  medium.wavGapFrames = 150;
  DiscTrackList list;
  list.trackCount = static_cast<uint8_t>(sectors.size());
  for (size_t i = 0; i < sectors.size(); ++i) {
    const std::string path = dir / ("song " + std::to_string(i) + ".wav");
    // An audio sector holds 2352 bytes, so each file fills whole sectors and needs no padding.
    ASSERT_TRUE(cuetest::WriteWave(path, sectors[i] * 2352));
    medium.wavs.push_back(path);
    list.entries[i].path = path;
    list.entries[i].fileType = FILE_KIND_WAVE;
    if (i > 0) list.entries[i].pregapFrames = 150;
  }
  for (auto kind : {swdrive::DriveKind::Reader, swdrive::DriveKind::Recorder}) {
    CCdReader* reader = Start(medium, kind);
    ASSERT_NE(reader, nullptr);
    DiscLayout layout;
    try {
      AnalyzeDisc(&layout, reader);
    } catch (MSGVEC* e) {
      ADD_FAILURE() << "AnalyzeDisc threw " << e->code << " inner " << e->innerCode;
      FreeEngineError(e);
      return;
    }
    CompiledCueSheet sheet;
    ASSERT_EQ(cuetest::Compile(list, &sheet), 0);
    // The pointer comes from sheet, which stays in scope for as long as the comparison needs it.
    const DiscLayout* compiled = sheet.Layout();
    ASSERT_EQ(layout.trackCount, sectors.size());
    EXPECT_EQ(layout.firstTrack, 1);
    EXPECT_EQ(layout.lastTrack, sectors.size());
    // Whatever the drive's own last-track query answers.
    EXPECT_EQ(layout.driveLastTrack, reader->GetLastTrackNumber());
    EXPECT_EQ(layout.leadOutLba, compiled->leadOutLba);
    for (size_t i = 0; i < sectors.size(); ++i) {
      const TrackInfo& t = layout.tracks[i];
      EXPECT_EQ(t.trackNumber, i + 1);
      EXPECT_EQ(t.analysed, 1);
      EXPECT_EQ(t.sectorKind, 0);
      EXPECT_EQ(t.startLba, compiled->tracks[i].startLba) << i;
      // A track runs to the next one's start: its data and the next pause.
      const int32_t pause = i + 1 < sectors.size() ? 150 : 0;
      // The first track gives 4500 + 150 = 4650 frames; the last has no pause behind it and gives
      // just its 9.
      EXPECT_EQ(t.dataFrames, static_cast<int32_t>(sectors[i]) + pause) << i;
    }
    EXPECT_EQ(layout.tracks[sectors.size()].trackNumber, LEADOUT_TRACK);
    // Ends this round before the next Start installs a new drive.
    TearDown();
  }
}

TEST_F(AnalyzeSoftwareDrive, NoDiscAndOpenTray) {
  for (auto kind : {swdrive::Medium::None, swdrive::Medium::Blank74}) {
    swdrive::Medium medium;
    medium.kind = kind;
    CCdReader* reader = Start(medium, swdrive::DriveKind::Recorder);
    ASSERT_NE(reader, nullptr);
    // Declared outside the try block, so that it can still be examined after the throw.
    DiscLayout layout;
    try {
      AnalyzeDisc(&layout, reader);
      ADD_FAILURE() << "analysed a disc without tracks";
    } catch (MSGVEC* e) {
      // A drive error (-105) or, for a blank disc's answer, no tracks (-121).
      EXPECT_TRUE(e->code == -105 || e->code == -121) << e->code;
      FreeEngineError(e);
    }
    // Whichever error came, the layout must not claim tracks.
    EXPECT_EQ(layout.trackCount, 0);
    TearDown();
  }
}

}  // namespace
