/*
 * Builds the parameter record that the parts of the model share, with a 1024-point long and a
 * 256-point short version of each set. CreatePsyConf works in dependency order: basic parameters,
 * optional lowpass adjustment, partitions, the short-to-long partition map, then the mapping to
 * scalefactor bands. A failure skips the remaining steps and frees what was built. The record owns
 * these objects, and the getters hand out pointers into it.
 */
#include "encoder/core/psych/enc/l3/psy_conf.h"

#include <new>

#include "encoder/core/cmdllib/uci.h"

int32_t RateClass(float rate) {
  if (rate > 24000) return 0;
  if (rate > 12000) return 1;
  return 2;
}

ErrorInfo* CreatePsyConf(PsyConf** out, float rate, int32_t bitratePerChannel, int32_t stereo) {
  if (!out) return CreateError(__FILE__, __LINE__, "CreatePsyConf", "invalid function parameters");
  *out = nullptr;
  PsyConf* c = new (std::nothrow) PsyConf();
  if (!c) return CreateError(__FILE__, __LINE__, "CreatePsyConf", "out of memory");
  int32_t lpAdjust = 0, nobmax = 0, noCmdct = 0;
  uciGetSwitch("lp-adjust", "enable adjustment of lowpass frequency",
               "the lowpass frequencies for short and long are adjustedto the nearest sfb-border", &lpAdjust);
  uciGetSwitch("nobmax", "disable bmax", "the bmax values for short and long are set to 0", &nobmax);
  // Absent means off: only the Bark partition exists in this encoder.
  uciGetSwitch("noCmdct", "do not use complex mdct", "", &noCmdct);
  c->complexMdct = 0;
  ErrorInfo* e = CreatePsyParam(&c->psyParam[0], 1024, 576, rate, bitratePerChannel, stereo, 0, c->complexMdct);
  if (!e) e = CreatePsyParam(&c->psyParam[1], 256, 576, rate, bitratePerChannel, stereo, 2, c->complexMdct);
  // Must sit between the two parameter sets and the partitions, which are built from the adjusted
  // sets.
  if (!e && lpAdjust) AdjustLowpass(rate, c->psyParam[0], c->psyParam[1]);
  if (!e) e = CreateCbParam(&c->cbParam[0], c->psyParam[0], c->complexMdct, nobmax);
  if (!e) e = CreateCbParam(&c->cbParam[1], c->psyParam[1], c->complexMdct, nobmax);
  if (!e) {
    const CbParam* l = c->cbParam[0];
    const CbParam* s = c->cbParam[1];
    for (int32_t j = 0; j < s->count; ++j) {
      // Picks the first long partition that starts at or above three times the short start, or the
      // last one if none does: short start 10 looks for 30, so of long starts 28 and 31 it takes
      // 31.
      int32_t i = 0;
      while (i + 1 < l->count && l->start[i] < 3 * s->start[j]) ++i;
      c->shortToLong[j] = i;
    }
  }
  if (!e) e = CreateAdaptParam(&c->adaptParam[0], c->psyParam[0], c->cbParam[0]);
  if (!e) e = CreateAdaptParam(&c->adaptParam[1], c->psyParam[1], c->cbParam[1]);
  if (e) {
    DeletePsyConf(c);
    return AddErrorTrace(__FILE__, __LINE__, "CreatePsyConf", e);
  }
  c->rateClass = RateClass(rate);
  *out = c;
  return nullptr;
}

void DeletePsyConf(PsyConf* conf) {
  if (!conf) return;
  for (int k = 0; k < 2; ++k) {
    DeleteAdaptParam(conf->adaptParam[k]);
    DeleteCbParam(conf->cbParam[k]);
    DeletePsyParam(conf->psyParam[k]);
  }
  delete conf;
}

// Mixed types 4 to 6 also give null, so callers must check the result.
CbParam* GetCbParam(PsyConf* conf, int32_t blockType) {
  if (!conf) return nullptr;
  if (blockType == 0 || blockType == 1 || blockType == 3) return conf->cbParam[0];
  if (blockType == 2) return conf->cbParam[1];
  return nullptr;
}

// These return the address of an array inside the record, so null stands for a null conf and says
// nothing about the entries.
CbParam** GetCbBlockParam(PsyConf* conf) { return conf ? conf->cbParam : nullptr; }
PsyParam** GetPsyBlockParam(PsyConf* conf) { return conf ? conf->psyParam : nullptr; }
AdaptParam** GetAdaptBlockParam(PsyConf* conf) { return conf ? conf->adaptParam : nullptr; }

ErrorInfo* CheckBlockParams(PsyConf* conf, const char* context) {
  if (!GetCbBlockParam(conf)) return CreateError(__FILE__, __LINE__, context, "GetCbBlockParam() failed");
  if (!GetPsyBlockParam(conf)) return CreateError(__FILE__, __LINE__, context, "GetPsyBlockParam() failed");
  if (!GetAdaptBlockParam(conf)) return CreateError(__FILE__, __LINE__, context, "GetAdaptBlockParam() failed");
  return nullptr;
}
