// Scalefactor coding of a granule and channel: zero bands, the partition
// layout, scalefac_compress and the scalefactor bits, in the MPEG-1 and the
// MPEG-2/2.5 forms, intensity right channels included.
#pragma once

#include <cstdint>

#include "encoder/core/quant/enc/l3/gran_info.h"
#include "encoder/core/quant/enc/l3/quantize.h"

// Settles the scalefactors that are sent (bands quantised to zero get 0,
// values above their partition's largest are clamped; an intensity right
// channel's bands carry their positions or the illegal position, bandKind 1
// and 2), chooses layout and scalefac_compress, fills valuesPerPartition,
// slen and part2Bits; returns part2Bits.
int32_t CountScalefactorBits(int32_t bandCount, const LoopBand* bands, const int32_t* ix, GranuleInfo* info);
// The same count, leaving the scalefactors as they are.
int32_t CountScalefactorBitsOnly(int32_t bandCount, const LoopBand* bands, const int32_t* ix,
                                 const GranuleInfo& info);

// Noise shaping: raises by one step the scalefactors of the bands whose NMR
// (from the last CalculateDistortion) reaches the threshold of `ampMode`
// (0: 1.0, 1: the largest NMR, 2: the mean above 1.0 when every band over
// its allowed distortion is above 1.0, 3: every band), then applies
// preflag, moves a common part into the global gain and into the subblock
// gains, and keeps the scalefactors codable. 1 with the new state in
// `info`, 0 (info unchanged) when no codable amplification is left.
int32_t AmplifyScalefactors(int32_t bandCount, const LoopBand* bands, const float* x34, int32_t ampMode,
                            GranuleInfo* info);
