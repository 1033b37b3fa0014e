// Level, delay and stereo image of the compact encoder's streams, measured
// through ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cmath>

#include "support/support.h"
#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

// begin and end count sample frames, not interleaved values. An empty range gives 0 instead of a
// division by zero.
double Rms(const std::vector<float>& s, size_t begin, size_t end, int channels, int channel) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = begin; i < end; ++i, ++n) {
    const double v = s[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    sum += v * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// The lag (in samples) at which the decoded channel best matches the source.
int BestLag(const std::vector<float>& src, const std::vector<float>& dec, int channels, int maxLag) {
  // Only the first channel is correlated, and on a tie the smaller lag wins. The index is bounded
  // by the source length alone, so the caller must make sure that the decoded audio is at least as
  // long.
  int best = 0;
  double bestValue = -1e300;
  const size_t frames = src.size() / static_cast<size_t>(channels);
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0;
    for (size_t i = 2000; i + static_cast<size_t>(lag) < frames && i < 30000; ++i)
      c += src[i * static_cast<size_t>(channels)] * dec[(i + static_cast<size_t>(lag)) * static_cast<size_t>(channels)] / 32768.0;
    if (c > bestValue) {
      bestValue = c;
      best = lag;
    }
  }
  return best;
}

}  // namespace

TEST(CencSignal, DelayIs1201AndLevelHolds) {
  REQUIRE_TOOL("ffmpeg");
  testsupport::TempDir dir;
  struct Case {
    int rate, channels, bitrate;
  };
  const Case cases[] = {{44100, 2, 128000}, {44100, 1, 64000}, {22050, 2, 64000}, {11025, 1, 32000}, {48000, 2, 192000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
    // An impulse-free, non-periodic source so the lag is unique.
    auto src = Program(c.rate, c.channels, 2.0);
    const Encoded e = EncodeAll(Params(c.rate, c.channels, c.bitrate), src);
    ASSERT_EQ(e.encodeError, 0);
    const std::string path = dir / "d.mp3";
    testsupport::WriteFileBytes(path, e.bytes.data(), e.bytes.size());
    const auto dec = DecodeWithFfmpeg(path, c.channels);
    // This has to be fatal and come first: BestLag and the shifted copy below index the decoded
    // samples on the strength of it.
    ASSERT_GT(dec.size(), src.size());
    EXPECT_EQ(BestLag(src, dec, c.channels, 2000), 1201);
    const size_t frames = src.size() / static_cast<size_t>(c.channels);
    for (int ch = 0; ch < c.channels; ++ch) {
      const double a = Rms(src, 4000, frames - 4000, c.channels, ch);
      // Dropping the delay lines up both windows on the same audio, and the 4000 frames left out
      // at each end keep the start and the end of the stream out of the level. The decoder's
      // floats are scaled to 1.0 and the source to 16-bit range, hence the factor 32768.
      std::vector<float> shifted(dec.begin() + 1201 * c.channels, dec.end());
      const double b = Rms(shifted, 4000, frames - 4000, c.channels, ch) * 32768.0;
      // Half a decibel either way allows an amplitude ratio from about 0.944 to 1.059.
      EXPECT_NEAR(20 * std::log10(b / a), 0.0, 0.5);
    }
  }
}
