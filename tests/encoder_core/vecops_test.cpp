// Vector routines: the SSE path against the scalar path and both against the
// plain formulas, over random and special values, odd lengths and alignment.
#include "encoder/core/sigproclib/vecops/vecops.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "encoder_core/encoder_test_util.h"

using enctest::Bits;
using enctest::Floats;
using enctest::SimdScope;

namespace {

// Random values mixed with zeros, signed zeros, denormals, large values.
void FillValues(float* d, int32_t n, uint32_t seed, bool positive = false) {
  // One draw in four takes one of these ten values, so zeros of both signs and the denormals
  // 1e-40f and -1e-42f, both below FLT_MIN, land at scattered positions in blocks and tails. The
  // modulus 10 below must follow the length of this table.
  static const float special[] = {0.0f, -0.0f, 1e-40f, -1e-42f, FLT_MIN, 1e30f, -1e30f, 32768.0f, -1.0f, 0.5f};
  // The sequence depends on the seed alone, so filling again with the same seed and length gives
  // each path the same input.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-40000.0f, 40000.0f);
  for (int32_t i = 0; i < n; ++i) {
    float v = (rng() % 4 == 0) ? special[rng() % 10] : u(rng);
    if (positive) v = std::fabs(v) + 1e-3f;
    d[i] = v;
  }
}

// The lengths cover an empty call, tails without a full group of four, whole groups and mixtures:
// 13 is 8 + 4 + 1, 576 is 72 blocks of 8, and 1023 leaves 7 after 127 such blocks.
const int32_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 31, 576, 1023};

using Binary = std::function<void(const float*, const float*, float*, int32_t)>;
using Unary = std::function<void(const float*, float*, int32_t)>;

// Pairs a routine with the formula for one element. The comparison is bit for bit, so a formula
// has to reproduce the sign of zero and the choice between equal operands, not just the numeric
// value.
struct BinaryCase {
  const char* name;
  Binary routine;
  std::function<float(float, float)> formula;
};

const BinaryCase kBinary[] = {
    {"vecAdd", vecAdd, [](float x, float y) { return x + y; }},
    {"vecMul", vecMul, [](float x, float y) { return x * y; }},
    {"vecMin", vecMin, [](float x, float y) { return y < x ? y : x; }},
    {"vecMax", vecMax, [](float x, float y) { return y > x ? y : x; }},
};

// Routines with extra arguments are wrapped in lambdas that bind the constants, so the test can
// call them all as (x, y, n).
struct UnaryCase {
  const char* name;
  Unary routine;
  std::function<float(float)> formula;
};

// The clamp limits -100 and 2000 lie well inside the random range of -40000 to 40000, so values
// below, between and above them all occur. The fill ignores its source array.
const UnaryCase kUnary[] = {
    {"vecAbs", vecAbs, [](float x) { return std::fabs(x); }},
    {"vecScale", [](const float* x, float* y, int32_t n) { vecScale(-0.375f, x, y, n); },
     [](float x) { return -0.375f * x; }},
    {"vecClamp", [](const float* x, float* y, int32_t n) { vecClamp(-100.0f, 2000.0f, x, y, n); },
     [](float x) { return x < -100.0f ? -100.0f : (x > 2000.0f ? 2000.0f : x); }},
    {"vecCopy", vecCopy, [](float x) { return x; }},
    {"vecFill", [](const float*, float* y, int32_t n) { vecFill(1e20f, y, n); }, [](float) { return 1e20f; }},
};

// Runs `body` on the scalar path and the vector path with aligned arrays and
// on the vector switch with one array moved off the 16-byte boundary.
struct PathRun {
  int32_t simd;
  int32_t offset;  // floats by which the destination is moved
};
// An offset of 1 moves the destination by 4 bytes, which breaks 16-byte alignment while the switch
// is still on. All three runs have to give identical bits.
const PathRun kPaths[] = {{0, 0}, {1, 0}, {1, 1}};

}  // namespace

TEST(VecOps, BinaryRoutinesMatchTheFormulaOnEveryPath) {
  for (const auto& c : kBinary) {
    for (int32_t n : kLengths) {
      for (const auto& path : kPaths) {
        SimdScope simd(path.simd);
        Floats x(n), y(n), z(n, path.offset);
        // The two seeds differ for a given n, so x and y hold unrelated values, but they do not
        // depend on the path.
        FillValues(x.data(), n, 11 + n);
        FillValues(y.data(), n, 97 + n);
        c.routine(x.data(), y.data(), z.data(), n);
        for (int32_t i = 0; i < n; ++i) {
          // Bits tells -0.0f from 0.0f, which a plain float comparison treats as equal. The
          // assertion leaves the test at the first mismatch, so a long array does not flood the
          // log.
          ASSERT_EQ(Bits(z[i]), Bits(c.formula(x[i], y[i])))
              << c.name << " n=" << n << " simd=" << path.simd << " offset=" << path.offset << " i=" << i;
        }
      }
    }
  }
}

TEST(VecOps, UnaryRoutinesMatchTheFormulaOnEveryPath) {
  for (const auto& c : kUnary) {
    for (int32_t n : kLengths) {
      for (const auto& path : kPaths) {
        SimdScope simd(path.simd);
        // The destination has one element more than the routine is told about. With n = 13, a
        // routine that rounded its last group up to 16 would overwrite y[13].
        Floats x(n), y(n + 1, path.offset);
        FillValues(x.data(), n, 5 + n);
        y[n] = 12345.0f;  // sentinel past the end
        c.routine(x.data(), y.data(), n);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(Bits(y[i]), Bits(c.formula(x[i])))
              << c.name << " n=" << n << " simd=" << path.simd << " offset=" << path.offset << " i=" << i;
        }
        // This also holds for n = 0, where y[0] itself is the sentinel. None of the constants used
        // by the routines equals 12345, so a fill that runs too far shows up.
        EXPECT_EQ(y[n], 12345.0f) << c.name << " wrote past n=" << n;
      }
    }
  }
}

TEST(VecOps, NaNsAndInfinitiesTakeTheSameBranchOnBothPaths) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Read together with ys by column: NaN in x only, in y only and in both, then infinities, the
  // two orders of signed zeros, and a finite value against infinity. Eight values are two full SSE
  // registers, so no tail is left over.
  const float xs[8] = {nan, 1.0f, nan, -inf, inf, 0.0f, -0.0f, 5.0f};
  const float ys[8] = {1.0f, nan, nan, 2.0f, -3.0f, -0.0f, 0.0f, inf};
  // Both paths are compared with each other and not with a fixed answer. A comparison with NaN is
  // false, so the result depends on operand order, and that order has to be the same on both
  // paths.
  for (auto routine : {vecMin, vecMax}) {
    Floats x(8), y(8), scalar(8), simd(8);
    for (int i = 0; i < 8; ++i) x[i] = xs[i], y[i] = ys[i];
    {
      SimdScope s(0);
      routine(x.data(), y.data(), scalar.data(), 8);
    }
    {
      SimdScope s(1);
      routine(x.data(), y.data(), simd.data(), 8);
    }
    // Comparing bits is necessary here: a NaN is unequal to itself, so a float comparison would
    // fail even when both paths return the same NaN.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(scalar[i]), Bits(simd[i])) << i;
  }
  Floats x(8), scalar(8), simd(8);
  for (int i = 0; i < 8; ++i) x[i] = xs[i];
  {
    SimdScope s(0);
    // The limits -1 and 1 put 1.0f exactly on a bound, both infinities and 5.0f outside, and the
    // zeros inside, next to the two NaNs.
    vecClamp(-1.0f, 1.0f, x.data(), scalar.data(), 8);
  }
  {
    SimdScope s(1);
    vecClamp(-1.0f, 1.0f, x.data(), simd.data(), 8);
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Bits(scalar[i]), Bits(simd[i])) << i;
}

namespace {
// Rebuilds one element of the vector division: an approximate reciprocal r of y, one Newton step,
// then a multiplication by x. The approximation comes from the same instruction at run time
// because its exact bits can differ between processors.
float RefinedQuotient(float x, float y) {
  const __m128 yv = _mm_set_ss(y);
  const __m128 r = _mm_rcp_ss(yv);
  // The step is 2r - (y r) r. For y = 3 and r = 0.3333 it gives 0.6666 - 0.33326667 = 0.33333333.
  // The grouping matters, since y (r r) may round differently and break the bit comparison.
  const __m128 refined = _mm_sub_ss(_mm_mul_ss(_mm_set_ss(2.0f), r), _mm_mul_ss(_mm_mul_ss(yv, r), r));
  return x * _mm_cvtss_f32(refined);
}
}  // namespace

TEST(VecOps, DivisionPathIsChosenByTheSwitchAndEveryArraysAlignment) {
  // vecDiv shows which path ran: the vector path multiplies by the refined
  // reciprocal, the scalar path divides.
  const int32_t n = 13;  // one block of 8, one of 4, one single element
  // The vector path is expected only with the switch on and all three offsets zero. The last three
  // cases move one array each, so ignoring the alignment of a single argument would be noticed.
  struct Case {
    int32_t simd, xOff, yOff, zOff;
    bool vectorPath;
  } cases[] = {{0, 0, 0, 0, false}, {1, 0, 0, 0, true}, {1, 1, 0, 0, false}, {1, 0, 1, 0, false},
               {1, 0, 0, 1, false}};
  for (const auto& c : cases) {
    SimdScope simd(c.simd);
    Floats x(n, c.xOff), y(n, c.yOff), z(n, c.zOff);
    for (int32_t i = 0; i < n; ++i) {
      // x runs from 1 to 5.44 and y from 3 to 16.56, so no zero, denormal or overflow disturbs the
      // reciprocal.
      x[i] = 1.0f + 0.37f * i;
      y[i] = 3.0f + 1.13f * i;
    }
    vecDiv(x.data(), y.data(), z.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      const float expected = c.vectorPath ? RefinedQuotient(x[i], y[i]) : x[i] / y[i];
      ASSERT_EQ(Bits(z[i]), Bits(expected)) << "simd=" << c.simd << " offsets " << c.xOff << c.yOff << c.zOff
                                             << " i=" << i;
      // This bound holds on both paths. It is trivially met by the scalar one, and it limits how
      // far the refined reciprocal may drift from true division.
      EXPECT_LE(enctest::UlpDistance(z[i], x[i] / y[i]), 4) << i;
    }
  }
}

TEST(VecOps, DivisionPathsAgreeWithinAFewUlpsOverRandomValues) {
  const int32_t n = 1000;
  Floats x(n), y(n), a(n), b(n);
  FillValues(x.data(), n, 3);
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(1e-3f, 1e6f);
  // Even positions get negative divisors and odd ones positive. The magnitude is at least 1e-3, so
  // there is no division by zero.
  for (int32_t i = 0; i < n; ++i) y[i] = (i & 1) ? u(rng) : -u(rng);
  {
    SimdScope s(0);
    vecDiv(x.data(), y.data(), a.data(), n);
  }
  {
    SimdScope s(1);
    vecDiv(x.data(), y.data(), b.data(), n);
  }
  for (int32_t i = 0; i < n; ++i) {
    // Quotients below about 7.5e-37 are skipped, which includes the zeros and cases like 1e-40f
    // divided by 1000, where a result near or below FLT_MIN loses precision.
    if (std::fabs(a[i]) < FLT_MIN * 64 || std::fabs(a[i]) > 1e36f) continue;  // outside the reciprocal's range
    EXPECT_LE(enctest::UlpDistance(a[i], b[i]), 4) << i << ": " << x[i] << " / " << y[i];
  }
}

TEST(VecOps, DivisionByZeroOnTheScalarPathIsInfinite) {
  SimdScope simd(0);
  // y is not filled afterwards: the expected signs rely on Floats starting out as +0.0f, since
  // -0.0f would flip all three infinities.
  Floats x(3), y(3), z(3);
  x[0] = 1.0f, x[1] = -2.0f, x[2] = 0.5f;
  vecDiv(x.data(), y.data(), z.data(), 3);
  EXPECT_EQ(z[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(z[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(z[2], std::numeric_limits<float>::infinity());
}

TEST(VecOps, DotProductPathsAgreeAndScalarAddsInOrder) {
  for (int32_t n : kLengths) {
    Floats x(n), y(n);
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < n; ++i) x[i] = u(rng), y[i] = u(rng);
    // Float addition is not associative, so this sum rounds after each term in index order, and
    // the scalar path has to match it bit for bit. The vector path may group terms differently and
    // is held to a tolerance.
    float inOrder = 0.0f;
    double exact = 0.0, magnitude = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      inOrder += x[i] * y[i];
      // Widening before the multiplication makes each product exact, because two 24-bit
      // significands need at most 48 of the 53 bits in a double.
      exact += static_cast<double>(x[i]) * y[i];
      magnitude += std::fabs(static_cast<double>(x[i]) * y[i]);
    }
    float scalar, simd;
    {
      SimdScope s(0);
      scalar = vecDot(x.data(), y.data(), n);
    }
    {
      SimdScope s(1);
      simd = vecDot(x.data(), y.data(), n);
    }
    EXPECT_EQ(Bits(scalar), Bits(inOrder)) << n;
    // The tolerance scales with the sum of absolute products, not with the result, since terms of
    // opposite sign can cancel to nearly zero while their rounding errors remain. For n = 0 only
    // the 1e-30 is left.
    EXPECT_NEAR(simd, exact, 1e-6 * magnitude + 1e-30) << n;
  }
}

TEST(VecOps, ZeroLengthTouchesNothingAndSumsAreZero) {
  for (int32_t simd : {0, 1}) {
    SimdScope s(simd);
    Floats x(4), y(4), z(4);
    // No routine below would produce 7 from these inputs: the sum is 3, the product 2, the
    // quotient 0.5, and the exponential about 2.718. A stray write therefore changes z visibly.
    for (int i = 0; i < 4; ++i) x[i] = 1.0f, y[i] = 2.0f, z[i] = 7.0f;
    vecAdd(x.data(), y.data(), z.data(), 0);
    vecMul(x.data(), y.data(), z.data(), 0);
    vecDiv(x.data(), y.data(), z.data(), 0);
    vecCopy(x.data(), z.data(), 0);
    vecFill(0.0f, z.data(), 0);
    vecClamp(0.0f, 0.5f, x.data(), z.data(), 0);
    vecExp(x.data(), z.data(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z[i], 7.0f);
    EXPECT_EQ(vecDot(x.data(), y.data(), 0), 0.0f);
    EXPECT_EQ(vecEnergy(x.data(), 0), 0.0);
  }
}

TEST(VecOps, FillIntWithANegativeCountWritesNothing) {
  int32_t d[3] = {4, 5, 6};
  // The count is signed. Taken as unsigned, -1 would become 4294967295 and the fill would run far
  // past the array.
  vecFillInt(9, d, -1);
  EXPECT_EQ(d[0], 4);
  vecFillInt(9, d, 3);
  EXPECT_EQ(d[2], 9);
}

TEST(VecOps, IntegerRoutines) {
  for (int32_t simd : {0, 1}) {
    SimdScope s(simd);
    // The 16-byte alignment meets the condition for SSE access. Thirteen elements make three
    // groups of four and a tail of one, with INT_MIN in the first group and -12 at the end of the
    // third.
    alignas(16) int32_t src[13] = {1, -2, 3, INT_MIN, INT_MAX, 0, -7, 8, 9, 10, 11, -12, 13};
    alignas(16) int32_t dst[13] = {};
    vecCopyInt(src, dst, 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(dst[i], src[i]);
    vecAbsInt(src, dst, 13);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[3], INT_MIN);  // no positive counterpart: kept as it is
    EXPECT_EQ(dst[11], 12);
  }
}

TEST(VecOps, StridedRoutinesInterleaveAndDeinterleave) {
  // Two channels interleaved in s; strided forms take every second word.
  const int32_t n = 7;
  float s[2 * n], left[n], right[n], back[2 * n];
  // The values run from -3.5 to 9.5 in steps of one, all distinct and exact in float, so a word
  // taken from the wrong channel or position cannot go unnoticed and the sums below compare
  // exactly.
  for (int32_t i = 0; i < 2 * n; ++i) s[i] = static_cast<float>(i) - 3.5f;
  EXPECT_EQ(vecCopyStrided(s, 2, left, 1, n), n);
  vecCopyStrided(s + 1, 2, right, 1, n);
  // This writes the even positions of back and the next call the odd ones. Together they cover all
  // 14 words, so the comparison reads nothing uninitialised.
  vecCopyStrided(left, 1, back, 2, n);
  vecCopyStrided(right, 1, back + 1, 2, n);
  for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(back[i], s[i]);

  // With stride 3 the last write goes to z[18]. The words between the written ones stay
  // uninitialised, and the loops do not read them.
  float z[3 * n];
  vecAddStrided(s, 2, s + 1, 2, z, 3, n);
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(z[3 * k], s[2 * k] + s[2 * k + 1]);
  vecScaleStrided(2.0f, s + 1, 2, z, 3, n);
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(z[3 * k], 2.0f * s[2 * k + 1]);
  vecMinStrided(s, 2, s + 1, 2, z, 3, n);
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(z[3 * k], std::min(s[2 * k], s[2 * k + 1]));
  vecMaxStrided(s, 2, s + 1, 2, z, 3, n);
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(z[3 * k], std::max(s[2 * k], s[2 * k + 1]));
  vecScaleInPlace(-1.0f, left, n);
  for (int32_t k = 0; k < n; ++k) EXPECT_EQ(left[k], -s[2 * k]);
}

TEST(VecOps, TranscendentalRoutinesAndSumsFollowTheirFormulas) {
  const int32_t n = 9;
  // The arguments stay where the float result is finite and normal: exp(88) is about 1.65e38,
  // under FLT_MAX, and exp(-80) is about 1.8e-35.
  const float xs[n] = {-80.0f, -1.0f, 0.0f, 1e-7f, 0.5f, 1.0f, 10.0f, 80.0f, 88.0f};
  float y[n];
  vecExp(xs, y, n);
  for (int32_t i = 0; i < n; ++i) EXPECT_LE(enctest::UlpDistance(y[i], std::exp(xs[i])), 1) << xs[i];
  const float pos[n] = {1e-30f, 1e-3f, 0.25f, 1.0f, 2.0f, 10.0f, 1000.0f, 32768.0f, 1e30f};
  vecLog(10.0f / std::log(10.0f), 2.0f, pos, y, n);  // 10 log10(2 x)
  for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], 10.0 * std::log10(2.0 * pos[i]), 1e-4) << pos[i];
  vecSqrt(pos, y, n);
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(y[i], std::sqrt(pos[i]));
  float e[3];
  // The temporary vector lives until the end of the full expression, so its data pointer remains
  // valid for the call.
  vecExp(std::vector<float>{200.0f, -200.0f, std::numeric_limits<float>::quiet_NaN()}.data(), e, 3);
  EXPECT_EQ(e[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(e[1], 0.0f);
  EXPECT_TRUE(std::isnan(e[2]));

  // Energy is returned unrounded: 1 + 2^-30 survives in double.
  const float tiny = std::ldexp(1.0f, -15);
  const float ex[2] = {1.0f, tiny};
  // The square of 2^-15 is 2^-30. Float spacing just above 1 is 2^-23, so a sum kept or returned
  // in float would come out as exactly 1.
  EXPECT_EQ(vecEnergy(ex, 2), 1.0 + std::ldexp(1.0, -30));
  const float pairs[6] = {3.0f, 4.0f, -1.0f, 0.0f, 0.0f, -2.0f};
  float power[3];
  // Input words are taken in pairs and their squares added: (3, 4) gives 9 + 16 = 25. The count is
  // of pairs, so 3 reads six floats.
  vecPowerSpectrum(pairs, power, 3);
  EXPECT_EQ(power[0], 25.0f);
  EXPECT_EQ(power[1], 1.0f);
  EXPECT_EQ(power[2], 4.0f);
}

TEST(VecOps, InPlaceUseGivesTheSameResultAsSeparateArrays) {
  for (int32_t simd : {0, 1}) {
    SimdScope s(simd);
    const int32_t n = 21;
    Floats x(n), y(n), z(n);
    FillValues(x.data(), n, 1);
    FillValues(y.data(), n, 2);
    // The separate result has to be computed first, because the second call overwrites x, one of
    // its own inputs. Length 21 is 16 + 4 + 1 and so includes a tail.
    vecMul(x.data(), y.data(), z.data(), n);
    vecMul(x.data(), y.data(), x.data(), n);
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(Bits(x[i]), Bits(z[i]));
  }
}
