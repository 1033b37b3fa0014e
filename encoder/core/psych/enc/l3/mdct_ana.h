// Layer III hybrid filterbank of the encoder: an MDCT per subband with the
// window of the block type, then the alias-reduction butterflies. Scaled so
// that the standard's IMDCT with overlap-add gives back the subband samples.
#pragma once

#include <cstdint>

struct MdctAnalysis {
  int32_t mixedSubbands;   // subbands of a mixed block under the normal window (2)
  int32_t mixedBoundary;   // first line of the short part of a mixed block
  float overlap[32][36];
};

// Block types 0..6: normal, start, short, stop, then mixed start, short, stop.
MdctAnalysis* CreateMdctAnalysis(int32_t rateClass, const int32_t* longSfbOffsets);
// lines receives 576 values; subband holds 18 time slots of 32 subbands
// (slot-major). Returns 1.
int32_t MdctAnalyse(MdctAnalysis* state, int32_t blockType, const float* subband, float* lines);
void DeleteMdctAnalysis(MdctAnalysis* state);
// The mixed-block boundary line for a rate class and long sfb offsets.
int32_t MixedBlockBoundary(int32_t rateClass, const int32_t* longSfbOffsets);
