// Flexible resampling filter: band-limited interpolation of interleaved float
// samples with a Kaiser-windowed sinc, at any rate factor, collected into
// output chunks (one granule of channels x 576 samples for the encoder). With
// pass-through the input is only copied into the chunks.
#pragma once

#include <cstdint>

enum : int32_t {
  FLF_OK = 0,
  FLF_OUT_OF_MEMORY = 1,
  FLF_RATIO_TOO_SMALL = 2,   // step 0 (also a filter length below 1)
  FLF_RATIO_ABOVE_ONE = 3,
  FLF_BAD_RATE_FACTOR = 4,   // rate factor not above 0
  FLF_NO_RECORD = 5,
};
enum : int32_t { FLF_CHUNK_FULL = 1, FLF_INPUT_USED = 2 };

constexpr int32_t kFlfPhases = 512;  // table entries per zero crossing

struct Flexfilt {
  double time;     // fraction (0 <= time < 1) of the next output sample past the current input sample
  double ratio;    // R, the filter's scale, a multiple of 2^-18
  int32_t step;    // R x 2^18: the table step per tap
  int32_t taps;    // input samples per channel one output sample spans
  double wing;     // L / R input samples
  int32_t delay;   // trunc(wing - 1): the current input sample lies this far after the read position
  float* table;    // length x 512 pairs {coefficient, slope}
  int32_t length;  // L, zero crossings per wing
};

struct FlfChunkBuf {
  Flexfilt filter;
  double factor;        // F: output samples per input sample
  int32_t channels;
  int32_t fill;         // samples in the history
  int32_t capacity;     // history size in samples
  int32_t readPos;      // history read position in samples
  int32_t outFill;      // samples of the current chunk that carry data
  int32_t inPos;        // samples of the current input already taken
  float* history;       // capacity floats
  int32_t drain;
  int32_t passThrough;
  FlfChunkBuf* self;    // set by a successful init
};

// Kaiser shape for a stop-band attenuation of a dB.
float flfKaiserBeta(float attenuation);
// Zero crossings per wing for the cutoff c and shape beta; 0 when below 1.
int32_t flfKaiserLength(float cutoff, float beta);
// The prototype: count values of a sinc with cutoff a sampled at `phases`
// points per zero crossing, Kaiser-windowed with beta.
void flfDesignSinc(float* values, int32_t count, float cutoff, float beta, int32_t phases);

// Designs the filter for scale R (0 < R <= 1) and L zero crossings.
int32_t flfInit(Flexfilt* filter, double ratio, double initialTime, int32_t length, float beta);
void flfFree(Flexfilt* filter);

// Clears the record and, unless pass-through, designs the filter and a
// history of 2 x taps x channels samples holding taps x channels zeros.
int32_t flfChunkBufInit(FlfChunkBuf* buf, double factor, int32_t channels, double ratio, double initialTime,
                        int32_t length, float beta, int32_t passThrough);
// Frees what a successful init made; does nothing for another record.
void flfChunkBufFree(FlfChunkBuf* buf);
// Moves input into the chunk: 1 when the chunk is full (call again with the
// same input to go on), 2 when the input is used up (call with new input).
// An input count of 0 drains: the filter's tail follows and, once the history
// is used up, the rest of the chunk is zeroed. Callers that merely have no
// samples yet must not call it with 0.
int32_t flfChunkBufProcess(FlfChunkBuf* buf, const float* input, int32_t inputCount, float* chunk,
                           int32_t chunkSize);
// The samples of the current chunk that carry data.
int32_t flfChunkBufLevel(const FlfChunkBuf* buf);

// Interpolates from history (at the read position; `available` samples) into
// output (`space` samples) while taps samples per channel are available:
// 4 for a factor not above 0, else 0 with the samples consumed and produced.
int32_t flfInterpolate(Flexfilt* filter, const float* history, float* output, int32_t space, int32_t channels,
                       int32_t available, int32_t* consumed, int32_t* produced, double factor);
// One output sample at the current input sample samples[0] (samples of one
// channel are `stride` apart; the history must hold the filter's taps).
void flfInterpolateSample(const Flexfilt* filter, const float* samples, float* output, int32_t stride = 1);
