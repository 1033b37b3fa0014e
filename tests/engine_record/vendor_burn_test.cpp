// Burns onto the software drive playing the vendor recorder families: the
// image against the WAV data, the P/Q map against the MMC recorder's raw
// plan, outside readers of the image, aborts and write errors.
#include <cstring>
#include <random>
#include <string>

#include "engine/extract/extract.h"
#include "engine/recorder/raw_dao.h"
#include "engine/recorder/xrw2010_recorder.h"
#include "support/record_fixture.h"
#include "platform/swdrive/ecc.h"
#include "tests/support/support.h"

namespace rectest {
namespace {

constexpr uint32_t kSector = 2352;

DiscPlan OneTrack() {
  DiscPlan d;
  d.tracks = {{kSector * 300 + 17, 0, "", ""}};
  return d;
}

DiscPlan ThreeTracksWithPregaps() {
  DiscPlan d;
  d.tracks = {{kSector * 400 + 1000, 0, "", ""}, {kSector * 230, 150, "", ""}, {kSector * 310 + 2, 60, "", ""}};
  return d;
}

CCdRecorder* VendorRecorder(int target = 0) {
  return dynamic_cast<CCdRecorder*>(FindDeviceAt(1u << DEVICE_KIND_RECORDER, 0, uint32_t(target), 0));
}

struct Family {
  const char* product;
  uint8_t classId;
  bool rawPlanQ;         // the drive keeps the host's P/Q map
  int32_t leadInWrites;  // lead-in sectors written before the program area
};

const Family kFamilies[] = {
    {"XR-W2010", 5, true, 11484},
    {"CD-R55S", 102, true, 11484},
    {"CD-R   CW-7501", 21, false, 0},
    {"CDR100", 114, false, 0},
    {"CD-R   CDU920S", 86, false, 0},
    {"CDD2000", 35, false, 11484},
    {"KHSW/OB-01", 10, false, 11634},  // the drive writes lead-in and first pregap
};

TEST(VendorBurn, ImagesEqualTheInput) {
  for (const Family& f : kFamilies) {
    for (const DiscPlan& plan : {OneTrack(), ThreeTracksWithPregaps()}) {
      SCOPED_TRACE(testing::Message() << f.product << ", " << plan.tracks.size() << " tracks");
      Prepared p(plan);
      Bus bus({RecorderConfig(p.dir, f.product)});
      CCdRecorder* r = VendorRecorder();
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->m_classId, f.classId);
      RecordOptions o = OptionsFor(p.disc.sheet);
      o.eject = 0;
      const Outcome out = Burn(r, &o);
      ASSERT_EQ(out.code, 0) << out.name << " " << out.inner << " " << bus.drives[0]->LastError();
      EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
      if (f.rawPlanQ) ExpectRawPlanQ(p.disc, ReadAll(p.dir / "burn.q"));
      // Ripped back through the family's own reading.
      const DiscLayout& l = *p.disc.sheet.Layout();
      for (size_t t = 0; t < plan.tracks.size(); ++t) {
        const int32_t start = l.tracks[t].startLba;
        Bytes want = p.disc.audio[t];
        want.resize(size_t(l.tracks[t].dataFrames) * kSector, 0);
        EXPECT_EQ(RipBack(r, start, l.tracks[t].dataFrames, JITTER_BY_READER), want) << "track " << t + 1;
      }
    }
  }
}

// cd-info reads the burnt table of contents; cd-paranoia rips every track
// back bit for bit (told the image is little-endian: its guess from random
// samples is not to be relied on).
TEST(VendorBurn, OutsideReadersOfTheImage) {
  REQUIRE_TOOL("cd-info");
  REQUIRE_TOOL("cd-paranoia");
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.product);
    Prepared p(ThreeTracksWithPregaps());
    Bus bus({RecorderConfig(p.dir, f.product)});
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.eject = 0;
    ASSERT_EQ(Burn(VendorRecorder(), &o).code, 0);
    const std::string cue = p.dir / "burn.cue";
    const testsupport::RunResult info = testsupport::Run(
        "cd-info --no-header --no-device-info --no-disc-mode --cue-file " + testsupport::ShellQuote(cue));
    ASSERT_EQ(info.status, 0) << info.output;
    // Track starts: 0, 401 + 150, then + 230 + 60.
    for (const char* line : {"  1: 00:02:00  000000 audio", "  2: 00:09:26  000551 audio",
                             "  3: 00:13:16  000841 audio"})
      EXPECT_NE(info.output.find(line), std::string::npos) << line << "\n" << info.output;
    const DiscLayout& l = *p.disc.sheet.Layout();
    for (int t = 1; t <= 3; ++t) {
      SCOPED_TRACE(t);
      const std::string wav = p.dir / ("paranoia" + std::to_string(t) + ".wav");
      const testsupport::RunResult rip = testsupport::Run(
          "cd " + testsupport::ShellQuote(p.dir.path()) + " && cd-paranoia -q -c -d burn.cue -w " +
          std::to_string(t) + " " + testsupport::ShellQuote(wav));
      ASSERT_EQ(rip.status, 0) << rip.output;
      Bytes got = ReadAll(wav);
      ASSERT_GE(got.size(), 44u);
      got.erase(got.begin(), got.begin() + 44);
      // cd-paranoia's track runs on through the next track's pregap.
      Bytes want = p.disc.audio[size_t(t - 1)];
      want.resize(size_t(l.tracks[t - 1].dataFrames) * kSector, 0);
      if (t < 3) want.resize(want.size() + size_t(l.tracks[t].pregapFrames) * kSector, 0);
      ASSERT_EQ(got.size(), want.size());
      size_t diff = 0;
      while (diff < got.size() && got[diff] == want[diff]) ++diff;
      EXPECT_EQ(diff, got.size()) << "first difference at byte " << diff;
    }
  }
}

// Stopped in track 2: -100 passes out, nothing is left looking like a
// finished disc, and the next blank burns.
TEST(VendorBurn, AbortMidBurn) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.product);
    Prepared p(ThreeTracksWithPregaps());
    Bus bus({RecorderConfig(p.dir, f.product)});
    HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    SetAbortEvent(abort);
    struct Stop {
      HANDLE event;
      int seen = 0;
    } stop{abort};
    SetEventCallback(
        [](intptr_t user, const EngineEvent* e) -> int32_t {
          Stop* s = reinterpret_cast<Stop*>(user);
          if (e->id == EVENT_RECORD_TRACK_PROGRESS && e->args[0] == 2 && ++s->seen == 2) SetEvent(s->event);
          return 0;
        },
        reinterpret_cast<intptr_t>(&stop));
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.eject = 0;
    EXPECT_EQ(Burn(VendorRecorder(), &o).code, ERR_USER_ABORT);
    EXPECT_EQ(stop.seen, 2);
    EXPECT_TRUE(bus.drives[0]->LastImage().empty());
    ResetEvent(abort);
    SetAbortEvent(nullptr);
    CloseHandle(abort);
    ClearEventCallback();
    bus.drives[0]->InsertMedium(swdrive::Medium{});
    ASSERT_EQ(Burn(VendorRecorder(), &o).code, 0);
    EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  }
}

// A medium write error half way: -105 "WRITE" with the drive's sense, and
// no image.
TEST(VendorBurn, WriteError) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.product);
    Prepared p(ThreeTracksWithPregaps());
    swdrive::DriveConfig cfg = RecorderConfig(p.dir, f.product);
    // 500 sectors into the program area (after the lead-in where the drive writes it).
    cfg.faults.writeErrorAfter = f.leadInWrites + 500;
    Bus bus({cfg});
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.eject = 0;
    const Outcome out = Burn(VendorRecorder(), &o);
    EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
    EXPECT_EQ(out.name, "WRITE");
    EXPECT_TRUE(bus.drives[0]->LastImage().empty());
  }
}

// A drive that turns busy in track 2 and stays so: the burn ends with the
// failed command (the sleeps between tries pass on the test clock), leaves
// no image, and the drive burns again once it answers.
TEST(VendorBurn, DriveThatStaysBusy) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.product);
    Prepared p(ThreeTracksWithPregaps());
    Bus bus({RecorderConfig(p.dir, f.product)});
    struct Stall {
      swdrive::Drive* drive;
      bool done = false;
    } stall{bus.drives[0].get()};
    SetEventCallback(
        [](intptr_t user, const EngineEvent* e) -> int32_t {
          Stall* s = reinterpret_cast<Stall*>(user);
          if (e->id == EVENT_RECORD_TRACK_PROGRESS && e->args[0] == 2 && !s->done) {
            s->drive->MutableFaults().busy = 1 << 30;
            s->done = true;
          }
          return 0;
        },
        reinterpret_cast<intptr_t>(&stall));
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.eject = 0;
    const Outcome out = Burn(VendorRecorder(), &o);
    ClearEventCallback();
    EXPECT_TRUE(stall.done);
    EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
    EXPECT_TRUE(bus.drives[0]->LastImage().empty());
    bus.drives[0]->MutableFaults().busy = 0;
    bus.drives[0]->InsertMedium(swdrive::Medium{});
    ASSERT_EQ(Burn(VendorRecorder(), &o).code, 0);
    EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  }
}

// A disc of an audio track and a Mode 1 track of raw sectors on the CDD2000:
// the data track lands as sent, and the Mode 1 part of its pregap (made by
// the engine, scrambled and byte-swapped on the way, put back by the drive)
// passes the ECMA-130 EDC and parity checks of an independent completion.
TEST(VendorBurn, Cdd2000DataSectors) {
  TempDir dir;
  const int32_t dataSectors = 100;
  auto list = std::make_unique<DiscTrackList>();
  list->trackCount = 2;
  TrackEntry& audio = list->entries[0];
  audio.path = dir / "audio.wav";
  const Bytes pcm = WriteWave(audio.path, kSector * 300, 7);
  TrackEntry& data = list->entries[1];
  data.path = dir / "data.bin";
  data.fileType = FILE_KIND_BINARY;
  data.mode = TRACK_MODE_MODE1;
  data.blockSize = 2352;
  data.pregapFrames = 225;
  // Track 2's index 1 follows the 300 audio sectors and the 225-frame pregap.
  const int32_t dataStart = 300 + 225;
  Bytes sectors(size_t(dataSectors) * kSector, 0);
  std::mt19937 rng(5);
  for (int32_t k = 0; k < dataSectors; ++k) {
    uint8_t* s = &sectors[size_t(k) * kSector];
    std::memset(s + 1, 0xFF, 10);
    const int32_t t = dataStart + k + 150;
    s[12] = uint8_t((t / 4500) / 10 << 4 | (t / 4500) % 10);
    s[13] = uint8_t((t / 75 % 60) / 10 << 4 | (t / 75 % 60) % 10);
    s[14] = uint8_t((t % 75) / 10 << 4 | (t % 75) % 10);
    s[15] = 1;
    for (int i = 16; i < 2064; ++i) s[i] = uint8_t(rng());
    swdrive::CompleteSector(s);
  }
  ASSERT_TRUE(testsupport::WriteFileBytes(data.path, sectors));
  Disc disc;
  const Outcome compiled = Catch([&] { CompileCueSheet(&disc.sheet, *list, false); });
  ASSERT_EQ(compiled.code, 0);
  ASSERT_EQ(CuePointLba(disc.sheet.cuePoints->points[3]), dataStart);

  Bus bus({RecorderConfig(dir, "CDD2000")});
  RecordOptions o = OptionsFor(disc.sheet);
  o.eject = 0;
  const Outcome out = Burn(VendorRecorder(), &o);
  ASSERT_EQ(out.code, 0) << out.name << " " << out.inner << " " << bus.drives[0]->LastError();
  const Bytes image = ReadAll(dir / "burn.bin");
  ASSERT_EQ(image.size(), size_t(dataStart + dataSectors) * kSector);
  EXPECT_TRUE(Bytes(image.begin(), image.begin() + pcm.size()) == pcm);
  EXPECT_TRUE(Bytes(image.begin() + size_t(dataStart) * kSector, image.end()) == sectors);
  // The Mode 1 part of the pregap: 150 sectors before index 1.
  for (int32_t a = dataStart - 150; a < dataStart; ++a) {
    SCOPED_TRACE(a);
    const uint8_t* s = &image[size_t(a) * kSector];
    Bytes copy(s, s + kSector);
    swdrive::CompleteSector(copy.data());
    ASSERT_TRUE(std::equal(copy.begin(), copy.end(), s));
    EXPECT_EQ(s[15], 1);
    const int32_t t = a + 150;
    EXPECT_EQ(s[14], uint8_t((t % 75) / 10 << 4 | (t % 75) % 10));
  }
  EXPECT_NE(ReadText(dir / "burn.cue").find("MODE1/2352"), std::string::npos) << ReadText(dir / "burn.cue");
}

}  // namespace
}  // namespace rectest
