// FFTs against a direct DFT at every size the analysis uses (and more), the
// SSE form of the power-of-two transform, the refusals, and the analysis
// windows against their formula.
#include "encoder/core/sigproclib/fft/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "encoder/core/psych/enc/l3/calcwindow.h"
#include "encoder/core/psych/enc/l3/window.h"
#include "encoder_core/encoder_test_util.h"

using enctest::Floats;
using enctest::SimdScope;

namespace {

// Each transform result below is judged against a slow reference, Dft, fed with the same
// fixed-seed samples from RandomSamples and compared within a Tolerance that grows with the size.
// The transforms work in place, so a test keeps its original input apart for the reference.
// SimdScope chooses which code path runs while it is alive.
constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

// Evaluates the defining sum in double precision, without scaling the result; sign -1 is the
// forward transform, +1 the inverse direction. Taking j * k modulo n keeps the angle within one
// turn, so large products lose no precision: with n = 8, j = 5 and k = 7, 35 becomes 3.
std::vector<cd> Dft(const std::vector<cd>& x, double sign) {
  const size_t n = x.size();
  std::vector<cd> out(n);
  for (size_t k = 0; k < n; ++k) {
    cd sum = 0;
    for (size_t j = 0; j < n; ++j) sum += x[j] * std::polar(1.0, sign * 2.0 * kPi * double((j * k) % n) / double(n));
    out[k] = sum;
  }
  return out;
}

// The seed fixes the sequence, so a failure repeats on the next run.
std::vector<float> RandomSamples(int32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-32768.0f, 32768.0f);
  std::vector<float> v(static_cast<size_t>(n));
  for (auto& s : v) s = u(rng);
  return v;
}

// Largest error allowed for a transform of n values of magnitude 32768.
double Tolerance(int32_t n) { return 32768.0 * std::sqrt(double(n)) * 1e-5 * (1.0 + std::log2(double(n))); }

}  // namespace

TEST(Fft, RealFftMatchesTheDirectDftAtEverySize) {
  // 256 and 2048 run the power-of-two transform (128 and 1024 complex
  // points), 1024 the mixed-radix one (512), the rest mixed radix as well.
  for (int32_t n : {256, 1024, 2048, 2, 4, 6, 18, 30, 90, 250, 294, 1000}) {
    for (int32_t simd : {0, 1}) {
      SimdScope s(simd);
      const std::vector<float> x = RandomSamples(n, n + simd);
      Floats data(n);
      for (int32_t i = 0; i < n; ++i) data[i] = x[i];
      ASSERT_EQ(RealFft(data.data(), n), 1) << n;
      std::vector<cd> in(x.begin(), x.end());
      const std::vector<cd> ref = Dft(in, -1.0);
      // Values are packed as real and imaginary pairs, so slot 1 belongs to bin 0, whose imaginary
      // part is zero for real input. With no slot for bin n / 2, the loop below stops before it;
      // for n = 2 only bin 0 is compared.
      EXPECT_EQ(data[1], 0.0f);  // the Nyquist value is not kept
      EXPECT_NEAR(data[0], ref[0].real(), Tolerance(n)) << n;
      for (int32_t k = 1; k < n / 2; ++k) {
        ASSERT_NEAR(data[2 * k], ref[k].real(), Tolerance(n)) << "n=" << n << " k=" << k;
        ASSERT_NEAR(data[2 * k + 1], ref[k].imag(), Tolerance(n)) << "n=" << n << " k=" << k;
      }
    }
  }
}

TEST(Fft, ConstantAndCosineInputs) {
  Floats c(256);
  for (int32_t i = 0; i < 256; ++i) c[i] = 0.75f;
  ASSERT_EQ(RealFft(c.data(), 256), 1);
  EXPECT_FLOAT_EQ(c[0], 256 * 0.75f);
  for (int32_t i = 1; i < 256; ++i) EXPECT_NEAR(c[i], 0.0f, 1e-3) << i;

  // A cosine on a whole bin puts half its energy sum there: 1000 * 1024 / 2 = 512000, the other
  // half falling in the mirrored bin that is not stored. 511 is the last bin below Nyquist.
  for (int32_t bin : {1, 7, 100, 511}) {
    Floats x(1024);
    const double amplitude = 1000.0;
    for (int32_t i = 0; i < 1024; ++i) x[i] = static_cast<float>(amplitude * std::cos(2.0 * kPi * bin * i / 1024.0));
    ASSERT_EQ(RealFft(x.data(), 1024), 1);
    for (int32_t k = 0; k < 512; ++k) {
      const double re = x[2 * k], im = x[2 * k + 1];
      if (k == bin) {
        EXPECT_NEAR(re, 512 * amplitude, 0.5) << bin;
        EXPECT_NEAR(im, 0.0, 0.5) << bin;
      } else {
        ASSERT_NEAR(std::hypot(re, im), 0.0, 0.5) << "bin " << bin << " k " << k;
      }
    }
  }
}

TEST(Fft, MixedRadixMatchesTheDirectDftForItsFactorKinds) {
  // Powers of two, odd squares, square-free rests, primes, both signs.
  for (int32_t n : {2, 3, 4, 5, 7, 8, 9, 12, 16, 25, 27, 30, 45, 49, 64, 97, 100, 128, 210, 512, 720}) {
    // The magnitude 2 is the step between neighbouring real parts in interleaved data, which is
    // why the imaginary pointer starts at x.data() + 1. The sign picks the direction of the
    // transform.
    for (int32_t sign : {-2, 2}) {
      std::vector<float> x = RandomSamples(2 * n, 3 * n);
      std::vector<cd> in(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) in[i] = cd(x[2 * i], x[2 * i + 1]);
      ASSERT_EQ(MixedRadixFft(x.data(), x.data() + 1, n, n, n, sign), 1) << n;
      const std::vector<cd> ref = Dft(in, sign < 0 ? -1.0 : 1.0);
      for (int32_t k = 0; k < n; ++k) {
        ASSERT_NEAR(x[2 * k], ref[k].real(), Tolerance(n)) << "n=" << n << " sign=" << sign << " k=" << k;
        ASSERT_NEAR(x[2 * k + 1], ref[k].imag(), Tolerance(n)) << "n=" << n << " sign=" << sign << " k=" << k;
      }
    }
  }
}

TEST(Fft, MixedRadixTransformsOneDimensionOfAnArray) {
  // A 6 x 10 array stored row after row: transforming the dimension of
  // length 6 (elements 10 apart) is a DFT down every column.
  const int32_t rows = 6, cols = 10, total = rows * cols;
  std::vector<float> re = RandomSamples(total, 1), im = RandomSamples(total, 2);
  const std::vector<float> re0 = re, im0 = im;
  // Separate real and imaginary arrays take a step of 1. The span of 60 over a length of 6 gives
  // the spacing of 10 between the elements of one column, so column 3 uses elements 3, 13, 23 and
  // so on up to 53.
  ASSERT_EQ(MixedRadixFft(re.data(), im.data(), total, rows, total, -1), 1);
  for (int32_t c = 0; c < cols; ++c) {
    std::vector<cd> column(rows);
    for (int32_t r = 0; r < rows; ++r) column[r] = cd(re0[r * cols + c], im0[r * cols + c]);
    const std::vector<cd> ref = Dft(column, -1.0);
    for (int32_t r = 0; r < rows; ++r) {
      EXPECT_NEAR(re[r * cols + c], ref[r].real(), Tolerance(rows));
      EXPECT_NEAR(im[r * cols + c], ref[r].imag(), Tolerance(rows));
    }
  }
}

TEST(Fft, PowerOfTwoTransformGivesTheSameValuesOnBothPaths) {
  for (int32_t n : {128, 1024}) {
    const std::vector<float> x = RandomSamples(2 * n, n);
    Floats a(2 * n), b(2 * n);
    for (int32_t i = 0; i < 2 * n; ++i) a[i] = b[i] = x[i];
    {
      SimdScope s(0);
      ASSERT_EQ(PowerOfTwoFft(a.data(), n), 1);
    }
    {
      SimdScope s(1);
      ASSERT_EQ(PowerOfTwoFft(b.data(), n), 1);
    }
    // The two paths must agree exactly, not just within a tolerance; that is why only a is
    // compared with the reference afterwards.
    for (int32_t i = 0; i < 2 * n; ++i) ASSERT_EQ(enctest::Bits(a[i]), enctest::Bits(b[i])) << n << " " << i;
    std::vector<cd> in(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) in[i] = cd(x[2 * i], x[2 * i + 1]);
    const std::vector<cd> ref = Dft(in, -1.0);
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(a[2 * k], ref[k].real(), Tolerance(n)) << k;
      ASSERT_NEAR(a[2 * k + 1], ref[k].imag(), Tolerance(n)) << k;
    }
  }
}

TEST(Fft, RefusedSizesLeaveTheDataUntouched) {
  std::vector<float> small(16, 1.5f);
  EXPECT_EQ(RealFft(small.data(), 7), 0);   // odd
  EXPECT_EQ(RealFft(small.data(), 0), 0);
  EXPECT_EQ(RealFft(nullptr, 256), 0);
  EXPECT_EQ(PowerOfTwoFft(small.data(), 8), 0);
  EXPECT_EQ(MixedRadixFft(small.data(), small.data() + 1, 8, 3, 8, -2), 0);  // span not a multiple of n
  EXPECT_EQ(MixedRadixFft(small.data(), small.data() + 1, 8, 8, 8, 0), 0);   // no sign
  for (float v : small) EXPECT_EQ(v, 1.5f);

  // 16^4 x 9 x 6 = 3538944 needs 12 factors (4 four times and 3 for the
  // squares, the rest 2 and 3, then the squares mirrored): refused.
  const int32_t n = 3538944;
  // Interleaved complex data needs two floats per point, 7077888 in all.
  std::vector<float> big(2 * static_cast<size_t>(n), 2.5f);
  EXPECT_EQ(MixedRadixFft(big.data(), big.data() + 1, n, n, n, -2), 0);
  // Sampling keeps the check short, and the odd step visits both real and imaginary parts.
  for (size_t i = 0; i < big.size(); i += 4099) ASSERT_EQ(big[i], 2.5f);
  // 2n real samples are handled as n complex points, so this reaches the same refused size.
  EXPECT_EQ(RealFft(big.data(), 2 * n), 0);
  EXPECT_EQ(big[0], 2.5f);
}

TEST(AnalysisWindows, SineSquaredShapeIsSymmetric) {
  for (int32_t type : {0, 2}) {
    for (int32_t length : {1024, 256, 7}) {
      // The fill value lies outside the window's range of 0 to 1, so an element left unwritten
      // fails the comparison.
      std::vector<float> w(static_cast<size_t>(length), -1.0f);
      CalculateWindow(w.data(), length, type);
      for (int32_t i = 0; i < length; ++i) {
        const double s = std::sin(kPi * (i + 0.5) / length);
        ASSERT_NEAR(w[i], s * s, 1e-7) << type << " " << length << " " << i;
        // Mirrored coefficients must be exactly equal. For length 7 the middle element, i = 3, is
        // its own mirror and has the value 1.
        ASSERT_EQ(w[i], w[length - 1 - i]) << i;
      }
    }
  }
  std::vector<float> w(1024);
  CalculateWindow(w.data(), 1024, 0);
  const double first = std::sin(kPi * 0.5 / 1024);
  // The first coefficient is only about 2.35e-6, so the absolute limit of 1e-7 above would let
  // through an error of some 4%; this comparison is relative.
  EXPECT_FLOAT_EQ(w[0], static_cast<float>(first * first));
}

TEST(AnalysisWindows, AnInvalidTypeIsAProgramDesignFailure) {
  std::vector<float> w(16);
  // The call ends the process, so it runs in a child process, whose exit code and error output are
  // matched. The parentheses are escaped because the text is a regular expression.
  EXPECT_EXIT(CalculateWindow(w.data(), 16, 1), ::testing::ExitedWithCode(20),
              "CalculateWindow\\(\\) called with invalid window type");
}

TEST(AnalysisWindows, WindowObjectAppliesItsCoefficients) {
  for (int32_t simd : {0, 1}) {
    SimdScope s(simd);
    AnalysisWindow* w = nullptr;
    // Success is a null error pointer.
    ASSERT_EQ(CreateAnalysisWindow(&w, 2, 256), nullptr);
    EXPECT_EQ(w->length, 256);
    // Aligned SSE loads need addresses that are multiples of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w->coefficients) % 16, 0u);
    Floats data(260);
    for (int32_t i = 0; i < 260; ++i) data[i] = 2.0f;
    ApplyAnalysisWindow(w, data.data());
    // Doubling a float is exact here, so equality holds on both paths without a tolerance.
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(data[i], 2.0f * w->coefficients[i]) << i;
    EXPECT_EQ(data[256], 2.0f);  // only the window's length
    DeleteAnalysisWindow(w);
  }
  DeleteAnalysisWindow(nullptr);
}

TEST(AnalysisWindows, CreationFailuresLeaveNothingAllocated) {
  for (int32_t ok : {0, 1}) {
    // Starting from a non-null value proves that the failing call itself cleared the pointer.
    AnalysisWindow* w = reinterpret_cast<AnalysisWindow*>(1);
    SetAlignedAllocFailure(ok);
    ErrorInfo* e = CreateAnalysisWindow(&w, 0, 1024);
    // Reset before the assertions, since a fatal one returns at once and would leave the forced
    // failure active for later tests.
    SetAlignedAllocFailure(-1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(w, nullptr);
    EXPECT_STREQ(e->message, "out of memory") << ok;
    // The caller owns the returned error and must release it.
    DeleteError(e);
  }
  ErrorInfo* e = CreateAnalysisWindow(nullptr, 0, 16);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->message, "invalid function parameters");
  DeleteError(e);
}
