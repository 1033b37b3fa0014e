// Frame reader, channel routing, reduced rates and Layer III faults over the
// compliance streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core_harness.h"
#include "decoding/tables/mpa_tables.h"

using namespace core_test;

namespace {

const std::string kDir = std::string(CORVANE_SHARED_DIR) + "/testdata/mpeg-conformance/";

// ---- Frame reader ---------------------------------------------------------------

TEST(FrameReader, SameFramesForAnyFeedSize) {
  for (const char* name : {"l3-compl", "l2-fl16", "l1-fl6", "l3-sin1k0db"}) {
    const std::vector<uint8_t> bytes = read_file(kDir + name + ".bit");
    const Decoded whole = decode_bytes(bytes);
    // Without a minimum count, a stream that failed to load would compare empty output with empty
    // output and pass.
    ASSERT_GT(whole.frames.size(), 10u) << name;
    // Feeds of 1 and 3 bytes are shorter than the four-byte header, so the reader has to resume in
    // the middle of a header as well as in the middle of a frame body.
    for (size_t feed : {size_t(1), size_t(3), size_t(4), size_t(417), size_t(1000), size_t(65536)}) {
      Options o;
      o.feed = feed;
      const Decoded part = decode_bytes(bytes, o);
      EXPECT_EQ(part.frames.size(), whole.frames.size()) << name << " feed " << feed;
      EXPECT_TRUE(part.pcm == whole.pcm) << name << " feed " << feed;
    }
  }
}

TEST(FrameReader, ResyncsAfterGarbage) {
  const std::vector<uint8_t> clean = read_file(kDir + "l2-fl16.bit");
  const Decoded ref = decode_bytes(clean);
  ASSERT_GT(ref.frames.size(), 10u);
  // The fixed seed makes the garbage the same on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  struct {
    const char* what;
    size_t garbage;
    bool fake_syncs;
  } cases[] = {{"100 random bytes", 100, false},
               {"3 bytes", 3, false},
               {"fake sync words", 600, true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b(c.garbage);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (c.fake_syncs)
      for (size_t i = 0; i + 4 < b.size(); i += 37) {
        // 0xFF 0xFD gives the 11 sync bits, version bits 11, layer code 10 and protection bit 1.
        // The two bytes after them stay random, so some of these headers may pass the validity
        // rules and others not.
        b[i] = 0xFF;
        b[i + 1] = 0xFD;  // a plausible Layer II header start
      }
    b.insert(b.end(), clean.begin(), clean.end());
    for (size_t feed : {size_t(0), size_t(1), size_t(5)}) {
      Options o;
      o.feed = feed;
      const Decoded d = decode_bytes(b, o);
      if (!c.fake_syncs) {
        ASSERT_EQ(d.frames.size(), ref.frames.size()) << c.what << " feed " << feed;
        EXPECT_TRUE(d.pcm == ref.pcm) << c.what << " feed " << feed;
        continue;
      }
      // A false header in the garbage may swallow the first real frames
      // (up to its own length); from the next frame on all is as before.
      ASSERT_LE(d.frames.size(), ref.frames.size());
      // Up to three frames may be missing. The limit of at least three decoded frames below keeps
      // the subtraction in tail from wrapping or reaching zero.
      ASSERT_GE(d.frames.size() + 3, ref.frames.size()) << c.what << " feed " << feed;
      ASSERT_GE(d.frames.size(), 3u) << c.what << " feed " << feed;
      // Counted from the end, because lost frames shift the indices at the start. The first two
      // decoded frames are left out: one may come from a false header, and the synthesis filter
      // carries its history into the next. With 40 decoded frames, the last 38 * 1152 * 2 values
      // must match.
      const size_t tail = (d.frames.size() - 2) * 1152 * 2;
      EXPECT_TRUE(std::equal(d.pcm.end() - tail, d.pcm.end(), ref.pcm.end() - tail))
          << c.what << " feed " << feed;
    }
  }
}

// Offsets of the frames of a clean stream, by walking its headers.
std::vector<size_t> frame_starts(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  // Each header gives the distance to the next, so the walk needs a stream that starts on a header
  // and has no gaps. It stops at the first invalid header, and a last frame cut short is still
  // listed.
  for (size_t pos = 0; pos + 4 <= b.size();) {
    mpa_header h;
    mpa_header_unpack((uint32_t(b[pos]) << 24) | (b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3], &h);
    const int len = mpa_frame_length(&h, nullptr);
    if (!mpa_header_valid(&h) || len <= 0) break;
    starts.push_back(pos);
    pos += len;
  }
  return starts;
}

TEST(FrameReader, GarbageBetweenFramesLosesNoFrame) {
  // Frame 10 is read in sync; after the garbage, frame 11 needs the header
  // behind it before it counts, so every frame survives, and the Layer III
  // reservoir carries on across the gap.
  for (const char* name : {"l2-fl16", "l3-compl", "l3-he_44khz"}) {
    std::vector<uint8_t> b = read_file(kDir + name + ".bit");
    const Decoded ref = decode_bytes(b);
    const std::vector<size_t> starts = frame_starts(b);
    ASSERT_GT(starts.size(), 12u) << name;
    // Bytes of 0x11 contain no 0xFF, so no sync word can start inside the junk and the gap cannot
    // produce a false frame.
    const std::vector<uint8_t> junk(50, 0x11);
    b.insert(b.begin() + starts[11], junk.begin(), junk.end());
    const Decoded d = decode_bytes(b);
    EXPECT_EQ(d.frames.size(), ref.frames.size()) << name;
    EXPECT_TRUE(d.pcm == ref.pcm) << name;
  }
}

TEST(FrameReader, TruncatedAndRandomInputEnds) {
  const std::vector<uint8_t> clean = read_file(kDir + "l3-compl.bit");
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    // The cut length runs from 0 to one less than the full size, so an empty buffer is possible.
    // The flip loop tests for that before it takes a remainder by the size.
    std::vector<uint8_t> b(clean.begin(), clean.begin() + rng() % clean.size());
    const int flips = round * 5;
    for (int i = 0; i < flips && !b.empty(); ++i) b[rng() % b.size()] ^= 1 << (rng() % 8);
    Options o;
    // Every third round feeds in pieces of 1 to 700 bytes; the other rounds offer everything at
    // once.
    o.feed = round % 3 == 0 ? 1 + rng() % 700 : 0;
    const Decoded d = decode_bytes(b, o);
    // A loose ceiling of one frame per 100 bytes of the whole stream, which catches a reader that
    // returns frames without moving forward.
    EXPECT_LE(d.frames.size(), clean.size() / 100);
  }
  std::vector<uint8_t> noise(200000);
  for (auto& x : noise) x = static_cast<uint8_t>(rng());
  // The result is dropped on purpose: returning at all is what is tested.
  decode_bytes(noise);
}

TEST(Routing, MixedChannelIsTheAverage) {
  for (const char* name : {"l2-fl16", "l3-sin1k0db"}) {
    const std::vector<uint8_t> b = read_file(kDir + name + ".bit");
    const Decoded st = decode_bytes(b);
    Options left, right, mix;
    // Routing 1 gives the left channel alone, 2 the right and 3 the mix, as the comparisons below
    // pin down. The stereo output interleaves left and right, so it holds twice as many values.
    left.routing = 1;
    right.routing = 2;
    mix.routing = 3;
    const Decoded l = decode_bytes(b, left), r = decode_bytes(b, right), m = decode_bytes(b, mix);
    ASSERT_EQ(l.pcm.size() * 2, st.pcm.size()) << name;
    ASSERT_EQ(m.pcm.size(), l.pcm.size()) << name;
    int worst = 0;
    for (size_t i = 0; i < l.pcm.size(); ++i) {
      ASSERT_EQ(l.pcm[i], st.pcm[2 * i]) << name;
      ASSERT_EQ(r.pcm[i], st.pcm[2 * i + 1]) << name;
      const int a = st.pcm[2 * i], c = st.pcm[2 * i + 1];
      if (std::abs(a) >= 32767 || std::abs(c) >= 32767) continue;  // clipped apart
      worst = std::max(worst, std::abs(m.pcm[i] - (a + c) / 2));
    }
    // One step of tolerance covers rounding: the integer average of 3 and 4 is 3, while a mix
    // rounded only once may give 4.
    EXPECT_LE(worst, 1) << name;
    EXPECT_EQ(m.frames[0].channels, 1u);
  }
}

// Quality 2 is not a fixed divisor. For l2-fl11 it leaves 288 of the 1152 samples in a Layer II
// frame, a quarter, but for l2-test32 it leaves 576, a half.
TEST(Quality, ReducedRateSampleCounts) {
  struct {
    const char* stream;
    int quality;
    uint32_t samples;
    uint32_t rate;
  } cases[] = {
      {"l2-fl11", 2, 288, 11025},  {"l2-fl11", 1, 576, 22050}, {"l3-compl", 2, 288, 12000},
      {"l1-fl2", 2, 96, 11025},    {"l2-test32", 2, 576, 12000}, {"M2L3_bitrate_16_all", 2, 288, 8000},
      {"M2L3_bitrate_16_all", 1, 576, 16000},
  };
  for (const auto& c : cases) {
    Options o;
    o.quality = c.quality;
    const Decoded d = decode_bytes(read_file(kDir + c.stream + ".bit"), o);
    ASSERT_FALSE(d.frames.empty()) << c.stream;
    EXPECT_EQ(d.frames[3].samples, c.samples) << c.stream << " quality " << c.quality;
    EXPECT_EQ(d.frames[3].rate, c.rate) << c.stream << " quality " << c.quality;
  }
}

TEST(LayerThree, FirstFramesWithoutReservoirAreSilence) {
  const Decoded d = decode_bytes(read_file(kDir + "l3-sin1k0db.bit"));
  ASSERT_GT(d.frames.size(), 3u);
  const size_t frame = 1152 * 2;
  // Two stereo frames of 1152 samples per channel, 4608 values in all, must be exactly zero. The
  // error count below stays 0, so missing reservoir data is silence and not a bitstream fault.
  for (size_t i = 0; i < 2 * frame; ++i) ASSERT_EQ(d.pcm[i], 0) << i;
  bool sound = false;
  for (size_t i = 2 * frame; i < 3 * frame; ++i) sound |= d.pcm[i] != 0;
  EXPECT_TRUE(sound);
  EXPECT_EQ(d.errors, 0);
}

// Side-information faults in one frame of a mono MPEG-1 stream: that frame is
// silence, the frames after it decode as before.
TEST(LayerThree, CorruptSideInfoFailsThatFrameOnly) {
  const std::vector<uint8_t> clean = read_file(kDir + "l3-si_huff.bit");
  const Decoded ref = decode_bytes(clean);
  const std::vector<size_t> starts = frame_starts(clean);
  ASSERT_GT(starts.size(), 30u);
  // Writes the low n bits of v, highest bit first, at any bit position. Bit 33 falls in byte 4
  // under mask 0x40; the old bit is cleared before the new one is set, so neighbouring fields keep
  // their values.
  auto set_bits = [](std::vector<uint8_t>& b, size_t bit, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) {
      const size_t at = bit + i;
      const int one = (v >> (n - 1 - i)) & 1;
      b[at / 8] = static_cast<uint8_t>((b[at / 8] & ~(0x80 >> (at % 8))) | (one << (7 - at % 8)));
    }
  };
  // Offset 12 follows the 12-bit part2_3_length, and offset 33 is the window switching flag. A
  // six-bit 4 is 000100: flag 0, then table 00100. 289 is one pair more than the 288 that fit in
  // 576 lines.
  struct {
    const char* what;
    int offset;  // bit offset inside granule 0's side information
    int bits;
    uint32_t value;
  } cases[] = {
      {"big_values 289", 12, 9, 289},
      {"window switching with block type 0", 33, 3, 4},  // flag 1, block type 00
      {"table_select 4", 33, 6, 4},                      // no switching, table 4 in region 0
      {"table_select 14", 33, 6, 14},
  };
  const size_t victim = 20;
  for (const auto& c : cases) {
    std::vector<uint8_t> b = clean;
    mpa_header h;
    // Only the first two bytes are needed, since the protection bit is the last bit of the second.
    // When it is 0, a two-byte checksum sits between header and side information.
    mpa_header_unpack((b[starts[victim]] << 24) | (b[starts[victim] + 1] << 16), &h);
    const size_t side = (starts[victim] + 4 + (h.protection ? 0 : 2)) * 8;
    // mono MPEG-1: main_data_begin 9, private 5, scfsi 4, then granule 0
    set_bits(b, side + 18 + c.offset, c.bits, c.value);
    // With no big values in the granule the bad table would never be used and no fault would
    // arise. The other two cases leave this field to their own value.
    if (std::strcmp(c.what, "table_select 4") == 0 || std::strcmp(c.what, "table_select 14") == 0)
      set_bits(b, side + 18 + 12, 9, 200);  // enough big values to reach region 0
    const Decoded d = decode_bytes(b);
    // The header is untouched, so the frame keeps its length and the reader finds the same frames.
    ASSERT_EQ(d.frames.size(), ref.frames.size()) << c.what;
    EXPECT_TRUE(d.frames[victim].error) << c.what;
    EXPECT_EQ(d.errors, 1) << c.what;
    for (size_t i = victim * 1152; i < (victim + 1) * 1152; ++i) ASSERT_EQ(d.pcm[i], 0) << c.what;
    // Later frames match once the overlap of the lost frame has passed.
    const size_t from = (victim + 3) * 1152;
    EXPECT_TRUE(std::equal(d.pcm.begin() + from, d.pcm.end(), ref.pcm.begin() + from)) << c.what;
  }
}


}  // namespace
