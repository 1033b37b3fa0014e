// Transform channel: the 576 MDCT lines of one channel and granule, with the
// mid/side flag word and the intensity result the stereo steps set.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/l3/mdct_ana.h"

struct PsyConf;
struct PsyChannel;

struct TraChannel {
  int32_t blockType;
  MdctAnalysis* mdct;
  alignas(16) float lines[576];
  int32_t midSide;
  const int32_t* intensity;   // IntensityResult words of the right channel, or null
};

ErrorInfo* CreateTraChannel(TraChannel** out, PsyConf* conf);
void DeleteTraChannel(TraChannel* channel);
int32_t AdvanceTraChannel(TraChannel* channel, const PsyChannel* psy, int32_t blockType);
