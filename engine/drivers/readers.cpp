/*
 * Copies a model row's capabilities and speeds into a reader or recorder, and implements the two
 * generic reader families on top of CCdReader. The SCSI family needs SetReadParameters before data
 * reads, because READ(10) itself carries no block size. The MMC family changes only how mode pages
 * are written.
 */
#include "engine/drivers/readers.h"

#include "engine/engine.h"

void ApplyReaderModel(CCdReader& reader, const DriveModel& model) {
  reader.m_capabilities = model.readerFlags;
  reader.m_rawBlockSize = model.rawBlockSize;
  // A zero in the row keeps the top speed the reader already has.
  if (model.topReadSpeed) reader.m_topReadSpeed = model.topReadSpeed;
}

void ApplyRecorderModel(CCdRecorder& recorder, const DriveModel& model) {
  ApplyReaderModel(recorder, model);
  recorder.m_recorderCapabilities = model.recorderFlags;
  // Unlike the read speed, a zero is stored here as it stands.
  recorder.m_topWriteSpeed = model.topWriteSpeed;
}

// ---- CScsiCdReader ----

CScsiCdReader::CScsiCdReader(const DeviceCreateRecord& record, const DriveModel& model)
    : CCdReader(record) {
  ApplyReaderModel(*this, model);
}

int32_t CScsiCdReader::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                        int32_t firstLba) {
  return ReadCdda(buffer, blockSize, count, firstLba);
}

int32_t CScsiCdReader::ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                       int32_t firstLba) {
  // Without this check 65536 would be cut to 0 by the cast, and READ(10) would transfer nothing.
  if (count > 0xFFFF) return ERR_BUGCHECK;  // READ(10) carries 16 bits of count
  return Read10(buffer, blockSize, static_cast<uint16_t>(count), firstLba, 0);
}

int32_t CScsiCdReader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  // Audio needs no block descriptor here, since ReadCdda is given the block size directly.
  if (sectorType == 0) return 0;
  return SetBlockLength(0, blockSize, 0);
}

int32_t CScsiCdReader::SetReadSpeed(uint8_t, uint32_t) { return 0; }

// ---- CMmcReader ----

CMmcReader::CMmcReader(const DeviceCreateRecord& record, const DriveModel& model)
    : CCdReader(record) {
  ApplyReaderModel(*this, model);
}

int32_t CMmcReader::SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount) {
  return WriteErrorRecoveryPage(true, recoveryFlags, retryCount);
}

int32_t CMmcReader::SetBlockLength(uint8_t densityCode, uint32_t blockLength, uint32_t blockCount) {
  return WriteBlockDescriptor(true, densityCode, blockLength, blockCount);
}

int32_t CMmcReader::SetInactivityTimer(uint8_t multiplier) {
  return WriteInactivityTimer(true, multiplier);
}
