// The WAV and MP3 tests, made by the engine's probe: the parser that the
// cue-sheet compile runs on the same file, so a file accepted here compiles.
#include "control/checkfile.h"

#include "engine/core/mp3_seam.h"
#include "engine/engine.h"

namespace {

// PCM bytes of 2.0 seconds of 44100 Hz 16-bit stereo.
constexpr double kBytesPerSecond = 44100.0 * 2 * 2;
constexpr double kShortestSeconds = 2.0;

bool LongEnough(int64_t pcmBytes) {
  return static_cast<double>(pcmBytes) / kBytesPerSecond >= kShortestSeconds;
}

}  // namespace

int32_t WaveFileKind(const char* path) {
  int64_t offset = 0, length = 0;
  if (ProbeAudioFileDetails(path, FILE_KIND_WAVE, &offset, &length, nullptr) != 0) return 0;
  return LongEnough(length) ? FILE_KIND_WAVE : 0;
}

int32_t Mp3FileKind(const char* path) {
  int64_t offset = 0, length = 0;
  Mp3StreamInfo info{};
  if (ProbeAudioFileDetails(path, FILE_KIND_MP3, &offset, &length, &info) != 0) return 0;
  // The probe has checked 44100 Hz and two channels.
  if (info.level != 1) return 0;             // MPEG-1 throughout
  if (info.bitrate < 96000) return 0;        // an average for a variable bitrate
  if (info.mode != 0 && info.mode != 1) return 0;  // stereo or joint stereo
  return LongEnough(length) ? FILE_KIND_MP3 : 0;
}

int32_t AudioFileKind(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathLength || path.find('\0') != std::string::npos)
    return 0;
  const int32_t wave = WaveFileKind(path.c_str());
  if (wave != 0) return wave;
  return Mp3FileKind(path.c_str());
}
