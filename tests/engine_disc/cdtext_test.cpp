// CD-TEXT packs: worked layouts, limits, and libcdio's parser reading them back.
#include <gtest/gtest.h>

#include <cdio/cdtext.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/disc/cdtext.h"
#include "engine/disc/sector.h"
#include "engine/engine.h"

namespace {

// Builds CD-TEXT packs and checks them byte by byte, by checksum, around the size limit and
// through libcdio's parser. Texts are set by slot, where 0 is the disc and higher numbers are
// tracks, and by kind. CountCdTextPacks gives the buffer size and BuildCdTextPacks then fills that
// buffer; Build joins the two steps and checks that they agree. Text packs come first and three
// size packs last, so the tests find the size packs by counting back from the end.
std::vector<uint8_t> Build(const CCdText& t) {
  std::vector<uint8_t> packs(static_cast<size_t>(t.CountCdTextPacks()) * CDTEXT_PACK_SIZE);
  const int n = t.BuildCdTextPacks(packs.data());
  EXPECT_EQ(static_cast<size_t>(n) * CDTEXT_PACK_SIZE, packs.size());
  return packs;
}

// Points into the caller's vector, so it is valid while that lives unchanged. The index is not
// checked.
const uint8_t* Pack(const std::vector<uint8_t>& packs, int i) {
  return packs.data() + static_cast<size_t>(i) * CDTEXT_PACK_SIZE;
}

void ExpectCrcValid(const std::vector<uint8_t>& packs) {
  for (size_t i = 0; i < packs.size() / CDTEXT_PACK_SIZE; ++i) {
    const uint8_t* p = Pack(packs, static_cast<int>(i));
    // Over the whole pack the inverted CRC leaves the CCITT residue of ~0.
    const uint16_t whole = ComputeCrc16(CcittTable(), p, 18, 0, 0, false, false, false);
    // The 18 bytes are 16 of content and two of checksum. Running over the stored checksum as well
    // leaves this fixed remainder for an intact pack; a single wrong bit gives another value.
    EXPECT_EQ(whole, 0x1D0F) << "pack " << i;
  }
}

TEST(CdText, SixLetterTitleAndThreeUntitledTracks) {
  CCdText t;
  t.SetTrackCount(3);
  t.SetText(0, CDTEXT_TITLE, "ABCDEF");
  // Untitled tracks still take a terminator: 6 letters, their zero and 3 more zeros make 10 bytes,
  // which fit one payload of 12. Three size packs bring the total to 4.
  ASSERT_EQ(t.CountCdTextPacks(), 4);
  const auto packs = Build(t);
  ASSERT_EQ(packs.size(), 4 * CDTEXT_PACK_SIZE);

  // Four header bytes come first: type, track, running pack number and character position. The
  // last two bytes of a pack, its checksum, are left to ExpectCrcValid.
  const uint8_t title[16] = {0x80, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Pack(packs, 0), title, 16));
  // The payload starts at byte 4. Here it names tracks 1 to 3, and byte 8 counts the one title
  // pack.
  const uint8_t size0[16] = {0x8F, 0, 1, 0, 1, 1, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  // Byte 11 counts the three size packs, and byte 12 is the number of the last pack, 3.
  const uint8_t size1[16] = {0x8F, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0};
  const uint8_t size2[16] = {0x8F, 2, 3, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(Pack(packs, 1), size0, 16));
  EXPECT_EQ(0, std::memcmp(Pack(packs, 2), size1, 16));
  EXPECT_EQ(0, std::memcmp(Pack(packs, 3), size2, 16));
  ExpectCrcValid(packs);
}

TEST(CdText, LongTextsCarryTheirCharacterPosition) {
  const struct {
    size_t length;
    std::vector<int> positions;  // of the title packs
  } cases[] = {
      {11, {0}},              // text and zero fill one payload exactly
      {12, {0, 12}},          // the zero alone opens a second pack
      {20, {0, 12}},
      {40, {0, 12, 15, 15}},  // the position field holds 15 at most
  };
  for (const auto& c : cases) {
    CCdText t;
    t.SetText(0, CDTEXT_TITLE, std::string(c.length, 'x'));
    const auto packs = Build(t);
    // Text and zero divided by 12, rounded up: 11 letters give 23 / 12 = 1, 12 give 24 / 12 = 2,
    // and 40 give 52 / 12 = 4.
    const size_t titlePacks = (c.length + 1 + 11) / 12;
    ASSERT_EQ(packs.size() / CDTEXT_PACK_SIZE, titlePacks + 3) << c.length;
    ASSERT_EQ(titlePacks, c.positions.size()) << c.length;
    for (size_t i = 0; i < titlePacks; ++i) {
      // The four packs of the 40 letter title start at characters 0, 12, 24 and 36, of which the
      // last two are stored as 15.
      EXPECT_EQ(Pack(packs, static_cast<int>(i))[3], c.positions[i]) << c.length << " pack " << i;
      EXPECT_EQ(Pack(packs, static_cast<int>(i))[1], 0);
    }
    ExpectCrcValid(packs);
  }
}

// 255 packs pass and 256 do not. 252 * 12 - 1 letters and their zero fill 252 packs, and the size
// packs make 255; one more letter opens another pack. A kind without text costs nothing, as the
// first row shows.
TEST(CdText, PackLimit) {
  // Text lengths of the disc title and performer; each text and its zero take
  // (length + 1) / 12 packs, rounded up, and three size packs follow.
  const struct {
    size_t title;
    size_t performer;
    int packs;
    bool accepted;
  } cases[] = {
      {0 + 11, 0, 1 + 3, true},
      {252 * 12 - 1, 0, 255, true},
      {252 * 12, 0, 256, false},
      {126 * 12 - 1, 126 * 12 - 1, 255, true},
      {126 * 12, 126 * 12 - 1, 256, false},
      {100000, 0, 3 + 8334, false},
  };
  for (const auto& c : cases) {
    CCdText t;
    t.SetText(0, CDTEXT_TITLE, std::string(c.title, 't'));
    t.SetText(0, CDTEXT_PERFORMER, std::string(c.performer, 'p'));
    // Counting does not fail above the limit: it returns the real number, and the throw comes from
    // building.
    const int count = t.CountCdTextPacks();
    EXPECT_EQ(count, c.packs) << c.title << "/" << c.performer;
    std::vector<uint8_t> packs(static_cast<size_t>(count) * CDTEXT_PACK_SIZE);
    if (c.accepted) {
      EXPECT_EQ(t.BuildCdTextPacks(packs.data()), count);
      // The size information counts the packs of each type.
      const uint8_t* size0 = Pack(packs, count - 3);
      // Bytes 8 and 9 count the title and performer packs, which together are everything but the
      // size packs.
      EXPECT_EQ(size0[8] + size0[9], count - 3);
      // Packs are numbered from 0, so with 255 of them the last number is 254.
      EXPECT_EQ(Pack(packs, count - 2)[12], count - 1);
      ExpectCrcValid(packs);
    } else {
      try {
        t.BuildCdTextPacks(packs.data());
        ADD_FAILURE() << "accepted " << count << " packs";
      } catch (MSGVEC* e) {
        EXPECT_EQ(e->code, -314);
        FreeEngineError(e);
      }
    }
  }
}

TEST(CdText, NoTextNoPacksAndSlotsOutOfRange) {
  CCdText t;
  t.SetTrackCount(5);
  EXPECT_EQ(t.CountCdTextPacks(), 0);
  // With nothing to write, a null buffer is accepted.
  EXPECT_EQ(t.BuildCdTextPacks(nullptr), 0);
  EXPECT_FALSE(t.SetText(100, CDTEXT_TITLE, "x"));
  EXPECT_FALSE(t.SetText(-1, CDTEXT_TITLE, "x"));
  EXPECT_FALSE(t.SetText(1, CDTEXT_KINDS, "x"));
  // A text beyond the track count does not count.
  EXPECT_TRUE(t.SetText(6, CDTEXT_TITLE, "beyond"));
  EXPECT_EQ(t.CountCdTextPacks(), 0);
  // Replacing a title, and clearing it again.
  t.SetText(2, CDTEXT_TITLE, "first");
  t.SetText(2, CDTEXT_TITLE, "second");
  EXPECT_EQ(t.Text(2, CDTEXT_TITLE), "second");
  // Setting an empty text is how a title is removed; with no other text left, the count drops back
  // to 0.
  t.SetText(2, CDTEXT_TITLE, "");
  EXPECT_EQ(t.CountCdTextPacks(), 0);
}

TEST(CdText, SubcodeSymbols) {
  // 18 bytes and 24 symbols of six bits are the same 144 bits.
  uint8_t pack[18];
  for (int i = 0; i < 18; ++i) pack[i] = 0xFF;
  uint8_t sym[24];
  PacksToSubcodeSymbols(sym, pack);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(sym[i], 0x3F) << i;
  // Reassembled six-bit groups give the pack back.
  for (int i = 0; i < 18; ++i) pack[i] = static_cast<uint8_t>(i * 37 + 5);
  PacksToSubcodeSymbols(sym, pack);
  uint8_t back[18] = {};
  int bit = 0;
  for (int s = 0; s < 24; ++s) {
    EXPECT_EQ(sym[s] & 0xC0, 0);
    for (int b = 5; b >= 0; --b, ++bit) {
      // Highest bit first: symbol 0 is the top six bits of byte 0, and symbol 1 joins its low two
      // bits with the top four of byte 1.
      if (sym[s] & (1 << b)) back[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  EXPECT_EQ(0, std::memcmp(back, pack, 18));
}

TEST(CdText, LibcdioReadsTitlesAndPerformersBack) {
  CCdText t;
  const int tracks = 7;
  t.SetTrackCount(tracks);
  // Eight entries for seven tracks, as index 0 is the disc. Track 2 has no title although its
  // neighbours do, so the later titles come back right only if its empty place is kept.
  std::vector<std::string> titles = {"A disc title that is longer than one pack",
                                     "One",
                                     "",
                                     "Three: a title crossing several packs of text",
                                     "Four",
                                     "Five",
                                     "Sixth song",
                                     "7"};
  std::vector<std::string> performers = {"The Band", "A", "Guest", "B and C", "D",
                                         "Someone else", "E", "X"};
  for (int i = 0; i <= tracks; ++i) {
    t.SetText(i, CDTEXT_TITLE, titles[i]);
    t.SetText(i, CDTEXT_PERFORMER, performers[i]);
  }
  auto packs = Build(t);
  ExpectCrcValid(packs);

  cdtext_t* parsed = cdtext_init();
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(cdtext_data_init(parsed, packs.data(), packs.size()), 0);
  for (int i = 0; i <= tracks; ++i) {
    const char* title = cdtext_get_const(parsed, CDTEXT_FIELD_TITLE, static_cast<track_t>(i));
    const char* performer =
        cdtext_get_const(parsed, CDTEXT_FIELD_PERFORMER, static_cast<track_t>(i));
    // A null from the parser counts as an empty text, which is what the untitled track expects.
    EXPECT_EQ(title ? std::string(title) : std::string(), titles[i]) << "track " << i;
    EXPECT_EQ(performer ? std::string(performer) : std::string(), performers[i]) << "track " << i;
  }
  // Comes last because the texts compared above belong to the parsed object.
  cdtext_destroy(parsed);
}

}  // namespace
