// Running 90 kHz time stamp of the encoded audio, rendered as the 7 bytes
// that frames carry in their ancillary data: 3, 2, then the 33-bit tick
// count little-endian (bits 0-7, 8-15, 16-23, 24-31, then bit 32).
#pragma once

#include <cstdint>

struct TimeStamp {
  uint8_t bytes[7];
  double time;  // seconds of audio so far
};

// A stamp at time 0 (bytes 3, 2, 0, 0, 0, 0, 0), or null when out of memory.
TimeStamp* CreateTimeStamp();
// time += samples / sampleRate, then the tick bytes are rendered anew.
void AdvanceTimeStamp(TimeStamp* stamp, int32_t samples, float sampleRate);
// Copies the 7 bytes to destination.
void CopyTimeStamp(const TimeStamp* stamp, uint8_t* destination);
void DeleteTimeStamp(TimeStamp* stamp);
