// The quality figures (bandwidth, segmental SNR below a low-pass, pre-echo
// before clicks) on signals with known answers, and the encoder core
// against LAME at the same bitrate with floors well below what it reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_compare.h"
#include "support/codec_quality.h"
#include "support/support.h"

namespace {

using testsupport::AlignedBand;

std::vector<float> Noise(size_t n, double rms, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd(0, rms);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(nd(gen));
  return x;
}

TEST(QualityFigures, AlignmentFindsTheDelayAndSegmentalSnrTheNoiseLevel) {
  const size_t n = 44100;
  const std::vector<float> source = Noise(n, 3000, 1), noise = Noise(n + 1000, 3000 * 0.0316228, 2);
  std::vector<float> decoded(n + 1000, 0.0f);
  for (size_t i = 0; i < decoded.size(); ++i) decoded[i] = (i >= 1000 ? source[i - 1000] : 0.0f) + noise[i];
  const AlignedBand band = testsupport::AlignInBand(source, decoded, 1, 44100, 15000.0, 4000);
  EXPECT_NEAR(band.lag, 1000.0, 0.05);
  // Both white: the band keeps the 30 dB ratio.
  EXPECT_NEAR(testsupport::SegmentalSnrDb(band, 882), 30.0, 0.7);
  // The same audio, no noise: the segments clamp at 60 dB.
  std::vector<float> exact(source);
  EXPECT_NEAR(testsupport::SegmentalSnrDb(testsupport::AlignInBand(source, exact, 1, 44100, 15000.0, 10), 882), 60.0,
              1e-9);
}

TEST(QualityFigures, BandwidthIsWhereTheDecodedSpectrumFalls) {
  const size_t n = 65536;
  const std::vector<float> source = Noise(2 * n, 3000, 3);
  // Both channels brick-wall low-passed at 8 kHz.
  std::vector<float> decoded(2 * n);
  for (size_t ch = 0; ch < 2; ++ch) {
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i) spectrum[i] = source[2 * i + ch];
    testsupport::Fft(spectrum, false);
    for (size_t k = 0; k < n; ++k) {
      const double hz = static_cast<double>(std::min(k, n - k)) * 44100.0 / static_cast<double>(n);
      if (hz > 8000.0) spectrum[k] = 0.0;
    }
    testsupport::Fft(spectrum, true);
    for (size_t i = 0; i < n; ++i) decoded[2 * i + ch] = static_cast<float>(spectrum[i].real());
  }
  EXPECT_NEAR(testsupport::BandwidthHz(source, decoded, 2, 44100), 8000.0, 90.0);
  EXPECT_NEAR(testsupport::BandwidthHz(source, source, 2, 44100), 22050.0, 90.0);
}

TEST(QualityFigures, PreEchoIsTheErrorBeforeTheClickOverTheClick) {
  const size_t n = 44100, onset = 20000, click = 882;
  std::vector<float> source(n, 0.0f);
  const std::vector<float> burst = Noise(click, 5000, 4), echo = Noise(click, 5000 * 0.0316228, 5);
  for (size_t i = 0; i < click; ++i) source[onset + i] = burst[i];
  std::vector<float> decoded(source);
  for (size_t i = 0; i < click; ++i) decoded[onset - click + i] += echo[i];
  const AlignedBand band = testsupport::AlignInBand(source, decoded, 1, 44100, 21000.0, 100);
  // 18 of the 20 ms before the onset count: 30 dB below plus 10 log10(0.9).
  EXPECT_NEAR(testsupport::PreEchoDb(band, {onset}, 44100), -30.46, 1.0);
}

std::string Describe(const testsupport::TestSignal& s, int bitrate, const testsupport::CodecComparison& c) {
  std::ostringstream o;
  o << s.name << " " << s.channels << " ch " << bitrate / 1000 << " kbit/s, cutoff " << c.cutoffHz << " Hz; core: "
    << c.core.bandwidthHz << " Hz (reports " << c.coreBandwidthHz << "), segSNR " << c.core.segSnrDb
    << " dB, pre-echo " << c.core.preEchoDb << " dB, lag " << c.core.lag << "; lame: " << c.lame.bandwidthHz
    << " Hz, segSNR " << c.lame.segSnrDb << " dB, pre-echo " << c.lame.preEchoDb << " dB";
  return o.str();
}

// Two and a half seconds of each signal keep the encoder's share small.
constexpr double kSeconds = 2.5;

class AgainstLame : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("mpg123");
  }
  // Runs both encoders on the signal; c_ holds the figures and what_ says
  // them. False when a step failed.
  bool Compare(const testsupport::TestSignal& s, int bitrate) {
    EXPECT_FALSE(s.pcm.empty()) << s.name << ": sox made nothing";
    c_ = testsupport::CompareWithLame(s, bitrate, 9, 0.0, dir_.path());
    EXPECT_EQ(c_.error, "") << s.name;
    what_ = Describe(s, bitrate, c_);
    return c_.error.empty();
  }
  testsupport::CodecComparison c_;
  std::string what_;
  testsupport::TempDir dir_{"corvane-quality"};
};

// Pink noise at 128 kbit/s stereo: the low-pass sits where the encoder says
// and the segmental SNR keeps up with LAME's.
TEST_F(AgainstLame, PinkNoiseStereo128k) {
  const auto s = testsupport::PinkNoiseSignal(2, kSeconds);
  ASSERT_TRUE(Compare(s, 128000));
  EXPECT_GE(c_.core.bandwidthHz, 14000.0) << what_;
  EXPECT_NEAR(c_.core.bandwidthHz, c_.coreBandwidthHz, 500.0) << what_;
  EXPECT_GE(c_.core.segSnrDb, c_.lame.segSnrDb - 3.0) << what_;
  EXPECT_GE(c_.core.segSnrDb, 10.0) << what_;
  // At 44.1 kHz out no resampling runs: the decoded audio is exactly the
  // reported delay late.
  EXPECT_EQ(c_.coreDelay, 1633);
  EXPECT_NEAR(c_.core.lag, 1633.0, 0.05) << what_;
}

TEST_F(AgainstLame, ChordsStereo128k) {
  const auto s = testsupport::ChordSignal(2, kSeconds);
  ASSERT_TRUE(Compare(s, 128000));
  EXPECT_GE(c_.core.segSnrDb, c_.lame.segSnrDb - 3.0) << what_;
  EXPECT_GE(c_.core.segSnrDb, 25.0) << what_;
}

TEST_F(AgainstLame, ClicksStereo128k) {
  const auto s = testsupport::ClickSignal(2, kSeconds);
  ASSERT_GE(s.onsets.size(), 4u);
  ASSERT_TRUE(Compare(s, 128000));
  EXPECT_LE(c_.core.preEchoDb, c_.lame.preEchoDb + 3.0) << what_;
  EXPECT_LE(c_.core.preEchoDb, -30.0) << what_;
  EXPECT_GE(c_.core.segSnrDb, c_.lame.segSnrDb - 3.0) << what_;
}

// Mono at 64 kbit/s runs the resampling filter at 44.1 kHz (the bandwidth
// is below 15 kHz).
TEST_F(AgainstLame, ClicksMono64k) {
  const auto s = testsupport::ClickSignal(1, kSeconds);
  ASSERT_TRUE(Compare(s, 64000));
  EXPECT_GE(c_.core.bandwidthHz, 11000.0) << what_;
  EXPECT_LE(c_.core.bandwidthHz, c_.coreBandwidthHz + 300.0) << what_;
  EXPECT_LE(c_.core.preEchoDb, c_.lame.preEchoDb + 3.0) << what_;
  EXPECT_LE(c_.core.preEchoDb, -30.0) << what_;
  EXPECT_GE(c_.core.segSnrDb, c_.lame.segSnrDb - 3.0) << what_;
}

}  // namespace
