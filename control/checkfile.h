// Which audio files the control accepts as tracks: those the engine's probe
// accepts as the cue-sheet compile will, with the control's own rules on top.
#pragma once

#include <cstdint>
#include <string>

// Longest path the control keeps (bytes, without the terminator).
constexpr size_t kMaxPathLength = 259;

// 4 for an acceptable WAV file, 8 for an acceptable MP3 file, else 0.
int32_t AudioFileKind(const std::string& path);
// 4: 44100 Hz 16-bit stereo PCM lasting at least 2 seconds.
int32_t WaveFileKind(const char* path);
// 8: MPEG-1 at 44100 Hz (an ID3v2 tag passed over), at least 96 kbit/s,
// stereo or joint stereo, at least 2 seconds of frames.
int32_t Mp3FileKind(const char* path);
