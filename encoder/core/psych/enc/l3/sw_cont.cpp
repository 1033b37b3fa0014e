/*
 * Decides the block type of one channel from level changes between short windows. Each
 * AdvanceSwitchControl call turns three short spectra into partition levels in dB, compares each
 * window with up to four earlier ones in the history FIFO, and feeds the attack flags to a state
 * machine over long, start, short and stop blocks. History, flags and remembered type carry over
 * between calls, so each channel needs its own control and its calls must follow in time order.
 */
#include "encoder/core/psych/enc/l3/sw_cont.h"

#include <cmath>
#include <new>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"

int32_t BlockSwitchMode = 0;

ErrorInfo* CreateSwitchControl(SwitchControl** out, PsyConf* conf) {
  if (!out) return CreateError(__FILE__, __LINE__, "CreateSwitchControl", "invalid function parameters");
  *out = nullptr;
  const CbParam* cb = GetCbParam(conf, 2);
  if (!cb) return CreateError(__FILE__, __LINE__, "CreateSwitchControl", "GetCbParam() failed");
  SwitchControl* s = new (std::nothrow) SwitchControl();
  if (!s) return CreateError(__FILE__, __LINE__, "CreateSwitchControl", "out of memory");
  ErrorInfo* e = CreateFifoBuffer(&s->history, 5, cb->count > 0 ? cb->count : 1);
  if (e) {
    delete s;
    return AddErrorTrace(__FILE__, __LINE__, "CreateSwitchControl", e);
  }
  s->partitions = cb->count;
  // Only the pointer is kept, so the table behind cb must outlive the control.
  s->widths = cb->width;
  for (int32_t i = 0; i < cb->count; ++i) {
    const double d = cb->quiet[i] > 0 ? 10.0 * std::log10(cb->quiet[i]) : -130.0;
    s->floorDb[i] = static_cast<float>(d - 5);
    s->floorEnergy[i] = static_cast<float>(std::pow(10.0, (d - 5) * 0.1));
  }
  // Fills the four lags before the first window with the floor, so a first window at floor level
  // shows neither rise nor fall.
  for (int k = 0; k < 4; ++k) PushFifoBuffer(s->history, s->floorDb);
  s->riseCount = 4;
  s->fallCount = 3;
  const float rate = conf->psyParam[0]->sampleRate;
  if (rate > 24000) {
    s->riseBase = 160;
    s->countLastWindow = 1;
    s->carryMiddleWindow = 1;
  } else if (rate > 16000) {
    s->riseBase = 200;
  } else {
    s->riseBase = 250;
  }
  BlockSwitchMode = 0;
  uciGetInt("blm", 0, 2, "block switch mode", "0:automatic, 1: only long, 2: only short", &BlockSwitchMode);
  *out = s;
  return nullptr;
}

void DeleteSwitchControl(SwitchControl* control) {
  if (!control) return;
  DeleteFifoBuffer(control->history);
  delete control;
}

int32_t AdvanceSwitchControl(SwitchControl* s, const FifoBuffer* shortSpectra, int32_t* proposal) {
  s->flags[1] = s->flags[2] = s->flags[3] = 0;
  for (int k = 0; k < 3; ++k) {
    const float* x = GetFifoBuffer(shortSpectra, static_cast<uint32_t>(2 - k));
    PushZerosFifoBuffer(s->history);
    float* cur = GetFifoBuffer(s->history, 0);
    int32_t line = 0;
    for (int32_t i = 0; i < s->partitions; ++i) {
      double e = 0;
      for (int32_t n = 0; n < s->widths[i]; ++n, ++line) {
        e += static_cast<double>(x[2 * line]) * x[2 * line] + static_cast<double>(x[2 * line + 1]) * x[2 * line + 1];
      }
      // The floor energy is above zero, so this clamp also keeps log10 away from zero energy.
      cur[i] = s->floorEnergy[i] > e ? s->floorDb[i] : static_cast<float>(10.0 * std::log10(e));
    }
    float rise[5] = {0}, fall[5] = {0};
    for (int m = 4; m >= 1; --m) {
      const float* old = GetFifoBuffer(s->history, static_cast<uint32_t>(m));
      double up = 0, down = 0;
      for (int32_t i = 0; i < s->partitions; ++i) {
        const double d = (static_cast<double>(cur[i]) - old[i]) * s->widths[i];
        if (d > 0) {
          up += d;
        } else {
          down -= d;
        }
      }
      rise[m] = static_cast<float>(up / 6);
      fall[m] = static_cast<float>(down / 6);
    }
    int32_t& flag = s->flags[1 + k];
    // A longer lag needs a larger rise: with riseBase 160, lags 1 to 4 must exceed 160, 210, 260
    // and 310. After a hit the count restarts, so the following windows are compared back to the
    // attack window at most and the same onset is not reported again from the levels before it.
    for (int32_t j = 0; j < s->riseCount; ++j) {
      if (rise[j + 1] > s->riseBase + 50.0f * j) {
        flag = 1;
        s->riseCount = 0;
        break;
      }
    }
    if (s->riseCount < 3) ++s->riseCount;
    for (int32_t j = 0; j < s->fallCount; ++j) {
      if (fall[j + 1] > 200.0f) {
        // This overwrites a rise found in the same window, and the value 4 does not count as an
        // attack below.
        flag = 4;
        s->fallCount = 0;
        break;
      }
    }
    if (s->fallCount < 2) ++s->fallCount;
  }
  if (s->carryMiddleWindow && s->middleFlag == 1) s->flags[0] = 1;
  s->middleFlag = s->flags[2] == 1 ? 1 : 0;
  const bool attack =
      s->flags[0] == 1 || s->flags[1] == 1 || s->flags[2] == 1 || (s->countLastWindow && s->flags[3] == 1);
  // Saved only after the decision, so the last window of this call takes part in the next one.
  s->flags[0] = s->flags[3];
  int32_t p = *proposal;
  const int32_t r = s->rememberedType;
  if (BlockSwitchMode == 1) {
    p = 0;
  } else if (BlockSwitchMode == 2) {
    p = 2;
  } else if (attack) {
    // A single attack after long blocks yields 1, 2, 3, 0 over four calls: previousAttack forces
    // the short block after the start block, then the stop block leads back to long.
    p = (r == 0 || r == 3) ? 1 : 2;
  } else if (s->previousAttack) {
    if (r == 1 || r == 2) p = 2;
  } else {
    if (r == 0 || r == 3) p = 0;
    if (r == 2) p = 3;
  }
  *proposal = p;
  s->previousAttack = attack ? 1 : 0;
  s->rememberedType = p;
  return 1;
}
