#include "engine/recorder/vendor_recorder.h"

#include "engine/disc/sector.h"
#include "engine/drivers/readers.h"
#include "engine/engine.h"
#include "engine/extract/overlap.h"

void ScrambleSyncSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (blockSize != CD_SECTOR_SIZE) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = buffer + size_t{i} * CD_SECTOR_SIZE;
    if (HasSyncPattern(s)) TransformSector(s, false, false, true);
  }
}

CVendorRecorder::CVendorRecorder(const DeviceCreateRecord& record, const DriveModel& model)
    : CCdRecorder(record), m_model(model) {
  ApplyRecorderModel(*this, model);
}

int32_t CVendorRecorder::ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                         int32_t firstLba) {
  if (count > 0xFFFF) return ERR_BUGCHECK;
  return Read10(buffer, blockSize, static_cast<uint16_t>(count), firstLba, 0);
}

int32_t CVendorRecorder::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  if (sectorType == 0) return 0;
  return SetBlockLength(0, blockSize, 0);
}

// Operations that no recording sequence reaches.
int32_t CVendorRecorder::CloseSession(uint8_t, uint8_t) { return ERR_NOT_IMPLEMENTED; }
int32_t CVendorRecorder::EraseDisc(bool) { return ERR_NOT_IMPLEMENTED; }
int32_t CVendorRecorder::FormatDisc(uint32_t, uint32_t) { return ERR_NOT_IMPLEMENTED; }
int32_t CVendorRecorder::StartTrack(const void*) { return ERR_NOT_IMPLEMENTED; }
int32_t CVendorRecorder::GetLastWritableAddress(int32_t*) { return ERR_NOT_IMPLEMENTED; }

int32_t CVendorRecorder::GetNextWritableAddress(uint8_t, int32_t* lba) {
  if (lba) *lba = m_nextWriteAddress;
  return 0;
}

int32_t CVendorRecorder::PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  ScrambleSyncSectors(buffer, blockSize, count);
  return 0;
}
