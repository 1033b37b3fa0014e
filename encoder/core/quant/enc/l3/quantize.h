// Layer III quantiser, reconstruction and distortion of one granule and
// channel, in the encoder's sample scale (full scale 32768): a line x is
// coded as ix = floor(2^(-3d/16) x^0.75 + 0.4054) with d = gain - step[band],
// and reconstructed as ix^(4/3) 2^(d/4).
#pragma once

#include <cstdint>

#include "encoder/core/quant/enc/l3/gran_info.h"

// A coded band: lines [first, first + width), its allowed distortion energy,
// weight = 1 / allowed (0 when allowed is 0), energy, and its largest
// x^0.75 (0: not known, the band's lines are read for it).
struct LoopBand {
  int32_t first;
  int32_t width;
  float allowed;
  float weight;
  float energy;
  float peak;
};

// pretab of ISO/IEC 11172-3 by long band.
extern const int32_t kLayer3Pretab[22];

// Sets the rounding toward minus infinity the quantiser converts with, and
// restores the caller's mode when it goes out of scope.
class QuantiserRounding {
 public:
  QuantiserRounding();
  ~QuantiserRounding();
  QuantiserRounding(const QuantiserRounding&) = delete;
  QuantiserRounding& operator=(const QuantiserRounding&) = delete;

 private:
  int saved_;
};

// 2^(-3d/16) for any d.
float QuantiserFactor(int32_t d);
// ix^(4/3) (a table up to 8191, computed above).
float PowFourThirds(int32_t ix);

// step[] from scalefactors, preflag, scalefacScale and subblock gains.
void ComputeStep(GranuleInfo* info);
// Start gain for the largest x^0.75 of the coded bands, within -150..105.
int32_t StartGain(float largestX34);

// |x|, sign (1 = negative) and x^0.75 of all 576 lines (a non-finite line
// counts as silence); returns the largest x^0.75 below line `top`.
float AnalyseLines(const float* spectrum, int32_t top, float* absx, int32_t* sign, float* x34);

// The largest x^0.75 of a band (its `peak` when known).
float BandPeak(const LoopBand& band, const float* x34);

// The routines below and AnalyseLines take their SSE forms when SimdEnabled
// is set and their arrays lie on 16-byte boundaries; both forms give the
// same results to the bit.

// Quantises the first bandCount bands (QuantiserRounding must be in force).
void QuantiseGranule(const LoopBand* bands, int32_t bandCount, const float* x34, const GranuleInfo& info,
                     int32_t* ix);
// Reconstructed magnitudes of the first bandCount bands; lines from
// 576 - zeroLines up are 0.
void ReconstructGranule(const LoopBand* bands, int32_t bandCount, const int32_t* ix, const GranuleInfo& info,
                        float* recon);
// Noise, NMR and the counts of the GranuleInfo over `evaluated` bands.
void CalculateDistortion(const LoopBand* bands, int32_t evaluated, const float* absx, const float* recon,
                         GranuleInfo* info);

// What the incremental forms below remember per band: the offset
// d = gain - step[b] the band's lines in ix and recon were last quantised
// and reconstructed at, and the band's noise. A band's lines, reconstruction
// and noise depend on its d alone (lines at or above the zero region are 0 in
// ix, so the region's top changes nothing), so a band whose d is unchanged
// is not computed again.
struct BandMemory {
  int32_t quantisedAt[40];
  int32_t reconstructedAt[40];
  int32_t noiseValid[40];
  double noise[40];
};
// Forgets every band (after ix or recon were written another way).
void ForgetBands(BandMemory* memory);
// QuantiseGranule for the bands whose d changed since they were quantised
// into ix (under the same rounding, QuantiserRounding).
void RequantiseGranule(const LoopBand* bands, int32_t bandCount, const float* x34, const GranuleInfo& info,
                       int32_t* ix, BandMemory* memory);
// ReconstructGranule and CalculateDistortion over `evaluated` bands, for ix
// as RequantiseGranule left it, computing only the bands whose d changed.
void ReevaluateGranule(const LoopBand* bands, int32_t bandCount, int32_t evaluated, const int32_t* ix,
                       const float* absx, float* recon, GranuleInfo* info, BandMemory* memory);
