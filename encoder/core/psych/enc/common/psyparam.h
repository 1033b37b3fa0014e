// Parameter sets of the psychoacoustic model: one PsyParam per block kind
// (long: block type 0, short: 2) with private copies of the scalefactor-band
// table, the threshold parameters and the coder parameters, refined into the
// line limits the analysis, threshold and coder steps use.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

enum : int32_t {
  SFB_WORDS = 48,
  SFB_LINES = 0,
  SFB_COUNT = 1,
  SFB_UPPER = 2,
  SFB_WIDTHS = 3,
  SFB_OFFSETS = 25,
  THR_WORDS = 121,
  COD_WORDS = 13,
};

struct PsyParam {
  float sampleRate;
  int32_t bitrate;          // per channel, bit/s
  int32_t halfFftLength;    // 512 long, 128 short
  int32_t highestFftLine;
  int32_t lowpassLine;      // first MDCT line removed (block resolution)
  int32_t toneLimitLine;
  int32_t toneCombLine;
  float* thrParam;          // THR_WORDS; int words are stored as floats
  int32_t* sfbParam;        // SFB_WORDS
  float* codParam;          // COD_WORDS; words 1 and 2 are integer values
};

// Block kind: 0 long, 1 short.
int32_t* CreateSfbParam(int32_t blockKind, float rate);
float* CreateThrParam(int32_t blockKind, int32_t bitrate, int32_t stereo);
float* CreateCodParam(int32_t blockKind, uint32_t bitrate, float rate, int32_t stereo);

ErrorInfo* CreatePsyParam(PsyParam** out, int32_t fftLength, int32_t granuleLines, float rate, int32_t bitrate,
                          int32_t stereo, int32_t blockType, int32_t complexMdct);
void DeletePsyParam(PsyParam* param);

void AdjustLowpass(float rate, PsyParam* longParam, PsyParam* shortParam);
int32_t FindNearestSfbBorder(float frequency, float rate, int32_t count, const int32_t* offsets);
int32_t FindSfbBorderBelow(float frequency, float rate, int32_t count, const int32_t* offsets);
