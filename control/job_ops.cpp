// The job's operations on the job thread.
#include <cstdio>
#include <string>

#include "control/corvane.h"
#include "control/job.h"
#include "engine/engine.h"

// These operations run on the job thread, called from CDiscJob::Run, with the device, path and
// range set beforehand. A zero return means success; other failures return a code or throw an
// engine error that Run turns into one. Where the code's standard message would say too little,
// they fill failureText_, which Run then reports instead.
int32_t CDiscJob::RunBurn() {
  if (trackList_ == nullptr || *trackList_ == nullptr) return -116;
  CScsiDevice* recorder = device_.load();
  const int32_t capacity = DriveDiscCapacity(recorder, CV_MAX_SECTORS);
  const int32_t over = BurnDiscTrackList(recorder, static_cast<const DiscTrackList*>(*trackList_),
                                         speed_, testWrite_, capacity);
  if (over == 0) return 0;
  char text[160];
  std::snprintf(text, sizeof text, "The songs take %d sectors; the disc holds %d", over, capacity);
  failureText_ = text;
  return CV_ERR_TOO_LONG;
}

int32_t CDiscJob::RunRipWave() {
  uint32_t kept = 0;
  int32_t result = 0;
  try {
    result = RipAudioToWave(device_.load(), outPath_, firstLba_, sectorCount_, &kept);
  } catch (MSGVEC* error) {
    char note[400];
    std::snprintf(note, sizeof note,
                  "Rip failed (%d): \"%s\" keeps the %u bytes of audio read before the failure.\n",
                  error != nullptr ? error->code : ERR_BUGCHECK, outPath_, kept);
    OutputDebugString(note);
    throw;
  }
  // A file that cannot be created comes back as a code, not an exception, so the message naming
  // the path is built here.
  if (result == ERR_CREATE_FILE) {
    const intptr_t path = reinterpret_cast<intptr_t>(outPath_);
    MSGVEC record{};
    record.code = ERR_CREATE_FILE;
    record.argc = 1;
    record.args[0] = path;
    failureText_ = EngineErrorText(&record);
  }
  return result;
}
