// Mid/side stereo: the per-frame decision, M/S matrixing of the MDCT lines
// and the mid and side masking values per scalefactor band.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/cb_param.h"

struct PsyConf;
struct PsyChannel;
struct ThrChannel;
struct TraChannel;

struct MsBand {
  float thr[22], energy[22], ratio[22];
};

struct MsChannel {
  int32_t rateClass;
  int32_t frameDecision;
  int32_t granuleDecision;
  int32_t blockType;
  PsyConf* conf;
  int32_t starving;
  float louder[4][1024];       // long spectrum, then short windows (256 floats used)
  float midEnergy[4][MAX_CB];
  float sideEnergy[4][MAX_CB];
  float threshold[4][MAX_CB];
  float pe[4][2];              // mid, side
  float tonality[22];          // channel 0, per long sfb
  MsBand mid[4];               // long (22 bands), then short windows (13 used)
  MsBand side[4];
  int32_t longCount;
  int32_t shortCount[3];
};

ErrorInfo* CreateMsChannel(MsChannel** out, PsyConf* conf);
void DeleteMsChannel(MsChannel* channel);
int32_t DecideMidSide(MsChannel* ms, int32_t granule, PsyChannel* const* psy, ThrChannel* const* thr,
                      TraChannel* const* tra, int32_t blockType);
int32_t CalculateMidSideThresholds(MsChannel* ms, TraChannel* const* tra, ThrChannel* const* thr);
