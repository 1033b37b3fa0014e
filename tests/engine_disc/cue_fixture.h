// Files and compile helpers of the cue-sheet tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/core/audio_file.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"

namespace cuetest {

using testsupport::TempDir;

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  return testsupport::WriteFileBytes(path, bytes);
}

// A 44100 Hz stereo 16-bit WAVE file with `dataBytes` of (quiet, nonzero) audio.
inline bool WriteWave(const std::string& path, uint32_t dataBytes) {
  std::vector<uint8_t> bytes(WAVE_HEADER_SIZE + dataBytes);
  BuildWaveHeader(bytes.data(), dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) bytes[WAVE_HEADER_SIZE + i] = static_cast<uint8_t>(i % 7);
  return WriteBytes(path, bytes);
}

inline bool WriteRaw(const std::string& path, size_t bytes) {
  return WriteBytes(path, std::vector<uint8_t>(bytes, 0x11));
}

// Runs a compile and hands back its code (0 on success).
inline int32_t Compile(const DiscTrackList& list, CompiledCueSheet* out,
                       std::vector<std::string>* lines = nullptr) {
  try {
    CompileCueSheet(out, list, false, lines);
    return 0;
  } catch (MSGVEC* e) {
    const int32_t code = e->code;
    FreeEngineError(e);
    return code;
  }
}

// Feeds cue-sheet lines to one compiler: the first failing line's code, or
// the code of the end of the compile.
inline int32_t CompileLines(const std::vector<std::string>& lines, CompiledCueSheet* out = nullptr) {
  CCueCompiler compiler;
  for (const auto& line : lines) {
    if (const int32_t code = compiler.Line(line)) return code;
  }
  CompiledCueSheet local;
  try {
    compiler.Finish(out ? out : &local);
    return 0;
  } catch (MSGVEC* e) {
    const int32_t code = e->code;
    FreeEngineError(e);
    return code;
  }
}

inline int32_t PointLba(const CompiledCueSheet& s, int i) {
  return CuePointLba(s.cuePoints->points[i]);
}

}  // namespace cuetest
