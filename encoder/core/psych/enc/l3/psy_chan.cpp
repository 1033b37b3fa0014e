/*
 * Feeds the samples of one channel through the analysis stages: delay line, one long and three
 * short FFT spectra, polyphase subbands and a block-type proposal. AdvancePsyChannel takes 576
 * samples per call and leaves its results in PsyChannel for later stages. The buffers start out as
 * zeros, so the first granules see silence before the signal.
 */
#include "encoder/core/psych/enc/l3/psy_chan.h"

#include <new>

#include "encoder/core/sigproclib/fft/fft.h"

ErrorInfo* CreatePsyChannel(PsyChannel** out, PsyConf* conf) {
  if (!out || !conf) return CreateError(__FILE__, __LINE__, "CreatePsyChannel", "invalid function parameters");
  *out = nullptr;
  PsyChannel* c = new (std::nothrow) PsyChannel();
  if (!c) return CreateError(__FILE__, __LINE__, "CreatePsyChannel", "out of memory");
  // Holds the first error; once it is set, the remaining creation steps are skipped. The record
  // was value-initialised, so DeletePsyChannel finds null in members that were not reached.
  ErrorInfo* e = nullptr;
  c->pcm = CreateFloatModuleBuffer(1728);
  if (!c->pcm) e = CreateError(__FILE__, __LINE__, "CreatePsyChannel", "CreateFloatModuleBuffer() failed");
  if (!e) {
    c->subband = CreateFloatModuleBuffer(1344);
    if (!c->subband) e = CreateError(__FILE__, __LINE__, "CreatePsyChannel", "CreateFloatModuleBuffer() failed");
  }
  if (!e) e = CreateFifoBuffer(&c->longSpectra, 3, 1024);
  if (!e) e = CreateFifoBuffer(&c->shortSpectra, 9, 256);
  if (!e) e = CreateAnalysisWindow(&c->longWindow, 0, 1024);
  if (!e) e = CreateAnalysisWindow(&c->shortWindow, 2, 256);
  if (!e) e = CreateSwitchControl(&c->switchControl, conf);
  if (!e) {
    c->poly = CreatePolyPhaseAnalyseChannel();
    if (!c->poly) e = CreateError(__FILE__, __LINE__, "CreatePsyChannel", "CreatePolyPhaseAnalyseChannel() failed");
  }
  if (e) {
    DeletePsyChannel(c);
    return AddErrorTrace(__FILE__, __LINE__, "CreatePsyChannel", e);
  }
  WriteZerosFloatModuleBuffer(c->pcm, 1728);
  WriteZerosFloatModuleBuffer(c->subband, 1344);
  for (int i = 0; i < 3; ++i) PushZerosFifoBuffer(c->longSpectra);
  for (int i = 0; i < 9; ++i) PushZerosFifoBuffer(c->shortSpectra);
  c->blockType = 0;
  *out = c;
  return nullptr;
}

void DeletePsyChannel(PsyChannel* c) {
  if (!c) return;
  DeletePolyPhaseAnalyseChannel(c->poly);
  DeleteSwitchControl(c->switchControl);
  DeleteAnalysisWindow(c->shortWindow);
  DeleteAnalysisWindow(c->longWindow);
  DeleteFifoBuffer(c->shortSpectra);
  DeleteFifoBuffer(c->longSpectra);
  DeleteFloatModuleBuffer(c->subband);
  DeleteFloatModuleBuffer(c->pcm);
  delete c;
}

int32_t AdvancePsyChannel(PsyChannel* c, const float* samples) {
  alignas(16) float block[1024];
  // Read before the new samples are written; moving the write up would shift the long frame by 576
  // samples against the short ones.
  ReadFloatModuleBuffer(c->pcm, block, 1024, 1264);
  ApplyAnalysisWindow(c->longWindow, block);
  RealFft(block, 1024);
  PushFifoBuffer(c->longSpectra, block);
  WriteFloatModuleBuffer(c->pcm, samples, 576);
  alignas(16) float fresh[576];
  alignas(16) float sub[576];
  ReadFloatModuleBuffer(c->pcm, fresh, 576, 576);
  PolyPhaseAnalyse(c->poly, fresh, sub);
  WriteFloatModuleBuffer(c->subband, sub, 576);
  // Steps of 192 are a third of a granule, so the short frames run on evenly from one call to the
  // next: 496 + 576 = 880 + 192.
  static const int32_t kDelays[3] = {880, 688, 496};
  for (int k = 0; k < 3; ++k) {
    ReadFloatModuleBuffer(c->pcm, block, 256, kDelays[k]);
    ApplyAnalysisWindow(c->shortWindow, block);
    RealFft(block, 256);
    PushFifoBuffer(c->shortSpectra, block);
  }
  // Comes last because it needs the three short spectra just pushed.
  AdvanceSwitchControl(c->switchControl, c->shortSpectra, &c->blockType);
  return 0;
}
