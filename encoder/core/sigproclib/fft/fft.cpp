#include "encoder/core/sigproclib/fft/fft.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "encoder/core/sigproclib/vecops/vecops.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#define FFT_HAVE_SSE 1
#else
#define FFT_HAVE_SSE 0
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kMaxFactors = 11;

// ---- power-of-two transform ----

// (cos, sin) of pi / span for the spans 4 .. 512 of the radix-2 passes.
struct PassTable {
  double c[10], s[10];
  PassTable() {
    for (int i = 0; i < 10; ++i) {
      const double span = static_cast<double>(1 << i);
      c[i] = std::cos(kPi / span);
      s[i] = std::sin(kPi / span);
    }
  }
};
const PassTable& Passes() {
  static const PassTable table;
  return table;
}

// Twiddles e^(-i pi j / span), j = 0 .. span - 1, by rotation; each value is
// stored twice (for the paired SSE butterflies).
void PassTwiddles(int log2span, int32_t span, float* wr, float* wi) {
  const double c = Passes().c[log2span], s = Passes().s[log2span];
  double r = 1.0, i = 0.0;
  for (int32_t j = 0; j < span; ++j) {
    wr[2 * j] = wr[2 * j + 1] = static_cast<float>(r);
    wi[2 * j] = wi[2 * j + 1] = static_cast<float>(i);
    const double nr = r * c + i * s;  // times e^(-i pi / span)
    const double ni = i * c - r * s;
    r = nr;
    i = ni;
  }
}

void BitReverse(float* d, int32_t n) {
  for (int32_t i = 0, j = 0; i < n; ++i) {
    if (i < j) {
      std::swap(d[2 * i], d[2 * j]);
      std::swap(d[2 * i + 1], d[2 * j + 1]);
    }
    int32_t bit = n >> 1;
    while (bit && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

// Spans 1 and 2 at once: forward radix-4 butterflies on each group of four.
void Radix4Pass(float* d, int32_t n) {
  for (int32_t g = 0; g < n; g += 4) {
    float* a = d + 2 * g;
    const float b0r = a[0] + a[2], b0i = a[1] + a[3];
    const float b1r = a[0] - a[2], b1i = a[1] - a[3];
    const float b2r = a[4] + a[6], b2i = a[5] + a[7];
    const float b3r = a[4] - a[6], b3i = a[5] - a[7];
    // b3 times -i is (b3i, -b3r).
    a[0] = b0r + b2r;
    a[1] = b0i + b2i;
    a[4] = b0r - b2r;
    a[5] = b0i - b2i;
    a[2] = b1r + b3i;
    a[3] = b1i - b3r;
    a[6] = b1r - b3i;
    a[7] = b1i + b3r;
  }
}

void Radix2PassScalar(float* d, int32_t n, int32_t span, const float* wr, const float* wi) {
  for (int32_t j = 0; j < span; ++j) {
    const float cr = wr[2 * j], ci = wi[2 * j];
    for (int32_t g = j; g < n; g += 2 * span) {
      float* u = d + 2 * g;
      float* v = d + 2 * (g + span);
      const float tr = v[0] * cr - v[1] * ci;
      const float ti = v[1] * cr + v[0] * ci;
      v[0] = u[0] - tr;
      v[1] = u[1] - ti;
      u[0] = u[0] + tr;
      u[1] = u[1] + ti;
    }
  }
}

#if FFT_HAVE_SSE
// Two butterflies per step; the same operations as the scalar pass.
void Radix2PassSse(float* d, int32_t n, int32_t span, const float* wr, const float* wi) {
  const __m128 signs = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
  for (int32_t g = 0; g < n; g += 2 * span) {
    float* u = d + 2 * g;
    float* v = d + 2 * (g + span);
    for (int32_t j = 0; j < span; j += 2) {
      const __m128 vv = _mm_load_ps(v + 2 * j);
      const __m128 cr = _mm_load_ps(wr + 2 * j);
      const __m128 ci = _mm_load_ps(wi + 2 * j);
      const __m128 swapped = _mm_shuffle_ps(vv, vv, _MM_SHUFFLE(2, 3, 0, 1));
      // (vr cr - vi ci, vi cr + vr ci) for both lanes.
      const __m128 t = _mm_add_ps(_mm_mul_ps(vv, cr), _mm_mul_ps(_mm_mul_ps(swapped, ci), signs));
      const __m128 uu = _mm_load_ps(u + 2 * j);
      _mm_store_ps(v + 2 * j, _mm_sub_ps(uu, t));
      _mm_store_ps(u + 2 * j, _mm_add_ps(uu, t));
    }
  }
}
#endif

// ---- mixed-radix transform ----

struct Factors {
  int32_t count = 0;
  int32_t f[kMaxFactors + 1];
};

// Factors as Singleton orders them: a 4 for every 16, odd square factors,
// the square-free rest, then the square factors again in mirror order.
// False when more than kMaxFactors are needed.
bool Factorise(int32_t n, Factors& out) {
  int32_t list[64];
  int32_t m = 0;
  int32_t k = n;
  while (k % 16 == 0) {
    list[m++] = 4;
    k /= 16;
  }
  for (int32_t j = 3; static_cast<int64_t>(j) * j <= k; j += 2) {
    while (k % (j * j) == 0) {
      list[m++] = j;
      k /= j * j;
    }
  }
  if (k > 4 && k % 4 == 0) {  // a square factor too
    list[m++] = 2;
    k /= 4;
  }
  const int32_t squares = m;
  if (k <= 4) {
    if (k != 1) list[m++] = k;
  } else {
    // The square-free rest, in increasing factors (2 first, then odd ones).
    for (int32_t j = 2; j <= k; j = (j == 2) ? 3 : j + 2) {
      if (k % j == 0) {
        list[m++] = j;
        k /= j;
      }
      if (m > kMaxFactors) return false;
    }
  }
  for (int32_t j = squares - 1; j >= 0; --j) list[m++] = list[j];
  if (m > kMaxFactors) return false;
  out.count = m;
  for (int32_t i = 0; i < m; ++i) out.f[i] = list[i];
  return true;
}

// Complex value in double precision for the kernels.
struct Cx {
  double r, i;
};
inline Cx Mul(Cx a, Cx b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }

// One in-place decimation-in-frequency transform of n elements, element k at
// re[k * step], im[k * step]; results in digit-reversed order.
void MixedStages(float* re, float* im, int64_t step, int32_t n, const Factors& fac, double dir,
                 std::vector<double>& work) {
  auto load = [&](int64_t k) { return Cx{re[k * step], im[k * step]}; };
  auto store = [&](int64_t k, Cx v) {
    re[k * step] = static_cast<float>(v.r);
    im[k * step] = static_cast<float>(v.i);
  };
  int32_t len = n;
  for (int32_t s = 0; s < fac.count; ++s) {
    const int32_t p = fac.f[s];
    const int32_t sub = len / p;
    const Cx rot = {std::cos(2.0 * kPi / len), dir * std::sin(2.0 * kPi / len)};  // e^(dir 2 pi i / len)
    if (p == 4) {
      for (int64_t blk = 0; blk < n; blk += len) {
        Cx w = {1.0, 0.0};
        for (int64_t j = 0; j < sub; ++j) {
          const int64_t k0 = blk + j;
          const Cx a0 = load(k0), a1 = load(k0 + sub), a2 = load(k0 + 2 * sub), a3 = load(k0 + 3 * sub);
          const Cx t0 = {a0.r + a2.r, a0.i + a2.i}, t1 = {a0.r - a2.r, a0.i - a2.i};
          const Cx t2 = {a1.r + a3.r, a1.i + a3.i}, t3 = {a1.r - a3.r, a1.i - a3.i};
          const Cx u = {-dir * t3.i, dir * t3.r};  // omega t3, omega = dir i
          const Cx w2 = Mul(w, w), w3 = Mul(w2, w);
          store(k0, {t0.r + t2.r, t0.i + t2.i});
          store(k0 + sub, Mul({t1.r + u.r, t1.i + u.i}, w));
          store(k0 + 2 * sub, Mul({t0.r - t2.r, t0.i - t2.i}, w2));
          store(k0 + 3 * sub, Mul({t1.r - u.r, t1.i - u.i}, w3));
          w = Mul(w, rot);
        }
      }
    } else if (p == 2) {
      for (int64_t blk = 0; blk < n; blk += len) {
        Cx w = {1.0, 0.0};
        for (int64_t j = 0; j < sub; ++j) {
          const int64_t k0 = blk + j;
          const Cx a0 = load(k0), a1 = load(k0 + sub);
          store(k0, {a0.r + a1.r, a0.i + a1.i});
          store(k0 + sub, Mul({a0.r - a1.r, a0.i - a1.i}, w));
          w = Mul(w, rot);
        }
      }
    } else {
      // Odd factors: the p-point DFT from a table of the p-th roots.
      work.resize(static_cast<size_t>(4 * p));
      double* oc = work.data();
      double* os = oc + p;
      double* xr = os + p;
      double* xi = xr + p;
      for (int32_t m = 0; m < p; ++m) {
        oc[m] = std::cos(2.0 * kPi * m / p);
        os[m] = dir * std::sin(2.0 * kPi * m / p);
      }
      for (int64_t blk = 0; blk < n; blk += len) {
        Cx w = {1.0, 0.0};
        for (int64_t j = 0; j < sub; ++j) {
          for (int32_t q = 0; q < p; ++q) {
            const Cx v = load(blk + j + q * sub);
            xr[q] = v.r;
            xi[q] = v.i;
          }
          Cx t = {1.0, 0.0};  // w^r
          for (int32_t r = 0; r < p; ++r) {
            Cx y = {0.0, 0.0};
            int32_t m = 0;
            for (int32_t q = 0; q < p; ++q) {
              y.r += xr[q] * oc[m] - xi[q] * os[m];
              y.i += xr[q] * os[m] + xi[q] * oc[m];
              m += r;
              if (m >= p) m -= p;
            }
            store(blk + j + r * sub, Mul(y, t));
            t = Mul(t, w);
          }
          w = Mul(w, rot);
        }
      }
    }
    len = sub;
  }
}

// Where the value at digit-reversed position pos belongs.
int32_t NaturalIndex(int32_t pos, int32_t n, const Factors& fac) {
  int32_t len = n, weight = 1, k = 0;
  for (int32_t s = 0; s < fac.count; ++s) {
    len /= fac.f[s];
    k += ((pos / len) % fac.f[s]) * weight;
    weight *= fac.f[s];
  }
  return k;
}

void Unscramble(float* re, float* im, int64_t step, int32_t n, const Factors& fac) {
  bool palindrome = true;
  for (int32_t s = 0; s < fac.count / 2; ++s) palindrome = palindrome && fac.f[s] == fac.f[fac.count - 1 - s];
  if (palindrome) {
    // A mirrored factor list makes the digit reversal its own inverse: swap
    // pairs, stepping the reversed index like an odometer.
    int32_t digit[kMaxFactors] = {};
    int32_t weight[kMaxFactors];
    for (int32_t s = 0, w = 1; s < fac.count; ++s) {
      weight[s] = w;
      w *= fac.f[s];
    }
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (k > i) {
        std::swap(re[i * step], re[k * step]);
        std::swap(im[i * step], im[k * step]);
      }
      // The last factor is the fastest digit of the position.
      for (int32_t s = fac.count - 1; s >= 0; --s) {
        if (++digit[s] < fac.f[s]) {
          k += weight[s];
          break;
        }
        digit[s] = 0;
        k -= (fac.f[s] - 1) * weight[s];
      }
    }
    return;
  }
  // Otherwise follow each cycle once, from its smallest position.
  for (int32_t i = 0; i < n; ++i) {
    int32_t j = NaturalIndex(i, n, fac);
    bool smallest = true;
    while (j != i) {
      if (j < i) {
        smallest = false;
        break;
      }
      j = NaturalIndex(j, n, fac);
    }
    if (!smallest) continue;
    float vr = re[i * step], vi = im[i * step];
    j = NaturalIndex(i, n, fac);
    while (j != i) {
      std::swap(vr, re[j * step]);
      std::swap(vi, im[j * step]);
      j = NaturalIndex(j, n, fac);
    }
    re[i * step] = vr;
    im[i * step] = vi;
  }
}

}  // namespace

int32_t MixedRadixFft(float* re, float* im, int32_t total, int32_t n, int32_t span, int32_t sign) {
  if (!re || !im || sign == 0 || n < 1 || span < n || span % n != 0 || total < span || total % span != 0) return 0;
  if (n == 1) return 1;
  Factors fac;
  if (!Factorise(n, fac)) return 0;
  const int64_t inc = std::abs(static_cast<int64_t>(sign));
  const int32_t inner = span / n;
  const double dir = sign < 0 ? -1.0 : 1.0;
  std::vector<double> work;
  work.reserve(64);
  for (int64_t outer = 0; outer < total; outer += span) {
    for (int32_t i = 0; i < inner; ++i) {
      float* r = re + (outer + i) * inc;
      float* m = im + (outer + i) * inc;
      const int64_t step = static_cast<int64_t>(inner) * inc;
      MixedStages(r, m, step, n, fac, dir, work);
      Unscramble(r, m, step, n, fac);
    }
  }
  return 1;
}

int32_t PowerOfTwoFft(float* data, int32_t n) {
  if (!data || (n != 1024 && n != 128)) return 0;
  BitReverse(data, n);
  Radix4Pass(data, n);
  alignas(16) float wr[1024];
  alignas(16) float wi[1024];
#if FFT_HAVE_SSE
  const bool simd = SimdEnabled != 0 && (reinterpret_cast<uintptr_t>(data) & 15u) == 0;
#endif
  int log2span = 2;
  for (int32_t span = 4; span < n; span *= 2, ++log2span) {
    PassTwiddles(log2span, span, wr, wi);
#if FFT_HAVE_SSE
    if (simd) {
      Radix2PassSse(data, n, span, wr, wi);
      continue;
    }
#endif
    Radix2PassScalar(data, n, span, wr, wi);
  }
  return 1;
}

int32_t RealFft(float* data, int32_t n) {
  if (!data || n < 2 || (n & 1)) return 0;
  const int32_t half = n / 2;
  if (half == 1024 || half == 128) {
    PowerOfTwoFft(data, half);
  } else if (!MixedRadixFft(data, data + 1, half, half, half, -2)) {
    return 0;
  }
  // Separate the spectra of the even and odd samples: with A = Z[k],
  // B = Z[N - k], E = (A + conj B) / 2, O = (A - conj B) / 2i and
  // w = e^(-2 pi i k / n): X[k] = E + w O, X[N - k] = conj(E - w O).
  const double c1 = std::cos(2.0 * kPi / n), s1 = std::sin(2.0 * kPi / n);
  double wr = c1, wi = -s1;
  for (int32_t k = 1; k <= half / 2; ++k) {
    float* a = data + 2 * k;
    float* b = data + 2 * (half - k);
    const double er = 0.5 * (static_cast<double>(a[0]) + b[0]);
    const double ei = 0.5 * (static_cast<double>(a[1]) - b[1]);
    const double orr = 0.5 * (static_cast<double>(a[1]) + b[1]);
    const double oi = 0.5 * (static_cast<double>(b[0]) - a[0]);
    const double pr = wr * orr - wi * oi;
    const double pi = wr * oi + wi * orr;
    a[0] = static_cast<float>(er + pr);
    a[1] = static_cast<float>(ei + pi);
    b[0] = static_cast<float>(er - pr);
    b[1] = static_cast<float>(-(ei - pi));
    const double nr = wr * c1 + wi * s1;  // times e^(-2 pi i / n)
    wi = wi * c1 - wr * s1;
    wr = nr;
  }
  data[0] = data[0] + data[1];
  data[1] = 0.0f;
  return 1;
}
