// The media catalog number and ISRC checks on READ SUB-CHANNEL answers, and
// the sync-pattern test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/extract/overlap.h"
#include "engine/extract/subchannel_codes.h"

namespace {

// Feeds hand-built 48-byte answers to the two code parsers, and a sector to the sync check. Bit 7
// of byte 8 marks a code as present and its text starts at byte 9, which leaves room for 39
// characters. A rejected answer must return 0 and leave the output buffer untouched.
std::vector<uint8_t> Answer(bool valid, const std::string& text) {
  std::vector<uint8_t> a(48, 0);
  a[8] = valid ? 0x80 : 0x00;
  std::memcpy(&a[9], text.data(), std::min<size_t>(text.size(), 39));
  return a;
}

TEST(SubchannelCodes, MediaCatalogNumber) {
  struct Case {
    bool valid;
    const char* text;
    int32_t result;
  } cases[] = {
      {true, "0123456789012", 1},
      {false, "0123456789012", 0},  // MCVal clear
      {true, "012345678901A", 0},
      {true, "01234 6789012", 0},
      {true, "012345678901", 0},  // twelve digits and a NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[13];
    // The filler exposes a partial copy; the 13 bytes hold no terminator, so the strings below
    // take an explicit length.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ParseMediaCatalogNumber(Answer(c.valid, c.text).data(), out), c.result);
    if (c.result) {
      EXPECT_EQ(std::string(out, 13), c.text);
    } else {
      EXPECT_EQ(std::string(out, 13), std::string(13, '#'));  // nothing copied
    }
  }
}

// The first five characters may be upper-case letters or digits, as in GB0A1; the last seven must
// be digits, so USABCX912345 fails at its X.
TEST(SubchannelCodes, Isrc) {
  struct Case {
    bool valid;
    const char* text;
    int32_t result;
  } cases[] = {
      {true, "USABC9912345", 1},
      {true, "12345" "0000001", 1},
      {true, "GB0A10000001", 1},
      {false, "USABC9912345", 0},  // TCVal clear
      {true, "usABC9912345", 0},   // lower-case letter
      {true, "USABCX912345", 0},   // a letter in position 6
      {true, "USABC991234Z", 0},   // and at the end
      {true, "US-BC9912345", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[12];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ParseIsrc(Answer(c.valid, c.text).data(), out), c.result);
    EXPECT_EQ(std::string(out, 12), c.result ? std::string(c.text) : std::string(12, '#'));
  }
}

TEST(SubchannelCodes, NullArgumentsFindNothing) {
  char out[13];
  // The answer is valid, so the 0 for a null output buffer can only come from that null.
  std::vector<uint8_t> a = Answer(true, "0123456789012");
  EXPECT_EQ(ParseMediaCatalogNumber(nullptr, out), 0);
  EXPECT_EQ(ParseMediaCatalogNumber(a.data(), nullptr), 0);
  EXPECT_EQ(ParseIsrc(nullptr, out), 0);
}

TEST(SyncPattern, OnlyTheExactTwelveBytes) {
  uint8_t sector[2352] = {};
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(sector, sync, 12);
  EXPECT_TRUE(HasSyncPattern(sector));
  for (int i = 0; i < 12; ++i) {
    uint8_t copy[2352];
    std::memcpy(copy, sector, sizeof copy);
    // One flipped bit, 0x00 to 0x01 or 0xFF to 0xFE, in a fresh copy leaves exactly one wrong
    // byte.
    copy[i] ^= 0x01;
    EXPECT_FALSE(HasSyncPattern(copy)) << i;
  }
  EXPECT_FALSE(HasSyncPattern(nullptr));
}

}  // namespace
