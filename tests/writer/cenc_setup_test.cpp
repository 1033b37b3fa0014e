// Compact encoder set-up checks, frame lengths, granule checks, flush and
// bounded gain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

std::vector<int> ParseFrames(const std::vector<uint8_t>& b) {
  std::vector<int> sizes;
  for (const FrameHeader& f : ParseFrameHeaders(b)) sizes.push_back(f.size);
  return sizes;
}

}  // namespace

TEST(CencSetup, RefusesBadParameters) {
  struct Case {
    int rate, in, out, bitrate, vbr, quality, padding;
    int expected;
  };
  const Case cases[] = {
      {44100, 2, 2, 128000, 0, 0, 0, 0},  {11025, 1, 1, 8000, 0, 0, 0, 0},    {44100, 2, 2, 15998, 0, 0, 0, 1},
      {44100, 2, 2, 330000, 0, 0, 0, 1},  {24000, 2, 2, 170000, 0, 0, 0, 1},  {44100, 2, 2, 0, 1, 101, 0, 1},
      {44100, 2, 2, 0, 1, 100, 0, 0},     {44100, 1, 2, 64000, 0, 0, 0, 1},   {44100, 3, 2, 64000, 0, 0, 0, 1},
      {44000, 2, 2, 128000, 0, 0, 0, 1},  {44100, 2, 2, 128000, 0, 0, 3, 1},  {8000, 2, 2, 16000, 0, 0, 0, 0},
      {32000, 1, 1, 31000, 0, 0, 0, 1},   {22050, 2, 1, 8000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CencParams p = Params(c.rate, c.in, c.bitrate);
    p.outputChannels = c.out;
    p.vbr = c.vbr;
    p.vbrQuality = c.quality;
    p.paddingMode = c.padding;
    CencEncoder* e = reinterpret_cast<CencEncoder*>(1);
    EXPECT_EQ(CencCreate(&e, &p), c.expected) << c.rate << " " << c.bitrate << " " << c.quality;
    if (c.expected != 0) EXPECT_EQ(e, nullptr);
    CencDelete(e);
  }
  CencEncoder* e = nullptr;
  EXPECT_EQ(CencCreate(&e, nullptr), 1);
  CencDelete(nullptr);
}

TEST(CencSetup, InfoAndAutomaticLowpass) {
  CencParams p = Params(44100, 2, 128000);
  CencEncoder* e = nullptr;
  ASSERT_EQ(CencCreate(&e, &p), 0);
  CencInfo info{};
  CencGetInfo(e, &info);
  EXPECT_NEAR(info.lowpassHz, 15804, 1);
  EXPECT_EQ(info.delaySamples, 1201);
  EXPECT_EQ(CencGetInfo(e, nullptr), 0);
  CencDelete(e);
  p = Params(44100, 1, 64000);
  ASSERT_EQ(CencCreate(&e, &p), 0);
  CencGetInfo(e, &info);
  EXPECT_NEAR(info.lowpassHz, 0.182 * 64000 + 1810, 1);
  CencDelete(e);
}

TEST(CencSetup, GranuleCountAndOutSizeChecks) {
  CencParams p = Params(44100, 1, 64000);
  CencEncoder* e = nullptr;
  ASSERT_EQ(CencCreate(&e, &p), 0);
  CencInfo info{};
  CencGetInfo(e, &info);
  std::vector<float> in(1200, 0.0f);
  std::vector<uint8_t> out(static_cast<size_t>(info.minOutputBytes));
  int written = -5;
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 577, out.data(), static_cast<int>(out.size()), &written), 1);
  EXPECT_EQ(CencEncodeGranule(e, in.data(), -1, out.data(), static_cast<int>(out.size()), &written), 1);
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 576, out.data(), info.minOutputBytes - 1, &written), 2);
  EXPECT_EQ(written, -5);
  CencDelete(e);
  p = Params(44100, 2, 128000);
  ASSERT_EQ(CencCreate(&e, &p), 0);
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 3, out.data(), static_cast<int>(out.size()), &written), 1);
  CencDelete(e);
}

TEST(CencFrames, ChooserSequences) {
  CencFrameLengths m{};
  ASSERT_EQ(CencSetupFrameLengths(&m, 128000, 44100, 0), 0);
  EXPECT_EQ(m.chooser.c, 163840);
  EXPECT_EQ(m.chooser.d, 49);
  int padded = 0, other = 0;
  for (int i = 0; i < 441; ++i) {
    CencChooseFrameLength(&m);
    EXPECT_EQ(m.chosenIndex, 9);
    (m.chosenPadding ? padded : other)++;
  }
  EXPECT_EQ(padded, 423);
  EXPECT_EQ(other, 18);

  ASSERT_EQ(CencSetupFrameLengths(&m, 100000, 44100, 1), 0);
  EXPECT_EQ(m.chooser.c, 2608);
  EXPECT_EQ(m.paddingPeriod, 4);
  EXPECT_EQ(m.bytesPerPeriod, 1304);
  const int expected[8] = {313, 313, 365, 313, 313, 313, 365, 313};
  for (int i = 0; i < 8; ++i) {
    CencChooseFrameLength(&m);
    EXPECT_EQ(m.chosenPadding, 0);
    EXPECT_EQ(m.frameBits[m.chosenIndex] / 8, expected[i]) << i;
  }
  ASSERT_EQ(CencSetupFrameLengths(&m, 128000, 44100, 2), 0);
  CencChooseFrameLength(&m);
  EXPECT_EQ(m.chosenPadding, 1);
  EXPECT_EQ(CencFrameIndexFor(&m, 3336), 9);
  EXPECT_EQ(CencFrameIndexFor(&m, 1 << 20), 14);
}

TEST(CencFrames, StreamFramesFollowTheChooser) {
  struct Case {
    int rate, channels, bitrate, padding;
  };
  const Case cases[] = {{44100, 2, 128000, 0}, {44100, 2, 100000, 1}, {22050, 1, 40000, 0}, {11025, 2, 16000, 2},
                        {48000, 2, 320000, 0}, {8000, 1, 8000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.bitrate << " " << c.padding);
    CencParams p = Params(c.rate, c.channels, c.bitrate);
    p.paddingMode = c.padding;
    const Encoded e = EncodeAll(p, Program(c.rate, c.channels, 1.5));
    ASSERT_EQ(e.encodeError, 0);
    const auto parsed = ParseFrames(e.bytes);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed, e.frameSizes);
    CencFrameLengths m{};
    ASSERT_EQ(CencSetupFrameLengths(&m, c.bitrate, c.rate, c.padding), 0);
    for (size_t i = 0; i < parsed.size(); ++i) {
      CencChooseFrameLength(&m);
      ASSERT_EQ(parsed[i], m.frameBits[m.chosenIndex] / 8 + m.chosenPadding) << i;
    }
    // The frame pattern is complete at the end of the stream.
    EXPECT_EQ(parsed.size() % static_cast<size_t>(m.paddingPeriod), 0u);
  }
}

TEST(CencFlush, EmptyEncoderEmitsTheDelayAndStops) {
  const Encoded e = EncodeAll(Params(44100, 2, 128000), {});
  ASSERT_EQ(e.encodeError, 0);
  // 1201 zero samples need three granules; a frame holds two.
  EXPECT_EQ(e.frameSizes.size(), 2u);
  EXPECT_EQ(ParseFrames(e.bytes).size(), 2u);
}

TEST(CencStress, GainLoopIsBoundedOnNoiseAndClicks) {
  for (int channels = 1; channels <= 2; ++channels) {
    const int bitrate = 8000 * channels;
    std::vector<float> noise = Noise(11025, channels, 3.0, 32768, 11);
    std::vector<float> clicks(noise.size(), 0.0f);
    for (size_t i = 0; i < clicks.size(); i += 97) clicks[i] = (i / 97) % 2 ? 32767.0f : -32768.0f;
    std::vector<float> odd(noise.size());
    for (size_t i = 0; i < odd.size(); ++i)
      odd[i] = i % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : i % 5 == 1 ? 1e30f : i % 5 == 2 ? -1e30f : noise[i];
    for (const auto* pcm : {&noise, &clicks, &odd}) {
      const Encoded e = EncodeAll(Params(11025, channels, bitrate), *pcm);
      ASSERT_EQ(e.encodeError, 0);
      EXPECT_FALSE(ParseFrames(e.bytes).empty());
      // One granule per call: at most 256 gain steps and two clearing passes
      // per channel.
      EXPECT_LE(e.maxLoopSteps, channels * 260);
      EXPECT_GT(e.maxLoopSteps, 0);
    }
  }
}

namespace {

// Block types of the granules of an MPEG-1 mono stream, from the side
// information of each frame.
std::vector<int> BlockTypes(const std::vector<uint8_t>& b) {
  std::vector<int> types;
  for (const FrameHeader& f : ParseFrameHeaders(b)) {
    size_t bit = (f.offset + 4) * 8;
    auto get = [&](int n) {
      int v = 0;
      for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((b[bit / 8] >> (7 - bit % 8)) & 1);
      return v;
    };
    get(9 + 5 + 4);
    for (int gr = 0; gr < 2; ++gr) {
      get(12 + 9 + 8 + 4);
      if (get(1)) {
        types.push_back(get(2));
        get(1 + 10 + 9);
      } else {
        types.push_back(0);
        get(15 + 4 + 3);
      }
      get(3);
    }
  }
  return types;
}

}  // namespace

TEST(CencBlocks, ClickGivesStartShortStop) {
  struct Case {
    float amplitude;
    size_t position;
  };
  // Full scale switches; a small click (energies below the threshold) does not.
  const Case cases[] = {{32767.0f, 576 * 10 + 50}, {32767.0f, 576 * 10 + 500}, {1500.0f, 576 * 10 + 50}};
  for (const Case& c : cases) {
    std::vector<float> pcm(576 * 30, 0.0f);
    pcm[c.position] = c.amplitude;
    const Encoded e = EncodeAll(Params(44100, 1, 64000), pcm);
    ASSERT_EQ(e.encodeError, 0);
    const auto types = BlockTypes(e.bytes);
    ASSERT_FALSE(types.empty());
    std::string seq;
    for (int t : types) seq += static_cast<char>('0' + t);
    if (c.amplitude < 2000) {
      EXPECT_EQ(seq.find_first_not_of('0'), std::string::npos) << seq;
      continue;
    }
    const size_t start = seq.find('1');
    ASSERT_NE(start, std::string::npos) << seq;
    const size_t stop = seq.find('3', start);
    ASSERT_NE(stop, std::string::npos) << seq;
    EXPECT_GE(stop - start - 1, 1u) << seq;
    EXPECT_LE(stop - start - 1, 2u) << seq;
    EXPECT_EQ(seq.substr(start + 1, stop - start - 1).find_first_not_of('2'), std::string::npos) << seq;
    EXPECT_EQ(seq.find_first_not_of('0', stop + 1), std::string::npos) << seq;
  }
}

TEST(CencInput, FloatsClampedAndNanSilent) {
  // NaN codes as silence and values beyond the 16-bit range as its limits:
  // the streams are byte for byte those of the cleaned input.
  const auto base = Program(44100, 2, 1.0);
  std::vector<float> odd = base, clean = base;
  for (size_t i = 0; i < odd.size(); i += 7) {
    odd[i] = std::numeric_limits<float>::quiet_NaN();
    clean[i] = 0.0f;
  }
  for (size_t i = 3; i < odd.size(); i += 11) {
    odd[i] = i % 2 ? 1e9f : -std::numeric_limits<float>::infinity();
    clean[i] = i % 2 ? 32767.0f : -32768.0f;
  }
  const Encoded a = EncodeAll(Params(44100, 2, 128000), odd);
  const Encoded b = EncodeAll(Params(44100, 2, 128000), clean);
  ASSERT_EQ(a.encodeError, 0);
  ASSERT_FALSE(a.bytes.empty());
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(CencFlush, LongPaddingPatternsEndAtAFrame) {
  // 100001 bit/s between the 96000 and 112000 entries: a pattern of 16000
  // frames, which the flush does not pad out with silence.
  CencParams p = Params(44100, 2, 100001);
  p.paddingMode = 1;
  CencFrameLengths m{};
  ASSERT_EQ(CencSetupFrameLengths(&m, 100001, 44100, 1), 0);
  EXPECT_EQ(m.paddingPeriod, 16000);
  const Encoded e = EncodeAll(p, Program(44100, 2, 0.5));
  ASSERT_EQ(e.encodeError, 0);
  EXPECT_LT(e.frameSizes.size(), 30u);
  EXPECT_EQ(ParseFrames(e.bytes).size(), e.frameSizes.size());
}
