// Compact encoder set-up checks, frame lengths, granule checks, flush and
// bounded gain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

// Frame sizes parsed from the headers of a stream.
std::vector<int> ParseFrames(const std::vector<uint8_t>& b, std::vector<size_t>* starts = nullptr) {
  // An empty vector doubles as the failure value. A header without its eleven sync bits, a last
  // frame running past the buffer, or one to three leftover bytes each discard all sizes found so
  // far, so callers only need to test for empty. An empty buffer gives the same result.
  std::vector<int> sizes;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return {};
    const int versionBits = (b[pos + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int index = b[pos + 2] >> 4, sfi = (b[pos + 2] >> 2) & 3, pad = (b[pos + 2] >> 1) & 1;
    const int version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const int rate = rates[version][sfi];
    // The integer division truncates: at 44100 Hz and 128000 bit/s, 144 * 128000 / 44100 gives 417
    // bytes, or 418 with the padding byte. MPEG-2 and 2.5 Layer III frames hold half as many
    // samples, hence 72.
    const int size = (version == 0 ? 144 : 72) * CencBitrateOfIndex(version, index) / rate + pad;
    if (starts) starts->push_back(pos);
    sizes.push_back(size);
    pos += static_cast<size_t>(size);
  }
  return pos == b.size() ? sizes : std::vector<int>{};
}

}  // namespace

TEST(CencSetup, RefusesBadParameters) {
  struct Case {
    int rate, in, out, bitrate, vbr, quality, padding;
    int expected;
  };
  // Several rows sit on either side of a limit: VBR quality 100 is accepted and 101 refused, and
  // stereo to mono is accepted while mono to stereo is refused. The last column is the return
  // code, 0 for success and 1 for a refused parameter.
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
    // The handle starts as a non-null dummy so that the nullptr check below proves CencCreate
    // clears it on refusal. CencDelete would otherwise be handed the dummy address.
    CencEncoder* e = reinterpret_cast<CencEncoder*>(1);
    EXPECT_EQ(CencCreate(&e, &p), c.expected) << c.rate << " " << c.bitrate << " " << c.quality;
    if (c.expected != 0) EXPECT_EQ(e, nullptr);
    CencDelete(e);
  }
  // Null parameters are refused with the same code 1, and deleting a null encoder must do nothing
  // harmful.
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
  // This is the same 1201 samples that the signal test measures as lag in decoded audio, so the
  // two expectations have to change together.
  EXPECT_EQ(info.delaySamples, 1201);
  EXPECT_EQ(CencGetInfo(e, nullptr), 0);
  CencDelete(e);
  p = Params(44100, 1, 64000);
  ASSERT_EQ(CencCreate(&e, &p), 0);
  CencGetInfo(e, &info);
  // For mono at 64000 bit/s the expected cutoff is 11648 + 1810 = 13458 Hz.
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
  // The odd starting value shows that none of the three refused calls below touches the written
  // count.
  int written = -5;
  // For mono the limit is one granule of 576 samples, so 577 and -1 fail with code 1. The later
  // call with 576 has a valid count and fails only because its buffer is one byte short, which
  // gives the separate code 2.
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 577, out.data(), static_cast<int>(out.size()), &written), 1);
  EXPECT_EQ(CencEncodeGranule(e, in.data(), -1, out.data(), static_cast<int>(out.size()), &written), 1);
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 576, out.data(), info.minOutputBytes - 1, &written), 2);
  EXPECT_EQ(written, -5);
  CencDelete(e);
  p = Params(44100, 2, 128000);
  ASSERT_EQ(CencCreate(&e, &p), 0);
  // The count is in interleaved values, so 3 would leave half a stereo sample frame and is
  // refused.
  EXPECT_EQ(CencEncodeGranule(e, in.data(), 3, out.data(), static_cast<int>(out.size()), &written), 1);
  CencDelete(e);
}

TEST(CencFrames, ChooserSequences) {
  CencFrameLengths m{};
  ASSERT_EQ(CencSetupFrameLengths(&m, 128000, 44100, 0), 0);
  // c / d is the mean frame length in bits: 163840 / 49 = 3343.67 bits, or 417.96 bytes, which is
  // 144 * 128000 / 44100.
  EXPECT_EQ(m.chooser.c, 163840);
  EXPECT_EQ(m.chooser.d, 49);
  int padded = 0, other = 0;
  for (int i = 0; i < 441; ++i) {
    CencChooseFrameLength(&m);
    EXPECT_EQ(m.chosenIndex, 9);
    (m.chosenPadding ? padded : other)++;
  }
  // The fraction over 417 bytes is 47/49, so 47 of every 49 frames carry a padding byte. The 441
  // calls cover nine such periods: 9 * 47 = 423 padded and 9 * 2 = 18 unpadded.
  EXPECT_EQ(padded, 423);
  EXPECT_EQ(other, 18);

  // 100000 bit/s is not a Layer III table rate. Padding mode 1 reaches it by mixing frames of
  // neighbouring rates without padding bytes: 313 + 313 + 365 + 313 = 1304 bytes in a period of
  // four, a mean of 326 bytes or 2608 bits.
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
  // 3336 bits are exactly the 417 bytes of an unpadded 128000 bit/s frame, so index 9 fits. A
  // request larger than any frame is held at 14, the highest usable index.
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
    // A fresh chooser replays the encoder's decisions. It carries state from frame to frame, so it
    // must be set up with the same values and advanced exactly once per parsed frame.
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
  // With no input at all, every frame in the result comes from the flush.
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
    // A full-scale click lands on every 97th interleaved value with alternating sign. As 97 is
    // odd, in stereo the negative clicks fall on the first channel and the positive ones on the
    // second.
    for (size_t i = 0; i < clicks.size(); i += 97) clicks[i] = (i / 97) % 2 ? 32767.0f : -32768.0f;
    std::vector<float> odd(noise.size());
    // Of every five values one is NaN, two are plus or minus 1e30 and two are plain noise. The
    // step of five is odd, so in stereo each channel meets every kind.
    for (size_t i = 0; i < odd.size(); ++i)
      odd[i] = i % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : i % 5 == 1 ? 1e30f : i % 5 == 2 ? -1e30f : noise[i];
    for (const auto* pcm : {&noise, &clicks, &odd}) {
      const Encoded e = EncodeAll(Params(11025, channels, bitrate), *pcm);
      ASSERT_EQ(e.encodeError, 0);
      EXPECT_FALSE(ParseFrames(e.bytes).empty());
      // One granule per call: at most 256 gain steps and two clearing passes
      // per channel.
      EXPECT_LE(e.maxLoopSteps, channels * 260);
      // A counter stuck at zero would satisfy the upper bound without proving anything, so it must
      // also have moved.
      EXPECT_GT(e.maxLoopSteps, 0);
    }
  }
}
