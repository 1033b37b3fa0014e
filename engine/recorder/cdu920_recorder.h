// CCdu920Recorder: recorders of the CDU920S line and the older CDW-900E,
// which record disc-at-once through vendor commands (0xE0 cue sheet with BCD
// numbers and times, 0xE1 write with a byte count, 0xE2 abort) and vendor
// pages 0x20 to 0x22 and 0x31. The CDW-900E (class 85) differs in most
// operations.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/recorder/vendor_recorder.h"

struct CuePointList;

// The cue sheet (8-byte entries). `catalogAndIsrc`: the model's recorder
// flag 0x100. Returns 0, -144 (a track mode above 3) or -421 (more than the
// recorder's 1250 entries); a two-part pregap shorter than 225 frames
// throws -313.
int32_t BuildCdu920CueSheet(const CuePointList& points, bool catalogAndIsrc,
                            std::vector<uint8_t>* sheet);

class CCdu920Recorder : public CVendorRecorder {
 public:
  CCdu920Recorder(const DeviceCreateRecord& record, const DriveModel& model);

  int32_t EjectDisc() override;
  int32_t LoadDisc() override;
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                          int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

  int32_t GetDiscStatus(int32_t* erasable, int32_t* discState, int32_t* sessionState) override;
  int32_t SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength) override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
  int32_t AbortRecording() override;
  // Page 0x22 read back with the cue sheet mode byte cleared.
  int32_t PrepareCueSheetMode();

 private:
  bool Cdw900() const;
  int32_t MediumCommand(uint8_t code);
};
