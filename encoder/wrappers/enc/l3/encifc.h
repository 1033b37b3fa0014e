// Public face of the encoder core: the input and output descriptions, the
// parameter block, the configuration check, the process-wide SIMD switch and
// the once-per-process start. Every result but the Delete/Free calls is an
// ErrorInfo chain: null means success; free a chain with FreeEncoderError.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/sigproclib/vecops/vecops.h"  // SimdEnabled

// Interface version of this engine; clients of 0x02070000..0x0207FFFF fit.
constexpr int32_t kEncoderEngineVersion = 0x02070001;

// Converts the largest whole number of frames (one sample of every channel)
// that fits both the input and the capacity, in input order, unscaled.
using CastFunc = void (*)(const void* input, int32_t inputBytes, float* output, int32_t capacity,
                          int32_t channels, int32_t* bytesConsumed, int32_t* samplesProduced);

// The PCM the encoder is given (copied into the instance).
struct InputFormat {
  int32_t channels;     // interleaved input channels
  float sampleRate;     // Hz
  int32_t sampleType;   // 0 32-bit float, 1 16-bit signed PCM, else castFunc converts
  float sampleScale;    // full-scale value of the input samples
  CastFunc castFunc;    // used when sampleType is neither 0 nor 1
};

// Output configuration: the caller fills channels, bitrate, crc and
// timeStampInterval; CheckEncoderConfig completes the rest.
struct EncoderConfig {
  int32_t channels;           // 1 or 2
  float sampleRate;           // chosen by CheckEncoderConfig
  int32_t bitrate;            // bit/s, 8000..320000
  int32_t reserved;           // not read by the encoder
  int32_t stereoFlags;        // bit 0 mid/side, bit 1 intensity, bit 2 dual channel
  int32_t crc;                // non-zero: frames carry the CRC-16
  int32_t fullHuffmanSearch;  // non-zero: option "hfs"
  int32_t timeStampInterval;  // frames between time stamps (0 = none)
  uint8_t ancillary[8];       // the instance's copy holds the current 7 time-stamp bytes
};
enum : int32_t { STEREO_MS = 1, STEREO_INTENSITY = 2, STEREO_DUAL = 4 };

// Encoder tuning, set field by field through SetEncoderParam.
struct EncoderParams {
  int32_t quality;      // id 0: effort 0..9 [9]
  int32_t noIntensity;  // id 2 sets 1: intensity stereo never allowed [0]
  float bandwidth;      // id 8: wanted bandwidth in Hz, 0 = automatic [0]
  int32_t unused;       // id 3 sets 1; nothing reads it [0]
  int32_t paddingMode;  // id 4: 0 ISO, 1 never, 2 always [0]
  int32_t useOptions;   // id 5 sets 0: the caller holds the option registry [1]
  int32_t headerFlags;  // id 6: bit 0 private, bit 1 copyright, bit 2 original [0]
  int32_t emphasis;     // id 7: the header's 2-bit emphasis [0]
};
enum : int32_t {
  ENC_PARAM_QUALITY = 0,
  ENC_PARAM_NO_INTENSITY = 2,
  ENC_PARAM_UNUSED = 3,
  ENC_PARAM_PADDING = 4,
  ENC_PARAM_CALLER_OPTIONS = 5,
  ENC_PARAM_HEADER_FLAGS = 6,
  ENC_PARAM_EMPHASIS = 7,
  ENC_PARAM_BANDWIDTH = 8,
};

// What an open encoder reports.
struct EncoderInfo {
  float bandwidth;            // Hz
  int32_t delay;              // samples per channel between input and output
  int32_t paddingPeriod;      // frames
  int32_t bytesPerPeriod;
  int32_t minimumOutputBytes;
};

// Stores kEncoderEngineVersion in engineVersion (when given); refuses a
// client version outside 0x02070000..0x0207FFFF; turns the SIMD paths on
// where the processor has them.
ErrorInfo* InitEncoderInterface(int32_t clientVersion, int32_t* engineVersion);
// 0 turns the SIMD paths off; any other value is stored in SimdEnabled when
// the processor runs SSE ("no Pentium III in this system" otherwise, the
// switch unchanged).
ErrorInfo* SetSimdUsage(int32_t on);

// A parameter block with the defaults; "out of memory" on failure.
ErrorInfo* CreateEncoderParams(EncoderParams** out);
void DeleteEncoderParams(EncoderParams* params);  // null allowed
// Sets one field by id: ids 0, 4, 6, 7 read an int32 from value, id 8 a
// float; ids 2 and 3 store 1 and id 5 stores 0 without reading it. Values
// are not range-checked. Other ids, a null block or a missing value:
// "invalid function parameter".
ErrorInfo* SetEncoderParam(EncoderParams* params, int32_t id, const void* value);

// Completes config for the wanted bitrate and channels: the output rate, the
// stereo flags and the full-search flag. Null params means the defaults.
ErrorInfo* CheckEncoderConfig(const InputFormat* format, EncoderConfig* config, const EncoderParams* params);

// Frees an error chain returned by any entry point.
void FreeEncoderError(ErrorInfo* error);

// An open encoder (opaque to callers).
struct EncoderInstance;

// Opens an encoder for the input and the completed configuration; null
// params means the defaults. On failure *out is null and nothing stays
// allocated. Input channel counts other than 1 or 2, and inputs with fewer
// channels than the output, are refused.
ErrorInfo* CreateEncoder(EncoderInstance** out, const InputFormat* format, const EncoderConfig* config,
                         const EncoderParams* params);
// Copies bandwidth, delay, padding pattern and the minimum output space.
ErrorInfo* GetEncoderInfo(const EncoderInstance* encoder, EncoderInfo* out);
// Encodes PCM into whole frames while at least minimumOutputBytes of output
// are free. inputBytes 0: no more input; repeated calls drain the encoder and
// flush the reservoir, then write nothing more.
ErrorInfo* EncodeBuffer(EncoderInstance* encoder, const void* input, int32_t inputBytes, uint8_t* output,
                        int32_t outputSize, int32_t* bytesConsumed, int32_t* bytesWritten);
void DeleteEncoder(EncoderInstance* encoder);  // null ignored

// Built-in sample converters (sampleType 0 and 1).
void CastFloat(const void* input, int32_t inputBytes, float* output, int32_t capacity, int32_t channels,
               int32_t* bytesConsumed, int32_t* samplesProduced);
void CastShort(const void* input, int32_t inputBytes, float* output, int32_t capacity, int32_t channels,
               int32_t* bytesConsumed, int32_t* samplesProduced);
