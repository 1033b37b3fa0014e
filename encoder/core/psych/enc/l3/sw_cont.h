// Block-switching control: attack detection on the short spectra and the
// block-type state machine of one channel.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/fifo_buf.h"

struct PsyConf;

struct SwitchControl {
  FifoBuffer* history;   // per-partition levels (dB), slot 0 the window analysed
  int32_t partitions;
  const int32_t* widths;
  float floorDb[115];
  float floorEnergy[115];
  int32_t flags[4];      // carried flag, then windows 0..2
  int32_t rememberedType;
  int32_t previousAttack;
  int32_t riseCount;
  int32_t fallCount;
  int32_t middleFlag;
  float riseBase;
  int32_t countLastWindow;
  int32_t carryMiddleWindow;
};

// Process-wide block-switch mode (option "blm"): 0 automatic, 1 only long, 2 only short.
extern int32_t BlockSwitchMode;

ErrorInfo* CreateSwitchControl(SwitchControl** out, PsyConf* conf);
void DeleteSwitchControl(SwitchControl* control);
int32_t AdvanceSwitchControl(SwitchControl* control, const FifoBuffer* shortSpectra, int32_t* proposal);
