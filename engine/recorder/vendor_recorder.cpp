/*
 * Shared behaviour of the vendor recorder families and the helpers that build their BCD cue
 * sheets. The constructor hands the object and the drive model to ApplyRecorderModel. Data reads
 * go out as READ(10), while the next writable address is answered from m_nextWriteAddress without
 * asking the drive. PrepareWriteData changes the caller's buffer in place; the same transform
 * scrambles and descrambles, so a second pass over one buffer would undo the first.
 */
#include "engine/recorder/vendor_recorder.h"

#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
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
  // Read10 takes a 16-bit sector count, so a larger one is refused before the cast: 0x10001 would
  // otherwise turn into a read of one sector.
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

int32_t CuePointFrames(const CuePoint& p) { return (p.m * 60 + p.s) * 75 + p.f; }

void PackDigits(const char* digits, int count, uint8_t* out) {
  for (int k = 0; k < count; ++k) {
    const uint8_t nibble = static_cast<uint8_t>(digits[k] & 0x0F);
    // The nibbles are ORed in, which is why `out` must start zeroed. The digits 1, 2, 3 give 0x12
    // 0x30: an odd count leaves the last low nibble clear.
    out[k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
  }
}

bool BcdCueEntries::Add(const uint8_t* e) {
  // The vector holds plain bytes, so its size divided by 8 is the number of entries so far.
  if (out_->size() / 8 >= static_cast<size_t>(RECORDER_CUE_SHEET_ENTRIES)) return false;
  out_->insert(out_->end(), e, e + 8);
  return true;
}

bool BcdCueEntries::Add(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                        uint8_t b6, uint8_t b7) {
  const uint8_t e[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
  return Add(e);
}

// 4500 frames are one minute and 75 one second: 11702 frames become 02:36:02, sent as 0x02 0x36
// 0x02.
bool BcdCueEntries::Point(uint8_t control, uint8_t track, uint8_t index, uint8_t b3, uint8_t b4,
                          int32_t frames) {
  return Add(static_cast<uint8_t>(control << 4 | 1),
             track == LEADOUT_TRACK ? LEADOUT_TRACK : BinaryToBcd(track), BinaryToBcd(index), b3, b4,
             BinaryToBcd(static_cast<uint32_t>(frames / 4500)),
             BinaryToBcd(static_cast<uint32_t>(frames / 75 % 60)),
             BinaryToBcd(static_cast<uint32_t>(frames % 75)));
}
