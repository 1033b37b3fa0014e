/*
 * Decides per frame whether two channels are coded as mid and side, and if so rewrites their lines
 * and masking values in place. DecideMidSide compares perceptual entropies and, on yes, maps the
 * mid and side values to scalefactor bands. CalculateMidSideThresholds must follow in the same
 * granule: it matrixes the MDCT lines and puts mid in channel 0 and side in channel 1. The
 * decision, block type and band counts pass between them in MsChannel.
 */
#include "encoder/core/psych/enc/l3/ms_chan.h"

#include <cfloat>
#include <new>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/common/p5/chaosmes.h"
#include "encoder/core/psych/enc/l3/mdct_ana.h"
#include "encoder/core/psych/enc/l3/psy_chan.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"
#include "encoder/core/psych/enc/l3/thr_chan.h"
#include "encoder/core/psych/enc/l3/tra_chan.h"

ErrorInfo* CreateMsChannel(MsChannel** out, PsyConf* conf) {
  if (!out) return CreateError(__FILE__, __LINE__, "CreateMsChannel", "invalid function parameters");
  *out = nullptr;
  if (ErrorInfo* e = CheckBlockParams(conf, "CreateMsChannel")) return e;
  MsChannel* ms = new (std::nothrow) MsChannel();
  if (!ms) return CreateError(__FILE__, __LINE__, "CreateMsChannel", "out of memory");
  ms->conf = conf;
  ms->rateClass = conf->rateClass;
  uciGetSwitch("starving", "perform starving", "", &ms->starving);
  *out = ms;
  return nullptr;
}

void DeleteMsChannel(MsChannel* channel) { delete channel; }

namespace {

// Mid and side energies, the louder-line spectrum and the common threshold of
// one spectrum pair; set 0 is long, 1..3 the short windows.
void Energies(MsChannel* ms, int set, const CbParam* cb, const float* l, const float* r, const float* t0,
              const float* t1) {
  int32_t line = 0;
  float* louder = ms->louder[set];
  for (int32_t i = 0; i < cb->count; ++i) {
    double em = 0, es = 0;
    for (int32_t n = 0; n < cb->width[i]; ++n, ++line) {
      const double sr = l[2 * line] + r[2 * line], si = l[2 * line + 1] + r[2 * line + 1];
      const double dr = l[2 * line] - r[2 * line], di = l[2 * line + 1] - r[2 * line + 1];
      em += sr * sr + si * si;
      es += dr * dr + di * di;
      const float pl = l[2 * line] * l[2 * line] + l[2 * line + 1] * l[2 * line + 1];
      const float pr = r[2 * line] * r[2 * line] + r[2 * line + 1] * r[2 * line + 1];
      const float* src = pr > pl ? r : l;
      louder[2 * line] = src[2 * line];
      louder[2 * line + 1] = src[2 * line + 1];
    }
    // The factor 0.5 matches the 0.7071 scaling of Matrix, so mid plus side equals left plus
    // right: for a single real value with l = r = 1, em is 4, mid is 2 and side is 0.
    ms->midEnergy[set][i] = static_cast<float>(0.5 * em);
    ms->sideEnergy[set][i] = static_cast<float>(0.5 * es);
    ms->threshold[set][i] = t0[i] < t1[i] ? t0[i] : t1[i];
  }
  ms->pe[set][0] = PerceptualEntropy(ms->midEnergy[set], ms->threshold[set], cb->count, cb->width);
  ms->pe[set][1] = PerceptualEntropy(ms->sideEnergy[set], ms->threshold[set], cb->count, cb->width);
}

void BandValues(MsChannel* ms, int set, const AdaptParam* ad) {
  AdaptToSfb(ad, ms->threshold[set], ms->midEnergy[set], ms->louder[set], ad->widths, ms->mid[set].thr,
             ms->mid[set].energy, ms->mid[set].ratio);
  AdaptToSfb(ad, ms->threshold[set], ms->sideEnergy[set], ms->louder[set], ad->widths, ms->side[set].thr,
             ms->side[set].energy, ms->side[set].ratio);
}

}  // namespace

// Reads the thresholds and entropies of this granule, so the threshold stage must have run. When
// the frame stays left/right, the band values keep their old content; CalculateMidSideThresholds
// tests the same flag before using them.
int32_t DecideMidSide(MsChannel* ms, int32_t granule, PsyChannel* const* psy, ThrChannel* const* thr,
                      TraChannel* const* tra, int32_t blockType) {
  (void)tra;
  PsyConf* conf = ms->conf;
  ms->blockType = blockType;
  Energies(ms, 0, conf->cbParam[0], GetFifoBuffer(psy[0]->longSpectra, 0), GetFifoBuffer(psy[1]->longSpectra, 0),
           thr[0]->thr[0], thr[1]->thr[0]);
  const bool shortKind = blockType == 2 || blockType == 5;
  if (shortKind) {
    for (int k = 0; k < 3; ++k) {
      // Windows 0, 1 and 2 read slots 6, 5 and 4; their results go to sets 1, 2 and 3 because set
      // 0 is long.
      const uint32_t slot = static_cast<uint32_t>(6 - k);
      Energies(ms, 1 + k, conf->cbParam[1], GetFifoBuffer(psy[0]->shortSpectra, slot),
               GetFifoBuffer(psy[1]->shortSpectra, slot), thr[0]->thr[1 + k], thr[1]->thr[1 + k]);
    }
  }
  // Hysteresis: with a channel sum of 1000, mid plus side at 1500 keeps an earlier yes (limit
  // 1600) but does not start a new one (limit 1400).
  const float f = ms->granuleDecision ? 1.6f : 1.4f;
  ms->granuleDecision = (ms->pe[0][0] + ms->pe[0][1]) < (thr[0]->pe + thr[1]->pe) * f ? 1 : 0;
  // Only granule 0 sets the choice for the frame; a later granule follows it, and its own result
  // feeds just the hysteresis.
  if (granule == 0) ms->frameDecision = ms->granuleDecision;
  if (!ms->frameDecision) return 0;
  const AdaptParam* la = conf->adaptParam[0];
  const AdaptParam* sa = conf->adaptParam[1];
  if (blockType != 2) {
    BandValues(ms, 0, la);
    AverageToSfb(la, thr[0]->work[0].tone, la->widths, ms->tonality);
    ms->longCount = 22;
  }
  if (shortKind) {
    for (int k = 0; k < 3; ++k) {
      BandValues(ms, 1 + k, sa);
      ms->shortCount[k] = 13;
    }
  }
  if (blockType == 5) {
    // The long part of a mixed short block ends at the same band index that MixedBlockBoundary
    // looks up; the short part starts at band 3, and 3 + 10 = 13.
    ms->longCount = ms->rateClass == 0 ? 8 : 6;
    // Short bands 3..12: decoders matrix the band above the last one too.
    for (int k = 0; k < 3; ++k) ms->shortCount[k] = 10;
  }
  return 0;
}

namespace {

// Orthonormal and its own inverse: 1 and 1 become about 1.414 and 0, and a second pass would
// restore them, so the matrixing must run once per granule.
void Matrix(float* a, float* b) {
  const float c = 0.70710677f;
  const float m = (*a + *b) * c, s = (*a - *b) * c;
  *a = m;
  *b = s;
}

}  // namespace

int32_t CalculateMidSideThresholds(MsChannel* ms, TraChannel* const* tra, ThrChannel* const* thr) {
  if (!ms->frameDecision) return 0;
  PsyConf* conf = ms->conf;
  const int32_t* loff = conf->psyParam[0]->sfbParam + SFB_OFFSETS;
  const int32_t* soff = conf->psyParam[1]->sfbParam + SFB_OFFSETS;
  float* x0 = tra[0]->lines;
  float* x1 = tra[1]->lines;
  tra[0]->midSide = tra[1]->midSide = 1;
  const int32_t bt = ms->blockType;
  const auto clampCount = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  if (bt == 2 || bt == 5) {
    const int32_t first = bt == 5 ? 3 : 0;
    if (bt == 5) {
      const int32_t boundary = MixedBlockBoundary(ms->rateClass, loff);
      const int32_t end = loff[clampCount(ms->longCount, 22)];
      for (int32_t n = 0; n < boundary && n < end; ++n) Matrix(&x0[n], &x1[n]);
    }
    for (int w = 0; w < 3; ++w) {
      const int32_t endBand = clampCount(first + ms->shortCount[w], 13);
      // Short lines are interleaved by window, so line m of window w sits at 3 * m + w, the layout
      // that ShortTransform produces.
      for (int32_t m = soff[first]; m < soff[endBand]; ++m) Matrix(&x0[3 * m + w], &x1[3 * m + w]);
    }
  } else {
    const int32_t end = loff[clampCount(ms->longCount, 22)];
    for (int32_t n = 0; n < end; ++n) Matrix(&x0[n], &x1[n]);
    if (ms->starving) {
      // Drops weak side lines in bands 8 to 20, two at a time. With em = 8 and es = 1, q is 3 / 10
      // = 0.3; at tonality 0.5 and ratio 0.5, k is 0.0225, so a pair with mid energy 1 and side
      // energy 0.02 is zeroed (0.02 < 0.02295).
      for (int32_t s = 8; s <= 20; ++s) {
        const float t = s < 20 && ms->tonality[s + 1] > ms->tonality[s] ? ms->tonality[s + 1] : ms->tonality[s];
        float em = 0, es = 0;
        for (int32_t n = loff[s]; n < loff[s + 1]; ++n) {
          em += x0[n] * x0[n];
          es += x1[n] * x1[n];
        }
        float den = em + es + es;
        // Keeps the division defined for a silent band.
        if (!(em + es > FLT_MIN)) den = FLT_MIN;
        const float q = 3 * es / den;
        const float k = q * q * (1 - t) * ms->mid[0].ratio[s];
        for (int32_t n = loff[s]; n + 1 < loff[s + 1]; n += 2) {
          const float sp = x1[n] * x1[n] + x1[n + 1] * x1[n + 1];
          if (sp < k * (sp + x0[n] * x0[n] + x0[n + 1] * x0[n + 1])) x1[n] = x1[n + 1] = 0;
        }
      }
    }
  }
  // A mixed short block goes through both this copy and the next: its lowest long bands here, its
  // short bands from 3 up there. Bands outside the counts keep their per-channel values.
  if (bt != 2) {
    const int32_t n = clampCount(ms->longCount, 22);
    for (int32_t s = 0; s < n; ++s) {
      thr[0]->sfbThrLong[s] = ms->mid[0].thr[s];
      thr[0]->sfbEnergyLong[s] = ms->mid[0].energy[s];
      thr[0]->sfbRatioLong[s] = ms->mid[0].ratio[s];
      thr[1]->sfbThrLong[s] = ms->side[0].thr[s];
      thr[1]->sfbEnergyLong[s] = ms->side[0].energy[s];
      thr[1]->sfbRatioLong[s] = ms->side[0].ratio[s];
    }
  }
  if (bt == 2 || bt == 5) {
    const int32_t first = bt == 5 ? 3 : 0;
    for (int w = 0; w < 3; ++w) {
      const int32_t end = clampCount(first + ms->shortCount[w], 13);
      for (int32_t s = first; s < end; ++s) {
        thr[0]->sfbThrShort[w][s] = ms->mid[1 + w].thr[s];
        thr[0]->sfbEnergyShort[w][s] = ms->mid[1 + w].energy[s];
        thr[0]->sfbRatioShort[w][s] = ms->mid[1 + w].ratio[s];
        thr[1]->sfbThrShort[w][s] = ms->side[1 + w].thr[s];
        thr[1]->sfbEnergyShort[w][s] = ms->side[1 + w].energy[s];
        thr[1]->sfbRatioShort[w][s] = ms->side[1 + w].ratio[s];
      }
    }
  }
  return 0;
}
