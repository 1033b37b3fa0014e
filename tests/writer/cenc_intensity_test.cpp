// Intensity stereo at the low stereo bitrates: frames carry it, the outside
// decoders (which apply it) accept the streams and keep the panning.
#include <gtest/gtest.h>

#include <cmath>

#include "support/support.h"
#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

double ChannelRms(const std::vector<float>& s, int channel, size_t skip) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = skip * 2 + static_cast<size_t>(channel); i + skip * 2 < s.size(); i += 2, ++n) sum += s[i] * s[i];
  return std::sqrt(sum / static_cast<double>(std::max<size_t>(n, 1)));
}

// Level of one tone in one channel of interleaved stereo samples.
double ToneLevel(const std::vector<float>& s, int channel, size_t skip, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = skip; 2 * i + 1 < s.size() && i + skip < s.size() / 2; ++i) {
    const double ph = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += s[2 * i + static_cast<size_t>(channel)] * std::cos(ph);
    im += s[2 * i + static_cast<size_t>(channel)] * std::sin(ph);
  }
  return std::sqrt(re * re + im * im);
}

std::vector<float> DecodeWithMpg123(const std::string& path, const std::string& raw) {
  const auto r = testsupport::Run("mpg123 -q -s " + testsupport::ShellQuote(path) + " > " + testsupport::ShellQuote(raw));
  EXPECT_EQ(r.status, 0);
  const auto bytes = testsupport::ReadFileBytes(raw);
  std::vector<float> m(bytes.size() / 2);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) / 32768.0f;
  return m;
}

}  // namespace

TEST(CencIntensity, UsedDecodedAndPanned) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  testsupport::TempDir dir;
  struct Case {
    int rate, bitrate;
    double hz;
  };
  // Tones below each set-up's automatic low-pass, above band 7.
  const Case cases[] = {{44100, 64000, 6000}, {44100, 96000, 11000}, {22050, 32000, 4000}, {22050, 96000, 10300}, {11025, 16000, 2500},
                        {8000, 16000, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitrate);
    // A low chord in the middle and a high tone panned to the left
    // (left 6 dB above right), in phase.
    auto pcm = Program(c.rate, 2, 3.0);
    for (size_t i = 0; i < pcm.size(); i += 2) {
      const double t = static_cast<double>(i / 2) / c.rate;
      const double hi = 3000 * std::sin(2 * M_PI * c.hz * t);
      pcm[i] = static_cast<float>(0.3 * pcm[i] + hi);
      pcm[i + 1] = static_cast<float>(0.3 * pcm[i + 1] + 0.5 * hi);
    }
    const Encoded e = EncodeAll(Params(c.rate, 2, c.bitrate), pcm);
    ASSERT_EQ(e.encodeError, 0);
    const auto frames = ParseFrameHeaders(e.bytes);
    ASSERT_FALSE(frames.empty());
    const int total = static_cast<int>(frames.size());
    int withIntensity = 0;
    for (const FrameHeader& f : frames) withIntensity += f.mode == 1 && (f.modeExt & 1);
    EXPECT_GT(withIntensity, total / 2) << withIntensity << " of " << total;
    const std::string path = dir / "is.mp3";
    testsupport::WriteFileBytes(path, e.bytes.data(), e.bytes.size());
    EXPECT_EQ(OracleComplaints({path}), "");
    // The panning of the high tone survives: band-pass by differencing
    // is not needed, the tone dominates the upper bands; compare the level
    // ratio of the two decoded channels with the source's.
    const auto dec = DecodeWithFfmpeg(path, 2);
    const double srcRatio = 20 * std::log10(ChannelRms(pcm, 0, 4000) / ChannelRms(pcm, 1, 4000));
    const double decRatio = 20 * std::log10(ChannelRms(dec, 0, 4000) / ChannelRms(dec, 1, 4000));
    EXPECT_NEAR(decRatio, srcRatio, 1.5);
    // mpg123 decodes the same stream to the same levels.
    const auto m = DecodeWithMpg123(path, dir / "is.raw");
    const double mpgRatio = 20 * std::log10(ChannelRms(m, 0, 4000) / ChannelRms(m, 1, 4000));
    EXPECT_NEAR(mpgRatio, decRatio, 0.3);
  }
}

// Channel 1's last band quantising to zero under a band below that keeps its
// lines: a decoder reads the band below's scalefactor as the last band's
// position. A centred tone in the last band, over a wide signal that keeps
// the bands below out of intensity, must come back centred.
TEST(CencIntensity, LastBandKeepsItsImage) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  testsupport::TempDir dir;
  struct Case {
    int rate, bitrate;
    float lowpass;
    double hz, panDb;
  };
  // The last band starts near 6.35 kHz at 22050 Hz and 6.9 kHz at 24000 Hz.
  const Case cases[] = {{22050, 80000, 0, 8000, 0}, {22050, 96000, 0, 8500, 0}, {22050, 96000, 0, 8000, 6},
                        {22050, 80000, 9000, 8600, 6}, {24000, 96000, 0, 9000, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitrate << " pan " << c.panDb);
    auto pcm = Program(c.rate, 2, 3.0);
    const auto noise = Noise(c.rate, 2, 3.0, 2000, 7);
    const double right = std::pow(10.0, -c.panDb / 20);
    for (size_t i = 0; i < pcm.size(); i += 2) {
      const double t = static_cast<double>(i / 2) / c.rate;
      const double hi = 4000 * std::sin(2 * M_PI * c.hz * t);
      pcm[i] = static_cast<float>(0.3 * pcm[i] + noise[i] + hi);
      pcm[i + 1] = static_cast<float>(0.3 * pcm[i + 1] + noise[i + 1] + right * hi);
    }
    CencParams p = Params(c.rate, 2, c.bitrate);
    p.lowpassHz = c.lowpass;
    const Encoded e = EncodeAll(p, pcm);
    ASSERT_EQ(e.encodeError, 0);
    const auto frames = ParseFrameHeaders(e.bytes);
    ASSERT_FALSE(frames.empty());
    int withIntensity = 0;
    for (const FrameHeader& f : frames) withIntensity += f.mode == 1 && (f.modeExt & 1);
    EXPECT_GT(withIntensity, 0);
    const std::string path = dir / "last.mp3";
    testsupport::WriteFileBytes(path, e.bytes.data(), e.bytes.size());
    EXPECT_EQ(OracleComplaints({path}), "");
    const double src = 20 * std::log10(ToneLevel(pcm, 0, 4000, c.hz, c.rate) / ToneLevel(pcm, 1, 4000, c.hz, c.rate));
    const auto ff = DecodeWithFfmpeg(path, 2);
    const auto mp = DecodeWithMpg123(path, dir / "last.raw");
    const double ffDb = 20 * std::log10(ToneLevel(ff, 0, 4000, c.hz, c.rate) / ToneLevel(ff, 1, 4000, c.hz, c.rate));
    const double mpDb = 20 * std::log10(ToneLevel(mp, 0, 4000, c.hz, c.rate) / ToneLevel(mp, 1, 4000, c.hz, c.rate));
    EXPECT_NEAR(ffDb, src, 1.0);
    EXPECT_NEAR(mpDb, src, 1.0);
  }
}
