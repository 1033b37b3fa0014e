// Block-type synchronisation of the channels, and intensity stereo: the
// intensity bound, positions and scales per scalefactor band, and the
// combination of the two channels above the bound.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct PsyConf;
struct PsyChannel;
struct ThrChannel;
struct TraChannel;
struct MsChannel;

enum : int32_t {
  IS_SCALE = 0,
  IS_LONG_BOUND = 1,
  IS_SHORT_BOUND = 2,    // 3 words
  IS_LONG_COUNT = 5,
  IS_SHORT_COUNT = 6,    // 3 words
  IS_LONG_POS = 9,       // 22 words
  IS_SHORT_POS = 31,     // 3 x 13 words
  IS_RESULT_WORDS = 70,
};

struct IsBands {
  float eL[22], eR[22], eLR[22];
  int32_t demandL[22], demandR[22], demandM[22], demandS[22], demandSel[22];
  float ratio[22], thr[22], k[22];
  int32_t pos[22];
};

struct IsChannel {
  int32_t blockType;
  PsyConf* conf;
  int32_t rateClass;
  IsBands bands[4];       // long, then short windows (13 used)
  int32_t onOff[22];      // per long sfb, initially 1
  int32_t previousBound;  // -1 initially and after short granules
  int32_t result[IS_RESULT_WORDS];
};

// Both channels end with one block type; their controls remember it. Returns 1.
int32_t SyncBlockTypes(int32_t channels, int32_t* blockTypes, PsyChannel* const* psy, int32_t synchronise);

ErrorInfo* CreateIsChannel(IsChannel** out, PsyConf* conf);
void DeleteIsChannel(IsChannel* channel);
int32_t AdvanceIsChannel(IsChannel* is, MsChannel* ms, PsyChannel* const* psy, ThrChannel* const* thr,
                         TraChannel* const* tra, int32_t blockType);
