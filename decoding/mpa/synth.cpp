#include "decoding/mpa/synth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CV_SYNTH_AVX 1
#endif

#include "decoding/afw/afw_result.h"
#include "decoding/tables/mpa_tables.h"

namespace {

// 32-point DCT-II, X[m] = sum S[k] cos((2k + 1) m pi / 64), by the even/odd
// split: the even outputs are the half-size DCT of S[k] + S[N-1-k], the odd
// ones come from the half-size DCT of (S[k] - S[N-1-k]) / (2 cos((2k+1) pi / 2N)).
// The splits of sizes 32, 16 and 8 run on vectors, the 4-point DCTs and the
// recombinations on scalars.
struct DctCoef {
  alignas(16) float c32[16];
  alignas(16) float c16[8];
  alignas(16) float c8[4];
  float c4[2], c2;
  DctCoef() {
    auto fill = [](float* c, int n) {
      for (int k = 0; k < n / 2; ++k) c[k] = static_cast<float>(0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n)));
    };
    fill(c32, 32);
    fill(c16, 16);
    fill(c8, 8);
    fill(c4, 4);
    fill(&c2, 2);
  }
};

// sum[k] = in[k] + in[n-1-k], diff[k] = (in[k] - in[n-1-k]) c[k], k < n/2.
inline void dct_split(const float* in, float* sum, float* diff, const float* c, int n) {
#if defined(__SSE2__)
  for (int q = 0; q < n / 2; q += 4) {
    const __m128 lo = _mm_loadu_ps(in + q);
    __m128 hi = _mm_loadu_ps(in + n - 4 - q);
    hi = _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_store_ps(sum + q, _mm_add_ps(lo, hi));
    _mm_store_ps(diff + q, _mm_mul_ps(_mm_sub_ps(lo, hi), _mm_load_ps(c + q)));
  }
#else
  for (int k = 0; k < n / 2; ++k) {
    sum[k] = in[k] + in[n - 1 - k];
    diff[k] = (in[k] - in[n - 1 - k]) * c[k];
  }
#endif
}

[[maybe_unused]] inline void dct4(const DctCoef& c, const float* x, float* y) {
  const float e0 = x[0] + x[3], e1 = x[1] + x[2];
  const float o0 = (x[0] - x[3]) * c.c4[0], o1 = (x[1] - x[2]) * c.c4[1];
  const float o2 = (o0 - o1) * c.c2;
  y[0] = e0 + e1;
  y[2] = (e0 - e1) * c.c2;
  y[1] = o0 + o1 + o2;
  y[3] = o2;
}

// out[2p] = even[p], out[2p+1] = odd[p] + odd[p+1] (odd[h] = 0).
template <int H>
inline void dct_merge(const float* even, const float* odd, float* out) {
#if defined(__SSE2__)
  for (int q = 0; q < H; q += 4) {
    const __m128 o = _mm_load_ps(odd + q);
    const __m128 next = q + 4 < H ? _mm_loadu_ps(odd + q + 1)
                                  : _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(o), 4));
    const __m128 e = _mm_load_ps(even + q), sum = _mm_add_ps(o, next);
    _mm_store_ps(out + 2 * q, _mm_unpacklo_ps(e, sum));
    _mm_store_ps(out + 2 * q + 4, _mm_unpackhi_ps(e, sum));
  }
#else
  for (int p = 0; p < H; ++p) {
    out[2 * p] = even[p];
    out[2 * p + 1] = odd[p] + (p + 1 < H ? odd[p + 1] : 0.0f);
  }
#endif
}

void dct32(const DctCoef& c, const float* in, float* out) {
  alignas(16) float s1[32], s2[32], s3[32], y[32], m8[32], m16[32];
  dct_split(in, s1, s1 + 16, c.c32, 32);
  dct_split(s1, s2, s2 + 8, c.c16, 16);
  dct_split(s1 + 16, s2 + 16, s2 + 24, c.c16, 16);
  for (int i = 0; i < 32; i += 8) dct_split(s2 + i, s3 + i, s3 + i + 4, c.c8, 8);
#if defined(__SSE2__)
  // Four 4-point DCTs at a time, one per lane.
  const __m128 c40 = _mm_set1_ps(c.c4[0]), c41 = _mm_set1_ps(c.c4[1]), c2 = _mm_set1_ps(c.c2);
  for (int g = 0; g < 32; g += 16) {
    __m128 x0 = _mm_load_ps(s3 + g), x1 = _mm_load_ps(s3 + g + 4);
    __m128 x2 = _mm_load_ps(s3 + g + 8), x3 = _mm_load_ps(s3 + g + 12);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    const __m128 e0 = _mm_add_ps(x0, x3), e1 = _mm_add_ps(x1, x2);
    const __m128 o0 = _mm_mul_ps(_mm_sub_ps(x0, x3), c40), o1 = _mm_mul_ps(_mm_sub_ps(x1, x2), c41);
    const __m128 o2 = _mm_mul_ps(_mm_sub_ps(o0, o1), c2);
    __m128 y0 = _mm_add_ps(e0, e1), y2 = _mm_mul_ps(_mm_sub_ps(e0, e1), c2);
    __m128 y1 = _mm_add_ps(_mm_add_ps(o0, o1), o2), y3 = o2;
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    _mm_store_ps(y + g, y0);
    _mm_store_ps(y + g + 4, y1);
    _mm_store_ps(y + g + 8, y2);
    _mm_store_ps(y + g + 12, y3);
  }
#else
  for (int i = 0; i < 32; i += 4) dct4(c, s3 + i, y + i);
#endif
  for (int i = 0; i < 32; i += 8) dct_merge<4>(y + i, y + i + 4, m8 + i);
  for (int i = 0; i < 32; i += 16) dct_merge<8>(m8 + i, m8 + i + 8, m16 + i);
  dct_merge<16>(m16, m16 + 16, out);
}

// window[a * 32 + j] = D[j + 32 a] * 32768
struct Tables {
  alignas(32) float window[512];
  DctCoef dct;
  bool avx = false;
  Tables() {
#if defined(CV_SYNTH_AVX)
    __builtin_cpu_init();  // the tables may be built before main
    avx = __builtin_cpu_supports("avx");
#endif
    for (int i = 0; i < 512; ++i) window[i] = static_cast<float>(mpa_synthesis_window[i] * 32768.0);
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

// Nearest integer, ties to even, clipped to 16 bits. Only truncating
// conversions are used, which do not depend on the rounding mode.
#if defined(__SSE2__)
inline void round_clip_32(const float* x, int32_t* out) {
  const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
  const __m128 half = _mm_set1_ps(0.5f), mhalf = _mm_set1_ps(-0.5f);
  const __m128i one = _mm_set1_epi32(1);
  for (int j = 0; j < 32; j += 4) {
    // max(NaN, lo) gives lo: no NaN reaches the conversion.
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(x + j), lo), hi);
    __m128i t = _mm_cvttps_epi32(v);
    const __m128 f = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(t, one));
    const __m128i up = _mm_or_si128(_mm_castps_si128(_mm_cmpgt_ps(f, half)),
                                    _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(f, half)), odd));
    const __m128i down = _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(f, mhalf)),
                                      _mm_and_si128(_mm_castps_si128(_mm_cmpeq_ps(f, mhalf)), odd));
    t = _mm_add_epi32(_mm_sub_epi32(t, up), down);  // masks are -1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), t);
  }
}
#else
inline void round_clip_32(const float* x, int32_t* out) {
  for (int j = 0; j < 32; ++j) {
    float v = x[j] == x[j] ? x[j] : -32768.0f;
    v = v > 32767.0f ? 32767.0f : v;
    v = v < -32768.0f ? -32768.0f : v;
    const int32_t t = static_cast<int32_t>(v);
    const float f = v - static_cast<float>(t);
    const int32_t odd = t & 1;
    const int32_t up = static_cast<int32_t>(f > 0.5f) | (static_cast<int32_t>(f == 0.5f) & odd);
    const int32_t down = static_cast<int32_t>(f < -0.5f) | (static_cast<int32_t>(f == -0.5f) & odd);
    out[j] = t + up - down;
  }
}
#endif

// out[j] = sum over slot age a of D[j + 32a] x (the first half of the slot's
// values for even a, the second half for odd a). The odd and the even ages
// are summed apart (two shorter chains of additions), oldest first, then
// added; every form below adds in this order.
inline void window_32(const float* window, const float* h, float* acc) {
#if defined(__SSE2__)
  // Sixteen outputs at a time, with accumulators named one by one so that
  // they stay in registers.
  for (int half = 0; half < 32; half += 16) {
    __m128 e0 = _mm_setzero_ps(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
#pragma GCC unroll 8
    for (int a = 14; a >= 0; a -= 2) {
      const float* we = window + a * 32 + half;
      const float* wo = we + 32;
      const float* se = h + a * 64 + half;
      const float* so = se + 64 + 32;
#define CV_MAC(acc, w, src, q) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(w + 4 * q), _mm_load_ps(src + 4 * q)))
      CV_MAC(o0, wo, so, 0); CV_MAC(o1, wo, so, 1); CV_MAC(o2, wo, so, 2); CV_MAC(o3, wo, so, 3);
      CV_MAC(e0, we, se, 0); CV_MAC(e1, we, se, 1); CV_MAC(e2, we, se, 2); CV_MAC(e3, we, se, 3);
#undef CV_MAC
    }
    _mm_storeu_ps(acc + half, _mm_add_ps(e0, o0));
    _mm_storeu_ps(acc + half + 4, _mm_add_ps(e1, o1));
    _mm_storeu_ps(acc + half + 8, _mm_add_ps(e2, o2));
    _mm_storeu_ps(acc + half + 12, _mm_add_ps(e3, o3));
  }
#else
  float even[32], odd[32];
  for (int j = 0; j < 32; ++j) even[j] = odd[j] = 0.0f;
  for (int a = 14; a >= 0; a -= 2) {
    const float* we = window + a * 32;
    const float* wo = we + 32;
    const float* se = h + a * 64;
    const float* so = se + 64 + 32;
    for (int j = 0; j < 32; ++j) {
      odd[j] += wo[j] * so[j];
      even[j] += we[j] * se[j];
    }
  }
  for (int j = 0; j < 32; ++j) acc[j] = even[j] + odd[j];
#endif
}

#if defined(CV_SYNTH_AVX)
// The same sums eight lanes at a time (each lane adds in the same order, so
// the results equal the four-lane form's).
__attribute__((target("avx"))) void window_32_avx(const float* window, const float* h, float* acc) {
  __m256 e0 = _mm256_setzero_ps(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
#pragma GCC unroll 8
  for (int a = 14; a >= 0; a -= 2) {
    const float* we = window + a * 32;
    const float* wo = we + 32;
    const float* se = h + a * 64;
    const float* so = se + 64 + 32;
#define CV_MAC(acc, w, src, q) \
  acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_load_ps(w + 8 * q), _mm256_load_ps(src + 8 * q)))
    CV_MAC(o0, wo, so, 0); CV_MAC(o1, wo, so, 1); CV_MAC(o2, wo, so, 2); CV_MAC(o3, wo, so, 3);
    CV_MAC(e0, we, se, 0); CV_MAC(e1, we, se, 1); CV_MAC(e2, we, se, 2); CV_MAC(e3, we, se, 3);
#undef CV_MAC
  }
  _mm256_storeu_ps(acc, _mm256_add_ps(e0, o0));
  _mm256_storeu_ps(acc + 8, _mm256_add_ps(e1, o1));
  _mm256_storeu_ps(acc + 16, _mm256_add_ps(e2, o2));
  _mm256_storeu_ps(acc + 24, _mm256_add_ps(e3, o3));
}

// round_clip_32 with the processor's explicit round-to-nearest-even, which
// does not depend on the rounding mode either.
__attribute__((target("avx"))) void round_clip_32_avx(const float* x, int32_t* out) {
  const __m256 hi = _mm256_set1_ps(32767.0f), lo = _mm256_set1_ps(-32768.0f);
  for (int j = 0; j < 32; j += 8) {
    // max(NaN, lo) gives lo: no NaN reaches the conversion.
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(x + j), lo), hi);
    const __m256 r = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_cvttps_epi32(r));
  }
}
#endif

inline int16_t trunc_clip(float x) {
  if (!(x < 32767.0f)) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(x));
}

}  // namespace

synth_state* synth_create() {
  (void)tables();
  synth_state* s = new (std::nothrow) synth_state{};
  if (!s) return nullptr;
  // 32-byte aligned for the vector loads of the window.
  s->history = new (std::align_val_t(32), std::nothrow) float[SYNTH_HISTORY];
  if (!s->history) {
    delete s;
    return nullptr;
  }
  s->stride = 1;
  synth_reset(s);
  return s;
}

void synth_free(synth_state* s) {
  if (!s) return;
  operator delete[](s->history, std::align_val_t(32));
  delete[] s->gains;
  delete s;
}

void synth_reset(synth_state* s) {
  std::memset(s->history, 0, sizeof(float) * SYNTH_HISTORY);
  s->offset = 0;
}

void synth_equalize(const synth_state* s, float* samples) {
  if (!s->gains) return;
  for (int i = 0; i < 32; ++i) samples[i] *= s->gains[i];
}

namespace {

// Equalizer, matrixing into the history and windowing of one slot: the 32
// sums in 16-bit sample units.
void slot_sums(synth_state* s, float* acc) {
  const Tables& t = tables();
  alignas(16) float eq[32];
  const float* in = s->input;
  if (s->gains) {
    std::memcpy(eq, in, sizeof eq);
    synth_equalize(s, eq);
    in = eq;
  }
  alignas(16) float x[32];
  dct32(t.dct, in, x);

  // The newest slot goes one place down the ring: v[0..15] = x[16..31],
  // v[16] = 0, v[17..47] = -x[31..1], v[48..63] = -x[0..15].
  s->offset = (s->offset + 15) & 15;
  float* v = s->history + s->offset * 64;
#if defined(__SSE2__)
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (int copy = 0; copy < 2; ++copy) {
    float* d = v + copy * 16 * 64;
    for (int q = 0; q < 16; q += 4) {
      _mm_store_ps(d + q, _mm_load_ps(x + 16 + q));
      _mm_store_ps(d + 48 + q, _mm_xor_ps(_mm_load_ps(x + q), sign));
    }
    // Reversed from v[17] on; the last vector also writes v[48] = -x[0].
    for (int j = 0; j < 8; ++j) {
      __m128 r = _mm_load_ps(x + 28 - 4 * j);
      r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
      _mm_storeu_ps(d + 17 + 4 * j, _mm_xor_ps(r, sign));
    }
    d[16] = 0.0f;
  }
#else
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -x[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -x[i - 48];
  std::memcpy(v + 16 * 64, v, 64 * sizeof(float));
#endif

#if defined(CV_SYNTH_AVX)
  if (t.avx)
    window_32_avx(t.window, s->history + s->offset * 64, acc);
  else
#endif
    window_32(t.window, s->history + s->offset * 64, acc);
}

// Full-rate samples: rounded to nearest (ties to even) and clipped.
inline void full_rate_samples(const float* acc, int32_t* v) {
#if defined(CV_SYNTH_AVX)
  if (tables().avx)
    round_clip_32_avx(acc, v);
  else
#endif
    round_clip_32(acc, v);
}

}  // namespace

void synth_slot(synth_state* s) {
  float acc[32];
  slot_sums(s, acc);
  const int r = s->rate_reduction;
  int16_t* o = s->out;
  const int st = s->stride;
  if (r == 0) {
    alignas(16) int32_t v[32];
    full_rate_samples(acc, v);
#if defined(__SSE2__)
    if (st == 1) {
      for (int j = 0; j < 32; j += 8) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(v + j));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(v + j + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + j), _mm_packs_epi32(a, b));
      }
    } else {
      for (int j = 0; j < 32; ++j) o[st * j] = static_cast<int16_t>(v[j]);
    }
#else
    for (int j = 0; j < 32; ++j) o[st * j] = static_cast<int16_t>(v[j]);
#endif
    o += 32 * st;
  } else {
    const int step = 1 << r;
    for (int j = 0; j < 32; j += step, o += st) *o = trunc_clip(acc[j]);
  }
  s->out = o;
}

void synth_slot_pair(synth_state* left, synth_state* right) {
#if defined(__SSE2__)
  // Interleaved full-rate stereo into one buffer: whole vectors of pairs.
  if (left->rate_reduction == 0 && right->rate_reduction == 0 && left->stride == 2 &&
      right->stride == 2 && right->out == left->out + 1) {
    float acc[32];
    alignas(16) int32_t a[32], b[32];
    slot_sums(left, acc);
    full_rate_samples(acc, a);
    slot_sums(right, acc);
    full_rate_samples(acc, b);
    int16_t* o = left->out;
    for (int j = 0; j < 32; j += 8) {
      const __m128i l = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(a + j)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(a + j + 4)));
      const __m128i r = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b + j)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(b + j + 4)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * j), _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * j + 8), _mm_unpackhi_epi16(l, r));
    }
    left->out += 64;
    right->out += 64;
    return;
  }
#endif
  synth_slot(left);
  synth_slot(right);
}

void synth_silence_slot(synth_state* s) {
  if (!s) return;
  const int n = 32 >> s->rate_reduction;
  int16_t* o = s->out;
  for (int j = 0; j < n; ++j, o += s->stride) *o = 0;
  s->out = o;
}

static int32_t set_gains(synth_state* s, const int8_t* b) {
  if (!s) return AFW_OK;
  if (!b) {
    delete[] s->gains;
    s->gains = nullptr;
    return AFW_OK;
  }
  if (!s->gains) {
    s->gains = new (std::nothrow) float[32];
    if (!s->gains) return AFW_ERR_NO_MEMORY;
  }
  for (int i = 0; i < 32; ++i) {
    const float v = static_cast<float>(b[i]) / 32.0f;
    s->gains[i] = b[i] >= 0 ? 1.0f + v : 1.0f / (1.0f - v);
  }
  return AFW_OK;
}

int32_t synth_set_equalizer(synth_state* left, synth_state* right, const int8_t* bytes64) {
  const int32_t a = set_gains(left, bytes64);
  const int32_t b = set_gains(right, bytes64 ? bytes64 + 32 : nullptr);
  return a < 0 ? a : b;
}

static void get_gains(const synth_state* s, int8_t* out) {
  for (int i = 0; i < 32; ++i) {
    if (!s || !s->gains) {
      out[i] = 0;
      continue;
    }
    const float g = s->gains[i];
    const float v = g >= 1.0f ? (g - 1.0f) * 32.0f : (1.0f - 1.0f / g) * 32.0f;
    // Nearest step: the gains come from whole bytes.
    const float n = v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
    out[i] = static_cast<int8_t>(n < -128 ? -128 : n > 127 ? 127 : n);
  }
}

int32_t synth_get_equalizer(const synth_state* left, const synth_state* right, int8_t* bytes64) {
  get_gains(left, bytes64);
  get_gains(right, bytes64 + 32);
  const bool both = left && left->gains && right && right->gains;
  return both ? AFW_OK : AFW_ERR_FAIL;
}
