// What the disc-at-once sequence and the recorder families share: the
// options of one recording, the gap writer and the track values every cue
// sheet form is built from.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/disc/cuesheet.h"

class CCdRecorder;

struct RecordOptions {
  CuePointList* cuePoints = nullptr;
  CueFileEntry* files = nullptr;
  uint16_t fileCount = 0;
  uint8_t writeSpeed = 255;  // 0 to 23, or 255 for the drive's maximum
  uint32_t raw = 0;          // raw mode asked for; the start leaves the choice made
  int32_t multiSession = 0;
  int32_t underrunProtection = 0;
  uint32_t testWrite = 0;
  int32_t beep = 0;
  uint32_t eject = 0;
  uint32_t events = 0;
};

// Gap kinds of WriteGap.
enum : uint8_t {
  GAP_PREGAP = 0,
  GAP_POSTGAP = 1,
  GAP_LEADIN = 2,  // the lead-in side the host writes itself
  GAP_LEADOUT = 3,
};

// Data moves to the recorder in chunks of at most this many bytes.
constexpr uint32_t kRecordChunkBytes = 65000;
// A zeroed chunk buffer (throws -103 when memory runs out).
std::unique_ptr<uint8_t[]> ZeroChunkBuffer();
// Whole blocks of `blockSize` in one chunk (throws on a size outside 1..chunk).
uint32_t SectorsPerChunk(uint32_t blockSize);

// Writes `count` empty sectors at the recorder's next write address.
void WriteGap(CCdRecorder* recorder, uint8_t kind, uint8_t mode, uint32_t blockSize,
              int32_t count, bool events);
// The Q control nibble of a track.
uint8_t TrackControlBits(const TrackInfo& track);
// The layout entry of a track number (null when the layout has none).
const TrackInfo* FindLayoutTrack(const DiscLayout& layout, uint8_t number);
