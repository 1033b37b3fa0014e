// MP3 writer: 16-bit or float PCM in arbitrary pieces in, whole Layer III
// frames out. It owns one engine, the encoder core or the compact encoder
// (with an optional rational-ratio resampler), chosen at every build. It
// touches no files; all results are integers.
#pragma once

#include <cstdint>

// The user-visible configuration, twelve 32-bit words.
struct Mp3WriterConfig {
  int32_t sampleFormat;      // 0 signed 16-bit PCM, 1 32-bit float
  int32_t paddingMode;       // 0, 1 or 2
  int32_t intensityAllowed;  // 0 forbids intensity stereo
  int32_t reserved;          // kept, not read
  int32_t monoFallback;      // Reconfigure retries with one channel
  int32_t crcProtection;     // frames carry the CRC-16
  uint32_t vbrQuality;       // 0 constant bitrate, 1..100 variable
  int32_t privateBit;
  int32_t copyrightBit;
  int32_t originalBit;
  float lowpassHz;           // in: 0 automatic; out: the engine's low-pass
  int32_t delaySamples;      // out: engine plus resampler delay
};

// The output request of Mp3WriterReconfigure.
struct Mp3WriterOutput {
  int32_t sampleRate;  // 0: chosen from the bitrate
  int32_t channels;    // 0: as the input (bitrate-driven form only)
  int32_t bitrate;     // bit/s
};

struct Mp3Writer;

// Null for a rate outside the nine, channels other than 1 or 2, a level
// other than 0..2, or a build that fails.
Mp3Writer* Mp3WriterOpen(int32_t sampleRate, int32_t channels, int32_t level);
int32_t Mp3WriterMaxBitrate(int32_t sampleRate, int32_t channels);
Mp3WriterConfig* Mp3WriterGetConfig(Mp3Writer* writer);
// 1, or 0 (refused, unchanged; or the rebuild failed, no engine).
int32_t Mp3WriterApplyConfig(Mp3Writer* writer, const Mp3WriterConfig* config);
// 1, or 0 (refused, unchanged; or the rebuild failed, no engine).
int32_t Mp3WriterReconfigure(Mp3Writer* writer, const Mp3WriterOutput* request);
// Bytes of whole frames written to output, 0 when none is complete, -1 on
// error. Only whole sample frames are taken. inputBytes 0 drains: call
// again until it returns 0.
int32_t Mp3WriterEncode(Mp3Writer* writer, const void* input, int32_t inputBytes, int32_t* bytesConsumed,
                        uint8_t* output, int32_t outputSize);
// 1, or 0 for a null writer. Does not drain.
int32_t Mp3WriterClose(Mp3Writer* writer);

// What the last build chose (for diagnostics): 0 none, 1 encoder core,
// 2 compact encoder.
enum : int32_t { MP3W_ENGINE_NONE = 0, MP3W_ENGINE_CORE = 1, MP3W_ENGINE_COMPACT = 2 };
struct Mp3WriterState {
  int32_t engine;
  int32_t resampler;   // the compact encoder runs behind the resampler
  int32_t downmix;     // stereo averaged to mono before the resampler
  int32_t outputRate;
  int32_t outputChannels;
  int32_t bitrate;     // 0 with VBR
};
int32_t Mp3WriterGetState(const Mp3Writer* writer, Mp3WriterState* state);

class CVbrSeekTable;
// The VBR seek table of the running stream, or null.
const CVbrSeekTable* Mp3WriterSeekTable(const Mp3Writer* writer);
