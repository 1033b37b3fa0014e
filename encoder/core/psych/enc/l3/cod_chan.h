// Coder channel: lowpass on the MDCT lines, energy and allowed distortion
// per scalefactor band for the quantisation loops.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct PsyConf;
struct TraChannel;
struct ThrChannel;

struct CodChannel {
  int32_t blockType;
  int32_t rateClass;
  PsyConf* conf;
  float energyLong[22];
  float energyShort[3][13];
  float allowedLong[22];
  float allowedShort[3][13];
};

ErrorInfo* CreateCodChannel(CodChannel** out, PsyConf* conf);
void DeleteCodChannel(CodChannel* channel);
int32_t AdvanceCodChannel(CodChannel* channel, TraChannel* tra, const ThrChannel* thr);
