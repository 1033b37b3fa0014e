// Golden cue sheets and commands of the CDU920S recorder family (and the
// CDW-900E), written from their command tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/disc/cuesheet.h"
#include "engine/recorder/cdu920_recorder.h"
#include "engine/recording/recording.h"
#include "engine_drivers/cue_points.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Audio, then a mode 1 track of 2048-byte blocks whose pregap begins at
// 00:12:00 (LBA 750).
void AudioThenData(CuePointList* points, int32_t pregap) {
  // The pregap argument moves only track 2's index 1: 150 puts it at LBA 900 and 225 at 975. The
  // layout is rebuilt on each call, so a list can be reused without leftovers.
  MakePoints(points, {{1, 0, -150}, {1, 1, 0}, {2, 0, 750}, {2, 1, 750 + pregap}, {0xAA, 1, 2000}}, 2);
  // The tracks array counts from 0, so this is track 2.
  TrackInfo& t = points->layout->tracks[1];
  t.mode = TRACK_MODE_MODE1;
  t.blockSize = 2048;
  t.dataTrack = 1;
}

TEST(Cdu920CueSheet, TwoPartPregap) {
  CuePointList points;
  AudioThenData(&points, 150);
  Bytes sheet;
  int32_t code = 0;
  // This refusal arrives as a thrown MSGVEC pointer and not as a return value, unlike the -144 for
  // a bad mode. The handler keeps the code and then releases the object with FreeEngineError; if
  // nothing is thrown, code stays 0 and the check below fails.
  try {
    BuildCdu920CueSheet(points, false, &sheet);
  } catch (MSGVEC* e) {
    code = e->code;
    FreeEngineError(e);
  }
  EXPECT_EQ(code, -313);

  // 225 frames are three seconds, enough for one second in audio form and two in data form.
  AudioThenData(&points, 225);
  ASSERT_EQ(BuildCdu920CueSheet(points, false, &sheet), 0);
  // The last three bytes are minute, second and frame in BCD, counted from 150 frames before LBA
  // 0. Index 1 at 975 is frame 1125, so 00:15:00, and the lead-out at 2000 is frame 2150, so
  // 00:28:50.
  EXPECT_EQ(Entries(sheet), (std::vector<Bytes>{
                                {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // lead-in
                                {0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
                                {0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00},
                                {0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00},  // audio form at the point
                                {0x41, 0x02, 0x00, 0x11, 0x00, 0x00, 0x13, 0x00},  // data one second later
                                {0x41, 0x02, 0x01, 0x11, 0x00, 0x00, 0x15, 0x00},
                                {0x41, 0xAA, 0x01, 0x10, 0x00, 0x00, 0x28, 0x50},
                            }));
}

TEST(Cdu920CueSheet, LeadInFormsCatalogAndIsrc) {
  // The track's form depends on mode and block size together, the lead-in's on the mode alone in
  // these rows. Modes 1 and 3 share form 0x14 at 2352 bytes and differ in the lead-in's form and
  // byte 6.
  struct Case {
    uint8_t mode;
    uint16_t block;
    uint8_t leadIn, byte6, form;
  } cases[] = {{0, 2352, 0x00, 0x00, 0x01}, {0, 2448, 0x00, 0x00, 0xC1}, {1, 2048, 0x10, 0x00, 0x11},
               {1, 2352, 0x10, 0x00, 0x14}, {2, 2336, 0x20, 0x20, 0x24}, {3, 2352, 0x20, 0x10, 0x14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << c.block);
    CuePointList points;
    MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
    points.layout->tracks[0].mode = c.mode;
    points.layout->tracks[0].blockSize = c.block;
    // The scms flag has to show as 0x80 in byte 4 of the track's entries, whatever the mode.
    points.layout->tracks[0].scms = 1;
    Bytes sheet;
    ASSERT_EQ(BuildCdu920CueSheet(points, false, &sheet), 0);
    auto e = Entries(sheet);
    // Lead-in, index 0, index 1 and lead-out.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0][3], c.leadIn);
    EXPECT_EQ(e[0][6], c.byte6);
    EXPECT_EQ(e[1][3], c.form);
    EXPECT_EQ(e[1][4], 0x80);
    EXPECT_EQ(e[3][3], c.leadIn);  // lead-out by the last track's mode
  }
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  points.layout->catalogPresent = 1;
  std::memcpy(points.layout->catalog, "0123456789012", 13);
  points.layout->tracks[0].isrcPresent = 1;
  std::memcpy(points.layout->tracks[0].isrc, "USABC0123456", 12);
  Bytes sheet;
  ASSERT_EQ(BuildCdu920CueSheet(points, true, &sheet), 0);
  auto e = Entries(sheet);
  // The catalog adds one entry and the ISRC two, all behind the four entries of the plain sheet.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[4], (Bytes{0x02, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x20}));
  // An ISRC is split over two entries: five characters as plain ASCII, then seven digits in BCD
  // after a zero byte, with the last nibble zero. The CDD2000 family's form, by contrast,
  // subtracts 0x30 from the characters.
  EXPECT_EQ(e[5], (Bytes{0x03, 0x01, 0x00, 'U', 'S', 'A', 'B', 'C'}));
  EXPECT_EQ(e[6], (Bytes{0x03, 0x01, 0x00, 0x00, 0x01, 0x23, 0x45, 0x60}));
  points.layout->tracks[0].mode = 5;
  EXPECT_EQ(BuildCdu920CueSheet(points, true, &sheet), -144);
}

class Cdu920Commands : public ScriptedBus {
 protected:
  // SetUp fills these: c86 is the CDU920S, c87 the CDU924S and c85 the CDW-900E, the odd one out
  // in most tests below.
  CCdu920Recorder* c86 = nullptr;
  CCdu920Recorder* c87 = nullptr;
  CCdu920Recorder* c85 = nullptr;
  // All three products must yield the same driver class, or the casts give null and the test body
  // does not run. The log is cleared last so that commands from the start are not counted.
  void SetUp() override {
    MakeBus({"AIC78XX"});
    AddDrive(0, 1, 5, "CD-R   CDU920S");
    AddDrive(0, 2, 5, "CD-R   CDU924S");
    AddDrive(0, 3, 5, "CDW-900E");
    Start();
    c86 = dynamic_cast<CCdu920Recorder*>(At(0, 1));
    c87 = dynamic_cast<CCdu920Recorder*>(At(0, 2));
    c85 = dynamic_cast<CCdu920Recorder*>(At(0, 3));
    ASSERT_NE(c86, nullptr);
    ASSERT_NE(c87, nullptr);
    ASSERT_NE(c85, nullptr);
    bus->ClearLog();
  }
};

// Room for four raw sectors, 9408 bytes, the largest transfer the tests here ask for.
uint8_t buffer[2352 * 4];

// Only the drive's unit attention 0x80, or no sense with end of medium,
// counts as written; anything else is the write's failure.
TEST_F(Cdu920Commands, WriteOutcomes) {
  // The sense answers give key, additional code and qualifier, then the command they are meant
  // for; the extra true on the no-sense row is the end-of-medium bit.
  struct Case {
    const char* name;
    aspi::ScriptedAnswer answer;
    bool written;
  } cases[] = {
      {"good", aspi::ScriptedAnswer::Good({}, 0xE1), true},
      {"unit attention 0x80", aspi::ScriptedAnswer::CheckCondition(6, 0x80, 0, 0xE1), true},
      {"no sense, end of medium", aspi::ScriptedAnswer::CheckCondition(0, 0, 0, 0xE1, true), true},
      {"other unit attention", aspi::ScriptedAnswer::CheckCondition(6, 0x29, 0, 0xE1), false},
      {"medium error", aspi::ScriptedAnswer::CheckCondition(3, 0x0C, 0, 0xE1), false},
      {"adapter error", aspi::ScriptedAnswer::Status(SS_ERR, 0x11, 0, 0xE1), false},
      {"busy", aspi::ScriptedAnswer::Status(0, 0, 0x08, 0xE1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus->Queue(0, 1, 0, c.answer);
    bus->ClearLog();
    if (std::string(c.name) == "busy") {
      aspi::ScriptedAnswer a = c.answer;
      // Zero makes the busy answer last through the driver's retries. Keep this row at the end of
      // the table, since such an answer could also meet the writes of rows placed after it.
      a.times = 0;  // busy after every retry
      bus->Queue(0, 1, 0, a);
    }
    // The address 12345 must leave no trace in the command, which carries only the byte count: 4 *
    // 2352 = 9408 = 0x24C0.
    const int32_t r = c86->WriteSectors(buffer, 2352, 4, 12345);
    EXPECT_EQ(r == 0, c.written) << r;
    auto log = bus->LogOf(0xE1);
    // At least one and not exactly one, because a busy drive is tried again.
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0].cdb, (Bytes{0xE1, 0x00, 0x24, 0xC0, 0, 0, 0, 0, 0, 0}));  // 9408 bytes, no address
  }
}

TEST_F(Cdu920Commands, SpeedAndWritePages) {
  EXPECT_EQ(c87->SetReadSpeed(255, 0), 0);  // top index 2: code 0x03
  EXPECT_EQ(bus->Log().back().dataOut, (Bytes{0, 0, 0, 0, 0x31, 2, 0x03, 0}));
  bus->ClearLog();
  // On the CDU920S a write speed takes two pages in this order: 0x20 with the write settings, then
  // 0x31 with the speed code.
  EXPECT_EQ(c86->SetWriteSpeed(1, true), 0);
  auto log = bus->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].dataOut, (Bytes{0, 0, 0, 0, 0x20, 6, 0, 2, 0, 3, 0, 0}));
  EXPECT_EQ(log[1].dataOut, (Bytes{0, 0, 0, 0, 0x31, 2, 0x01, 0}));
  bus->ClearLog();
  // The CDW-900E gets page 0x20 alone, with 7 where the CDU920S has 2, and no speed page. Its read
  // settings go to page 0x21.
  EXPECT_EQ(c85->SetWriteSpeed(1, true), 0);
  log = bus->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dataOut, (Bytes{0, 0, 0, 0, 0x20, 6, 0, 7, 0, 3, 0, 0}));
  bus->ClearLog();
  EXPECT_EQ(c85->SetReadSpeed(0, 0), 0);
  EXPECT_EQ(bus->Log().back().dataOut, (Bytes{0, 0, 0, 0, 0x21, 6, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Cdu920Commands, DiscStatus) {
  struct Case {
    uint8_t status;
    // The top two bits of the status choose the disc state: 0, 1, 2 and 3 give 1, 2, 3 and 0. Low
    // bits of 0 give session state 3, and 1 gives 2. So 0xC1 has top bits 3 and low bit 1, which
    // makes disc 0 and session 2.
    int32_t disc, session;
  } cases[] = {{0x00, 1, 3}, {0x41, 2, 2}, {0x80, 3, 3}, {0xC1, 0, 2}};
  for (const Case& c : cases) {
    Bytes answer(36, 0);
    // The first byte of a MODE SENSE answer does not count itself, hence 35 for 36 bytes. The page
    // starts at offset 4, and its length of 30 plus two header bytes fills the rest.
    answer[0] = 35;
    answer[4] = 0x22;
    answer[5] = 30;
    answer[4 + 16] = c.status;
    bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good(answer, 0x1A));
    // Starting at -1 shows whether the call really wrote each result.
    int32_t erasable = -1, disc = -1, session = -1;
    EXPECT_EQ(c86->GetDiscStatus(&erasable, &disc, &session), 0);
    EXPECT_EQ(erasable, 0);
    EXPECT_EQ(disc, c.disc);
    EXPECT_EQ(session, c.session);
  }
  // An answer too short to hold the status byte: -302, all three 0.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good(Bytes{9, 0, 0, 0, 0x22, 4, 0, 0, 0, 0}, 0x1A));
  int32_t erasable = -1, disc = -1, session = -1;
  EXPECT_EQ(c86->GetDiscStatus(&erasable, &disc, &session), -302);
  EXPECT_EQ(disc, 0);
  EXPECT_EQ(session, 0);
  EXPECT_EQ(c85->GetDiscStatus(&erasable, &disc, &session), -42);
}

TEST_F(Cdu920Commands, CueSheetModeAndStart) {
  Bytes answer(36, 0);
  answer[0] = 35;
  answer[4] = 0x22;
  answer[5] = 30;
  // This byte starts as 1 so that the test can see StartDao clear it before sending the page back.
  answer[6] = 0x01;
  answer[20] = 0x00;
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good(answer, 0x1A));
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  RecordOptions o;
  o.cuePoints = &points;
  o.writeSpeed = 255;
  ASSERT_EQ(c86->StartDao(&o), 0);
  auto selects = bus->LogOf(0x15);
  // The speed and write pages go out first; the third select returns page 0x22 as it was read,
  // apart from two cleared bytes. Byte 0 is the data length, which is reserved in a MODE SELECT.
  ASSERT_EQ(selects.size(), 3u);
  Bytes sent = answer;
  sent[0] = 0;
  sent[6] = 0;
  EXPECT_EQ(selects[2].dataOut, sent);
  auto e0 = bus->LogOf(0xE0);
  ASSERT_EQ(e0.size(), 1u);
  EXPECT_EQ(e0[0].cdb, (Bytes{0xE0, 0x00, 0x00, 32, 0, 0, 0, 0, 0, 0}));  // four entries
  EXPECT_EQ(c86->m_nextWriteAddress, -150);

  bus->ClearLog();
  ASSERT_EQ(c85->StartDao(&o), 0);
  e0 = bus->LogOf(0xE0);
  ASSERT_EQ(e0.size(), 1u);
  EXPECT_EQ(e0[0].cdb[1], 0x10);  // the CDW-900E form
  // Page 0x22 is not read on the CDW-900E, so no MODE SENSE may appear.
  EXPECT_TRUE(bus->LogOf(0x1A).empty());

  // Sense key 5 is an illegal request: a cue sheet the drive rejects must come back as -312.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::CheckCondition(5, 0x26, 0, 0xE0));
  EXPECT_EQ(c86->StartDao(&o), -312);
}

TEST_F(Cdu920Commands, AbortAndTheCdw900) {
  EXPECT_EQ(c86->AbortRecording(), 0);
  auto log = bus->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, (Bytes{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // PREVENT ALLOW MEDIUM REMOVAL with a zero prevent bit, which unlocks the disc after the abort.
  EXPECT_EQ(log[1].cdb, (Bytes{0x1E, 0, 0, 0, 0, 0}));
  // The CDW-900E reads without an address: no rips from it, nothing sent.
  bus->ClearLog();
  EXPECT_EQ(c85->m_capabilities & 0x01, 0u);
  EXPECT_EQ(c86->m_capabilities & 0x01, 1u);
  EXPECT_EQ(c85->ReadAudioSectors(buffer, 2352, 1, 100), -104);
  EXPECT_EQ(c85->ReadDataSectors(buffer, 2048, 1, 100), -104);
  EXPECT_EQ(c85->AbortRecording(), 0);
  // One check covers the three calls above: both reads are refused and the abort succeeds without
  // a command.
  EXPECT_TRUE(bus->Log().empty());
  EXPECT_EQ(c85->EjectDisc(), 0);
  EXPECT_EQ(c85->LoadDisc(), 0);
  log = bus->Log();
  ASSERT_EQ(log.size(), 2u);
  // Eject and load share one opcode and differ in byte 3, 4 against 5.
  EXPECT_EQ(log[0].cdb, (Bytes{0xE6, 0, 0, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(log[1].cdb, (Bytes{0xE6, 0, 0, 5, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
