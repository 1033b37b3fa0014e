// What the vendor recorder families share: the operations no disc-at-once
// sequence reaches, data reads with READ(10), the next write address and the
// scrambling of raw data sectors before they are written.
#pragma once

#include <cstdint>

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
