/*
 * Computes the masking thresholds of one channel from its long spectrum and three short spectra.
 * AdvanceThrChannel first measures chaos, then Threshold turns each spectrum into partition
 * energies, spreads them, derives a tonality and limits the threshold against earlier ones; the
 * results are finally mapped to scalefactor bands for the block type in use. The pre-echo FIFOs
 * are the state that carries over between calls, so the calls must follow in time order, after the
 * spectra FIFOs have been advanced.
 */
#include "encoder/core/psych/enc/l3/thr_chan.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/common/p5/chaosmes.h"
#include "encoder/core/psych/enc/l3/psy_chan.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"

ErrorInfo* CreateThrChannel(ThrChannel** out, PsyConf* conf) {
  if (!out || !conf) return CreateError(__FILE__, __LINE__, "CreateThrChannel", "invalid function parameters");
  *out = nullptr;
  ThrChannel* t = new (std::nothrow) ThrChannel();
  if (!t) return CreateError(__FILE__, __LINE__, "CreateThrChannel", "out of memory");
  t->conf = conf;
  // Written to the shared configuration, like cst below, so it applies to every channel that uses
  // the same conf.
  conf->chaosStartLine = 6;
  ErrorInfo* e = nullptr;
  for (int k = 0; k < 2 && !e; ++k) {
    const CbParam* cb = conf->cbParam[k];
    e = CreateFifoBuffer(&t->preEcho[k], 3, cb->count > 0 ? cb->count : 1);
    if (!e) {
      // The history starts at the threshold in quiet, so the first real thresholds are limited
      // against that level.
      for (int i = 0; i < 3; ++i) PushFifoBuffer(t->preEcho[k], cb->quiet);
    }
  }
  if (e) {
    DeleteThrChannel(t);
    return AddErrorTrace(__FILE__, __LINE__, "CreateThrChannel", e);
  }
  conf->cst = 0;
  uciGetSwitch("cst", "check short thresholds with low spectral resolution",
               "the short thresholds (ratios) of cbs with low spectral\nresolution will be compared to the long cb "
               "ratios,\nthe minimum ratio of both will then be used",
               &conf->cst);
  uciGetSwitch("preNoTone", "preecho threshold calc. based only on NMT",
               "to fill the preecho fifos a separate threshold calculation using no tonalityis used", &t->preNoTone);
  *out = t;
  return nullptr;
}

void DeleteThrChannel(ThrChannel* channel) {
  if (!channel) return;
  DeleteFifoBuffer(channel->preEcho[0]);
  DeleteFifoBuffer(channel->preEcho[1]);
  delete channel;
}

namespace {

// Threshold of one partition from its spread energy and SNR (dB) or ratio.
float PartitionThreshold(const CbParam* cb, int32_t i, float es, float tone, float nmt, bool useTone) {
  float ratio;
  if (i < cb->tonalThrCount) {
    // A tone of 1 gives the full tmn value and a tone of 0 gives nmt; bmax is the least SNR
    // accepted afterwards.
    float snr = useTone ? tone * cb->tmn[i] + (1 - tone) * nmt : nmt;
    if (snr < cb->bmax[i]) snr = cb->bmax[i];
    // The factor is ln(10) / 10, so this is 10^(-snr / 10): an SNR of 20 dB gives a ratio of 0.01.
    ratio = std::exp(-0.23025851f * snr);
  } else {
    ratio = cb->percent[i];
  }
  float thr = es * cb->norm[i] * ratio;
  return thr > cb->quiet[i] ? thr : cb->quiet[i];
}

// Steps a..g on one spectrum: energies, spreading, tonality, threshold and
// pre-echo control. Returns nothing; thr and the work set are filled.
void Threshold(ThrChannel* t, int kind, ThrWork* w, const float* spectrum, float* thr) {
  const CbParam* cb = t->conf->cbParam[kind];
  const float* p = t->conf->psyParam[kind]->thrParam;
  int32_t line = 0;
  for (int32_t i = 0; i < cb->count; ++i) {
    double e = 0, ew = 0;
    for (int32_t n = 0; n < cb->width[i]; ++n, ++line) {
      const double pw = static_cast<double>(spectrum[2 * line]) * spectrum[2 * line] +
                        static_cast<double>(spectrum[2 * line + 1]) * spectrum[2 * line + 1];
      e += pw;
      if (i < cb->tonalCount) ew += w->chaos[line] * pw;
    }
    // Partitions from tonalCount on take no per-line chaos values; a fixed weight stands in for
    // them.
    if (i >= cb->tonalCount) ew = e * p[56];
    w->e[i] = static_cast<float>(e);
    w->ew[i] = static_cast<float>(ew);
  }
  SpreadPartitions(cb, w->e, w->es);
  SpreadPartitions(cb, w->ew, w->ews);
  for (int32_t i = 0; i < cb->count; ++i) {
    // Digital silence: no tonality, the threshold falls back to the threshold in quiet.
    if (!(w->es[i] > FLT_MIN)) {
      w->tone[i] = 0;
      continue;
    }
    float r = w->ews[i] / w->es[i];
    // The clamp keeps the tonality between 0 and 1: r = 0.5 gives 0, r = 0.05 gives 1, and r = 0.2
    // gives about 0.4.
    r = r < 0.05f ? 0.05f : (r > 0.5f ? 0.5f : r);
    w->tone[i] = -std::log10(2 * r);
  }
  FifoBuffer* history = t->preEcho[kind];
  // With preNoTone the history holds thresholds computed without tonality, while thr itself still
  // uses it. Either way the push comes before the limiting loop, so the history keeps unlimited
  // values and slots 1 and 2 are the two preceding spectra of this kind.
  if (t->preNoTone) {
    float plain[MAX_CB];
    for (int32_t i = 0; i < cb->count; ++i) plain[i] = PartitionThreshold(cb, i, w->es[i], 0, p[86], false);
    PushFifoBuffer(history, plain);
  }
  for (int32_t i = 0; i < cb->count; ++i) thr[i] = PartitionThreshold(cb, i, w->es[i], w->tone[i], p[86], true);
  if (!t->preNoTone) PushFifoBuffer(history, thr);
  const float* s1 = GetFifoBuffer(history, 1);
  const float* s2 = GetFifoBuffer(history, 2);
  const float rpmin = p[91];
  for (int32_t i = 0; i < cb->count; ++i) {
    float m = thr[i];
    const float a = cb->rpre[i] * s1[i];
    const float b = p[117] * s2[i];
    if (a < m) m = a;
    if (b < m) m = b;
    // The lower bound keeps a quiet past from pulling the threshold down without limit. With thr
    // 100, a 4, b 60 and rpmin 0.1, the minimum of 4 is raised to 10.
    const float lo = rpmin * thr[i];
    thr[i] = m > lo ? m : lo;
  }
}

}  // namespace

int32_t AdvanceThrChannel(ThrChannel* t, const PsyChannel* psy, int32_t blockType) {
  PsyConf* conf = t->conf;
  const CbParam* lcb = conf->cbParam[0];
  const CbParam* scb = conf->cbParam[1];
  const float* L = conf->psyParam[0]->thrParam;
  const float* S = conf->psyParam[1]->thrParam;
  t->blockType = blockType;
  const FifoBuffer* lf = psy->longSpectra;
  const FifoBuffer* sf = psy->shortSpectra;
  CalculateChaosMeasure(GetFifoBuffer(lf, 2), GetFifoBuffer(lf, 1), GetFifoBuffer(lf, 0), lcb->tonalLines,
                        lcb->toneCombLines, L[56], static_cast<int32_t>(L[119]), t->work[0].chaos);
  for (int k = 0; k < 3; ++k) {
    // Window k is read from slot 6 - k together with the two windows before it, so the short FIFO
    // must reach back to slot 8.
    CalculateChaosMeasure(GetFifoBuffer(sf, static_cast<uint32_t>(8 - k)), GetFifoBuffer(sf, static_cast<uint32_t>(7 - k)),
                          GetFifoBuffer(sf, static_cast<uint32_t>(6 - k)), scb->tonalLines, scb->toneCombLines, S[56],
                          static_cast<int32_t>(S[119]), t->work[1 + k].chaos);
  }
  // Long chaos lowered to the short-window average, three long lines per short line.
  const int32_t limit = scb->tonalLines < (lcb->tonalLines + 1) / 3 ? scb->tonalLines : (lcb->tonalLines + 1) / 3;
  for (int32_t i = 2; i < limit; ++i) {
    const float avg = (t->work[1].chaos[i] + t->work[2].chaos[i] + t->work[3].chaos[i]) * (1.0f / 3.0f);
    for (int32_t n = 3 * i - 1; n <= 3 * i + 1; ++n) {
      if (n < conf->chaosStartLine || n >= lcb->tonalLines) continue;
      if (avg < t->work[0].chaos[n]) t->work[0].chaos[n] = avg;
    }
  }
  Threshold(t, 0, &t->work[0], GetFifoBuffer(lf, 0), t->thr[0]);
  t->pe = PerceptualEntropy(t->work[0].e, t->thr[0], lcb->count, lcb->width);
  // The three windows share one pre-echo history and must run oldest first: window 0 is limited by
  // the last windows of the previous call, window 1 by window 0.
  for (int k = 0; k < 3; ++k) {
    Threshold(t, 1, &t->work[1 + k], GetFifoBuffer(sf, static_cast<uint32_t>(6 - k)), t->thr[1 + k]);
  }
  if (conf->cst) {
    const int32_t n = scb->lowResCount < scb->count ? scb->lowResCount : scb->count;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t l = conf->shortToLong[j];
      if (l < 0 || l >= lcb->count) continue;
      // The small constant keeps the division defined for silent partitions. This step needs the
      // long and short thresholds finished and must precede the band mapping; the pre-echo history
      // is not touched by it.
      const float c = t->thr[0][l] / (1e-4f + t->work[0].es[l]);
      for (int k = 0; k < 3; ++k) {
        if (c < t->thr[1 + k][j] / (t->work[1 + k].es[j] + 1e-4f)) t->thr[1 + k][j] = c * t->work[1 + k].es[j];
      }
    }
  }
  const AdaptParam* la = conf->adaptParam[0];
  const AdaptParam* sa = conf->adaptParam[1];
  // Type 5 fills both the long and the short band results, type 2 only the short ones. Results of
  // a kind that is not selected keep the values of an earlier call, so readers must go by
  // blockType.
  const bool longKind = blockType != 2;
  const bool shortKind = blockType == 2 || blockType == 5;
  if (longKind) {
    AdaptToSfb(la, t->thr[0], t->work[0].e, GetFifoBuffer(lf, 0), la->widths, t->sfbThrLong, t->sfbEnergyLong,
               t->sfbRatioLong);
  }
  if (shortKind) {
    for (int k = 0; k < 3; ++k) {
      AdaptToSfb(sa, t->thr[1 + k], t->work[1 + k].e, GetFifoBuffer(sf, static_cast<uint32_t>(6 - k)), sa->widths,
                 t->sfbThrShort[k], t->sfbEnergyShort[k], t->sfbRatioShort[k]);
    }
  }
  return 0;
}
