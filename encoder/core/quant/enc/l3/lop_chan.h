// One granule and channel of the loop kernel: the spectrum in band order,
// its magnitudes, signs and x^0.75, the band table, the quantised lines and
// the working GranuleInfo; and the rate control of a group of channels
// coded against one shared budget.
#pragma once

#include <cstdint>

#include "encoder/core/quant/enc/l3/gran_info.h"
#include "encoder/core/quant/enc/l3/huffman.h"
#include "encoder/core/quant/enc/l3/quantize.h"

// What a loop channel is started from. Short blocks (type 2) arrive window
// interleaved (line 3k + w); allowed and energy hold one value per coded
// band: long bands by band, short ones by 3 x band + window, mixed blocks
// their long bands and then the short entries from band 3 on.
struct LoopChannelInput {
  const float* spectrum;  // 576 lines
  int32_t blockType;
  int32_t mpeg2;
  HuffmanBands edges;     // band boundaries of the sampling rate
  const float* allowed;
  const float* energy;
  const int32_t* intensity = nullptr;  // IntensityResult words of a right channel, or null
};

struct LoopChannel {
  int32_t mpeg2;
  int32_t blockType;
  int32_t lineCount;  // lines up to the last non-zero pair
  int32_t bandCount;  // bands starting below lineCount
  int32_t bandEntries;
  int32_t gainPasses;
  float* spectrum;    // band order
  float* absx;
  int32_t* sign;
  float* x34;
  int32_t* ix;
  float* recon;
  LoopBand bands[40];
  HuffmanBands edges;
  GranuleInfo info;
  // The coding state (the GranuleInfo up to its Huffman data) of the last
  // count and of the last evaluation: at an unchanged state the lines, the
  // bits and the distortion are still those in ix, recon and info.
  int32_t counted;
  int32_t countedBits;
  GranuleInfo countedAt;
  int32_t evaluated;
  GranuleInfo evaluatedAt;
  BandMemory memory;  // per band: what ix, recon and the noise were computed at
  // Lines of the top band (per window) sent as 1 instead of 0 so that an
  // intensity right channel's top band stays out of the decoders'
  // intensity region (KeepTopBandCoded in lop_chan.cpp), with their bands.
  int32_t raisedCount;
  int32_t raisedLine[3];
  int32_t raisedBand[3];
};

LoopChannel* CreateLoopChannel();
void DeleteLoopChannel(LoopChannel* channel);
// Reorders and analyses the spectrum, builds the band table, resets the
// GranuleInfo and sets the start gain.
void StartLoopChannel(LoopChannel* channel, const LoopChannelInput& input);
// Quantises at the current gain and returns scalefactor + Huffman bits
// (the scalefactors stay as they are). QuantiserRounding must be in force.
int32_t CountLoopChannel(LoopChannel* channel);
// Reconstructs at the current gain (after CountLoopChannel) and computes the
// distortion of the first `bands` bands into the GranuleInfo.
void EvaluateLoopChannel(LoopChannel* channel, int32_t bands);
// Moves the gains of the members together until their bits fit the sum of
// the budgets, then coarsens any channel over 4095 bits. 0 when no member's
// gain can rise any more and the group is still over.
int32_t DistributeLoopBits(LoopChannel* const* members, int32_t count, const int32_t* budgets);
// Final coding of a channel at its gain: quantise, Huffman (full region
// search when asked), scalefactors; the signed lines go to `out`; returns
// part2_3_length.
int32_t FinishLoopChannel(LoopChannel* channel, int32_t fullSearch, int32_t* out);
