// Operation 5 of the job: one audio track ripped into an MP3 file.
#include <algorithm>
#include <cstdio>

#include "control/job.h"
#include "engine/core/file_ops.h"
#include "engine/engine.h"
#include "engine/extract/extract.h"
#include "engine/scsi/scsi_device.h"
#include "writer/mp3writer.h"

namespace {

// The code turns one audio track into an MP3 file on the job thread. RunRipMp3 opens and
// configures the writer, creates the file, then has ExtractSectors hand the PCM to
// Mp3WriteCallback, which feeds the writer and stores the frames it returns. Mp3RipTarget carries
// the writer and file handle through the callback's integer argument. After the last sector
// DrainMp3Writer must run before the writer is closed, or the frames it still holds are lost.
constexpr int32_t kMp3OutputSize = 8192;
// Calls on end in a row that take no input: the writer is stuck.
constexpr int kMaxIdleCalls = 256;

struct Mp3RipTarget {
  Mp3Writer* writer = nullptr;
  HANDLE file = nullptr;
};

void WriteMp3Bytes(HANDLE file, const uint8_t* data, int32_t count) {
  // A count of zero is normal, as the writer may take input without having a frame ready.
  if (count > 0 && !WriteFileBytes(file, data, static_cast<uint32_t>(count))) ThrowEngineError(ERR_WRITE_FILE, 0, 0, 0);
}

// The writer's frames after the last chunk, until it has none left.
void DrainMp3Writer(const Mp3RipTarget& target) {
  uint8_t out[kMp3OutputSize];
  for (;;) {
    int32_t consumed = 0;
    const int32_t written = Mp3WriterEncode(target.writer, nullptr, 0, &consumed, out, kMp3OutputSize);
    if (written < 0) ThrowEngineErrorText(ERR_BUGCHECK, "MP3 writer failed while draining");
    if (written == 0) return;
    WriteMp3Bytes(target.file, out, written);
  }
}

}  // namespace

void CDiscJob::Mp3WriteCallback(intptr_t userData, const uint8_t* data, uint32_t blockSize, uint32_t count) {
  // The target lives on RunRipMp3's stack, which stays valid because the extraction calls back
  // before it returns.
  const auto* target = reinterpret_cast<const Mp3RipTarget*>(userData);
  const uint64_t size = static_cast<uint64_t>(blockSize) * count;
  uint64_t offset = 0;
  int idle = 0;
  uint8_t out[kMp3OutputSize];
  char line[120];
  while (offset < size) {
    std::snprintf(line, sizeof line, "i = %d. ", static_cast<int>(offset));
    OutputDebugString(line);
    // Near the end the piece shrinks. With blocks of 2352 and a count of 3, size is 7056, so at
    // offset 6000 only 1056 bytes are offered.
    const uint64_t piece = std::min<uint64_t>(blockSize, size - offset);
    int32_t consumed = 0;
    const int32_t written = Mp3WriterEncode(target->writer, data + offset, static_cast<int32_t>(piece), &consumed,
                                            out, kMp3OutputSize);
    std::snprintf(line, sizeof line, "Buffer size = %d. Bytes written = %d. BytesConsumed = %d.\n", kMp3OutputSize,
                  written, consumed);
    OutputDebugString(line);
    if (written < 0) ThrowEngineErrorText(ERR_BUGCHECK, "MP3 writer failed");
    WriteMp3Bytes(target->file, out, written);
    idle = consumed > 0 ? 0 : idle + 1;
    // Any call that consumes input resets the count, so only the 257th idle call in a row throws.
    if (idle > kMaxIdleCalls) ThrowEngineErrorText(ERR_BUGCHECK, "MP3 writer takes no input");
    // Advances by what was consumed, not by what was offered: if 2000 of 2352 bytes are taken, the
    // next call starts at 2000.
    offset += static_cast<uint64_t>(consumed);
  }
}

int32_t CDiscJob::RunRipMp3() {
  auto* reader = dynamic_cast<CCdReader*>(device_.load());
  if (reader == nullptr) return ERR_BUGCHECK;
  reader->SetReadSpeed(255, 0);
  Mp3RipTarget target;
  target.writer = Mp3WriterOpen(44100, 2, 0);
  if (target.writer == nullptr) return ERR_TEXT;
  auto* config = Mp3WriterGetConfig(target.writer);
  mp3Config_ = config;
  config->intensityAllowed = 1;
  config->monoFallback = 1;
  bool configured = Mp3WriterApplyConfig(target.writer, config) != 0;
  // With both values zero the writer keeps its own output settings.
  if (configured && (mp3Bitrate_ != 0 || mp3Channels_ != 0)) {
    const Mp3WriterOutput request{0, mp3Channels_, mp3Bitrate_};
    configured = Mp3WriterReconfigure(target.writer, &request) != 0;
  }
  if (!configured) {
    Mp3WriterClose(target.writer);
    mp3Config_ = nullptr;
    return ERR_OPEN_FILE;
  }
  // The file is created only after the writer accepts its settings, so a refused bitrate leaves an
  // existing file untouched.
  target.file = CreateFileForWrite(outPath_);
  if (target.file == nullptr) {
    Mp3WriterClose(target.writer);
    mp3Config_ = nullptr;
    return ERR_OPEN_FILE;
  }
  int32_t result = 0;
  try {
    ExtractSectors(reader, 0, 2352, firstLba_, sectorCount_, &CDiscJob::Mp3WriteCallback,
                   reinterpret_cast<intptr_t>(&target), JITTER_BY_READER, 3, 0, 0, 0, 1);
    // What the writer still holds (the last granule and the encoder's
    // look-ahead) belongs to the track too.
    DrainMp3Writer(target);
  } catch (MSGVEC* error) {
    // Errors from the callback and the drain end here, so that the file and writer are closed
    // before the code goes back to Run.
    result = error != nullptr ? error->code : ERR_BUGCHECK;
    FreeEngineError(error);
  }
  CloseFileHandle(target.file);
  Mp3WriterClose(target.writer);
  mp3Config_ = nullptr;
  if (result != 0) {
    // A stream cut short would play as a shorter track: it goes.
    DeleteFile(outPath_);
    char note[400];
    std::snprintf(note, sizeof note, "MP3 rip failed (%d): \"%s\" removed.\n", result, outPath_);
    OutputDebugString(note);
  }
  return result;
}
