// Threshold channel: chaos, partition energies, spreading, tonality, the
// masking threshold with pre-echo control, the perceptual entropy and the
// per-sfb thresholds, energies and ratios of one channel.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/cb_param.h"
#include "encoder/core/psych/enc/common/fifo_buf.h"

struct PsyConf;
struct PsyChannel;

struct ThrWork {
  float chaos[512];
  float e[MAX_CB];    // energy per partition
  float ew[MAX_CB];   // chaos-weighted energy
  float es[MAX_CB];   // spread energy
  float ews[MAX_CB];  // spread weighted energy
  float tone[MAX_CB]; // tonality index
};

struct ThrChannel {
  int32_t blockType;
  PsyConf* conf;
  ThrWork work[4];            // long, then short windows 0..2
  FifoBuffer* preEcho[2];     // long, short
  float pe;
  float thr[4][MAX_CB];       // long, then short windows
  int32_t preNoTone;
  float sfbThrLong[22], sfbEnergyLong[22], sfbRatioLong[22];
  float sfbThrShort[3][13], sfbEnergyShort[3][13], sfbRatioShort[3][13];
};

ErrorInfo* CreateThrChannel(ThrChannel** out, PsyConf* conf);
void DeleteThrChannel(ThrChannel* channel);
int32_t AdvanceThrChannel(ThrChannel* channel, const PsyChannel* psy, int32_t blockType);
