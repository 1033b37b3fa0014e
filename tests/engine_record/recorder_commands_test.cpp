// The recorder's commands as they reach a scripted drive: page 5 as sent,
// the cue sheet and CD-TEXT lead-in, the model variants, waits and retries.
#include <algorithm>
#include <map>

#include "engine/disc/cdtext.h"
#include "engine/recorder/raw_dao.h"
#include "platform/aspi/scripted_provider.h"
#include "support/record_fixture.h"
#include "support/scsi_answers.h"

namespace rectest {
namespace {

using aspi::ScriptedAnswer;

// The drive's write parameters page as it reports it: track at once, the
// copy and fixed-packet bits set, track mode 7, host code and session
// format filled, a catalog area to be left alone.
Bytes DrivePage5(uint8_t pageLength = 0x32) {
  Bytes p(size_t(pageLength) + 2, 0);
  p[0] = 0x05;
  p[1] = pageLength;
  p[2] = 0x21;
  p[3] = 0x37;
  p[4] = 0x08;
  p[7] = 0xFF;
  p[8] = 0xFF;
  for (int i = 10; i < 14; ++i) p[size_t(i)] = 0xFF;
  for (size_t i = 16; i < p.size(); ++i) p[i] = 0xAB;
  return p;
}

struct DriveState {
  uint8_t pageLength = 0x32;
  uint8_t discByte2 = 0x00;            // blank, empty session
  uint8_t leadIn[3] = {97, 26, 66};    // -11634
  uint8_t page30Length = 14;
};

class ScriptedRecorder : public ::testing::Test {
 protected:
  std::shared_ptr<aspi::ScriptedProvider> bus;
  QuickSleepClock clock;
  std::map<int, DriveState> state;  // by target
  std::vector<EngineEvent> events;

  // Drives by product at targets 0, 1, ...
  void Start(const std::vector<std::pair<std::string, std::string>>& drives) {
    platform::SetClock(&clock);
    bus = std::make_shared<aspi::ScriptedProvider>(1, "ATAPI");
    for (size_t t = 0; t < drives.size(); ++t) {
      bus->AddDevice(0, int(t), 0,
                     aspi::ScriptedProvider::MakeInquiry(5, "CORVANE", drives[t].first, drives[t].second));
      state[int(t)];
    }
    bus->SetHandler([this](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
      const DriveState& s = state[rq.target];
      Bytes answer;
      if (rq.cdb[0] == 0x5A && (rq.cdb[2] & 0x3F) == 0x05) {
        answer.assign(8, 0);
        const Bytes page = DrivePage5(s.pageLength);
        answer.insert(answer.end(), page.begin(), page.end());
      } else if (rq.cdb[0] == 0x5A && (rq.cdb[2] & 0x3F) == 0x30) {
        answer.assign(8, 0);
        Bytes page(size_t(s.page30Length) + 2, 0);
        page[0] = 0x30;
        page[1] = s.page30Length;
        if (page.size() > 3) page[3] = 0x40;
        answer.insert(answer.end(), page.begin(), page.end());
      } else if (rq.cdb[0] == 0x51) {
        answer.assign(42, 0);
        answer[1] = 32;
        answer[2] = s.discByte2;
        std::memcpy(&answer[17], s.leadIn, 3);
      } else {
        return false;
      }
      testsupport::AnswerData(rq, result, answer);
      return true;
    });
    aspi::InstallProviders({bus});
    ASSERT_EQ(EngineInit(0, 0, 0), 0);
    started = true;
    SetEventCallback(
        [](intptr_t self, const EngineEvent* e) -> int32_t {
          reinterpret_cast<ScriptedRecorder*>(self)->events.push_back(*e);
          return 0;
        },
        reinterpret_cast<intptr_t>(this));
    bus->ClearLog();
  }
  void TearDown() override {
    ClearEventCallback();
    if (started) EngineShutdown();
    aspi::ResetProviders();
    platform::SetClock(nullptr);
    FreeRawPlan();
  }
  CMmcRecorder* At(int target) {
    return dynamic_cast<CMmcRecorder*>(FindDeviceAt(1u << DEVICE_KIND_RECORDER, 0, uint32_t(target), 0));
  }
  std::vector<aspi::ScriptedLogEntry> Sent(uint8_t opcode) const { return bus->LogOf(opcode); }
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> out;
    for (const auto& e : bus->Log()) out.push_back(e.cdb[0]);
    return out;
  }
  void Fail(int target, uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq, int times = 1) {
    ScriptedAnswer a = ScriptedAnswer::CheckCondition(key, asc, ascq, opcode);
    a.times = times;
    bus->Queue(0, target, 0, a);
  }

  bool started = false;
};

// Page 5 for a cue-sheet recording: session at once, test write, multi
// session, copy and fixed packet cleared, track mode 7 as 4, host code and
// session format cleared, no packet size, a 2-second pause; the catalog
// area as the drive had it. Then BUFE on a drive with protection.
TEST_F(ScriptedRecorder, Page5AsSent) {
  Start({{"CRD-BP1600P", "1.00"}});
  CMmcRecorder* r = At(0);
  ASSERT_NE(r, nullptr);
  Prepared p(DiscPlan{{{2352 * 100}}});
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.testWrite = 1;
  o.multiSession = 1;
  o.underrunProtection = 1;
  r->m_daoMode = 1;
  ASSERT_EQ(r->SetDaoWriteParameters(o, false), 0);
  const auto selects = Sent(0x55);
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0].cdb, (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}));
  Bytes want(8, 0);
  Bytes page = DrivePage5();
  page[2] = 0x32;
  page[3] = 0xC4;
  page[7] = 0xC0;
  page[8] = 0x00;
  for (int i = 10; i < 14; ++i) page[size_t(i)] = 0;
  page[14] = 0x00;
  page[15] = 150;
  want.insert(want.end(), page.begin(), page.end());
  EXPECT_EQ(selects[0].dataOut, want);
  // The drive answers from its own page again: only BUFE is set on it.
  EXPECT_EQ(selects[1].dataOut[8 + 2], 0x21 | 0x40);

  // Raw form: write type 3, data block type 1, multi-session cleared.
  bus->ClearLog();
  ASSERT_EQ(r->SetDaoWriteParameters(o, true), 0);
  const Bytes raw = Sent(0x55).at(0).dataOut;
  EXPECT_EQ(raw[8 + 2], 0x33);
  EXPECT_EQ(raw[8 + 3], 0x04);
  EXPECT_EQ(raw[8 + 4], 0x01);
}

TEST_F(ScriptedRecorder, TestWriteBitAndSpeed) {
  Start({{"CRD-BP1600P", "1.00"}});
  CMmcRecorder* r = At(0);
  ASSERT_EQ(r->SetWriteSpeed(3, true), 0);
  EXPECT_EQ(Sent(0xBB).at(0).cdb, (Bytes{0xBB, 0, 0xFF, 0xFF, 0x04, 0x23, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Sent(0x55).at(0).dataOut[8 + 2], 0x21 | 0x10);
  bus->ClearLog();
  ASSERT_EQ(r->SetWriteSpeed(3, false), 0);
  EXPECT_EQ(Sent(0x55).at(0).dataOut[8 + 2], 0x21);
}

// A page longer than the 64-byte buffer is refused before anything is sent.
TEST_F(ScriptedRecorder, LongPage5IsRefused) {
  Start({{"CRD-BP1600P", "1.00"}});
  state[0].pageLength = 0x3A;
  CMmcRecorder* r = At(0);
  Prepared p(DiscPlan{{{2352 * 100}}});
  RecordOptions o = OptionsFor(p.disc.sheet);
  EXPECT_EQ(r->SetDaoWriteParameters(o, false), ERR_SET_DISC_PARAMETERS);
  EXPECT_TRUE(Sent(0x55).empty());
  state[0].pageLength = 0x36;  // exactly 64 bytes with the header
  EXPECT_EQ(r->SetDaoWriteParameters(o, false), 0);
}

// The cue-sheet start: speed, page 5, disc and track information, the cue
// sheet, then the CD-TEXT lead-in as R-W blocks from the lead-in start.
TEST_F(ScriptedRecorder, CueSheetStartAndCdTextLeadIn) {
  Start({{"CRD-BP1600P", "1.00"}});
  CMmcRecorder* r = At(0);
  DiscPlan plan;
  plan.title = "Lead-in Texts";
  plan.tracks = {{2352 * 100, 0, "One"}, {2352 * 120, 150, "Two"}};
  Prepared p(plan);
  RecordOptions o = OptionsFor(p.disc.sheet);
  const Outcome out = Catch([&] { StartDaoRecording(r, &o, true); });
  ASSERT_EQ(out.code, 0) << out.inner;
  EXPECT_EQ(r->m_nextWriteAddress, -150);

  const auto cue = Sent(0x5D);
  ASSERT_EQ(cue.size(), 1u);
  std::vector<MmcCueEntry> sheet;
  ASSERT_EQ(BuildMmcCueSheet(*p.disc.sheet.cuePoints, true, &sheet), 0);
  EXPECT_EQ(cue[0].cdb, (Bytes{0x5D, 0, 0, 0, 0, 0, 0, 0, uint8_t(sheet.size() * 8), 0}));
  EXPECT_EQ(cue[0].dataOut, Bytes(sheet.front().b, sheet.front().b + sheet.size() * 8));
  EXPECT_EQ(cue[0].dataOut[3], 0x41);
  EXPECT_EQ(Sent(0x52).at(0).cdb, (Bytes{0x52, 1, 0, 0, 0, 0xFF, 0, 0, 28, 0}));
  EXPECT_EQ(Sent(0x51).at(0).cdb, (Bytes{0x51, 0, 0, 0, 0, 0, 0, 0, 42, 0}));

  // 11484 blocks of 96 bytes in chunks of 677, from -11634 on.
  const DiscLayout& l = *p.disc.sheet.Layout();
  ASSERT_GT(l.cdTextPackCount, 0);
  const auto writes = Sent(0x2A);
  ASSERT_EQ(writes.size(), 17u);
  int32_t lba = -11634;
  uint32_t block = 0;
  for (const auto& w : writes) {
    const uint32_t n = (w.cdb[7] << 8) | w.cdb[8];
    const int32_t at = int32_t((uint32_t(w.cdb[2]) << 24) | (w.cdb[3] << 16) | (w.cdb[4] << 8) | w.cdb[5]);
    EXPECT_EQ(at, lba);
    ASSERT_EQ(w.dataOut.size(), n * 96);
    for (uint32_t b = 0; b < n; ++b, ++block) {
      for (uint32_t k = 0; k < 4; ++k) {
        uint8_t symbols[24];
        PacksToSubcodeSymbols(symbols, l.cdTextPacks.get() + ((block * 4 + k) % l.cdTextPackCount) * 18);
        ASSERT_EQ(0, std::memcmp(symbols, &w.dataOut[b * 96 + k * 24], 24)) << "block " << block;
      }
    }
    lba += int32_t(n);
  }
  EXPECT_EQ(lba, -150);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().id, EVENT_RECORD_GAP_START);
  EXPECT_EQ(events.front().args[1], 11484);
  EXPECT_EQ(events.back().id, EVENT_RECORD_GAP_END);
}

// The lead-in start decides whether CD-TEXT can go out: none before the
// program area, a start that is no lead-in address is refused.
TEST_F(ScriptedRecorder, CdTextNeedsALeadInAddress) {
  Start({{"CRD-BP1600P", "1.00"}});
  CMmcRecorder* r = At(0);
  DiscPlan plan;
  plan.title = "Texts";
  plan.tracks = {{2352 * 100, 0, "One"}};
  Prepared p(plan);
  const struct {
    uint8_t msf[3];
    int32_t code;
  } cases[] = {{{0, 0, 0}, 0}, {{0, 10, 0}, ERR_READ_DISC_INFO}, {{89, 59, 74}, ERR_READ_DISC_INFO}};
  for (const auto& c : cases) {
    std::memcpy(state[0].leadIn, c.msf, 3);
    bus->ClearLog();
    RecordOptions o = OptionsFor(p.disc.sheet);
    EXPECT_EQ(StartDaoRecording(r, &o, false), c.code) << int(c.msf[0]) << ":" << int(c.msf[1]);
    EXPECT_TRUE(Sent(0x2A).empty());
  }
}

TEST_F(ScriptedRecorder, CompleteDiscAndRefusedSheet) {
  Start({{"XR-W2080", "1.00"}});
  CMmcRecorder* r = At(0);
  Prepared p(DiscPlan{{{2352 * 100}}});
  RecordOptions o = OptionsFor(p.disc.sheet);
  state[0].discByte2 = 0x0E;  // complete
  EXPECT_EQ(StartDaoRecording(r, &o, false), ERR_DISC_NOT_WRITABLE);
  EXPECT_TRUE(Sent(0x5D).empty());
  state[0].discByte2 = 0;
  Fail(0, 0x5D, 5, 0x26, 0);
  const Outcome out = Catch([&] { StartDaoRecording(r, &o, true); });
  EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
  EXPECT_EQ(out.name, "START DAO RECORDING");
  EXPECT_EQ(out.inner, ERR_CUE_SHEET_REFUSED);
}

// Underrun protection by model: BUFE only with the capability, the vendor
// page 0x30, nothing at all for group 5.
TEST_F(ScriptedRecorder, UnderrunVariants) {
  Start({{"CRD-BP1600P", "1.00"}, {"XR-W2080", "1.00"}, {"CD-R/RW MP7125A", "1.00"}, {"PCRW1208", "1.00"}});
  ASSERT_EQ(At(0)->SetUnderrunProtection(true), 0);
  EXPECT_EQ(Sent(0x55).back().dataOut[8 + 2] & 0x40, 0x40);
  bus->ClearLog();
  ASSERT_EQ(At(1)->SetUnderrunProtection(true), 0);  // no 0x800: BUFE stays off
  EXPECT_EQ(Sent(0x55).back().dataOut[8 + 2] & 0x40, 0);
  bus->ClearLog();
  ASSERT_EQ(At(2)->SetUnderrunProtection(true), 0);
  EXPECT_EQ(Sent(0x5A).at(0).cdb[2] & 0x3F, 0x30);
  EXPECT_EQ(Sent(0x55).at(0).dataOut[8 + 3], 0x41);
  // A page 0x30 too short to hold the flag fails; nothing is written back.
  bus->ClearLog();
  state[2].page30Length = 1;
  EXPECT_EQ(At(2)->SetUnderrunProtection(true), ERR_SET_DISC_PARAMETERS);
  EXPECT_TRUE(Sent(0x55).empty());
  bus->ClearLog();
  EXPECT_TRUE(At(3)->m_recorderCapabilities & 0x800);
  ASSERT_EQ(At(3)->SetUnderrunProtection(true), 0);
  EXPECT_TRUE(bus->Log().empty());
}

TEST_F(ScriptedRecorder, LeadOutVariants) {
  Start({{"XR-W2080", "1.00"}, {"CR-4802TE", "1.00"}, {"CD-RW CED-8041B", "1.00"}, {"CD-R   PX-R412C", "1.00"}});
  RecordOptions o;
  o.events = 1;
  const struct {
    int target;
    std::vector<uint8_t> opcodes;
    uint8_t syncByte1;
    size_t events;
  } cases[] = {{0, {0x35, 0x51}, 0x02, 2}, {1, {0x35}, 0x00, 2}, {2, {0x51}, 0, 2}, {3, {0x35}, 0x00, 0}};
  for (const auto& c : cases) {
    bus->ClearLog();
    events.clear();
    EXPECT_EQ(At(c.target)->WriteLeadOut(&o), 0) << c.target;
    EXPECT_EQ(Opcodes(), c.opcodes) << c.target;
    if (c.opcodes[0] == 0x35) {
      EXPECT_EQ(Sent(0x35).at(0).cdb[1], c.syncByte1) << c.target;
    }
    EXPECT_EQ(events.size(), c.events) << c.target;
  }
  // The default form flushes once more without Immed when the first flush fails.
  bus->ClearLog();
  Fail(0, 0x35, 5, 0x24, 0);
  Fail(0, 0x35, 3, 0x0C, 0);
  EXPECT_NE(At(0)->WriteLeadOut(&o), 0);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x35, 0x35}));
  EXPECT_EQ(Sent(0x35).at(1).cdb[1], 0x00);
}

// Every busy answer keeps the wait going (one five-second sleep each); any
// other failure ends it; an abort ends it with -100.
TEST_F(ScriptedRecorder, WaitUntilReady) {
  Start({{"XR-W2080", "1.00"}});
  CMmcRecorder* r = At(0);
  const uint8_t busy[][3] = {{2, 4, 4}, {2, 4, 7}, {2, 4, 8}, {9, 0x80, 1}, {5, 0x64, 0}, {6, 0x2E, 0}};
  for (const auto& b : busy) Fail(0, 0x51, b[0], b[1], b[2]);
  const uint32_t sleeps = clock.Sleeps();
  EXPECT_EQ(r->WaitUntilReady(), 0);
  EXPECT_EQ(Sent(0x51).size(), 7u);
  EXPECT_EQ(clock.Sleeps() - sleeps, 7u);

  bus->ClearLog();
  Fail(0, 0x51, 2, 4, 8);
  Fail(0, 0x51, 3, 0x0C, 0);
  EXPECT_NE(r->WaitUntilReady(), 0);
  EXPECT_EQ(Sent(0x51).size(), 2u);

  bus->ClearLog();
  HANDLE abort = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  SetAbortEvent(abort);
  Fail(0, 0x51, 2, 4, 8, 0);  // busy for ever
  EXPECT_EQ(r->WaitUntilReady(), ERR_USER_ABORT);
  SetAbortEvent(nullptr);
  CloseHandle(abort);
}

// A write that meets "long write in progress" is sent again at the same
// address; an abort ends the retries.
TEST_F(ScriptedRecorder, WriteRetriesWhileTheDriveIsBusy) {
  Start({{"XR-W2080", "1.00"}, {"CD-RW  CRX100E", "1.00"}});
  CMmcRecorder* r = At(0);
  r->m_daoMode = 1;
  r->m_nextWriteAddress = 1000;
  Bytes data(2352 * 3, 0x5A);
  Fail(0, 0x2A, 2, 4, 8, 2);
  EXPECT_EQ(r->WriteChecked(data.data(), 2352, 3, 0, false), 0);
  const auto writes = Sent(0x2A);
  ASSERT_EQ(writes.size(), 3u);
  for (const auto& w : writes) EXPECT_EQ(w.cdb, (Bytes{0x2A, 0, 0, 0, 0x03, 0xE8, 0, 0, 3, 0}));
  EXPECT_EQ(r->m_nextWriteAddress, 1003);

  bus->ClearLog();
  HANDLE abort = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  SetAbortEvent(abort);
  Fail(0, 0x2A, 2, 4, 8, 0);
  EXPECT_EQ(r->WriteSectors(data.data(), 2352, 3, 0), ERR_USER_ABORT);
  // Through the raising form the stop still leaves as a stop, not as a failed command.
  int32_t thrown = 0;
  try {
    r->WriteChecked(data.data(), 2352, 3, 0, true);
  } catch (MSGVEC* e) {
    thrown = e->code;
    FreeEngineError(e);
  }
  EXPECT_EQ(thrown, ERR_USER_ABORT);
  SetAbortEvent(nullptr);
  CloseHandle(abort);

  // The vendor write of group 11 in cue-sheet mode: the byte count, no address.
  CMmcRecorder* v = At(1);
  v->m_daoMode = 1;
  bus->ClearLog();
  EXPECT_EQ(v->WriteSectors(data.data(), 2352, 3, 0), 0);
  EXPECT_EQ(Sent(0xE1).at(0).cdb, (Bytes{0xE1, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x90, 0, 0}));
  EXPECT_EQ(Sent(0xE1).at(0).dataOut, data);
}

TEST_F(ScriptedRecorder, FinishDiscAnswersWithTheRemovalCommand) {
  Start({{"XR-W2080", "1.00"}});
  CMmcRecorder* r = At(0);
  Fail(0, 0x35, 3, 0x0C, 0);
  EXPECT_EQ(r->FinishDisc(), 0);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x35, 0x1E}));
  Fail(0, 0x1E, 5, 0x24, 0);
  EXPECT_NE(r->FinishDisc(), 0);
}

TEST_F(ScriptedRecorder, DiscStatus) {
  Start({{"XR-W2080", "1.00"}});
  CMmcRecorder* r = At(0);
  const struct {
    uint8_t byte2;
    int32_t s1, s2, s3;
  } cases[] = {{0x00, 1, 1, 1}, {0x11, 2, 2, 1}, {0x05, 1, 2, 2}, {0x0A, 1, 3, 3}, {0x0E, 1, 3, 0},
               {0x03, 1, 0, 1}};
  for (const auto& c : cases) {
    state[0].discByte2 = c.byte2;
    int32_t a = -1, b = -1, d = -1;
    ASSERT_EQ(r->GetDiscStatus(&a, &b, &d), 0);
    EXPECT_EQ(a, c.s1) << int(c.byte2);
    EXPECT_EQ(b, c.s2) << int(c.byte2);
    EXPECT_EQ(d, c.s3) << int(c.byte2);
  }
  Fail(0, 0x51, 5, 0x24, 0);
  int32_t a = -1, b = -1, d = -1;
  EXPECT_EQ(r->GetDiscStatus(&a, &b, &d), ERR_READ_DISC_INFO);
  EXPECT_EQ(a | b | d, 0);
}

// The Q fix-up of class 49 depends on its revision, byte by byte against "1.04".
TEST_F(ScriptedRecorder, QFixUpByRevision) {
  Start({{"CD-R   PX-R412C", "1.03"}, {"CD-R   PX-R412C", "1.04"}, {"CD-R   PX-R412C", "1.1"},
         {"CD-R   PX-R820T", "0.01"}, {"XR-W2080", "9.99"}});
  const struct {
    int target;
    bool fixed;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    Bytes block(2368, 0);
    block[2352 + 1] = 12;  // track 12 in binary
    At(c.target)->FixReadBuffer(block.data(), 2368, 1);
    EXPECT_EQ(block[2352 + 1], c.fixed ? 0x12 : 12) << c.target;
  }
}

// The second disc-at-once set of class 62: the drive's two lengths, the
// vendor cue sheet, the first pregap written by the host at address 0.
TEST_F(ScriptedRecorder, VendorDiscAtOnce) {
  Start({{"MP6200S", "1.00"}});
  CMmcRecorder* r = At(0);
  ScriptedAnswer lengths = ScriptedAnswer::Good({0x00, 0x96, 0x1A, 0x5E}, 0xEE);
  bus->Queue(0, 0, 0, lengths);
  DiscPlan plan;
  plan.catalog = "0123456789012";
  plan.tracks = {{2352 * 100}};
  Prepared p(plan);
  RecordOptions o = OptionsFor(p.disc.sheet);
  const Outcome out = Catch([&] { StartDaoRecording(r, &o, true); });
  ASSERT_EQ(out.code, 0) << out.inner;
  EXPECT_EQ(r->m_daoMode, 2);  // raw only
  std::vector<uint8_t> sheet;
  ASSERT_EQ(BuildVendorCueSheet(*p.disc.sheet.cuePoints, &sheet), 0);
  const auto ed = Sent(0xED);
  ASSERT_EQ(ed.size(), 1u);
  EXPECT_EQ(ed[0].cdb, (Bytes{0xED, 0, 0, 0, 0, 0, 0, 0, uint8_t(sheet.size()), 0}));
  EXPECT_EQ(ed[0].dataOut, sheet);
  // Catalog into page 5 (the second page edit).
  const auto selects = Sent(0x55);
  ASSERT_GE(selects.size(), 2u);
  EXPECT_EQ(selects[1].dataOut[8 + 16], 0x80);
  EXPECT_EQ(0, std::memcmp(&selects[1].dataOut[8 + 17], "0123456789012", 13));
  // 150 sectors of the first pregap, all at address 0.
  uint32_t sectors = 0;
  for (const auto& w : Sent(0x2A)) {
    EXPECT_EQ(w.cdb[2] | w.cdb[3] | w.cdb[4] | w.cdb[5], 0);
    sectors += (w.cdb[7] << 8) | w.cdb[8];
  }
  EXPECT_EQ(sectors, 150u);
  EXPECT_EQ(r->m_nextWriteAddress, -150);
}

// A raw burn on a scripted drive: every WRITE carries 2368-byte blocks at
// consecutive addresses from the lead-in start to the end of the lead-out;
// a failed final flush fails the burn.
TEST_F(ScriptedRecorder, RawBurnAddressesAndFlush) {
  Start({{"CR-4804TE", "1.00"}});
  state[0].leadIn[0] = 99;
  state[0].leadIn[1] = 50;
  state[0].leadIn[2] = 0;  // -900
  CMmcRecorder* r = At(0);
  DiscPlan plan;
  plan.tracks = {{2352 * 100 + 7}, {2352 * 50, 150}};
  Prepared p(plan);
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.eject = 0;
  ASSERT_EQ(Burn(r, &o).code, 0);
  int32_t next = -900;
  for (const auto& w : Sent(0x2A)) {
    const int32_t at = int32_t((uint32_t(w.cdb[2]) << 24) | (w.cdb[3] << 16) | (w.cdb[4] << 8) | w.cdb[5]);
    const uint32_t n = (w.cdb[7] << 8) | w.cdb[8];
    ASSERT_EQ(at, next);
    ASSERT_EQ(w.dataOut.size(), n * RAW_BLOCK_SIZE);
    next += int32_t(n);
  }
  EXPECT_EQ(next, p.disc.sheet.leadOutLba + RAW_LEADOUT_SECTORS);
  EXPECT_FALSE(RawPlanActive());

  bus->ClearLog();
  Fail(0, 0x35, 3, 0x0C, 0);
  const Outcome out = Burn(r, &o);
  EXPECT_EQ(out.code, ERR_COMMAND_FAILED);
  EXPECT_EQ(out.name, "FINISH DAO RECORDING");
  EXPECT_FALSE(RawPlanActive());
}

// A recorder of the class that writes the first track's pregap itself gets
// neither that pregap nor its sectors from the host; later pregaps still go.
TEST_F(ScriptedRecorder, FirstPregapLeftToTheRecorder) {
  Start({{"CRD-BP1600P", "1.00"}});
  CMmcRecorder* r = At(0);
  r->m_classId = 10;
  DiscPlan plan;
  plan.tracks = {{2352 * 100}, {2352 * 50, 150}};
  Prepared p(plan);
  RecordOptions o = OptionsFor(p.disc.sheet);
  o.eject = 0;
  ASSERT_EQ(Burn(r, &o).code, 0);
  const int32_t leadOut = p.disc.sheet.leadOutLba;
  ASSERT_EQ(leadOut, 100 + 150 + 50);  // LBA 0 is track 1 index 1
  uint32_t sectors = 0;
  Bytes data;
  for (const auto& w : Sent(0x2A)) {
    sectors += (w.cdb[7] << 8) | w.cdb[8];
    data.insert(data.end(), w.dataOut.begin(), w.dataOut.end());
  }
  EXPECT_EQ(sectors, uint32_t(leadOut));
  ASSERT_GE(data.size(), p.disc.audio[0].size());
  EXPECT_TRUE(std::equal(p.disc.audio[0].begin(), p.disc.audio[0].end(), data.begin()));
  std::vector<std::vector<int32_t>> seen;
  for (const EngineEvent& e : events) {
    if (e.id == EVENT_RECORD_USERDATA_START || e.id == EVENT_RECORD_TRACK_START ||
        e.id == EVENT_RECORD_GAP_START)
      seen.push_back({e.id, e.args[0], e.argc > 1 ? e.args[1] : 0});
  }
  const std::vector<std::vector<int32_t>> expected = {{EVENT_RECORD_USERDATA_START, leadOut, 0},
                                                      {EVENT_RECORD_TRACK_START, 1, 100},
                                                      {EVENT_RECORD_TRACK_START, 2, 200},
                                                      {EVENT_RECORD_GAP_START, GAP_PREGAP, 150}};
  EXPECT_EQ(seen, expected);
}

// The raw choice: a request stands only where the model can write raw, and
// a raw-only model writes raw unasked.
TEST_F(ScriptedRecorder, RawDecision) {
  Start({{"CRD-BP1600P", "1.00"}, {"CR-4804TE", "1.00"}});
  Prepared p(DiscPlan{{{2352 * 100}}});
  const struct {
    int target;
    uint32_t capabilities;  // 0: the model's own
    uint32_t asked;
    uint8_t mode;
  } cases[] = {{0, 0, 0, 1}, {0, 0, 1, 2}, {0, 0x400, 1, 1}, {1, 0, 0, 2}, {1, 0, 1, 2}};
  for (const auto& c : cases) {
    CMmcRecorder* r = At(c.target);
    const uint32_t own = r->m_recorderCapabilities;
    if (c.capabilities) r->m_recorderCapabilities = c.capabilities;
    RecordOptions o = OptionsFor(p.disc.sheet);
    o.raw = c.asked;
    EXPECT_EQ(StartDaoRecording(r, &o, false), 0);
    EXPECT_EQ(r->m_daoMode, c.mode) << c.target << " " << c.asked;
    EXPECT_EQ(o.raw, c.mode == 2 ? 1u : 0u);
    r->AbortRecording();
    r->m_recorderCapabilities = own;
  }
}

// Arguments no sequence of the engine makes are refused, never written.
TEST_F(ScriptedRecorder, BadArgumentsAreRefused) {
  Start({{"CR-4804TE", "1.00"}});
  CMmcRecorder* r = At(0);
  EXPECT_EQ(Catch([&] { WriteGap(r, 4, 0, 2352, 10, false); }).code, ERR_BUGCHECK);
  EXPECT_EQ(Catch([&] { WriteGap(r, GAP_PREGAP, 0, 0, 10, false); }).code, ERR_BUGCHECK);
  r->m_daoMode = 2;
  Bytes data(2352 * 2, 0);
  EXPECT_EQ(Catch([&] { r->PrepareWriteData(data.data(), 2048, 2); }).code, ERR_BUGCHECK);
  EXPECT_EQ(WriteRawSectors(r, data.data(), 2048, 1, 0), ERR_BLOCK_LENGTH);
  EXPECT_EQ(WriteRawSectors(r, data.data(), 2352, 1, 0), ERR_BUGCHECK);  // no plan
  EXPECT_TRUE(Sent(0x2A).empty());
}

// Model values from the drive database's parameter table.
TEST(MmcModels, ConstructorValues) {
  const struct {
    uint8_t classId;
    uint32_t flags;
    uint8_t top;
  } cases[] = {{8, 0x004, 1}, {44, 0x808, 6}, {60, 0xC04, 20}, {68, 0xC04, 6}, {74, 0xC04, 6},
               {84, 0xC04, 16}, {100, 0x404, 16}, {113, 0x404, 8}, {127, 0xC04, 6}};
  for (const auto& c : cases) {
    const DriveModel* model = FindDriveModel(c.classId);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->family, DriverFamily::MmcRecorder);
    DeviceCreateRecord rec{};
    rec.kind = DEVICE_KIND_RECORDER;
    rec.classId = c.classId;
    CMmcRecorder r(rec, *model);
    EXPECT_EQ(r.m_capabilities, 0x01u) << int(c.classId);
    EXPECT_EQ(r.m_rawBlockSize, 2352) << int(c.classId);
    EXPECT_EQ(r.m_recorderCapabilities & 0xC0C, c.flags) << int(c.classId);
    EXPECT_EQ(r.m_topWriteSpeed, c.top) << int(c.classId);
  }
}

}  // namespace
}  // namespace rectest
