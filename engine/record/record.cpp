/*
 * Burns a compiled cue sheet in one pass: load and start, each file's tracks in order, then
 * finish. RecordDisc runs the sequence and answers an exception from any step with an abort, so
 * the code it calls simply throws. RecordFile walks the file's tracks and the sheet's cue points
 * side by side, taking sector counts from the distance between points and writing zeros where the
 * file runs out.
 */
#include "engine/record/record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/core/audio_file.h"
#include "engine/core/beep_sleep.h"
#include "engine/core/file_source.h"
#include "engine/disc/sector.h"
#include "engine/engine.h"
#include "engine/scsi/scsi_device.h"

namespace {

// The recorder class that writes the first track's pregap itself.
constexpr uint8_t kSelfPregapClass = 10;

}  // namespace

int32_t StartDaoRecording(CCdRecorder* recorder, RecordOptions* options, bool raise) {
  const uint32_t before = recorder->m_failureCount;
  int32_t r = recorder->LoadDiscChecked(30, true, false);
  if (r == 0) {
    recorder->RezeroUnitChecked(false);
    const uint32_t caps = recorder->m_recorderCapabilities;
    // Raw writing is granted on request when either bit of 0xC is set, and forced by 0x8: caps 0x4
    // without a request gives 0, caps 0x8 gives 1. The result goes back into the options because
    // StartDao receives them.
    uint32_t raw = (options->raw && (caps & 0xC)) ? 1 : 0;
    if (caps & 0x8) raw = 1;
    options->raw = raw;
    recorder->m_daoMode = raw ? 2 : 1;
    recorder->m_testWrite = options->testWrite ? 1 : 0;
    r = recorder->StartDao(options);
    if (r == 0) return 0;
  }
  if (raise) recorder->ThrowCommandFailed(CMDNAME_START_DAO_RECORDING, r, before);
  return r;
}

int32_t FinishDaoRecording(CCdRecorder* recorder, RecordOptions* options, bool raise) {
  const uint32_t before = recorder->m_failureCount;
  const int32_t r = recorder->FinishDao(options);
  // The disc is unlocked whether or not the finish succeeded, and before the eject, which a locked
  // drive would refuse.
  recorder->PreventMediumRemovalChecked(false, false);
  if (r == 0) {
    if (options->eject) recorder->EjectDiscChecked(false);
    if (options->beep) CompletionBeep();
    return 0;
  }
  if (raise) recorder->ThrowCommandFailed(CMDNAME_FINISH_DAO_RECORDING, r, before);
  return r;
}

int32_t RecordDisc(CCdRecorder* recorder, RecordOptions* options) {
  if (!recorder || !options || !options->cuePoints || !options->cuePoints->layout ||
      (options->fileCount && !options->files))
    ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  const bool events = options->events != 0;
  try {
    StartDaoRecording(recorder, options, true);
    const CuePointList& points = *options->cuePoints;
    // Counted from LBA -150, so a lead-out at 1000 means 1150 sectors. When the recorder writes
    // the first pregap itself, that part is taken off: with the first two points 150 apart, 1000
    // remain.
    int32_t sectors = points.layout->leadOutLba + 150;
    if (recorder->m_classId == kSelfPregapClass && points.count >= 2)
      sectors -= CuePointLba(points.points[1]) - CuePointLba(points.points[0]);
    if (events) RaiseEngineEvent(EVENT_RECORD_USERDATA_START, 1, sectors);
    for (uint16_t i = 0; i < options->fileCount; ++i)
      RecordFile(recorder, options->files[i], points, events);
    if (events) RaiseEngineEvent(EVENT_RECORD_USERDATA_END, 0);
    FinishDaoRecording(recorder, options, true);
  } catch (...) {
    // Reached also when the start or finish itself threw; the argument check above lies outside
    // the try and aborts nothing.
    recorder->AbortRecording();
    if (options->eject) recorder->EjectDiscChecked(false);
    throw;
  }
  return 0;
}

void RecordFile(CCdRecorder* recorder, const CueFileEntry& file, const CuePointList& points,
                bool events) {
  if (file.path.empty() && !file.clientRead) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  if (!file.firstTrack || file.trackCount == 0) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  std::unique_ptr<CFileSource> source;
  if (!file.path.empty()) {
    source.reset(CreateFileSource(file.path.c_str(), file.fileType, file.dataOffset,
                                  file.dataLength));
    if (!source) {
      ThrowEngineError(file.fileType == FILE_KIND_MP3 ? ERR_MP3_INVALID : ERR_NO_MEMORY, 0, 0, 0);
    }
  }
  std::unique_ptr<uint8_t[]> buffer = ZeroChunkBuffer();
  const bool swap = file.fileType == FILE_KIND_MOTOROLA || file.fileType == FILE_KIND_AIFF;

  int ci = 0;
  while (ci < points.count && points.points[ci].track != file.firstTrack->trackNumber) ++ci;
  if (ci >= points.count) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  // Runs across all tracks of the file: each track reads on where the one before stopped.
  int64_t fileLeft = file.dataLength;

  for (uint8_t k = 0; k < file.trackCount; ++k) {
    const TrackInfo& t = file.firstTrack[k];
    int32_t pregap = t.pregapFrames;
    int32_t twoPart = t.twoPartFrames;
    if (ci >= points.count || points.points[ci].track != t.trackNumber)
      ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
    // The recorder writes this pregap, so its point is passed over and both gap lengths become 0;
    // otherwise the gap would be written here as well.
    if (recorder->m_classId == kSelfPregapClass && points.points[ci].track == 1 &&
        points.points[ci].index == 0) {
      pregap = 0;
      twoPart = 0;
      ++ci;
    }
    const int32_t number = t.trackNumber;
    if (events)
      RaiseEngineEvent(EVENT_RECORD_TRACK_START, 2, number,
                       t.dataFrames + pregap + twoPart + t.postgapFrames);
    // The two-part gap comes first on the disc and has its own mode and block size.
    WriteGap(recorder, GAP_PREGAP, t.twoPartMode, t.twoPartBlockSize, twoPart, events);
    WriteGap(recorder, GAP_PREGAP, t.mode, t.blockSize, pregap, events);
    recorder->SetTrackBlockLengthChecked(t.mode, t.blockSize, true);

    const uint32_t perChunk = SectorsPerChunk(t.blockSize);
    int32_t dataLeft = t.dataFrames;
    while (dataLeft > 0) {
      if (ci + 1 >= points.count) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
      const CuePoint& cur = points.points[ci];
      const CuePoint& next = points.points[ci + 1];
      // Point distances include the gaps that WriteGap supplies, so those are taken off. With
      // index 0 at 1000, index 1 at 1150 and a 150-sector pregap, the segment is 0 and only ci
      // advances.
      int32_t segment = CuePointLba(next) - CuePointLba(cur);
      if (cur.index == 0) segment -= pregap + twoPart;
      if (next.track != t.trackNumber) segment -= t.postgapFrames;
      segment = std::clamp(segment, 0, dataLeft);
      for (int32_t done = 0; done < segment;) {
        const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(perChunk, segment - done));
        const uint64_t room = uint64_t{n} * t.blockSize;
        // A chunk that passes the end of the file is filled up with zeros: 10 blocks of 2352 need
        // 23520 bytes, and with 5000 left, 18520 are zeroed.
        const uint32_t bytes = static_cast<uint32_t>(
            std::min<int64_t>(std::max<int64_t>(fileLeft, 0), static_cast<int64_t>(room)));
        if (bytes > 0) {
          if (file.clientRead) {
            if (!file.clientRead(file.clientData, buffer.get(), bytes))
              ThrowEngineError(ERR_CLIENT_READ, 0, 0, 0);
          } else if (!source->Read(buffer.get(), bytes)) {
            ThrowEngineError(ERR_READ_FILE, 0, 0, 0);
          }
        }
        if (bytes < room) std::memset(buffer.get() + bytes, 0, room - bytes);
        if (swap) SwapSampleBytes(buffer.get(), bytes);
        recorder->WriteChecked(buffer.get(), t.blockSize, n, 0, true);
        fileLeft -= bytes;
        if (events) RaiseEngineEvent(EVENT_RECORD_TRACK_PROGRESS, 2, number, n);
        ThrowIfAborted();
        done += static_cast<int32_t>(n);
      }
      dataLeft -= segment;
      ++ci;
    }
    while (ci < points.count && points.points[ci].track == t.trackNumber) ++ci;
    WriteGap(recorder, GAP_POSTGAP, t.mode, t.blockSize, t.postgapFrames, events);
    if (events) RaiseEngineEvent(EVENT_RECORD_TRACK_END, 1, number);
  }
}
