// Compact encoder top level: set-up, per-granule driver, flush.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "writer/cenc/cenc_internal.h"

using namespace cenc;

// Drives the encoder one granule at a time and owns the state that must survive between calls.
// CencCreate sets up frame lengths, formatter, analysis and quantiser in that order, because later
// steps use sizes worked out by earlier ones. CencEncodeGranule passes samples through analysis
// and quantisation, and formats a frame once its last granule is done. Finished frames may wait in
// the formatter's queue, so output does not line up with input. quant.level links the steps: it
// rises by a frame's slot and falls by the main data written.
struct CencEncoder {
  CencParams params{};
  Quantiser quant;
  Granule granules[2];
  AnalysisResult result;
  Analysis analysis;
  CencFrameLengths frames{};
  Formatter formatter;
  StereoWidth width;
  bool widthOn = false;
  int sideBits = 0;
  int granulesPerFrame = 1;
  // Granules in one full padding pattern with a fixed bitrate, or in one frame with VBR; a flush
  // may stop only on a multiple of this.
  int patternGranules = 1;
  int minOut = 0;
  float mono[2 * 576] = {};
  long long granuleCounter = 0;
  int modeExt = 0;
  int bitrateIndex = 1, padding = 0, frameBits = 0;
  int usedBits = 0;
  // Running total of silence added behind short or empty input; the flush compares it with the
  // delay of 1201.
  long long zeroSamples = 0;
  int lastSteps = 0;
};

namespace {

bool RateOk(int rate) { return SfbRateIndex(rate) >= 0; }

float AutoLowpass(const CencParams& p, int granules, int sideBits) {
  const double rate = p.sampleRate;
  double lp;
  if (p.vbr)
    lp = (p.vbrQuality <= 70 ? 0.32 : 0.38) * rate;
  else if (p.outputChannels == 1)
    lp = 0.182 * p.bitrate + 1810;
  else if (p.sampleRate < 32000)
    lp = 0.1125 * p.bitrate + 1600;
  else {
    // Main-data bits of a mean frame, spread below at 1.85 bits per line. For 128000 bit/s stereo
    // at 44100 Hz without CRC: 3343 - 288 = 3055 bits, / 7.4 = 412.8 lines, x 38.28 Hz per line =
    // about 15.8 kHz.
    const int main = static_cast<int>(static_cast<long long>(p.bitrate) * granules * 576 / p.sampleRate) - sideBits;
    lp = main / (2.0 * granules * 1.85) * rate / 1152;
  }
  return static_cast<float>(std::min(lp, rate / 2));
}

// Releases what fits; returns 4 when a frame stayed queued.
int Release(CencEncoder* e, uint8_t* out, int outSize, int* written, bool all) {
  bool stuck = false;
  *written += ReleaseFrames(&e->formatter, out + *written, outSize - *written, all, &stuck);
  return stuck ? 4 : 0;
}

int EncodeOne(CencEncoder* e, const float* samples, int count, uint8_t* out, int outSize, int* written) {
  const CencParams& p = e->params;
  const int inCh = p.inputChannels;
  const int frames = count / inCh;
  float pairs[2 * 576];
  for (int i = 0; i < 576; ++i) {
    float l = 0, r = 0;
    if (i < frames) {
      l = samples[i * inCh];
      r = inCh == 2 ? samples[i * inCh + 1] : 0.0f;
    }
    // Clamp to the 16-bit range; NaN becomes 0.
    l = std::isnan(l) ? 0.0f : std::clamp(l, -32768.0f, 32767.0f);
    r = std::isnan(r) ? 0.0f : std::clamp(r, -32768.0f, 32767.0f);
    // The downmix averages, so two full-scale channels cannot exceed the clamped range.
    if (p.outputChannels == 1 && inCh == 2) {
      l = (l + r) * 0.5f;
      r = 0;
    }
    pairs[2 * i] = l;
    pairs[2 * i + 1] = p.outputChannels == 2 ? r : 0.0f;
  }
  // After a last call of 176 sample frames this adds 400, and two empty granules bring it to 1552,
  // enough for the flush to end.
  if (frames < 576) e->zeroSamples += 576 - frames;
  PushSamples(&e->analysis, pairs, 576);

  const int gi = static_cast<int>(e->granuleCounter % e->granulesPerFrame);
  // With a fixed bitrate the frame length must be known before quantising, because the slot it
  // adds to the level is part of the bit budget.
  if (gi == 0) {
    e->modeExt = 0;
    e->usedBits = 0;
    e->quant.balance = 0;
    if (!p.vbr) {
      CencChooseFrameLength(&e->frames);
      e->bitrateIndex = e->frames.chosenIndex;
      e->padding = e->frames.chosenPadding;
      e->frameBits = e->frames.frameBits[e->bitrateIndex] + 8 * e->padding;
      e->quant.level += e->frameBits - e->sideBits;
    }
  }
  // The width changes the FIFO samples in place, so it has to come before AnalyseGranule, which
  // reads them and moves the read position on.
  if (e->widthOn) ApplyStereoWidth(&e->width, AnalysisInput(&e->analysis), 576);
  AnalyseGranule(&e->analysis, gi, &e->result);
  if (p.outputChannels == 2) {
    if (e->result.midSide) e->modeExt |= 2;
    if (e->result.intensity) e->modeExt |= 1;
  }
  // Measured after the analysis, so these energies steer the width of the next granule.
  if (e->widthOn) UpdateStereoWidth(&e->result, &e->width, 2);
  Granule& g = e->granules[gi];
  QuantiseGranule(&e->quant, &e->result, &g, e->usedBits, p.vbr ? -1 : e->quant.level);
  e->usedBits += g.bits;
  // Positive while the granules of this frame have cost less than the mean, negative once they
  // have cost more.
  e->quant.balance += e->quant.meanGranule - g.bits;
  int rc = 0;
  if (gi == e->granulesPerFrame - 1) {
    if (p.vbr) {
      // VBR picks the frame size after quantising: it has to hold only what the reservoir cannot
      // take. The slot is therefore added to the level afterwards, where a fixed bitrate adds it
      // at the start of the frame.
      e->bitrateIndex = CencFrameIndexFor(&e->frames, e->sideBits + e->usedBits - e->quant.level);
      e->padding = 0;
    }
    const int bits = FormatFrame(&e->formatter, e->granules, e->bitrateIndex, e->padding, e->modeExt);
    e->quant.level -= bits - e->sideBits;
    if (p.vbr) e->quant.level += e->frames.frameBits[e->bitrateIndex] - e->sideBits;
    rc = Release(e, out, outSize, written, false);
  }
  ++e->granuleCounter;
  return rc;
}

}  // namespace

int CencCreate(CencEncoder** out, const CencParams* params) {
  if (!out) return 1;
  *out = nullptr;
  if (!params) return 1;
  const CencParams& p = *params;
  if (p.inputChannels < 1 || p.inputChannels > 2 || p.outputChannels < 1 || p.outputChannels > 2 ||
      p.outputChannels > p.inputChannels)
    return 1;
  if (p.vbr) {
    if (p.vbrQuality < 0 || p.vbrQuality > 100) return 1;
  } else {
    if (p.bitrate / p.outputChannels < 8000) return 1;
    if (p.sampleRate < 32000 ? (p.bitrate < 8000 || p.bitrate > 160000) : (p.bitrate < 32000 || p.bitrate > 320000))
      return 1;
  }
  if (!RateOk(p.sampleRate) || p.paddingMode < 0 || p.paddingMode > 2) return 1;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(p.lowpassHz >= 0.0f) || p.lowpassHz > 1e6f) return 1;

  CencEncoder* e = new (std::nothrow) CencEncoder();
  if (!e) return 1;
  e->params = p;
  if (p.vbr) e->params.bitrate = 0;
  const int bitrate = e->params.bitrate;
  // Mode 3 is mono and 1 joint stereo, the one mode for which FormatFrame writes the mode
  // extension.
  if (CencSetupFrameLengths(&e->frames, bitrate, p.sampleRate, p.paddingMode) != 0 ||
      InitFormatter(&e->formatter, p.outputChannels == 1 ? 3 : 1, bitrate, p.sampleRate, p.crc, p.privateBit,
                    p.copyrightBit, p.originalBit) != 0) {
    delete e;
    return 1;
  }
  e->sideBits = e->formatter.sideBits;
  e->granulesPerFrame = e->frames.granules;
  const float lowpass = p.lowpassHz == 0.0f ? AutoLowpass(e->params, e->granulesPerFrame, e->sideBits)
                                            : std::min(p.lowpassHz, p.sampleRate / 2.0f);
  e->params.lowpassHz = lowpass;
  if (InitAnalysis(&e->analysis, p.sampleRate, bitrate, p.outputChannels, lowpass, p.noIntensity) != 0) {
    delete e;
    return 1;
  }
  e->widthOn = p.stereoWidth && p.outputChannels == 2;
  if (e->widthOn) InitStereoWidth(&e->width);

  QuantiserSetup qs{};
  qs.channels = p.outputChannels;
  qs.version = e->frames.version;
  qs.lowpassValue = lowpass * 5760.0 / (p.sampleRate / 2.0);
  qs.vbrQuality = p.vbr ? p.vbrQuality : 0;
  qs.bitratePerChannel = p.vbr ? 0 : bitrate / p.outputChannels;
  qs.levelFlag = p.levelFlag;
  qs.vbr = p.vbr ? 1 : 0;
  const int g = e->granulesPerFrame;
  if (!p.vbr) {
    e->patternGranules = g * e->frames.paddingPeriod;
    const int nominal = static_cast<int>(static_cast<long long>(bitrate) * g * 576 / p.sampleRate);
    const int hi = CencFrameIndexFor(&e->frames, nominal);
    int lo = hi;
    // Steps down one index when the chosen size lies above the nominal one, so that lo and hi
    // enclose the mean frame.
    if (e->frames.frameBits[lo] > nominal && lo > 1) --lo;
    int R = e->frames.version == 0 ? 511 : 255;
    // Frame and reservoir together may not pass 7680 bits. A 6144-bit frame leaves 192 bytes of
    // reservoir, a 7680-bit frame none.
    if (e->frames.frameBits[lo] + 8 * R > 7680) R = std::max(0, (7680 - e->frames.frameBits[lo]) / 8);
    const int main = std::max(8, e->frames.frameBits[lo] - e->sideBits);
    // Rounds up the frames needed to use a full reservoir, less one: 4088 bits over 3048 main bits
    // per frame gives 2 - 1 = 1.
    const int k = (8 * R + main - 1) / main - 1;
    e->minOut = k * (e->frames.frameBits[lo] / 8) + 2 * (e->frames.frameBits[hi] / 8) + 2;
    qs.largest = e->frames.frameBits[lo] + 8 * R - e->sideBits;
    qs.meanGranule = std::min(nominal - e->sideBits, qs.largest) / g;
    qs.meanFrame = qs.meanGranule * g;
  } else {
    e->patternGranules = g;
    e->minOut = 2 * (e->frames.frameBits[14] / 8);
    qs.largest = (e->frames.frameBits[14] - e->sideBits) / g;
    qs.meanGranule = qs.meanFrame = 0;
  }
  // Frames may be held back by the reservoir: the minimum also covers a
  // release of every frame the queue can hold at once after a flush.
  InitQuantiser(&e->quant, qs);
  *out = e;
  return 0;
}

void CencDelete(CencEncoder* encoder) { delete encoder; }

int CencEncodeGranule(CencEncoder* e, const float* samples, int count, uint8_t* out, int outSize, int* written) {
  if (!e || !written) return 1;
  const int inCh = e->params.inputChannels;
  if (count < 0 || count > 576 * inCh || count % inCh != 0 || (count > 0 && !samples)) return 1;
  if (outSize < e->minOut || (!out && outSize > 0)) return 2;
  *written = 0;
  // Cleared per call, so the list covers only frames released by this one.
  e->formatter.emitted[0] = 0;
  e->quant.lastSteps = 0;
  int rc = 0;
  if (count > 0) {
    rc = Release(e, out, outSize, written, false);  // frames left over from a full buffer
    // While an older frame is stuck, the samples of this call are not encoded.
    if (rc == 0) rc = EncodeOne(e, samples, count, out, outSize, written);
  } else {
    rc = Release(e, out, outSize, written, false);
    // Feeds silence until a frame comes out, so a caller repeats the flush until it succeeds with
    // nothing written.
    while (rc == 0 && *written == 0) {
      if (e->zeroSamples < 1201 || e->granuleCounter % e->patternGranules != 0) {
        rc = EncodeOne(e, nullptr, 0, out, outSize, written);
      } else {
        // The last frames leave even if later main data never fills their slots.
        rc = Release(e, out, outSize, written, true);
        break;
      }
    }
  }
  e->lastSteps = e->quant.lastSteps;
  return rc;
}

int CencGetInfo(const CencEncoder* e, CencInfo* info) {
  if (!e || !info) return 0;
  info->lowpassHz = e->params.lowpassHz;
  info->delaySamples = 1201;
  info->minOutputBytes = e->minOut;
  info->paddingPeriod = e->frames.paddingPeriod;
  info->bytesPerPeriod = e->frames.bytesPerPeriod;
  return 0;
}

// The array belongs to the encoder: the next encode call overwrites it and CencDelete ends its
// life.
const int32_t* CencEmittedFrames(const CencEncoder* e) { return e ? e->formatter.emitted : nullptr; }

int CencLastLoopSteps(const CencEncoder* e) { return e ? e->lastSteps : 0; }
