// The vendor CD-ROM reader families: CScsiCdReader with the few operations
// their drives do differently (how audio is read, how the block length and
// the speed are set, how the Q field of 2368-byte reads is brought into the
// standard layout). One class per family; a model is the family's
// constructor given the model's row.
#pragma once

#include "engine/drivers/drive_db.h"
#include "engine/drivers/readers.h"

// READ(10) after a density code for audio; the Q reorder of 2368-byte reads.
class CXm3401Reader : public CScsiCdReader {
 public:
  CXm3401Reader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model) {}
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;
};

// Speed through page 0x31; class 158 fixes the Q field of 2368-byte reads.
class CPx4xReader : public CScsiCdReader {
 public:
  CPx4xReader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model), m_fixQ(model.fixRead == FixReadVariant::QSubcode) {}
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

 private:
  bool m_fixQ;
};

// Speed through page 0x31 with a code table.
class CCdu561Reader : public CScsiCdReader {
 public:
  CCdu561Reader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model) {}
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
};

// Block length through page 1's block descriptor, speed through page 0x31,
// Q track and index returned in binary.
class CDrm602Reader : public CScsiCdReader {
 public:
  CDrm602Reader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model) {}
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;
};

// Audio through the ten-byte 0xD4; block length through page 1 keeping the
// density, with three read retries; no speed control.
class CDrive500Reader : public CScsiCdReader {
 public:
  CDrive500Reader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model) {}
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
};

// Audio through the twelve-byte 0xD4; speed factor through page 0x20.
class CCr503Reader : public CScsiCdReader {
 public:
  CCr503Reader(const DeviceCreateRecord& record, const DriveModel& model)
      : CScsiCdReader(record, model) {}
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
};
