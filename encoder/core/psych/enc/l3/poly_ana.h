// Polyphase analysis filterbank of ISO/IEC 11172-3 (32 subbands).
#pragma once

#include <cstdint>

struct PolyPhaseAnalyseChannel {
  float history[512];   // newest sample first
};

PolyPhaseAnalyseChannel* CreatePolyPhaseAnalyseChannel();
void DeletePolyPhaseAnalyseChannel(PolyPhaseAnalyseChannel* state);
// 576 input samples to 18 time slots of 32 subband samples (slot-major).
void PolyPhaseAnalyse(PolyPhaseAnalyseChannel* state, const float* input, float* output);
