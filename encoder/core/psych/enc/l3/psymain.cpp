/*
 * Runs the whole model for one granule of one or two channels. AdvancePsyMain limits the input,
 * analyses each channel, aligns the block types, then runs the transform, threshold, stereo and
 * coder-value stages. Their order matters because later stages read, and the mid/side stage
 * rewrites, what earlier ones left in the channel objects. CreatePsyMain checks its arguments
 * before allocating, and PsyMain owns what it creates.
 */
#include "encoder/core/psych/enc/l3/psymain.h"

#include <new>

#include "encoder/core/cmdllib/uci.h"

namespace {

const float kSampleLimit = 1e5f;  // about three times full scale

bool IsoRate(int32_t rate) {
  static const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (int32_t r : kRates) {
    if (r == rate) return true;
  }
  return false;
}

}  // namespace

void DeletePsyMain(PsyMain* p) {
  if (!p) return;
  for (int c = 0; c < 2; ++c) {
    DeleteCodChannel(p->cod[c]);
    DeletePsyChannel(p->psy[c]);
    DeleteThrChannel(p->thr[c]);
    DeleteTraChannel(p->tra[c]);
  }
  DeleteMsChannel(p->ms);
  DeleteIsChannel(p->is);
  DeletePsyConf(p->conf);
  delete p;
}

ErrorInfo* CreatePsyMain(PsyMain** out, int32_t channels, int32_t granulesPerFrame, float sampleRate,
                         int32_t totalBitrate, int32_t midSideAllowed, int32_t intensityAllowed) {
  if (!out) return CreateError(__FILE__, __LINE__, "CreatePsyMain", "invalid procedure parameters");
  *out = nullptr;
  if (channels > 2) return CreateError(__FILE__, __LINE__, "CreatePsyMain", "invalid procedure parameters");
  if (channels != 1 && channels != 2) {
    return CreateError(__FILE__, __LINE__, "CreatePsyMain", "only mono and stereo case implemented");
  }
  // The range test comes first so that the cast to int is defined; NaN fails it too. Fractions are
  // cut off, so 44100.7 passes as 44100.
  if (!(sampleRate >= 0 && sampleRate < 1e6f) || !IsoRate(static_cast<int32_t>(sampleRate))) {
    return CreateError(__FILE__, __LINE__, "CreatePsyMain", "not a valid ISO sampling rate");
  }
  if (granulesPerFrame < 1 || granulesPerFrame > 2) {
    return CreateError(__FILE__, __LINE__, "CreatePsyMain", "invalid procedure parameters");
  }
  PsyMain* p = new (std::nothrow) PsyMain();
  if (!p) return CreateError(__FILE__, __LINE__, "CreatePsyMain", "out of memory");
  p->channels = channels;
  p->granulesPerFrame = granulesPerFrame;
  p->midSideAllowed = channels > 1 ? (midSideAllowed != 0) : 0;
  p->intensityAllowed = channels > 1 ? (intensityAllowed != 0) : 0;
  p->synchronise = 1;
  // Starts on the last granule so that the first advance wraps to 0, where DecideMidSide sets the
  // choice for the frame: with two granules, 1 is followed by 0, 1, 0.
  p->granule = granulesPerFrame - 1;
  const float rate = static_cast<float>(static_cast<int32_t>(sampleRate));
  ErrorInfo* e = CreatePsyConf(&p->conf, rate, totalBitrate / channels, channels == 2);
  for (int c = 0; c < channels && !e; ++c) {
    e = CreatePsyChannel(&p->psy[c], p->conf);
    if (!e) e = CreateThrChannel(&p->thr[c], p->conf);
    if (!e) e = CreateCodChannel(&p->cod[c], p->conf);
    if (!e) e = CreateTraChannel(&p->tra[c], p->conf);
  }
  // The intensity stage is handed the mid/side object as well, so it is created even when mid/side
  // itself is not allowed.
  if (!e && (p->midSideAllowed || p->intensityAllowed)) e = CreateMsChannel(&p->ms, p->conf);
  if (!e && p->intensityAllowed) e = CreateIsChannel(&p->is, p->conf);
  if (e) {
    DeletePsyMain(p);
    return AddErrorTrace(__FILE__, __LINE__, "CreatePsyMain", e);
  }
  uciGetSwitch("mixed", "Use mixed blocks", "", &p->mixed);
  *out = p;
  return nullptr;
}

int32_t AdvancePsyMain(PsyMain* p, const float* samples) {
  p->granule = (p->granule + 1) % p->granulesPerFrame;
  for (int c = 0; c < p->channels; ++c) {
    // Samples far outside full scale (or not numbers) are limited so that no
    // energy of the model can overflow.
    alignas(16) float in[576];
    for (int i = 0; i < 576; ++i) {
      const float v = samples[576 * c + i];
      // NaN fails both comparisons and v == v, so it becomes 0; infinities end at the limit.
      in[i] = v > kSampleLimit ? kSampleLimit : (v < -kSampleLimit ? -kSampleLimit : (v == v ? v : 0.0f));
    }
    AdvancePsyChannel(p->psy[c], in);
  }
  SyncBlockTypes(p->channels, p->blockType, p->psy, p->synchronise);
  if (p->mixed) {
    for (int c = 0; c < p->channels; ++c) {
      // Types 1, 2 and 3 become their mixed forms 4, 5 and 6; normal blocks stay 0.
      if (p->blockType[c] >= 1 && p->blockType[c] <= 3) p->blockType[c] += 3;
    }
  }
  for (int c = 0; c < p->channels; ++c) AdvanceTraChannel(p->tra[c], p->psy[c], p->blockType[c]);
  for (int c = 0; c < p->channels; ++c) AdvanceThrChannel(p->thr[c], p->psy[c], p->blockType[c]);
  // One type is passed for both channels, which relies on SyncBlockTypes having made them equal.
  if (p->ms) DecideMidSide(p->ms, p->granule, p->psy, p->thr, p->tra, p->blockType[0]);
  if (p->is) AdvanceIsChannel(p->is, p->ms, p->psy, p->thr, p->tra, p->blockType[0]);
  // Matrixing overwrites lines and masking values, so it must follow the transform, threshold and
  // intensity steps and come before AdvanceCodChannel, which is given both.
  if (p->ms && p->midSideAllowed) CalculateMidSideThresholds(p->ms, p->tra, p->thr);
  for (int c = 0; c < p->channels; ++c) AdvanceCodChannel(p->cod[c], p->tra[c], p->thr[c]);
  return 0;
}
