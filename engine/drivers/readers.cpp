#include "engine/drivers/readers.h"

#include "engine/engine.h"

namespace {

constexpr uint8_t kErrorRecoveryPage = 0x01;
constexpr uint8_t kCdParametersPage = 0x0D;

struct RecoveryValues {
  uint8_t flags, retries;
};

bool EditErrorRecovery(uint8_t* page, uint32_t length, void* context) {
  if (length < 4) return false;
  const RecoveryValues* v = static_cast<const RecoveryValues*>(context);
  page[2] = v->flags;
  page[3] = v->retries;
  return true;
}

bool EditInactivityTimer(uint8_t* page, uint32_t length, void* context) {
  if (length < 4) return false;
  const uint8_t multiplier = *static_cast<const uint8_t*>(context);
  page[3] = static_cast<uint8_t>((page[3] & 0xF0) | (multiplier & 0x0F));
  return true;
}

}  // namespace

void ApplyReaderModel(CCdReader& reader, const DriveModel& model) {
  reader.m_capabilities = model.readerFlags;
  reader.m_rawBlockSize = model.rawBlockSize;
  if (model.topReadSpeed) reader.m_topReadSpeed = model.topReadSpeed;
}

void ApplyRecorderModel(CCdRecorder& recorder, const DriveModel& model) {
  ApplyReaderModel(recorder, model);
  recorder.m_recorderCapabilities = model.recorderFlags;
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
  if (count > 0xFFFF) return ERR_BUGCHECK;  // READ(10) carries 16 bits of count
  return Read10(buffer, blockSize, static_cast<uint16_t>(count), firstLba, 0);
}

int32_t CScsiCdReader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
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
  RecoveryValues v{recoveryFlags, retryCount};
  return ModifyModePage(kErrorRecoveryPage, true, EditErrorRecovery, &v);
}

int32_t CMmcReader::SetBlockLength(uint8_t densityCode, uint32_t blockLength, uint32_t blockCount) {
  // 8-byte header with one 8-byte block descriptor.
  uint8_t list[16] = {};
  list[7] = 8;
  uint8_t* d = list + 8;
  d[0] = densityCode;
  d[1] = static_cast<uint8_t>(blockCount >> 16);
  d[2] = static_cast<uint8_t>(blockCount >> 8);
  d[3] = static_cast<uint8_t>(blockCount);
  d[5] = static_cast<uint8_t>(blockLength >> 16);
  d[6] = static_cast<uint8_t>(blockLength >> 8);
  d[7] = static_cast<uint8_t>(blockLength);
  return ModeSelect10(list, sizeof list, true);
}

int32_t CMmcReader::SetInactivityTimer(uint8_t multiplier) {
  return ModifyModePage(kCdParametersPage, true, EditInactivityTimer, &multiplier);
}
