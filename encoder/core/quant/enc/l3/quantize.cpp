#include "encoder/core/quant/enc/l3/quantize.h"

#include <cfenv>
#include <cmath>

const int32_t kLayer3Pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

struct PowerTables {
  float frac16[16];  // 2^(-k/16)
  float quarter[4];  // 2^(k/4)
  float fourThirds[8192];
  PowerTables() {
    for (int k = 0; k < 16; ++k) frac16[k] = static_cast<float>(std::pow(2.0, -k / 16.0));
    for (int k = 0; k < 4; ++k) quarter[k] = static_cast<float>(std::pow(2.0, k / 4.0));
    for (int i = 0; i < 8192; ++i) fourThirds[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  }
};

const PowerTables& Powers() {
  static const PowerTables tables;
  return tables;
}

// 2^(d/4) for any d.
float QuarterPower(int32_t d) {
  int32_t q = d >> 2;  // floor
  return std::ldexp(Powers().quarter[d - 4 * q], q);
}

}  // namespace

QuantiserRounding::QuantiserRounding() : saved_(std::fegetround()) { std::fesetround(FE_DOWNWARD); }
QuantiserRounding::~QuantiserRounding() { std::fesetround(saved_); }

float QuantiserFactor(int32_t d) {
  int32_t t = 3 * d;
  int32_t q = t >> 4;  // floor
  return std::ldexp(Powers().frac16[t - 16 * q], -q);
}

float PowFourThirds(int32_t ix) {
  if (ix < 0) ix = -ix;
  if (ix < 8192) return Powers().fourThirds[ix];
  return static_cast<float>(std::pow(static_cast<double>(ix), 4.0 / 3.0));
}

void ComputeStep(GranuleInfo* g) {
  const int32_t shift = g->scalefacScale + 1;
  for (int b = 0; b < 39; ++b) g->step[b] = 0;
  if (g->blockType == 2 || g->blockType == 5) {
    // Long bands of a mixed block first, then 3 x band + window entries
    // (from short band 3 on in a mixed block). Band 12 has no scalefactor
    // but a decoder applies the subblock gain to it as well.
    const int32_t longBands = g->blockType == 5 ? g->longBandsInMixed : 0;
    const int32_t entries = g->blockType == 5 ? 30 : 39;
    for (int b = 0; b < longBands; ++b) g->step[b] = (g->scalefac[b] + g->preflag * kLayer3Pretab[b]) << shift;
    for (int i = 0; i < entries && longBands + i < 39; ++i)
      g->step[longBands + i] =
          (i < entries - 3 ? g->scalefac[longBands + i] << shift : 0) + 8 * g->subblockGain[i % 3];
  } else {
    for (int b = 0; b < 21; ++b) g->step[b] = (g->scalefac[b] + g->preflag * kLayer3Pretab[b]) << shift;
  }
}

int32_t StartGain(float m) {
  if (!(m > 0)) return 0;
  double f = 69.3324 - 7.6943736 * std::log(static_cast<double>(m));
  double g = f < 0 ? std::trunc(1 - f) : -std::trunc(f);
  if (g < -149) g = -150;
  if (g > 105) g = 105;
  return static_cast<int32_t>(g);
}

void QuantiseGranule(const LoopBand* bands, int32_t bandCount, const float* x34, const GranuleInfo& info,
                     int32_t* ix) {
  int32_t b = 0;
  while (b < bandCount) {
    // Consecutive bands with one offset form one run.
    int32_t e = b + 1;
    while (e < bandCount && info.step[e] == info.step[b] && bands[e].first == bands[e - 1].first + bands[e - 1].width)
      ++e;
    const float f = QuantiserFactor(info.globalGain - info.step[b]);
    const int32_t first = bands[b].first, last = bands[e - 1].first + bands[e - 1].width;
    for (int32_t i = first; i < last; ++i) {
      float v = f * x34[i] + 0.4054f;
      ix[i] = v < 2147483520.0f ? static_cast<int32_t>(std::lrint(v)) : 2147483520;
    }
    b = e;
  }
}

void ReconstructGranule(const LoopBand* bands, int32_t bandCount, const int32_t* ix, const GranuleInfo& info,
                        float* recon) {
  const int32_t top = 576 - info.huffman.zeroLines;
  for (int32_t b = 0; b < bandCount; ++b) {
    const float f = QuarterPower(info.globalGain - info.step[b]);
    for (int32_t i = bands[b].first; i < bands[b].first + bands[b].width; ++i)
      recon[i] = i < top ? PowFourThirds(ix[i]) * f : 0.0f;
  }
}

void CalculateDistortion(const LoopBand* bands, int32_t evaluated, const float* absx, const float* recon,
                         GranuleInfo* g) {
  g->maxNmr = 0;
  g->bandCount = evaluated;
  g->bandsOverAllowed = 0;
  g->bandsOverOne = 0;
  double sum = 0, sumOver = 0;
  bool first = true;
  for (int32_t b = 0; b < evaluated; ++b) {
    double noise = 0;
    for (int32_t i = bands[b].first; i < bands[b].first + bands[b].width; ++i) {
      double d = static_cast<double>(recon[i]) - absx[i];
      noise += d * d;
    }
    g->noise[b] = static_cast<float>(noise);
    g->nmr[b] = static_cast<float>(noise * bands[b].weight);
    if (bands[b].energy > bands[b].allowed) ++g->bandsOverAllowed;
    if (g->nmr[b] > 1.0f) {
      ++g->bandsOverOne;
      sumOver += g->nmr[b];
    }
    if (first || g->nmr[b] > g->maxNmr) g->maxNmr = g->nmr[b];
    first = false;
    sum += g->nmr[b];
  }
  g->meanNmr = evaluated > 0 ? static_cast<float>(sum / evaluated) : 0.0f;
  g->meanNmrOverOne = g->bandsOverOne > 0 ? static_cast<float>(sumOver / g->bandsOverOne) : 0.0f;
  g->maxNmrCopy = g->maxNmr;
}
