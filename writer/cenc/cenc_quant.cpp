// Quantiser and rate control: perceptual-entropy bit demand, threshold
// raising, scalefactors and the global-gain loop.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoding/tables/mpa_tables.h"
#include "writer/cenc/cenc_internal.h"

namespace cenc {
namespace {

// Turns the spectral lines and masking thresholds of one granule into integers, scalefactors and a
// gain that fit a bit budget. QuantiseGranule measures the demand as perceptual entropy, raises
// the thresholds in place when rate control grants less, and splits the bits between the channels.
// Per channel it derives steps from the thresholds, then raises the gain until the size from
// CompressScalefactors (part2) and Layout (Huffman bits on top) is below the budget. Channel 0
// must be finished first, since intensity coding reads its lines. Rate-control state carries over,
// so InitQuantiser comes first and granules go in order.
const int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                          {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
constexpr int kMaxGain = 105;  // global_gain field = gain + 150 <= 255

// Anything from 16 up gives 5, so the width is enough for values up to 31.
int BitsFor(int v) { return v == 0 ? 0 : v == 1 ? 1 : v < 4 ? 2 : v < 8 ? 3 : v < 16 ? 4 : 5; }

// Scratch data of one channel: xr34 is |line|^0.75, nl the effective number of lines in a band,
// and step the coarsest gain a band tolerates, where 4 more doubles the quantiser step. A band
// with none set is coded as zeros.
struct ChannelWork {
  float xr34[kLines];
  int none[39];
  int step[39];
  float pe[39];
  float nl[39];
  float lgE[39];
};

// Estimates the bits of a band from g, its energy-to-threshold ratio in log2. The two formulas
// meet at g = 3, where both give 3 bits per effective line. The outputs split the result as
// constPart - active * log2(threshold), which lets the caller solve for a threshold change. With
// energy 1024, threshold 64 and nl 10, the entropy is 40, constPart 100 and active 10: 100 - 10 *
// 6 = 40.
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

void Layout(const ChannelResult& c, const int* longStart, const int* shortStart,
            Granule::Ch& g) {
  // The spectrum is split from the top: zero pairs are dropped, then groups of four lines no
  // larger than 1 become count1 quads, and what is left are big values counted in pairs. Since i
  // falls by 2 or 4 from 576 it stays even, so i / 2 is exact.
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
    // Roughly a third of the bands in use goes to each region: 12 bands give r0 = 4 and r1 = 4,
    // with 4 left over. The limits 16 and 8 keep r0 - 1 and r1 - 1 within their 4-bit and 3-bit
    // fields.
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
    // Blocks other than type 0 have a fixed first boundary and no third region: the second one
    // runs to the end of the spectrum, so the loop below gives region 2 table 0 and no bits.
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
  // part2 must be up to date here, so CompressScalefactors has to run before Layout whenever the
  // scalefactors change.
  g.part23 = g.part2 + bits;
}

// Levels 1 and 2: every region0/region1 split of a long block, the one
// with the fewest Huffman bits kept.
void SearchRegions(const int* longStart, Granule::Ch& g) {
  const int big = 2 * g.bigValues;
  if (g.blockType != 0 || big == 0) return;
  auto regionBits = [&](int begin, int end, int* table) {
    end = std::min(end, big);
    if (end <= begin) {
      *table = 0;
      return 0;
    }
    int bits = 0;
    *table = ChooseTable(g.ix, begin, end, &bits);
    return bits;
  };
  // The present cost is counted again without count1 and scalefactor bits, because those are the
  // same for every split and only the difference matters.
  int oldBits = 0;
  for (int k = 0, begin = 0; k < 3; ++k) {
    const int end = std::min(g.regionEnd[k], big);
    if (end > begin) oldBits += CountPairs(g.ix, begin, end, g.tableSelect[k]);
    begin = std::max(begin, end);
  }
  int best = oldBits, bestR0 = -1, bestR1 = -1, bestT[3] = {};
  int tail[23], tailTable[23];
  // The last region depends only on where it starts, so its cost is worked out once per band
  // boundary instead of inside the double loop.
  for (int start = 0; start <= 22; ++start) tail[start] = regionBits(longStart[start], kLines, &tailTable[start]);
  for (int r0 = 1; r0 <= 16; ++r0) {
    int t0 = 0;
    const int b0 = regionBits(0, longStart[r0], &t0);
    // Further regions can only add bits, so a first region that already costs as much as the best
    // split rules out every r1.
    if (b0 >= best) continue;
    for (int r1 = 1; r1 <= 8 && r0 + r1 <= 22; ++r1) {
      int t1 = 0;
      const int b1 = regionBits(longStart[r0], longStart[r0 + r1], &t1);
      const int total = b0 + b1 + tail[r0 + r1];
      if (total < best) {
        best = total;
        bestR0 = r0;
        bestR1 = r1;
        bestT[0] = t0;
        bestT[1] = t1;
        bestT[2] = tailTable[r0 + r1];
      }
    }
  }
  if (bestR0 < 0) return;
  g.region0 = bestR0 - 1;
  g.region1 = bestR1 - 1;
  g.regionEnd[0] = longStart[bestR0];
  g.regionEnd[1] = longStart[bestR0 + bestR1];
  g.regionEnd[2] = kLines;
  for (int k = 0; k < 3; ++k) g.tableSelect[k] = bestT[k];
  // Only the saving is taken off, which leaves the scalefactor and count1 bits inside part23
  // intact.
  g.part23 -= oldBits - best;
}

// Scalefactor bits and scalefac_compress of the current scalefactors.
// `illegal` marks the bands of channel 1 of an MPEG-2/2.5 intensity
// granule that must carry the largest value of their partition; `none`
// the bands whose lines are all zero (their scalefactor is free).
void CompressScalefactors(int version, Granule::Ch& g, bool shortBlock, bool intensityCh1 = false,
                          const bool* illegal = nullptr, const int* none = nullptr) {
  int sizes[4] = {shortBlock ? 9 : 6, shortBlock ? 9 : 5, shortBlock ? 9 : 5, shortBlock ? 9 : 5};
  if (intensityCh1) {
    const int is[4] = {shortBlock ? 12 : 7, shortBlock ? 12 : 7, shortBlock ? 12 : 7, 0};
    std::copy(is, is + 4, sizes);
  }
  int need[4] = {};
  int idx = 0;
  for (int p = 0; p < 4; ++p) {
    g.partSize[p] = sizes[p];
    bool hasIllegal = false;
    for (int k = 0; k < sizes[p]; ++k, ++idx) {
      need[p] = std::max(need[p], BitsFor(g.sf[idx]));
      if (illegal && illegal[idx]) hasIllegal = true;
    }
    if (intensityCh1) {
      // At least one bit is needed for the largest value of a partition to differ from 0, which is
      // itself a valid position.
      if (sizes[p] > 0) need[p] = std::max(need[p], 1);
      // The largest value must lie above every position of the partition.
      if (hasIllegal) {
        // The mark for no intensity is the all-ones value, so the width must hold top + 1. With a
        // top of 7, BitsFor(8) gives 4 bits and the mark becomes 15; 3 bits would make it 7 and
        // clash with the real position.
        int top = 0;
        for (int k = idx - sizes[p]; k < idx; ++k)
          if (!illegal[k]) top = std::max(top, g.sf[k]);
        need[p] = std::max(need[p], BitsFor(top + 1));
      }
    }
  }
  if (version == 0) {
    // MPEG-1 has just two widths, for long bands 0 to 10 and 11 to 20, and only the pairs in
    // kSlen. The cheapest pair need not be the tightest first width: for needs of 2 and 0, code 8
    // (2, 1) costs 22 + 10 = 32 bits and beats code 4 (3, 0) with 33.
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
  } else if (!intensityCh1) {
    g.preflag = 0;
    // The widths 4, 4, 3 and 3 match the limits of 15 and 7 that QuantiseGranule applies to the
    // scalefactors, so the cut loses nothing for values from there.
    for (int p = 0; p < 4; ++p) g.slen[p] = std::min(need[p], p < 2 ? 4 : 3);
    g.sfCompress = 80 * g.slen[0] + 16 * g.slen[1] + 4 * g.slen[2] + g.slen[3];
    // The second partition table of MPEG-2 (codes 400 to 499) when it is
    // cheaper: its last partition must be all zero.
    const int alt[4] = {shortBlock ? 9 : 6, shortBlock ? 9 : 5, shortBlock ? 12 : 7, shortBlock ? 6 : 3};
    int altNeed[4] = {};
    for (int p = 0, i = 0; p < 4; ++p)
      for (int k = 0; k < alt[p]; ++k, ++i) altNeed[p] = std::max(altNeed[p], BitsFor(g.sf[i]));
    if (altNeed[3] == 0 && altNeed[2] <= 3 && altNeed[0] <= 4 && altNeed[1] <= 4) {
      const int bits0 = sizes[0] * g.slen[0] + sizes[1] * g.slen[1] + sizes[2] * g.slen[2] + sizes[3] * g.slen[3];
      const int bits1 = alt[0] * altNeed[0] + alt[1] * altNeed[1] + alt[2] * altNeed[2];
      if (bits1 < bits0) {
        for (int p = 0; p < 4; ++p) {
          g.partSize[p] = alt[p];
          g.slen[p] = altNeed[p];
        }
        g.sfCompress = 400 + 20 * g.slen[0] + 4 * g.slen[1] + g.slen[2];
      }
    }
    // The third table (codes 500 to 511) sets the preflag: a decoder adds
    // the pretab to long bands 11 to 20, so those are coded without it.
    const uint8_t* third = mpa_lsf_sfb_partitions[2][shortBlock ? 1 : 0];
    int sf3[39];
    // The pretab is taken off a copy, since g.sf may change only once this table has proved both
    // possible and cheaper. A coded band below its pretab value rules the table out, while an
    // all-zero band is simply held at 0.
    std::copy(g.sf, g.sf + 39, sf3);
    bool fits = true;
    if (!shortBlock)
      for (int b = 11; b < 21; ++b) {
        if (none && none[b])
          sf3[b] = std::max(0, sf3[b] - mpa_pretab[b]);
        else if (sf3[b] >= mpa_pretab[b])
          sf3[b] -= mpa_pretab[b];
        else
          fits = false;
      }
    int need3[2] = {};
    for (int p = 0, i = 0; p < 2; ++p)
      for (int k = 0; k < third[p]; ++k, ++i) need3[p] = std::max(need3[p], BitsFor(sf3[i]));
    if (fits && need3[0] <= 3 && need3[1] <= 2) {
      int bitsNow = 0;
      for (int p = 0; p < 4; ++p) bitsNow += g.partSize[p] * g.slen[p];
      if (third[0] * need3[0] + third[1] * need3[1] < bitsNow) {
        for (int p = 0; p < 4; ++p) {
          g.partSize[p] = third[p];
          g.slen[p] = p < 2 ? need3[p] : 0;
        }
        g.sfCompress = 500 + 3 * g.slen[0] + g.slen[1];
        g.preflag = 1;
        std::copy(sf3, sf3 + 39, g.sf);
      }
    }
  } else {
    g.slen[0] = std::min(need[0], 4);
    g.slen[1] = std::min(need[1], 5);
    g.slen[2] = std::min(need[2], 5);
    g.slen[3] = 0;
    // Three widths are packed in mixed radix and the lowest bit is set, the intensity scale flag
    // of the format: widths 3, 2 and 1 give 2 * (108 + 12 + 1) + 1 = 243.
    g.sfCompress = 2 * (36 * g.slen[0] + 6 * g.slen[1] + g.slen[2]) + 1;
    idx = 0;
    // The marks can be written only now, because their value depends on the width just chosen for
    // the partition.
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < sizes[p]; ++k, ++idx)
        if (illegal && illegal[idx]) g.sf[idx] = (1 << g.slen[p]) - 1;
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
    // Each row holds a quality, the entropy constant and an equivalent bitrate per channel, with
    // linear steps between rows. Quality 50 takes k = 2 and f = 0.5, giving 1025 and 60000. The
    // cap on k lets quality 100 reach the last row as f = 1 instead of reading past it.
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
  // These ratios cap how far a threshold may rise relative to the band energy. At 64000 bit/s, lo
  // is 0.01 and hi is 0.5, which lifts the first three long entries and lowers the 0.63 ones. The
  // inner min is needed because lo exceeds hi at very low bitrates and std::clamp requires ordered
  // bounds.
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
      // Measures how evenly the energy is spread. Four lines of 1 with energy 4 count as 4 lines;
      // a single line of 2 in a band of the same width and energy gives 1.41, rounded to 1. Bands
      // at or below their threshold count as 0 and so add no entropy.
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
    // The logarithm flattens high demand: with a constant of 1025, an entropy of 1025 is granted
    // about 710.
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
      // Both ramps depend on the reservoir fill. For long blocks with g = 1, a fill of 0.2 or less
      // makes fac run from 0.7 at peMin to 0.97 at peMax; a fill of 0.9 or more makes it run from
      // 1.05 to 1.5.
      const double save = g * (u[3] - (u[3] - u[2]) / (u[1] - u[0]) * (std::clamp(fill, u[0], u[1]) - u[0]));
      const double spend = u[6] + (u[7] - u[6]) / (u[5] - u[4]) * (std::clamp(fill, u[4], u[5]) - u[4]);
      const double span = std::max(rc.peMax - rc.peMin, 1e-9);
      fac = (spend * g + save) / span * (std::clamp(peSum, rc.peMin, rc.peMax) - rc.peMin) + 1 - save;
      if (peSum > rc.peMax) {
        // The lower bound has to move first, as it uses the old upper bound that the next line
        // replaces. fac was computed before this, so a granule is judged by the range its
        // predecessors left.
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
      // Keeps the range at least a quarter of the current entropy wide, split around it in
      // proportion to the old distances. Without this, steady input would shrink the range and
      // make fac jump at small changes.
      if (rc.peMax - rc.peMin < 0.25 * peSum) {
        const double e = std::max(peSum - rc.peMin, 0.0), f = std::max(rc.peMax - peSum, 0.0);
        if (e + f > 0) {
          rc.peMax = peSum + 0.25 * peSum * f / (e + f);
          rc.peMin = std::max(0.0, peSum - 0.25 * peSum * e / (e + f));
        }
      }
    }
    // Ties the grant to the bits really at hand: with b = 0 the factor cannot exceed 0.9, and with
    // b = a it may reach 1.85.
    if (a > 0) fac = std::min(fac, 0.95 * b / a + 0.9);
    const double T = a * fac * 1.18;
    // Correction of the PE-to-bits relation from the last granule.
    const double Tl = rc.lastTarget, Bl = rc.lastBits, D = 1.18 * Bl, low = std::min(T, peSum);
    // The last granule is a usable guide only if it spent bits, had a similar target and came
    // within about 20 percent of it; otherwise the correction starts over at 1.
    if (Bl < 1 || low >= 1.5 * Tl || low <= 0.7 * Tl || Tl >= 1.2 * D || Tl <= 0.8 * D) {
      rc.correction = 1.0;
    } else {
      // A value below 1 means the last granule cost more than its target. A target of 1180 that
      // took 1100 bits gives 1180 / 1298 = 0.909 and moves a correction of 1 to 0.982. If the
      // error changes side, the old correction is dropped before blending.
      const double qf = Tl / D;
      if ((qf - 1) * (rc.correction - 1) < 0) rc.correction = 1.0;
      rc.correction = std::clamp(0.8 * rc.correction + 0.2 * qf, 0.85, 1.15);
    }
    desired = T * rc.correction;
    rc.lastTarget = T;
  }
  // Raise the thresholds so that the perceptual entropy meets the demand.
  if (desired < peSum) {
    bool activeBand[2][39] = {}, prot[2][39] = {};
    float thr0[2][39], t4[2][39];
    for (int ch = 0; ch < nch; ++ch) {
      ChannelResult& c = r->ch[ch];
      for (int b = 0; b < c.n; ++b) {
        thr0[ch][b] = c.thr[b];
        t4[ch][b] = std::pow(c.thr[b], 0.25f);
        bool act = true;
        // Bands far weaker than the other channel's or than their lower neighbours are marked
        // inactive, which exempts them from the energy cap when the thresholds rise.
        if (nch == 2 && r->midSide && 10 * c.energy[b] < r->ch[1 - ch].energy[b]) act = false;
        if (c.windows == 1) {
          if (b >= 1 && c.energy[b] < 0.05f * c.energy[b - 1]) act = false;
          if (b >= 2 && c.energy[b] < 0.005f * c.energy[b - 2]) act = false;
        }
        activeBand[ch][b] = act;
      }
    }
    // PE, constant part and active lines of the bands (all, or only the
    // unprotected ones) at the current thresholds.
    auto measure = [&](bool unprotectedOnly, double* pSum, double* cSum, double* nSum) {
      *pSum = *cSum = *nSum = 0;
      for (int ch = 0; ch < nch; ++ch) {
        const ChannelResult& c = r->ch[ch];
        for (int b = 0; b < c.n; ++b) {
          if (unprotectedOnly && prot[ch][b]) continue;
          double cp, ac;
          *pSum += BandPe(c, b, work[ch].nl[b], &cp, &ac);
          *cSum += cp;
          *nSum += ac;
        }
      }
    };
    auto ratioOf = [&](const ChannelResult& c, int b) { return c.windows == 3 ? rc.rShort[b / 3] : rc.rLong[b]; };
    auto apply = [&](double red, bool unprotectedOnly) {
      for (int ch = 0; ch < nch; ++ch) {
        ChannelResult& c = r->ch[ch];
        for (int b = 0; b < c.n; ++b) {
          if (unprotectedOnly && prot[ch][b]) continue;
          if (!(c.energy[b] > thr0[ch][b])) continue;
          // One amount is added to the fourth root of each threshold. It starts from the saved t4
          // and not from c.thr, so red must be the total rise and a repeated call does not
          // compound. A band stopped by its cap is protected, but never drops below its original
          // threshold.
          double t = std::pow(std::max(0.0, red + t4[ch][b]), 4.0);
          const double cap = static_cast<double>(c.energy[b]) * ratioOf(c, b);
          if (t > cap && activeBand[ch][b]) {
            t = std::max(cap, static_cast<double>(thr0[ch][b]));
            prot[ch][b] = true;
          }
          c.thr[b] = static_cast<float>(t);
        }
      }
    };
    double P = 0, C = 0, N = 0;
    measure(false, &P, &C, &N);
    double red = 0;
    if (N > 0) {
      // Solves P = C - 4N * log2(t^0.25) for one common threshold, before and after. With C = 100,
      // N = 10, P = 40 and a demand of 20, red is 4 - 2.83 = 1.17, taking a threshold of 64 to
      // 256. At energy 1024 that band then costs 24.4 and not 20, as it fell below g = 3, hence
      // the passes that follow.
      red = std::pow(2.0, (C - desired) / (4 * N)) - std::pow(2.0, (C - P) / (4 * N));
      apply(red, false);
      // Once more over the unprotected bands, with the demand less what the
      // protected bands still need.
      double Pall = 0, Call = 0, Nall = 0, Pu = 0, Cu = 0, Nu = 0;
      measure(false, &Pall, &Call, &Nall);
      measure(true, &Pu, &Cu, &Nu);
      const double desiredU = desired - (Pall - Pu);
      if (Nu > 0 && desiredU < Pu) {
        red += std::pow(2.0, (Cu - desiredU) / (4 * Nu)) - std::pow(2.0, (Cu - Pu) / (4 * Nu));
        apply(red, true);
      }
      // Spread what is left in proportion to the active lines.
      measure(false, &Pall, &Call, &Nall);
      const double diff = desired - Pall;
      // If the passes overshot, diff is positive and the thresholds come down again, in protected
      // bands too; otherwise those bands are left out of the further rise.
      const bool all = Pall < desired;
      double wSum = 0;
      double w[2][39] = {}, lines[2][39] = {};
      for (int ch = 0; ch < nch; ++ch) {
        const ChannelResult& c = r->ch[ch];
        for (int b = 0; b < c.n; ++b) {
          if (!all && prot[ch][b]) continue;
          double cp, ac;
          BandPe(c, b, work[ch].nl[b], &cp, &ac);
          if (ac <= 0) continue;
          lines[ch][b] = ac;
          w[ch][b] = ac / (red + t4[ch][b] + 1e-20);
          wSum += w[ch][b];
        }
      }
      if (wSum > 0)
        for (int ch = 0; ch < nch; ++ch) {
          ChannelResult& c = r->ch[ch];
          for (int b = 0; b < c.n; ++b) {
            if (lines[ch][b] <= 0) continue;
            // Here k is the change in log2 of the threshold. A band carrying the whole of diff =
            // -20 with 10 active lines gets k = 2, so its threshold grows fourfold and its entropy
            // falls by 10 * 2. Dividing the weights by the fourth root favours bands with low
            // thresholds.
            const double k = std::min(20.0, -diff * (w[ch][b] / wSum) / lines[ch][b]);
            double t = c.thr[b] * std::pow(2.0, k);
            const double cap = static_cast<double>(c.energy[b]) * ratioOf(c, b);
            if (t > cap && activeBand[ch][b]) {
              t = cap;
              prot[ch][b] = true;
            }
            c.thr[b] = static_cast<float>(t);
          }
        }
    }
  }
  // Channel bits.
  int chBits[2] = {};
  for (int ch = 0; ch < nch; ++ch) {
    // Each channel is sure of a tenth. In stereo, an entropy split of 75 to 25 becomes 0.7 to 0.3,
    // a mono channel gets 1.0, and two silent channels get half each.
    const double share = peSum > 0 ? (1 - 0.1 * nch) * pe[ch] / peSum + 0.1 : 1.0 / nch;
    double bits;
    if (q->vbr)
      bits = std::floor(q->largest * share);
    else
      bits = std::floor((q->balance + q->meanGranule + q->level - q->meanFrame) * share);
    if (hardLimit >= 0) bits = std::min(bits, std::floor((hardLimit - usedInFrame) * (nch == 2 ? share : 1.0)));
    // Because the gain loop accepts only sizes strictly below the budget, 4096 here keeps part23
    // at 4095 or less, the largest value its 12-bit field can hold.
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
    const bool isIntensity = ch == 1 && r->intensity;
    const bool isCh1 = isIntensity && q->version != 0;
    int longStart[23], shortStart[14];
    // Band starts in line units for the region layout.
    if (!isShort) {
      for (int i = 0; i <= 22; ++i) longStart[i] = c.start[i];
    } else {
      for (int i = 0; i <= 22; ++i) longStart[i] = 0;
      // Short entries are band-window pieces, three per band, so every third start divided by 3 is
      // the band start within one window.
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
      // With a power-law quantiser, the noise of a band is about 4/27 * 2^(3 * step / 8) times the
      // sum of sqrt|line|. Setting that equal to the threshold gives this formula, where 6.75 is
      // 27/4. If 6.75 * thr / s is 8, the step is 8, a quantiser step of 4.
      const int st1 = static_cast<int>(std::lround(8.0 / 3.0 * std::log2(6.75 * c.thr[b] / s)));
      // The second bound keeps the band's peak within reach of the integer limit of 8191, however
      // low the threshold is.
      const int st2 = static_cast<int>(std::ceil(4 * std::log2(std::max(m, 1e-30)) - 69.33295));
      w.none[b] = 0;
      w.step[b] = std::max(st1, st2);
      // The gain follows the coarsest band, because scalefactors can only make a band finer than
      // the gain, not coarser.
      gg = std::max(gg, w.step[b]);
      ++coded;
    }
    if (coded == 0) gg = 0;
    gg = std::clamp(gg, -150 + 0, kMaxGain);
    // Scalefactors.
    int s = 0;
    const int ggEstimate = gg;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int unit = 1 << (s + 1);
      // Raise the largest step by 2^s when at least half of the coded bands
      // would otherwise round their scalefactor up.
      gg = ggEstimate;
      if (coded > 0) {
        int roundUp = 0;
        for (int b = 0; b < nsf; ++b)
          if (!w.none[b] && ((gg - w.step[b]) % unit) * 2 >= unit) ++roundUp;
        if (2 * roundUp >= coded) gg = std::min(kMaxGain, gg + (1 << s));
      }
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
          // One unit of subblock gain is worth 8 gain steps for a whole window, so what its coded
          // bands have in common is moved there and the scalefactors shrink. Bands coded as zeros
          // are ignored, or their v of 0 would hold the minimum at 0.
          g.subGain[win] = std::min(7, mn / 8);
          for (int b = win; b < nsf; b += 3)
            if (!w.none[b]) v[b] = std::max(0, v[b] - 8 * g.subGain[win]);
        }
      } else if (q->version == 0 && coded > 0 && !r->intensity) {
        bool all = true;
        for (int b = 11; b < 21; ++b)
          if (!w.none[b] && v[b] < mpa_pretab[b] * unit) all = false;
        bool anyCoded = false;
        for (int b = 11; b < 21; ++b) anyCoded |= !w.none[b];
        if (all && anyCoded) {
          g.preflag = 1;
          for (int b = 11; b < 21; ++b)
            if (!w.none[b]) v[b] -= mpa_pretab[b] * unit;
        }
      }
      // Rounds to the nearest scalefactor, halves upwards: with s = 0, a gap of 5 becomes 3, which
      // makes the band 6 steps finer.
      for (int b = 0; b < nsf; ++b) g.sf[b] = (v[b] + (1 << s)) >> (s + 1);
      int excess = 0;
      for (int b = 0; b < nsf; ++b) {
        int limit;
        if (isCh1) {
          const int part = isShort ? b / 12 : b / 7;
          limit = part == 0 ? 15 : 31;
        } else {
          const int part = isShort ? b / 9 : (b < 6 ? 0 : b < 11 ? 1 : b < 16 ? 2 : 3);
          limit = part < 2 ? 15 : 7;
        }
        excess = std::max(excess, g.sf[b] - limit);
      }
      // Doubling the scalefactor unit is tried first, and the whole derivation restarts from
      // ggEstimate because the rounding and the preflag depend on the unit.
      if (excess > 0 && s == 0) {
        s = 1;
        continue;
      }
      if (excess > 0) {
        // Lowering the gain by the same amount leaves a band's effective step unchanged. An excess
        // of 3 with unit 4 takes 12 off the gain; bands held at 0 come out finer than asked.
        for (int b = 0; b < nsf; ++b) g.sf[b] = std::max(0, g.sf[b] - excess);
        gg -= excess * unit;
      }
      break;
    }
    g.sfScale = s;
    // Keeps the scalefactors the quantiser works with. g.sf cannot serve, since it gets
    // overwritten by intensity positions, marks and the pretab removal of the MPEG-2 table.
    int sfq[39];
    std::copy(g.sf, g.sf + 39, sfq);
    bool illegal[39] = {};
    // Channel 1 of an intensity granule: the positions of the intensity
    // bands, and a no-intensity position on the bands just below them whose
    // lines all quantise to zero (a decoder reads those as intensity bands).
    auto intensityScalefactors = [&]() {
      if (!isIntensity) return;
      std::fill(illegal, illegal + 39, false);
      const int windows = isShort ? 3 : 1;
      const int nBand = isShort ? c.n / 3 : c.n;
      for (int win = 0; win < windows; ++win) {
        const int first = std::min(r->firstIs[win], nBand);
        auto idxOf = [&](int band) { return isShort ? band * 3 + win : band; };
        const int last = isShort ? 12 : 21;
        for (int band = first; band < nBand && band < (isShort ? 12 : 21); ++band) g.sf[idxOf(band)] = r->isPos[idxOf(band)];
        for (int band = first - 1; band >= 0; --band) {
          const int idx = idxOf(band);
          if (idx >= nsf) continue;
          bool zero = true, zero0 = true;
          for (int k = c.start[idx]; k < c.start[idx + 1]; ++k) {
            zero &= g.ix[k] == 0;
            zero0 &= gr->ch[0].ix[k] == 0;
          }
          if (!zero) break;
          // The last band takes this band's position: both must be silent
          // in channel 0 for position 0 to stand in for no intensity.
          if (band == last - 1) {
            const int lastIdx = idxOf(last);
            for (int k = c.start[lastIdx]; k < c.start[lastIdx + 1]; ++k) zero0 &= gr->ch[0].ix[k] == 0;
          }
          // In MPEG-1, position 7 means no intensity. If channel 0 is silent there as well,
          // position 0 has nothing to pan and can take fewer bits. For the lower rates the band is
          // only marked, as CompressScalefactors knows the value.
          if (q->version == 0)
            g.sf[idx] = zero0 ? 0 : 7;
          else
            illegal[idx] = true;
        }
      }
    };
    // A decoder gives the last band (it has no scalefactor) the position of
    // the band below once channel 1's lines there are all zero. Where the
    // band below carries lines, that value is a scalefactor, not a position,
    // and channel 0's lines in the last band would be panned by it: one line
    // of the last band stays coded to keep the band out of intensity.
    auto keepLastBand = [&]() {
      if (!isIntensity) return;
      const int windows = isShort ? 3 : 1;
      const int nBand = isShort ? c.n / 3 : c.n;
      const int last = isShort ? 12 : 21;
      if (nBand <= last) return;
      for (int win = 0; win < windows; ++win) {
        if (r->firstIs[win] < last) continue;  // coded as intensity with the band below
        const int idx = isShort ? last * 3 + win : last;
        const int below = isShort ? (last - 1) * 3 + win : last - 1;
        bool zero = true, zero0 = true, belowZero = true;
        int peak = c.start[idx];
        for (int k = c.start[idx]; k < c.start[idx + 1]; ++k) {
          zero &= g.ix[k] == 0;
          zero0 &= gr->ch[0].ix[k] == 0;
          if (w.xr34[k] > w.xr34[peak]) peak = k;
        }
        for (int k = c.start[below]; k < c.start[below + 1]; ++k) belowZero &= g.ix[k] == 0;
        if (zero && !zero0 && !belowZero) g.ix[peak] = c.lines[peak] < 0 ? -1 : 1;
      }
    };
    // Cleared lines make the first call treat the bands below the intensity range as silent; the
    // passes below redo this with real lines.
    std::fill(g.ix, g.ix + kLines, 0);
    intensityScalefactors();
    CompressScalefactors(q->version, g, isShort, isCh1, illegal, w.none);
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
          t = sfq[b] << (s + 1);
          // In MPEG-1 the pretab was already removed from sfq, so it is added back here. In MPEG-2
          // the preflag is set by CompressScalefactors while sfq still holds the full values, and
          // adding it would count it twice.
          if (g.preflag && !isShort && q->version == 0) t += mpa_pretab[b] << (s + 1);
          if (isShort) t += 8 * g.subGain[b % 3];
        }
        const float f = std::pow(2.0f, 0.1875f * static_cast<float>(t - gg));
        for (int k = begin; k < end; ++k) {
          // t - gg is scaled by 3/16, a quarter power of two raised to 0.75: a gain of 16 with t =
          // 0 multiplies xr34 by 1/8. The offset rounds up only from a fraction of about 0.595, so
          // 1.59 becomes 1 and 1.60 becomes 2.
          int ix = static_cast<int>(w.xr34[k] * f + 0.4054f);
          if (ix > 8191) over = true;
          g.ix[k] = c.lines[k] < 0 ? -ix : ix;
        }
      }
      for (int k = c.start[c.bandCount]; k < kLines; ++k) g.ix[k] = 0;
      keepLastBand();
      if (!over) {
        // Which bands are silent changes with the gain, so positions, marks and part2 are rebuilt
        // on each pass. They start from sfq because the previous pass left its own positions in
        // g.sf.
        if (isIntensity) {
          std::copy(sfq, sfq + 39, g.sf);
          intensityScalefactors();
          CompressScalefactors(q->version, g, isShort, isCh1, illegal, w.none);
        }
        Layout(c, longStart, shortStart, g);
        // An overflowing pass never gets here. A budget of 0 could not be met by the strict
        // comparison, hence the separate case for an empty channel.
        if (g.part23 < budget || (budget == 0 && g.part23 == 0)) break;
      }
      // Each step makes the quantiser about 19 percent coarser. The loop ends because the gain
      // stops at kMaxGain, the scalefactors are cleared once, and the pass after that leaves
      // through the break.
      if (gg < kMaxGain) {
        ++gg;
        continue;
      }
      // At the gain limit: drop the scalefactors, then the lines.
      if (!cleared) {
        cleared = true;
        std::fill(sfq, sfq + 39, 0);
        std::copy(sfq, sfq + 39, g.sf);
        g.preflag = 0;
        g.subGain[0] = g.subGain[1] = g.subGain[2] = 0;
        intensityScalefactors();
        CompressScalefactors(q->version, g, isShort, isCh1, illegal, w.none);
        continue;
      }
      // With no lines left, part23 is just the scalefactor bits; if even those exceed the budget,
      // the positions and marks go as well.
      std::fill(g.ix, g.ix + kLines, 0);
      std::copy(sfq, sfq + 39, g.sf);
      intensityScalefactors();
      CompressScalefactors(q->version, g, isShort, isCh1, illegal, w.none);
      Layout(c, longStart, shortStart, g);
      if (g.part23 > budget) {
        std::fill(g.sf, g.sf + 39, 0);
        std::fill(illegal, illegal + 39, false);
        CompressScalefactors(q->version, g, isShort, isCh1, illegal, w.none);
        Layout(c, longStart, shortStart, g);
      }
      break;
    }
    // Runs after the gain is settled. It can only lower part23, so the budget still holds, and it
    // must come before the size is added to gr->bits.
    if (q->regionSearch && !isShort) SearchRegions(longStart, g);
    g.gain = gg;
    gr->bits += g.part23;
  }
  q->lastSteps += steps;
  // The next call compares this with lastTarget to correct its demand, so it has to be the final
  // size over both channels.
  rc.lastBits = gr->bits;
}

}  // namespace cenc
