#include "encoder/core/quant/enc/l3/scf_code.h"

namespace {

// MPEG-1 scalefac_compress by needed widths, w01 x 4 + w23.
const int32_t kCompressByWidth[20] = {0, 1, 2, 3, 5, 5, 6, 7, 8, 8, 9, 10, 4, 11, 12, 13, 14, 14, 14, 15};
const int32_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
const int32_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// Values per partition [row][long, short, mixed][partition]; MPEG-1 uses row 6.
const int32_t kLayout[7][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},     {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},   {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {8, 9, 9, 9}},
};
// Largest slen per partition of rows 0..5.
const int32_t kSlenLimit[6][4] = {{4, 4, 3, 3}, {4, 4, 3, 0}, {3, 2, 0, 0},
                                  {4, 5, 5, 0}, {3, 3, 3, 0}, {3, 2, 0, 0}};

int32_t Width(int32_t v) {
  int32_t w = 0;
  while (v > 0 && w < 5) {
    ++w;
    v >>= 1;
  }
  return v > 0 ? 6 : w;
}

int32_t Class(int32_t blockType) { return blockType == 2 ? 1 : (blockType == 5 ? 2 : 0); }

// Entries of a granule's band table with the scalefactor index of each band:
// long blocks 22 bands (21 with a scalefactor), short blocks 13 bands by 3,
// mixed blocks the long bands and then short bands 3..12 by 3.
struct Entries {
  int32_t longBands;   // long bands with a scalefactor
  int32_t firstShort;  // first short band (13: none)
  int32_t Short(int32_t band, int32_t window) const { return longBands + 3 * (band - firstShort) + window; }
};

Entries EntriesOf(const GranuleInfo& g) {
  if (g.blockType == 2) return {0, 0};
  if (g.blockType == 5) return {g.longBandsInMixed, 3};
  return {21, 13};
}

// Scalefactors as sent: zero for bands whose largest line quantised to 0.
// zero[k] is set for every entry k (of 39) that quantised to all zeros.
void Settle(int32_t bandCount, const LoopBand* bands, const int32_t* ix, int32_t* sf, bool* zero) {
  for (int32_t b = 0; b < 39; ++b) zero[b] = true;
  for (int32_t b = 0; b < bandCount && b < 39; ++b) {
    int32_t i = bands[b].first;
    const int32_t end = i + bands[b].width;
    while (i < end && ix[i] <= 0) ++i;
    zero[b] = i == end;
    if (i == end) sf[b] = 0;
  }
  for (int32_t b = bandCount; b < 39; ++b) sf[b] = 0;
}

// Intensity right channel: bands from the intensity start carry their
// positions (kind 1); the all-zero bands below, down to the first band with
// a coded line, fall in a decoder's intensity region too and carry no
// position (kind 2). The band above the last scalefactor band decides like
// any other whether the region reaches down at all.
void MarkIntensity(const GranuleInfo& g, const bool* zero, int32_t* sf, int32_t* kind) {
  const Entries e = EntriesOf(g);
  // Long part from `top` down (entries = band numbers); false when a coded
  // line stops the region.
  auto longPart = [&](int32_t start, int32_t top) {
    for (int32_t b = top; b >= 0; --b) {
      if (b >= start) {
        if (b < e.longBands) {
          sf[b] = g.intensityPos[b];
          kind[b] = 1;
        }
        continue;
      }
      if (!zero[b]) return;
      if (b < e.longBands) kind[b] = 2;
    }
  };
  if (e.firstShort == 13) {
    longPart(g.intensityBound[0], 21);
    return;
  }
  bool shortData = false;
  for (int32_t w = 0; w < 3; ++w) {
    const int32_t start = g.intensityBound[1 + w];
    for (int32_t b = 12; b >= e.firstShort; --b) {
      const int32_t k = e.Short(b, w);
      if (b >= start) {
        if (b < 12) {
          sf[k] = g.intensityPos[k];
          kind[k] = 1;
        }
        continue;
      }
      if (!zero[k]) {
        shortData = true;
        break;
      }
      if (b < 12) kind[k] = 2;
    }
  }
  // A mixed block's long part only when no short window holds a line.
  if (e.longBands > 0 && !shortData) longPart(e.longBands, e.longBands - 1);
}

// Value sent for a band without an intensity position.
constexpr int32_t kNoPosition = 7;

// Needed value of each partition of a layout.
void NeededValues(const int32_t* sf, const int32_t* kind, const int32_t* layout, int32_t* values) {
  int32_t k = 0;
  for (int p = 0; p < 4; ++p) {
    int32_t v = 0;
    for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k) {
      const int32_t need = kind[k] == 0 ? sf[k] : (kind[k] == 1 ? sf[k] + 1 : kNoPosition);
      if (need > v) v = need;
    }
    values[p] = v;
  }
}

// Chooses the layout; returns part2 bits. `sf` may be clamped to the layout
// and receives the values of the kind-2 bands.
int32_t Code(GranuleInfo* g, int32_t* sf, const int32_t* kind) {
  const int32_t cls = Class(g->blockType);
  int32_t need[4], w[4];
  if (!g->mpeg2) {
    const int32_t* layout = kLayout[6][cls];
    const int32_t most[4] = {15, 15, 7, 7};
    int32_t k = 0;
    for (int p = 0; p < 4; ++p)
      for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
        if (kind[k] == 0 && sf[k] > most[p]) sf[k] = most[p];
    NeededValues(sf, kind, layout, need);
    for (int p = 0; p < 4; ++p) w[p] = Width(need[p] < most[p] ? need[p] : most[p]);
    int32_t w01 = w[0] > w[1] ? w[0] : w[1];
    int32_t w23 = w[2] > w[3] ? w[2] : w[3];
    g->scalefacCompress = kCompressByWidth[w01 * 4 + w23];
    const int32_t s1 = kSlen1[g->scalefacCompress], s2 = kSlen2[g->scalefacCompress];
    const int32_t slen[4] = {s1, s1, s2, s2};
    g->part2Bits = 0;
    k = 0;
    for (int p = 0; p < 4; ++p) {
      g->slen[p] = slen[p];
      g->valuesPerPartition[p] = layout[p];
      g->part2Bits += slen[p] * layout[p];
      for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
        if (kind[k] == 2) sf[k] = kNoPosition;
    }
    return g->part2Bits;
  }
  const bool is = g->intensity != 0;
  int32_t rows[3] = {g->preflag ? 2 : 0, g->preflag ? -1 : 1, -1};
  if (is) {
    rows[0] = 3;
    rows[1] = 4;
    rows[2] = 5;
  }
  // Kind-2 bands are sent as 7 (slen 3) at these rates too: 7 is the
  // illegal position 2^slen - 1 of the standard then, and the value that
  // decoders reading a fixed illegal position look for.
  int32_t bestRow = -1, bestCost = 0, bestW[4] = {0, 0, 0, 0};
  for (int32_t row : rows) {
    if (row < 0) continue;
    NeededValues(sf, kind, kLayout[row][cls], need);
    bool fits = true;
    int32_t cost = 0;
    for (int p = 0; p < 4; ++p) {
      w[p] = Width(need[p]);
      if (w[p] > kSlenLimit[row][p]) fits = false;
      cost += w[p] * kLayout[row][cls][p];
    }
    if (fits && (bestRow < 0 || cost < bestCost)) {
      bestRow = row;
      bestCost = cost;
      for (int p = 0; p < 4; ++p) bestW[p] = w[p];
    }
  }
  if (bestRow < 0) {
    // Clamp into the widest row of the class.
    bestRow = is ? 3 : (g->preflag ? 2 : 0);
    const int32_t* layout = kLayout[bestRow][cls];
    int32_t k = 0;
    for (int p = 0; p < 4; ++p) {
      const int32_t most = (1 << kSlenLimit[bestRow][p]) - 1;
      for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
        if (kind[k] == 0 && sf[k] > most) sf[k] = most;
    }
    NeededValues(sf, kind, layout, need);
    bestCost = 0;
    for (int p = 0; p < 4; ++p) {
      const int32_t wp = Width(need[p]);
      bestW[p] = wp < kSlenLimit[bestRow][p] ? wp : kSlenLimit[bestRow][p];
      bestCost += bestW[p] * layout[p];
    }
  }
  const int32_t* s = bestW;
  switch (bestRow) {
    case 0: g->scalefacCompress = 80 * s[0] + 16 * s[1] + 4 * s[2] + s[3]; break;
    case 1: g->scalefacCompress = 400 + 20 * s[0] + 4 * s[1] + s[2]; break;
    case 2: g->scalefacCompress = 500 + 3 * s[0] + s[1]; break;
    case 3: g->scalefacCompress = 36 * s[0] + 6 * s[1] + s[2]; break;
    case 4: g->scalefacCompress = 180 + 16 * s[0] + 4 * s[1] + s[2]; break;
    default: g->scalefacCompress = 244 + 3 * s[0] + s[1]; break;
  }
  if (is) g->scalefacCompress = 2 * g->scalefacCompress + (g->intensityScale & 1);
  int32_t k = 0;
  for (int p = 0; p < 4; ++p) {
    g->slen[p] = s[p];
    g->valuesPerPartition[p] = kLayout[bestRow][cls][p];
    for (int32_t i = 0; i < g->valuesPerPartition[p] && k < 39; ++i, ++k)
      if (kind[k] == 2) sf[k] = (1 << s[p]) - 1;
  }
  g->part2Bits = bestCost;
  return bestCost;
}

}  // namespace

int32_t CountScalefactorBits(int32_t bandCount, const LoopBand* bands, const int32_t* ix, GranuleInfo* info) {
  bool zero[39];
  Settle(bandCount, bands, ix, info->scalefac, zero);
  for (int b = 0; b < 39; ++b) info->bandKind[b] = 0;
  for (int p = 0; p < 4; ++p) info->scfsi[p] = 0;
  if (info->intensity) MarkIntensity(*info, zero, info->scalefac, info->bandKind);
  return Code(info, info->scalefac, info->bandKind);
}

int32_t CountScalefactorBitsOnly(int32_t bandCount, const LoopBand* bands, const int32_t* ix,
                                 const GranuleInfo& info) {
  int32_t sf[39], kind[39] = {};
  bool zero[39];
  for (int b = 0; b < 39; ++b) sf[b] = info.scalefac[b];
  Settle(bandCount, bands, ix, sf, zero);
  GranuleInfo copy = info;
  if (info.intensity) MarkIntensity(info, zero, sf, kind);
  return Code(&copy, sf, kind);
}

int32_t AmplifyScalefactors(int32_t bandCount, const LoopBand* bands, const float* x34, int32_t ampMode,
                            GranuleInfo* info) {
  GranuleInfo g = *info;
  const int32_t n = bandCount < 39 ? (bandCount < 0 ? 0 : bandCount) : 39;
  float threshold = 1.0f;
  if (ampMode == 1) {
    threshold = g.maxNmr;
  } else if (ampMode == 2) {
    bool all = true;
    for (int32_t b = 0; b < n; ++b)
      if (bands[b].energy > bands[b].allowed && !(g.nmr[b] > 1.0f)) all = false;
    threshold = all && g.bandsOverOne > 0 ? g.meanNmrOverOne : 1.0f;
  } else if (ampMode == 3) {
    threshold = 0.0f;
  }
  for (int32_t b = 0; b < n; ++b)
    if (g.nmr[b] >= threshold) ++g.scalefac[b];

  const bool isLong = g.blockType == 0 || g.blockType == 1 || g.blockType == 3;
  if (isLong && !g.intensity && g.preflag == 0 && n >= 20) {
    const int32_t m = n < 22 ? n : 22;
    bool lowZero = g.scalefac[0] == 0 && g.scalefac[1] == 0 && g.scalefac[2] == 0 && g.scalefac[3] == 0;
    if (lowZero && g.scalefac[m - 1] != 0 && g.scalefac[m - 2] != 0) {
      g.preflag = 1;
      for (int32_t b = 0; b < m; ++b)
        if (kLayer3Pretab[b]) g.scalefac[b] = 0;
    } else {
      bool covers = true;
      for (int32_t b = 0; b < m; ++b)
        if (g.scalefac[b] < kLayer3Pretab[b]) covers = false;
      if (covers) {
        g.preflag = 1;
        for (int32_t b = 0; b < m; ++b) g.scalefac[b] -= kLayer3Pretab[b];
      }
    }
  }

  int32_t e = 0;
  for (int32_t b = 0; b < n; ++b)
    if (b == 0 || g.scalefac[b] < e) e = g.scalefac[b];
  if (n > 0 && e >= 1) {
    for (int32_t b = 0; b < n; ++b) g.scalefac[b] -= e;
    g.globalGain -= e * (2 * g.scalefacScale + 2);
  }

  if (g.blockType == 2 || g.blockType == 5) {
    int32_t lo = 7, hi = 0;
    for (int w = 0; w < 3; ++w) {
      lo = g.subblockGain[w] < lo ? g.subblockGain[w] : lo;
      hi = g.subblockGain[w] > hi ? g.subblockGain[w] : hi;
    }
    if (lo == 0 && hi < 7) {
      const int32_t first = g.blockType == 5 ? g.longBandsInMixed : 0;
      for (int w = 0; w < 3; ++w) {
        int32_t t = 0, count = 0;
        for (int32_t i = first + w; i < n; i += 3) {
          t += g.scalefac[i];
          ++count;
        }
        if (count == 0) continue;
        int32_t next = g.subblockGain[w] + (((3 * t / count) * (2 * g.scalefacScale + 2)) >> 3);
        if (next > 7) next = 7;
        const int32_t u = 4 * (next - g.subblockGain[w]) / (g.scalefacScale + 1);
        g.subblockGain[w] = next;
        for (int32_t i = first + w; i < n; i += 3) g.scalefac[i] = g.scalefac[i] > u ? g.scalefac[i] - u : 0;
      }
    }
  }

  // Codable in the widest layout of the granule's class?
  const int32_t cls = Class(g.blockType);
  // (MPEG-2/2.5: row 3 for an intensity right channel, row 2 with preflag.)
  const int32_t widest = g.intensity ? 3 : (g.preflag ? 2 : 0);
  const int32_t* layout = !g.mpeg2 ? kLayout[6][cls] : kLayout[widest][cls];
  int32_t most[4];
  for (int p = 0; p < 4; ++p) most[p] = !g.mpeg2 ? (p < 2 ? 15 : 7) : (1 << kSlenLimit[widest][p]) - 1;
  auto over = [&]() {
    int32_t k = 0;
    for (int p = 0; p < 4; ++p)
      for (int32_t i = 0; i < layout[p]; ++i, ++k)
        if (k < n && g.scalefac[k] > most[p]) return true;
    return false;
  };
  if (over()) {
    if (g.scalefacScale == 0) {
      g.scalefacScale = 1;
      for (int32_t b = 0; b < 39; ++b) g.scalefac[b] >>= 1;
    }
    int32_t k = 0;
    for (int p = 0; p < 4; ++p)
      for (int32_t i = 0; i < layout[p]; ++i, ++k)
        if (k < 39 && g.scalefac[k] > most[p]) g.scalefac[k] = most[p];
  }
  if (g.globalGain < -150) return 0;
  ComputeStep(&g);
  for (int32_t b = 0; b < n; ++b) {
    const float v = QuantiserFactor(g.globalGain - g.step[b]) * BandPeak(bands[b], x34) + 0.4054f;
    if (!(v < 8192.0f)) return 0;
  }
  *info = g;
  return 1;
}
