/*
 * Decides from which scalefactor band upward two channels are coded as one scaled sum plus a
 * position per band. SyncBlockTypes can first give the channels a common block type.
 * AdvanceIsChannel then estimates bit demands, lowers the bound until the demand fits, writes the
 * sum into the first channel's lines and clears the second's. It reads the mid/side decision,
 * energies and ratios, so these must be ready before, and it sets the mid/side band counts to stop
 * at the bound. The outcome reaches later steps through tra[1]->intensity.
 */
#include "encoder/core/psych/enc/l3/is_chan.h"

#include <cmath>
#include <new>

#include "encoder/core/psych/enc/l3/mdct_ana.h"
#include "encoder/core/psych/enc/l3/ms_chan.h"
#include "encoder/core/psych/enc/l3/psy_chan.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"
#include "encoder/core/psych/enc/l3/thr_chan.h"
#include "encoder/core/psych/enc/l3/tra_chan.h"

namespace {

// Row is the type merged so far, column the next channel's type. Row 0 is neutral; types 1 and 3
// merge to 2, since kSync[0][1] = 1 and kSync[1][3] = 2.
const int32_t kSync[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Without synchronise the channels' own types are just reported. With it, the merged type is also
// written back into each channel and its switch control, so their state agrees with the type used.
int32_t SyncBlockTypes(int32_t channels, int32_t* blockTypes, PsyChannel* const* psy, int32_t synchronise) {
  for (int32_t c = 0; c < channels; ++c) blockTypes[c] = psy[c]->blockType;
  if (!synchronise) return 1;
  int32_t a = 0;
  for (int32_t c = 0; c < channels; ++c) a = kSync[a][Clamp(psy[c]->blockType, 0, 3)];
  for (int32_t c = 0; c < channels; ++c) {
    blockTypes[c] = a;
    psy[c]->blockType = a;
    psy[c]->switchControl->rememberedType = a;
  }
  return 1;
}

ErrorInfo* CreateIsChannel(IsChannel** out, PsyConf* conf) {
  if (!out) return CreateError(__FILE__, __LINE__, "CreateIsChannel", "invalid function parameters");
  *out = nullptr;
  if (ErrorInfo* e = CheckBlockParams(conf, "CreateIsChannel")) return e;
  IsChannel* is = new (std::nothrow) IsChannel();
  if (!is) return CreateError(__FILE__, __LINE__, "CreateIsChannel", "out of memory");
  is->conf = conf;
  is->rateClass = conf->rateClass;
  // Every band starts with intensity on, and -1 below means there is no earlier bound to hold on
  // to.
  for (int32_t& f : is->onOff) f = 1;
  is->previousBound = -1;
  *out = is;
  return nullptr;
}

void DeleteIsChannel(IsChannel* channel) { delete channel; }

namespace {

// Bits to code the lines of one long sfb at the ratio r.
int32_t LongDemand(const float* x, int32_t from, int32_t to, float r, int32_t stride, int32_t offset) {
  double e = 0;
  const int32_t n = to - from;
  for (int32_t m = from; m < to; ++m) e += static_cast<double>(x[stride * m + offset]) * x[stride * m + offset];
  double bits = 0;
  for (int32_t m = from; m < to; ++m) {
    const double v = x[stride * m + offset];
    // e * r / n is the permitted noise per line. Four lines of value 1 with r = 0.1 give log2(1.5
    // + 10) = 3.52 each, 14 bits together. The tiny constant keeps a silent band from dividing by
    // zero.
    bits += std::log2(1.5 + v * v * n / (e * r + 1e-36));
  }
  return static_cast<int32_t>(bits + 0.5);
}

// Estimates from line count and ratio alone: n = 8 and r = 0.25 give 16 - 2.32 = 13.68, rounded to
// 14. Small negative results become 0.
int32_t ShortDemand(int32_t n, float r) {
  // The negated tests also catch NaN, so any ratio not strictly between 0 and 1 costs nothing.
  if (!(r < 1) || !(r > 0)) return r > 0 ? 0 : 0;
  const double d = n * std::log2(1.0 / r) - 2.32;
  return static_cast<int32_t>((d > 0 ? d : 0) + 0.5);
}

// Zero demands from the top sfb down while the sfb's ratio exceeds 1.
void ClearMasked(int32_t* demand, const float* ratio, int32_t count) {
  // The scan stops at the first band with a ratio of 1 or less; masked bands below it keep their
  // demand.
  for (int32_t s = count - 1; s >= 0 && ratio[s] > 1; --s) demand[s] = 0;
}

// Fills pos, the stereo direction, and k, the gain for the summed lines, for bands from to to - 1.
// Energies are floored so that silent channels cause no division by zero.
void Positions(IsBands* b, int32_t from, int32_t to, int32_t rateClass) {
  const double pi = 3.14159265358979323846;
  for (int32_t s = from; s < to; ++s) {
    const double el = b->eL[s] > 0 ? b->eL[s] : 0, er = b->eR[s] > 0 ? b->eR[s] : 0;
    const double elr = b->eLR[s] > 1e-10 ? b->eLR[s] : 1e-10;
    if (rateClass == 0) {
      double den = er;
      if (den < 1e-10 * el) den = 1e-10 * el;
      if (den < 1e-10) den = 1e-10;
      const double y = std::sqrt(el / den);
      // Equal energies give y = 1, an angle of pi / 4 and position 3, the middle of 0 to 6.
      int32_t pos = static_cast<int32_t>(std::atan(y) * 12 / pi + 0.5);
      // The end positions are kept for nearly one-sided bands; anything less extreme moves one
      // step inward.
      if (pos == 0 && y > 0.03) pos = 1;
      if (pos == 6 && y < 33) pos = 5;
      b->pos[s] = Clamp(pos, 0, 6);
      // The gain makes up for cancellation in the sum: el = er = 1 with elr = 4 gives 1, with elr
      // = 1 it gives 2.
      b->k[s] = static_cast<float>((std::sqrt(el) + std::sqrt(er)) / std::sqrt(elr));
    } else {
      const double l = el > 1e-10 ? el : 1e-10, r = er > 1e-10 ? er : 1e-10;
      // Two steps per octave of power: k = trunc(2 log2(E_L / E_R)).
      const int32_t k = static_cast<int32_t>(std::log10(l / r) * 2 * 3.32192802);
      // Even positions mean a louder left channel, odd ones a louder right. E_L / E_R = 1.5 gives
      // k = 1 and position 2, the inverse gives k = -1 and position 1; large differences stop at 6
      // and 5.
      b->pos[s] = k < 0 ? (-2 * k - 1 > 5 ? 5 : -2 * k - 1) : (2 * k > 6 ? 6 : 2 * k);
      b->k[s] = static_cast<float>(std::sqrt((el > er ? el : er) / elr));
    }
  }
}

// Short bound search over the three windows; returns the common bound.
int32_t ShortBound(IsChannel* is, bool w, int32_t budgetBits, int32_t lowest) {
  long sum = 0;
  for (int k = 0; k < 3; ++k) {
    const IsBands& b = is->bands[1 + k];
    for (int32_t s = 0; s < 12; ++s) sum += w ? b.demandM[s] + b.demandS[s] : b.demandL[s] + b.demandR[s];
  }
  // The target lies between budget and demand. With 1120 bits the budget is 800; a demand of 1300
  // adds a slack of 200, so bands are joined until 1000 is reached. A demand within budget leaves
  // the bound at 12.
  const long budget = static_cast<long>(0.8 * (budgetBits - 120));
  const long slack = static_cast<long>(0.4 * (sum - budget));
  int32_t bound = 12;
  while (budget + slack < sum && bound > lowest) {
    --bound;
    for (int k = 0; k < 3; ++k) {
      const IsBands& b = is->bands[1 + k];
      // Joining a band swaps the demand of two channels for that of the louder one, in all three
      // windows at once to keep the bound common.
      sum -= w ? b.demandM[bound] + b.demandS[bound] : b.demandL[bound] + b.demandR[bound];
      sum += b.demandSel[bound];
    }
  }
  return bound;
}

}  // namespace

int32_t AdvanceIsChannel(IsChannel* is, MsChannel* ms, PsyChannel* const* psy, ThrChannel* const* thr,
                         TraChannel* const* tra, int32_t blockType) {
  (void)psy;
  PsyConf* conf = is->conf;
  is->blockType = blockType;
  const bool w = ms->frameDecision != 0;
  const PsyParam* lp = conf->psyParam[0];
  // bitrate is per channel, so 1152 samples cover both channels of a 576-line granule: 64000 bit/s
  // at 44100 gives 1671 bits.
  const int32_t bits = static_cast<int32_t>(1152.0 / lp->sampleRate * lp->bitrate);
  const AdaptParam* la = conf->adaptParam[0];
  const AdaptParam* sa = conf->adaptParam[1];
  const int32_t* loff = la->offsets;
  const int32_t* soff = sa->offsets;
  float* x0 = tra[0]->lines;
  float* x1 = tra[1]->lines;
  int32_t* res = is->result;
  for (int32_t i = 0; i < IS_RESULT_WORDS; ++i) res[i] = 0;
  const bool shortKind = blockType == 2 || blockType == 5;
  if (blockType == 5 && is->rateClass != 0) {
    // Decoders read intensity in the mixed blocks of the lower rates
    // differently: such a granule is coded without it.
    is->previousBound = -1;
    tra[1]->intensity = nullptr;
    return 0;
  }
  int32_t longBound = 21;
  int32_t shortBound[3] = {12, 12, 12};
  if (!shortKind) {
    IsBands& b = is->bands[0];
    DistributeToSfb(la, thr[0]->work[0].e, b.eL);
    DistributeToSfb(la, thr[1]->work[0].e, b.eR);
    DistributeToSfb(la, ms->midEnergy[0], b.eLR);
    for (int32_t s = 0; s < 22; ++s) b.eLR[s] *= 2;
    for (int32_t s = 0; s < 21; ++s) {
      b.demandL[s] = LongDemand(x0, loff[s], loff[s + 1], thr[0]->sfbRatioLong[s], 1, 0);
      b.demandR[s] = LongDemand(x1, loff[s], loff[s + 1], thr[1]->sfbRatioLong[s], 1, 0);
      b.demandM[s] = w ? LongDemand(x0, loff[s], loff[s + 1], ms->mid[0].ratio[s], 1, 0) : 0;
      b.demandS[s] = w ? LongDemand(x1, loff[s], loff[s + 1], ms->side[0].ratio[s], 1, 0) : 0;
    }
    ClearMasked(b.demandL, thr[0]->sfbRatioLong, 21);
    ClearMasked(b.demandR, thr[1]->sfbRatioLong, 21);
    if (w) {
      ClearMasked(b.demandM, ms->mid[0].ratio, 21);
      ClearMasked(b.demandS, ms->side[0].ratio, 21);
    }
    long sum = 0;
    for (int32_t s = 0; s < 21; ++s) {
      // The louder channel stands for the joined band, in ratio as well as demand; equal energies
      // pick the right one.
      const bool left = b.eL[s] > b.eR[s];
      b.ratio[s] = left ? thr[0]->sfbRatioLong[s] : thr[1]->sfbRatioLong[s];
      b.demandSel[s] = left ? b.demandL[s] : b.demandR[s];
      b.thr[s] = b.ratio[s] * b.eLR[s];
      sum += w ? b.demandM[s] + b.demandS[s] : b.demandL[s] + b.demandR[s];
    }
    const long budget = static_cast<long>(0.85 * (bits - 120));
    // Half the excess is tolerated here, and the bound does not go below 9.
    const long slack = static_cast<long>(0.5 * (sum - budget));
    int32_t bound = 21;
    while (budget + slack < sum && bound > 9) {
      --bound;
      sum -= w ? b.demandM[bound] + b.demandS[bound] : b.demandL[bound] + b.demandR[bound];
      sum += b.demandSel[bound];
    }
    // A change of at most two bands is ignored so the bound does not flutter: after 14, a new 12
    // stays 14 but 11 is taken. A result of 21 is not held back.
    if (is->previousBound > 0 && std::abs(is->previousBound - bound) <= 2 && bound < 21) bound = is->previousBound;
    is->previousBound = bound;
    longBound = bound;
    Positions(&b, bound, 21, is->rateClass);
    for (int32_t s = bound; s < 21; ++s) {
      // Two limits give hysteresis: a band goes off at k >= 3.05 and returns below 1.35, and
      // between them it keeps its state.
      if (b.k[s] < 1.35f && is->onOff[s] == 0) {
        is->onOff[s] = 1;
      } else if (b.k[s] >= 3.05f && is->onOff[s] == 1) {
        is->onOff[s] = 0;
      }
      if (is->onOff[s] == 0) {
        // Switched off: only this band's right lines are dropped.
        for (int32_t n = loff[s]; n < loff[s + 1]; ++n) x1[n] = 0;
        // With the right lines gone the sum is the left signal alone, so k is recomputed for it.
        // For rate class 0, energies 4 and 1 give 0.5 + 1 = 1.5, which scales amplitude 2 to 3,
        // the sum of both amplitudes.
        const double el = b.eL[s] > 1e-10f ? b.eL[s] : 1e-10;
        const double ratio = std::sqrt(b.eR[s] / el);
        if (is->rateClass == 0) {
          b.k[s] = static_cast<float>(ratio + 1);
        } else {
          b.k[s] = b.eR[s] >= b.eL[s] ? static_cast<float>(ratio) : 1.0f;
        }
      }
    }
    // The band above the last sfb follows sfb 20, and only when that one is
    // coded with intensity.
    for (int32_t s = bound; s <= 21 && bound < 21; ++s) {
      const float k = b.k[s < 21 ? s : 20];
      for (int32_t n = loff[s]; n < loff[s + 1]; ++n) {
        x0[n] = k * (x0[n] + x1[n]);
        x1[n] = 0;
      }
    }
    // The first channel now carries the joined band with the louder channel's ratio. The second's
    // entries are zeroed to match its cleared lines.
    for (int32_t s = bound; s < 21; ++s) {
      thr[0]->sfbEnergyLong[s] = b.eLR[s];
      thr[0]->sfbThrLong[s] = b.ratio[s] * b.eLR[s];
      thr[0]->sfbRatioLong[s] = b.ratio[s];
      thr[1]->sfbEnergyLong[s] = thr[1]->sfbThrLong[s] = thr[1]->sfbRatioLong[s] = 0;
    }
    // Position 0 is also a real direction, so readers need the bound to tell which bands use
    // intensity.
    for (int32_t s = 0; s < 22; ++s) res[IS_LONG_POS + s] = s >= bound && s < 21 ? b.pos[s] : 0;
    // Without an intensity band the band above the last sfb is matrixed
    // like the rest: decoders apply mid/side to it.
    ms->longCount = bound < 21 ? bound : 22;
  } else {
    const int32_t b5 = is->rateClass == 0 ? 8 : 6;
    const int32_t first = blockType == 5 ? 3 : 0;
    for (int k = 0; k < 3; ++k) {
      IsBands& b = is->bands[1 + k];
      DistributeToSfb(sa, thr[0]->work[1 + k].e, b.eL);
      DistributeToSfb(sa, thr[1]->work[1 + k].e, b.eR);
      DistributeToSfb(sa, ms->midEnergy[1 + k], b.eLR);
      for (int32_t s = 0; s < 13; ++s) b.eLR[s] *= 2;
      for (int32_t s = 0; s < 12; ++s) {
        const int32_t n = soff[s + 1] - soff[s];
        // Short sfbs 0 to 2 of a mixed block are covered by its long part and must not add to the
        // demand.
        const bool counted = s >= first;
        b.demandL[s] = counted ? ShortDemand(n, thr[0]->sfbRatioShort[k][s]) : 0;
        b.demandR[s] = counted ? ShortDemand(n, thr[1]->sfbRatioShort[k][s]) : 0;
        b.demandM[s] = counted && w ? ShortDemand(n, ms->mid[1 + k].ratio[s]) : 0;
        b.demandS[s] = counted && w ? ShortDemand(n, ms->side[1 + k].ratio[s]) : 0;
        const bool left = b.eL[s] > b.eR[s];
        b.ratio[s] = left ? thr[0]->sfbRatioShort[k][s] : thr[1]->sfbRatioShort[k][s];
        b.demandSel[s] = left ? b.demandL[s] : b.demandR[s];
        b.thr[s] = b.ratio[s] * b.eLR[s];
      }
    }
    int32_t bound = ShortBound(is, w, bits, 7);
    if (blockType == 5 && bound < 3) bound = 3;
    // Forgetting the long bound lets the next long granule choose its own without being pulled to
    // an old one.
    is->previousBound = -1;
    for (int k = 0; k < 3; ++k) {
      IsBands& b = is->bands[1 + k];
      shortBound[k] = bound;
      Positions(&b, bound, 12, is->rateClass);
      // Band 12, above the last sfb, has no position of its own and takes the gain of sfb 11.
      for (int32_t s = bound; s <= 12 && bound < 12; ++s) {
        const float g = b.k[s < 12 ? s : 11];
        for (int32_t m = soff[s]; m < soff[s + 1]; ++m) {
          const int32_t n = 3 * m + k;
          x0[n] = g * (x0[n] + x1[n]);
          x1[n] = 0;
        }
      }
      for (int32_t s = bound; s < 12; ++s) {
        thr[0]->sfbEnergyShort[k][s] = b.eLR[s];
        thr[0]->sfbThrShort[k][s] = b.ratio[s] * b.eLR[s];
        thr[0]->sfbRatioShort[k][s] = b.ratio[s];
        thr[1]->sfbEnergyShort[k][s] = thr[1]->sfbThrShort[k][s] = thr[1]->sfbRatioShort[k][s] = 0;
      }
      for (int32_t s = 0; s < 13; ++s) res[IS_SHORT_POS + 13 * k + s] = s >= bound && s < 12 ? b.pos[s] : 0;
      const int32_t top = bound < 12 ? bound : 13;
      // Mixed blocks count their short bands from sfb 3, so a bound of 10 gives 7.
      ms->shortCount[k] = blockType == 5 ? top - 3 : top;
    }
    longBound = blockType == 5 ? b5 : 21;
    if (blockType == 5) ms->longCount = b5;
  }
  res[IS_SCALE] = 0;
  res[IS_LONG_BOUND] = longBound;
  res[IS_LONG_COUNT] = shortKind ? 0 : 21 - longBound;
  bool anyShort = false;
  for (int k = 0; k < 3; ++k) {
    res[IS_SHORT_BOUND + k] = shortBound[k];
    res[IS_SHORT_COUNT + k] = 12 - shortBound[k];
    if (shortKind && 12 - shortBound[k] > 0) anyShort = true;
  }
  bool use;
  if (!shortKind) {
    use = res[IS_LONG_COUNT] > 0 || is->rateClass == 0;
  } else {
    use = anyShort || is->rateClass == 0;
  }
  // Rate class 0 gets the result even with no joined band; other classes get nullptr then. The
  // pointer refers to memory inside is, which the next call overwrites.
  tra[1]->intensity = use ? res : nullptr;
  return 0;
}
