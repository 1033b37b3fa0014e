// The psychoacoustic model of the Layer III encoder: one AdvancePsyMain per
// granule yields the block types, the MDCT lines, the per-sfb energies and
// allowed distortions and the stereo decisions of every channel. After the
// call the loop kernel and the bitstream encoder read (until the next call):
// channels, granulesPerFrame, granule, blockType[c], tra[c] (lines, midSide,
// intensity), cod[c] (energies, allowed distortion) and conf.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/l3/cod_chan.h"
#include "encoder/core/psych/enc/l3/is_chan.h"
#include "encoder/core/psych/enc/l3/ms_chan.h"
#include "encoder/core/psych/enc/l3/psy_chan.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"
#include "encoder/core/psych/enc/l3/thr_chan.h"
#include "encoder/core/psych/enc/l3/tra_chan.h"

struct PsyMain {
  int32_t channels;
  int32_t granulesPerFrame;
  int32_t midSideAllowed;
  int32_t intensityAllowed;
  int32_t synchronise;
  int32_t mixed;
  int32_t granule;
  PsyConf* conf;
  PsyChannel* psy[2];
  ThrChannel* thr[2];
  CodChannel* cod[2];
  TraChannel* tra[2];
  MsChannel* ms;
  IsChannel* is;
  int32_t blockType[2];
};

ErrorInfo* CreatePsyMain(PsyMain** out, int32_t channels, int32_t granulesPerFrame, float sampleRate,
                         int32_t totalBitrate, int32_t midSideAllowed, int32_t intensityAllowed);
// samples: 576 floats of channel 0, then 576 of channel 1 when stereo. Returns 0.
int32_t AdvancePsyMain(PsyMain* psy, const float* samples);
void DeletePsyMain(PsyMain* psy);
