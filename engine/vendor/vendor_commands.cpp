/*
 * Builds drive-specific commands and buffer fixes on top of CScsiDevice: audio reads with opcode
 * 0xD4, mode page edits, Q data conversion and speed code lookup. The reads check sizes before
 * sending a CDB straight through ExecuteCommand, while the page helpers go through the device's
 * 6-byte mode commands. No state is kept here. The Q helpers rewrite the caller's buffer in place.
 */
#include "engine/vendor/vendor_commands.h"

#include <algorithm>
#include <cstring>

#include "engine/core/disc_time.h"
#include "engine/scsi/cdb_fields.h"
#include "engine/scsi/scsi_device.h"

namespace {

constexpr uint32_t kAudioBlock = 2352;
constexpr uint32_t kQBlock = 2368;

// The product is formed in 64 bits so an oversized request is refused instead of wrapping: 1826091
// blocks still fit, one more does not.
int32_t AudioLength(uint32_t blockSize, uint32_t count, uint32_t* length) {
  if (blockSize != kAudioBlock) return -143;
  const uint64_t total = uint64_t{blockSize} * count;
  if (total > 0xFFFFFFFFu) return -143;
  *length = static_cast<uint32_t>(total);
  return 0;
}

}  // namespace

int32_t ReadD4Audio10(CScsiDevice& device, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                      int32_t lba) {
  uint32_t length = 0;
  if (int32_t r = AudioLength(blockSize, count, &length)) return r;
  // The 10-byte CDB has only 16 bits for the count.
  if (count > 0xFFFF) return -143;
  uint8_t cdb[10] = {0xD4, static_cast<uint8_t>(device.m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe16(cdb + 7, count);
  return ExecuteCommand(&device, SC_EXEC_SCSI_CMD, CMD_DATA_IN | CMD_DIRECT, cdb, 10, buffer,
                        length);
}

int32_t ReadD4Audio12(CScsiDevice& device, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                      int32_t lba) {
  uint32_t length = 0;
  if (int32_t r = AudioLength(blockSize, count, &length)) return r;
  uint8_t cdb[12] = {0xD4, static_cast<uint8_t>(device.m_lun << 5)};
  PutBe32(cdb + 2, static_cast<uint32_t>(lba));
  PutBe32(cdb + 6, count);
  return ExecuteCommand(&device, SC_EXEC_SCSI_CMD, CMD_DATA_IN | CMD_DIRECT, cdb, 12, buffer,
                        length);
}

// `bytes` must hold pageLength + 2 bytes; its first two are placeholders, overwritten with the
// page code and length.
int32_t SelectVendorPage(CScsiDevice& device, uint8_t page, const uint8_t* bytes,
                         uint8_t pageLength) {
  uint8_t list[4 + 2 + 255] = {};
  std::memcpy(list + 4, bytes, size_t{pageLength} + 2);
  list[4] = page & 0x3F;
  list[5] = pageLength;
  return device.ModeSelect6(list, static_cast<uint8_t>(4 + 2 + pageLength), true);
}

int32_t SelectSpeedPage(CScsiDevice& device, uint8_t page, uint8_t at, uint8_t code) {
  uint8_t bytes[4] = {};
  // Offsets 0 and 1 are the page header, and the page has just two parameter bytes.
  if (at < 2 || at > 3) return -102;
  bytes[at] = code;
  return SelectVendorPage(device, page, bytes, 2);
}

int32_t SetPage1BlockLength(CScsiDevice& device, uint32_t blockSize, Page1BlockLength how) {
  uint8_t list[20] = {};
  int32_t r = device.ModeSense6(list, sizeof list, 0x01, 0, true);
  if (r < 0) return r;
  // The fixed offsets below hold only with one 8-byte descriptor, which puts the page at 4 + 8 =
  // 12.
  if (r != 0 || list[3] != 8 || (list[12] & 0x3F) != 0x01) return kErrBadModeAnswer;
  list[0] = 0;
  list[3] = 8;
  if (!how.keepDensityAndCount) std::memset(list + 4, 0, 4);
  PutBe24(list + 9, blockSize);
  // Clears the top bits, which MODE SENSE may set but MODE SELECT reserves.
  list[12] &= 0x3F;
  // A negative retryCount keeps the drive's own value.
  if (how.retryCount >= 0) list[15] = static_cast<uint8_t>(how.retryCount);
  return device.ModeSelect6(list, sizeof list, true);
}

// `length` counts the 4-byte header too, so `edit` may touch only length - 4 bytes.
int32_t EditShortModePage(CScsiDevice& device, uint8_t page, uint8_t length,
                          void (*edit)(uint8_t* page, void* context), void* context) {
  uint8_t list[255] = {};
  if (length < 6) return -102;
  int32_t r = device.ModeSense6(list, length, page, 0, false);
  if (r != 0) return r < 0 ? r : kErrBadModeAnswer;
  if ((list[4] & 0x3F) != (page & 0x3F)) return kErrBadModeAnswer;
  list[0] = 0;
  list[4] &= 0x3F;
  edit(list + 4, context);
  return device.ModeSelect6(list, length, true);
}

void ReorderUnpackedQ(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (blockSize != kQBlock) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* q = buffer + size_t{i} * kQBlock + kAudioBlock;
    uint8_t u[10];
    // Copied first because source and target overlap.
    std::memcpy(u, q, sizeof u);
    std::memset(q, 0, 16);
    // Two low nibbles become one byte: 0x04 and 0x01 give 0x41.
    q[0] = static_cast<uint8_t>(((u[0] & 0x0F) << 4) | (u[1] & 0x0F));
    std::memcpy(q + 1, u + 2, 5);
    std::memcpy(q + 7, u + 7, 3);
  }
}

// Must run once per buffer: 12 becomes 0x12, and a second pass would convert that again.
void QTrackIndexToBcd(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (blockSize != kQBlock) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* q = buffer + size_t{i} * kQBlock + kAudioBlock;
    q[1] = BinaryToBcd(q[1]);
    q[2] = BinaryToBcd(q[2]);
  }
}

// Needs codeCount of at least 1. With index 255, top 8 and six codes, the result is codes[5].
uint8_t SpeedCode(const uint8_t* codes, uint8_t codeCount, uint8_t index, uint8_t top) {
  uint8_t i = std::min(index, top);
  if (i >= codeCount) i = static_cast<uint8_t>(codeCount - 1);
  return codes[i];
}
