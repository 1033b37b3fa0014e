// Disc-at-once recording of a compiled cue sheet onto a recorder: the
// options, the sequence, the track and gap writers and the raising forms of a
// family's start and finish.
#pragma once

#include <cstdint>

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

// Read failure of a client read function.
constexpr int32_t ERR_CLIENT_READ = -150;

// Records the sheet in one pass; 0, failures throw (after AbortRecording and
// the eject when asked).
int32_t RecordDisc(CCdRecorder* recorder, RecordOptions* options);
// The family's StartDao / FinishDao with their load, mode and clean-up steps;
// a failure throws -105 "START DAO RECORDING" / "FINISH DAO RECORDING" when
// raise is set, else returns its code.
int32_t StartDaoRecording(CCdRecorder* recorder, RecordOptions* options, bool raise);
int32_t FinishDaoRecording(CCdRecorder* recorder, RecordOptions* options, bool raise);
// Writes one file entry with all its tracks.
void RecordFile(CCdRecorder* recorder, const CueFileEntry& file, const CuePointList& points,
                bool events);
// Writes `count` empty sectors at the recorder's next write address.
void WriteGap(CCdRecorder* recorder, uint8_t kind, uint8_t mode, uint32_t blockSize,
              int32_t count, bool events);
// The Q control nibble of a track.
uint8_t TrackControlBits(const TrackInfo& track);
// The layout entry of a track number (null when the layout has none).
const TrackInfo* FindLayoutTrack(const DiscLayout& layout, uint8_t number);
