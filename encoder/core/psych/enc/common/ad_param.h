// Mapping of partition values onto scalefactor bands.
#pragma once

#include <cstdint>

#include "encoder/core/psych/enc/common/cb_param.h"

struct AdaptParam {
  int32_t sfbCount;          // 21 long, 12 short
  const int32_t* widths;     // views into the sfbParam copy
  const int32_t* offsets;
  int32_t partCount;
  int32_t partStart[MAX_CB + 1];
  int32_t partWidth[MAX_CB];
  int32_t halfFftLength;
  int32_t linesPerBlock;
  float scale;               // FFT lines per MDCT line
  int32_t cbMode;            // bands that take the minimum rule, at most sfbCount + 1
};

ErrorInfo* CreateAdaptParam(AdaptParam** out, const PsyParam* param, const CbParam* cb);
void DeleteAdaptParam(AdaptParam* ad);
// Thresholds, energies and ratios of sfbCount + 1 bands (the last one the band
// above the last sfb); spectrum holds halfFftLength (re, im) pairs.
void AdaptToSfb(const AdaptParam* ad, const float* thresholds, const float* energies, const float* spectrum,
                const int32_t* widths, float* sfbThr, float* sfbEnergy, float* sfbRatio);
// Overlap-weighted mean of per-partition values for sfbCount + 1 bands.
void AverageToSfb(const AdaptParam* ad, const float* values, const int32_t* widths, float* out);
// Overlap-weighted share of per-partition values (value * overlap / width)
// for sfbCount + 1 bands.
void DistributeToSfb(const AdaptParam* ad, const float* values, float* out);
