// Rational-ratio resampler: a Kaiser-windowed sinc low-pass at the common
// rate of the two rates, applied per polyphase pair by block convolution
// with 1024-point FFTs. Samples are interleaved floats.
#pragma once

struct ResamplerDesign {
  double gain;        // DC gain of the finished filter
  void* scratch;      // used by CreateResampler during the design
  double beta;        // computed
  float stopEdge;     // fs, normalised to the common rate
  float width;        // w, normalised to the common rate
  float attenuation;  // stop-band attenuation in dB
  int length;         // N; 0 = from the attenuation and the width
};

struct Resampler;

// 1 and *out set, or 0 and *out null: a rate not positive, up x down >=
// 256, a length above 2048 (or a width that gives none), more than 1014
// taps per phase, or no memory. Block sizes count samples of all channels.
int CreateResampler(Resampler** out, ResamplerDesign* design, int channels, int inputRate, int outputRate,
                    int* inputBlockSize, int* outputBlockSize);
// Converts one input block (a shorter count is zero-filled); *inputCount
// becomes the samples taken, *outputCount the output block size.
int RunResampler(Resampler* r, const float* input, float* output, int* inputCount, int* outputCount);
void DeleteResampler(Resampler* r);

// Delay in output samples, (N - 1) / (2 D).
int ResamplerDelay(const Resampler* r);
// The designed filter h[0..N-1] at the common rate.
const double* ResamplerFilter(const Resampler* r, int* length);
