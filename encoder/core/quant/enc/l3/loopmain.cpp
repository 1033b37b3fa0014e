/*
 * Codes a frame by alternating rate control and noise shaping. StartLoopGranule loads the channels
 * one by one; AdvanceLoopKernel acts only at the last granule, where it levels the gains within
 * each group and then repeats passes: fit each group to its budget, measure the noise, remember
 * the group's best state, amplify scalefactors. The passes end when nothing was amplified, a later
 * fit fails or mol is reached. The remembered GranuleInfo is then restored and the signed lines
 * are coded from it, so the last pass need not be the one that is sent.
 */
#include "encoder/core/quant/enc/l3/loopmain.h"

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/quant/enc/l3/scf_code.h"

namespace {

// Channels that share one bit budget. gr and ch keep each member's place in the kernel, because
// best is indexed by granule and channel and not by member.
struct Group {
  LoopChannel* member[4];
  int32_t budget[4];
  int32_t gr[4], ch[4];
  int32_t count;
};

// Cuts the granule by channel grid into blocks and returns their number. Two granules and two
// channels with group sizes 1 and 2 give two groups of two; sizes 1 and 1 give four groups of one,
// which fills the caller's array.
int32_t Groups(LoopKernel* k, Group* groups) {
  int32_t n = 0;
  for (int32_t g0 = 0; g0 < k->granules; g0 += k->groupGranules)
    for (int32_t c0 = 0; c0 < k->channels; c0 += k->groupChannels) {
      Group& g = groups[n++];
      g.count = 0;
      for (int32_t gr = g0; gr < g0 + k->groupGranules && gr < k->granules; ++gr)
        for (int32_t ch = c0; ch < c0 + k->groupChannels && ch < k->channels; ++ch) {
          g.member[g.count] = k->channel[gr][ch];
          g.budget[g.count] = k->budget[gr][ch];
          g.gr[g.count] = gr;
          g.ch[g.count] = ch;
          ++g.count;
        }
    }
  return n;
}

// Leaves out the top band, which has no scalefactor to amplify: 36 is 12 short bands x 3 windows.
// Other block types give 0, so they report no distortion and are not amplified.
int32_t EvaluatedBands(const LoopChannel* c) {
  const int32_t t = c->blockType;
  const int32_t most = t == 2 ? 36 : (t == 0 || t == 1 || t == 3 ? 21 : 0);
  return c->bandCount < most ? c->bandCount : most;
}

}  // namespace

LoopKernel* CreateLoopKernel(int32_t channels, int32_t granules) {
  auto* k = static_cast<LoopKernel*>(AlignedCalloc(1, sizeof(LoopKernel), __FILE__, __LINE__));
  if (!k) return nullptr;
  k->channels = channels < 1 ? 1 : (channels > 2 ? 2 : channels);
  k->granules = granules < 1 ? 1 : (granules > 2 ? 2 : granules);
  k->amp = 1;
  k->mol = 400;
  k->hfs = 0;
  int32_t itm = 2;
  uciGetInt("amp", 0, 3, "amplify mode",
            "0 = ALL DISTORTED 1=WORST DISTORTED 2=MEAN IF ALL DISTORTED 3=MEAN IF 90% DISTORTED", &k->amp);
  uciGetSwitch("hfs", "huffman full search", "after last loop run, perform a full huffman search", &k->hfs);
  uciGetInt("mol", 1, 1000, "max outer loops", "The maximum number of outer loops that will be executed", &k->mol);
  uciGetInt("itm", 0, 4, "iteration mode", "", &itm);
  // 4 defines no grouping: it codes like the default.
  k->groupGranules = (itm == 1 || itm == 3) ? k->granules : 1;
  // The default of 2 pools the channels of a granule and keeps the granules apart.
  k->groupChannels = (itm == 2 || itm == 3 || itm == 4) ? k->channels : 1;
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < 2; ++ch)
      if (!(k->channel[gr][ch] = CreateLoopChannel())) {
        // The kernel was allocated zeroed, so slots not yet filled are null and DeleteLoopChannel
        // passes over them.
        DeleteLoopKernel(k);
        return nullptr;
      }
  return k;
}

void DeleteLoopKernel(LoopKernel* k) {
  if (!k) return;
  for (auto& row : k->channel)
    for (LoopChannel* c : row) DeleteLoopChannel(c);
  AlignedFree(k);
}

void StartLoopGranule(LoopKernel* k, int32_t granule, int32_t channel, const LoopChannelInput& input) {
  if (granule < 0 || granule >= k->granules || channel < 0 || channel >= k->channels) return;
  StartLoopChannel(k->channel[granule][channel], input);
  for (int32_t i = 0; i < 576; ++i) k->lines[granule][channel][i] = 0;
}

int32_t AdvanceLoopKernel(LoopKernel* k, int32_t granule, const int32_t budget[2][2]) {
  k->frameReady = 0;
  // Earlier granules also return 1; frameReady tells the caller whether a coded frame is there.
  if (granule != k->granules - 1) return 1;
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < 2; ++ch) k->budget[gr][ch] = budget[gr][ch];
  // Holds downward rounding until the function returns, since both the passes and the final coding
  // quantise.
  QuantiserRounding rounding;
  Group groups[4];
  const int32_t groupCount = Groups(k, groups);
  // Members start from one common gain because rate control moves them by equal steps; the
  // coarsest start is within the coding range for all of them.
  for (int32_t i = 0; i < groupCount; ++i) {
    int32_t start = -150;
    for (int32_t m = 0; m < groups[i].count; ++m)
      if (groups[i].member[m]->info.globalGain > start) start = groups[i].member[m]->info.globalGain;
    for (int32_t m = 0; m < groups[i].count; ++m) groups[i].member[m]->info.globalGain = start;
  }
  for (int32_t pass = 0; pass < k->mol; ++pass) {
    bool failed = false;
    for (int32_t i = 0; i < groupCount; ++i)
      if (!DistributeLoopBits(groups[i].member, groups[i].count, groups[i].budget)) failed = true;
    if (failed) {
      // Without a first pass there is no best state to fall back on. Later, amplification may have
      // made the budget unreachable, and the remembered state is used.
      if (pass == 0) return 0;
      break;
    }
    for (int32_t gr = 0; gr < k->granules; ++gr)
      for (int32_t ch = 0; ch < k->channels; ++ch) {
        LoopChannel* c = k->channel[gr][ch];
        EvaluateLoopChannel(c, EvaluatedBands(c));
      }
    for (int32_t i = 0; i < groupCount; ++i) {
      const Group& g = groups[i];
      float bestMax = 0, currentMax = 0;
      for (int32_t m = 0; m < g.count; ++m) {
        if (k->best[g.gr[m]][g.ch[m]].maxNmr > bestMax) bestMax = k->best[g.gr[m]][g.ch[m]].maxNmr;
        if (g.member[m]->info.maxNmr > currentMax) currentMax = g.member[m]->info.maxNmr;
      }
      // The whole group is saved together, as its members' gains were fitted to one shared budget.
      // On a tie the earlier pass stays.
      if (pass == 0 || bestMax > currentMax)
        for (int32_t m = 0; m < g.count; ++m) k->best[g.gr[m]][g.ch[m]] = g.member[m]->info;
    }
    bool amplified = false;
    for (int32_t i = 0; i < groupCount; ++i) {
      const Group& g = groups[i];
      if (k->amp == 1) {
        int32_t worst = -1;
        float largest = 0.0f;
        for (int32_t m = 0; m < g.count; ++m)
          if (g.member[m]->info.maxNmr > largest) {
            largest = g.member[m]->info.maxNmr;
            worst = m;
          }
        // In mode 1 only the group's worst member is amplified in a pass; the other modes treat
        // each member that has a band above 1.
        if (worst >= 0 && g.member[worst]->info.bandsOverOne > 0) {
          LoopChannel* c = g.member[worst];
          amplified |= AmplifyScalefactors(EvaluatedBands(c), c->bands, c->x34, k->amp, &c->info) != 0;
        }
      } else {
        for (int32_t m = 0; m < g.count; ++m) {
          LoopChannel* c = g.member[m];
          if (c->info.bandsOverOne > 0)
            amplified |= AmplifyScalefactors(EvaluatedBands(c), c->bands, c->x34, k->amp, &c->info) != 0;
        }
      }
    }
    if (!amplified) break;
  }
  for (int32_t gr = 0; gr < k->granules; ++gr)
    for (int32_t ch = 0; ch < k->channels; ++ch) {
      LoopChannel* c = k->channel[gr][ch];
      // The channel's ix may belong to a later pass, so FinishLoopChannel quantises again from the
      // restored gain and scalefactors.
      c->info = k->best[gr][ch];
      k->part23[gr][ch] = FinishLoopChannel(c, k->hfs, k->lines[gr][ch]);
    }
  k->frameReady = 1;
  return 1;
}
