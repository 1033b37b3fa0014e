// Burns onto the software CD drive: the image against the WAV data, the
// events of the sequence, test writes, ejects, aborts and drive failures.
#include <array>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/support.h"
#include "engine/core/mp3_seam.h"
#include "engine/extract/extract.h"
#include "engine/recorder/raw_dao.h"
#include "support/record_fixture.h"

namespace rectest {
namespace {

constexpr uint32_t kSector = 2352;

struct Model {
  const char* product;
  int classId;
};

// One cue-sheet model of each variant group the drive can run (groups 10
// and 11 use vendor commands; their command bytes are checked on the
// scripted bus).
const Model kCueSheetModels[] = {
    {"XR-W2080", 8},          // group 1
    {"CD-RW CED-8080B", 16},  // group 2, CD-TEXT
    {"CR-4801TE", 26},        // group 3
    {"CRD-BP1600P", 84},      // group 3, CD-TEXT and underrun protection
    {"CR-4802TE", 27},        // group 4
    {"CD-R   PX-R412C", 49},  // group 6
    {"CD-R   PX-W4220T", 51}, // group 7, CD-TEXT
};

// Raw-only models (groups 1 and 5).
const Model kRawModels[] = {
    {"CR-4804TE", 28},
    {"PCRW1208", 44},
};

DiscPlan ThreeTracks() {
  DiscPlan d;
  d.title = "Corvane Test Disc";
  d.catalog = "0123456789012";
  d.tracks = {{kSector * 400 + 1000, 0, "First", "USABC0100001"},
              {kSector * 230, 150, "Second", ""},
              {kSector * 310 + 2, 150, "Third", "GBXYZ9912345"}};
  return d;
}

std::string Shell(const std::string& command) { return testsupport::Run(command, false).output; }

// The events of a burn with runs of progress events folded into their sums.
std::string Sequence(const std::vector<EngineEvent>& events) {
  std::ostringstream s;
  for (size_t i = 0; i < events.size();) {
    const EngineEvent& e = events[i];
    if (e.id == EVENT_RECORD_GAP_PROGRESS || e.id == EVENT_RECORD_TRACK_PROGRESS) {
      int64_t sum = 0;
      size_t j = i;
      for (; j < events.size() && events[j].id == e.id && events[j].args[0] == e.args[0]; ++j)
        sum += events[j].args[1];
      s << e.id << "(" << e.args[0] << ",+" << sum << ") ";
      i = j;
      continue;
    }
    s << e.id << "(";
    for (int a = 0; a < e.argc; ++a) s << (a ? "," : "") << e.args[a];
    s << ") ";
    ++i;
  }
  return s.str();
}

class BurnModel : public ::testing::TestWithParam<Model> {};

// A three-track disc with 2-second pregaps, CD-TEXT, catalog and ISRCs: the
// image holds the WAV data byte for byte, the catalog and ISRCs, the texts
// where the model sends CD-TEXT, and a rip back equals the input.
TEST_P(BurnModel, ThreeTracksImageAndRipBack) {
  const Model m = GetParam();
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, m.product)});
  CMmcRecorder* r = bus.Recorder();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->m_classId, m.classId);
  RecordOptions o = OptionsFor(p.disc.sheet);
  Outcome out = Burn(r, &o);
  ASSERT_EQ(out.code, 0) << out.name << " " << out.inner << " " << bus.drives[0]->LastError();
  EXPECT_EQ(o.raw, 0u);
  // The disc came out at the end; back in for the rip.
  EXPECT_TRUE(bus.drives[0]->TrayOpen());
  ASSERT_EQ(r->LoadDiscChecked(30, true, false), 0);

  const std::string cue = bus.drives[0]->LastImage();
  ASSERT_FALSE(cue.empty());
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  const std::string text = ReadText(cue);
  EXPECT_NE(text.find("CATALOG 0123456789012"), std::string::npos) << text;
  EXPECT_NE(text.find("ISRC USABC0100001"), std::string::npos) << text;
  EXPECT_NE(text.find("ISRC GBXYZ9912345"), std::string::npos) << text;
  const bool cdText = r->m_recorderCapabilities & 0x400;
  EXPECT_EQ(text.find("TITLE \"Second\"") != std::string::npos, cdText) << text;
  EXPECT_EQ(bus.Of({EVENT_RECORD_GAP_START}).front().args[0] == GAP_LEADIN, cdText);

  const DiscLayout& l = *p.disc.sheet.Layout();
  for (int t = 0; t < 3; ++t) {
    const int32_t start = CuePointLba(p.disc.sheet.cuePoints->points[1 + 2 * t]);
    const int32_t count = l.tracks[t].dataFrames;
    Bytes want = p.disc.audio[size_t(t)];
    want.resize(size_t(count) * kSector, 0);
    EXPECT_EQ(RipBack(r, start, count), want) << "track " << t + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, BurnModel, ::testing::ValuesIn(kCueSheetModels),
                         [](const auto& info) { return "class" + std::to_string(info.param.classId); });

// cd-info reads the tracks, their starts and the CD-TEXT of the image.
TEST(BurnOracle, CdInfoReadsTracksAndCdText) {
  REQUIRE_TOOL("cd-info");
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, "CRD-BP1600P")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  const std::string info =
      Shell("cd-info --no-header --no-device-info --no-disc-mode --cue-file '" + p.dir / "burn.cue" + "' 2>&1");
  // Track starts as LBA: 0, 401 + 150, then + 230 + 150.
  const std::string lines[] = {"  1: 00:02:00  000000 audio", "  2: 00:09:26  000551 audio",
                               "  3: 00:14:31  000931 audio"};
  for (const std::string& line : lines) EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
  EXPECT_NE(info.find("Corvane Test Disc"), std::string::npos) << info;
  EXPECT_NE(info.find("Third"), std::string::npos) << info;
}

// The event sequence of a one-track burn: the pregap as a gap, the data,
// no postgap events, and the lead-out events of the default lead-out.
TEST(BurnEvents, OneTrackSequence) {
  Prepared p(DiscPlan{{{kSector * 300 + 1000}}});
  Bus bus({RecorderConfig(p.dir, "XR-W2080")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_EQ(Sequence(bus.events),
            "23(451) 25(1,451) 20(0,150) 21(0,+150) 22(0) 26(1,+301) 27(1) 24() 30() 31() ");
  EXPECT_TRUE(bus.drives[0]->TrayOpen());  // eject asked
}

TEST(BurnEvents, ThreeTracksWithCdTextLeadIn) {
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, "CRD-BP1600P")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.eject = 0;
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  // The drive's lead-in starts at 97:26:66 (-11634): 11484 blocks of R-W.
  EXPECT_EQ(Sequence(bus.events),
            "20(2,11484) 21(2,+11484) 22(2) 23(1392) "
            "25(1,551) 20(0,150) 21(0,+150) 22(0) 26(1,+401) 27(1) "
            "25(2,380) 20(0,150) 21(0,+150) 22(0) 26(2,+230) 27(2) "
            "25(3,461) 20(0,150) 21(0,+150) 22(0) 26(3,+311) 27(3) 24() 30() 31() ");
  EXPECT_FALSE(bus.drives[0]->TrayOpen());
}

// Variants of the lead-out: B and D flush without the immediate bit (D
// raises no events), C only waits.
TEST(BurnEvents, LeadOutVariants) {
  struct Case {
    const char* product;
    const char* tail;
  } cases[] = {{"CR-4802TE", "24() 30() 31() "},
               {"CD-RW CED-8041B", "24() 30() 31() "},
               {"CD-R   PX-R412C", "24() "}};
  for (const Case& c : cases) {
    Prepared p(DiscPlan{{{kSector * 100}}});
    Bus bus({RecorderConfig(p.dir, c.product)});
    RecordOptions o = OptionsFor(p.disc.sheet);
    ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0) << c.product;
    const std::string s = Sequence(bus.events);
    EXPECT_EQ(s.substr(s.size() - std::strlen(c.tail)), c.tail) << c.product;
    EXPECT_FALSE(bus.drives[0]->LastImage().empty()) << c.product;
  }
}

TEST(BurnDisc, NinetyNineShortTracks) {
  DiscPlan plan;
  for (int t = 0; t < 99; ++t) plan.tracks.push_back({kSector * 80 + uint32_t(t) * 4, t ? 150 : 0});
  Prepared p(plan);
  Bus bus({RecorderConfig(p.dir, "CR-4801TE")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  EXPECT_EQ(bus.Of({EVENT_RECORD_TRACK_END}).size(), 99u);
}

// CD-TEXT texts on a model without CD-TEXT in the lead-in: no R-W blocks,
// no texts on the disc, the audio all the same.
TEST(BurnDisc, CdTextOnlyWhereTheModelSendsIt) {
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, "CR-4801TE")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  for (const EngineEvent& e : bus.Of({EVENT_RECORD_GAP_START})) EXPECT_NE(e.args[0], GAP_LEADIN);
  EXPECT_FALSE(std::filesystem::exists(p.dir / "burn.cdt"));
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
}

TEST(BurnDisc, TestWriteLeavesTheDiscBlank) {
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, "CRD-BP1600P")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.testWrite = 1;
  o.eject = 0;
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_TRUE(bus.drives[0]->Blank());
  EXPECT_TRUE(bus.drives[0]->LastImage().empty());
  EXPECT_FALSE(std::filesystem::exists(p.dir / "burn.bin"));
  EXPECT_EQ(bus.Of({EVENT_RECORD_TRACK_END}).size(), 3u);
  // A real burn after the test write finds the disc still writable.
  bus.events.clear();
  o.testWrite = 0;
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
}

// Stop in the middle of track 2: the chunk in hand is written, then -100
// passes out after AbortRecording, the disc comes out, and the recorder
// burns the next disc.
TEST(BurnAbort, MidTrack) {
  Prepared p(ThreeTracks());
  Bus bus({RecorderConfig(p.dir, "CRD-BP1600P")});
  HANDLE abort = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SetAbortEvent(abort);
  struct Stop {
    Bus* bus;
    HANDLE event;
    int seen = 0;
  } stop{&bus, abort};
  SetEventCallback(
      [](intptr_t user, const EngineEvent* e) -> int32_t {
        Stop* s = reinterpret_cast<Stop*>(user);
        s->bus->events.push_back(*e);
        if (e->id == EVENT_RECORD_TRACK_PROGRESS && e->args[0] == 2 && ++s->seen == 3) SetEvent(s->event);
        return 0;
      },
      reinterpret_cast<intptr_t>(&stop));
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.testWrite = 1;
  EXPECT_EQ(Burn(bus.Recorder(), &o).code, ERR_USER_ABORT);
  EXPECT_EQ(stop.seen, 3);
  EXPECT_TRUE(bus.Of({EVENT_RECORD_TRACK_END}).size() == 1);
  EXPECT_TRUE(bus.drives[0]->TrayOpen());

  ResetEvent(abort);
  SetAbortEvent(nullptr);
  CloseHandle(abort);
  bus.drives[0]->InsertMedium(swdrive::Medium{});
  o.testWrite = 0;
  o.eject = 0;
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
}

// Set-up failures: -105 "START DAO RECORDING" with the step's code; the
// disc is ejected and stays blank.
TEST(BurnSetUp, FailuresCarryTheirCodes) {
  struct Case {
    const char* what;
    std::function<void(swdrive::DriveConfig&)> setUp;
    int32_t inner;
  } cases[] = {
      {"speed refused", [](auto& c) { c.faults.senses.push_back({0xBB, 1, 5, 0x24, 0}); }, ERR_SET_SPEED},
      {"page 5 refused", [](auto& c) { c.faults.senses.push_back({0x55, 1, 5, 0x26, 0}); },
       ERR_SET_DISC_PARAMETERS},
      {"disc information", [](auto& c) { c.faults.senses.push_back({0x51, 1, 5, 0x24, 0}); },
       ERR_DISC_NOT_WRITABLE},
      {"lead-in start", [](auto& c) { c.faults.senses.push_back({0x51, 2, 5, 0x24, 0}); },
       ERR_READ_DISC_INFO},
      {"cue sheet refused", [](auto& c) { c.faults.refuseCueSheet = true; }, ERR_CUE_SHEET_REFUSED},
  };
  for (const Case& c : cases) {
    Prepared p(ThreeTracks());
    swdrive::DriveConfig cfg = RecorderConfig(p.dir, "CRD-BP1600P");
    c.setUp(cfg);
    Bus bus({cfg});
    RecordOptions o = OptionsFor(p.disc.sheet);
    const Outcome out = Burn(bus.Recorder(), &o);
    EXPECT_EQ(out.code, ERR_COMMAND_FAILED) << c.what;
    EXPECT_EQ(out.name, "START DAO RECORDING") << c.what;
    EXPECT_EQ(out.inner, c.inner) << c.what;
    EXPECT_TRUE(bus.drives[0]->TrayOpen()) << c.what;
    EXPECT_TRUE(bus.Of({EVENT_RECORD_USERDATA_START}).empty()) << c.what;
  }
}

TEST(BurnSetUp, CompleteDiscIsNotWritable) {
  Prepared p(DiscPlan{{{kSector * 100}}});
  Bus bus({RecorderConfig(p.dir, "CRD-BP1600P")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.eject = 0;
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  const Outcome again = Burn(bus.Recorder(), &o);
  EXPECT_EQ(again.code, ERR_COMMAND_FAILED);
  EXPECT_EQ(again.inner, ERR_DISC_NOT_WRITABLE);
}

TEST(BurnSetUp, NoDiscFailsTheLoad) {
  Prepared p(DiscPlan{{{kSector * 100}}});
  swdrive::DriveConfig cfg = RecorderConfig(p.dir, "CRD-BP1600P");
  cfg.medium.kind = swdrive::Medium::None;
  Bus bus({cfg});
  RecordOptions o = OptionsFor(p.disc.sheet);
  const Outcome out = Burn(bus.Recorder(), &o);
  EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
  EXPECT_EQ(out.name, "START DAO RECORDING");
  EXPECT_NE(out.inner, 0);
}

// A medium write error in the middle: -105 "WRITE", the recording is
// abandoned and the disc ejected.
TEST(BurnFailure, WriteErrorMidBurn) {
  Prepared p(ThreeTracks());
  swdrive::DriveConfig cfg = RecorderConfig(p.dir, "CR-4801TE");
  cfg.faults.writeErrorAfter = 500;
  Bus bus({cfg});
  RecordOptions o = OptionsFor(p.disc.sheet);
  const Outcome out = Burn(bus.Recorder(), &o);
  EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
  EXPECT_EQ(out.name, "WRITE");
  EXPECT_TRUE(bus.Of({EVENT_RECORD_USERDATA_END}).empty());
  EXPECT_TRUE(bus.drives[0]->TrayOpen());
  EXPECT_TRUE(bus.drives[0]->LastImage().empty());
}

// A drive that answers busy, becomes ready slowly and takes long to finish
// still ends with a complete disc.
TEST(BurnFailure, BusyDriveRecovers) {
  Prepared p(ThreeTracks());
  swdrive::DriveConfig cfg = RecorderConfig(p.dir, "XR-W2080");
  cfg.faults.busy = 3;
  cfg.faults.becomingReady = 3;
  cfg.faults.finishPolls = 6;
  Bus bus({cfg});
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.eject = 0;
  const uint32_t sleepsBefore = bus.clock.Sleeps();
  const Outcome out = Burn(bus.Recorder(), &o);
  ASSERT_EQ(out.code, 0) << out.name << " " << out.inner;
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  EXPECT_GE(bus.clock.Sleeps() - sleepsBefore, 6u);
}

// Big-endian samples (MOTOROLA) are byte-swapped on their way to the disc.
TEST(BurnSources, MotorolaSamplesAreSwapped) {
  TempDir dir;
  Bytes raw(kSector * 120 + 6);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + (i >> 9));
  std::ofstream(dir / "big.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  auto list = std::make_unique<DiscTrackList>();
  list->trackCount = 1;
  list->entries[0].path = dir / "big.raw";
  list->entries[0].fileType = FILE_KIND_MOTOROLA;
  CompiledCueSheet sheet;
  ASSERT_EQ(Catch([&] { CompileCueSheet(&sheet, *list, false); }).code, 0);
  Bus bus({RecorderConfig(dir, "CR-4801TE")});
  RecordOptions o = OptionsFor(sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  Bytes want = raw;
  for (size_t i = 0; i + 1 < want.size(); i += 2) std::swap(want[i], want[i + 1]);
  want.resize(kSector * 121, 0);
  EXPECT_EQ(ReadAll(dir / "burn.bin"), want);
}

// A file entry read through its client read function instead of a path.
struct ClientFeed {
  const Bytes* data;
  size_t at = 0;
  size_t failAt = SIZE_MAX;
};
int32_t FeedClient(intptr_t user, uint8_t* buffer, uint32_t length) {
  ClientFeed* f = reinterpret_cast<ClientFeed*>(user);
  if (f->at + length > f->failAt || f->at + length > f->data->size()) return 0;
  std::memcpy(buffer, f->data->data() + f->at, length);
  f->at += length;
  return 1;
}

TEST(BurnSources, ClientReadFunction) {
  Prepared p(DiscPlan{{{kSector * 200 + 10}}});
  Bus bus({RecorderConfig(p.dir, "CR-4801TE")});
  ClientFeed feed{&p.disc.audio[0]};
  CueFileEntry& file = p.disc.sheet.files[0];
  file.path.clear();
  file.clientRead = FeedClient;
  file.clientData = reinterpret_cast<intptr_t>(&feed);
  RecordOptions o = OptionsFor(p.disc.sheet);
  ASSERT_EQ(Burn(bus.Recorder(), &o).code, 0);
  EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea());
  EXPECT_EQ(feed.at, p.disc.audio[0].size());
}

// Track data that cannot be read ends the burn with its own code, after
// the clean-up; nothing looks like a finished disc.
TEST(BurnSources, UnreadableTrackData) {
  struct Case {
    const char* what;
    std::function<void(Prepared&, ClientFeed&)> spoil;
    int32_t code;
  } cases[] = {
      {"file shortened", [](Prepared& p, ClientFeed&) {
         std::filesystem::resize_file(p.disc.sheet.files[1].path, 44 + kSector * 10);
       }, ERR_READ_FILE},
      {"file gone", [](Prepared& p, ClientFeed&) { std::filesystem::remove(p.disc.sheet.files[1].path); },
       ERR_OPEN_FILE},
      {"client fails", [](Prepared& p, ClientFeed& f) {
         f.data = &p.disc.audio[1];
         f.failAt = kSector * 50;
         p.disc.sheet.files[1].path.clear();
         p.disc.sheet.files[1].clientRead = FeedClient;
         p.disc.sheet.files[1].clientData = reinterpret_cast<intptr_t>(&f);
       }, ERR_CLIENT_READ},
      {"neither path nor client", [](Prepared& p, ClientFeed&) { p.disc.sheet.files[1].path.clear(); },
       ERR_BUGCHECK},
  };
  for (const Case& c : cases) {
    Prepared p(ThreeTracks());
    ClientFeed feed{nullptr};
    c.spoil(p, feed);
    Bus bus({RecorderConfig(p.dir, "CR-4801TE")});
    RecordOptions o = OptionsFor(p.disc.sheet);
    EXPECT_EQ(Burn(bus.Recorder(), &o).code, c.code) << c.what;
    EXPECT_TRUE(bus.drives[0]->TrayOpen()) << c.what;
    EXPECT_TRUE(bus.drives[0]->LastImage().empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(p.dir / "burn.cue")) << c.what;
  }
}

// An MP3 track without MP3 support in the engine fails with the MP3 code.
TEST(BurnSources, Mp3WithoutDecoder) {
  const Mp3Support* linked = RegisteredMp3Support();
  RegisterMp3Support(nullptr);
  Prepared p(DiscPlan{{{kSector * 100}}});
  p.disc.sheet.files[0].fileType = FILE_KIND_MP3;
  Bus bus({RecorderConfig(p.dir, "CR-4801TE")});
  RecordOptions o = OptionsFor(p.disc.sheet);
  EXPECT_EQ(Burn(bus.Recorder(), &o).code, ERR_MP3_INVALID);
  RegisterMp3Support(linked);
}

// Raw-only models, and a model that can write raw when asked, write every
// block with their own P and Q (positions only: the raw form carries no
// catalog or ISRC frames): the image holds the audio, the Q the drive
// kept for the program area is the one the plan gives each address, the
// drive finds its table of contents in the lead-in, and a rip back equals
// the input.
TEST(BurnRaw, RawModels) {
  const struct {
    Model model;
    uint32_t ask;
  } cases[] = {{{"CR-4804TE", 28}, 0}, {{"PCRW1208", 44}, 0}, {{"CRD-BP1600P", 84}, 1}};
  for (const auto& c : cases) {
    const Model& m = c.model;
    Prepared p(ThreeTracks());
    Bus bus({RecorderConfig(p.dir, m.product)});
    CMmcRecorder* r = bus.Recorder();
    ASSERT_NE(r, nullptr);
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.eject = 0;
    o.raw = c.ask;
    const Outcome out = Burn(r, &o);
    ASSERT_EQ(out.code, 0) << m.product << " " << out.name << " " << out.inner << " "
                           << bus.drives[0]->LastError();
    EXPECT_EQ(o.raw, 1u) << m.product;
    EXPECT_FALSE(RawPlanActive());
    EXPECT_EQ(ReadAll(p.dir / "burn.bin"), p.disc.ProgramArea()) << m.product;
    const Bytes q = ReadAll(p.dir / "burn.q");
    ASSERT_EQ(q.size(), size_t(p.disc.sheet.leadOutLba) * 16) << m.product;
    {
      SCOPED_TRACE(m.product);
      ExpectRawPlanQ(p.disc, q);
    }
    const std::string cue = ReadText(p.dir / "burn.cue");
    EXPECT_NE(cue.find("INDEX 00 00:05:26"), std::string::npos) << cue;
    Bytes want = p.disc.audio[1];
    want.resize(size_t(p.disc.sheet.Layout()->tracks[1].dataFrames) * kSector, 0);
    EXPECT_EQ(RipBack(r, 551, p.disc.sheet.Layout()->tracks[1].dataFrames), want) << m.product;
  }
}

}  // namespace
}  // namespace rectest
