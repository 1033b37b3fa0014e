/*
 * Prepares one channel's granule for quantisation: lines above the lowpass are zeroed in place,
 * then each band's energy and allowed distortion are computed from what is left. The block type
 * selects long bands, three windows of short bands, or long bands below a boundary with short
 * bands above it.
 */
#include "encoder/core/psych/enc/l3/cod_chan.h"

#include <new>

#include "encoder/core/psych/enc/l3/mdct_ana.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"
#include "encoder/core/psych/enc/l3/thr_chan.h"
#include "encoder/core/psych/enc/l3/tra_chan.h"

// conf is borrowed: it is read again on each advance, so it must outlive the channel.
ErrorInfo* CreateCodChannel(CodChannel** out, PsyConf* conf) {
  if (!out || !conf) return CreateError(__FILE__, __LINE__, "CreateCodChannel", "invalid function parameters");
  *out = nullptr;
  CodChannel* c = new (std::nothrow) CodChannel();
  if (!c) return CreateError(__FILE__, __LINE__, "CreateCodChannel", "out of memory");
  c->conf = conf;
  c->rateClass = conf->rateClass;
  *out = c;
  return nullptr;
}

void DeleteCodChannel(CodChannel* channel) { delete channel; }

namespace {

// The second term keeps the result above zero for a positive threshold even when the ratio is
// zero. Short bands use energy times ratio alone.
float LongAllowed(float energy, float ratio, float thr) {
  return 0.5f * energy * ratio + 0.253125f * 9.87654312e-06f * thr;
}

int32_t LowpassLine(const PsyParam* p) {
  const int32_t upper = p->sfbParam[SFB_UPPER];
  return p->lowpassLine < upper ? p->lowpassLine : upper;
}

// Short lines are interleaved, line m of window w at 3 * m + w, so m = 10, w = 2 is 32. Lines
// below from belong to the long part of a mixed block and are spared.
void ShortLowpass(const PsyParam* p, float* x, int32_t from) {
  for (int w = 0; w < 3; ++w) {
    for (int32_t m = LowpassLine(p); m < 192; ++m) {
      const int32_t n = 3 * m + w;
      if (n >= from && n < 576) x[n] = 0;
    }
  }
}

}  // namespace

int32_t AdvanceCodChannel(CodChannel* c, TraChannel* tra, const ThrChannel* thr) {
  float* x = tra->lines;
  const PsyParam* lp = c->conf->psyParam[0];
  const PsyParam* sp = c->conf->psyParam[1];
  const int32_t* loff = lp->sfbParam + SFB_OFFSETS;
  const int32_t* soff = sp->sfbParam + SFB_OFFSETS;
  c->blockType = tra->blockType;
  const int32_t bt = c->blockType;
  if (bt != 2 && bt != 5) {
    for (int32_t n = LowpassLine(lp); n < 576; ++n) x[n] = 0;
    for (int32_t s = 0; s < 21; ++s) {
      float e = 0;
      for (int32_t n = loff[s]; n < loff[s + 1]; ++n) e += x[n] * x[n];
      c->energyLong[s] = e;
      // A silent band gets 1 so that the allowed distortion is not zero.
      c->allowedLong[s] = e == 0 ? 1.0f : LongAllowed(e, thr->sfbRatioLong[s], thr->sfbThrLong[s]);
    }
    return 0;
  }
  int32_t firstShort = 0;
  int32_t boundary = 0;
  if (bt == 5) {
    // In a mixed block the long sfbs from b up and the short sfbs 0 to 2 are not written and keep
    // values from earlier granules.
    const int32_t b = c->rateClass == 0 ? 8 : 6;
    boundary = MixedBlockBoundary(c->rateClass, loff);
    for (int32_t s = 0; s < b; ++s) {
      float e = 0;
      for (int32_t n = loff[s]; n < loff[s + 1]; ++n) e += x[n] * x[n];
      c->energyLong[s] = e;
      c->allowedLong[s] = e == 0 ? 1.0f : LongAllowed(e, thr->sfbRatioLong[s], thr->sfbThrLong[s]);
    }
    firstShort = 3;
  }
  ShortLowpass(sp, x, boundary);
  for (int w = 0; w < 3; ++w) {
    for (int32_t s = firstShort; s < 12; ++s) {
      float e = 0;
      for (int32_t m = soff[s]; m < soff[s + 1]; ++m) {
        const int32_t n = 3 * m + w;
        if (n < 576) e += x[n] * x[n];
      }
      c->energyShort[w][s] = e;
      c->allowedShort[w][s] = e == 0 ? 1.0f : e * thr->sfbRatioShort[w][s];
    }
  }
  return 0;
}
