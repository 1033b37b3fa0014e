// Comparing a decoded stream with the audio it was made from: lag by
// cross-correlation, level and signal-to-noise ratio at that lag.
#pragma once

#include <cstddef>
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

}  // namespace testsupport
