// Quantiser and rate control: perceptual-entropy bit demand, threshold
// raising, scalefactors and the global-gain loop.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "writer/cenc/cenc_internal.h"

namespace cenc {
namespace {

const int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
const int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                          {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
constexpr int kMaxGain = 105;  // global_gain field = gain + 150 <= 255

int BitsFor(int v) { return v == 0 ? 0 : v == 1 ? 1 : v < 4 ? 2 : v < 8 ? 3 : v < 16 ? 4 : 5; }

struct ChannelWork {
  float xr34[kLines];
  int none[39];
  int step[39];
  float pe[39];
  float nl[39];
  float lgE[39];
};

double BandPe(const ChannelResult& c, int b, double nl, double* constPart, double* active) {
  const double e = c.energy[b], t = c.thr[b];
  if (!(e > t) || nl <= 0) {
    *constPart = 0;
    *active = 0;
    return 0;
  }
  const double lgE = std::log2(e), g = lgE - std::log2(t);
  if (g >= 3) {
    *constPart = nl * lgE;
    *active = nl;
    return nl * g;
  }
  *constPart = nl * (1.3219281 + 0.5593573 * lgE);
  *active = std::round(nl * 0.5593573);
  return nl * (1.3219281 + 0.5593573 * g);
}

void Layout(const ChannelResult& c, const AnalysisResult& r, const int* longStart, const int* shortStart,
            Granule::Ch& g) {
  (void)r;
  int i = kLines;
  while (i >= 2 && g.ix[i - 1] == 0 && g.ix[i - 2] == 0) i -= 2;
  int quads = 0;
  while (i >= 4 && std::abs(g.ix[i - 1]) <= 1 && std::abs(g.ix[i - 2]) <= 1 && std::abs(g.ix[i - 3]) <= 1 &&
         std::abs(g.ix[i - 4]) <= 1) {
    i -= 4;
    ++quads;
  }
  g.bigValues = i / 2;
  g.count1 = quads;
  const int a = CountQuads(g.ix, i, i + 4 * quads, 0), b = CountQuads(g.ix, i, i + 4 * quads, 1);
  g.count1Table = b < a ? 1 : 0;
  int bits = std::min(a, b);
  const int big = 2 * g.bigValues;
  if (c.blockType == 0) {
    int nb = 0;
    while (nb < 22 && longStart[nb] < big) ++nb;
    int r0 = std::clamp(static_cast<int>(std::lround(nb / 3.0)), 1, 16);
    int r1 = std::clamp((nb - r0 + 1) / 2, 1, 8);
    if (r0 + r1 > 22) r1 = std::max(1, 22 - r0);
    g.region0 = r0 - 1;
    g.region1 = r1 - 1;
    g.regionEnd[0] = longStart[r0];
    g.regionEnd[1] = longStart[std::min(r0 + r1, 22)];
    g.regionEnd[2] = kLines;
  } else {
    g.region0 = g.region1 = 0;
    g.regionEnd[0] = c.blockType == 2 ? shortStart[3] * 3 : longStart[8];
    g.regionEnd[1] = kLines;
    g.regionEnd[2] = kLines;
  }
  int begin = 0;
  for (int k = 0; k < 3; ++k) {
    const int end = std::min(g.regionEnd[k], big);
    int rb = 0;
    g.tableSelect[k] = end > begin ? ChooseTable(g.ix, begin, end, &rb) : 0;
    bits += rb;
    begin = std::max(begin, end);
  }
  g.part23 = g.part2 + bits;
}

// Scalefactor bits and scalefac_compress of the current scalefactors.
void CompressScalefactors(int version, Granule::Ch& g, bool shortBlock) {
  const int sizes[4] = {shortBlock ? 9 : 6, shortBlock ? 9 : 5, shortBlock ? 9 : 5, shortBlock ? 9 : 5};
  int need[4] = {};
  int idx = 0;
  for (int p = 0; p < 4; ++p) {
    g.partSize[p] = sizes[p];
    for (int k = 0; k < sizes[p]; ++k, ++idx) need[p] = std::max(need[p], BitsFor(g.sf[idx]));
  }
  if (version == 0) {
    const int n1 = std::max(need[0], need[1]), n2 = std::max(need[2], need[3]);
    int best = 15, bestBits = 1 << 30;
    for (int code = 0; code < 16; ++code) {
      if (kSlen[code][0] < n1 || kSlen[code][1] < n2) continue;
      const int bits = shortBlock ? 18 * (kSlen[code][0] + kSlen[code][1]) : 11 * kSlen[code][0] + 10 * kSlen[code][1];
      if (bits < bestBits) {
        bestBits = bits;
        best = code;
      }
    }
    g.sfCompress = best;
    g.slen[0] = g.slen[1] = kSlen[best][0];
    g.slen[2] = g.slen[3] = kSlen[best][1];
  } else {
    for (int p = 0; p < 4; ++p) g.slen[p] = need[p];
    g.sfCompress = 80 * g.slen[0] + 16 * g.slen[1] + 4 * g.slen[2] + g.slen[3];
  }
  g.part2 = 0;
  for (int p = 0; p < 4; ++p) g.part2 += g.partSize[p] * g.slen[p];
}

}  // namespace

void InitQuantiser(Quantiser* q, const QuantiserSetup& s) {
  *q = Quantiser{};
  q->channels = s.channels;
  q->version = s.version;
  q->largest = s.largest;
  q->meanFrame = s.meanFrame;
  q->meanGranule = s.meanGranule;
  q->regionSearch = s.levelFlag;
  q->vbr = s.vbr;
  q->rc.peMin = 0.8 * s.lowpassValue;
  q->rc.peMax = 1.2 * s.lowpassValue;
  double B = s.bitratePerChannel;
  if (s.vbr) {
    static const double rows[6][3] = {{0, 550, 40000}, {20, 625, 48000}, {40, 850, 56000},
                                      {60, 1200, 64000}, {80, 2100, 80000}, {100, 3500, 96000}};
    const double qv = std::clamp(s.vbrQuality, 0, 100);
    int k = std::min(4, static_cast<int>(qv / 20));
    const double f = (qv - rows[k][0]) / 20.0;
    q->vbrConst = rows[k][1] + f * (rows[k + 1][1] - rows[k][1]);
    B = rows[k][2] + f * (rows[k + 1][2] - rows[k][2]);
  }
  static const float L[22] = {0.004f, 0.004f, 0.006f, 0.011f, 0.02f, 0.032f, 0.05f, 0.1f, 0.2f, 0.32f, 0.44f,
                              0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f};
  static const float S[13] = {0.004f, 0.004f, 0.004f, 0.006f, 0.016f, 0.05f, 0.25f, 0.5f, 0.63f, 0.63f, 0.63f, 0.63f, 0.63f};
  const float lo = static_cast<float>(std::pow(10.0, -B / 32000)), hi = B < 48000 ? 0.63f : 0.5f;
  for (int b = 0; b < 22; ++b) q->rc.rLong[b] = std::clamp(L[b], std::min(lo, hi), hi);
  const float ls = static_cast<float>(std::pow(10.0, -B * 0.0000375));
  for (int b = 0; b < 13; ++b) q->rc.rShort[b] = std::max(S[b], ls);
}

void QuantiseGranule(Quantiser* q, AnalysisResult* r, Granule* gr, int usedInFrame, int hardLimit) {
  const int nch = q->channels;
  static thread_local ChannelWork work[2];
  double pe[2] = {}, constPart[2] = {}, active[2] = {};
  bool anyShort = false;
  for (int ch = 0; ch < nch; ++ch) {
    ChannelResult& c = r->ch[ch];
    ChannelWork& w = work[ch];
    anyShort |= c.blockType == 2;
    pe[ch] = constPart[ch] = c.blockType == 2 ? 125 : 0;
    for (int k = 0; k < kLines; ++k) w.xr34[k] = std::pow(std::fabs(c.lines[k]), 0.75f);
    for (int b = 0; b < c.n; ++b) {
      double sq = 0;
      for (int k = c.start[b]; k < c.start[b + 1]; ++k) sq += std::sqrt(std::fabs(c.lines[k]));
      const double e = c.energy[b];
      w.nl[b] = e > c.thr[b] && e > 0 ? static_cast<float>(std::round(sq / std::pow(e / c.width[b], 0.25))) : 0.0f;
      double cp, ac;
      pe[ch] += BandPe(c, b, w.nl[b], &cp, &ac);
      constPart[ch] += cp;
      active[ch] += ac;
    }
  }
  const double peSum = pe[0] + (nch == 2 ? pe[1] : 0);
  double desired = peSum;
  RateControl& rc = q->rc;
  if (q->vbr) {
    desired = std::min(q->vbrConst * std::log(1 + peSum / q->vbrConst), 1.062 * q->largest);
  } else {
    const double a = q->meanGranule, c = q->largest - q->meanFrame;
    const double b = q->balance + q->level - q->meanFrame;
    const double g = a < c ? 1.0 : c / a;
    double fac = 1;
    if (c >= 1) {
      static const double uL[8] = {0.2, 0.9, -0.05, 0.3, 0.2, 0.9, -0.03, 0.5};
      static const double uS[8] = {0.2, 0.9, -0.05, 0.2, 0.2, 0.8, -0.03, 1.0};
      const double* u = anyShort ? uS : uL;
      const double fill = b / c;
      const double save = g * (u[3] - (u[3] - u[2]) / (u[1] - u[0]) * (std::clamp(fill, u[0], u[1]) - u[0]));
      const double spend = u[6] + (u[7] - u[6]) / (u[5] - u[4]) * (std::clamp(fill, u[4], u[5]) - u[4]);
      const double span = std::max(rc.peMax - rc.peMin, 1e-9);
      fac = (spend * g + save) / span * (std::clamp(peSum, rc.peMin, rc.peMax) - rc.peMin) + 1 - save;
      if (peSum > rc.peMax) {
        rc.peMin += 0.3 * (peSum - rc.peMax);
        rc.peMax = peSum;
      } else if (peSum >= rc.peMin) {
        rc.peMin += 0.3 * (peSum - rc.peMin);
        rc.peMax -= 0.07 * (rc.peMax - peSum);
      } else {
        const double d = rc.peMin - peSum;
        rc.peMin -= 0.14 * d;
        rc.peMax -= 0.07 * d;
      }
      if (rc.peMax - rc.peMin < 0.25 * peSum) {
        const double e = std::max(peSum - rc.peMin, 0.0), f = std::max(rc.peMax - peSum, 0.0);
        if (e + f > 0) {
          rc.peMax = peSum + 0.25 * peSum * f / (e + f);
          rc.peMin = std::max(0.0, peSum - 0.25 * peSum * e / (e + f));
        }
      }
    }
    if (a > 0) fac = std::min(fac, 0.95 * b / a + 0.9);
    const double T = a * fac * 1.18;
    desired = T * rc.correction;
    rc.lastTarget = T;
  }
  // Raise the thresholds so that the perceptual entropy meets the demand.
  const double nActive = active[0] + (nch == 2 ? active[1] : 0);
  const double cSum = constPart[0] + (nch == 2 ? constPart[1] : 0);
  if (desired < peSum && nActive > 0) {
    const double red = std::pow(2.0, (cSum - desired) / (4 * nActive)) - std::pow(2.0, (cSum - peSum) / (4 * nActive));
    for (int ch = 0; ch < nch; ++ch) {
      ChannelResult& c = r->ch[ch];
      for (int b = 0; b < c.n; ++b) {
        if (!(c.energy[b] > c.thr[b])) continue;
        const double t4 = std::pow(static_cast<double>(c.thr[b]), 0.25);
        double t = std::pow(red + t4, 4.0);
        const float ratio = c.windows == 3 ? rc.rShort[b / 3] : rc.rLong[b];
        if (t > c.energy[b] * ratio) t = std::max(static_cast<double>(c.energy[b]) * ratio, static_cast<double>(c.thr[b]));
        c.thr[b] = static_cast<float>(t);
      }
    }
  }
  // Channel bits.
  int chBits[2] = {};
  for (int ch = 0; ch < nch; ++ch) {
    const double share = peSum > 0 ? (1 - 0.1 * nch) * pe[ch] / peSum + 0.1 : 1.0 / nch;
    double bits;
    if (q->vbr)
      bits = std::floor(q->largest * share);
    else
      bits = std::floor((q->balance + q->meanGranule + q->level - q->meanFrame) * share);
    if (hardLimit >= 0) bits = std::min(bits, std::floor((hardLimit - usedInFrame) * (nch == 2 ? share : 1.0)));
    chBits[ch] = static_cast<int>(std::clamp(bits, 0.0, 4096.0));
  }
  if (hardLimit >= 0 && nch == 2 && chBits[0] + chBits[1] > hardLimit - usedInFrame)
    chBits[1] = std::max(0, hardLimit - usedInFrame - chBits[0]);

  gr->bits = 0;
  int steps = 0;
  for (int ch = 0; ch < nch; ++ch) {
    const ChannelResult& c = r->ch[ch];
    ChannelWork& w = work[ch];
    Granule::Ch& g = gr->ch[ch];
    std::memset(&g, 0, sizeof(g));
    g.blockType = c.blockType;
    const bool isShort = c.blockType == 2;
    const int nsf = isShort ? 36 : 21;
    int longStart[23], shortStart[14];
    // Band starts in line units for the region layout.
    if (!isShort) {
      for (int i = 0; i <= 22; ++i) longStart[i] = c.start[i];
    } else {
      for (int i = 0; i <= 22; ++i) longStart[i] = 0;
      for (int b = 0; b <= 13; ++b) shortStart[b] = b < 13 ? c.start[b * 3] / 3 : 192;
    }
    if (!isShort) shortStart[3] = 0;
    // Step estimates.
    int gg = -1000;
    int coded = 0;
    for (int b = 0; b < c.bandCount; ++b) {
      w.none[b] = 1;
      w.step[b] = 0;
      if (b >= c.n || !(c.energy[b] > 0) || !(c.energy[b] > c.thr[b])) continue;
      double s = 1e-10, m = 0;
      for (int k = c.start[b]; k < c.start[b + 1]; ++k) {
        s += std::sqrt(std::fabs(c.lines[k]));
        m = std::max(m, static_cast<double>(std::fabs(c.lines[k])));
      }
      const int st1 = static_cast<int>(std::lround(8.0 / 3.0 * std::log2(6.75 * c.thr[b] / s)));
      const int st2 = static_cast<int>(std::ceil(4 * std::log2(std::max(m, 1e-30)) - 69.33295));
      w.none[b] = 0;
      w.step[b] = std::max(st1, st2);
      gg = std::max(gg, w.step[b]);
      ++coded;
    }
    if (coded == 0) gg = 0;
    gg = std::clamp(gg, -150 + 0, kMaxGain);
    // Scalefactors.
    int s = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int unit = 1 << (s + 1);
      std::fill(g.sf, g.sf + 39, 0);
      g.subGain[0] = g.subGain[1] = g.subGain[2] = 0;
      g.preflag = 0;
      int v[39] = {};
      for (int b = 0; b < nsf; ++b) v[b] = w.none[b] ? 0 : std::max(0, gg - w.step[b]);
      if (isShort) {
        for (int win = 0; win < 3; ++win) {
          int mn = 1 << 30;
          for (int b = win; b < nsf; b += 3)
            if (!w.none[b]) mn = std::min(mn, v[b]);
          if (mn == 1 << 30) mn = 0;
          g.subGain[win] = std::min(7, mn / 8);
          for (int b = win; b < nsf; b += 3)
            if (!w.none[b]) v[b] = std::max(0, v[b] - 8 * g.subGain[win]);
        }
      } else if (q->version == 0 && coded > 0) {
        bool all = true;
        for (int b = 11; b < 21; ++b)
          if (!w.none[b] && v[b] < kPretab[b] * unit) all = false;
        bool anyCoded = false;
        for (int b = 11; b < 21; ++b) anyCoded |= !w.none[b];
        if (all && anyCoded) {
          g.preflag = 1;
          for (int b = 11; b < 21; ++b)
            if (!w.none[b]) v[b] -= kPretab[b] * unit;
        }
      }
      for (int b = 0; b < nsf; ++b) g.sf[b] = (v[b] + (1 << s)) >> (s + 1);
      int excess = 0;
      for (int b = 0; b < nsf; ++b) {
        const int part = isShort ? b / 9 : (b < 6 ? 0 : b < 11 ? 1 : b < 16 ? 2 : 3);
        const int limit = part < 2 ? 15 : 7;
        excess = std::max(excess, g.sf[b] - limit);
      }
      if (excess > 0 && s == 0) {
        s = 1;
        continue;
      }
      if (excess > 0) {
        for (int b = 0; b < nsf; ++b) g.sf[b] = std::max(0, g.sf[b] - excess);
        gg -= excess * unit;
      }
      break;
    }
    g.sfScale = s;
    CompressScalefactors(q->version, g, isShort);
    const int budget = chBits[ch];
    int pass = 0;
    bool cleared = false;
    for (;;) {
      ++steps;
      ++pass;
      bool over = false;
      for (int b = 0; b < c.bandCount; ++b) {
        const int begin = c.start[b], end = c.start[b + 1];
        if (w.none[b] || b >= c.n) {
          for (int k = begin; k < end; ++k) g.ix[k] = 0;
          continue;
        }
        int t = 0;
        if (b < nsf) {
          t = g.sf[b] << (s + 1);
          if (g.preflag && !isShort) t += kPretab[b] << (s + 1);
          if (isShort) t += 8 * g.subGain[b % 3];
        }
        const float f = std::pow(2.0f, 0.1875f * static_cast<float>(t - gg));
        for (int k = begin; k < end; ++k) {
          int ix = static_cast<int>(w.xr34[k] * f + 0.4054f);
          if (ix > 8191) over = true;
          g.ix[k] = c.lines[k] < 0 ? -ix : ix;
        }
      }
      for (int k = c.start[c.bandCount]; k < kLines; ++k) g.ix[k] = 0;
      if (!over) {
        Layout(c, *r, longStart, shortStart, g);
        if (g.part23 < budget || (budget == 0 && g.part23 == 0)) break;
      }
      if (gg < kMaxGain) {
        ++gg;
        continue;
      }
      // At the gain limit: drop the scalefactors, then the lines.
      if (!cleared) {
        cleared = true;
        std::fill(g.sf, g.sf + 39, 0);
        g.preflag = 0;
        g.subGain[0] = g.subGain[1] = g.subGain[2] = 0;
        CompressScalefactors(q->version, g, isShort);
        continue;
      }
      std::fill(g.ix, g.ix + kLines, 0);
      Layout(c, *r, longStart, shortStart, g);
      break;
    }
    g.gain = gg;
    gr->bits += g.part23;
  }
  q->lastSteps += steps;
  rc.lastBits = gr->bits;
}

}  // namespace cenc
