// The job's operations on the job thread.
#include <cstdio>

#include "control/job.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_ops.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"
#include "engine/extract/extract.h"
#include "engine/record/record.h"
#include "engine/scsi/scsi_device.h"

namespace {

// Extra attempts of each chunk read; unreadable sectors end the rip.
constexpr uint8_t kRipRetries = 3;

// After a failed rip the file keeps the audio read so far; its header is
// rewritten to claim exactly that (whole sample frames) and never more.
uint32_t SealPartialWave(HANDLE file) {
  const int64_t length = GetFileLength(file);
  int64_t audio = length > WAVE_HEADER_SIZE ? length - WAVE_HEADER_SIZE : 0;
  audio -= audio % 4;
  if (audio > 0xFFFFFFFFll - 36) audio = 0;
  uint8_t header[WAVE_HEADER_SIZE];
  BuildWaveHeader(header, static_cast<uint32_t>(audio));
  if (SeekFileBegin(file, 0)) WriteFileBytes(file, header, WAVE_HEADER_SIZE);
  return static_cast<uint32_t>(audio);
}

}  // namespace

int32_t CDiscJob::RunBurn() {
  auto* recorder = dynamic_cast<CCdRecorder*>(device_.load());
  if (recorder == nullptr) return ERR_BUGCHECK;
  if (trackList_ == nullptr || *trackList_ == nullptr) return -116;
  CompiledCueSheet sheet;
  CompileCueSheet(&sheet, *static_cast<const DiscTrackList*>(*trackList_), false);
  if (sheet.leadOutLba + 150 > 333000) {
    FreeCompiledCueSheet(&sheet);
    return -1003;
  }
  RecordOptions options;
  options.cuePoints = sheet.cuePoints.get();
  options.files = sheet.files.get();
  options.fileCount = sheet.fileCount;
  options.writeSpeed = speed_;
  options.testWrite = testWrite_ != 0 ? 1 : 0;
  options.eject = 1;
  options.events = 1;
  try {
    RecordDisc(recorder, &options);
  } catch (...) {
    FreeCompiledCueSheet(&sheet);
    throw;
  }
  FreeCompiledCueSheet(&sheet);
  return 0;
}

int32_t CDiscJob::RunRipWave() {
  auto* reader = dynamic_cast<CCdReader*>(device_.load());
  if (reader == nullptr) return ERR_BUGCHECK;
  outFile_ = CreateFileForWrite(outPath_);
  if (outFile_ == nullptr) return ERR_CREATE_FILE;
  uint8_t header[WAVE_HEADER_SIZE];
  BuildWaveHeader(header, static_cast<uint32_t>(dataSize_));
  WriteFileBytes(outFile_, header, WAVE_HEADER_SIZE);
  int32_t result = 0;
  try {
    reader->SetReadSpeed(255, 0);
    ExtractToFile(reader, outFile_, 0, blockSize_, firstLba_, sectorCount_, JITTER_BY_READER,
                  kRipRetries, 0, 0, 1);
  } catch (MSGVEC* error) {
    result = error != nullptr ? error->code : ERR_BUGCHECK;
    FreeEngineError(error);
    const uint32_t kept = SealPartialWave(outFile_);
    char note[400];
    std::snprintf(note, sizeof note,
                  "Rip failed (%d): \"%s\" keeps the %u bytes of audio read before the failure.\n",
                  result, outPath_, kept);
    OutputDebugString(note);
  }
  CloseFileHandle(outFile_);
  outFile_ = nullptr;
  return result;
}
