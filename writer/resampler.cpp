/*
 * Converts interleaved float blocks between sample rates by overlap-add FFT convolution.
 * CreateResampler reduces the rates to up/down, designs the low-pass at the common rate and stores
 * the spectrum of each of its up x down phases. RunResampler transforms the input phases, sums the
 * spectral products per output phase and inverts them. Tails in acc are the only signal state
 * between calls, so the blocks of one stream must pass through one Resampler in order.
 */
#include "writer/resampler.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>
#include <vector>

namespace {

constexpr int kFft = 1024;
constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<float>;

// In-place radix-2 complex FFT of 1024 points; inverse without scaling.
struct Fft {
  std::vector<Complex> twiddle;
  std::vector<int> reverse;
  Fft() : twiddle(kFft / 2), reverse(kFft) {
    for (int i = 0; i < kFft / 2; ++i) twiddle[static_cast<size_t>(i)] = std::polar(1.0f, static_cast<float>(-2 * kPi * i / kFft));
    for (int i = 0; i < kFft; ++i) {
      int r = 0;
      // Reverses the ten index bits, so 1 goes to 512; ten is log2 of kFft and must change with
      // it.
      for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
      reverse[static_cast<size_t>(i)] = r;
    }
  }
  void Run(Complex* x, bool inverse) const {
    for (int i = 0; i < kFft; ++i) {
      const int r = reverse[static_cast<size_t>(i)];
      if (r > i) std::swap(x[i], x[r]);
    }
    for (int len = 2; len <= kFft; len <<= 1) {
      const int half = len / 2, step = kFft / len;
      for (int i = 0; i < kFft; i += len)
        for (int k = 0; k < half; ++k) {
          // A stage of length len uses every step-th root: len 8 with k = 1 takes entry 128, an
          // eighth of a turn.
          Complex w = twiddle[static_cast<size_t>(k * step)];
          if (inverse) w = std::conj(w);
          const Complex a = x[i + k], b = x[i + k + half] * w;
          x[i + k] = a + b;
          x[i + k + half] = a - b;
        }
    }
  }
};

const Fft& TheFft() {
  static const Fft f;
  return f;
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 500; ++k) {
    // term is (x/2)^k / k!, and its square is the k-th term of the series. The loop ends once a
    // term is too small to change a double; x = 0 gives exactly 1.
    term *= (x / 2) / k;
    const double t2 = term * term;
    sum += t2;
    if (t2 < 1e-21 * sum) break;
  }
  return sum;
}

int Gcd(int a, int b) {
  while (b) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

struct Resampler {
  int channels = 0;
  int inputBlock = 0, outputBlock = 0;
  int delay = 0;
  int mode = 0;
  int up = 1, down = 1, phases = 1, taps = 1, length = 1, block = 1;
  std::vector<double> filter;
  std::vector<std::vector<Complex>> spectra;   // per filter phase
  // Per channel and output phase: the running sum of the convolutions,
  // the first `block` values complete after each block.
  std::vector<std::vector<float>> acc;
  std::vector<Complex> work, sum[2];
};

int CreateResampler(Resampler** out, ResamplerDesign* d, int channels, int inputRate, int outputRate,
                    int* inputBlockSize, int* outputBlockSize) {
  if (!out) return 0;
  *out = nullptr;
  if (!d || inputRate <= 0 || outputRate <= 0 || channels < 1 || channels > 8) return 0;
  const int g = Gcd(inputRate, outputRate);
  const int up = outputRate / g, down = inputRate / g;
  // The product is the phase count. 48000 to 32000 Hz gives 2 x 3 = 6; 48000 to 44100 gives 147 x
  // 160 = 23520 and is refused.
  if (static_cast<long long>(up) * down >= 256) return 0;
  const double A = d->attenuation;
  int N = d->length;
  if (N == 0) {
    if (!(d->width > 0) || !std::isfinite(A)) return 0;
    // Kaiser's length estimate: 96 dB and width 0.01 give 88.05 / 0.2384 = 369.4, so N = 370.
    const double n = std::floor((A - 7.95) / (14.36 * 1.66 * d->width)) + 1;
    if (!(n >= 1) || n > 2048) return 0;
    N = static_cast<int>(n);
  } else {
    if (N < 1 || N > 2048) return 0;
    d->width = static_cast<float>((A - 7.95) / (14.36 * 1.66 * N));
  }
  if (N > 2048) return 0;
  d->beta = A > 50 && A <= 140 ? 0.1102 * (A - 8.7) : A >= 25 && A <= 50 ? 0.5842 * std::pow(A - 21, 0.4) + 0.07886 * (A - 21) : 0.0;
  const int P = up * down;
  // Taps per phase, rounded up. The block is 1025 - T, so the limit of 1014 leaves at least 11 new
  // samples per FFT.
  const int T = (N + P - 1) / P;
  if (T > 1014) return 0;

  Resampler* r = new (std::nothrow) Resampler();
  if (!r) return 0;
  std::vector<double> window(static_cast<size_t>(N));
  d->scratch = window.data();
  const double i0b = BesselI0(d->beta);
  for (int n = 0; n < N; ++n) {
    double t;
    if (N % 2) {
      const int M = (N - 1) / 2;
      t = M ? static_cast<double>(n - M) / M : 0.0;
    } else {
      // Even lengths have no middle sample, so t falls on half steps: N = 4 gives -0.75, -0.25,
      // 0.25, 0.75.
      t = (n - N / 2 + 0.5) / (N / 2.0);
    }
    window[static_cast<size_t>(n)] = BesselI0(d->beta * std::sqrt(std::max(0.0, 1 - t * t))) / i0b;
  }
  const double fc = d->stopEdge - 0.83 * d->width;
  r->filter.resize(static_cast<size_t>(N));
  double sum = 0;
  for (int n = 0; n < N; ++n) {
    const double t = n - (N - 1) / 2.0;
    // Odd N reaches t = 0, where the quotient is replaced by its limit.
    const double s = t == 0 ? 2 * kPi * fc : std::sin(2 * kPi * fc * t) / t;
    r->filter[static_cast<size_t>(n)] = window[static_cast<size_t>(n)] * s;
    sum += r->filter[static_cast<size_t>(n)];
  }
  d->scratch = nullptr;
  // Written as a negation so that a NaN sum is refused too, before the division.
  if (!(std::fabs(sum) > 1e-300)) {
    delete r;
    return 0;
  }
  for (double& h : r->filter) h *= d->gain / sum;

  r->channels = channels;
  r->up = up;
  r->down = down;
  r->phases = P;
  r->taps = T;
  r->length = N;
  // B samples convolved with T taps span B + T - 1 = 1024 points, so the circular convolution does
  // not wrap around.
  r->block = kFft + 1 - T;
  r->inputBlock = channels * r->block * down;
  r->outputBlock = channels * r->block * up;
  r->delay = (N - 1) / (2 * down);
  r->mode = 1;
  const Fft& fft = TheFft();
  r->spectra.assign(static_cast<size_t>(P), std::vector<Complex>(kFft));
  for (int o = 0; o < P; ++o) {
    std::vector<Complex>& s = r->spectra[static_cast<size_t>(o)];
    for (int t = 0; t < T; ++t) {
      const int idx = t * P + o;
      // Dividing by kFft makes up for the unscaled inverse FFT. The factor up restores the level,
      // since an output sample meets only one in up of the filter taps. Indices past N are zero
      // padding.
      s[static_cast<size_t>(t)] = idx < N ? static_cast<float>(r->filter[static_cast<size_t>(idx)] * up / kFft) : 0.0f;
    }
    fft.Run(s.data(), false);
  }
  r->acc.assign(static_cast<size_t>(channels * up), std::vector<float>(kFft + 2, 0.0f));
  r->work.resize(kFft);
  r->sum[0].resize(kFft);
  r->sum[1].resize(kFft);
  *out = r;
  if (inputBlockSize) *inputBlockSize = r->inputBlock;
  if (outputBlockSize) *outputBlockSize = r->outputBlock;
  return 1;
}

int RunResampler(Resampler* r, const float* input, float* output, int* inputCount, int* outputCount) {
  if (!r || r->mode != 1 || !output) return 0;
  int count = inputCount ? *inputCount : 0;
  // Null input feeds a block of silence, which pushes out the filter's tail; the output is a full
  // block regardless of the count.
  if (!input) count = 0;
  count = std::clamp(count, 0, r->inputBlock);
  const Fft& fft = TheFft();
  const int C = r->channels, U = r->up, D = r->down, B = r->block, P = r->phases;
  std::vector<std::vector<Complex>> inSpec(static_cast<size_t>(D), std::vector<Complex>(kFft));
  for (int ch = 0; ch < C; ++ch) {
    for (int p = 0; p < D; ++p) {
      std::vector<Complex>& x = inSpec[static_cast<size_t>(p)];
      std::fill(x.begin(), x.end(), Complex(0, 0));
      for (int j = 0; j < B; ++j) {
        const int idx = (j * D + p) * C + ch;
        x[static_cast<size_t>(j)] = idx < count ? input[idx] : 0.0f;
      }
      fft.Run(x.data(), false);
    }
    for (int q = 0; q < U; ++q) {
      // Sub-filter of the pair (q, p): h[n P + c], c = q D - p U, which is
      // phase c mod P shifted by one sample when c < 0.
      for (int e = 0; e < 2; ++e) std::fill(r->sum[e].begin(), r->sum[e].end(), Complex(0, 0));
      bool used[2] = {false, false};
      for (int p = 0; p < D; ++p) {
        // With up 2 and down 3, q = 0 and p = 1 give c = -2: phase 4, one sample late. |c| stays
        // below P, so a single shift is enough.
        const int c = q * D - p * U;
        const int o = ((c % P) + P) % P;
        const int e = c < 0 ? 1 : 0;
        used[e] = true;
        const std::vector<Complex>& h = r->spectra[static_cast<size_t>(o)];
        const std::vector<Complex>& x = inSpec[static_cast<size_t>(p)];
        for (int k = 0; k < kFft; ++k) r->sum[e][static_cast<size_t>(k)] += h[static_cast<size_t>(k)] * x[static_cast<size_t>(k)];
      }
      std::vector<float>& acc = r->acc[static_cast<size_t>(ch * U + q)];
      for (int e = 0; e < 2; ++e) {
        if (!used[e]) continue;
        std::vector<Complex>& s = r->sum[e];
        fft.Run(s.data(), true);
        // The late sum is shifted here by k + 1 and reaches index 1024, so acc must be longer than
        // the FFT.
        for (int k = 0; k < kFft; ++k) acc[static_cast<size_t>(k + e)] += s[static_cast<size_t>(k)].real();
      }
      for (int i = 0; i < B; ++i) output[(i * U + q) * C + ch] = acc[static_cast<size_t>(i)];
      // The first B values are final and already written out. The rest move to the front for the
      // next block, and the freed end is cleared because later blocks add to it.
      std::copy(acc.begin() + B, acc.end(), acc.begin());
      std::fill(acc.end() - B, acc.end(), 0.0f);
    }
  }
  if (inputCount) *inputCount = count;
  if (outputCount) *outputCount = r->outputBlock;
  return 1;
}

void DeleteResampler(Resampler* r) { delete r; }

int ResamplerDelay(const Resampler* r) { return r ? r->delay : 0; }

const double* ResamplerFilter(const Resampler* r, int* length) {
  if (!r) return nullptr;
  if (length) *length = r->length;
  return r->filter.data();
}
