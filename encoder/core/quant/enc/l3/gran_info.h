// The coded state of one granule and channel: scalefactors, gains, the
// quantiser offsets, the scalefactor layout, the Huffman side information
// and the distortion of the last evaluation.
#pragma once

#include <cstdint>

// Division of the quantised lines and the code tables of one granule and
// channel.
struct HuffmanData {
  int32_t zeroLines;      // lines at the top that are all zero (even)
  int32_t count1Quads;    // quadruples of values 0 and 1
  int32_t count1Table;    // 0 table A, 1 table B
  int32_t count1Bits;
  int32_t bigValues;      // pairs
  int32_t regionCount;    // 3 for block type 0, else 2
  int32_t region0Count;   // as sent: bands - 1
  int32_t region1Count;
  int32_t table[3];
  int32_t regionBits[3];
  int32_t regionPairs[3];
  int32_t bigValueBits;
  int32_t huffmanBits;    // count1 + big values
};

struct GranuleInfo {
  int32_t mpeg2;           // non-zero for MPEG-2 and 2.5
  int32_t blockType;       // 0 long, 1 start, 2 short, 3 stop, 4..6 mixed forms of 1..3
  int32_t scalefacScale;   // 0/1
  int32_t scalefac[39];    // long: by band; short: 3 x band + window
  int32_t bandKind[39];    // 0 ordinary, 1 intensity position, 2 intensity band without one
  int32_t subblockGain[3];
  int32_t scfsi[4];        // always 0
  int32_t preflag;
  int32_t globalGain;      // -150..105; sent as globalGain + 150
  int32_t step[39];        // quantiser offset per band in quarter gain steps
  int32_t scalefacCompress;
  int32_t valuesPerPartition[4];
  int32_t slen[4];
  int32_t part2Bits;       // scalefactor bits
  int32_t intensity;       // 1: the channel carries intensity positions
  // Intensity data of such a channel: intensity_scale, the first band coded
  // with intensity and the number of such bands (long, then per short
  // window), and one position per band, indexed like scalefac.
  int32_t intensityScale;
  int32_t intensityBound[4];
  int32_t intensityCount[4];
  int32_t intensityPos[39];
  int32_t longBandsInMixed;
  HuffmanData huffman;
  float noise[39];
  float nmr[39];
  float maxNmr;
  int32_t bandCount;
  int32_t bandsOverAllowed;
  int32_t bandsOverOne;
  float meanNmr;
  float meanNmrOverOne;
  float maxNmrCopy;
};
