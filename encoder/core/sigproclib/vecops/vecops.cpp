/*
 * Applies elementwise arithmetic, copies, fills and sums to float and int32 arrays, choosing per
 * call between an SSE path and a scalar loop. Shared templates take a vector and a scalar version
 * of one operation, check the SimdEnabled switch and the alignment of the arrays, run the blocks
 * and finish with single elements. Strided forms and those built on library math go straight to
 * the scalar loop. A length of zero or less touches no element, and the dot product and the energy
 * are then 0.
 */
#include "encoder/core/sigproclib/vecops/vecops.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#define VEC_HAVE_SSE 1
#else
#define VEC_HAVE_SSE 0
#endif

// Off until set from outside, and read anew on each call that has a vector path.
int32_t SimdEnabled = 0;

namespace {

// The aligned SSE loads and stores used here fault on an address that is not a multiple of 16. One
// misaligned array therefore sends the whole call to the scalar loop.
inline bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

#if VEC_HAVE_SSE
inline bool UseSimd(const void* a) { return SimdEnabled != 0 && Aligned(a); }
inline bool UseSimd(const void* a, const void* b) { return SimdEnabled != 0 && Aligned(a) && Aligned(b); }
inline bool UseSimd(const void* a, const void* b, const void* c) {
  return SimdEnabled != 0 && Aligned(a) && Aligned(b) && Aligned(c);
}

// Runs op on blocks of 8 (two 4-wide operations), then one block of 4, and
// returns the index of the first element left for the scalar tail.
template <typename Op>
inline int32_t Blocks(int32_t n, Op op) {
  // For n = 15 the loop covers 0 to 7, the single block 8 to 11, and 12 is returned, leaving three
  // elements to the caller.
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    op(i);
    op(i + 4);
  }
  if (i + 4 <= n) {
    op(i);
    i += 4;
  }
  return i;
}
#endif

// Scalar loop: when n is odd the first element alone, the rest in pairs.
template <typename Op>
inline void Scalar(int32_t n, Op op) {
  if (n <= 0) return;
  int32_t i = 0;
  // Taking one element first makes the remaining count even, so op(i + 1) stays below n. For n = 5
  // the order is 0, then 1 and 2, then 3 and 4.
  if (n & 1) op(i++);
  for (; i < n; i += 2) {
    op(i);
    op(i + 1);
  }
}

#if VEC_HAVE_SSE
// z = op(x, y): the vector path when switched on and all three arrays are
// aligned (blocks of 8, one of 4, then single elements), else the scalar one.
template <typename VecOp, typename ScalarOp>
inline void Binary(const float* x, const float* y, float* z, int32_t n, VecOp vop, ScalarOp sop) {
  if (n > 0 && UseSimd(x, y, z)) {
    // Both loads of a block come before its store, so z may be the same array as x or y.
    int32_t i = Blocks(n, [&](int32_t k) { _mm_store_ps(z + k, vop(_mm_load_ps(x + k), _mm_load_ps(y + k))); });
    for (; i < n; ++i) z[i] = sop(x[i], y[i]);
    return;
  }
  Scalar(n, [&](int32_t k) { z[k] = sop(x[k], y[k]); });
}
// y = op(x), likewise for two arrays.
template <typename VecOp, typename ScalarOp>
inline void Unary(const float* x, float* y, int32_t n, VecOp vop, ScalarOp sop) {
  if (n > 0 && UseSimd(x, y)) {
    int32_t i = Blocks(n, [&](int32_t k) { _mm_store_ps(y + k, vop(_mm_load_ps(x + k))); });
    for (; i < n; ++i) y[i] = sop(x[i]);
    return;
  }
  Scalar(n, [&](int32_t k) { y[k] = sop(x[k]); });
}
#define VEC_BINARY(x, y, z, n, vop, sop) Binary(x, y, z, n, vop, sop)
#define VEC_UNARY(x, y, n, vop, sop) Unary(x, y, n, vop, sop)
#else
// Without SSE the vector argument is dropped unexpanded, so its __m128 code is never compiled. As
// these are macros, a comma outside parentheses in a lambda passed to them would split the
// argument.
#define VEC_BINARY(x, y, z, n, vop, sop) Scalar(n, [&](int32_t k) { (z)[k] = (sop)((x)[k], (y)[k]); })
#define VEC_UNARY(x, y, n, vop, sop) Scalar(n, [&](int32_t k) { (y)[k] = (sop)((x)[k]); })
#endif

// A comparison with NaN is false, so MinOf and MaxOf return x if either argument is NaN, and
// ClampOf passes a NaN x through. The operand order of the vector forms has to match this.
inline float MinOf(float x, float y) { return y < x ? y : x; }
inline float MaxOf(float x, float y) { return y > x ? y : x; }
inline float ClampOf(float lo, float hi, float x) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace

void vecAdd(const float* x, const float* y, float* z, int32_t n) {
  VEC_BINARY(x, y, z, n, [](__m128 a, __m128 b) { return _mm_add_ps(a, b); }, [](float a, float b) { return a + b; });
}

void vecAddStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n) {
  // Element k lies at k times the stride, computed in 32 bits, so the largest such product must
  // fit int32_t.
  Scalar(n, [&](int32_t k) { z[k * zs] = x[k * xs] + y[k * ys]; });
}

void vecMul(const float* x, const float* y, float* z, int32_t n) {
  VEC_BINARY(x, y, z, n, [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); }, [](float a, float b) { return a * b; });
}

void vecDiv(const float* x, const float* y, float* z, int32_t n) {
#if VEC_HAVE_SSE
  if (n > 0 && UseSimd(x, y, z)) {
    // x times the reciprocal estimate r of y refined by one Newton step:
    // 2r - y r r. The tail elements take the same form.
    const __m128 two = _mm_set1_ps(2.0f);
    auto quotient = [two](__m128 a, __m128 b) {
      const __m128 r = _mm_rcp_ps(b);
      // For y = 4 and an estimate of 0.2499, the step gives 0.4998 - 4 x 0.2499^2 = 0.24999996.
      // The result is still approximate and can differ from the scalar division in the last bits.
      return _mm_mul_ps(a, _mm_sub_ps(_mm_mul_ps(two, r), _mm_mul_ps(_mm_mul_ps(b, r), r)));
    };
    // The tail uses the same quotient in the lowest lane, so an element's value does not depend on
    // whether it falls in a block or in the tail.
    Binary(x, y, z, n, quotient, [&](float a, float b) { return _mm_cvtss_f32(quotient(_mm_set_ss(a), _mm_set_ss(b))); });
    return;
  }
#endif
  Scalar(n, [&](int32_t k) { z[k] = x[k] / y[k]; });
}

namespace {
// Copies 32-bit words, in blocks of 8 on the vector path.
void CopyWords(const void* src, void* dst, int32_t n) {
  if (n <= 0) return;
#if VEC_HAVE_SSE
  if (UseSimd(src, dst)) {
    const float* s = static_cast<const float*>(src);
    float* d = static_cast<float*>(dst);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m128 a = _mm_load_ps(s + i);
      const __m128 b = _mm_load_ps(s + i + 4);
      _mm_store_ps(d + i, a);
      _mm_store_ps(d + i + 4, b);
    }
    if (i < n) std::memmove(d + i, s + i, static_cast<size_t>(n - i) * 4);
    return;
  }
#endif
  std::memmove(dst, src, static_cast<size_t>(n) * 4);
}
}  // namespace

void vecCopy(const float* src, float* dst, int32_t n) { CopyWords(src, dst, n); }
void vecCopyInt(const int32_t* src, int32_t* dst, int32_t n) { CopyWords(src, dst, n); }

int32_t vecCopyStrided(const float* src, int32_t ss, float* dst, int32_t ds, int32_t n) {
  // memcpy moves the bit pattern unchanged. The return value is n even when nothing was copied.
  Scalar(n, [&](int32_t k) { std::memcpy(dst + k * ds, src + k * ss, 4); });
  return n;
}

void vecScale(float a, const float* x, float* y, int32_t n) {
#if VEC_HAVE_SSE
  const __m128 av = _mm_set1_ps(a);
#endif
  VEC_UNARY(x, y, n, [av](__m128 v) { return _mm_mul_ps(av, v); }, [a](float v) { return a * v; });
}

void vecScaleStrided(float a, const float* x, int32_t xs, float* y, int32_t ys, int32_t n) {
  Scalar(n, [&](int32_t k) { y[k * ys] = a * x[k * xs]; });
}

void vecScaleInPlace(float a, float* x, int32_t n) {
  Scalar(n, [&](int32_t k) { x[k] = a * x[k]; });
}

void vecMin(const float* x, const float* y, float* z, int32_t n) {
  // minps(a, b) = a < b ? a : b, so minps(y, x) is y where y < x, else x.
  VEC_BINARY(x, y, z, n, [](__m128 a, __m128 b) { return _mm_min_ps(b, a); },
             [](float a, float b) { return MinOf(a, b); });
}

void vecMinStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n) {
  Scalar(n, [&](int32_t k) { z[k * zs] = MinOf(x[k * xs], y[k * ys]); });
}

void vecMax(const float* x, const float* y, float* z, int32_t n) {
  // The operands are swapped as in vecMin: maxps returns its second operand for NaN or equal
  // values, and that must be x, as in MaxOf.
  VEC_BINARY(x, y, z, n, [](__m128 a, __m128 b) { return _mm_max_ps(b, a); },
             [](float a, float b) { return MaxOf(a, b); });
}

void vecMaxStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n) {
  Scalar(n, [&](int32_t k) { z[k * zs] = MaxOf(x[k * xs], y[k * ys]); });
}

void vecAbs(const float* x, float* y, int32_t n) {
#if VEC_HAVE_SSE
  // Clearing the sign bit alone gives the magnitude, turning -0 into +0 as fabs does.
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
#endif
  VEC_UNARY(x, y, n, [mask](__m128 v) { return _mm_and_ps(mask, v); }, [](float v) { return std::fabs(v); });
}

void vecAbsInt(const int32_t* x, int32_t* y, int32_t n) {
  // Two's complement magnitude; the most negative value stays as it is.
  Scalar(n, [&](int32_t k) {
    const uint32_t u = static_cast<uint32_t>(x[k]);
    // Negating as unsigned wraps, where negating the most negative int32_t would be undefined.
    y[k] = static_cast<int32_t>(x[k] < 0 ? 0u - u : u);
  });
}

void vecClamp(float lo, float hi, const float* x, float* y, int32_t n) {
#if VEC_HAVE_SSE
  const __m128 lov = _mm_set1_ps(lo);
  const __m128 hiv = _mm_set1_ps(hi);
#endif
  // maxps(lo, x) = lo > x ? lo : x; minps(hi, t) = hi < t ? hi : t: the same
  // branches as the scalar form, NaN included.
  VEC_UNARY(x, y, n, [&](__m128 v) { return _mm_min_ps(hiv, _mm_max_ps(lov, v)); },
            [&](float v) { return ClampOf(lo, hi, v); });
}

// Computes e^x as 2^t with t = x log2(e), split into a whole and a fractional power. For x = 2.5,
// t is about 3.6067, and 2^0.6067 = 1.5228 scaled by 2^3 gives 12.182.
void vecExp(const float* x, float* y, int32_t n) {
  constexpr double kLog2e = 1.4426950408889634074;
  Scalar(n, [&](int32_t k) {
    const double t = static_cast<double>(x[k]) * kLog2e;
    // NaN has to be caught first: it fails both range tests and would reach the conversion to int.
    // The range tests likewise keep huge values of t away from that conversion.
    if (std::isnan(t)) {
      y[k] = static_cast<float>(t);
    } else if (t > 1024.0) {
      y[k] = HUGE_VALF;
    } else if (t < -1100.0) {
      y[k] = 0.0f;
    } else {
      const double whole = std::floor(t);
      y[k] = static_cast<float>(std::ldexp(std::exp2(t - whole), static_cast<int>(whole)));
    }
  });
}

void vecLog(float a, float b, const float* x, float* y, int32_t n) {
  constexpr double kLn2 = 0.69314718055994530942;
  Scalar(n, [&](int32_t k) {
    // Yields a ln(b x), since log2 times ln 2 is the natural logarithm. The product b x is formed
    // in double, so it cannot overflow float range; a zero product gives an infinite logarithm and
    // a negative one NaN.
    y[k] = static_cast<float>(static_cast<double>(a) * std::log2(static_cast<double>(b) * x[k]) * kLn2);
  });
}

void vecSqrt(const float* x, float* y, int32_t n) {
  Scalar(n, [&](int32_t k) { y[k] = std::sqrt(x[k]); });
}

float vecDot(const float* x, const float* y, int32_t n) {
  if (n <= 0) return 0.0f;
#if VEC_HAVE_SSE
  if (UseSimd(x, y)) {
    // Two accumulators let additions overlap instead of each waiting for the last. The terms are
    // summed in another order than in the scalar loop, so the two paths may round differently.
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(y + i)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(x + i + 4), _mm_load_ps(y + i + 4)));
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(x + i + 8), _mm_load_ps(y + i + 8)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(x + i + 12), _mm_load_ps(y + i + 12)));
    }
    // Fewer than 16 elements remain, so one block of 8 and one of 4 suffice: n = 30 runs as 16 + 8
    // + 4 and two single elements.
    if (i + 8 <= n) {
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(y + i)));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(x + i + 4), _mm_load_ps(y + i + 4)));
      i += 8;
    }
    if (i + 4 <= n) {
      acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(x + i), _mm_load_ps(y + i)));
      i += 4;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(acc0, acc1));
    float sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
  }
#endif
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

double vecEnergy(const float* x, int32_t n) {
  double sum = 0.0;
  // The square of a float is exact in double, and values such as 1e20, whose square exceeds float
  // range, still add up.
  for (int32_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return sum;
}

void vecPowerSpectrum(const float* pairs, float* y, int32_t n) {
  Scalar(n, [&](int32_t k) {
    // Both parts are read before y[k] is written, and k never exceeds 2k, so y may be the pairs
    // array itself. The pair (3, 4) gives 25. After RealFft, element 0 is the square of X[0]
    // alone, because slot 1 holds 0.
    const double re = pairs[2 * k];
    const double im = pairs[2 * k + 1];
    y[k] = static_cast<float>(re * re + im * im);
  });
}

void vecFill(float value, float* dst, int32_t n) {
#if VEC_HAVE_SSE
  // With one array, only the destination's alignment decides the path.
  if (n > 0 && UseSimd(dst)) {
    const __m128 v = _mm_set1_ps(value);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) _mm_store_ps(dst + i, v);
    for (; i < n; ++i) dst[i] = value;
    return;
  }
#endif
  Scalar(n, [&](int32_t k) { dst[k] = value; });
}

void vecFillInt(int32_t value, int32_t* dst, int32_t n) {
  Scalar(n, [&](int32_t k) { dst[k] = value; });
}
