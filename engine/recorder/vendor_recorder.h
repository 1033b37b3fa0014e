// What the vendor recorder families share: the operations no disc-at-once
// sequence reaches, data reads with READ(10), the next write address and the
// scrambling of raw data sectors before they are written.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/scsi/scsi_device.h"

class CVendorRecorder : public CCdRecorder {
 public:
  CVendorRecorder(const DeviceCreateRecord& record, const DriveModel& model);

  int32_t ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                          int32_t firstLba) override;
  // Type 0 nothing, else the block descriptor with density 0.
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;

  int32_t CloseSession(uint8_t multiSessionMode, uint8_t flag) override;
  int32_t EraseDisc(bool minimal) override;
  int32_t FormatDisc(uint32_t unused1, uint32_t unused2) override;
  int32_t GetLastWritableAddress(int32_t* lba) override;
  int32_t GetNextWritableAddress(uint8_t writeType, int32_t* lba) override;
  int32_t StartTrack(const void* trackParameters) override;
  // 2352-byte sectors that begin with the sync pattern are scrambled.
  int32_t PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

 protected:
  DriveModel m_model;
};

// Scrambles (or descrambles) every 2352-byte sector with the sync pattern.
void ScrambleSyncSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count);

struct CuePoint;

// Frames of a cue point's M:S:F (its address plus 150).
int32_t CuePointFrames(const CuePoint& point);
// Decimal digits packed two per byte, high nibble first (`out` zeroed).
void PackDigits(const char* digits, int count, uint8_t* out);

// A vendor cue sheet of 8-byte entries, at most the recorder's 1250; the
// adders answer false when it is full.
class BcdCueEntries {
 public:
  explicit BcdCueEntries(std::vector<uint8_t>* out) : out_(out) {}
  bool Add(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6,
           uint8_t b7);
  bool Add(const uint8_t* entry8);
  // Control x 16 + 1, the track (0xAA kept) and index in BCD, bytes 3 and 4,
  // then M:S:F of `frames` in BCD.
  bool Point(uint8_t control, uint8_t track, uint8_t index, uint8_t b3, uint8_t b4, int32_t frames);

 private:
  std::vector<uint8_t>* out_;
};
