// Compact MPEG audio Layer III encoder: one granule per call, CBR or VBR,
// MPEG-1 (32000, 44100, 48000 Hz), MPEG-2 (16000, 22050, 24000 Hz) and
// MPEG-2.5 (8000, 11025, 12000 Hz). Results: 0 success, 1, 2 or 4 failure.
#pragma once

#include <cstdint>

struct CencParams {
  int32_t sampleRate;
  int32_t bitrate;          // bit/s; 0 with VBR
  int32_t inputChannels;    // 1 or 2
  int32_t outputChannels;   // 1 or 2, not above inputChannels
  float lowpassHz;          // 0 = automatic
  int32_t noIntensity;
  int32_t vbr;
  int32_t vbrQuality;       // 0..100 with vbr
  int32_t levelFlag;        // non-zero: search the region split
  int32_t paddingMode;      // 0 padding as needed, 1 never, 2 always
  int32_t crc;
  int32_t privateBit;
  int32_t copyrightBit;
  int32_t originalBit;
  int32_t stereoWidth;      // adaptive stereo width (two output channels)
};

struct CencInfo {
  float lowpassHz;
  int32_t delaySamples;      // 1201
  int32_t minOutputBytes;    // the out size every CencEncodeGranule needs
  int32_t paddingPeriod;     // frames
  int32_t bytesPerPeriod;
};

struct CencEncoder;

// 0 and *out set, or 1 and *out null (bad parameters or no memory).
int CencCreate(CencEncoder** out, const CencParams* params);
void CencDelete(CencEncoder* encoder);
// count floats (16-bit range, interleaved by inputChannels), at most
// 576 x inputChannels; count 0 flushes. 1 bad count, 2 out size below the
// minimum, 4 a frame did not fit (it stays queued for the next call).
int CencEncodeGranule(CencEncoder* encoder, const float* samples, int count, uint8_t* out, int outSize,
                      int* written);
int CencGetInfo(const CencEncoder* encoder, CencInfo* info);
// {count, size 1, size 2, ...}: the frames the last CencEncodeGranule
// released, sizes in bytes; null for a null encoder.
const int32_t* CencEmittedFrames(const CencEncoder* encoder);
// Gain-loop passes spent on the granules of the last CencEncodeGranule call.
int CencLastLoopSteps(const CencEncoder* encoder);

// Frame-length module: frame sizes per bitrate index and the chooser that
// keeps the mean frame size on the bitrate.
struct CencFrameChooser {
  int32_t d, c;            // target frame bits c / d
  int64_t deviation;
  int32_t useUpper;
  int32_t lastPadding;
  int32_t mode;            // 0 free, 1 never pad, 2 always pad
  int32_t lower, upper;
  int32_t lowerBits, upperBits;
};

struct CencFrameLengths {
  CencFrameChooser chooser;
  int32_t frameBits[15];
  int32_t paddingPeriod;
  int32_t bytesPerPeriod;
  int32_t version;         // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t granules;
  int32_t chosenIndex;
  int32_t chosenPadding;
};

// 0, or 1 for a rate outside the nine or a target outside the table.
int CencSetupFrameLengths(CencFrameLengths* module, int bitrate, int rate, int paddingMode);
void CencChooseFrameLength(CencFrameLengths* module);
int CencFrameIndexFor(const CencFrameLengths* module, int bits);
// Bitrate in bit/s of an index for the version of the module.
int CencBitrateOfIndex(int version, int index);
