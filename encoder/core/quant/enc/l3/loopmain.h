// The loop kernel: codes a whole frame of granules and channels at once,
// alternating rate control and noise shaping, and keeps the best result of
// every group of channels rate-controlled together.
#pragma once

#include <cstdint>

#include "encoder/core/quant/enc/l3/lop_chan.h"

struct LoopKernel {
  int32_t channels;
  int32_t granules;
  int32_t groupGranules;  // from option "itm"
  int32_t groupChannels;
  int32_t budget[2][2];
  int32_t amp, mol, hfs;
  LoopChannel* channel[2][2];
  int32_t part23[2][2];
  int32_t lines[2][2][576];
  GranuleInfo best[2][2];
  int32_t frameReady;
};

// Reads options "amp", "hfs", "mol" and "itm"; null when memory runs out.
LoopKernel* CreateLoopKernel(int32_t channels, int32_t granules);
void DeleteLoopKernel(LoopKernel* kernel);
// Prepares one granule and channel; the group's members start at the
// largest start gain among them once the frame is complete.
void StartLoopGranule(LoopKernel* kernel, int32_t granule, int32_t channel, const LoopChannelInput& input);
// After the budget step of every granule; codes the frame at its last
// granule. 0 when rate control fails on the first pass.
int32_t AdvanceLoopKernel(LoopKernel* kernel, int32_t granule, const int32_t budget[2][2]);
