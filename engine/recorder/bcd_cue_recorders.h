// The CW-7501 and CDR100 recorder families: disc-at-once from a vendor cue
// sheet with BCD numbers and times (sent with 0xE6 or 0xEA), then plain
// WRITE(10). The two sheets share the catalog and ISRC entries and differ in
// the data form bytes, the command that sends them and a few entries.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/recorder/vendor_recorder.h"

struct CuePointList;

enum class BcdCueFamily : uint8_t { Cw7501, Cdr100 };

// Builds the family's cue sheet (8-byte entries). `discTypeCode` gets the
// CW-7501 send command's disc type byte. Returns 0, -144 (a track mode above
// 3) or -421 (more than the recorder's 1250 entries); a two-part pregap
// shorter than 225 frames throws -313.
int32_t BuildBcdCueSheet(const CuePointList& points, BcdCueFamily family,
                         std::vector<uint8_t>* sheet, uint8_t* discTypeCode);

// What the two families share: the disc status, abort, block lengths.
class CBcdCueRecorder : public CVendorRecorder {
 public:
  using CVendorRecorder::CVendorRecorder;

  int32_t SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength) override;
  int32_t AbortRecording() override;

 protected:
  // The cue sheet sent with `opcode` (10-byte CDB, length in bytes 7-8).
  int32_t SendBcdCueSheet(const CuePointList& points, BcdCueFamily family, uint8_t opcode);
  // WRITE(10) of count blocks at the next write address: the sequence hands
  // every family address 0, which no burn survives.
  int32_t WriteAtNextAddress(const uint8_t* buffer, uint32_t blockSize, uint32_t count);
};

class CCw7501Recorder : public CBcdCueRecorder {
 public:
  using CBcdCueRecorder::CBcdCueRecorder;

  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
};

class CCdr100Recorder : public CBcdCueRecorder {
 public:
  using CBcdCueRecorder::CBcdCueRecorder;

  // A write the drive answers busy is tried again every 100 ms, at most
  // this many times (then the busy answer is the write's failure).
  static constexpr int kBusyWriteRetries = 300;

  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  int32_t GetLastTrackNumber() override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
};
