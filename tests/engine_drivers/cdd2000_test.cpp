// Golden descriptor blocks and commands of the CDD2000 recorder family,
// written from its command tables.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/disc/cuesheet.h"
#include "engine/disc/sector.h"
#include "engine/recorder/cdd2000_recorder.h"
#include "engine/recording/recording.h"
#include "engine_drivers/cue_points.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The cast to unsigned comes before the shifts, so a negative address keeps its two's complement
// bits: -250 becomes FF FF FF 06, the form a start in the lead-in takes in a write command.
Bytes Be32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// Builds one expected block: 12 header bytes, then four big-endian bytes per address. The length
// byte counts the header too, so two addresses give 20 and three give 24. The ISRC may have at
// most nine bytes, as the copy starts at offset 3 of the 12; an empty one leaves zeros there.
Bytes Block(uint8_t control, const Bytes& isrc, const std::vector<int32_t>& addresses) {
  Bytes b(12, 0);
  b[1] = static_cast<uint8_t>(12 + 4 * addresses.size());
  b[2] = control;
  std::copy(isrc.begin(), isrc.end(), b.begin() + 3);
  for (int32_t a : addresses) {
    Bytes x = Be32(a);
    b.insert(b.end(), x.begin(), x.end());
  }
  return b;
}

TEST(CddDescriptors, Blocks) {
  // Track 2 with a pregap (index 0 at 1000): track 1's block closes there and
  // track 2's begins with its index 1. Track 3 has no index 0: its index 1
  // closes track 2 and opens track 3. Track 1 carries an ISRC.
  CuePointList points;
  // MakePoints replaces the whole layout, so the flags below have to be set after this call.
  MakePoints(&points,
             {{1, 0, -150}, {1, 1, 0}, {2, 0, 1000}, {2, 1, 1150}, {2, 2, 1300}, {3, 1, 1600}, {0xAA, 1, 2000}},
             3);
  points.layout->tracks[0].isrcPresent = 1;
  std::memcpy(points.layout->tracks[0].isrc, "USABC0123456", 12);
  points.layout->tracks[2].dcp = 1;
  Bytes blocks;
  ASSERT_EQ(BuildCddDescriptors(points, &blocks), 0);
  // The packed ISRC is five characters less 0x30 and then seven digits, two to a byte, with a zero
  // in the last low nibble: "0123456" becomes 01 23 45 60. Track 1 is the block with an ISRC and
  // the one with control 0x80, while track 3's dcp flag shows as 0x02.
  Bytes want = Block(0x80, {'U' - 0x30, 'S' - 0x30, 'A' - 0x30, 'B' - 0x30, 'C' - 0x30, 0x01, 0x23, 0x45, 0x60},
                     {0, 1000});
  Bytes t2 = Block(0x00, {}, {1150, 1300, 1600});
  Bytes t3 = Block(0x02, {}, {1600, 2000});
  want.insert(want.end(), t2.begin(), t2.end());
  want.insert(want.end(), t3.begin(), t3.end());
  EXPECT_EQ(blocks, want);

  // Every track in 2352-byte blocks, modes up to 3.
  points.layout->tracks[1].blockSize = 2048;
  EXPECT_EQ(BuildCddDescriptors(points, &blocks), -143);
  // The block size goes back to 2352 first, so that -144 can come from the mode alone.
  points.layout->tracks[1].blockSize = 2352;
  points.layout->tracks[1].mode = 4;
  EXPECT_EQ(BuildCddDescriptors(points, &blocks), -144);
}

// KHSW/OB-01 track entries: a track followed by a 60-frame pregap has pause
// 90, one followed by a 150-frame pregap pause 0, the last track pause 150.
TEST(CddTrackEntries, Entries) {
  CuePointList points;
  MakePoints(&points,
             {{1, 0, -150}, {1, 1, 0}, {2, 0, 1000}, {2, 1, 1060}, {3, 0, 1500}, {3, 1, 1650}, {0xAA, 1, 2000}},
             3);
  DiscLayout& l = *points.layout;
  l.catalogPresent = 1;
  // A catalog number is 13 digits without a terminator, hence memcpy with an explicit length.
  std::memcpy(l.catalog, "0123456789012", 13);
  l.tracks[1].isrcPresent = 1;
  std::memcpy(l.tracks[1].isrc, "USABC0123456", 12);
  l.tracks[2].dcp = 1;
  l.tracks[2].preEmphasis = 1;
  Bytes entries;
  ASSERT_EQ(BuildCddTrackEntries(points, false, &entries), 0);
  // One header, three tracks and one lead-out, 32 bytes each.
  ASSERT_EQ(entries.size(), 5u * 32);
  Bytes header(32, 0);
  header[1] = 0x80;
  // Thirteen digits fill six and a half bytes, so the last one is 0x20 with a zero low nibble.
  const Bytes catalog = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x20};
  std::copy(catalog.begin(), catalog.end(), header.begin() + 4);
  EXPECT_EQ(Bytes(entries.begin(), entries.begin() + 32), header);
  // Entry 0 is the header, so k equals the track number and the entry after the last track is the
  // lead-out. The lambda holds the vector by reference and reads whatever the latest build left in
  // it.
  auto entry = [&](int k) { return Bytes(entries.begin() + 32 * k, entries.begin() + 32 * (k + 1)); };
  Bytes t1(32, 0);
  t1[0] = 1, t1[1] = 0x04, t1[2] = 0x03;
  t1[7] = 0x03, t1[8] = 0xE8;  // 1000 frames to track 2's first point
  t1[9] = 0, t1[10] = 150;      // pregap
  // The pause is what the next pregap lacks to 150 frames: 150 - 60 = 90 here, 150 - 150 = 0 for
  // track 2.
  t1[12] = 90;                  // pause before a 60-frame pregap
  EXPECT_EQ(entry(1), t1);
  Bytes t2(32, 0);
  // Byte 2 is track 1's 0x03 plus 0x04, and track 2 is the one that carries an ISRC.
  t2[0] = 2, t2[1] = 0x04, t2[2] = 0x07;
  t2[7] = 0x01, t2[8] = 0xB8;  // 1060 to 1500: 440
  t2[10] = 60;
  t2[12] = 0;                  // a 150-frame pregap follows
  const Bytes isrc = {'U' - 0x30, 'S' - 0x30, 'A' - 0x30, 'B' - 0x30, 'C' - 0x30, 0x01, 0x23, 0x45, 0x60};
  std::copy(isrc.begin(), isrc.end(), t2.begin() + 13);
  EXPECT_EQ(entry(2), t2);
  Bytes t3(32, 0);
  // With dcp and preEmphasis both set, bytes 1 and 2 go from the plain track's 0x04 and 0x03 to
  // 0x05 and 0x02.
  t3[0] = 3, t3[1] = 0x05, t3[2] = 0x02;
  t3[7] = 0x01, t3[8] = 0x5E;  // 1650 to 2000: 350
  t3[10] = 150;
  t3[12] = 150;
  EXPECT_EQ(entry(3), t3);
  Bytes lo(32, 0);
  // Bytes 3 and 4 hold 0x1A5E, which is 6750; the lead-out point at 2000 (0x07D0) does not appear
  // in this entry.
  lo[0] = 0xAA, lo[3] = 0x1A, lo[4] = 0x5E;
  EXPECT_EQ(entry(4), lo);
  // The flag argument adds 0x08 to the header's 0x80.
  ASSERT_EQ(BuildCddTrackEntries(points, true, &entries), 0);
  EXPECT_EQ(entries[1], 0x88);
  l.tracks[0].blockSize = 2048;
  EXPECT_EQ(BuildCddTrackEntries(points, false, &entries), -143);
}

class CddCommands : public ScriptedBus {
 protected:
  // SetUp fills these by product text: c35 is the CDD2000, c36 the CDD2600, c61 the RO-1420C and
  // c10 the KHSW/OB-01.
  CCdd2000Recorder* c35 = nullptr;
  CCdd2000Recorder* c36 = nullptr;
  CCdd2000Recorder* c61 = nullptr;
  CCdd2000Recorder* c10 = nullptr;
  // The drives are scripted before Start, and At then returns the objects built for them. A cast
  // gives null if a product got another driver class, and a fatal failure here keeps the test body
  // from running. Clearing the log last lets each test count only its own commands.
  void SetUp() override {
    MakeBus({"AIC78XX"});
    AddDrive(0, 1, 5, "CDD2000");
    AddDrive(0, 2, 5, "CDD2600");
    AddDrive(0, 3, 5, "RO-1420C");
    AddDrive(0, 4, 5, "KHSW/OB-01");
    Start();
    c10 = dynamic_cast<CCdd2000Recorder*>(At(0, 4));
    ASSERT_NE(c10, nullptr);
    c35 = dynamic_cast<CCdd2000Recorder*>(At(0, 1));
    c36 = dynamic_cast<CCdd2000Recorder*>(At(0, 2));
    c61 = dynamic_cast<CCdd2000Recorder*>(At(0, 3));
    ASSERT_NE(c35, nullptr);
    ASSERT_NE(c36, nullptr);
    ASSERT_NE(c61, nullptr);
    bus->ClearLog();
  }
};

TEST_F(CddCommands, SpeedPages) {
  // Each list is a four-byte mode parameter header followed by one page. On the CDD2000 a read
  // index goes into byte 6 as index + 1, so 0 gives 1 and 1 gives 2, while 255 gives 0. The
  // CDD2600 has its read speed in byte 8, and the RO-1420C uses the two-byte page 0x31 instead.
  struct Case {
    const char* name;
    CCdd2000Recorder* r;
    bool write, test;
    uint8_t index;
    Bytes list;
  } cases[] = {
      {"2000 read 0", c35, false, false, 0, {0, 0, 0, 0, 0x23, 6, 1, 0, 0, 0, 0, 0}},
      {"2000 read 1", c35, false, false, 1, {0, 0, 0, 0, 0x23, 6, 2, 0, 0, 0, 0, 0}},
      {"2000 read 255", c35, false, false, 255, {0, 0, 0, 0, 0x23, 6, 0, 0, 0, 0, 0, 0}},
      {"2600 read 1", c36, false, false, 1, {0, 0, 0, 0, 0x23, 6, 0, 0, 2, 0, 0, 0}},
      {"2000 write 0 test", c35, true, true, 0, {0, 0, 0, 0, 0x23, 6, 1, 1, 0, 0, 0, 0}},
      {"2000 write 255", c35, true, false, 255, {0, 0, 0, 0, 0x23, 6, 0, 0, 0, 0, 0, 0}},
      {"1420 read 255", c61, false, false, 255, {0, 0, 0, 0, 0x31, 2, 0, 0x40}},
      {"1420 write test", c61, true, true, 255, {0, 0, 0, 0, 0x31, 2, 0, 0x21}},  // top write index 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus->ClearLog();
    // The test flag matters only in the write rows, since SetReadSpeed is not given it.
    EXPECT_EQ(c.write ? c.r->SetWriteSpeed(c.index, c.test) : c.r->SetReadSpeed(c.index, 0), 0);
    auto log = bus->Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dataOut, c.list);
  }
}

TEST_F(CddCommands, WriteDataForm) {
  Bytes audio(2352);
  // Steps of 7 make the two bytes of each pair differ, so a missing swap shows up.
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
  Bytes b = audio;
  EXPECT_EQ(c35->PrepareWriteData(b.data(), 2352, 1), 0);
  for (size_t i = 0; i < b.size(); i += 2) {
    EXPECT_EQ(b[i], audio[i + 1]);
    EXPECT_EQ(b[i + 1], audio[i]);
  }
  // Zero, ten 0xFF bytes and zero form the CD sync pattern, which tells a data sector from audio
  // in the same 2352-byte size.
  Bytes data(2352, 0x5A);
  data[0] = 0;
  std::memset(data.data() + 1, 0xFF, 10);
  data[11] = 0;
  b = data;
  EXPECT_EQ(c35->PrepareWriteData(b.data(), 2352, 1), 0);
  Bytes want = data;
  // The expected form is built in two steps, scrambling first and then the byte swap. The swap is
  // its own inverse, so the same call further down takes it off again.
  TransformSector(want.data(), false, false, true);
  TransformSector(want.data(), true, false, false);
  EXPECT_EQ(b, want);
  // Reading back: the 2000 descrambles, the RO-1420C leaves data sectors alone.
  Bytes read = want;
  TransformSector(read.data(), true, false, false);  // the drive hands back unswapped data sectors
  // FixReadBuffer works in place, so each drive gets its own copy.
  Bytes r35 = read, r61 = read;
  c35->FixReadBuffer(r35.data(), 2352, 1);
  EXPECT_EQ(r35, data);
  c61->FixReadBuffer(r61.data(), 2352, 1);
  EXPECT_EQ(r61, read);
}

TEST_F(CddCommands, LeadLengthsFromTheDrive) {
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  RecordOptions o;
  o.cuePoints = &points;
  o.writeSpeed = 255;
  // An answer holds two big-endian counts, lead-in sectors and then lead-out sectors; the last
  // row's lead-out is 0xFF00, or 65280.
  struct Case {
    Bytes answer;
    int32_t result;
  } cases[] = {
      {{0x00, 0x00, 0x1A, 0x5E}, -302},  // no lead-in
      {{0xFF, 0xFF, 0x1A, 0x5E}, -302},  // 65535 sectors of lead-in
      {{0x00, 0x64, 0x00, 0x00}, -302},  // no lead-out
      {{0x00, 0x64, 0xFF, 0x00}, -302},
  };
  for (const Case& c : cases) {
    bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good(c.answer, 0xEE));
    bus->ClearLog();
    EXPECT_EQ(c35->StartDao(&o), c.result);
    // Bad lengths must stop the start before the descriptor table (0xED) or any write (0x2A) goes
    // out.
    EXPECT_TRUE(bus->LogOf(0xED).empty());
    EXPECT_TRUE(bus->LogOf(0x2A).empty());
  }
  // 100 sectors of lead-in: writing starts at -250 with the lead-in.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good({0x00, 0x64, 0x00, 0x96}, 0xEE));
  bus->ClearLog();
  ASSERT_EQ(c35->StartDao(&o), 0);
  auto ee = bus->LogOf(0xEE);
  ASSERT_EQ(ee.size(), 1u);
  EXPECT_EQ(ee[0].cdb, (Bytes{0xEE, 0, 0, 0, 0, 0, 0, 0, 4, 0}));
  auto ed = bus->LogOf(0xED);
  ASSERT_EQ(ed.size(), 1u);
  // Byte 8 is the table's length: one track with two addresses makes 12 + 4 * 2 = 20.
  EXPECT_EQ(ed[0].cdb, (Bytes{0xED, 0, 0, 0, 0, 0, 0x00, 0, 20, 0}));
  auto writes = bus->LogOf(0x2A);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(Bytes(writes[0].cdb.begin() + 2, writes[0].cdb.begin() + 6), Be32(-250));
  uint32_t sectors = 0;
  // Bytes 7 and 8 of a WRITE(10) are its block count. Summing them leaves the split into commands
  // open; the 100 sectors from -250 end at -150, where the pregap begins.
  for (const auto& w : writes) sectors += uint32_t(w.cdb[7] << 8 | w.cdb[8]);
  EXPECT_EQ(sectors, 100u);
  EXPECT_EQ(c35->m_nextWriteAddress, -150);
  EXPECT_EQ(c35->LeadOutLength(), 150);
  // A data track in 2048-byte blocks is refused before the table is sent.
  points.layout->tracks[0].mode = TRACK_MODE_MODE1;
  points.layout->tracks[0].blockSize = 2048;
  // Valid lengths are queued again, so that the refusal comes from the track's format and not from
  // the drive's answer.
  bus->Queue(0, 1, 0, aspi::ScriptedAnswer::Good({0x00, 0x64, 0x00, 0x96}, 0xEE));
  bus->ClearLog();
  EXPECT_EQ(c35->StartDao(&o), -312);
  EXPECT_TRUE(bus->LogOf(0xED).empty());
}

// The KHSW/OB-01 starts with its track entries (0xEF, logical unit byte
// plus 1) and 0xF0; it writes the first pregap itself, so the host starts
// at 0.
TEST_F(CddCommands, TrackEntryStart) {
  CuePointList points;
  MakePoints(&points, {{1, 0, -150}, {1, 1, 0}, {0xAA, 1, 300}}, 1);
  RecordOptions o;
  o.cuePoints = &points;
  o.writeSpeed = 255;
  ASSERT_EQ(c10->StartDao(&o), 0);
  auto log = bus->Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].dataOut, (Bytes{0, 0, 0, 0, 0x23, 6, 6, 0, 0, 0, 0, 0}));  // top write index 3
  // The length 96 is three 32-byte entries: header, one track and lead-out.
  EXPECT_EQ(log[2].cdb, (Bytes{0xEF, 0x01, 0, 0, 0, 0, 0, 0, 96, 0}));
  EXPECT_EQ(log[3].cdb, (Bytes{0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c10->m_nextWriteAddress, 0);
  // This model is not asked for its lead lengths.
  EXPECT_TRUE(bus->LogOf(0xEE).empty());
  bus->ClearLog();
  EXPECT_EQ(c10->EjectDisc(), 0);
  EXPECT_EQ(bus->Log()[0].cdb, (Bytes{0xE7, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
}

}  // namespace
