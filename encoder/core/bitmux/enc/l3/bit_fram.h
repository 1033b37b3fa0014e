// Frame format and bit reservoir of a Layer III stream: bytes per frame,
// padding, the bitrate index of each frame (alternating between two table
// bitrates for a target between them), main_data_begin and the reservoir.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct BitFrame {
  int32_t frameBytes;     // frame being built, padding included
  int32_t padding;        // 0/1
  int32_t bitrateIndex;   // 1..14
  int32_t mainDataBegin;  // bytes
  int32_t reservoirFill;  // copies taken with the frame's budget (bits)
  int32_t reservoirLimit;
  int32_t reservoirMax;   // bits
  int32_t bitrate;        // target, bit/s
  int32_t samplesPerFrame;
  int32_t sampleRate;
  int32_t version;        // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t table[16];      // bitrates of the version, bit/s
  int32_t bitrateMode;    // 0 table bitrate, 1 alternating
  int32_t paddingMode;    // 0 ISO, 1 never, 2 always
  int32_t fill;           // bits held in the reservoir (multiple of 8)
  int32_t limit;          // bits the reservoir may hold now
  int32_t surplus;        // bytes sent beyond the target's nominal length
  int32_t paddingRest;
  int32_t mixStep;
  int32_t mixBalance;
  int32_t lowerIndex;     // table entries around an alternating target
  int32_t upperIndex;
  int32_t targetIndex;    // the target's index in mode 0
};

// Reads option "padding" (0..2; absent: 0).
ErrorInfo* CreateBitFrame(BitFrame** out, int32_t bitrate, int32_t sampleRate, int32_t version, int32_t mode);
void DeleteBitFrame(BitFrame* frame);

// Bytes of a frame at bitrate b, without padding, and the ISO padding rest.
int32_t FrameBytesAt(const BitFrame* frame, int32_t bitrate);
int32_t FrameRestAt(const BitFrame* frame, int32_t bitrate);

// Once per frame: decides padding and index, sets frameBytes and
// mainDataBegin; returns the nominal frame bits of the target.
int32_t GetFrameBits(BitFrame* frame);
// After a frame: mainBits of its nominal slot, bitsUsed of its main data;
// returns the stuffing bits.
int32_t UpdateReservoir(BitFrame* frame, int32_t mainBits, int32_t bitsUsed);
