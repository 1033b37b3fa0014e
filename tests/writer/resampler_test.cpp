// Resampler: the design's figures, the block convolution against a direct
// convolution with the same filter, frequencies kept and aliases removed.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "writer/resampler.h"

namespace {

// Builds resamplers for pairs of rates, feeds them signals block by block and checks the results
// against fixed figures, a directly computed convolution and the levels of known tones. Make fills
// a Made with the handle, the design and the block sizes, which count samples over all channels,
// not frames. RunAll then pushes a signal through that handle, and the test that made it deletes
// it. A resampler carries filter state from block to block, so each signal gets a fresh one.
struct Made {
  Resampler* r = nullptr;
  int in = 0, out = 0;
  ResamplerDesign design{};
  int ok = 0;
};

// The design the writer asks for: cutoff at most 0.475 of the lower rate.
Made Make(int inRate, int outRate, double lowpass, int channels) {
  Made m;
  // For 44100 to 22050 the limit is 0.475 * 22050 = 10473.75, so a low-pass of 8800 stands. The
  // limit keeps the width below positive, since outRate - 2 * cutoff is then at least 5% of
  // outRate.
  const double cutoff = std::min(lowpass, 0.475 * std::min(inRate, outRate));
  const double L = std::lcm(static_cast<long long>(inRate), static_cast<long long>(outRate));
  m.design.gain = 1.0;
  m.design.attenuation = 90;
  // A tone at outRate - cutoff folds back exactly onto cutoff, so the stop band must begin there.
  // Both figures are fractions of the common multiple of the rates: 13250 / 44100 = 0.3005, and
  // for the width 4450 / 44100 = 0.1009.
  m.design.stopEdge = static_cast<float>((outRate - cutoff) / L);
  m.design.width = static_cast<float>((outRate - 2 * cutoff) / L);
  m.ok = CreateResampler(&m.r, &m.design, channels, inRate, outRate, &m.in, &m.out);
  return m;
}

// Runs whole blocks over the input and returns the concatenated output.
std::vector<float> RunAll(Made& m, const std::vector<float>& x) {
  std::vector<float> y, block(static_cast<size_t>(m.out));
  for (size_t pos = 0; pos < x.size(); pos += static_cast<size_t>(m.in)) {
    // The last block may be shorter than m.in, so the count passed is what is left of the input.
    int count = static_cast<int>(std::min(x.size() - pos, static_cast<size_t>(m.in)));
    int produced = 0;
    EXPECT_EQ(RunResampler(m.r, x.data() + pos, block.data(), &count, &produced), 1);
    // The block buffer is reused at full size, so only the samples reported as produced belong to
    // this call.
    y.insert(y.end(), block.begin(), block.begin() + produced);
  }
  return y;
}

std::vector<float> Sine(int rate, int channels, size_t frames, double hz, double amp) {
  std::vector<float> s(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate + c));
  return s;
}

}  // namespace

TEST(Resampler, DesignFigures) {
  Made a = Make(44100, 22050, 8800, 2);
  ASSERT_EQ(a.ok, 1);
  int n = 0;
  ResamplerFilter(a.r, &n);
  EXPECT_EQ(n, 35);
  EXPECT_NEAR(a.design.stopEdge, 0.3005, 1e-4);
  EXPECT_NEAR(a.design.width, 0.1009, 1e-4);
  EXPECT_EQ(a.in, 2 * 2014);
  EXPECT_EQ(a.out, 2 * 1007);
  // A symmetric filter of 35 taps centres on tap 17, which is 8.5 frames at half the rate; the
  // expected delay is the whole part.
  EXPECT_EQ(ResamplerDelay(a.r), 8);
  // Make leaves beta at 0, so this also shows that the design is written back. The formula is
  // Kaiser's for attenuations above 50 dB.
  EXPECT_NEAR(a.design.beta, 0.1102 * (90 - 8.7), 1e-9);
  DeleteResampler(a.r);

  Made b = Make(48000, 48000, 16000, 1);
  ASSERT_EQ(b.ok, 1);
  ResamplerFilter(b.r, &n);
  EXPECT_EQ(n, 11);
  EXPECT_NEAR(b.design.stopEdge - 0.83 * b.design.width, 0.39, 1e-3);
  DeleteResampler(b.r);

  // The rates reduce to 320:441, far from small ratios such as 2:3 or 1:6 used below. Creation
  // fails and the handle stays null.
  Made c = Make(44100, 32000, 15000, 2);
  EXPECT_EQ(c.ok, 0);
  EXPECT_EQ(c.r, nullptr);
  Resampler* r = nullptr;
  // A plausible design that the calls below spoil one way at a time; length goes back to 0 before
  // width is cleared, so each refusal has a single cause.
  ResamplerDesign d{1.0, nullptr, 0, 0.3f, 0.1f, 90, 0};
  EXPECT_EQ(CreateResampler(&r, &d, 1, 0, 22050, nullptr, nullptr), 0);
  EXPECT_EQ(CreateResampler(&r, &d, 1, 44100, -1, nullptr, nullptr), 0);
  d.length = 4000;
  EXPECT_EQ(CreateResampler(&r, &d, 1, 44100, 22050, nullptr, nullptr), 0);
  d.length = 0;
  d.width = 0;
  EXPECT_EQ(CreateResampler(&r, &d, 1, 44100, 22050, nullptr, nullptr), 0);
  DeleteResampler(nullptr);
}

TEST(Resampler, MatchesDirectConvolution) {
  struct Case {
    int in, out, channels;
    double lowpass;
  };
  const Case cases[] = {{44100, 22050, 2, 8800},  {44100, 11025, 1, 5000}, {48000, 32000, 2, 15000},
                        {48000, 8000, 1, 3500},   {44100, 14700, 2, 7000}, {48000, 48000, 1, 16000},
                        {32000, 48000, 2, 15000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
    Made m = Make(c.in, c.out, c.lowpass, c.channels);
    ASSERT_EQ(m.ok, 1);
    // Pseudo-random input at unit scale over three blocks and a half.
    std::vector<float> x(static_cast<size_t>((m.in * 3 + m.in / 2) / c.channels * c.channels));
    uint32_t seed = 1;
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      // Reading the 32 bits as signed and dividing by 2^31 gives values from -1 up to just below
      // 1, the same on every run.
      v = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
    }
    const std::vector<float> y = RunAll(m, x);
    int n = 0;
    const double* h = ResamplerFilter(m.r, &n);
    // For 48000 to 32000, g is 16000, U is 2 and D is 3: two steps up, then every third value
    // kept.
    const int g = std::gcd(c.in, c.out), U = c.out / g, D = c.in / g;
    const long long frames = static_cast<long long>(x.size()) / c.channels;
    double worst = 0;
    for (int ch = 0; ch < c.channels; ++ch)
      for (size_t m2 = 0; m2 < y.size() / static_cast<size_t>(c.channels); ++m2) {
        double s = 0;
        for (int t = 0; t < n; ++t) {
          // Output frame m2 sits at m2 * D on the common rate, where only multiples of U hold
          // input. With U = 2 and D = 3, frame 1 at t = 0 gives 3 and is skipped; t = 1 gives 2,
          // which is input frame 1.
          const long long num = static_cast<long long>(m2) * D - t;
          if (num < 0 || num % U) continue;
          const long long k = num / U;
          if (k < frames) s += h[t] * x[static_cast<size_t>(k * c.channels + ch)];
        }
        // Only one tap in U meets an input sample, so the sum is scaled by U to restore the level.
        s *= U;
        worst = std::max(worst, std::fabs(s - y[m2 * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)]));
      }
    EXPECT_LT(worst, 1e-5);
    DeleteResampler(m.r);
  }
}

TEST(Resampler, ConstantSineAndAlias) {
  Made m = Make(44100, 22050, 8800, 1);
  ASSERT_EQ(m.ok, 1);
  const std::vector<float> dc(static_cast<size_t>(m.in * 2), 1000.0f);
  const auto y = RunAll(m, dc);
  for (size_t i = 40; i < y.size() - 40; ++i) ASSERT_NEAR(y[i], 1000.0, 1e-2) << i;
  DeleteResampler(m.r);

  // A 1 kHz sine stays at 1 kHz; a 16 kHz sine (beyond the new Nyquist
  // frequency) is removed by the stop band.
  for (double hz : {1000.0, 16000.0}) {
    Made s = Make(44100, 22050, 8800, 1);
    const auto x = Sine(44100, 1, 44100, hz, 10000);
    const auto out = RunAll(s, x);
    double total = 0, re = 0, im = 0;
    const size_t begin = 2000, end = 20000;
    for (size_t i = begin; i < end; ++i) {
      total += static_cast<double>(out[i]) * out[i];
      re += out[i] * std::cos(2 * M_PI * 1000 * static_cast<double>(i) / 22050);
      im += out[i] * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 22050);
    }
    const double rms = std::sqrt(total / static_cast<double>(end - begin));
    if (hz == 1000.0) {
      // For a pure tone of amplitude A over N samples, re * re + im * im is about (A * N / 2)^2,
      // so this is A * A / 2, the tone's mean power. Its ratio to rms * rms is then close to 1.
      const double tone = 2 * (re * re + im * im) / static_cast<double>(end - begin) / static_cast<double>(end - begin);
      EXPECT_NEAR(rms, 10000 / std::sqrt(2.0), 10000 * 0.01);
      EXPECT_GT(tone / (rms * rms), 0.999);
    } else {
      // The level is relative to the input's: -80 dB of 7071 means an rms below about 0.71.
      EXPECT_LT(20 * std::log10(rms / (10000 / std::sqrt(2.0))), -80.0);
    }
    DeleteResampler(s.r);
  }
}
