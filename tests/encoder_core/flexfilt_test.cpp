// Resampling filter: design values and refusals, pass-through, level and
// frequency of a sine, stop-band attenuation, impulse latency, drain, and
// every rate pair the encoder's tables reach.
#include "encoder/core/sigproclib/flexfilt/flexfilt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The design the encoder makes for a rate pair: the passband edge k x cutoff
// and the length for an 80 dB Kaiser shape.
struct Design {
  double factor, ratio;
  int32_t length;
  float beta;
};
Design EncoderDesign(double inRate, double outRate, double bandwidth = 0.0) {
  const double factor = outRate * (1.0 / inRate);
  double cutoff = factor;
  if (bandwidth > 0.0) cutoff = std::min(cutoff, 2.0 * bandwidth / inRate);
  if (cutoff > 1.0) cutoff = 1.0;
  const double fc = cutoff * inRate / 2.0;
  const double k = 1.0 - (0.1 - (0.5 + std::atan((fc - 9000.0) * 0.004) / kPi) * 0.03);
  const float beta = flfKaiserBeta(80.0f);
  return {factor, k * cutoff, flfKaiserLength(static_cast<float>(k), beta), beta};
}

// A chunk buffer designed for d, freed with the object.
struct Filter {
  Filter(const Design& d, int32_t channels)
      : rc(flfChunkBufInit(&b, d.factor, channels, d.ratio, 0.0, d.length, d.beta, 0)) {}
  ~Filter() { flfChunkBufFree(&b); }
  FlfChunkBuf b;
  int32_t rc;
};

// Feeds `in` in pieces, collects every full chunk, drains when asked and
// appends the samples of the last chunk that carry data.
std::vector<float> Resample(FlfChunkBuf& b, const std::vector<float>& in, size_t piece, int32_t chunkSize,
                       bool drain = true) {
  std::vector<float> out, chunk(static_cast<size_t>(chunkSize), 0.0f);
  for (size_t at = 0; at < in.size(); at += piece) {
    const int32_t n = static_cast<int32_t>(std::min(piece, in.size() - at));
    while (flfChunkBufProcess(&b, in.data() + at, n, chunk.data(), chunkSize) == FLF_CHUNK_FULL) {
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
  }
  if (drain) {
    while (flfChunkBufProcess(&b, nullptr, 0, chunk.data(), chunkSize) == FLF_CHUNK_FULL) {
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
  }
  out.insert(out.end(), chunk.begin(), chunk.begin() + flfChunkBufLevel(&b));
  return out;
}

std::vector<float> Sine(size_t frames, int channels, const std::vector<double>& hz, double rate, double amplitude) {
  std::vector<float> v(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      v[i * channels + c] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz[c] * i / rate));
    }
  }
  return v;
}

// Amplitude of the best-fitting sine of frequency hz in one channel of
// out[first .. last), and the RMS of what the fit leaves.
struct Fit {
  double amplitude, residual;
};
Fit FitSine(const std::vector<float>& out, int channels, int channel, size_t first, size_t last, double hz,
            double rate) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = first; i < last; ++i) {
    const double s = std::sin(2.0 * kPi * hz * i / rate), c = std::cos(2.0 * kPi * hz * i / rate);
    const double y = out[i * channels + channel];
    ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double r = 0;
  for (size_t i = first; i < last; ++i) {
    const double e = out[i * channels + channel] - a * std::sin(2.0 * kPi * hz * i / rate) -
                     b * std::cos(2.0 * kPi * hz * i / rate);
    r += e * e;
  }
  return {std::hypot(a, b), std::sqrt(r / double(last - first))};
}

double Rms(const std::vector<float>& v, size_t first, size_t last) {
  double e = 0;
  for (size_t i = first; i < last; ++i) e += double(v[i]) * v[i];
  return std::sqrt(e / double(last - first));
}

}  // namespace

TEST(FlexFilter, DesignValues) {
  EXPECT_NEAR(flfKaiserBeta(80.0f), 7.910, 0.0005);
  const float beta = flfKaiserBeta(80.0f);
  const double expected = 2.0 * ((std::exp(14.5 * (0.9 - 0.87)) - 1.0) * std::pow(double(beta), 0.83) + beta + 2.0);
  EXPECT_EQ(flfKaiserLength(0.9f, beta), static_cast<int32_t>(expected));
  EXPECT_EQ(flfKaiserLength(0.9f, -1.0f), 0);  // no real length
  EXPECT_EQ(flfKaiserLength(0.9f, NAN), 0);

  Flexfilt f;
  ASSERT_EQ(flfInit(&f, 0.5, 0.0, 16, beta), FLF_OK);
  EXPECT_EQ(f.taps, 64);
  EXPECT_EQ(f.wing, 32.0);
  EXPECT_EQ(f.delay, 31);
  EXPECT_EQ(f.step, 131072);
  // h(0) = 0.99 R; the last table entry holds 0.99 R q[N - 1] and no slope.
  EXPECT_NEAR(f.table[0], 0.99 * 0.5, 1e-6);
  EXPECT_EQ(f.table[2 * (16 * 512 - 1) + 1], 0.0f);
  flfFree(&f);

  std::vector<float> q(4 * 512);
  flfDesignSinc(q.data(), static_cast<int32_t>(q.size()), 0.5f, beta, 512);
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_NEAR(q[512], 0.0, 1e-6);  // first zero crossing
  // Half-way to the first zero crossing: sinc(0.5) under the Kaiser window.
  const double r = 256.0 / (q.size() - 1);
  const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, double(beta));
  EXPECT_NEAR(q[256], std::sin(kPi / 2) / (kPi / 2) * window, 1e-5);
}

TEST(FlexFilter, OneSampleReadsOnlyItsTapsAndTheTable) {
  // The history holds exactly taps samples (NaN on either side); the current
  // sample is delay into it. Every fraction t must stay inside: the right
  // wing's last tap would reach one sample (and one table entry) too far.
  struct Case {
    double ratio;
    int32_t length;
  } cases[] = {{0.5, 16}, {0.45, 20}, {0.9, 25}, {0.3, 7}, {1.0, 12}, {0.123, 24}};
  for (const auto& c : cases) {
    Flexfilt f;
    ASSERT_EQ(flfInit(&f, c.ratio, 0.0, c.length, 7.9f), FLF_OK);
    std::vector<float> history(static_cast<size_t>(f.taps) + 2, 1.0f);
    history.front() = history.back() = NAN;
    const float* start = history.data() + 1;  // the read position
    for (int i = 0; i < 64; ++i) {
      f.time = i / 64.0;
      float out = 0.0f;
      flfInterpolateSample(&f, start + f.delay, &out);
      ASSERT_TRUE(std::isfinite(out)) << c.ratio << " " << c.length << " t=" << f.time;
      EXPECT_NEAR(out, 0.99, 0.01) << c.ratio << " t=" << f.time;  // the passband gain at DC
    }
    flfFree(&f);
  }
}

TEST(FlexFilter, Refusals) {
  Flexfilt f;
  struct Case {
    double ratio;
    int32_t length;
    int32_t result;
  } cases[] = {
      {1.5, 16, FLF_RATIO_ABOVE_ONE},
      {std::ldexp(1.0, -19), 16, FLF_RATIO_TOO_SMALL},
      {0.0, 16, FLF_RATIO_TOO_SMALL},
      {-0.5, 16, FLF_RATIO_TOO_SMALL},
      {NAN, 16, FLF_RATIO_TOO_SMALL},
      {0.5, 0, FLF_RATIO_TOO_SMALL},  // no taps
      {std::ldexp(1.0, -18), 1000, FLF_OUT_OF_MEMORY},  // 2^28 taps: beyond any sane history
      {1.0, 4, FLF_OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flfInit(&f, c.ratio, 0.0, c.length, 7.9f), c.result) << c.ratio << " " << c.length;
    flfFree(&f);
  }
  EXPECT_EQ(flfInit(nullptr, 0.5, 0.0, 16, 7.9f), FLF_NO_RECORD);
  FlfChunkBuf b;
  EXPECT_EQ(flfChunkBufInit(&b, 0.0, 1, 0.5, 0.0, 16, 7.9f, 0), FLF_BAD_RATE_FACTOR);
  EXPECT_EQ(flfChunkBufInit(&b, 0.5, 1, 1.5, 0.0, 16, 7.9f, 0), FLF_RATIO_ABOVE_ONE);
  flfChunkBufFree(&b);  // nothing was made
  EXPECT_EQ(flfChunkBufInit(nullptr, 0.5, 1, 0.5, 0.0, 16, 7.9f, 0), FLF_NO_RECORD);

  ASSERT_EQ(flfInit(&f, 0.5, 0.0, 16, 7.9f), FLF_OK);
  std::vector<float> hist(128), out(4);
  int32_t consumed = -1, produced = -1;
  EXPECT_EQ(flfInterpolate(&f, hist.data(), out.data(), 4, 1, 128, &consumed, &produced, 0.0), FLF_BAD_RATE_FACTOR);
  EXPECT_EQ(flfInterpolate(&f, hist.data(), out.data(), 4, 1, 128, &consumed, &produced, -1.0), FLF_BAD_RATE_FACTOR);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(produced, 0);
  flfFree(&f);
}

TEST(FlexFilter, PassThroughFillsChunksAcrossInputs) {
  FlfChunkBuf b;
  ASSERT_EQ(flfChunkBufInit(&b, 1.0, 2, 1.0, 0.0, 16, 7.9f, 1), FLF_OK);
  EXPECT_EQ(b.filter.delay, 0);
  std::vector<float> in1(1000), in2(1000), chunk(1152);
  for (int i = 0; i < 1000; ++i) in1[i] = float(i), in2[i] = float(1000 + i);
  EXPECT_EQ(flfChunkBufProcess(&b, in1.data(), 1000, chunk.data(), 1152), FLF_INPUT_USED);
  EXPECT_EQ(flfChunkBufLevel(&b), 1000);
  EXPECT_EQ(flfChunkBufProcess(&b, in2.data(), 1000, chunk.data(), 1152), FLF_CHUNK_FULL);
  for (int i = 0; i < 1152; ++i) ASSERT_EQ(chunk[i], float(i));
  EXPECT_EQ(flfChunkBufLevel(&b), 0);
  EXPECT_EQ(flfChunkBufProcess(&b, in2.data(), 1000, chunk.data(), 1152), FLF_INPUT_USED);
  EXPECT_EQ(flfChunkBufLevel(&b), 848);
  for (int i = 0; i < 848; ++i) ASSERT_EQ(chunk[i], float(1152 + i));
  flfChunkBufFree(&b);
}

TEST(FlexFilter, PassThroughEqualsTheInput) {
  std::mt19937 rng(4);
  std::vector<float> in(20000);
  for (auto& s : in) s = float(int(rng() % 65536) - 32768);
  for (size_t piece : {1u, 333u, 1152u, 5000u}) {
    FlfChunkBuf b;
    ASSERT_EQ(flfChunkBufInit(&b, 1.0, 2, 1.0, 0.0, 0, 0.0f, 1), FLF_OK);
    const std::vector<float> out = Resample(b, in, piece, 1152, false);
    EXPECT_EQ(out, in) << piece;
    flfChunkBufFree(&b);
  }
}

TEST(FlexFilter, FreeIgnoresARecordThatWasNeverInitialised) {
  FlfChunkBuf garbage;
  std::memset(&garbage, 0xAB, sizeof garbage);
  flfChunkBufFree(&garbage);
  unsigned char copy[sizeof garbage];
  std::memset(copy, 0xAB, sizeof copy);
  EXPECT_EQ(std::memcmp(&garbage, copy, sizeof copy), 0);
  FlfChunkBuf zero{};
  flfChunkBufFree(&zero);
  flfChunkBufFree(nullptr);
}

TEST(FlexFilter, DrainingAnEmptyBufferZeroesTheRestOfTheChunk) {
  const Design d = EncoderDesign(44100, 22050);
  Filter filter(d, 2);
  ASSERT_EQ(filter.rc, FLF_OK);
  FlfChunkBuf& b = filter.b;
  std::vector<float> chunk(1152, 7.0f);
  EXPECT_EQ(flfChunkBufProcess(&b, nullptr, 0, chunk.data(), 1152), FLF_INPUT_USED);
  const int32_t level = flfChunkBufLevel(&b);
  EXPECT_GT(level, 0);
  EXPECT_LT(level, 1152);
  EXPECT_EQ(level % 2, 0);
  for (int32_t i = 0; i < 1152; ++i) ASSERT_EQ(chunk[i], 0.0f) << i;  // silence in, silence out, rest zeroed
  // Draining again delivers nothing more.
  std::fill(chunk.begin(), chunk.end(), 7.0f);
  EXPECT_EQ(flfChunkBufProcess(&b, nullptr, 0, chunk.data(), 1152), FLF_INPUT_USED);
  EXPECT_EQ(flfChunkBufLevel(&b), level);
  for (int32_t i = level; i < 1152; ++i) ASSERT_EQ(chunk[i], 0.0f) << i;
}

TEST(FlexFilter, ABrokenInputTakesNothingAndDoesNotDrain) {
  const Design d = EncoderDesign(44100, 22050);
  Filter filter(d, 1);
  ASSERT_EQ(filter.rc, FLF_OK);
  FlfChunkBuf& b = filter.b;
  std::vector<float> chunk(576, 7.0f);
  EXPECT_EQ(flfChunkBufProcess(&b, nullptr, 100, chunk.data(), 576), FLF_INPUT_USED);
  const float one = 1.0f;
  EXPECT_EQ(flfChunkBufProcess(&b, &one, -3, chunk.data(), 576), FLF_INPUT_USED);
  EXPECT_EQ(b.drain, 0);
  EXPECT_EQ(flfChunkBufLevel(&b), 0);
  EXPECT_EQ(chunk[0], 7.0f);
}

TEST(FlexFilter, SinesKeepTheirFrequencyAndLevel) {
  struct Case {
    double in, out, hzLeft, hzRight;
  } cases[] = {{44100, 22050, 1000, 3000}, {48000, 32000, 440, 9000}, {44100, 11025, 2500, 100},
               {32000, 8000, 1000, 2000}};
  for (const auto& c : cases) {
    const Design d = EncoderDesign(c.in, c.out);
    Filter filter(d, 2);
    ASSERT_EQ(filter.rc, FLF_OK);
    FlfChunkBuf& b = filter.b;
    const double amplitude = 10000.0;
    const std::vector<float> out = Resample(b, Sine(44100, 2, {c.hzLeft, c.hzRight}, c.in, amplitude), 4410, 1152);
    const size_t frames = out.size() / 2;
    ASSERT_GT(frames, size_t(c.out * 0.9));
    const size_t first = 300, last = size_t(c.out * 0.9);
    for (int ch = 0; ch < 2; ++ch) {
      const Fit fit = FitSine(out, 2, ch, first, last, ch ? c.hzRight : c.hzLeft, c.out);
      // The filter's passband gain is 0.99 (-0.09 dB).
      EXPECT_NEAR(20 * std::log10(fit.amplitude / amplitude), 20 * std::log10(0.99), 0.05)
          << c.in << "->" << c.out << " ch " << ch;
      EXPECT_LT(fit.residual, amplitude * 1e-3) << c.in << "->" << c.out << " ch " << ch;
    }
  }
}

TEST(FlexFilter, StopBandIsAttenuatedBy85Db) {
  struct Case {
    double in, out, hz;
  } cases[] = {{44100, 22050, 13000}, {44100, 22050, 16000}, {44100, 22050, 21000},
               {48000, 24000, 15000}, {44100, 11025, 8000},  {32000, 16000, 12000}};
  for (const auto& c : cases) {
    const Design d = EncoderDesign(c.in, c.out);
    Filter filter(d, 1);
    ASSERT_EQ(filter.rc, FLF_OK);
    FlfChunkBuf& b = filter.b;
    const double amplitude = 10000.0;
    const std::vector<float> out = Resample(b, Sine(size_t(c.in), 1, {c.hz}, c.in, amplitude), 1000, 576);
    const double level = 20 * std::log10(Rms(out, 500, size_t(c.out * 0.9)) / (amplitude / std::sqrt(2.0)));
    EXPECT_LE(level, -85.0) << c.in << "->" << c.out << " at " << c.hz << " Hz";
  }
}

TEST(FlexFilter, ImpulseLatencyFollowsTheHistoryLayout) {
  // The history starts with taps zeros and the current input sample lies
  // delay samples after the read position, so input sample m comes out at
  // output F (m + taps - delay).
  for (double factor : {0.5, 0.25, 2.0 / 3.0}) {
    const Design d = EncoderDesign(48000, 48000 * factor);
    Filter filter(d, 1);
    ASSERT_EQ(filter.rc, FLF_OK);
    FlfChunkBuf& b = filter.b;
    EXPECT_EQ(b.filter.delay, static_cast<int32_t>(b.filter.wing - 1.0));
    const int32_t m = 3000;
    std::vector<float> in(6000, 0.0f);
    in[m] = 1.0f;
    const std::vector<float> out = Resample(b, in, 700, 576);
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    }
    const double expected = factor * (m + b.filter.taps - b.filter.delay);
    EXPECT_LE(std::fabs(double(peak) - expected), 1.0) << factor << ": peak " << peak << " expected " << expected;
  }
}

TEST(FlexFilter, DrainDeliversTheTail) {
  const Design d = EncoderDesign(44100, 22050);
  for (bool drain : {false, true}) {
    Filter filter(d, 1);
    ASSERT_EQ(filter.rc, FLF_OK);
    FlfChunkBuf& b = filter.b;
    std::vector<float> in(5000, 0.0f);
    in.back() = 1000.0f;  // the last input sample
    const std::vector<float> out = Resample(b, in, 1000, 576, drain);
    double sum = 0;
    for (float v : out) sum += v;
    if (drain) {
      // The whole impulse response: 1000 x 0.99 x F.
      EXPECT_NEAR(sum, 1000 * 0.99 * d.factor, 1.0);
      EXPECT_GE(out.size(), size_t(5000 * d.factor));
    } else {
      EXPECT_LT(std::fabs(sum), 1.0);  // still in the history: only the response's lead has come out
    }
  }
}

TEST(FlexFilter, EveryRatePairOfTheEncoderRuns) {
  // Input rates the writer may open and the output rates the encoder's
  // tables choose, with and without a narrower bandwidth; odd input pieces.
  const double rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  std::mt19937 rng(1);
  for (double in : rates) {
    for (double out : rates) {
      if (out > in) continue;
      for (double bandwidth : {0.0, out * 0.3}) {
        for (int channels : {1, 2}) {
          const Design d = EncoderDesign(in, out, bandwidth);
          Filter filter(d, channels);
          ASSERT_EQ(filter.rc, FLF_OK)
              << in << "->" << out;
          FlfChunkBuf& b = filter.b;
          std::vector<float> pcm(size_t(in / 10) * channels);
          for (auto& s : pcm) s = float(int(rng() % 65536) - 32768);
          const std::vector<float> res = Resample(b, pcm, 1 + rng() % 3000, 576 * channels);
          const double frames = double(res.size()) / channels;
          EXPECT_GE(frames, (in / 10) * d.factor) << in << "->" << out;
          EXPECT_LE(frames, (in / 10 + 2 * b.filter.taps) * d.factor + 576) << in << "->" << out;
          for (float v : res) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e6) << in << "->" << out;
        }
      }
    }
  }
}
