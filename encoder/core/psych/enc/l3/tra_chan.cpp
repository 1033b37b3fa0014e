/*
 * Turns 576 subband samples per call into the MDCT lines of one channel, using an MDCT object that
 * is created with the long scalefactor-band offsets, owned by the channel and handed the block
 * type on each call.
 */
#include "encoder/core/psych/enc/l3/tra_chan.h"

#include <new>

#include "encoder/core/psych/enc/l3/psy_chan.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"

ErrorInfo* CreateTraChannel(TraChannel** out, PsyConf* conf) {
  if (!out || !conf) return CreateError(__FILE__, __LINE__, "CreateTraChannel", "invalid function parameters");
  *out = nullptr;
  TraChannel* t = new (std::nothrow) TraChannel();
  if (!t) return CreateError(__FILE__, __LINE__, "CreateTraChannel", "out of memory");
  t->mdct = CreateMdctAnalysis(conf->rateClass, conf->psyParam[0]->sfbParam + SFB_OFFSETS);
  if (!t->mdct) {
    delete t;
    return CreateError(__FILE__, __LINE__, "CreateTraChannel", "out of memory");
  }
  *out = t;
  return nullptr;
}

void DeleteTraChannel(TraChannel* channel) {
  if (!channel) return;
  DeleteMdctAnalysis(channel->mdct);
  delete channel;
}

int32_t AdvanceTraChannel(TraChannel* t, const PsyChannel* psy, int32_t blockType) {
  t->blockType = blockType;
  alignas(16) float sub[576];
  ReadFloatModuleBuffer(psy->subband, sub, 576, 1152);
  MdctAnalyse(t->mdct, blockType, sub, t->lines);
  // Cleared on every call so that stereo decisions made for the previous granule do not carry over
  // to the new lines.
  t->midSide = 0;
  t->intensity = nullptr;
  return 0;
}
