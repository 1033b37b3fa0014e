// Disc-at-once recording of a compiled cue sheet onto a recorder: the
// sequence, the track writer and the raising forms of a family's start and
// finish.
#pragma once

#include <cstdint>

#include "engine/disc/cuesheet.h"
#include "engine/recording/recording.h"

class CCdRecorder;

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
