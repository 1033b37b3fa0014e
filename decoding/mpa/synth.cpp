#include "decoding/mpa/synth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decoding/afw/afw_result.h"
#include "decoding/tables/mpa_tables.h"

namespace {

// 32-point DCT-II, X[m] = sum S[k] cos((2k + 1) m pi / 64), by the even/odd
// split: the even outputs are the half-size DCT of S[k] + S[N-1-k], the odd
// ones come from the half-size DCT of (S[k] - S[N-1-k]) / (2 cos((2k+1) pi / 2N)).
template <int N>
struct Dct {
  static float coef[N / 2];
  static void init() {
    for (int k = 0; k < N / 2; ++k)
      coef[k] = static_cast<float>(0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * N)));
    Dct<N / 2>::init();
  }
  static inline void run(const float* in, float* out) {
    float a[N / 2], b[N / 2], ya[N / 2], yb[N / 2];
    for (int k = 0; k < N / 2; ++k) {
      a[k] = in[k] + in[N - 1 - k];
      b[k] = (in[k] - in[N - 1 - k]) * coef[k];
    }
    Dct<N / 2>::run(a, ya);
    Dct<N / 2>::run(b, yb);
    for (int p = 0; p < N / 2; ++p) {
      out[2 * p] = ya[p];
      out[2 * p + 1] = yb[p] + (p + 1 < N / 2 ? yb[p + 1] : 0.0f);
    }
  }
};
template <int N>
float Dct<N>::coef[N / 2];
template <>
struct Dct<1> {
  static void init() {}
  static inline void run(const float* in, float* out) { out[0] = in[0]; }
};

// window[a * 32 + j] = D[j + 32 a] * 32768
struct Tables {
  float window[512];
  Tables() {
    for (int i = 0; i < 512; ++i) window[i] = static_cast<float>(mpa_synthesis_window[i] * 32768.0);
    Dct<32>::init();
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
// values for even a, the second half for odd a).
inline void window_32(const float* window, const float* h, float* acc) {
#if defined(__SSE2__)
  __m128 s[8];
  for (int q = 0; q < 8; ++q) s[q] = _mm_setzero_ps();
  for (int a = 0; a < 16; ++a) {
    const float* w = window + a * 32;
    const float* src = h + a * 64 + ((a & 1) ? 32 : 0);
    for (int q = 0; q < 8; ++q)
      s[q] = _mm_add_ps(s[q], _mm_mul_ps(_mm_loadu_ps(w + 4 * q), _mm_loadu_ps(src + 4 * q)));
  }
  for (int q = 0; q < 8; ++q) _mm_storeu_ps(acc + 4 * q, s[q]);
#else
  for (int j = 0; j < 32; ++j) acc[j] = 0.0f;
  for (int a = 0; a < 16; ++a) {
    const float* w = window + a * 32;
    const float* src = h + a * 64 + ((a & 1) ? 32 : 0);
    for (int j = 0; j < 32; ++j) acc[j] += w[j] * src[j];
  }
#endif
}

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
  s->history = new (std::nothrow) float[SYNTH_HISTORY];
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
  delete[] s->history;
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

void synth_slot(synth_state* s) {
  const Tables& t = tables();
  float in[32];
  std::memcpy(in, s->input, sizeof in);
  synth_equalize(s, in);
  float x[32];
  Dct<32>::run(in, x);

  // The newest slot goes one place down the ring.
  s->offset = (s->offset + 15) & 15;
  float* v = s->history + s->offset * 64;
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 48; ++i) v[i] = -x[48 - i];
  for (int i = 48; i < 64; ++i) v[i] = -x[i - 48];
  std::memcpy(v + 16 * 64, v, 64 * sizeof(float));

  float acc[32];
  window_32(t.window, s->history + s->offset * 64, acc);

  const int r = s->rate_reduction;
  int16_t* o = s->out;
  const int st = s->stride;
  if (r == 0) {
    int32_t v[32];
    round_clip_32(acc, v);
    for (int j = 0; j < 32; ++j, o += st) *o = static_cast<int16_t>(v[j]);
  } else {
    const int step = 1 << r;
    for (int j = 0; j < 32; j += step, o += st) *o = trunc_clip(acc[j]);
  }
  s->out = o;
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
