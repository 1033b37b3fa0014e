// Rips through the software CD drive: bit-exact against the image under exact,
// scripted and random landings, the factory's objects on that bus, files,
// read errors and the restore of the read parameters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_ops.h"
#include "engine/drivers/readers.h"
#include "engine/extract/extract.h"
#include "engine_extract/engine_fixture.h"
#include "engine_extract/swdrive_disc.h"

namespace {

using swtest::Rip;

class SwDriveRip : public EngineFixture {
 protected:
  Rip RipRange(CCdReader* reader, int32_t first, int32_t count, uint8_t jitterMode,
               uint8_t recovery = 0, uint8_t retries = 0) {
    Rip r;
    ExtractSectors(reader, 0, 2352, first, count, Rip::Callback, reinterpret_cast<intptr_t>(&r),
                   jitterMode, retries, recovery, 0, 0, 1);
    return r;
  }
  int ReadsOfLastRip() const {
    int n = 0;
    for (const EngineEvent& e : events) n += e.id == EVENT_EXTRACT_AUDIO_PROGRESS;
    return n;
  }
};

TEST_F(SwDriveRip, ScanYieldsRecorderAndReaderObjects) {
  swtest::Image im = swtest::MakeImage("scan", {300}, 1);
  swdrive::DriveConfig recorder;  // the drive's default recorder with a blank disc
  recorder.target = 0;
  swdrive::DriveConfig reader = swtest::ReaderConfig(im);
  reader.target = 1;
  swdrive::DriveConfig unknown = swtest::ReaderConfig(im, "SOFTWARE READER");
  unknown.target = 2;
  swtest::Bus bus({recorder, reader, unknown});
  CScsiDevice* r0 = FindDeviceAt(0x30, 0, 0, 0);
  ASSERT_NE(r0, nullptr);
  EXPECT_EQ(r0->m_kind, DEVICE_KIND_RECORDER);
  EXPECT_EQ(r0->m_classId, 84);
  EXPECT_NE(dynamic_cast<CCdReader*>(r0), nullptr);
  CScsiDevice* r1 = FindDeviceAt(0x30, 0, 1, 0);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->m_kind, DEVICE_KIND_READER);
  EXPECT_EQ(r1->m_classId, 174);
  EXPECT_NE(dynamic_cast<CMmcReader*>(r1), nullptr);
  CScsiDevice* r2 = FindDeviceAt(0x30, 0, 2, 0);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->m_classId, 2);  // unknown drive on an ATAPI adapter
  EXPECT_NE(dynamic_cast<CMmcReader*>(r2), nullptr);
}

TEST_F(SwDriveRip, ExactPositioningIsBitExact) {
  swtest::Image im = swtest::MakeImage("exact", {1, 26, 27, 28, 51, 52, 160, 601}, 2);
  swtest::Bus bus({swtest::ReaderConfig(im)});
  CCdReader* reader = bus.Reader();
  ASSERT_NE(reader, nullptr);
  for (uint8_t mode : {JITTER_OFF, JITTER_ON}) {
    for (int t = 1; t <= 8; ++t) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " track " << t);
      Rip r = RipRange(reader, im.Start(t), im.Length(t), mode);
      ASSERT_TRUE(r.bytes == im.Sectors(im.Start(t), im.Length(t)));
    }
  }
  // The rip leaves mode 1, 2048-byte reading behind.
  EXPECT_EQ(reader->m_readSectorType, 1);
  EXPECT_EQ(reader->m_readBlockSize, 2048);
}

// Landings the drive is told to make, read after read, inside a disc that
// goes on beyond the range.
TEST_F(SwDriveRip, ScriptedLandings) {
  struct Case {
    const char* name;
    int32_t count;
    std::vector<int> landing;
  } cases[] = {
      {"early 10 in the middle", 80, {0, -10, 0, 0}},
      {"late 10 in the middle", 80, {0, 10, 0, 0}},
      {"late 300 then early 300", 100, {0, 300, -300, 0, 0}},
      {"late 10, 25 sectors left", 52, {0, 10, 0}},
      {"one sector left, early 10", 28, {0, -10}},
      {"one sector left, early 300", 28, {0, -300}},
      {"one sector left, early 300 twice", 28, {0, -300, -300}},
      {"late 700 on the last read", 51, {0, 700}},
      {"early 20 on the last read", 51, {0, -20}},
      {"early 20 on the last read, early 300 on the next", 51, {0, -20, -300}},
      {"early 1000 on the last read", 51, {0, -1000}},
  };
  swtest::Image im = swtest::MakeImage("scripted", {120, 400}, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
    cfg.faults.landing = c.landing;
    cfg.faults.landing.resize(64, 0);  // exact from then on
    swtest::Bus bus({cfg});
    Rip r = RipRange(bus.Reader(), 150, c.count, JITTER_ON);
    std::vector<uint8_t> want = im.Sectors(150, c.count);
    ASSERT_EQ(r.bytes.size(), want.size());
    EXPECT_TRUE(r.bytes == want);
  }
  // The same landings without correction give a different stream.
  swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
  cfg.faults.landing = {0, 10, 0, 0};
  swtest::Bus bus({cfg});
  Rip plain = RipRange(bus.Reader(), 150, 80, JITTER_OFF);
  ASSERT_EQ(plain.bytes.size(), size_t{80} * 2352);
  EXPECT_FALSE(plain.bytes == im.Sectors(150, 80));
}

// Uniform landings after an exact first read, over many track lengths. A
// short track follows the ripped ones, so every range can be read past its
// end; the disc's end is the next test's.
TEST_F(SwDriveRip, RandomLandingsAreBitExact) {
  std::vector<int32_t> lengths;
  for (int32_t n = 1; n <= 420; n += 1 + n / 3) lengths.push_back(n);
  const size_t ripped = lengths.size();
  lengths.push_back(10);
  swtest::Image im = swtest::MakeImage("random", lengths, 4);
  for (int spread : {20, 300}) {
    std::mt19937 rng(77 + spread);
    std::uniform_int_distribution<int> jitter(-spread, spread);
    for (size_t t = 1; t <= ripped; ++t) {
      SCOPED_TRACE(testing::Message() << "spread " << spread << " track " << t << " of "
                                      << im.Length(int(t)) << " sectors");
      swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
      cfg.faults.landing.push_back(0);
      for (int i = 0; i < 63; ++i) cfg.faults.landing.push_back(jitter(rng));
      swtest::Bus bus({cfg});
      Rip r = RipRange(bus.Reader(), im.Start(int(t)), im.Length(int(t)), JITTER_ON);
      std::vector<uint8_t> want = im.Sectors(im.Start(int(t)), im.Length(int(t)));
      ASSERT_EQ(r.bytes.size(), want.size());
      ASSERT_TRUE(r.bytes == want);
    }
  }
}

// A rip that ends at the lead-out: the drive refuses reads past it, so a
// drive that lands early there is asked again for the range's end, as often
// as the retries allow; then the frames it never delivered are silence and
// the sector is counted as bad. The rip always ends.
TEST_F(SwDriveRip, EarlyLandingsAtTheLeadOut) {
  struct Case {
    const char* name;
    int32_t count;  // the disc's one track
    uint8_t retries;
    std::vector<int> landing;  // the last entry repeats
    int zeroFrames;
  } cases[] = {
      {"one left, early once", 28, 0, {0, -10, 0}, 0},
      {"one left, always early 10", 28, 0, {0, -10}, 10},
      {"one left, always early 300, three retries", 28, 3, {0, -300}, 300},
      {"early 300 on the last chunk, then exact", 51, 0, {0, -300, 0}, 0},
      {"early 300 on the last chunk, then early 20", 51, 1, {0, -300, -20}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    swtest::Image im = swtest::MakeImage("leadout", {c.count}, 14);
    swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
    cfg.faults.landing = c.landing;
    cfg.faults.landing.resize(64, c.landing.back());
    swtest::Bus bus({cfg});
    events.clear();
    Rip r = RipRange(bus.Reader(), 0, c.count, JITTER_ON, 0, c.retries);
    std::vector<uint8_t> want = im.Sectors(0, c.count);
    std::fill(want.end() - c.zeroFrames * 4, want.end(), 0);
    ASSERT_EQ(r.bytes.size(), want.size());
    EXPECT_TRUE(r.bytes == want);
    int bad = 0;
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) bad += e.args[2];
    }
    EXPECT_EQ(bad, c.zeroFrames > 0 ? 1 : 0);
  }
}

TEST_F(SwDriveRip, ReaderDefaultDecidesCorrection) {
  // Jitter mode 0 follows capability 0x40: off for this model, on when set.
  swtest::Image im = swtest::MakeImage("bydefault", {60}, 5);
  swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
  cfg.faults.landing = {0, 0, 0, 0};
  swtest::Bus bus({cfg});
  CCdReader* reader = bus.Reader();
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    reader->m_capabilities = on ? 0x41 : 0x01;
    events.clear();
    RipRange(reader, 0, 60, JITTER_BY_READER);
    std::vector<int32_t> flags;
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) flags.push_back(e.args[3]);
    }
    ASSERT_FALSE(flags.empty());
    for (int32_t f : flags) EXPECT_EQ(f, on ? 1 : 0);
  }
}

TEST_F(SwDriveRip, ExtractToFileWritesTheWaveData) {
  swtest::Image im = swtest::MakeImage("file", {90, 200}, 6);
  swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
  cfg.faults.landing = {0, 7, -5, 12};
  swtest::Bus bus({cfg});
  const std::string path = im.dir + "/track2.wav";
  HANDLE f = CreateFileForWrite(path.c_str());
  ASSERT_NE(f, nullptr);
  uint8_t header[44];
  BuildWaveHeader(header, 200 * 2352);
  ASSERT_TRUE(WriteFileBytes(f, header, 44));
  ExtractToFile(bus.Reader(), f, 0, 2352, im.Start(2), 200, JITTER_ON, 0, 0, 0, 0);
  CloseFileHandle(f);
  const std::vector<uint8_t> got = testsupport::ReadFileBytes(path);
  ASSERT_EQ(got.size(), 44u + 200 * 2352);
  std::vector<uint8_t> want = im.Sectors(im.Start(2), 200);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 44));
}

TEST_F(SwDriveRip, FileCallbackFailures) {
  swtest::Image im = swtest::MakeImage("filefail", {40}, 7);
  swtest::Bus bus({swtest::ReaderConfig(im)});
  // A null handle writes nothing and the rip succeeds.
  EXPECT_NO_THROW(ExtractToFile(bus.Reader(), nullptr, 0, 2352, 0, 40, JITTER_OFF, 0, 0, 0, 0));
  // A handle that cannot be written throws -113.
  const std::string path = im.dir + "/readonly.bin";
  std::ofstream(path) << "x";
  HANDLE f = OpenFileForRead(path.c_str());
  ASSERT_NE(f, nullptr);
  const int32_t code =
      ThrownCode([&] { ExtractToFile(bus.Reader(), f, 0, 2352, 0, 40, JITTER_OFF, 0, 0, 0, 0); });
  CloseFileHandle(f);
  EXPECT_EQ(code, ERR_WRITE_FILE);
}

TEST_F(SwDriveRip, UnreadableSectors) {
  swtest::Image im = swtest::MakeImage("errors", {100}, 8);
  for (uint8_t jitter : {JITTER_OFF, JITTER_ON}) {
    SCOPED_TRACE(int(jitter));
    swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
    cfg.faults.readErrors = {40};
    swtest::Bus bus({cfg});
    CCdReader* reader = bus.Reader();
    // Without recovery the chunk's failure ends the rip with its range.
    MSGVEC failure{};
    EXPECT_EQ(ThrownCode([&] { RipRange(reader, 0, 100, jitter); }, &failure), ERR_READ_AUDIO);
    EXPECT_LE(failure.args[0], 40);
    EXPECT_GE(failure.args[1], 40);
    EXPECT_EQ(reader->m_readSectorType, 1);  // restored after the failure
    EXPECT_EQ(reader->m_readBlockSize, 2048);
    // With recovery the sector becomes silence and is counted.
    events.clear();
    Rip r = RipRange(reader, 0, 100, jitter, 1);
    std::vector<uint8_t> want = im.Sectors(0, 100);
    std::fill(want.begin() + 40 * 2352, want.begin() + 41 * 2352, 0);
    ASSERT_TRUE(r.bytes == want);
    int bad = 0;
    for (const EngineEvent& e : events) {
      if (e.id == EVENT_EXTRACT_AUDIO_PROGRESS) bad += e.args[2];
    }
    EXPECT_GE(bad, 1);
  }
}

TEST_F(SwDriveRip, BadArgumentsAreRefused) {
  swtest::Image im = swtest::MakeImage("badargs", {30}, 9);
  swtest::Bus bus({swtest::ReaderConfig(im)});
  struct Case {
    uint8_t dataType;
    uint32_t blockSize;
    int32_t code;
  } cases[] = {
      {0, 0, -143}, {0, 70000, -143}, {1, 2000, -143}, {2, 0, -143}, {1, 4096, -143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dataType) << "/" << c.blockSize);
    EXPECT_EQ(ThrownCode([&] {
                ExtractSectors(bus.Reader(), c.dataType, c.blockSize, 0, 10, nullptr, 0, 0, 0, 0, 0, 0, 0);
              }),
              c.code);
  }
  EXPECT_EQ(ThrownCode([] { ExtractSectors(nullptr, 0, 2352, 0, 10, nullptr, 0, 0, 0, 0, 0, 0, 0); }),
            ERR_BUGCHECK);
}

TEST_F(SwDriveRip, CatalogNumberAndIsrc) {
  swtest::Image im = swtest::MakeImage("codes", {30, 30, 30}, 12, "0724384260927",
                                       {"USRC17607839", "", "GBAYE0000351"});
  char mcn[13], isrc[12];
  {
    swtest::Bus bus({swtest::ReaderConfig(im)});
    ASSERT_EQ(ReadMediaCatalogNumber(bus.Reader(), mcn, true), 1);
    EXPECT_EQ(std::string(mcn, 13), "0724384260927");
    ASSERT_EQ(ReadIsrc(bus.Reader(), 1, isrc, true), 1);
    EXPECT_EQ(std::string(isrc, 12), "USRC17607839");
    EXPECT_EQ(ReadIsrc(bus.Reader(), 2, isrc, true), 0);
    ASSERT_EQ(ReadIsrc(bus.Reader(), 3, isrc, true), 1);
    EXPECT_EQ(std::string(isrc, 12), "GBAYE0000351");
    // A track the disc does not have: the drive refuses; without raise, 0.
    EXPECT_EQ(ReadIsrc(bus.Reader(), 9, isrc, false), 0);
    EXPECT_EQ(ThrownCode([&] { ReadIsrc(bus.Reader(), 9, isrc, true); }), ERR_COMMAND_FAILED);
  }
  // A disc without a catalog number.
  swtest::Image plain = swtest::MakeImage("nocodes", {30}, 13);
  swtest::Bus bus2({swtest::ReaderConfig(plain)});
  EXPECT_EQ(ReadMediaCatalogNumber(bus2.Reader(), mcn, true), 0);
}

}  // namespace
