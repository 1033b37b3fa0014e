// MP3 support that the decoding subsystem lends the engine: the stream probe
// and the MP3 track source. The engine links without it; until something is
// registered, MP3 files are refused with -119 and no MP3 source is made.
#pragma once

#include <cstdint>

class CFileSource;

// The properties of an MP3 file, filled by the stream probe.
struct Mp3StreamInfo {
  int32_t level;
  int32_t layer;
  int32_t bitrate;     // bit/s
  int32_t sampleRate;  // Hz
  int32_t mode;
  int32_t channels;
  int32_t frames;
  int32_t durationMs;
  int32_t flags;
  char title[256];
  char artist[256];
  char album[256];
  char year[256];
  char comment[256];
  uint8_t genre;
};

struct Mp3Support {
  // 1 when the file could be scanned (info filled), 0 otherwise.
  int32_t (*getStreamInfo)(const char* path, Mp3StreamInfo* info);
  // The MP3 track source; may throw an MSGVEC*, null when memory runs out.
  CFileSource* (*createSource)(const char* path, int64_t dataOffset, int64_t dataLength);
};

// Registers the decoding subsystem's functions (copied); null unregisters.
// A static library drops objects nobody references, so the registering code
// must be reached explicitly (e.g. called once by the control at start).
void RegisterMp3Support(const Mp3Support* support);
// The registered functions, or null.
const Mp3Support* RegisteredMp3Support();
