// The MMC session-at-once cue sheet and the vendor cue sheet, byte by byte.
#include <cstring>

#include "tests/engine_record/hand_list.h"
#include "support/record_fixture.h"

namespace rectest {
namespace {

using Entry = std::array<uint8_t, 8>;

// Copies the raw eight bytes of each entry into a std::array, which compares by value, so
// EXPECT_EQ can match a whole sheet at once.
std::vector<Entry> Entries(const std::vector<MmcCueEntry>& sheet) {
  std::vector<Entry> out;
  for (const MmcCueEntry& e : sheet) {
    Entry a;
    std::memcpy(a.data(), e.b, 8);
    out.push_back(a);
  }
  return out;
}

// Tracks of 400, 230 and 310 sectors, 2-second pregaps before 2 and 3.
DiscPlan ThreeAudioTracks() {
  DiscPlan d;
  d.catalog = "0123456789012";
  // Lengths are in bytes, 2352 to a sector; the second number is the pregap in frames. Track 2
  // thus has its pregap at LBA 400 and its audio at 550, track 3 at 780 and 930, and the program
  // ends at 1240.
  d.tracks = {{2352 * 400}, {2352 * 230, 150}, {2352 * 310, 150}};
  return d;
}

TEST(MmcCueSheet, ThreeTracksWithCatalog) {
  TempDir dir;
  Disc disc;
  MakeDisc(dir, ThreeAudioTracks(), &disc);
  std::vector<MmcCueEntry> sheet;
  ASSERT_EQ(BuildMmcCueSheet(*disc.sheet.cuePoints, false, &sheet), 0);
  // The 13 catalog digits split into 7 and 6 plus a zero byte. The last three bytes of a point are
  // minute, second and frame, counted from 150 frames before LBA 0: track 2 index 0 at LBA 400 is
  // frame 550, or 7 * 75 + 25, hence 0:07:25. The lead-out at 1240 is frame 1390, or 0:18:40.
  const std::vector<Entry> want = {
      {0x02, '0', '1', '2', '3', '4', '5', '6'},
      {0x02, '7', '8', '9', '0', '1', '2', 0},
      {0x01, 0, 0, 0x01, 0, 0, 0, 0},
      {0x01, 1, 0, 0x00, 0, 0, 0, 0},
      {0x01, 1, 1, 0x00, 0, 0, 2, 0},
      {0x01, 2, 0, 0x00, 0, 0, 7, 25},
      {0x01, 2, 1, 0x00, 0, 0, 9, 25},
      {0x01, 3, 0, 0x00, 0, 0, 12, 30},
      {0x01, 3, 1, 0x00, 0, 0, 14, 30},
      {0x01, 0xAA, 1, 0x01, 0, 0, 18, 40},
  };
  EXPECT_EQ(Entries(sheet), want);
}

TEST(MmcCueSheet, CdTextLeadInForm) {
  TempDir dir;
  Disc disc;
  DiscPlan plan = ThreeAudioTracks();
  plan.catalog.clear();
  plan.title = "Album";
  MakeDisc(dir, plan, &disc);
  std::vector<MmcCueEntry> sheet;
  ASSERT_EQ(BuildMmcCueSheet(*disc.sheet.cuePoints, true, &sheet), 0);
  EXPECT_EQ(Entries(sheet).front(), (Entry{0x01, 0, 0, 0x41, 0, 0, 0, 0}));
  // The vector still holds the CD-TEXT sheet here, so a front entry back at 0x01 also shows that
  // the builder replaces old entries instead of appending to them.
  ASSERT_EQ(BuildMmcCueSheet(*disc.sheet.cuePoints, false, &sheet), 0);
  EXPECT_EQ(Entries(sheet).front(), (Entry{0x01, 0, 0, 0x01, 0, 0, 0, 0}));
}

// Flags and ISRC of a track: its control nibble on all its entries, the
// SCMS byte, and the ISRC pair ahead of its first point.
TEST(MmcCueSheet, FlagsScmsAndIsrc) {
  HandTrack t1;
  t1.points = {{0, -150}, {1, 0}};
  HandTrack t2;
  t2.points = {{0, 300}, {1, 450}};
  // Control 3 becomes the high nibble of the first byte: 0x31 on the track's points and 0x33 on
  // its ISRC entries. The lead-in keeps the 0 of track 1, while the lead-out takes the 3 of the
  // last track.
  t2.control = 2 | 1;
  t2.scms = 1;
  t2.isrc = "USABC0100001";
  auto list = HandList({t1, t2}, 900);
  std::vector<MmcCueEntry> sheet;
  ASSERT_EQ(BuildMmcCueSheet(*list, false, &sheet), 0);
  const std::vector<Entry> want = {
      {0x01, 0, 0, 0x01, 0, 0, 0, 0},
      {0x01, 1, 0, 0x00, 0, 0, 0, 0},
      {0x01, 1, 1, 0x00, 0, 0, 2, 0},
      {0x33, 2, 'U', 'S', 'A', 'B', 'C', '0'},
      {0x33, 2, '1', '0', '0', '0', '0', '1'},
      {0x31, 2, 0, 0x00, 0x80, 0, 6, 0},
      {0x31, 2, 1, 0x00, 0x80, 0, 8, 0},
      {0x31, 0xAA, 1, 0x01, 0, 0, 14, 0},
  };
  EXPECT_EQ(Entries(sheet), want);
}

// A data track after an audio track: the pregap's first 75 frames in the
// audio form, the rest in the data track's own form; a pregap under 225
// frames cannot hold both parts.
TEST(MmcCueSheet, TwoPartPregap) {
  HandTrack audio;
  audio.points = {{0, -150}, {1, 0}};
  HandTrack data;
  data.mode = TRACK_MODE_MODE1;
  // The pregap is 525 - 300 = 225 frames, the shortest that still splits. Its second part starts
  // at LBA 375, which is frame 525 or 0:07:00.
  data.points = {{0, 300}, {1, 525}};
  auto list = HandList({audio, data}, 1000);
  std::vector<MmcCueEntry> sheet;
  ASSERT_EQ(BuildMmcCueSheet(*list, false, &sheet), 0);
  const std::vector<Entry> want = {
      {0x01, 0, 0, 0x01, 0, 0, 0, 0},
      {0x01, 1, 0, 0x00, 0, 0, 0, 0},
      {0x01, 1, 1, 0x00, 0, 0, 2, 0},
      {0x01, 2, 0, 0x00, 0, 0, 6, 0},   // first part, audio
      {0x41, 2, 0, 0x11, 0, 0, 7, 0},   // second part, 75 frames on
      {0x41, 2, 1, 0x11, 0, 0, 9, 0},
      {0x41, 0xAA, 1, 0x14, 0, 0, 15, 25},
  };
  EXPECT_EQ(Entries(sheet), want);

  HandTrack shortData = data;
  shortData.points = {{0, 300}, {1, 450}};
  auto tooShort = HandList({audio, shortData}, 1000);
  // The lambda drops the return value: this refusal is expected as a thrown error that Catch turns
  // into a code, unlike the refusals that come back as a result.
  const Outcome o = Catch([&] { BuildMmcCueSheet(*tooShort, false, &sheet); });
  EXPECT_EQ(o.code, ERR_TWO_PART_TOO_SHORT);
}

TEST(MmcCueSheet, LeadInFormFollowsTheFirstTrack) {
  const struct {
    uint8_t mode;
    uint16_t block;
    uint8_t leadIn, data, leadOut;
  } cases[] = {
      {TRACK_MODE_MODE1, 2048, 0x14, 0x10, 0x14},
      {TRACK_MODE_MODE1, 2352, 0x14, 0x11, 0x14},
      {TRACK_MODE_MODE2, 2336, 0x24, 0x20, 0x24},
      {TRACK_MODE_CDI, 2352, 0x24, 0x21, 0x24},
  };
  // The block size changes only the form of the track's own points (0x10 for 2048 against 0x11 for
  // 2352 in mode 1); lead-in and lead-out depend on the mode alone.
  for (const auto& c : cases) {
    HandTrack t;
    t.mode = c.mode;
    t.blockSize = c.block;
    t.points = {{0, -150}, {1, 0}};
    auto list = HandList({t}, 500);
    std::vector<MmcCueEntry> sheet;
    ASSERT_EQ(BuildMmcCueSheet(*list, false, &sheet), 0);
    // Lead-in, index 0, index 1 and lead-out. The assert has to stop the test on another size,
    // since the lines below index the sheet directly.
    ASSERT_EQ(sheet.size(), 4u);
    EXPECT_EQ(sheet[0].b[3], c.leadIn) << int(c.mode);
    EXPECT_EQ(sheet[1].b[0], 0x41) << int(c.mode);
    EXPECT_EQ(sheet[2].b[3], c.data) << int(c.mode);
    EXPECT_EQ(sheet[3].b[3], c.leadOut) << int(c.mode);
  }
}

TEST(MmcCueSheet, RefusedSheets) {
  std::vector<MmcCueEntry> sheet;
  HandTrack bad;
  bad.mode = 4;
  bad.points = {{1, 0}};
  EXPECT_EQ(BuildMmcCueSheet(*HandList({bad}, 300), false, &sheet), ERR_DATA_TYPE);

  // 99 tracks of 12 indexes with ISRCs need more entries than the table holds.
  std::vector<HandTrack> many(99);
  // Every index gets the next frame, so addresses rise without gaps and the final value, 99 * 12 =
  // 1188, serves as the lead-out. With two ISRC entries per track the points alone would need 99 *
  // 14 = 1386 entries.
  int32_t lba = 0;
  for (HandTrack& t : many) {
    t.isrc = "USABC0100001";
    for (uint8_t i = 1; i <= 12; ++i) t.points.push_back({i, lba++});
  }
  EXPECT_EQ(BuildMmcCueSheet(*HandList(many, lba), false, &sheet), ERR_CUE_SHEET_FULL);
  // The limit must hold on failure too: the builder may not grow the sheet past the table before
  // it reports it full.
  EXPECT_LE(sheet.size(), size_t(RECORDER_CUE_SHEET_ENTRIES));
}

// The vendor sheet: one block per track (control, ISRC, one LBA per index),
// the lead-out last.
TEST(VendorCueSheet, BlocksPerTrack) {
  HandTrack t1;
  t1.points = {{0, -150}, {1, 0}};
  t1.isrc = "USABC0100001";
  HandTrack t2;
  t2.points = {{1, 600}};
  t2.control = 2;
  auto list = HandList({t1, t2}, 900);
  std::vector<uint8_t> sheet;
  ASSERT_EQ(BuildVendorCueSheet(*list, &sheet), 0);
  // Each block opens with its own length in two bytes: 12 bytes of header, 4 per index and 4
  // closing zeros, so 24 for two indexes and 20 for one. 0x80 marks a block with an ISRC, whose
  // letters are stored less 0x30 ('U' is 0x25) and whose digits are packed two to a byte.
  // Addresses are plain big-endian LBAs without the 150-frame offset: -150 is FF FF FF 6A and 600
  // is 02 58. The lead-out repeats the last track's control.
  const std::vector<uint8_t> want = {
      0, 24, 0x80, 0x25, 0x23, 0x11, 0x12, 0x13, 0x01, 0x00, 0x00, 0x10,
      0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 20, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0x02, 0x58, 0, 0, 0, 0,
      0, 20, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0x03, 0x84, 0, 0, 0, 0,
  };
  ASSERT_EQ(sheet.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(sheet[i], want[i]) << "byte " << i;

  HandTrack cooked;
  cooked.mode = TRACK_MODE_MODE1;
  cooked.blockSize = 2048;
  cooked.points = {{1, 0}};
  EXPECT_EQ(BuildVendorCueSheet(*HandList({cooked}, 300), &sheet), ERR_BLOCK_LENGTH);
}

TEST(TrackControl, Bits) {
  const struct {
    int data, dcp, four, pre;
    uint8_t want;
  } cases[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 4}, {0, 1, 0, 0, 2}, {0, 0, 1, 0, 8}, {0, 0, 0, 1, 1},
               {1, 1, 1, 1, 15}};
  // One flag at a time pins each bit, and the last case, 4 + 2 + 8 + 1 = 15, shows that they
  // combine without disturbing each other.
  for (const auto& c : cases) {
    TrackInfo t;
    t.dataTrack = c.data;
    t.dcp = c.dcp;
    t.fourChannel = c.four;
    t.preEmphasis = c.pre;
    EXPECT_EQ(TrackControlBits(t), c.want);
  }
}

}  // namespace
}  // namespace rectest
