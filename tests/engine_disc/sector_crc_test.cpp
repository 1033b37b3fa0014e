// CRCs, scrambler and P/Q parity of the sector formatter against the
// published check values and an independent reference of the product code.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/disc/sector.h"
#include "engine_disc/rspc_reference.h"

namespace {

const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

struct Crc16Case {
  const char* name;
  uint16_t poly;
  bool reflectedTable;
  uint16_t init;
  uint16_t xorOut;
  bool reflectIn;
  bool reflectOut;
  uint16_t check;
};

TEST(SectorCrc, Crc16CheckValues) {
  const Crc16Case cases[] = {
      // The CD-TEXT pack CRC: CCITT, initial 0, inverted.
      {"cd-text", 0x1021, false, 0x0000, 0xFFFF, false, false, 0xCE3C},
      {"xmodem", 0x1021, false, 0x0000, 0x0000, false, false, 0x31C3},
      {"ccitt-false", 0x1021, false, 0xFFFF, 0x0000, false, false, 0x29B1},
      // Reflected arithmetic through a plain table and bit reversals.
      {"kermit via reflection", 0x1021, false, 0x0000, 0x0000, true, true, 0x2189},
      // The same through a reflected table.
      {"kermit reflected table", 0x8408, true, 0x0000, 0x0000, false, false, 0x2189},
  };
  for (const auto& c : cases) {
    Crc16Table t;
    MakeCrc16Table(&t, c.poly, c.reflectedTable);
    EXPECT_EQ(ComputeCrc16(t, kCheck, sizeof(kCheck), c.init, c.xorOut, c.reflectedTable,
                           c.reflectIn, c.reflectOut),
              c.check)
        << c.name;
  }
  EXPECT_EQ(ComputeCrc16(CcittTable(), kCheck, sizeof(kCheck), 0, 0xFFFF, false, false, false),
            0xCE3C);
}

TEST(SectorCrc, Crc32CheckValues) {
  // The EDC: reflected, initial 0, no final XOR.
  EXPECT_EQ(ComputeCrc32(EdcTable(), kCheck, sizeof(kCheck), 0, 0, true, false, false),
            0x6EC2EDC4u);
  EXPECT_EQ(EdcCrc(kCheck, sizeof(kCheck)), 0x6EC2EDC4u);
  EXPECT_EQ(ComputeCrc32(StandardCrc32Table(), kCheck, sizeof(kCheck), 0xFFFFFFFFu, 0xFFFFFFFFu,
                         true, false, false),
            0xCBF43926u);
  Crc32Table plain;
  MakeCrc32Table(&plain, 0x04C11DB7u, false);
  // BZIP2 form (plain), and the standard form again through bit reversals.
  EXPECT_EQ(ComputeCrc32(plain, kCheck, sizeof(kCheck), 0xFFFFFFFFu, 0xFFFFFFFFu, false, false,
                         false),
            0xFC891918u);
  EXPECT_EQ(ComputeCrc32(plain, kCheck, sizeof(kCheck), 0xFFFFFFFFu, 0xFFFFFFFFu, false, true,
                         true),
            0xCBF43926u);
}

TEST(SectorCrc, FastEdcMatchesTableWalkAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(2400);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t offset : {0u, 1u, 3u, 7u}) {
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 2048u, 2064u, 2332u}) {
      EXPECT_EQ(EdcCrc(buf.data() + offset, len),
                ComputeCrc32(EdcTable(), buf.data() + offset, len, 0, 0, true, false, false))
          << offset << " " << len;
    }
  }
}

TEST(SectorScrambler, FirstBytesAndInvolution) {
  // ECMA-130 Annex B: the sequence after the 12 sync bytes.
  const uint8_t expected[] = {0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E, 0x80, 0x08, 0x60, 0x06,
                              0xA8, 0x02, 0xFE, 0x81, 0x80, 0x60, 0x60, 0x28, 0x28, 0x1E, 0x9E, 0x88};
  const uint8_t* seq = ScramblerSequence();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(seq[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(seq + 12, expected, sizeof(expected)));
  // The register has period 2^15 - 1, longer than a sector: no byte pattern
  // of the sequence repeats after 15 bits, and it never goes all zero.
  int zeroRun = 0;
  for (size_t i = 12; i < CD_SECTOR_SIZE; ++i) {
    zeroRun = seq[i] == 0 ? zeroRun + 1 : 0;
    EXPECT_LT(zeroRun, 2) << i;
  }

  std::mt19937 rng(3);
  uint8_t sector[CD_SECTOR_SIZE];
  for (auto& b : sector) b = static_cast<uint8_t>(rng());
  uint8_t copy[CD_SECTOR_SIZE];
  std::memcpy(copy, sector, sizeof(copy));
  TransformSector(sector, false, false, true);
  EXPECT_EQ(0, std::memcmp(sector, copy, 12));
  EXPECT_NE(0, std::memcmp(sector + 12, copy + 12, CD_SECTOR_SIZE - 12));
  TransformSector(sector, false, false, true);
  EXPECT_EQ(0, std::memcmp(sector, copy, sizeof(copy)));
}

TEST(SectorTransform, ByteAndWordSwap) {
  uint8_t s[CD_SECTOR_SIZE];
  for (size_t i = 0; i < CD_SECTOR_SIZE; ++i) s[i] = static_cast<uint8_t>(i);
  TransformSector(s, true, false, false);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 0);
  TransformSector(s, true, true, false);
  // Bytes back in place, then the two words of each pair exchanged.
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(s[3], 1);
}

// A sector with a Mode 1 or Mode 2 header, random body, EDC and parity.
void RandomSector(uint8_t* s, uint8_t mode, std::mt19937& rng) {
  for (size_t i = 0; i < CD_SECTOR_SIZE; ++i) s[i] = static_cast<uint8_t>(rng());
  s[15] = mode;
  if (mode == 1) std::memset(s + 2068, 0, 8);
  if (mode == 2) s[18] &= static_cast<uint8_t>(~0x20);  // Form 1
  ComputeEdc(s, true);
  ComputeEcc(s, false);
}

void ExpectAllSyndromesZero(const uint8_t* base, const char* what) {
  for (int c = 0; c < 86; ++c) {
    const auto s = rspc::Check(base, rspc::PWord(c));
    ASSERT_EQ(s.s0 | s.s1, 0) << what << " P column " << c;
  }
  for (int d = 0; d < 52; ++d) {
    const auto s = rspc::Check(base, rspc::QWord(d));
    ASSERT_EQ(s.s0 | s.s1, 0) << what << " Q diagonal " << d;
  }
}

TEST(SectorEcc, EveryCodeWordOfEncodedSectorsIsValid) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    uint8_t s[CD_SECTOR_SIZE];
    RandomSector(s, 1, rng);
    ExpectAllSyndromesZero(s + 12, "mode 1");

    // Mode 2: the header takes part as zeros and is kept.
    RandomSector(s, 2, rng);
    uint8_t header[4];
    std::memcpy(header, s + 12, 4);
    std::memset(s + 12, 0, 4);
    ExpectAllSyndromesZero(s + 12, "mode 2");
    std::memcpy(s + 12, header, 4);
    uint8_t again[CD_SECTOR_SIZE];
    std::memcpy(again, s, sizeof(again));
    ComputeEcc(again, false);
    EXPECT_EQ(0, std::memcmp(again, s, sizeof(again)));
  }
}

TEST(SectorEcc, OneCorruptedByteIsLocatedAndCorrected) {
  // Offsets from byte 12: header, user data, EDC, P parity, Q parity.
  const struct {
    const char* where;
    int offset;
  } cases[] = {{"header", 1}, {"first data", 4}, {"data", 1000}, {"last data", 2051},
               {"edc", 2053}, {"p parity", 2100}, {"q parity", 2300}, {"last q", 2339}};
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    uint8_t s[CD_SECTOR_SIZE];
    RandomSector(s, 1, rng);
    uint8_t good[CD_SECTOR_SIZE];
    std::memcpy(good, s, sizeof(good));
    uint8_t* base = s + 12;
    base[c.offset] ^= 0x5A;

    // Every code word through the byte sees it; each locates it alone.
    bool foundP = false;
    for (int col = 0; col < 86 && c.offset < 2236; ++col) {
      const auto w = rspc::PWord(col);
      uint8_t trial[CD_SECTOR_SIZE];
      std::memcpy(trial, s, sizeof(trial));
      const auto at = rspc::CorrectOne(trial + 12, w);
      if (at) {
        EXPECT_EQ(*at, c.offset) << c.where;
        EXPECT_EQ(0, std::memcmp(trial, good, sizeof(good))) << c.where;
        foundP = true;
      }
    }
    if (c.offset < 2236) {
      EXPECT_TRUE(foundP) << c.where;
    }
    bool foundQ = false;
    for (int d = 0; d < 52; ++d) {
      uint8_t trial[CD_SECTOR_SIZE];
      std::memcpy(trial, s, sizeof(trial));
      const auto at = rspc::CorrectOne(trial + 12, rspc::QWord(d));
      if (at) {
        EXPECT_EQ(*at, c.offset) << c.where;
        EXPECT_EQ(0, std::memcmp(trial, good, sizeof(good))) << c.where;
        foundQ = true;
      }
    }
    EXPECT_TRUE(foundQ) << c.where;
  }
}

TEST(SectorEcc, SkippingZeroColumnsMatchesFullParityOfEmptySectors) {
  // Empty sectors: only header and EDC are nonzero; try many addresses and
  // both modes (the Mode 2 header counts as zero, leaving the EDC).
  for (int mode : {1, 2}) {
    for (uint32_t seed = 0; seed < 64; ++seed) {
      uint8_t a[CD_SECTOR_SIZE] = {};
      std::mt19937 rng(seed);
      a[12] = static_cast<uint8_t>(rng());
      a[13] = static_cast<uint8_t>(rng());
      a[14] = static_cast<uint8_t>(rng());
      a[15] = static_cast<uint8_t>(mode);
      ComputeEdc(a, true);
      uint8_t b[CD_SECTOR_SIZE];
      std::memcpy(b, a, sizeof(b));
      // Garbage in the parity area must not survive either way.
      std::memset(b + 2076, 0xEE, CD_SECTOR_SIZE - 2076);
      ComputeEcc(a, false);
      ComputeEcc(b, true);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << "mode " << mode << " seed " << seed;
    }
  }
}

}  // namespace
