// Layer III bitstream encoder: per-granule bit budgets from the reservoir,
// frame header, side information, CRC-16, main data, the assembly of frames
// whose main data reaches back into earlier frames, and the final flush.
#pragma once

#include <cstdint>

#include "encoder/core/bitmux/enc/common/bit_buf.h"
#include "encoder/core/bitmux/enc/l3/bit_fram.h"
#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/quant/enc/l3/gran_info.h"

// The curve that turns perceptual entropy and reservoir fullness into a
// spending factor; one set for long and one for short blocks. peMin and
// peMax adapt to the entropy seen.
struct ReservoirCurve {
  float peMin, peMax;
  float c3, c4, c5, c6, c7, c8;
  float minBitSp, maxBitSp;
};

// What the budget step needs to know of one granule.
struct GranuleBudgetInput {
  int32_t granule;        // index within the frame
  int32_t channels;
  int32_t blockType[2];
  int32_t pe[2];          // perceptual entropy
  int32_t midSide[2];     // non-zero: the channel is coded mid/side
  int32_t intensity[2];   // non-zero: the channel carries intensity data
};

// A coded frame of the loop kernel.
struct CodedFrame {
  int32_t frameReady;
  const GranuleInfo* info[2][2];  // [granule][channel]
  const int32_t* lines[2][2];     // 576 signed quantised lines
};

struct FrameFifoEntry {
  int32_t overheadBits;
  int32_t mainBits;
};

struct BitstreamEncoder {
  int32_t version;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t sampleRate;
  int32_t sampleRateIndex;
  int32_t stereoMode;  // 0 stereo, 1 joint, 2 dual channel, 3 mono
  int32_t crc;
  int32_t headerBits;
  int32_t sideInfoBits;
  int32_t overheadBits;
  int32_t crcBits;
  int32_t channels;
  int32_t granules;
  int32_t privateBit, copyright, original, emphasis;
  int32_t blockType[2][2];
  int32_t pe[2][2];
  int32_t midSide[2][2];
  int32_t intensity[2][2];
  int32_t modeExtension;
  int32_t frameBits;  // actual
  int32_t mainBits;
  int32_t meanBits;
  int32_t ancillaryBits;
  int32_t bitsUsed;
  int32_t stuffingBits;
  float spending[2][2];
  int32_t budget[2][2];
  ReservoirCurve curve[2];  // 0 long, 1 short
  BitFrame* frame;
  BitBuffer* header;
  BitBuffer* main;
  BitBuffer* output;
  FrameFifoEntry fifo[64];
  int32_t fifoRead, fifoWrite;
};

ErrorInfo* CreateBitstreamEncoder(BitstreamEncoder** out, int32_t sampleRate, int32_t bitrate, int32_t extraBits,
                                  int32_t crc, int32_t privateBit, int32_t copyright, int32_t original,
                                  int32_t emphasis, int32_t stereoMode);
// Sets the spending curves (long, short).
void SetReservoirCurves(BitstreamEncoder* encoder, const ReservoirCurve& longCurve, const ReservoirCurve& shortCurve);
// After the analysis of every granule; copies the budgets out. 0 when the
// granule has more channels than the encoder.
int32_t AdvanceBitstreamEncoder(BitstreamEncoder* encoder, const GranuleBudgetInput& granule,
                                int32_t ancillaryBytes, int32_t budget[2][2]);
// After the loop kernel of every granule: writes a ready frame and emits up
// to `capacity` whole bytes (the rest waits for the next call).
int32_t WriteBitstream(BitstreamEncoder* encoder, const CodedFrame& coded, const uint8_t* ancillary,
                       int32_t ancillaryBytes, int32_t* bytes, uint8_t* output, int32_t capacity);
// Completes the main data of every frame sent and emits the rest.
int32_t FlushBitstreamEncoder(BitstreamEncoder* encoder, int32_t* bytes, uint8_t* output, int32_t capacity);
void DeleteBitstreamEncoder(BitstreamEncoder* encoder);

// Spending factor for a granule.
float GetReservoirFactor(BitstreamEncoder* encoder, int32_t fill, int32_t limit, int32_t pe, int32_t blockType);
// CRC-16 of Layer III frames (generator 0x8005, preset 0xFFFF), continued
// over `count` bits.
uint32_t UpdateCrc16(uint32_t crc, uint32_t bits, int32_t count);
