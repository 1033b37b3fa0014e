/*
 * Turns x^0.75 magnitudes into integers, back into magnitudes, and measures the error per band.
 * Everything hangs on one offset per band, the global gain minus the step that ComputeStep derives
 * from scalefactors, pretab and subblock gain: Factor scales for quantising and QuarterPower for
 * reconstruction. The Quantise, Reconstruct and Calculate functions process all bands given, while
 * RequantiseGranule and ReevaluateGranule use BandMemory to redo only bands whose offset changed.
 * SSE paths run when SimdEnabled is set and the arrays are 16-byte aligned, with scalar code for
 * the rest.
 */
#include "encoder/core/quant/enc/l3/quantize.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>

#include "encoder/core/sigproclib/vecops/vecops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUANT_HAVE_SSE 1
#else
#define QUANT_HAVE_SSE 0
#endif

// Added to the long-band scalefactors when preflag is set, which refines the bands from 11 up
// without sending larger scalefactors.
const int32_t kLayer3Pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

struct PowerTables {
  float frac16[16];  // 2^(-k/16)
  float quarter[4];  // 2^(k/4)
  // Covers magnitudes up to 8191; ReconstructLine calls pow for larger ones.
  float fourThirds[8192];
  PowerTables() {
    for (int k = 0; k < 16; ++k) frac16[k] = static_cast<float>(std::pow(2.0, -k / 16.0));
    for (int k = 0; k < 4; ++k) quarter[k] = static_cast<float>(std::pow(2.0, k / 4.0));
    for (int i = 0; i < 8192; ++i) fourThirds[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  }
};

// Built on first use, under the rounding mode in force then; callers take
// the reference once per call, not per line.
const PowerTables& Powers() {
  static const PowerTables tables;
  return tables;
}

// v 2^e, exact: a multiply by a power of two while that is a normal float,
// ldexp beyond.
inline float TimesPowerOfTwo(float v, int32_t e) {
  if (e < -126 || e > 127) return std::ldexp(v, e);
  // Builds the float directly from its exponent field: e = 3 gives 130 << 23, which is 8.0f.
  // Outside -126..127 that field cannot express a normal number.
  const uint32_t bits = static_cast<uint32_t>(e + 127) << 23;
  float p;
  std::memcpy(&p, &bits, sizeof p);
  return v * p;
}

// 2^(d/4) for any d.
inline float QuarterPower(const PowerTables& P, int32_t d) {
  // The shift floors for negative d too, so the table index stays in 0..3: d = -5 gives q = -2 and
  // index 3, and 2^(3/4) x 2^-2 = 2^(-5/4).
  int32_t q = d >> 2;  // floor
  return TimesPowerOfTwo(P.quarter[d - 4 * q], q);
}

// 2^(-3d/16), the quantiser step 2^(d/4) raised to -3/4 so that it can be multiplied with x^0.75.
// For d = -3, t = -9 and q = -1, giving frac16[7] x 2 = 2^(9/16).
inline float Factor(const PowerTables& P, int32_t d) {
  int32_t t = 3 * d;
  int32_t q = t >> 4;  // floor
  return TimesPowerOfTwo(P.frac16[t - 16 * q], -q);
}

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

constexpr float kHugeLine = 2147483520.0f;  // largest float below 2^31

inline int32_t QuantiseLine(float f, float x34) {
  float v = f * x34 + 0.4054f;
  return v < kHugeLine ? static_cast<int32_t>(std::lrint(v)) : static_cast<int32_t>(kHugeLine);
}

// Takes the magnitude of ix, so the result carries no sign and compares directly with absx.
inline float ReconstructLine(const PowerTables& P, int32_t ix, float f) {
  if (ix < 0) ix = -ix;
  const float p = ix < 8192 ? P.fourThirds[ix] : static_cast<float>(std::pow(static_cast<double>(ix), 4.0 / 3.0));
  return p * f;
}

// Lines [first, last) of ix = floor(f x34 + 0.4054); the SSE path for the
// four-aligned middle.
void QuantiseRun(float f, const float* x34, int32_t first, int32_t last, int32_t* ix, bool simd) {
  int32_t i = first;
#if QUANT_HAVE_SSE
  if (simd) {
    // The arrays begin on 16-byte boundaries, so indices divisible by 4 are the ones the aligned
    // loads and stores accept.
    for (; i < last && (i & 3); ++i) ix[i] = QuantiseLine(f, x34[i]);
    const __m128 vf = _mm_set1_ps(f), half = _mm_set1_ps(0.4054f), huge = _mm_set1_ps(kHugeLine);
    const __m128i hugeInt = _mm_set1_epi32(static_cast<int32_t>(kHugeLine));
    for (; i + 4 <= last; i += 4) {
      const __m128 v = _mm_add_ps(_mm_mul_ps(vf, _mm_load_ps(x34 + i)), half);
      // The conversion yields INT32_MIN for values out of range; the mask replaces those lanes
      // with the same limit the scalar form uses.
      const __m128i inRange = _mm_castps_si128(_mm_cmplt_ps(v, huge));
      // The conversion rounds as the MXCSR says, like lrint.
      const __m128i q = _mm_cvtps_epi32(v);
      _mm_store_si128(reinterpret_cast<__m128i*>(ix + i),
                      _mm_or_si128(_mm_and_si128(inRange, q), _mm_andnot_si128(inRange, hugeInt)));
    }
  }
#else
  (void)simd;
#endif
  // Finishes the last one to three lines, or does the whole run when SSE is not used.
  for (; i < last; ++i) ix[i] = QuantiseLine(f, x34[i]);
}

// Lines [first, last) of recon = ix^(4/3) f, 0 from `top` up.
void ReconstructRun(const PowerTables& P, float f, const int32_t* ix, int32_t first, int32_t last, int32_t top,
                    float* recon, bool simd) {
  const int32_t end = last < top ? last : top;
  int32_t i = first;
#if QUANT_HAVE_SSE
  if (simd) {
    for (; i < end && (i & 3); ++i) recon[i] = ReconstructLine(P, ix[i], f);
    const __m128 vf = _mm_set1_ps(f);
    const __m128i limit = _mm_set1_epi32(8191);
    for (; i + 4 <= end; i += 4) {
      const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(ix + i));
      // Lines outside 0..8191 (none in practice) go through the scalar form.
      const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(q, limit), _mm_cmplt_epi32(q, _mm_setzero_si128()));
      // One lane outside the table sends all four lines to the scalar form, as the lookup below
      // has no bounds check.
      if (_mm_movemask_epi8(outside)) {
        for (int32_t k = 0; k < 4; ++k) recon[i + k] = ReconstructLine(P, ix[i + k], f);
        continue;
      }
      const float* t = P.fourThirds;
      const __m128 p = _mm_setr_ps(t[ix[i]], t[ix[i + 1]], t[ix[i + 2]], t[ix[i + 3]]);
      _mm_store_ps(recon + i, _mm_mul_ps(p, vf));
    }
  }
#else
  (void)simd;
#endif
  for (; i < end; ++i) recon[i] = ReconstructLine(P, ix[i], f);
  for (i = end > first ? end : first; i < last; ++i) recon[i] = 0.0f;
}

// Sum of (recon - absx)^2 over [first, last) in double precision, in line
// order (the SSE path forms the squares two at a time, the sum stays serial).
double BandNoise(const float* absx, const float* recon, int32_t first, int32_t last, bool simd) {
  double noise = 0;
  int32_t i = first;
#if QUANT_HAVE_SSE
  if (simd) {
    for (; i < last && (i & 3); ++i) {
      double d = static_cast<double>(recon[i]) - absx[i];
      noise += d * d;
    }
    for (; i + 4 <= last; i += 4) {
      const __m128 r = _mm_load_ps(recon + i), a = _mm_load_ps(absx + i);
      const __m128d d0 = _mm_sub_pd(_mm_cvtps_pd(r), _mm_cvtps_pd(a));
      const __m128d d1 = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(r, r)), _mm_cvtps_pd(_mm_movehl_ps(a, a)));
      const __m128d s0 = _mm_mul_pd(d0, d0), s1 = _mm_mul_pd(d1, d1);
      // Added one by one from the lowest line up. Floating-point sums depend on order, so adding
      // in parallel could give a result different from the scalar loop.
      noise += _mm_cvtsd_f64(s0);
      noise += _mm_cvtsd_f64(_mm_unpackhi_pd(s0, s0));
      noise += _mm_cvtsd_f64(s1);
      noise += _mm_cvtsd_f64(_mm_unpackhi_pd(s1, s1));
    }
  }
#else
  (void)simd;
#endif
  for (; i < last; ++i) {
    double d = static_cast<double>(recon[i]) - absx[i];
    noise += d * d;
  }
  return noise;
}

}  // namespace

// Scope guard: downward rounding applies from construction to destruction, to lrint and to the SSE
// conversion alike. It also affects other floating-point arithmetic done in that scope.
QuantiserRounding::QuantiserRounding() : saved_(std::fegetround()) { std::fesetround(FE_DOWNWARD); }
QuantiserRounding::~QuantiserRounding() { std::fesetround(saved_); }

float QuantiserFactor(int32_t d) { return Factor(Powers(), d); }

float PowFourThirds(int32_t ix) { return ReconstructLine(Powers(), ix, 1.0f); }

// Fills step in quarter-power-of-two units, the same units as globalGain. It must run after any
// change to scalefactors, preflag, scale or subblock gain and before quantising. A long band 15
// with scalefactor 3, preflag 1 and scale 0 gets (3 + 2) << 1 = 10.
void ComputeStep(GranuleInfo* g) {
  const int32_t shift = g->scalefacScale + 1;
  // Long band 21 has no scalefactor and keeps this 0.
  for (int b = 0; b < 39; ++b) g->step[b] = 0;
  if (g->blockType == 2 || g->blockType == 5) {
    // Long bands of a mixed block first, then 3 x band + window entries
    // (from short band 3 on in a mixed block). Band 12 has no scalefactor
    // but a decoder applies the subblock gain to it as well.
    const int32_t longBands = g->blockType == 5 ? g->longBandsInMixed : 0;
    // 39 is 13 short bands x 3 windows, 30 the 10 bands left from band 3 on. The last three
    // entries take the subblock gain alone.
    const int32_t entries = g->blockType == 5 ? 30 : 39;
    for (int b = 0; b < longBands; ++b) g->step[b] = (g->scalefac[b] + g->preflag * kLayer3Pretab[b]) << shift;
    for (int i = 0; i < entries && longBands + i < 39; ++i)
      g->step[longBands + i] =
          (i < entries - 3 ? g->scalefac[longBands + i] << shift : 0) + 8 * g->subblockGain[i % 3];
  } else {
    for (int b = 0; b < 21; ++b) g->step[b] = (g->scalefac[b] + g->preflag * kLayer3Pretab[b]) << shift;
  }
}

// Picks nearly the finest gain at which the largest x^0.75 value m still fits the Huffman tables.
// The constant 7.694 is 16 / (3 ln 2), and 69.33 places the largest quantised line at about 8191,
// below the limit of 8206. For m = 1, f = 69.33 gives gain -69 and a scaled value of 2^(207/16),
// about 7845. Silence gives 0.
int32_t StartGain(float m) {
  if (!(m > 0)) return 0;
  double f = 69.3324 - 7.6943736 * std::log(static_cast<double>(m));
  double g = f < 0 ? std::trunc(1 - f) : -std::trunc(f);
  // Gains are kept to -150..105, a span of 256 values.
  if (g < -149) g = -150;
  if (g > 105) g = 105;
  return static_cast<int32_t>(g);
}

// A positive peak stored in the band is returned without a scan, so it has to be reset to 0
// whenever x34 changes.
float BandPeak(const LoopBand& band, const float* x34) {
  if (band.peak > 0) return band.peak;
  float largest = 0;
  for (int32_t i = band.first; i < band.first + band.width; ++i)
    if (x34[i] > largest) largest = x34[i];
  return largest;
}

// Fills all 576 lines, but the returned maximum of x^0.75 looks only at lines below top.
float AnalyseLines(const float* spectrum, int32_t top, float* absx, int32_t* sign, float* x34) {
  float largest = 0;
  int32_t i = 0;
#if QUANT_HAVE_SSE
  if (SimdEnabled != 0 && Aligned16(spectrum) && Aligned16(absx) && Aligned16(sign) && Aligned16(x34)) {
    // Clears the sign bit, which gives the absolute value.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 inf = _mm_set1_ps(INFINITY), zero = _mm_setzero_ps();
    const __m128i one = _mm_set1_epi32(1), lanes = _mm_setr_epi32(0, 1, 2, 3), vtop = _mm_set1_epi32(top);
    __m128 most = zero;
    for (; i + 4 <= 576; i += 4) {
      const __m128 x = _mm_load_ps(spectrum + i);
      _mm_store_si128(reinterpret_cast<__m128i*>(sign + i), _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(x, zero)), one));
      __m128 a = _mm_and_ps(x, magnitude);
      a = _mm_and_ps(a, _mm_cmplt_ps(a, inf));  // inf and NaN become 0
      _mm_store_ps(absx + i, a);
      const __m128 r = _mm_sqrt_ps(a);
      // x^0.75 as sqrt(x) times the square root of that: 16 gives 4 x 2 = 8.
      const __m128 v = _mm_mul_ps(r, _mm_sqrt_ps(r));
      _mm_store_ps(x34 + i, v);
      // Lanes at or above top are masked to 0 so that they cannot raise the maximum.
      const __m128i below = _mm_cmplt_epi32(_mm_add_epi32(lanes, _mm_set1_epi32(i)), vtop);
      most = _mm_max_ps(most, _mm_and_ps(v, _mm_castsi128_ps(below)));
    }
    // Folds the upper two lanes onto the lower two, then lane 1 onto lane 0, leaving the overall
    // maximum there.
    most = _mm_max_ps(most, _mm_movehl_ps(most, most));
    most = _mm_max_ss(most, _mm_shuffle_ps(most, most, 1));
    largest = _mm_cvtss_f32(most);
  }
#endif
  for (; i < 576; ++i) {
    const float x = spectrum[i];
    sign[i] = x < 0;
    absx[i] = std::fabs(x);
    // A non-finite line is not audio: it is coded as silence.
    if (!std::isfinite(absx[i])) absx[i] = 0;
    const float r = std::sqrt(absx[i]);
    x34[i] = r * std::sqrt(r);
    if (i < top && x34[i] > largest) largest = x34[i];
  }
  return largest;
}

void QuantiseGranule(const LoopBand* bands, int32_t bandCount, const float* x34, const GranuleInfo& info,
                     int32_t* ix) {
  const PowerTables& P = Powers();
  const bool simd = SimdEnabled != 0 && Aligned16(x34) && Aligned16(ix);
  int32_t b = 0;
  while (b < bandCount) {
    // Consecutive bands with one offset form one run.
    int32_t e = b + 1;
    // Bands are joined only if they also touch in line order, since the run is written as one
    // unbroken range.
    while (e < bandCount && info.step[e] == info.step[b] && bands[e].first == bands[e - 1].first + bands[e - 1].width)
      ++e;
    const float f = Factor(P, info.globalGain - info.step[b]);
    QuantiseRun(f, x34, bands[b].first, bands[e - 1].first + bands[e - 1].width, ix, simd);
    b = e;
  }
}

void ReconstructGranule(const LoopBand* bands, int32_t bandCount, const int32_t* ix, const GranuleInfo& info,
                        float* recon) {
  const PowerTables& P = Powers();
  const bool simd = SimdEnabled != 0 && Aligned16(ix) && Aligned16(recon);
  // Needs the zero-region length from a preceding Huffman count; lines in that region reconstruct
  // to 0.
  const int32_t top = 576 - info.huffman.zeroLines;
  for (int32_t b = 0; b < bandCount; ++b) {
    const float f = QuarterPower(P, info.globalGain - info.step[b]);
    ReconstructRun(P, f, ix, bands[b].first, bands[b].first + bands[b].width, top, recon, simd);
  }
}

namespace {

// The distortion fields of the GranuleInfo from the noise of each band.
void SummariseDistortion(const LoopBand* bands, int32_t evaluated, const double* noise, GranuleInfo* g) {
  g->maxNmr = 0;
  g->bandCount = evaluated;
  g->bandsOverAllowed = 0;
  g->bandsOverOne = 0;
  double sum = 0, sumOver = 0;
  bool first = true;
  for (int32_t b = 0; b < evaluated; ++b) {
    g->noise[b] = static_cast<float>(noise[b]);
    g->nmr[b] = static_cast<float>(noise[b] * bands[b].weight);
    // Compares the band's signal energy, not its noise, with the allowed value, so this count does
    // not depend on the quantisation.
    if (bands[b].energy > bands[b].allowed) ++g->bandsOverAllowed;
    if (g->nmr[b] > 1.0f) {
      ++g->bandsOverOne;
      sumOver += g->nmr[b];
    }
    if (first || g->nmr[b] > g->maxNmr) g->maxNmr = g->nmr[b];
    first = false;
    sum += g->nmr[b];
  }
  // With no band evaluated the mean is set to 0 instead of dividing by zero.
  g->meanNmr = evaluated > 0 ? static_cast<float>(sum / evaluated) : 0.0f;
  g->meanNmrOverOne = g->bandsOverOne > 0 ? static_cast<float>(sumOver / g->bandsOverOne) : 0.0f;
  g->maxNmrCopy = g->maxNmr;
}

// Lies far outside any gain minus step, so a band marked with it is always computed.
// KeepTopBandCoded writes the same value to mark a reconstruction as stale.
constexpr int32_t kNotComputed = INT32_MIN;

}  // namespace

void CalculateDistortion(const LoopBand* bands, int32_t evaluated, const float* absx, const float* recon,
                         GranuleInfo* g) {
  const bool simd = SimdEnabled != 0 && Aligned16(absx) && Aligned16(recon);
  if (evaluated > 39) evaluated = 39;
  double noise[39];
  for (int32_t b = 0; b < evaluated; ++b)
    noise[b] = BandNoise(absx, recon, bands[b].first, bands[b].first + bands[b].width, simd);
  SummariseDistortion(bands, evaluated, noise, g);
}

// Required whenever the spectrum or ix changes by other means than RequantiseGranule, because the
// remembered offsets would then vouch for old lines.
void ForgetBands(BandMemory* m) {
  for (int32_t b = 0; b < 40; ++b) {
    m->quantisedAt[b] = kNotComputed;
    m->reconstructedAt[b] = kNotComputed;
    m->noiseValid[b] = 0;
  }
}

void RequantiseGranule(const LoopBand* bands, int32_t bandCount, const float* x34, const GranuleInfo& info,
                       int32_t* ix, BandMemory* m) {
  const PowerTables& P = Powers();
  const bool simd = SimdEnabled != 0 && Aligned16(x34) && Aligned16(ix);
  if (bandCount > 40) bandCount = 40;
  for (int32_t b = 0; b < bandCount; ++b) {
    const int32_t d = info.globalGain - info.step[b];
    // For a given x34 the lines depend on this difference alone. If the gain goes from 20 to 22
    // and a band's step from 4 to 6, the difference stays 16 and the band is skipped.
    if (m->quantisedAt[b] == d) continue;
    QuantiseRun(Factor(P, d), x34, bands[b].first, bands[b].first + bands[b].width, ix, simd);
    m->quantisedAt[b] = d;
  }
}

// Brings recon and the noise up to date for changed bands, then summarises all evaluated ones from
// the remembered noise. ix must already match the current gain and steps.
void ReevaluateGranule(const LoopBand* bands, int32_t bandCount, int32_t evaluated, const int32_t* ix,
                       const float* absx, float* recon, GranuleInfo* info, BandMemory* m) {
  const PowerTables& P = Powers();
  const bool simd = SimdEnabled != 0 && Aligned16(ix) && Aligned16(recon) && Aligned16(absx);
  if (bandCount > 40) bandCount = 40;
  if (evaluated > 39) evaluated = 39;
  const int32_t top = 576 - info->huffman.zeroLines;
  // Runs to the larger count, as reconstruction covers the coded bands and noise the evaluated
  // ones.
  for (int32_t b = 0; b < bandCount || b < evaluated; ++b) {
    const int32_t d = info->globalGain - info->step[b];
    if (b < bandCount && m->reconstructedAt[b] != d) {
      ReconstructRun(P, QuarterPower(P, d), ix, bands[b].first, bands[b].first + bands[b].width, top, recon, simd);
      m->reconstructedAt[b] = d;
      // New reconstructed lines make the old noise worthless. It is measured again just below if
      // the band is evaluated, or in a later call that includes it.
      m->noiseValid[b] = 0;
    }
    if (b < evaluated && !m->noiseValid[b]) {
      m->noise[b] = BandNoise(absx, recon, bands[b].first, bands[b].first + bands[b].width, simd);
      m->noiseValid[b] = 1;
    }
  }
  SummariseDistortion(bands, evaluated, m->noise, info);
}
