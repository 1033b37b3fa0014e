// Analysis channel: delay lines, the long and short FFT spectra, the
// polyphase subband samples and the block-type proposal of one channel.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/fifo_buf.h"
#include "encoder/core/psych/enc/common/mod_buf.h"
#include "encoder/core/psych/enc/l3/poly_ana.h"
#include "encoder/core/psych/enc/l3/sw_cont.h"
#include "encoder/core/psych/enc/l3/window.h"

struct PsyConf;

struct PsyChannel {
  FloatModuleBuffer* pcm;        // 1728 samples
  FloatModuleBuffer* subband;    // 1344 subband samples
  FifoBuffer* longSpectra;       // 3 x 1024 floats (512 complex lines)
  FifoBuffer* shortSpectra;      // 9 x 256 floats (128 complex lines)
  AnalysisWindow* longWindow;
  AnalysisWindow* shortWindow;
  SwitchControl* switchControl;
  PolyPhaseAnalyseChannel* poly;
  int32_t blockType;
};

ErrorInfo* CreatePsyChannel(PsyChannel** out, PsyConf* conf);
void DeletePsyChannel(PsyChannel* channel);
int32_t AdvancePsyChannel(PsyChannel* channel, const float* samples);
