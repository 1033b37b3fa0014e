// Quality of the encoder core against LAME at the same bitrate: test
// signals made with sox, both encoders, one decoder (mpg123), and the
// figures of audio_compare.h on what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"

namespace testsupport {

// Interleaved 16-bit audio and, for clicks, the frame of every onset.
struct TestSignal {
  std::string name;
  int channels = 0;
  int rate = 44100;
  std::vector<int16_t> pcm;
  std::vector<size_t> onsets;
};

// Signals at 44100 Hz, one or two channels (the two partly correlated),
// made with sox; empty pcm when sox fails.
// Pink noise.
TestSignal PinkNoiseSignal(int channels, double seconds);
// Chords of plucked strings over a quiet sine, strummed, changing every
// 1.5 s, the voices spread across the channels.
TestSignal ChordSignal(int channels, double seconds);
// Castanet-like clicks (15 ms high-passed noise bursts with a fast
// decay) on silence, 0.25..0.47 s apart, panned from click to click.
TestSignal ClickSignal(int channels, double seconds);

// The encoder core through its interface with the writer's settings:
// `quality`, ISO padding, the output rate and stereo tools that
// CheckEncoderConfig picks for the bitrate. Empty with `error` set on
// failure; `delay` and `bandwidthHz` as the encoder reports them.
Bytes EncodeWithCore(const TestSignal& signal, int bitrate, int quality, std::string* error, int* delay = nullptr,
                     double* bandwidthHz = nullptr);
// The command line LAME runs with for the signal at `bitrate`: constant
// bitrate, joint stereo for two channels, mono for one, its own defaults
// otherwise (quality, low-pass, output rate).
std::string LameCommand(const TestSignal& signal, int bitrate, const std::string& wav, const std::string& mp3);

// mpg123 (no gapless trimming) to a float WAV, then sox to `rate` when the stream
// has another rate; interleaved floats on the 16-bit scale. Empty on
// failure. `streamRate` receives the stream's own rate.
std::vector<float> DecodeWithMpg123(const std::string& mp3, int rate, int* streamRate = nullptr);

struct QualityFigures {
  int streamRate = 0;      // Hz of the encoded stream
  double lag = 0;          // decoded samples before source sample 0
  double bandwidthHz = 0;  // BandwidthHz at 20 dB
  double segSnrDb = 0;     // 20 ms segments below the comparison's cutoff
  double preEchoDb = 0;    // 2..20 ms before each onset (signals with onsets)
};
struct CodecComparison {
  std::string error;     // empty when every step worked
  double cutoffHz = 0;   // band of the segmental SNR and the pre-echo
  int coreDelay = 0;     // what the encoder core reports: delay (samples at its rate)
  double coreBandwidthHz = 0;  // and bandwidth
  std::string lameCommand;
  QualityFigures core, lame;
};
// Encodes the signal with both at `bitrate`, decodes both with mpg123 and
// measures. cutoffHz 0 takes 0.9 times the lower of the two bandwidths
// measured on this signal. Works in `dir`.
CodecComparison CompareWithLame(const TestSignal& signal, int bitrate, int coreQuality, double cutoffHz,
                                const std::string& dir);

}  // namespace testsupport
