// Golden CDBs of the generic reader slots through the scripted bus's log.
#include <gtest/gtest.h>

#include <vector>

#include "engine/drivers/readers.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture with two CD-ROM drives of unlisted products, one on a SCSI adapter and one on an ATAPI
// adapter. The drive on "AIC78XX" has to become the generic SCSI reader and the one on "ATAPI" the
// MMC reader. The tests call the slots through the common base pointer and then compare the
// commands that the scripted bus logged.
class ReaderSlots : public ScriptedBus {
 protected:
  CCdReader* scsi = nullptr;  // CScsiCdReader
  CCdReader* mmc = nullptr;   // CMmcReader

  // Order matters: the adapters and drives are set up before Start, and At is asked for the
  // devices afterwards.
  void SetUp() override {
    MakeBus({"AIC78XX", "ATAPI"});
    AddDrive(0, 1, 5, "UNKNOWN SCSI CD");
    AddDrive(1, 2, 5, "UNKNOWN ATAPI CD");
    Start();
    // The cast checks the class as well as fetching the pointer: a drive that got another reader
    // class gives null, and the assertions below then keep the test body from running.
    scsi = dynamic_cast<CScsiCdReader*>(At(0, 1));
    mmc = dynamic_cast<CMmcReader*>(At(1, 2));
    ASSERT_NE(scsi, nullptr);
    ASSERT_NE(mmc, nullptr);
    // Drops the commands sent during start-up, so that a test sees its own traffic only.
    bus->ClearLog();
  }
  // Runs one slot and returns its result and the CDBs it sent.
  template <class F>
  std::pair<int32_t, std::vector<Bytes>> Run(F slot) {
    // Clearing first makes the returned list belong to this call alone, so several calls can
    // follow one another in a test. It yields CDBs without their data; tests that need the bytes
    // sent out read the log themselves.
    bus->ClearLog();
    int32_t r = slot();
    return {r, Cdbs()};
  }
};

// Target for the reads in all tests here. Its contents are not checked, only the commands.
uint8_t buffer[65000 + 2352];

TEST_F(ReaderSlots, AudioReads) {
  // Each read asks for 5 blocks at address 1000, which is 0x03E8. D8 has a four-byte count ending
  // at byte 9 and BE a three-byte count ending at byte 8. Byte 10 selects the subcode: for 2352,
  // 2368 and 2448 bytes it is 0, 1, 2 with D8 and 0, 2, 4 with BE. A size of 2340 is refused with
  // -143 and an empty command list.
  struct Case {
    const char* name;
    bool mmcReader;
    uint32_t blockSize;
    int32_t result;
    std::vector<Bytes> cdbs;
  } cases[] = {
      {"D8 2352", false, 2352, 0, {{0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0}}},
      {"D8 2368", false, 2368, 0, {{0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 1, 0}}},
      {"D8 2448", false, 2448, 0, {{0xD8, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 2, 0}}},
      {"D8 2340", false, 2340, -143, {}},
      {"BE 2352", true, 2352, 0, {{0xBE, 0x04, 0, 0, 0x03, 0xE8, 0, 0, 5, 0x10, 0, 0}}},
      {"BE 2368", true, 2368, 0, {{0xBE, 0x04, 0, 0, 0x03, 0xE8, 0, 0, 5, 0x10, 2, 0}}},
      {"BE 2448", true, 2448, 0, {{0xBE, 0x04, 0, 0, 0x03, 0xE8, 0, 0, 5, 0x10, 4, 0}}},
      {"BE 2340", true, 2340, -143, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCdReader* r = c.mmcReader ? mmc : scsi;
    auto [result, cdbs] = Run([&] { return r->ReadAudioSectors(buffer, c.blockSize, 5, 1000); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cdbs, c.cdbs);
  }
}

TEST_F(ReaderSlots, ScsiReaderDataAndParameters) {
  // READ(10) has no field for the block size, so the drive must already be set to 2048 bytes; that
  // is the job of SetReadParameters below.
  auto [r1, read] = Run([&] { return scsi->ReadDataSectors(buffer, 2048, 3, 16); });
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(read, (std::vector<Bytes>{{0x28, 0, 0, 0, 0, 16, 0, 0, 3, 0}}));

  // Audio with 2352-byte blocks is accepted without a command.
  auto [r2, audio] = Run([&] { return scsi->SetReadParameters(0, 2352); });
  EXPECT_EQ(r2, 0);
  EXPECT_TRUE(audio.empty());

  // Uses the log directly because the parameter list is needed, which Run does not return.
  bus->ClearLog();
  EXPECT_EQ(scsi->SetReadParameters(1, 2048), 0);
  auto selects = bus->LogOf(0x15);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0].cdb, (Bytes{0x15, 0x10, 0, 0, 12, 0}));  // page format, 12 bytes
  const Bytes& list = selects[0].dataOut;
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(Bytes(list.begin(), list.begin() + 3), (Bytes{0, 0, 0}));
  EXPECT_EQ(list[3], 8);  // one block descriptor
  // The last three bytes of the block descriptor are the block length, high byte first: 0x000800
  // is 2048.
  EXPECT_EQ(Bytes(list.begin() + 4, list.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0x00}));

  // The generic SCSI reader reports success for a speed request but sends nothing.
  auto [r3, speed] = Run([&] { return scsi->SetReadSpeed(255, 0); });
  EXPECT_EQ(r3, 0);
  EXPECT_TRUE(speed.empty());
}

TEST_F(ReaderSlots, MmcReaderParametersAndSpeed) {
  // Nothing is sent here because an MMC read names the sector type in its own CDB.
  auto [r1, none] = Run([&] { return mmc->SetReadParameters(1, 2048); });
  EXPECT_EQ(r1, 0);
  EXPECT_TRUE(none.empty());

  auto [r2, speed] = Run([&] { return mmc->SetReadSpeed(255, 0); });
  EXPECT_EQ(r2, 0);
  ASSERT_EQ(speed.size(), 1u);
  // 255 asks for the maximum, which goes out as 0xFFFF. The write speed in bytes 4 and 5 is 0xFFFF
  // in both calls.
  EXPECT_EQ(Bytes(speed[0].begin(), speed[0].begin() + 6), (Bytes{0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  auto [r3, speed3] = Run([&] { return mmc->SetReadSpeed(3, 0); });
  EXPECT_EQ(r3, 0);
  ASSERT_EQ(speed3.size(), 1u);
  // The argument is an index and not a factor: 3 becomes 0x0423, or 1059 kB/s, about six times the
  // single speed of 176.4.
  EXPECT_EQ(Bytes(speed3[0].begin(), speed3[0].begin() + 6), (Bytes{0xBB, 0, 0x04, 0x23, 0xFF, 0xFF}));

  bus->ClearLog();
  EXPECT_EQ(mmc->SetBlockLength(0, 2048, 0), 0);
  auto selects = bus->LogOf(0x55);
  ASSERT_EQ(selects.size(), 1u);
  // 8 bytes of header and 8 of block descriptor. The ten-byte command's header is twice as long as
  // the six-byte one's, so the descriptor length stands in byte 7 and not in byte 3.
  EXPECT_EQ(selects[0].cdb[8], 16);
  const Bytes& list = selects[0].dataOut;
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[7], 8);
  EXPECT_EQ(Bytes(list.begin() + 8, list.end()), (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0x00}));
}

// MMC data reads carry the sector type the checked form stored.
TEST_F(ReaderSlots, MmcDataReadsUseTheStoredSectorType) {
  // Byte 1 is the expected sector type shifted left by two: 0x08 is mode 1, 0x10 mode 2 form 1,
  // 0x0C formless mode 2 and 0 any type. The flags say which parts are returned: 0x10 is user
  // data, 0x78 adds headers and error correction, and 0xF8 also the 12 sync bytes, which is the
  // step from 2340 to 2352.
  struct Case {
    uint8_t type;
    uint32_t blockSize;
    uint8_t byte1, flags;
  } cases[] = {
      {1, 2048, 0x08, 0x10}, {2, 2048, 0x10, 0x10}, {2, 2336, 0x0C, 0x10},
      {1, 2340, 0x00, 0x78}, {1, 2352, 0x00, 0xF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << c.blockSize);
    // Has to come before the read, which takes the sector type from what this call stored.
    ASSERT_EQ(mmc->SetReadParametersChecked(c.type, c.blockSize, false), 0);
    auto [r, cdbs] = Run([&] { return mmc->ReadDataSectors(buffer, c.blockSize, 2, 100); });
    EXPECT_EQ(r, 0);
    ASSERT_EQ(cdbs.size(), 1u);
    EXPECT_EQ(cdbs[0][0], 0xBE);
    EXPECT_EQ(cdbs[0][1], c.byte1);
    EXPECT_EQ(cdbs[0][5], 100);
    EXPECT_EQ(cdbs[0][8], 2);
    EXPECT_EQ(cdbs[0][9], c.flags);
  }
}

TEST_F(ReaderSlots, SharedSlots) {
  // Both readers must send identical commands here. In START STOP UNIT byte 4, 0x02 ejects and
  // 0x03 loads and starts; the TOC format 1 goes into the top two bits of the last byte, giving
  // 0x40.
  for (CCdReader* r : {scsi, mmc}) {
    auto [e, eject] = Run([&] { return r->EjectDisc(); });
    EXPECT_EQ(eject, (std::vector<Bytes>{{0x1B, 0, 0, 0, 0x02, 0}}));
    auto [l, load] = Run([&] { return r->LoadDisc(); });
    EXPECT_EQ(load, (std::vector<Bytes>{{0x1B, 0, 0, 0, 0x03, 0}}));
    auto [t, toc] = Run([&] { return r->ReadToc(buffer, 12, 1); });
    EXPECT_EQ(toc, (std::vector<Bytes>{{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0x40}}));
  }
}

TEST_F(ReaderSlots, ModePagesGoThroughTheirCommandSize) {
  // A page answer to MODE SENSE, then the select the slot sends back.
  struct Case {
    const char* name;
    bool mmcReader;
    uint8_t page;
    uint8_t sense, select;
    int32_t (*slot)(CCdReader*);
    uint8_t byte2, byte3;  // page bytes 2 and 3 sent back
  } cases[] = {
      {"recovery, 6-byte", false, 0x01, 0x1A, 0x15, [](CCdReader* r) { return r->SetErrorRecovery(1, 3); }, 1, 3},
      {"recovery, 10-byte", true, 0x01, 0x5A, 0x55, [](CCdReader* r) { return r->SetErrorRecovery(1, 3); }, 1, 3},
      {"timer, 6-byte", false, 0x0D, 0x1A, 0x15, [](CCdReader* r) { return r->SetInactivityTimer(9); }, 0, 0xA9},
      {"timer, 10-byte", true, 0x0D, 0x5A, 0x55, [](CCdReader* r) { return r->SetInactivityTimer(9); }, 0, 0xA9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCdReader* r = c.mmcReader ? mmc : scsi;
    // Page bytes 2 and 3 start as 0x00 and 0xA5: the timer keeps the high nibble.
    Bytes page = {c.page, 6, 0, 0xA5, 0, 0, 0, 0};
    // The length field does not count itself: 16 bytes give 14 with the two-byte field of MODE
    // SENSE(10), and 12 bytes give 11 with the one-byte field of MODE SENSE(6). No block
    // descriptor is present, so the page follows the header at once.
    Bytes header = c.mmcReader ? Bytes{0, 14, 0, 0, 0, 0, 0, 0} : Bytes{11, 0, 0, 0};
    Bytes answer = header;
    answer.insert(answer.end(), page.begin(), page.end());
    // The recovery cases start with a zero byte 3. The timer cases keep 0xA5, so that a timer of 9
    // has to come back as 0xA9.
    if (c.page == 0x01) answer[header.size() + 3] = 0;
    // Queued before the slot runs, for the drive under test and for its form of MODE SENSE.
    bus->Queue(c.mmcReader ? 1 : 0, c.mmcReader ? 2 : 1, 0, aspi::ScriptedAnswer::Good(answer, c.sense));
    bus->ClearLog();
    EXPECT_EQ(c.slot(r), 0);
    auto senses = bus->LogOf(c.sense);
    auto selects = bus->LogOf(c.select);
    ASSERT_EQ(senses.size(), 1u);
    // The page code is the low six bits; the upper two are masked off because they carry the page
    // control.
    EXPECT_EQ(senses[0].cdb[2] & 0x3F, c.page);
    ASSERT_EQ(selects.size(), 1u);
    const Bytes& sent = selects[0].dataOut;
    // Checked before the bytes up to page byte 3 are indexed. The full length of the list is left
    // open.
    ASSERT_GE(sent.size(), header.size() + 4);
    EXPECT_EQ(sent[header.size()] & 0x3F, c.page);
    EXPECT_EQ(sent[header.size() + 2], c.byte2);
    EXPECT_EQ(sent[header.size() + 3], c.byte3);
  }
}

}  // namespace
