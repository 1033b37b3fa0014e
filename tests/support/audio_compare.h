// Comparing a decoded stream with the audio it was made from: lag by
// cross-correlation, level and signal-to-noise ratio at that lag; and the
// codec quality figures (bandwidth, segmental SNR in a band, pre-echo).
#pragma once

#include <cstddef>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Interleaved 16-bit little-endian PCM as floats of the same range.
std::vector<float> PcmToFloats(const std::vector<uint8_t>& pcm);
// ffmpeg decode of a file into interleaved floats scaled to the 16-bit
// range, `channels` channels; empty when ffmpeg fails.
std::vector<float> DecodeToFloats(const std::string& path, int channels);

// What ffmpeg, mpg123 and mp3val say against the MP3 files: empty when
// every one is content.
std::string OracleComplaints(const std::vector<std::string>& paths);

// Music-like 16-bit little-endian PCM: a swelling chord, a sweep and some
// low-passed noise, the channels mixed differently; little above 4 kHz
// for a few seconds, so that every output rate keeps its level.
std::vector<uint8_t> MusicPcm(int rate, int channels, double seconds, uint32_t seed);

struct AudioMatch {
  int lag = -1;          // decoded sample frame that holds source frame 0
  double levelDb = 0;    // decoded RMS over source RMS at the lag
  double snrDb = 0;      // source power over the power of the difference
};
// Channel `channel` of both (interleaved by `channels`), lags 0..maxLag.
AudioMatch MatchAudio(const std::vector<float>& source, const std::vector<float>& decoded, int channels,
                      int maxLag, int channel = 0);

// In-place radix-2 FFT; the size must be a power of two. The inverse
// includes the 1/N scale.
void Fft(std::vector<std::complex<double>>& data, bool inverse);

// Highest frequency (Hz) at which the decoded long-term spectrum stays
// within `withinDb` of the source's: the upper edge of the highest 86 Hz
// band (8 bins of a 4096-point Hann-windowed spectrum, averaged over the
// file and summed over the channels) whose decoded energy is at most
// `withinDb` below the source's. Bands where the source itself is more than
// 80 dB below its strongest band do not count. Both interleaved by
// `channels`; the decoded one needs no alignment.
double BandwidthHz(const std::vector<float>& source, const std::vector<float>& decoded, int channels, int rate,
                   double withinDb = 20.0);

// Source and decoded audio per channel, both low-passed by the same
// zero-phase filter (flat to cutoff - 500 Hz, raised-cosine to 0 at the
// cutoff) and the decoded one shifted onto the source.
struct AlignedBand {
  double lag = 0;  // decoded sample position of source sample 0 (fractional)
  std::vector<std::vector<double>> source, decoded;
};
// The lag is the peak of the in-band cross-correlation summed over the
// channels (0..maxLag), refined to a fraction of a sample by minimising the
// in-band error energy. Decoded may be longer than the source; the result
// has the source's length.
AlignedBand AlignInBand(const std::vector<float>& source, const std::vector<float>& decoded, int channels, int rate,
                        double cutoffHz, int maxLag);

// Mean over `segment`-sample segments of 10 log10(source power / error
// power), each clamped to [-10, 60] dB, over every channel. Segments whose
// source power is more than 50 dB below the mean power are left out
// (silence). Returns -10 when no segment counts.
double SegmentalSnrDb(const AlignedBand& band, int segment);

// Energy of the error from `fromMs` to `toMs` before each onset (sample
// index into the source), over the source energy in the `toMs` after it,
// summed over onsets and channels, in dB.
double PreEchoDb(const AlignedBand& band, const std::vector<size_t>& onsets, int rate, double fromMs = 2.0,
                 double toMs = 20.0);

}  // namespace testsupport
