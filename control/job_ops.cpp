// The job's operations on the job thread.
#include <cstdio>

#include "control/corvane.h"
#include "control/job.h"
#include "engine/engine.h"

int32_t CDiscJob::RunBurn() {
  if (trackList_ == nullptr || *trackList_ == nullptr) return -116;
  CScsiDevice* recorder = device_.load();
  const int32_t over = BurnDiscTrackList(recorder, static_cast<const DiscTrackList*>(*trackList_),
                                         speed_, testWrite_, CV_MAX_SECTORS);
  return over != 0 ? CV_ERR_TOO_LONG : 0;
}

int32_t CDiscJob::RunRipWave() {
  uint32_t kept = 0;
  const int32_t result = RipAudioToWave(device_.load(), outPath_, firstLba_, sectorCount_, &kept);
  if (result != 0 && result != ERR_CREATE_FILE) {
    char note[400];
    std::snprintf(note, sizeof note,
                  "Rip failed (%d): \"%s\" keeps the %u bytes of audio read before the failure.\n",
                  result, outPath_, kept);
    OutputDebugString(note);
  }
  return result;
}

// No MP3 writer in this build: the writer cannot be opened.
int32_t CDiscJob::RunRipMp3() { return -101; }
