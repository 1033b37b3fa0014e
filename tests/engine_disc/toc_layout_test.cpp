// Tables of contents walked into a disc layout: well-formed discs and the
// malformed answers a drive may give.
#include <gtest/gtest.h>

#include <vector>

#include "engine/disc/layout.h"
#include "engine_disc/toc_fixture.h"

namespace {

using toctest::Desc;
using toctest::Toc;

// Packs descriptor lists into READ TOC answers with Toc, parses them with ParseTocIntoLayout and
// checks the return code and the layout. Parsed tracks fill the array from index 0, and the entry
// after the last one holds the lead-out under LEADOUT_TRACK. An answer carries start addresses but
// no lengths, so a track's length comes from the next descriptor's start; hence the need for a
// lead-out and for rising starts.
TEST(TocLayout, TwelveTrackAudioDisc) {
  std::vector<Desc> d;
  int32_t lba = 0;
  for (int t = 1; t <= 12; ++t) {
    d.push_back({0, static_cast<uint8_t>(t), lba});
    // Each track gets its own length, 10037 frames for the first and 10074 for the second, so a
    // result taken from a neighbour shows up.
    lba += 10000 + 37 * t;
  }
  d.push_back({0, 0xAA, lba});
  const auto toc = Toc(d);
  DiscLayout layout;
  ASSERT_EQ(ParseTocIntoLayout(&layout, toc.data(), static_cast<uint32_t>(toc.size())), 0);
  EXPECT_EQ(layout.trackCount, 12);
  EXPECT_EQ(layout.firstTrack, 1);
  EXPECT_EQ(layout.lastTrack, 12);
  EXPECT_EQ(layout.leadOutLba, lba);
  for (int i = 0; i < 12; ++i) {
    const TrackInfo& t = layout.tracks[i];
    EXPECT_EQ(t.trackNumber, i + 1);
    EXPECT_EQ(t.analysed, 1);
    EXPECT_EQ(t.startLba, d[i].lba);
    // For track 12 the next descriptor is the lead-out.
    EXPECT_EQ(t.dataFrames, d[i + 1].lba - d[i].lba);
    EXPECT_EQ(t.sectorKind, 0);
    EXPECT_EQ(t.dataTrack, 0);
  }
  EXPECT_EQ(layout.tracks[12].trackNumber, LEADOUT_TRACK);
  EXPECT_EQ(layout.tracks[12].startLba, lba);
}

TEST(TocLayout, ControlNibble) {
  // Bit 0x1 sets pre-emphasis, 0x2 dcp, 0x4 data and 0x8 four channels; 0x6 shows that two bits
  // are read independently.
  const struct {
    uint8_t control;
    int data, dcp, four, pre;
  } cases[] = {
      {0x0, 0, 0, 0, 0}, {0x1, 0, 0, 0, 1}, {0x2, 0, 1, 0, 0},
      {0x4, 1, 0, 0, 0}, {0x6, 1, 1, 0, 0}, {0x8, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto toc = Toc({{c.control, 1, 0}, {0, 0xAA, 1000}});
    DiscLayout layout;
    ASSERT_EQ(ParseTocIntoLayout(&layout, toc.data(), static_cast<uint32_t>(toc.size())), 0);
    const TrackInfo& t = layout.tracks[0];
    EXPECT_EQ(t.dataTrack, c.data) << int(c.control);
    EXPECT_EQ(t.sectorKind, c.data) << int(c.control);
    EXPECT_EQ(t.dcp, c.dcp) << int(c.control);
    EXPECT_EQ(t.fourChannel, c.four) << int(c.control);
    EXPECT_EQ(t.preEmphasis, c.pre) << int(c.control);
  }
}

TEST(TocLayout, MalformedAnswers) {
  const std::vector<Desc> good = {{0, 1, 0}, {0, 2, 500}, {0, 0xAA, 900}};
  std::vector<Desc> hundred;
  for (int t = 1; t <= 100; ++t) hundred.push_back({0, static_cast<uint8_t>(t), 100 * t});
  hundred.push_back({0, 0xAA, 100 * 101});
  // Takes tracks 1 to 99 without the old lead-out and ends them at 10000, so the last track still
  // has 100 frames.
  std::vector<Desc> ninetyNine(hundred.begin(), hundred.begin() + 99);
  ninetyNine.push_back({0, 0xAA, 100 * 100});

  // The length field counts the bytes after itself: 2 + 16 covers two descriptors and hides the
  // third, while 2 + 8 * 90 exceeds the buffer, so the size passed in must bound the walk.
  const struct {
    const char* name;
    std::vector<uint8_t> toc;
    int32_t result;
    int tracks;
  } cases[] = {
      {"well formed", Toc(good), 0, 2},
      {"any number above 99 ends the disc", Toc({{0, 1, 0}, {0, 0xA2, 300}}), 0, 1},
      {"header only", Toc({}), -121, 0},
      {"shorter than a header", std::vector<uint8_t>{0, 10}, -121, 0},
      {"no lead-out", Toc({{0, 1, 0}, {0, 2, 500}}), -121, 0},
      {"length field hides the lead-out", Toc(good, 2 + 16), -121, 0},
      {"length field claims more than was sent", Toc(good, 2 + 8 * 90), 0, 2},
      {"length field of zero", Toc(good, 0), -121, 0},
      {"track ends before it starts", Toc({{0, 1, 500}, {0, 2, 400}, {0, 0xAA, 900}}), -121, 0},
      {"empty track", Toc({{0, 1, 0}, {0, 2, 0}, {0, 0xAA, 900}}), -121, 0},
      {"lead-out at the track start", Toc({{0, 1, 70}, {0, 0xAA, 70}}), -121, 0},
      {"99 tracks", Toc(ninetyNine), 0, 99},
      // Number 100 is above 99: it ends the disc like a lead-out.
      {"100 tracks", Toc(hundred), 0, 99},
  };
  for (const auto& c : cases) {
    DiscLayout layout;
    const int32_t r =
        ParseTocIntoLayout(&layout, c.toc.data(), static_cast<uint32_t>(c.toc.size()));
    EXPECT_EQ(r, c.result) << c.name;
    // The layout is examined only on success; the track count in failing rows is a filler.
    if (r == 0) {
      EXPECT_EQ(layout.trackCount, c.tracks) << c.name;
      // With 99 tracks this reads tracks[99], so the array needs at least 100 entries.
      EXPECT_EQ(layout.tracks[c.tracks].trackNumber, LEADOUT_TRACK) << c.name;
    }
  }
}

}  // namespace
