/*
 * Holds one granule and channel through the rate loop. StartLoopChannel puts the spectrum in band
 * order and derives magnitudes, band table and start gain; CountLoopChannel quantises and counts
 * bits, EvaluateLoopChannel adds the distortion, and DistributeLoopBits calls the count repeatedly
 * while it moves a group's gains. Results are remembered against the coding state, and per band in
 * BandMemory, so unchanged work is skipped. FinishLoopChannel drops those memories and codes
 * afresh. The quantising calls need QuantiserRounding in force.
 */
#include "encoder/core/quant/enc/l3/lop_chan.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/psych/enc/l3/is_chan.h"
#include "encoder/core/quant/enc/l3/scf_code.h"

LoopChannel* CreateLoopChannel() {
  auto* c = static_cast<LoopChannel*>(AlignedCalloc(1, sizeof(LoopChannel), __FILE__, __LINE__));
  if (!c) return nullptr;
  c->spectrum = static_cast<float*>(AlignedCalloc(576, sizeof(float), __FILE__, __LINE__));
  c->absx = static_cast<float*>(AlignedCalloc(576, sizeof(float), __FILE__, __LINE__));
  c->sign = static_cast<int32_t*>(AlignedCalloc(576, sizeof(int32_t), __FILE__, __LINE__));
  c->x34 = static_cast<float*>(AlignedCalloc(576, sizeof(float), __FILE__, __LINE__));
  c->ix = static_cast<int32_t*>(AlignedCalloc(576, sizeof(int32_t), __FILE__, __LINE__));
  c->recon = static_cast<float*>(AlignedCalloc(576, sizeof(float), __FILE__, __LINE__));
  // One check covers the six arrays: the struct is zeroed, so DeleteLoopChannel can release
  // whichever of them were obtained.
  if (!c->spectrum || !c->absx || !c->sign || !c->x34 || !c->ix || !c->recon) {
    DeleteLoopChannel(c);
    return nullptr;
  }
  return c;
}

void DeleteLoopChannel(LoopChannel* c) {
  if (!c) return;
  AlignedFree(c->spectrum);
  AlignedFree(c->absx);
  AlignedFree(c->sign);
  AlignedFree(c->x34);
  AlignedFree(c->ix);
  AlignedFree(c->recon);
  AlignedFree(c);
}

namespace {

int32_t Within(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The intensity bounds and positions of a right channel, positions indexed
// like the scalefactors of the block type.
void CopyIntensity(const int32_t* r, GranuleInfo* g) {
  g->intensity = 1;
  g->intensityScale = r[IS_SCALE] & 1;
  // Clamped to the band counts, 22 long and 13 short, so that a bound can be compared with band
  // numbers directly.
  g->intensityBound[0] = Within(r[IS_LONG_BOUND], 0, 22);
  g->intensityCount[0] = Within(r[IS_LONG_COUNT], 0, 22);
  for (int w = 0; w < 3; ++w) {
    g->intensityBound[1 + w] = Within(r[IS_SHORT_BOUND + w], 0, 13);
    g->intensityCount[1 + w] = Within(r[IS_SHORT_COUNT + w], 0, 13);
  }
  const int32_t t = g->blockType;
  if (t == 2 || t == 5) {
    const int32_t longBands = t == 5 ? g->longBandsInMixed : 0;
    const int32_t first = t == 5 ? 3 : 0;
    for (int32_t b = 0; b < longBands; ++b) g->intensityPos[b] = r[IS_LONG_POS + b];
    for (int32_t b = first; b < 13; ++b)
      for (int32_t w = 0; w < 3; ++w) {
        // Short entries follow the long ones. In a mixed block with 8 long bands, band 3 window 0
        // goes to 8 and band 12 window 2 to 8 + 27 + 2 = 37.
        const int32_t k = longBands + 3 * (b - first) + w;
        if (k < 39) g->intensityPos[k] = r[IS_SHORT_POS + 13 * w + b];
      }
  } else {
    for (int32_t b = 0; b < 22; ++b) g->intensityPos[b] = r[IS_LONG_POS + b];
  }
}

// The band above the last scalefactor band has no scalefactor: decoders
// give it the intensity position of the band below it. When an intensity
// right channel codes that band below with lines of its own (it is below
// the intensity bound, so its scalefactor is no position) and quantises the
// top band to zeros, decoders would still count the top band in the
// intensity region and pan its left (or mid) lines by that scalefactor.
// The top band's largest line is then sent as 1, which ends the region
// above it: both channels decode the top band as coded.
struct TopBand {
  int32_t below, top;  // band entries
  int32_t bound;       // intensity bound of the block or window
  int32_t last;        // the sfb of `below`
};

// Fills one entry for a long block and one per window otherwise, and returns the count. In a pure
// short block, window 1 pairs entry 34 (band 11) with entry 37 (band 12).
int32_t TopBands(const LoopChannel* c, TopBand* out) {
  const GranuleInfo& g = c->info;
  if (g.blockType != 2 && g.blockType != 5) {
    out[0] = {20, 21, g.intensityBound[0], 20};
    return 1;
  }
  const int32_t longBands = g.blockType == 5 ? g.longBandsInMixed : 0;
  const int32_t first = g.blockType == 5 ? 3 : 0;
  for (int32_t w = 0; w < 3; ++w)
    out[w] = {longBands + 3 * (11 - first) + w, longBands + 3 * (12 - first) + w, g.intensityBound[1 + w], 11};
  return 3;
}

bool AnyLine(const int32_t* ix, const LoopBand& b) {
  for (int32_t i = b.first; i < b.first + b.width; ++i)
    if (ix[i] != 0) return true;
  return false;
}

// Takes back the ones set by KeepTopBandCoded. This must come before requantising: a band whose
// offset did not change is skipped there and would keep the 1. The quantised value was 0, so
// quantisedAt stays valid and only the reconstruction is marked stale.
void LowerRaisedLines(LoopChannel* c) {
  for (int32_t k = 0; k < c->raisedCount; ++k) {
    c->ix[c->raisedLine[k]] = 0;
    c->memory.reconstructedAt[c->raisedBand[k]] = INT32_MIN;
  }
  c->raisedCount = 0;
}

void KeepTopBandCoded(LoopChannel* c) {
  if (!c->info.intensity) return;
  TopBand t[3];
  const int32_t n = TopBands(c, t);
  for (int32_t k = 0; k < n; ++k) {
    // Nothing to do when the band below already lies in the intensity region, or when the top band
    // starts above the last non-zero pair.
    if (t[k].bound <= t[k].last || t[k].top >= c->bandCount) continue;
    const LoopBand& top = c->bands[t[k].top];
    if (AnyLine(c->ix, top) || !AnyLine(c->ix, c->bands[t[k].below])) continue;
    int32_t line = top.first;
    for (int32_t i = top.first; i < top.first + top.width; ++i)
      if (c->x34[i] > c->x34[line]) line = i;
    // A band of pure silence has no line to raise.
    if (!(c->x34[line] > 0)) continue;
    c->ix[line] = 1;
    // The line changed without a change of gain, so the reconstruction and noise of this band must
    // be computed again.
    c->memory.reconstructedAt[t[k].top] = INT32_MIN;
    c->raisedLine[c->raisedCount] = line;
    c->raisedBand[c->raisedCount] = t[k].top;
    ++c->raisedCount;
  }
}

}  // namespace

// Resets everything a previous granule left in the channel. The order matters: the peaks need x34
// from AnalyseLines, CopyIntensity reads the block type and the mixed band count from the
// GranuleInfo, and ForgetBands must follow because the remembered offsets refer to the old
// spectrum.
void StartLoopChannel(LoopChannel* c, const LoopChannelInput& in) {
  c->mpeg2 = in.mpeg2;
  c->blockType = in.blockType;
  c->edges = in.edges;
  const uint16_t* L = in.edges.longEdges;
  const uint16_t* S = in.edges.shortEdges;
  const int32_t longInMixed = in.mpeg2 ? 6 : 8;
  int32_t n = 0;
  auto addBand = [&](int32_t first, int32_t width) {
    c->bands[n] =
        LoopBand{first, width, in.allowed ? in.allowed[n] : 0.0f, 0.0f, in.energy ? in.energy[n] : 0.0f, 0.0f};
    // A band with no allowed noise gets weight 0, so its noise-to-mask ratio is 0 and it does not
    // drive amplification.
    c->bands[n].weight = c->bands[n].allowed > 0 ? 1.0f / c->bands[n].allowed : 0.0f;
    ++n;
  };
  for (int i = 0; i < 576; ++i) c->spectrum[i] = 0;
  if (in.blockType == 2 || in.blockType == 5) {
    int32_t firstShort = 0;
    if (in.blockType == 5) {
      for (int32_t b = 0; b < longInMixed; ++b) addBand(L[b], L[b + 1] - L[b]);
      for (int32_t i = 0; i < L[longInMixed]; ++i) c->spectrum[i] = in.spectrum[i];
      firstShort = 3;
    }
    for (int32_t b = firstShort; b < 13; ++b) {
      const int32_t width = S[b + 1] - S[b];
      for (int32_t w = 0; w < 3; ++w) {
        const int32_t first = 3 * S[b] + w * width;
        for (int32_t j = 0; j < width; ++j) c->spectrum[first + j] = in.spectrum[3 * (S[b] + j) + w];
        addBand(first, width);
      }
    }
  } else {
    for (int32_t b = 0; b < 22; ++b) addBand(L[b], L[b + 1] - L[b]);
    for (int i = 0; i < 576; ++i) c->spectrum[i] = in.spectrum[i];
  }
  c->bandEntries = n;
  int32_t top = 576;
  while (top >= 2 && c->spectrum[top - 1] == 0 && c->spectrum[top - 2] == 0) top -= 2;
  c->lineCount = top;
  const float largest = AnalyseLines(c->spectrum, top, c->absx, c->sign, c->x34);
  // Cleared over the full length because later passes write only the first bandCount bands.
  for (int32_t i = 0; i < 576; ++i) {
    c->ix[i] = 0;
    c->recon[i] = 0;
  }
  for (int32_t b = 0; b < n; ++b) c->bands[b].peak = BandPeak(c->bands[b], c->x34);
  c->bandCount = 0;
  while (c->bandCount < n && c->bands[c->bandCount].first < top) ++c->bandCount;

  GranuleInfo& g = c->info;
  g = GranuleInfo{};
  g.mpeg2 = in.mpeg2;
  g.blockType = in.blockType;
  g.longBandsInMixed = longInMixed;
  if (in.intensity) CopyIntensity(in.intensity, &g);
  g.globalGain = StartGain(largest);
  c->gainPasses = 0;
  c->counted = 0;
  c->evaluated = 0;
  c->raisedCount = 0;
  ForgetBands(&c->memory);
}

namespace {

// States are compared as raw bytes up to the Huffman data. A field that influences the quantised
// lines or the bit count has to stand before that member, or a change to it would go unnoticed.
constexpr size_t kCodingState = offsetof(GranuleInfo, huffman);

bool SameState(const GranuleInfo& a, const GranuleInfo& b) { return std::memcmp(&a, &b, kCodingState) == 0; }

}  // namespace

// Returns the remembered bits if the coding state is unchanged. Otherwise the steps are derived
// first, since requantising picks its bands by gain minus step, and the top band is adjusted
// before counting so that the raised lines are paid for.
int32_t CountLoopChannel(LoopChannel* c) {
  GranuleInfo& g = c->info;
  if (c->counted && SameState(g, c->countedAt)) return c->countedBits;
  ComputeStep(&g);
  LowerRaisedLines(c);
  RequantiseGranule(c->bands, c->bandCount, c->x34, g, c->ix, &c->memory);
  KeepTopBandCoded(c);
  ++c->gainPasses;
  const int32_t huff = CountHuffmanBits(c->ix, c->lineCount, g.blockType, c->edges, 0, &g.huffman);
  c->countedBits = huff + CountScalefactorBitsOnly(c->bandCount, c->bands, c->ix, g);
  std::memcpy(&c->countedAt, &g, kCodingState);
  c->counted = 1;
  return c->countedBits;
}

void EvaluateLoopChannel(LoopChannel* c, int32_t bands) {
  CountLoopChannel(c);
  // The band count is compared as well, because a result over fewer or more bands has other maxima
  // and means.
  if (c->evaluated && SameState(c->info, c->evaluatedAt) && c->info.bandCount == bands) return;
  ReevaluateGranule(c->bands, c->bandCount, bands, c->ix, c->absx, c->recon, &c->info, &c->memory);
  std::memcpy(&c->evaluatedAt, &c->info, kCodingState);
  c->evaluated = 1;
}

namespace {

// Rounds half away from zero.
int32_t RoundAway(double v) { return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

int64_t CountAll(LoopChannel* const* m, int32_t count) {
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += CountLoopChannel(m[i]);
  return total;
}

}  // namespace

// Estimates a common gain step from the excess bits, corrects downwards on overshoot, and ends
// with steps of +1 once an estimate is +1 or a downward step goes over budget. A group that
// already fits keeps its gains.
int32_t DistributeLoopBits(LoopChannel* const* m, int32_t count, const int32_t* budgets) {
  int64_t budget = 0, lines = 0;
  for (int32_t i = 0; i < count; ++i) {
    budget += budgets[i];
    lines += m[i]->lineCount;
  }
  int64_t total = CountAll(m, count);
  int32_t result = 1;
  if (total > budget) {
    bool single = false;
    int32_t accumulated = 0;
    // After 64 rounds only +1 steps remain, so the search ends either within the budget or with
    // the gains at 105.
    for (int32_t round = 0;; ++round) {
      int32_t s = 1;
      if (!single && lines > 0 && round < 64) {
        // A gain rise of 16/3 halves the scaled x^0.75 values, roughly one bit less per line.
        // Being 300 bits over on 576 lines gives 4800 / 1728 = 2.78, so a step of 3.
        s = RoundAway(16.0 * static_cast<double>(total - budget) / (3.0 * static_cast<double>(lines)));
        if (total > budget && s < 1) s = 1;
        if (total <= budget && s > -1) s = -1;
        if (s == 1) single = true;
      } else {
        single = true;
      }
      // The steps together never go below zero: rate control may take back its own coarsening but
      // not refine past the start.
      if (accumulated + s < 0) s = -accumulated;
      if (s == 0) break;  // back at the start gains and within the budget
      bool changed = false;
      for (int32_t i = 0; i < count; ++i) {
        int32_t g = m[i]->info.globalGain + s;
        if (g > 105) g = 105;
        if (g != m[i]->info.globalGain) changed = true;
        m[i]->info.globalGain = g;
      }
      accumulated += s;
      // With each member held at 105 no further bits can be saved.
      if (!changed) {
        result = 0;
        break;
      }
      total = CountAll(m, count);
      if (single) {
        if (total <= budget) break;
        continue;
      }
      if (total == budget || (s < 0 && total > budget)) single = true;
      if (single && total <= budget) break;
    }
  }
  // part2_3_length is a 12-bit field, so 4095 is its largest value. This limit holds per channel,
  // and members may therefore end with different gains.
  for (int32_t i = 0; i < count; ++i)
    while (CountLoopChannel(m[i]) > 4095 && m[i]->info.globalGain < 105) ++m[i]->info.globalGain;
  return result;
}

// Codes from the GranuleInfo alone, which may have been restored from an earlier pass and no
// longer match ix. The raised lines are simply forgotten, since QuantiseGranule rewrites all coded
// bands.
int32_t FinishLoopChannel(LoopChannel* c, int32_t fullSearch, int32_t* out) {
  GranuleInfo& g = c->info;
  c->counted = 0;
  c->evaluated = 0;
  ForgetBands(&c->memory);
  ComputeStep(&g);
  c->raisedCount = 0;
  QuantiseGranule(c->bands, c->bandCount, c->x34, g, c->ix);
  KeepTopBandCoded(c);
  CountHuffmanBits(c->ix, c->lineCount, g.blockType, c->edges, fullSearch, &g.huffman);
  CountScalefactorBits(c->bandCount, c->bands, c->ix, &g);
  // Signs are put back here; lines from lineCount up are written as 0.
  for (int32_t i = 0; i < 576; ++i) out[i] = i < c->lineCount ? (c->sign[i] ? -c->ix[i] : c->ix[i]) : 0;
  return g.part2Bits + g.huffman.huffmanBits;
}
