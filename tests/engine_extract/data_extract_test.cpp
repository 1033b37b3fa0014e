// Data extraction over a reader on the scripted bus: the read size that a
// block size asks for, the recovery page around the loop, and the restore of
// mode 1 reading after success and after a failure.
#include <gtest/gtest.h>

#include <vector>

#include "engine/drivers/readers.h"
#include "engine/extract/extract.h"
#include "support/scripted_bus.h"
#include "engine_extract/engine_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DataExtract : public ScriptedBus {
 protected:
  CCdReader* reader = nullptr;

  void SetUp() override {
    MakeBus({"AIC78XX"});
    AddDrive(0, 0, 5, "UNKNOWN SCSI CD");
    // MODE SENSE(6) of page 1 answers a page whose bytes the select shows.
    aspi::ScriptedAnswer page = aspi::ScriptedAnswer::Good(
        {15, 0, 0, 0, 0x01, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x1A);
    page.times = 0;
    bus->Queue(0, 0, 0, page);
    Start();
    reader = dynamic_cast<CScsiCdReader*>(At(0, 0));
    ASSERT_NE(reader, nullptr);
  }
  // What the MODE SELECTs of the last run set: block lengths of block
  // descriptors and the (flags, retries) of page 1.
  struct Selects {
    std::vector<uint32_t> blockLengths;
    std::vector<std::pair<int, int>> recovery;
  };
  Selects Selected() const {
    Selects s;
    for (const auto& e : bus->LogOf(0x15)) {
      const Bytes& d = e.dataOut;
      if (d.size() >= 12 && d[3] == 8) {
        s.blockLengths.push_back(uint32_t{d[9]} << 16 | uint32_t{d[10]} << 8 | d[11]);
      } else if (d.size() >= 8 && (d[4] & 0x3F) == 1) {
        s.recovery.push_back({d[6], d[7]});
      }
    }
    return s;
  }
  static void Count(intptr_t user, const uint8_t*, uint32_t blockSize, uint32_t count) {
    *reinterpret_cast<uint64_t*>(user) += uint64_t{blockSize} * count;
  }
};

TEST_F(DataExtract, ReadSizesAndTheRecoveryPageAroundTheLoop) {
  struct Case {
    uint32_t blockSize;
    uint8_t recovery;
    uint32_t readSize;
    int flags;
  } cases[] = {
      {2048, 1, 2048, 1}, {2048, 0, 2048, 0}, {2336, 2, 2340, 0}, {2340, 0, 2340, 0},
      {2352, 0, 2352, 0}, {2368, 0, 2368, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blockSize);
    bus->ClearLog();
    uint64_t bytes = 0;
    ExtractSectors(reader, 1, c.blockSize, 16, 40, Count, reinterpret_cast<intptr_t>(&bytes), 0, 0,
                   c.recovery, 0, 0, 0);
    EXPECT_EQ(bytes, uint64_t{40} * c.blockSize);
    Selects s = Selected();
    EXPECT_EQ(s.blockLengths, (std::vector<uint32_t>{c.readSize, 2048}));
    EXPECT_EQ(s.recovery, (std::vector<std::pair<int, int>>{{c.flags, 3}, {0, 5}}));
    for (const auto& e : bus->LogOf(0x28)) EXPECT_LE(e.cdb[8], 65000 / c.readSize);
  }
}

TEST_F(DataExtract, RawBlocksOfA2340Reader) {
  reader->m_rawBlockSize = 2340;
  bus->ClearLog();
  uint64_t bytes = 0;
  ExtractSectors(reader, 1, 2352, 0, 10, Count, reinterpret_cast<intptr_t>(&bytes), 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(bytes, uint64_t{10} * 2352);
  EXPECT_EQ(Selected().blockLengths, (std::vector<uint32_t>{2340, 2048}));
}

TEST_F(DataExtract, FailureRestoresWithTheShorterRetryCount) {
  bus->Queue(0, 0, 0, aspi::ScriptedAnswer::CheckCondition(3, 0x11, 0, 0x28));
  bus->ClearLog();
  EXPECT_EQ(ThrownCode([&] { ExtractSectors(reader, 1, 2048, 0, 10, nullptr, 0, 0, 0, 0, 0, 0, 0); }),
            ERR_READ_DATA);
  Selects s = Selected();
  EXPECT_EQ(s.blockLengths, (std::vector<uint32_t>{2048, 2048}));
  EXPECT_EQ(s.recovery, (std::vector<std::pair<int, int>>{{0, 3}, {0, 3}}));
}

TEST_F(DataExtract, UnsupportedBlockSizeSendsNothing) {
  for (uint32_t size : {0u, 512u, 2332u, 2448u, 4096u}) {
    SCOPED_TRACE(size);
    bus->ClearLog();
    EXPECT_EQ(ThrownCode([&] { ExtractSectors(reader, 1, size, 0, 10, nullptr, 0, 0, 0, 0, 0, 0, 0); }),
              -143);
    EXPECT_TRUE(bus->Log().empty());
  }
}

TEST_F(DataExtract, AudioRestoresModeOneReading) {
  // A failed audio read still puts the reader back to mode 1, 2048 bytes.
  bus->Queue(0, 0, 0, aspi::ScriptedAnswer::CheckCondition(3, 0x11, 0, 0xD8));
  bus->ClearLog();
  EXPECT_EQ(ThrownCode([&] { ExtractSectors(reader, 0, 2352, 0, 10, nullptr, 0, 0, 0, 0, 0, 0, 0); }),
            ERR_READ_AUDIO);
  EXPECT_EQ(Selected().blockLengths, (std::vector<uint32_t>{2048}));
  EXPECT_EQ(reader->m_readSectorType, 1);
  EXPECT_EQ(reader->m_readBlockSize, 2048);
}

}  // namespace
