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
// Largest slen per partition for rows 0..2 and MPEG-1.
const int32_t kSlenLimit[3][4] = {{4, 4, 3, 3}, {4, 4, 3, 0}, {3, 2, 0, 0}};

int32_t Width(int32_t v) {
  int32_t w = 0;
  while (v > 0 && w < 5) {
    ++w;
    v >>= 1;
  }
  return v > 0 ? 6 : w;
}

int32_t Class(int32_t blockType) { return blockType == 2 ? 1 : (blockType == 5 ? 2 : 0); }

// Scalefactors as sent: zero for bands whose largest line quantised to 0.
void Settle(int32_t bandCount, const LoopBand* bands, const int32_t* ix, int32_t* sf) {
  for (int32_t b = 0; b < bandCount && b < 39; ++b) {
    int32_t largest = 0;
    for (int32_t i = bands[b].first; i < bands[b].first + bands[b].width; ++i)
      if (ix[i] > largest) largest = ix[i];
    if (largest == 0) sf[b] = 0;
  }
  for (int32_t b = bandCount; b < 39; ++b) sf[b] = 0;
}

// Needed widths of the partitions of a layout.
void Needed(const int32_t* sf, const int32_t* layout, int32_t* widths) {
  int32_t k = 0;
  for (int p = 0; p < 4; ++p) {
    int32_t largest = 0;
    for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
      if (sf[k] > largest) largest = sf[k];
    widths[p] = Width(largest);
  }
}

// Chooses the layout; returns part2 bits. `sf` may be clamped to the layout.
int32_t Code(GranuleInfo* g, int32_t* sf) {
  const int32_t cls = Class(g->blockType);
  int32_t w[4];
  if (!g->mpeg2) {
    const int32_t* layout = kLayout[6][cls];
    const int32_t most[4] = {15, 15, 7, 7};
    int32_t k = 0;
    for (int p = 0; p < 4; ++p)
      for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
        if (sf[k] > most[p]) sf[k] = most[p];
    Needed(sf, layout, w);
    int32_t w01 = w[0] > w[1] ? w[0] : w[1];
    int32_t w23 = w[2] > w[3] ? w[2] : w[3];
    g->scalefacCompress = kCompressByWidth[w01 * 4 + w23];
    const int32_t s1 = kSlen1[g->scalefacCompress], s2 = kSlen2[g->scalefacCompress];
    const int32_t slen[4] = {s1, s1, s2, s2};
    g->part2Bits = 0;
    for (int p = 0; p < 4; ++p) {
      g->slen[p] = slen[p];
      g->valuesPerPartition[p] = layout[p];
      g->part2Bits += slen[p] * layout[p];
    }
    return g->part2Bits;
  }
  const int32_t rows[2] = {g->preflag ? 2 : 0, g->preflag ? -1 : 1};
  int32_t bestRow = -1, bestCost = 0, bestW[4] = {0, 0, 0, 0};
  for (int32_t row : rows) {
    if (row < 0) continue;
    Needed(sf, kLayout[row][cls], w);
    bool fits = true;
    int32_t cost = 0;
    for (int p = 0; p < 4; ++p) {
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
    bestRow = g->preflag ? 2 : 0;
    const int32_t* layout = kLayout[bestRow][cls];
    int32_t k = 0;
    for (int p = 0; p < 4; ++p) {
      const int32_t most = (1 << kSlenLimit[bestRow][p]) - 1;
      for (int32_t i = 0; i < layout[p] && k < 39; ++i, ++k)
        if (sf[k] > most) sf[k] = most;
    }
    Needed(sf, layout, bestW);
    bestCost = 0;
    for (int p = 0; p < 4; ++p) bestCost += bestW[p] * layout[p];
  }
  const int32_t* s = bestW;
  switch (bestRow) {
    case 0: g->scalefacCompress = 80 * s[0] + 16 * s[1] + 4 * s[2] + s[3]; break;
    case 1: g->scalefacCompress = 400 + 20 * s[0] + 4 * s[1] + s[2]; break;
    default: g->scalefacCompress = 500 + 3 * s[0] + s[1]; break;
  }
  for (int p = 0; p < 4; ++p) {
    g->slen[p] = s[p];
    g->valuesPerPartition[p] = kLayout[bestRow][cls][p];
  }
  g->part2Bits = bestCost;
  return bestCost;
}

}  // namespace

int32_t CountScalefactorBits(int32_t bandCount, const LoopBand* bands, const int32_t* ix, GranuleInfo* info) {
  Settle(bandCount, bands, ix, info->scalefac);
  for (int b = 0; b < 39; ++b) info->bandKind[b] = 0;
  for (int p = 0; p < 4; ++p) info->scfsi[p] = 0;
  return Code(info, info->scalefac);
}

int32_t CountScalefactorBitsOnly(int32_t bandCount, const LoopBand* bands, const int32_t* ix,
                                 const GranuleInfo& info) {
  GranuleInfo copy = info;
  Settle(bandCount, bands, ix, copy.scalefac);
  return Code(&copy, copy.scalefac);
}
