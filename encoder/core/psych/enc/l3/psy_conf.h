// Configuration shared read-only by the modules of the psychoacoustic model:
// the long and short parameter sets, partitions and sfb mappings.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/common/ad_param.h"
#include "encoder/core/psych/enc/common/cb_param.h"
#include "encoder/core/psych/enc/common/psyparam.h"

struct PsyConf {
  int32_t rateClass;
  PsyParam* psyParam[2];      // long, short
  CbParam* cbParam[2];
  int32_t chaosStartLine;
  int32_t shortToLong[MAX_CB];
  int32_t cst;
  AdaptParam* adaptParam[2];
  int32_t complexMdct;
};

// 0 above 24000 Hz, 1 above 12000 Hz, else 2.
int32_t RateClass(float rate);
ErrorInfo* CreatePsyConf(PsyConf** out, float rate, int32_t bitratePerChannel, int32_t stereo);
void DeletePsyConf(PsyConf* conf);
// Long record for block types 0, 1, 3, short for 2, null otherwise.
CbParam* GetCbParam(PsyConf* conf, int32_t blockType);
CbParam** GetCbBlockParam(PsyConf* conf);
PsyParam** GetPsyBlockParam(PsyConf* conf);
AdaptParam** GetAdaptBlockParam(PsyConf* conf);
// Null when the configuration holds all three long/short pairs; else the
// error of the first missing one, raised for the caller's context.
ErrorInfo* CheckBlockParams(PsyConf* conf, const char* context);
