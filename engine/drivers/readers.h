// The generic reader families: CScsiCdReader (SCSI-2: READ CD-DA, READ(10),
// 6-byte mode pages, no speed control) and CMmcReader (MMC: READ CD, SET CD
// SPEED, 10-byte mode pages), and the disc transporter. One class per
// family; a model is the family's constructor given the model's row.
#pragma once

#include "engine/drivers/drive_db.h"
#include "engine/scsi/scsi_device.h"

// The capability and speed fields a model's constructor sets.
void ApplyReaderModel(CCdReader& reader, const DriveModel& model);
void ApplyRecorderModel(CCdRecorder& recorder, const DriveModel& model);

class CScsiCdReader : public CCdReader {
 public:
  CScsiCdReader(const DeviceCreateRecord& record, const DriveModel& model);

  // The mode page operations are CScsiDevice's; eject, load, last track
  // number, read fix-up and READ TOC are CCdReader's.
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                          int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
};

class CMmcReader : public CCdReader {
 public:
  CMmcReader(const DeviceCreateRecord& record, const DriveModel& model);

  // The mode pages go through the 10-byte commands; the reader operations
  // are the MMC forms of CCdReader.
  int32_t SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount) override;
  int32_t SetBlockLength(uint8_t densityCode, uint32_t blockLength, uint32_t blockCount) override;
  int32_t SetInactivityTimer(uint8_t multiplier) override;
};

// Recognised so that the scan lists it; nothing drives it.
class CDiscTransporter : public CScsiDevice {
 public:
  explicit CDiscTransporter(const DeviceCreateRecord& record) : CScsiDevice(record) {}
};
