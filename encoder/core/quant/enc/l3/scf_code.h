// Scalefactor coding of a granule and channel: zero bands, the partition
// layout, scalefac_compress and the scalefactor bits, in the MPEG-1 and the
// MPEG-2/2.5 forms (channels without intensity positions).
#pragma once

#include <cstdint>

#include "encoder/core/quant/enc/l3/gran_info.h"
#include "encoder/core/quant/enc/l3/quantize.h"

// Settles the scalefactors that are sent (bands quantised to zero get 0,
// values above their partition's largest are clamped), chooses layout and
// scalefac_compress, fills valuesPerPartition, slen and part2Bits; returns
// part2Bits.
int32_t CountScalefactorBits(int32_t bandCount, const LoopBand* bands, const int32_t* ix, GranuleInfo* info);
// The same count, leaving the scalefactors as they are.
int32_t CountScalefactorBitsOnly(int32_t bandCount, const LoopBand* bands, const int32_t* ix,
                                 const GranuleInfo& info);
