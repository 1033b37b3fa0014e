// Critical-band partitions of the FFT lines (about a third of a Bark wide),
// their per-partition parameters and the sparse spreading function; and the
// mapping of partition values onto scalefactor bands.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/psyparam.h"

enum : int32_t { MAX_CB = 115 };

struct SpreadRow {
  int32_t count;
  int32_t first;   // first masker partition
  float* values;   // count entries
};

struct CbParam {
  int32_t count;
  int32_t tonalCount;      // leading partitions wholly below the tonality limit line
  int32_t tonalLines;      // lines of the tonal partitions (the chaos line count)
  int32_t toneCombLines;   // lines of the partitions wholly below the tone-combination limit
  int32_t width[MAX_CB];
  int32_t start[MAX_CB + 1];  // the entry after the last partition is the half FFT length
  float bark[MAX_CB];
  float quiet[MAX_CB];
  float bmax[MAX_CB];
  float rpre[MAX_CB];
  int32_t tonalThrCount;
  float percent[MAX_CB];
  float norm[MAX_CB];
  float tmn[MAX_CB];
  SpreadRow rows[MAX_CB];
  int32_t lowResCount;
};

float BarkOfFrequency(float f);
// The spreading function of a scaled Bark distance with the thrParam words.
float SpreadingFunction(float dz, const float* thrParam);
ErrorInfo* CreateCbParam(CbParam** out, PsyParam* param, int32_t complexMdct, int32_t nobmax);
void DeleteCbParam(CbParam* cb);
// out[i] = sum over the row of partition i of value * in[first + k].
void SpreadPartitions(const CbParam* cb, const float* in, float* out);
