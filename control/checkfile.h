// Which audio files the control accepts as tracks.
#pragma once

#include <cstdint>
#include <string>

// Longest path the control keeps (bytes, without the terminator).
constexpr size_t kMaxPathLength = 259;

// 4 for an acceptable WAV file, 8 for an acceptable MP3 file, else 0.
int32_t AudioFileKind(const std::string& path);
int32_t WaveFileKind(const char* path);
int32_t Mp3FileKind(const char* path);
