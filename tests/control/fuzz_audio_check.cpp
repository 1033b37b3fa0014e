// Fuzz target: arbitrary file contents through the control's track check
// (the WAV test through mmio, the MP3 first-header test) and the engine's
// audio file probe for each file kind (WAVE and AIFF parsing, MP3, raw).
#include <cstdint>
#include <string>

#include "control/checkfile.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_source.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterMp3Decoding(), true);  // the MP3 probe scans
  (void)registered;
  testsupport::ScratchDir dir("fuzz-audio-check");
  const std::string path = dir.File("track");
  if (!dir.ok() || !testsupport::WriteFileBytes(path, data, size)) return 0;
  AudioFileKind(path);
  for (uint8_t kind : {FILE_KIND_WAVE, FILE_KIND_AIFF, FILE_KIND_MP3, FILE_KIND_BINARY}) {
    int64_t offset = -1, length = -1;
    ProbeAudioFile(path.c_str(), kind, &offset, &length);
  }
  return 0;
}
