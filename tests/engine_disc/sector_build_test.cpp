// Complete sectors: headers, the forms of Mode 2, empty sectors, gap blocks
// and the reader helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/disc/sector.h"
#include "engine_disc/rspc_reference.h"

namespace {

// Builds sectors with BuildSector and BuildGapSector and checks them at fixed offsets: sync at 0,
// address at 12 to 14, mode at 15, then body, EDC and parity. EDC fields are compared with the
// engine's own EdcCrc, while parity is judged by the syndromes of the separate rspc reference.
// Several tests reuse one stack buffer without clearing it, so fields expected to be zero have to
// be written by the builder. The last two tests run reader helpers on buffers made by hand.
const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// Puts the lowest byte first whatever the host byte order; the top byte is widened to unsigned
// because 0x80 << 24 does not fit a signed int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// An empty range counts as zero, which the 2352-byte gap blocks need: nothing follows their
// sector.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Syndromes of every P and Q word, with the header taken as zero for Mode 2.
bool ParityValid(const uint8_t* sector) {
  // Works on a copy so that clearing the header leaves the caller's sector intact for later
  // checks.
  uint8_t copy[CD_SECTOR_SIZE];
  std::memcpy(copy, sector, sizeof(copy));
  if (copy[15] == 2) std::memset(copy + 12, 0, 4);
  // A P word takes 26 bytes 86 apart, so the 86 columns cover offsets 0 to 2235 from byte 12, P
  // parity included.
  for (int c = 0; c < 86; ++c) {
    const auto s = rspc::Check(copy + 12, rspc::PWord(c));
    if (s.s0 | s.s1) return false;
  }
  // Q words take 43 bytes from that same area, so P parity must be computed before Q, plus two of
  // their own from offset 2236 on.
  for (int d = 0; d < 52; ++d) {
    const auto s = rspc::Check(copy + 12, rspc::QWord(d));
    if (s.s0 | s.s1) return false;
  }
  return true;
}

TEST(SectorBuild, Headers) {
  // The address is lba + 150 as BCD minutes, seconds and frames, 75 frames a second: 333000 gives
  // 333150 frames, or 4442 seconds, hence 74:02:00. Below -150 it wraps from the top, so -151 and
  // 449849 share 99:59:74. Lead-in adds 0xA0 to the minute byte modulo 256: 0x99 becomes 0x39.
  const struct {
    int32_t lba;
    bool leadIn;
    uint8_t m, s, f;
  } cases[] = {
      {0, false, 0x00, 0x02, 0x00},     {0, true, 0xA0, 0x02, 0x00},
      {-150, false, 0x00, 0x00, 0x00},  {-151, false, 0x99, 0x59, 0x74},
      {-151, true, 0x39, 0x59, 0x74},   {4350, false, 0x01, 0x00, 0x00},
      {333000, false, 0x74, 0x02, 0x00}, {449849, false, 0x99, 0x59, 0x74},
  };
  for (const auto& c : cases) {
    uint8_t s[CD_SECTOR_SIZE];
    // Scrambling, the last argument, stays off because it would alter the header read below.
    ASSERT_EQ(BuildSector(s, SECTOR_MODE1, c.lba, nullptr, nullptr, false, c.leadIn, false), 0);
    EXPECT_EQ(0, std::memcmp(s, kSync, 12));
    EXPECT_EQ(s[12], c.m) << c.lba;
    EXPECT_EQ(s[13], c.s) << c.lba;
    EXPECT_EQ(s[14], c.f) << c.lba;
    EXPECT_EQ(s[15], 1);
  }
}

TEST(SectorBuild, EmptyMode1AtZero) {
  uint8_t s[CD_SECTOR_SIZE];
  ASSERT_EQ(BuildSector(s, SECTOR_MODE1, 0, nullptr, nullptr, false, false, false), 0);
  const uint8_t header[4] = {0x00, 0x02, 0x00, 0x01};
  EXPECT_EQ(0, std::memcmp(s + 12, header, 4));
  EXPECT_TRUE(AllZero(s + 16, 2048));
  // The CRC starts at 0 without a final XOR, so zero bytes alone would give 0; sync and header
  // make it nonzero here, which exposes a skipped EDC.
  EXPECT_NE(Le32(s + 2064), 0u);
  EXPECT_EQ(Le32(s + 2064), EdcCrc(s, 2064));
  EXPECT_TRUE(AllZero(s + 2068, 8));
  uint8_t full[CD_SECTOR_SIZE];
  std::memcpy(full, s, sizeof(full));
  // Parity recomputed without the zero-column shortcut must change nothing, so an empty sector
  // carries the same parity as a full calculation.
  ComputeEcc(full, false);
  EXPECT_EQ(0, std::memcmp(full, s, sizeof(full)));
  EXPECT_TRUE(ParityValid(s));
}

TEST(SectorBuild, DataSectorsOfEveryKind) {
  std::mt19937 rng(9);
  // Sized for the raw kind, which copies all 2352 bytes; the other kinds take a prefix of it.
  std::vector<uint8_t> data(2352);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint8_t sub1[4] = {0x01, 0x02, 0x08, 0x00};  // Form 1
  const uint8_t sub2[4] = {0x01, 0x02, 0x28, 0x00};  // Form 2
  uint8_t s[CD_SECTOR_SIZE];

  ASSERT_EQ(BuildSector(s, SECTOR_MODE1, 1000, nullptr, data.data(), false, false, false), 0);
  EXPECT_EQ(0, std::memcmp(s + 16, data.data(), 2048));
  EXPECT_EQ(Le32(s + 2064), EdcCrc(s, 2064));
  EXPECT_TRUE(ParityValid(s));

  // The 2336 data bytes reach the end of the sector (16 + 2336 = 2352), leaving no room for a
  // generated EDC or parity.
  ASSERT_EQ(BuildSector(s, SECTOR_MODE2, 1000, nullptr, data.data(), false, false, false), 0);
  EXPECT_EQ(s[15], 2);
  EXPECT_EQ(0, std::memcmp(s + 16, data.data(), 2336));

  ASSERT_EQ(BuildSector(s, SECTOR_MODE2_FORM1, 1000, sub1, data.data(), false, false, false), 0);
  EXPECT_EQ(0, std::memcmp(s + 16, sub1, 4));
  EXPECT_EQ(0, std::memcmp(s + 20, sub1, 4));
  EXPECT_EQ(0, std::memcmp(s + 24, data.data(), 2048));
  // The EDC covers both subheader copies and the data, 8 + 2048 = 2056 bytes from byte 16, and not
  // the header.
  EXPECT_EQ(Le32(s + 2072), EdcCrc(s + 16, 2056));
  EXPECT_TRUE(ParityValid(s));
  const uint8_t header[4] = {s[12], s[13], s[14], s[15]};
  EXPECT_EQ(header[3], 2);  // restored after the parity

  // Form 2 has an optional EDC: 8 + 2324 = 2332 bytes from byte 16 put its field at 2348, which
  // holds zero when the flag is off.
  for (bool edc : {false, true}) {
    ASSERT_EQ(BuildSector(s, SECTOR_MODE2_FORM2, 1000, sub2, data.data(), edc, false, false), 0);
    EXPECT_EQ(0, std::memcmp(s + 24, data.data(), 2324));
    EXPECT_EQ(Le32(s + 2348), edc ? EdcCrc(s + 16, 2332) : 0u);
    // The returned value is the real CRC even in the round where the stored field is zero.
    EXPECT_EQ(ComputeEdc(s, false), EdcCrc(s + 16, 2332));
  }

  ASSERT_EQ(BuildSector(s, SECTOR_RAW, 5, nullptr, data.data(), false, false, true), 0);
  EXPECT_EQ(0, std::memcmp(s, data.data(), CD_SECTOR_SIZE));  // raw is never scrambled
  ASSERT_EQ(BuildSector(s, SECTOR_RAW, 5, nullptr, nullptr, false, false, false), 0);
  EXPECT_TRUE(AllZero(s, CD_SECTOR_SIZE));

  EXPECT_EQ(BuildSector(s, 0, 5, nullptr, data.data(), false, false, false), -144);
  EXPECT_EQ(BuildSector(s, 7, 5, nullptr, data.data(), false, false, false), -144);
}

TEST(SectorBuild, EmptySectors) {
  uint8_t s[CD_SECTOR_SIZE];
  // Mode 2 Form 2: the form bit in both subheader copies, no EDC.
  ASSERT_EQ(BuildSector(s, SECTOR_MODE2_FORM2, 0, nullptr, nullptr, true, false, false), 0);
  EXPECT_EQ(s[15], 2);
  EXPECT_EQ(s[18], 0x20);
  EXPECT_EQ(s[22], 0x20);
  // The call passes true for the EDC flag, yet an empty Form 2 sector keeps the field zero.
  EXPECT_EQ(Le32(s + 2348), 0u);
  // Form 1 without data: a Mode 2 header over the zero body of Mode 0, no
  // EDC and no parity.
  ASSERT_EQ(BuildSector(s, SECTOR_MODE2_FORM1, 0, nullptr, nullptr, false, false, false), 0);
  EXPECT_EQ(0, std::memcmp(s, kSync, 12));
  EXPECT_EQ(s[12], 0x00);
  EXPECT_EQ(s[13], 0x02);
  EXPECT_EQ(s[15], 2);
  EXPECT_TRUE(AllZero(s + 16, 2336));
  ASSERT_EQ(BuildSector(s, SECTOR_MODE0, 0, nullptr, nullptr, false, false, false), 0);
  EXPECT_EQ(s[15], 0);
  EXPECT_TRUE(AllZero(s + 16, 2336));
  // Empty Mode 1 sectors at many addresses keep full parity.
  for (int32_t lba : {-150, 1, 74, 75, 4499, 100000, 449849}) {
    // The addresses run from 00:00:00 at -150 to 99:59:74 at 449849; 74 and 75 straddle a second,
    // 00:02:74 and 00:03:00.
    ASSERT_EQ(BuildSector(s, SECTOR_MODE1, lba, nullptr, nullptr, false, false, false), 0);
    EXPECT_TRUE(ParityValid(s)) << lba;
  }
}

TEST(SectorBuild, ScramblingKeepsSyncAndUndoes) {
  std::vector<uint8_t> data(2048, 0x5A);
  uint8_t plain[CD_SECTOR_SIZE];
  uint8_t scrambled[CD_SECTOR_SIZE];
  BuildSector(plain, SECTOR_MODE1, 77, nullptr, data.data(), false, false, false);
  BuildSector(scrambled, SECTOR_MODE1, 77, nullptr, data.data(), false, false, true);
  EXPECT_EQ(0, std::memcmp(scrambled, kSync, 12));
  // Without this check the round trip below would also pass if scrambling did nothing.
  EXPECT_FALSE(CompareSectors(plain, scrambled));
  // The first 12 bytes of the sequence are zero, which is why the sync survives the XOR.
  for (size_t i = 0; i < CD_SECTOR_SIZE; ++i) {
    ASSERT_EQ(scrambled[i], plain[i] ^ ScramblerSequence()[i]) << i;
  }
  // A second XOR with the same sequence restores the plain sector.
  TransformSector(scrambled, false, false, true);
  EXPECT_TRUE(CompareSectors(plain, scrambled));
}

TEST(SectorBuild, GapSectors) {
  const struct {
    int32_t type;
    uint16_t block;
    bool form2;
    int32_t code;
    int mode;  // -1: all zero
  } cases[] = {
      {0, 2352, false, 0, -1}, {0, 2448, false, 0, -1}, {1, 2048, false, 0, -1},
      {1, 2352, false, 0, 1},  {1, 2368, false, 0, 1},  {2, 2352, false, 0, 2},
      {2, 2352, true, 0, 2},   {2, 2336, false, 0, 2},  {1, 2000, false, -143, -1},
      {3, 2352, false, -144, -1},
  };
  for (const auto& c : cases) {
    // One byte more than the largest block, 2448, so that out[c.block] exists for each row as a
    // guard; the 0xEE fill also reveals bytes left unwritten.
    std::vector<uint8_t> out(2449, 0xEE);
    EXPECT_EQ(BuildGapSector(out.data(), c.type, c.block, 10, c.form2, false), c.code)
        << c.type << "/" << c.block;
    if (c.code != 0) continue;
    if (c.mode < 0) {
      EXPECT_TRUE(AllZero(out.data(), c.block)) << c.type << "/" << c.block;
    } else if (c.block == 2336) {
      // A 2336-byte block leaves out the 16 bytes of sync and header, so there is no mode byte to
      // check.
      EXPECT_TRUE(AllZero(out.data(), 2336));
    } else {
      EXPECT_EQ(0, std::memcmp(out.data(), kSync, 12));
      EXPECT_EQ(out[15], c.mode);
      EXPECT_EQ(out[18], c.form2 ? 0x20 : 0x00);
      // Whatever follows the sector must be zero: 16 bytes for a 2368-byte block, none for 2352.
      EXPECT_TRUE(AllZero(out.data() + CD_SECTOR_SIZE, c.block - CD_SECTOR_SIZE));
    }
    EXPECT_EQ(out[c.block], 0xEE) << "wrote past the block";
  }
}

TEST(SectorHelpers, QSubcodeToBcd) {
  std::vector<uint8_t> buf(2 * 2368, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* q = buf.data() + i * 2368 + 2352;
    // Bytes 1 to 5 and 7 to 9 are expected in BCD, so 59 becomes 0x59; the first byte and the last
    // two must stay as they are.
    const uint8_t binary[12] = {0x41, 12, 1, 2, 59, 74, 0, 45, 30, 10, 0xAB, 0xCD};
    std::memcpy(q, binary, 12);
  }
  std::vector<uint8_t> other = buf;
  // A block size of 2352 has no room for subcode, so the call must leave the buffer alone.
  FixQSubcodeBcd(other.data(), 2352, 2);
  EXPECT_EQ(other, buf);
  FixQSubcodeBcd(buf.data(), 2368, 2);
  for (int i = 0; i < 2; ++i) {
    const uint8_t* q = buf.data() + i * 2368 + 2352;
    const uint8_t bcd[12] = {0x41, 0x12, 0x01, 0x02, 0x59, 0x74, 0, 0x45, 0x30, 0x10, 0xAB, 0xCD};
    EXPECT_EQ(0, std::memcmp(q, bcd, 12)) << i;
  }
}

TEST(SectorHelpers, CompareSectors) {
  std::vector<uint8_t> a(CD_SECTOR_SIZE, 3);
  std::vector<uint8_t> b = a;
  EXPECT_TRUE(CompareSectors(a.data(), b.data()));
  // Flipping one bit of the last byte shows that the comparison runs to the end of the sector.
  b[CD_SECTOR_SIZE - 1] ^= 1;
  EXPECT_FALSE(CompareSectors(a.data(), b.data()));
}

}  // namespace
