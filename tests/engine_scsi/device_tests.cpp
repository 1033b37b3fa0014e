// CScsiDevice and the reader and recorder bases: the CDBs the builders send,
// mode page handling, raising forms, sector reads and waiting for a drive.
#include <functional>
#include <string>

#include "scsi_test_support.h"

using namespace scsitest;

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for the Device tests below: a recorder object at one address talks to a scripted
// provider instead of a drive. A test queues answers or installs a handler, calls a method of dev,
// then compares the logged CDB, flags, length and data, or the caught error. The log and the
// recorded sleeps build up over a test, so cases that count entries clear them first.
class Device : public Bus {
 protected:
  // Host 0, target 0, LUN 0, the same address that the Queue(0, 0, 0, ...) calls use. Queued
  // answers would not meet this object's commands if the two differed.
  TestRecorder dev{At(0, 0)};
  // Must hold the largest transfers tried here: 27 sectors of 2352 bytes are 63504, and the
  // refused READ TOC asks for 65001.
  uint8_t buf[65536] = {};
};

// One row per builder, giving the exact bytes expected on the bus. Fields are big-endian: READ(10)
// at 0x12345678 puts 12 34 56 78 into bytes 2 to 5. Small selectors sit in the top two bits of a
// byte, so page 0x2A with page control 2 becomes 0xAA, and TOC format 1 becomes 0x40 in byte 9.
TEST_F(Device, BuildersSendTheirCdbs) {
  // Twenty bytes because MODE SELECT(10) sends all of them; MODE SELECT(6) and FORMAT UNIT send
  // the first 12.
  uint8_t page[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  int32_t lba = 0;
  uint32_t len = 0;
  struct Case {
    const char* what;
    // The row READ TOC names CScsiDevice explicitly to reach the base builder, while the later row
    // "reader READ TOC" calls ReadToc through the reader's own slot.
    std::function<int32_t(TestRecorder&, uint8_t*)> run;
    // The speed rows carry table values, not indexes: index 3 is 1059, sent as 04 23, and index 1
    // is 353, sent as 01 61. Indexes 255 and 77 lie outside the table and go out as FF FF.
    Bytes cdb;
    // Every row has 0x40 set; rows that receive data add 0x08, and rows that send data add 0x10.
    uint8_t flags;  // request block flags as received
    // Bytes of data, not blocks: three blocks of 2048 give 6144, although the READ(10) CDB itself
    // carries only the count 3.
    uint32_t length;
  } cases[] = {
      {"INQUIRY", [](auto& d, auto* b) { return d.Inquiry(b); }, {0x12, 0, 0, 0, 44, 0}, 0x48, 44},
      {"TEST UNIT READY", [](auto& d, auto*) { return d.TestUnitReady(); }, {0, 0, 0, 0, 0, 0}, 0x40, 0},
      {"REZERO UNIT", [](auto& d, auto*) { return d.RezeroUnit(); }, {1, 0, 0, 0, 0, 0}, 0x40, 0},
      {"START STOP load, immediate", [](auto& d, auto*) { return d.StartStopUnit(true, true, true); },
       {0x1B, 1, 0, 0, 3, 0}, 0x40, 0},
      {"START STOP eject", [](auto& d, auto*) { return d.StartStopUnit(false, true, false); },
       {0x1B, 0, 0, 0, 2, 0}, 0x40, 0},
      {"PREVENT", [](auto& d, auto*) { return d.PreventAllowMediumRemoval(true); },
       {0x1E, 0, 0, 0, 1, 0}, 0x40, 0},
      {"MODE SELECT(6)", [&](auto& d, auto*) { return d.ModeSelect6(page, 12, true); },
       {0x15, 0x10, 0, 0, 12, 0}, 0x50, 12},
      {"MODE SELECT(10)", [&](auto& d, auto*) { return d.ModeSelect10(page, 20, false); },
       {0x55, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 0x50, 20},
      {"MODE SENSE(6)", [](auto& d, auto* b) { return d.ModeSense6(b, 204, 0x2A, 2, false); },
       {0x1A, 0, 0xAA, 0, 204, 0}, 0x48, 204},
      {"MODE SENSE(10)", [](auto& d, auto* b) { return d.ModeSense10(b, 512, 0x0D, 1, false); },
       {0x5A, 0, 0x4D, 0, 0, 0, 0, 0x02, 0x00, 0}, 0x48, 512},
      {"READ CAPACITY", [&](auto& d, auto*) { return d.ReadCapacity(&lba, &len, true); },
       {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0x48, 8},
      {"READ(10)", [](auto& d, auto* b) { return d.Read10(b, 2048, 3, 0x12345678, 2); },
       {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 3, 0x80}, 0x48, 6144},
      {"WRITE(10)", [](auto& d, auto* b) { return d.Write10(b, 2352, 2, 100, 1); },
       {0x2A, 0, 0, 0, 0, 100, 0, 0, 2, 0x40}, 0x50, 4704},
      {"SET LIMITS(12)", [](auto& d, auto*) { return d.SetLimits12(0x01020304, 0x0A0B0C0D); },
       {0xB3, 0, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0}, 0x40, 0},
      {"SYNCHRONIZE CACHE", [](auto& d, auto*) { return d.SynchronizeCache(true); },
       {0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0},
      {"BLANK", [](auto& d, auto*) { return d.Blank(1, true, 0x100); },
       {0xA1, 0x11, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0},
      {"FORMAT UNIT", [&](auto& d, auto*) { return d.FormatUnit(page, 12, 1); },
       {0x04, 0x11, 0, 0, 0, 0}, 0x50, 12},
      {"READ TOC", [](auto& d, auto* b) { return d.CScsiDevice::ReadToc(b, 12, 1); },
       {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}, 0x48, 12},
      {"READ TOC by format", [](auto& d, auto* b) { return d.ReadTocFormat(b, 28, 4); },
       {0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}, 0x48, 28},
      {"READ CD-DA", [](auto& d, auto* b) { return d.ReadCdda(b, 2448, 2, 150); },
       {0xD8, 0, 0, 0, 0, 150, 0, 0, 0, 2, 2, 0}, 0x48, 4896},
      {"READ CD-DA sub-channel only", [](auto& d, auto* b) { return d.ReadCdda(b, 96, 1, 0); },
       {0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 0}, 0x48, 96},
      {"READ CD", [](auto& d, auto* b) { return d.ReadCd(b, 0, 2352, 27, 0x10203); },
       {0xBE, 0x04, 0, 1, 2, 3, 0, 0, 27, 0x10, 0, 0}, 0x48, 63504},
      {"SET CD SPEED", [](auto& d, auto*) { return d.SetCdSpeed(255, 3); },
       {0xBB, 0, 0xFF, 0xFF, 0x04, 0x23, 0, 0, 0, 0, 0, 0}, 0x40, 0},
      {"READ SUB-CHANNEL", [](auto& d, auto* b) { return d.ReadSubChannel(b, 3, 5, true, true); },
       {0x42, 2, 0x40, 3, 0, 0, 5, 0, 48, 0}, 0x48, 48},
      // Slots of the reader and recorder bases.
      {"eject", [](auto& d, auto*) { return d.EjectDisc(); }, {0x1B, 0, 0, 0, 2, 0}, 0x40, 0},
      {"load", [](auto& d, auto*) { return d.LoadDisc(); }, {0x1B, 0, 0, 0, 3, 0}, 0x40, 0},
      {"read speed", [](auto& d, auto*) { return d.SetReadSpeed(1, 77); },
       {0xBB, 0, 0x01, 0x61, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0x40, 0},
      {"audio sectors", [](auto& d, auto* b) { return d.ReadAudioSectors(b, 2368, 1, 7); },
       {0xBE, 0x04, 0, 0, 0, 7, 0, 0, 1, 0x10, 2, 0}, 0x48, 2368},
      {"reader READ TOC", [](auto& d, auto* b) { return d.ReadToc(b, 804, 2); },
       {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0x80}, 0x48, 804},
      {"ATIP", [](auto& d, auto* b) { return d.ReadAtip(b); },
       {0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}, 0x48, 28},
      {"track finish", [](auto& d, auto*) { return d.FinishTrack(0); },
       {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so that the size check below proves that one call sends exactly one
    // command.
    provider->ClearLog();
    EXPECT_EQ(c.run(dev, buf), 0) << c.what;
    auto log = provider->Log();
    // Has to be an ASSERT, since the next lines index log[0].
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_EQ(log[0].cdb, c.cdb) << c.what;
    EXPECT_EQ(log[0].request.srbFlags, c.flags) << c.what;
    EXPECT_EQ(log[0].request.length, c.length) << c.what;
  }
}

// The table above compares only CDB, flags and length; this checks that the payload reaches the
// provider unchanged, both for a short parameter list and for two whole audio sectors (2 * 2352 =
// 4704 bytes).
TEST_F(Device, DataOutBuildersSendTheCallersBytes) {
  uint8_t page[12] = {0, 0, 0, 0, 0x05, 0x32, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(dev.ModeSelect6(page, sizeof page, true), 0);
  Bytes sent(page, page + sizeof page);
  EXPECT_EQ(provider->Log().back().dataOut, sent);
  Bytes audio(4704, 0x5A);
  ASSERT_EQ(dev.Write10(audio.data(), 2352, 2, 0, 0), 0);
  EXPECT_EQ(provider->Log().back().dataOut, audio);
}

// The unit number takes the top three bits of CDB byte 1, so LUN 2 is 2 << 5 = 0x40. It has to be
// combined with whatever the builder already keeps in that byte, not written over it.
TEST_F(Device, LogicalUnitGoesIntoByteOne) {
  provider->AddDevice(0, 0, 2, ScriptedProvider::MakeInquiry(5, "T", "LUN2", "1"));
  TestRecorder lun2(At(0, 0, 2));
  ASSERT_EQ(lun2.Inquiry(buf), 0);
  EXPECT_EQ(LastCdb(), (Bytes{0x12, 0x40, 0, 0, 44, 0}));
  ASSERT_EQ(lun2.StartStopUnit(true, false, true), 0);
  // 0x40 for the unit together with 0x01 for the immediate bit.
  EXPECT_EQ(LastCdb(), (Bytes{0x1B, 0x41, 0, 0, 1, 0}));
  ASSERT_EQ(lun2.ReadCd(buf, 1, 2048, 1, 0), 0);
  // Again a merge: data type 1 with 2048-byte blocks gives 0x08 (see the next test), and the unit
  // adds 0x40.
  EXPECT_EQ(LastCdb()[1], 0x48);
}

// READ CD derives three CDB fields from the type and the block size. Up to 2336 bytes, and for
// audio, byte 1 selects the expected sector type and byte 9 asks for user data; the 2340 and 2352
// byte data reads leave byte 1 at zero and widen byte 9 to 0x78 and 0xF8. Sizes above 2352 add
// sub-channel data through byte 10: 16 extra bytes give 2, and 96 give 4.
TEST_F(Device, ReadCdFieldsFollowDataTypeAndBlockSize) {
  struct Case {
    uint8_t type;
    uint32_t size;
    // -143 stands for a block size that does not fit the type, -144 for a type above 3. Type 4
    // with the otherwise valid size 2352 shows that the type has its own code.
    int32_t result;
    // The defaults let the refused rows stop after the result; their fields are not compared.
    uint8_t byte1 = 0, flags = 0, sub = 0;
  } cases[] = {
      {0, 2352, 0, 0x04, 0x10, 0},  {0, 2368, 0, 0x04, 0x10, 2},  {0, 2448, 0, 0x04, 0x10, 4},
      {1, 2048, 0, 0x08, 0x10, 0},  {2, 2048, 0, 0x10, 0x10, 0},  {3, 2048, 0, 0x10, 0x10, 0},
      {1, 2336, 0, 0x0C, 0x10, 0},  {2, 2340, 0, 0x00, 0x78, 0},  {1, 2352, 0, 0x00, 0xF8, 0},
      {3, 2368, 0, 0x00, 0xF8, 2},  {0, 2048, -143},              {0, 2340, -143},
      {1, 2448, -143},              {2, 96, -143},                {4, 2352, -144},
      {255, 2048, -144},
  };
  for (const Case& c : cases) {
    provider->ClearLog();
    EXPECT_EQ(dev.ReadCd(buf, c.type, c.size, 1, 0), c.result) << int(c.type) << "/" << c.size;
    auto log = provider->Log();
    if (c.result != 0) {
      EXPECT_TRUE(log.empty()) << "a refused read reached the drive";
      // Nothing was logged for a refused read, so the checks on log[0] have to be skipped.
      continue;
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb[1], c.byte1) << int(c.type) << "/" << c.size;
    EXPECT_EQ(log[0].cdb[9], c.flags) << int(c.type) << "/" << c.size;
    EXPECT_EQ(log[0].cdb[10], c.sub) << int(c.type) << "/" << c.size;
  }
  // READ CD-DA also refuses a size it has no format for before sending anything. 2353 shows that
  // the sizes must match exactly, not just reach a minimum.
  for (uint32_t size : {0u, 2048u, 2353u}) {
    provider->ClearLog();
    EXPECT_EQ(dev.ReadCdda(buf, size, 1, 0), -143) << size;
    EXPECT_TRUE(provider->Log().empty());
  }
}

// Compares the table with a formula in whole numbers, working in tenths of a kB/s so that no
// floating-point rounding enters.
TEST(SpeedTable, EntriesAreTheRoundedUpMultiplesOfSingleSpeed) {
  // The steps are not even: after 42 the table jumps to 52 and then to 72, so an index cannot be
  // turned into a factor by arithmetic.
  const int factors[24] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22,
                           24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 52, 72};
  for (int i = 0; i < 24; ++i) {
    // 176.4 kB/s times the factor, rounded up.
    int tenths = 1764 * factors[i];
    // Adding 9 before the division rounds up. Factor 6 gives 10584 tenths, and 10593 / 10 is 1059;
    // factor 10 gives 17640, which divides evenly and stays 1764.
    EXPECT_EQ(kCdSpeedTable[i], (tenths + 9) / 10) << i;
  }
  // Fixed values beside the loop, so that a mistake in the loop's own formula would show as well.
  EXPECT_EQ(kCdSpeedTable[0], 177);
  EXPECT_EQ(kCdSpeedTable[3], 1059);
  EXPECT_EQ(kCdSpeedTable[23], 12701);
  // Outside the table: the drive's maximum.
  for (int i : {24, 100, 254, 255}) EXPECT_EQ(CdSpeedKbps(static_cast<uint8_t>(i)), 0xFFFF) << i;
}

// MODE SENSE answers: a page behind optional block descriptors.
Bytes Answer6(Bytes descriptors, Bytes page) {
  // The first header byte counts what follows it: the other 3 header bytes, the descriptors and
  // the page. With an 8-byte descriptor and an 8-byte page that is 19. The fourth byte gives the
  // descriptor length, which is how the start of the page is found.
  Bytes a = {static_cast<uint8_t>(3 + descriptors.size() + page.size()), 0, 0,
             static_cast<uint8_t>(descriptors.size())};
  a.insert(a.end(), descriptors.begin(), descriptors.end());
  a.insert(a.end(), page.begin(), page.end());
  return a;
}

// One 8-byte block descriptor; its last three bytes are the block length, 0x000800 = 2048.
const Bytes kDescriptor = {0x00, 0, 0, 0, 0, 0, 0x08, 0x00};
// Page code 1 followed by its length of 6. Bytes 2 and 3, here 0x20 and 0x05, are the ones the
// error recovery tests expect to see replaced.
const Bytes kPage = {0x01, 0x06, 0x20, 0x05, 0, 0, 0, 0};

// When the caller wants the page only, the descriptor is cut out and the header rewritten to
// match: the length falls from 19 to 3 + 8 = 11 and the descriptor length to 0. A result of 1
// means that descriptors were wanted but there are none, or that the caller's 10 bytes cannot hold
// the 12 of header and descriptor.
TEST_F(Device, ModeSense6SeparatesDescriptorsFromThePage) {
  struct Case {
    const char* what;
    Bytes answer;
    // The caller's buffer size. At 6 bytes the page is cut after its first two, yet the header
    // still reports 11, the full length.
    uint32_t length;
    bool descriptors;
    int32_t result;
    Bytes out;  // the first bytes handed out
  } cases[] = {
      {"page behind a descriptor, descriptors wanted", Answer6(kDescriptor, kPage), 20, true, 0,
       Answer6(kDescriptor, kPage)},
      {"page behind a descriptor, page only", Answer6(kDescriptor, kPage), 12, false, 0,
       {11, 0, 0, 0, 0x01, 0x06, 0x20, 0x05, 0, 0, 0, 0}},
      {"descriptors wanted but none", Answer6({}, kPage), 20, true, 1, {}},
      {"too short for header and descriptors", Answer6(kDescriptor, kPage), 10, true, 1, {}},
      {"page cut to the caller's length", Answer6({}, kPage), 6, false, 0,
       {11, 0, 0, 0, 0x01, 0x06}},
  };
  for (const Case& c : cases) {
    provider->Queue(0, 0, 0, ScriptedAnswer::Good(c.answer));
    uint8_t out[32];
    // A filler that none of the answers contain, so that a byte written beyond the caller's length
    // is noticed.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(dev.ModeSense6(out, c.length, 1, 0, c.descriptors), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(Bytes(out, out + c.out.size()), c.out) << c.what;
      EXPECT_EQ(out[c.length], 0xCC) << c.what << ": wrote past the caller's length";
    }
  }
}

// An answer to MODE SENSE(10) may come back with the short header of the 6-byte command. The
// caller must see the same eight-byte layout either way, with the page at offset 8, because the
// page handling relies on those offsets.
TEST_F(Device, ModeSense10TakesAFourByteHeaderAnswer) {
  Bytes page = {0x2A, 0x04, 0x3F, 0x37, 0xF1, 0x77};
  struct Case {
    const char* what;
    Bytes answer;
  } cases[] = {
      {"eight-byte header", [&] {
         // The two-byte length does not count itself: 6 more header bytes and a 6-byte page make
         // 12.
         Bytes a = {0, 12, 0, 0, 0, 0, 0, 0};
         a.insert(a.end(), page.begin(), page.end());
         return a;
       }()},
      {"four-byte header of the 6-byte command", Answer6({}, page)},
  };
  for (const Case& c : cases) {
    provider->Queue(0, 0, 0, ScriptedAnswer::Good(c.answer));
    uint8_t out[14] = {};
    ASSERT_EQ(dev.ModeSense10(out, sizeof out, 0x2A, 0, false), 0) << c.what;
    // In the second case the drive's own length byte was 9 (3 + 6), so 12 proves that the length
    // is recalculated for the longer header and not copied.
    EXPECT_EQ(out[0] * 256 + out[1], 12) << c.what;
    EXPECT_EQ(out[7], 0) << c.what;
    EXPECT_EQ(Bytes(out + 8, out + 14), page) << c.what;
  }
  // A converted answer keeps its block descriptors.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Answer6(kDescriptor, page)));
  // Room for the 8-byte header, the 8-byte descriptor and the 6-byte page.
  uint8_t out[22] = {};
  ASSERT_EQ(dev.ModeSense10(out, sizeof out, 0x2A, 0, true), 0);
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(Bytes(out + 8, out + 16), kDescriptor);
  EXPECT_EQ(Bytes(out + 16, out + 22), page);
}

TEST_F(Device, ModePageSlotsReadChangeAndWriteBack) {
  // SetErrorRecovery: page 1 bytes 2 and 3; SetInactivityTimer: page 0x0D byte 3 low nibble.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Answer6(kDescriptor, kPage), 0x1A));
  ASSERT_EQ(dev.SetErrorRecovery(0x01, 3), 0);
  auto select = provider->LogOf(0x15);
  ASSERT_EQ(select.size(), 1u);
  // The descriptor was removed before writing back, which leaves a 4-byte header and the 8-byte
  // page, 12 bytes in all.
  EXPECT_EQ(select[0].cdb, (Bytes{0x15, 0x10, 0, 0, 12, 0}));
  // The length byte of the header goes out as zero, though the answer had it filled in. In the
  // page only bytes 2 and 3 differ from what was read.
  EXPECT_EQ(select[0].dataOut, (Bytes{0, 0, 0, 0, 0x01, 0x06, 0x01, 0x03, 0, 0, 0, 0}));

  provider->ClearLog();
  Bytes cdPage = {0x8D, 0x06, 0x00, 0xA2, 0, 0x3C, 0, 0x4B};  // parameters-saveable bit set
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Answer6({}, cdPage), 0x1A));
  ASSERT_EQ(dev.SetInactivityTimer(0x17), 0);
  select = provider->LogOf(0x15);
  ASSERT_EQ(select.size(), 1u);
  // The saveable bit must not be sent back, so 0x8D becomes 0x0D. Only the low nibble of byte 3
  // takes the new value: 0xA2 with timer 0x17 gives 0xA7, which keeps the upper nibble and drops
  // the excess bit of the argument.
  EXPECT_EQ(select[0].dataOut, (Bytes{0, 0, 0, 0, 0x0D, 0x06, 0x00, 0xA7, 0, 0x3C, 0, 0x4B}));

  // A drive that answers another page than asked is not written to.
  provider->ClearLog();
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Answer6({}, kPage), 0x1A));
  // Page 1 came back where page 0x0D was asked for. Changing byte 3 of it would alter an unrelated
  // setting, so the call has to fail before any MODE SELECT.
  EXPECT_NE(dev.SetInactivityTimer(1), 0);
  EXPECT_TRUE(provider->LogOf(0x15).empty());

  // With the 10-byte commands the header's data length and medium type are cleared.
  provider->ClearLog();
  // Length 0x000E is 6 + 8. The medium type 0x05 is cleared on the way back, while the 0x80 next
  // to it is kept.
  Bytes answer10 = {0x00, 0x0E, 0x05, 0x80, 0, 0, 0, 0};
  answer10.insert(answer10.end(), kPage.begin(), kPage.end());
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(answer10, 0x5A));
  ASSERT_EQ(dev.WriteErrorRecoveryPage(true, 0x04, 5), 0);
  select = provider->LogOf(0x55);
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0].cdb, (Bytes{0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}));
  EXPECT_EQ(select[0].dataOut,
            (Bytes{0, 0, 0, 0x80, 0, 0, 0, 0, 0x01, 0x06, 0x04, 0x05, 0, 0, 0, 0}));

  // SetBlockLength: one block descriptor.
  provider->ClearLog();
  ASSERT_EQ(dev.SetBlockLength(0x82, 2336, 0), 0);
  // The fourth header byte announces the 8 descriptor bytes. The descriptor starts with the first
  // argument, 0x82, and ends with the block length: 2336 is 0x0920.
  EXPECT_EQ(provider->Log().back().dataOut, (Bytes{0, 0, 0, 8, 0x82, 0, 0, 0, 0, 0, 0x09, 0x20}));
}

// The setters change bytes up to offset 3, so a page must be at least 4 bytes long. With 3 bytes
// the error recovery page still has byte 2 but not byte 3, and even then nothing may be written,
// or a half-changed page would reach the drive.
TEST_F(Device, APageTooShortForTheChangedByteFailsUnwritten) {
  // An 8-byte header with a page of just code and length; the data length is 6 + 2 = 8.
  Bytes answer10 = {0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x01, 0x00};
  struct Case {
    const char* what;
    Bytes answer;
    std::function<int32_t(TestRecorder&)> run;
  } cases[] = {
      {"error recovery page of 2 bytes", Answer6({}, {0x01, 0x00}),
       [](auto& d) { return d.SetErrorRecovery(0x01, 3); }},
      {"error recovery page of 3 bytes", Answer6({}, {0x01, 0x01, 0x20}),
       [](auto& d) { return d.SetErrorRecovery(0x01, 3); }},
      {"device parameters page of 3 bytes", Answer6({}, {0x0D, 0x01, 0x00}),
       [](auto& d) { return d.SetInactivityTimer(5); }},
      {"10-byte error recovery page of 2 bytes", answer10,
       [](auto& d) { return d.WriteErrorRecoveryPage(true, 0x04, 5); }},
      {"10-byte device parameters page of 2 bytes", [&] {
         Bytes a = answer10;
         // Byte 8 is the page code. It has to name the page asked for, so that the case fails on
         // the length and not as a wrong page.
         a[8] = 0x0D;
         return a;
       }(),
       [](auto& d) { return d.WriteInactivityTimer(true, 5); }},
  };
  for (const Case& c : cases) {
    provider->ClearLog();
    provider->Queue(0, 0, 0, ScriptedAnswer::Good(c.answer));
    // The code is returned here, not thrown.
    EXPECT_EQ(c.run(dev), ERR_BUGCHECK) << c.what;
    EXPECT_TRUE(provider->LogOf(0x15).empty() && provider->LogOf(0x55).empty()) << c.what;
  }
}

TEST_F(Device, ReadCapacityIsBigEndian) {
  // The last sector comes first, 0x0005467F, then the block length, 0x00000800 = 2048.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good({0x00, 0x05, 0x46, 0x7F, 0x00, 0x00, 0x08, 0x00}));
  int32_t last = 0;
  uint32_t block = 0;
  ASSERT_EQ(dev.ReadCapacity(&last, &block, false), 0);
  EXPECT_EQ(last, 0x5467F);
  EXPECT_EQ(block, 2048u);
}

// ---- Raising forms ----------------------------------------------------------------------

TEST_F(Device, RaisingFormsThrowTheirNameAndTheFailure) {
  uint8_t page[12] = {};
  int32_t lba = 0;
  uint32_t blockLength = 0;
  struct Case {
    const char* name;
    // The queued failure is tied to this opcode, which is the first command the method sends. SET
    // ERROR RECOVERY therefore lists MODE SENSE, 0x1A: it already fails while reading the page.
    int opcode;  // the command that fails
    // The last argument chooses the form: false returns the code, true throws.
    std::function<int32_t(TestRecorder&, uint8_t*, bool)> run;
  } cases[] = {
      {"TEST UNIT READY", 0x00, [](auto& d, auto*, bool r) { return d.TestUnitReadyChecked(r); }},
      {"REZERO UNIT", 0x01, [](auto& d, auto*, bool r) { return d.RezeroUnitChecked(r); }},
      {"PREVENT MEDIUM REMOVAL", 0x1E,
       [](auto& d, auto*, bool r) { return d.PreventMediumRemovalChecked(true, r); }},
      {"MODE SELECT", 0x15, [&](auto& d, auto*, bool r) { return d.ModeSelectChecked(page, 12, true, r); }},
      {"READ CAPACITY", 0x25,
       [&](auto& d, auto*, bool r) { return d.ReadCapacityChecked(&lba, &blockLength, false, r); }},
      {"SYNCHRONIZE CACHE", 0x35, [](auto& d, auto*, bool r) { return d.SynchronizeCacheChecked(false, r); }},
      {"SET ERROR RECOVERY", 0x1A, [](auto& d, auto*, bool r) { return d.SetErrorRecoveryChecked(1, 3, r); }},
      {"EJECT DISC", 0x1B, [](auto& d, auto*, bool r) { return d.EjectDiscChecked(r); }},
      {"LOAD DISC", 0x1B, [](auto& d, auto*, bool r) { return d.LoadDiscChecked(30, false, r); }},
      {"READ TOC", 0x43, [](auto& d, auto* buf, bool r) { return d.ReadTocChecked(buf, 12, 1, r); }},
      {"READ SUBCHANNEL", 0x42,
       [](auto& d, auto* buf, bool r) { return d.ReadSubchannelChecked(buf, 1, 0, true, false, r); }},
      {"WRITE", 0x2A, [](auto& d, auto* buf, bool r) { return d.WriteChecked(buf, 2352, 1, 0, r); }},
  };
  for (const Case& c : cases) {
    for (bool raise : {false, true}) {
      // Sense key 5 becomes -42. In these tests keys 2, 3 and 4 likewise give -39, -40 and -41.
      provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(5, 0x24, 0x00, c.opcode));
      // Starts at a value no row expects, so a call that never assigned it would be noticed.
      int32_t result = 1;
      auto error = Caught([&] { result = c.run(dev, buf, raise); });
      if (!raise) {
        EXPECT_EQ(error, nullptr) << c.name;
        EXPECT_EQ(result, -42) << c.name;
        continue;
      }
      ASSERT_NE(error, nullptr) << c.name;
      EXPECT_EQ(error->code, -105) << c.name;
      EXPECT_EQ(error->argc, 4) << c.name;
      // The argument slots are integers wide enough for a pointer; the first holds the address of
      // the command name.
      EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), c.name);
      EXPECT_EQ(error->args[1], 0);
      EXPECT_EQ(error->args[2], 0);
      EXPECT_EQ(error->args[3], 0);
      // The error has two layers: the outer code says that a command failed, and the inner one
      // says why.
      EXPECT_EQ(error->innerCode, -42) << c.name;
      ASSERT_EQ(error->innerArgc, 6) << c.name;
      // Order of the inner arguments: the request status, a zero, the target status, then sense
      // key, additional code and its qualifier.
      const intptr_t status[6] = {SS_ERR, 0, STATUS_CHKCOND, 5, 0x24, 0};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(error->innerArgs[i], status[i]) << c.name << " " << i;
    }
  }
}

// Fixes each name to its index, so inserting or reordering an entry fails here.
TEST_F(Device, CommandNamesAreTheEnginesTable) {
  const char* expected[18] = {"INQUIRY", "TEST UNIT READY", "REZERO UNIT", "PREVENT MEDIUM REMOVAL",
                              "MODE SELECT", "WRITE", "READ CAPACITY", "SYNCHRONIZE CACHE",
                              "SET ERROR RECOVERY", "EJECT DISC", "LOAD DISC", "READ TOC",
                              "READ SUBCHANNEL", "SET READ PARAMETERS", "SET TRACK BLOCK LENGTH",
                              "GET DISC STATUS", "START DAO RECORDING", "FINISH DAO RECORDING"};
  for (int i = 0; i < 18; ++i) EXPECT_STREQ(kCommandNames[i], expected[i]);
}

TEST_F(Device, AFailureWithoutADriveCommandNeverCarriesAnOlderOne) {
  // REZERO UNIT fails and its result is ignored ...
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x3A, 0, 0x01));
  // Leaves the sense data of a real failure behind without throwing, which is what must not turn
  // up in the errors raised next.
  ASSERT_EQ(dev.RezeroUnitChecked(false), -39);
  // ... then a slot fails on its own: its code, and no status bytes.
  dev.trackBlockResult = -143;
  auto error = Caught([&] { dev.SetTrackBlockLengthChecked(1, 2000, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), "SET TRACK BLOCK LENGTH");
  EXPECT_EQ(error->innerCode, -143);
  // All six status fields are zero because no command was sent for this failure.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(error->innerArgs[i], 0) << i;

  dev.readParameterResult = -144;
  error = Caught([&] { dev.SetReadParametersChecked(9, 2048, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), "SET READ PARAMETERS");
  EXPECT_EQ(error->innerCode, -144);
  EXPECT_EQ(error->innerArgs[3], 0);

  // 2000 is not a valid audio block size, so the read is refused with -143. Sector reads wrap the
  // inner code in -106 where commands use -105.
  error = Caught([&] { dev.ReadAudioChecked(buf, 2000, 1, 5, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(error->innerCode, -143);
  EXPECT_EQ(error->innerArgs[3], 0);

  // A transfer refused before it is sent carries no status bytes either.
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x3A, 0, 0x01));
  ASSERT_EQ(dev.RezeroUnitChecked(false), -39);
  // 65001 bytes are refused with -16 before anything is sent. The sense data left by the REZERO
  // UNIT just above must not be attached.
  error = Caught([&] { dev.ReadTocChecked(buf, 65001, 0, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->innerCode, -16);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(error->innerArgs[i], 0) << i;

  // WRITE failing in the data preparation carries the preparation's code.
  dev.prepareResult = -102;
  error = Caught([&] { dev.WriteChecked(buf, 2352, 1, 0, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->innerCode, -102);
  // The preparation runs before the WRITE command, so when it fails nothing reaches the drive.
  EXPECT_TRUE(provider->LogOf(0x2A).empty());
}

// The type and block size are kept for later data reads. If a failed change were remembered, those
// reads would ask for a format the drive was not set to.
TEST_F(Device, SetReadParametersRemembersOnlyWhatSucceeded) {
  ASSERT_EQ(dev.SetReadParametersChecked(2, 2336, false), 0);
  EXPECT_EQ(dev.m_readSectorType, 2);
  EXPECT_EQ(dev.m_readBlockSize, 2336);
  dev.readParameterResult = -42;
  EXPECT_EQ(dev.SetReadParametersChecked(1, 2048, false), -42);
  EXPECT_EQ(dev.m_readSectorType, 2);
  EXPECT_EQ(dev.m_readBlockSize, 2336);
  // Data sectors are read with the remembered type.
  dev.readParameterResult = 0;
  ASSERT_EQ(dev.SetReadParametersChecked(1, 2048, false), 0);
  // No type is passed here; the 0x08 in byte 1 below comes from the type 1 remembered by the
  // previous call.
  ASSERT_EQ(dev.ReadDataSectors(buf, 2048, 2, 16), 0);
  EXPECT_EQ(LastCdb(), (Bytes{0xBE, 0x08, 0, 0, 0, 16, 0, 0, 2, 0x10, 0, 0}));
}

// The address moves by the number of sectors written: -150 + 27 = -123. It starts negative, so it
// has to be handled as a signed value. After a failed write it stays at -123 and does not count
// sectors that were not written.
TEST_F(Device, WriteAdvancesTheNextWriteAddressOnlyOnSuccess) {
  dev.m_nextWriteAddress = -150;
  ASSERT_EQ(dev.WriteChecked(buf, 2352, 27, 0, true), 0);
  EXPECT_EQ(dev.m_nextWriteAddress, -123);
  EXPECT_EQ(dev.prepared, 1);
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(3, 0x0C, 0, 0x2A));
  EXPECT_EQ(dev.WriteChecked(buf, 2352, 27, 0, false), -40);
  EXPECT_EQ(dev.m_nextWriteAddress, -123);
}

// ---- Sector reads --------------------------------------------------------------------------------

TEST_F(Device, AudioReadsFixTheBufferOrRaiseWithTheRange) {
  ASSERT_EQ(dev.ReadAudioChecked(buf, 2352, 4, 1000, true), 0);
  // The buffer correction runs once per successful read and is given the sector count, not a byte
  // count.
  EXPECT_EQ(dev.fixCalls, 1);
  EXPECT_EQ(dev.fixedSectors, 4u);

  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(3, 0x11, 0x05, 0xBE));
  auto error = Caught([&] { dev.ReadAudioChecked(buf, 2352, 4, 1000, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(error->argc, 5);
  // First and last sector of the range, both inclusive: 1000 + 4 - 1 = 1003.
  const intptr_t args[5] = {1000, 1003, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(error->args[i], args[i]) << i;
  EXPECT_EQ(error->innerCode, -40);
  EXPECT_EQ(error->innerArgs[3], 3);
  EXPECT_EQ(error->innerArgs[4], 0x11);
  EXPECT_EQ(error->innerArgs[5], 0x05);
  // Still 1 from the first read: a failed read does not go through the correction.
  EXPECT_EQ(dev.fixCalls, 1);

  // Data reads use the remembered type, and type 1 accepts blocks of 2048 bytes.
  dev.SetReadParametersChecked(1, 2048, false);
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(5, 0x64, 0, 0xBE));
  error = Caught([&] { dev.ReadDataChecked(buf, 2048, 1, 16, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -107);
  // For a single sector the last one equals the first.
  EXPECT_EQ(error->args[1], 16);
}

// A failed read is first repeated whole, up to the retry count. If it still fails with a medium
// error or a blank check and recovery is on, the sectors are read one at a time, and those that
// cannot be read become silence. Other sense keys end the read with their code, before or during
// this walk.
TEST_F(Device, RetriedAudioReadsReplaceBadSectors) {
  const Bytes good(2352, 0x11);
  struct Case {
    const char* what;
    uint8_t retries;
    bool recover;
    std::vector<ScriptedAnswer> answers;  // in the order the reads meet them
    int32_t result;
    uint32_t replaced;
    // For the second case: one read and one retry of all three sectors, then three single reads, 5
    // in total. Its last whole read fails with key 8, and the walk still starts.
    int reads;
  } cases[] = {
      {"second try succeeds", 2, true,
       {ScriptedAnswer::CheckCondition(3, 0x11, 0), ScriptedAnswer::Good(Bytes(3 * 2352, 0x11))}, 0, 0, 2},
      {"bad and blank sectors replaced", 1, true,
       {ScriptedAnswer::CheckCondition(3, 0x11, 0), ScriptedAnswer::CheckCondition(8, 0, 0),
        ScriptedAnswer::Good(good), ScriptedAnswer::CheckCondition(3, 0x11, 0),
        ScriptedAnswer::CheckCondition(8, 0x64, 0)},
       0, 2, 5},
      {"another failure stops the walk", 0, true,
       {ScriptedAnswer::CheckCondition(3, 0x11, 0), ScriptedAnswer::Good(good),
        ScriptedAnswer::CheckCondition(4, 0x44, 0)},
       -41, 0, 3},
      {"no recovery", 1, false,
       {ScriptedAnswer::CheckCondition(3, 0x11, 0), ScriptedAnswer::CheckCondition(3, 0x11, 0)}, -40, 0, 2},
      {"other failures are not walked", 0, true, {ScriptedAnswer::CheckCondition(5, 0x21, 0)}, -42, 0, 1},
  };
  for (const Case& c : cases) {
    provider->ClearLog();
    for (const auto& a : c.answers) provider->Queue(0, 0, 0, a);
    std::memset(buf, 0xEE, 3 * 2352);
    // A value no case expects, so the count has to be set even when the read fails.
    uint32_t replaced = 99;
    EXPECT_EQ(dev.ReadAudioRetryChecked(buf, 2352, 3, 500, c.retries, c.recover, &replaced, false),
              c.result)
        << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what;
    EXPECT_EQ(static_cast<int>(provider->LogOf(0xBE).size()), c.reads) << c.what;
  }
  // The walk of the second case: sector 500 read, 501 and 502 replaced with silence.
  provider->ClearLog();
  for (const auto& a : cases[1].answers) provider->Queue(0, 0, 0, a);
  uint32_t replaced = 0;
  ASSERT_EQ(dev.ReadAudioRetryChecked(buf, 2352, 3, 500, 1, true, &replaced, false), 0);
  auto reads = provider->LogOf(0xBE);
  ASSERT_EQ(reads.size(), 5u);
  // The first single read: sector 500 is 0x01F4, with a count of 1. The two entries before it are
  // the whole-range tries.
  EXPECT_EQ(reads[2].cdb, (Bytes{0xBE, 0x04, 0, 0, 0x01, 0xF4, 0, 0, 1, 0x10, 0, 0}));
  EXPECT_EQ(reads[3].cdb[5], 0xF5);
  EXPECT_EQ(reads[4].cdb[5], 0xF6);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[2351], 0x11);
  EXPECT_EQ(buf[2352], 0x00);
  // The last byte of the third sector, which shows that the silence fills replaced sectors to
  // their end.
  EXPECT_EQ(buf[3 * 2352 - 1], 0x00);

  // With raise, a failure that remains is -106.
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(5, 0x21, 0));
  auto error = Caught([&] { dev.ReadAudioRetryChecked(buf, 2352, 3, 500, 0, true, &replaced, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -106);
  EXPECT_EQ(error->innerCode, -42);
}

TEST_F(Device, RawSectorReads) {
  // A reader that delivers 2340 bytes gets the sync pattern in front.
  dev.m_rawBlockSize = 2340;
  // 2340 bytes are a raw sector without its 12 sync bytes. They have to end up at offset 12 to
  // make a full sector of 2352.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Bytes(2340, 0x42)));
  ASSERT_EQ(dev.ReadRawSector(buf, 16, 1), 0);
  EXPECT_EQ(dev.readParameterCalls, 1);
  EXPECT_EQ(LastCdb(), (Bytes{0xBE, 0x00, 0, 0, 0, 16, 0, 0, 1, 0x78, 0, 0}));
  const Bytes sync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(Bytes(buf, buf + 12), sync);
  EXPECT_EQ(buf[12], 0x42);
  // The last delivered byte, at 12 + 2340 - 1. Together with the check on byte 12 it shows that
  // the data was moved as a whole and not overwritten by the sync pattern.
  EXPECT_EQ(buf[2351], 0x42);

  dev.m_rawBlockSize = 2352;
  ASSERT_EQ(dev.ReadRawSector(buf, 17, 0), 0);
  EXPECT_EQ(dev.readParameterCalls, 1);  // read type 0: parameters left alone
  // With 2352 bytes the drive is asked for the complete sector, sync included.
  EXPECT_EQ(LastCdb()[9], 0xF8);

  dev.m_rawBlockSize = 2048;
  // 2048 bytes cannot be made into a raw sector. The method has no raise argument and throws the
  // code directly, without a command name around it.
  auto error = Caught([&] { dev.ReadRawSector(buf, 18, 0); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -143);
}

TEST_F(Device, LastTrackNumberComesFromTheTocHeader) {
  // The fourth byte is the last track. The length 0x0052 = 82 agrees with it: 2 bytes for the
  // track numbers and 8 for each of 9 tracks and the lead-out.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good({0x00, 0x52, 0x01, 0x09}));
  EXPECT_EQ(dev.GetLastTrackNumber(), 9);
  EXPECT_EQ(LastCdb(), (Bytes{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}));
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x3A, 0));
  // A failed READ TOC is not reported; the answer falls back to track 1, so callers cannot tell
  // the two apart.
  EXPECT_EQ(dev.GetLastTrackNumber(), 1);
}

// The search covers the final 75 sectors up to the reported capacity, here 9926 to 10000, and
// answers with the sector before the failing one. With 9990 failing it gives 9989, although the
// later sectors would read. If 9926 itself fails there is no good sector to name, and -115 is
// thrown.
TEST_F(Device, LastReadableSectorIsFoundInTheLastSecond) {
  struct Case {
    int32_t failAt;  // -1: every sector reads
    int32_t answer;  // -115: thrown
  } cases[] = {{-1, 10000}, {9990, 9989}, {10000, 9999}, {9926, -115}};
  for (const Case& c : cases) {
    provider->SetHandler([&](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
      if (rq.cdb[0] == 0x25) {
        // READ CAPACITY is always answered the same way: 0x2710 = 10000 as the last sector and
        // 0x0930 = 2352 as the block length.
        const uint8_t cap[8] = {0, 0, 0x27, 0x10, 0, 0, 0x09, 0x30};  // 10000, 2352
        std::memcpy(rq.data, cap, 8);
        result.transferred = 8;
        return true;
      }
      // Puts the big-endian sector address of READ CD back together, to compare it with the sector
      // chosen to fail.
      int32_t lba = (rq.cdb[2] << 24) | (rq.cdb[3] << 16) | (rq.cdb[4] << 8) | rq.cdb[5];
      if (rq.cdb[0] == 0xBE && lba == c.failAt) {
        result.targetStatus = STATUS_CHKCOND;
        result.senseLength = 14;
        result.sense[2] = 3;
        return true;
      }
      // Requests not handled above are left to the provider's usual answer, so the other sectors
      // read without error.
      return false;
    });
    int32_t found = 0;
    auto error = Caught([&] { found = dev.FindLastReadableSector(); });
    if (c.answer == -115) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->code, -115);
    } else {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(found, c.answer) << c.failAt;
    }
  }
  // With the handler removed, READ CAPACITY meets the queued failure instead of the fixed answer.
  provider->SetHandler(nullptr);
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x3A, 0, 0x25));
  auto error = Caught([&] { dev.FindLastReadableSector(); });
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), "READ CAPACITY");
}

// ---- Waiting for the drive -----------------------------------------------------------------------

TEST_F(Device, WaitingWhileTheDriveBecomesReady) {
  // Key 2 alone does not decide about waiting: 04/01 says the drive is becoming ready, while 3A
  // says there is no disc, which waiting does not change.
  const ScriptedAnswer becoming = ScriptedAnswer::CheckCondition(2, 0x04, 0x01, 0x00);
  const ScriptedAnswer noDisc = ScriptedAnswer::CheckCondition(2, 0x3A, 0x00, 0x00);
  struct Case {
    const char* what;
    // Limits the sleeps, not the tests. With 2 tries, three tests see the drive becoming ready
    // with two sleeps between them, and a last test after them gives the result; here that fourth
    // one succeeds.
    uint8_t tries;
    std::vector<ScriptedAnswer> answers;
    int32_t result;
    size_t sleeps;
  } cases[] = {
      {"ready at once", 5, {}, 0, 0},
      {"ready after three waits", 5, {becoming, becoming, becoming}, 0, 3},
      {"the final test finds it ready", 2, {becoming, becoming, becoming}, 0, 2},
      {"never ready", 1, {becoming, becoming, becoming}, -39, 1},
      {"no disc is not waited for", 5, {noDisc, noDisc}, -39, 0},
  };
  for (const Case& c : cases) {
    // The sleeps are counted per case, so those of the previous one have to go.
    clock.sleeps.clear();
    for (const auto& a : c.answers) provider->Queue(0, 0, 0, a);
    EXPECT_EQ(dev.WaitWhileBecomingReady(c.tries), c.result) << c.what;
    EXPECT_EQ(clock.sleeps.size(), c.sleeps) << c.what;
    for (uint32_t ms : clock.sleeps) EXPECT_EQ(ms, 1000u);
  }
}

TEST_F(Device, LoadingWithWaitSucceedsWhenTheDriveGetsReady) {
  // The load command fails, yet the drive becomes ready: success.
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(5, 0x24, 0, 0x1B));
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x04, 0x01, 0x00));  // the first test
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(2, 0x04, 0x01, 0x00));  // after the load
  // The load answers -42, but with waiting on, the result comes from the readiness tests that
  // follow, so the load's own failure does not matter.
  EXPECT_EQ(dev.LoadDiscChecked(30, true, true), 0);
  EXPECT_EQ(clock.sleeps.front(), 1000u);

  // Without waiting the load's own failure stands.
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(5, 0x24, 0, 0x1B));
  // Same failing load with waiting off: no later test can replace the result, so it is returned as
  // it is.
  EXPECT_EQ(dev.LoadDiscChecked(30, false, false), -42);

  // Waiting for a drive that stays without a disc fails with its code.
  ScriptedAnswer noDisc = ScriptedAnswer::CheckCondition(2, 0x3A, 0, 0x00);
  noDisc.times = 0;  // every test from now on
  provider->Queue(0, 0, 0, noDisc);
  auto error = Caught([&] { dev.LoadDiscChecked(3, true, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), "LOAD DISC");
  // The load command is accepted this time; -39 is the code of the readiness test.
  EXPECT_EQ(error->innerCode, -39);
}

// ---- Recorder slots shared by every family ---------------------------------------------------------

TEST_F(Device, SharedRecorderSlots) {
  int32_t v = 0;
  EXPECT_EQ(dev.GetReservedValue(&v), 0);
  // The call succeeds and reports -1.
  EXPECT_EQ(v, -1);
  dev.lastWritable = 359849;
  dev.nextWritable = 0;
  EXPECT_EQ(dev.GetFreeBlocks(&v), 0);
  // Both ends count: 359849 - 0 + 1 = 359850.
  EXPECT_EQ(v, 359850);

  Bytes atip(28, 0);
  // The lead-in start is at bytes 8 to 10 of the ATIP answer and the lead-out start at bytes 12 to
  // 14. All six values differ, so a wrong offset would show.
  atip[8] = 97, atip[9] = 26, atip[10] = 66;
  atip[12] = 79, atip[13] = 59, atip[14] = 74;
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(atip));
  uint8_t msf[3] = {};
  ASSERT_EQ(dev.GetAtipLeadInStart(msf), 0);
  EXPECT_EQ(Bytes(msf, msf + 3), (Bytes{97, 26, 66}));
  // Queued a second time because each of the two calls reads the ATIP anew.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(atip));
  ASSERT_EQ(dev.GetAtipLeadOutStart(msf), 0);
  EXPECT_EQ(Bytes(msf, msf + 3), (Bytes{79, 59, 74}));

  provider->ClearLog();
  ASSERT_EQ(dev.FinishDisc(), 0);
  auto log = provider->Log();
  // The order matters: the cache is flushed first, and only then is the disc released for removal,
  // since byte 4 of the second command is 0.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb[0], 0x35);
  EXPECT_EQ(log[1].cdb, (Bytes{0x1E, 0, 0, 0, 0, 0}));
}

}  // namespace
