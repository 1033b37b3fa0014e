/*
 * Carries out audio reads, block length, speed and Q fix-ups for drives that depart from the
 * generic SCSI reader; what a class does not override stays with CScsiCdReader. Block length is
 * set before reading, by density code or through page 1. A speed index is turned into a drive code
 * and sent in a mode page, and FixReadBuffer then edits the sectors in place after a read.
 */
#include "engine/drivers/vendor_readers.h"

#include <algorithm>

#include "engine/disc/sector.h"
#include "engine/vendor/vendor_commands.h"

namespace {

constexpr uint8_t kXm3401NoSpeedClass = 166;

// Shared by three families whose audio reads are passed the block size directly, so type 0
// succeeds without a command to the drive.
int32_t Page1BlockLengthOrNothing(CScsiDevice& device, uint8_t sectorType, uint32_t blockSize,
                                  Page1BlockLength how) {
  if (sectorType == 0) return 0;
  return SetPage1BlockLength(device, blockSize, how);
}

}  // namespace

// ---- CXm3401Reader ----

int32_t CXm3401Reader::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                        int32_t firstLba) {
  // Audio is read like data, so it relies on SetReadParameters(0, ...) having selected density
  // 0x82 first, and the 65535-sector limit of ReadDataSectors applies too.
  return ReadDataSectors(buffer, blockSize, count, firstLba);
}

// Unlike the base class, this sends a block descriptor for audio as well. Type 1 gets 0x83 at 2048
// bytes but 0x00 at 2340; type 3 is refused with -144 before any command is sent.
int32_t CXm3401Reader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  uint8_t density;
  switch (sectorType) {
    case 0: density = 0x82; break;
    case 1: density = blockSize == 2048 ? 0x83 : 0x00; break;
    case 2: density = 0x81; break;
    default: return -144;
  }
  return SetBlockLength(density, blockSize, 0);
}

int32_t CXm3401Reader::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  if (m_classId == kXm3401NoSpeedClass) return 0;
  // There are just two settings: indexes 0 and 1 clear the bits, 2 and above set 0x10.
  uint8_t fast = speedIndex > 1 ? 0x10 : 0x00;
  return EditShortModePage(
      *this, 0x20, 7,
      [](uint8_t* page, void* context) {
        // Replaces bits 4 and 5 and keeps the others: 0x2C with 0x10 becomes 0x0C, then 0x1C. The
        // context points at a local, so it must not be kept beyond this call.
        page[2] = static_cast<uint8_t>((page[2] & ~0x30) | *static_cast<uint8_t*>(context));
      },
      &fast);
}

void CXm3401Reader::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  ReorderUnpackedQ(buffer, blockSize, count);
}

// ---- CPx4xReader ----

int32_t CPx4xReader::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  // Indexes from 7 up bypass the model's limit. With a top speed of 4, index 6 sends 4 while index
  // 7 sends 0xFF.
  const uint8_t code = speedIndex >= 7 ? 0xFF : std::min(speedIndex, m_topReadSpeed);
  return SelectSpeedPage(*this, 0x31, 2, code);
}

void CPx4xReader::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (m_fixQ && blockSize == 2368) FixQSubcodeBcd(buffer, 2368, count);
}

// ---- CCdu561Reader ----

int32_t CCdu561Reader::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  static const uint8_t kCodes[] = {0x00, 0x01, 0x03, 0xFF};
  // The count passed must match the length of the table.
  return SelectSpeedPage(*this, 0x31, 2, SpeedCode(kCodes, 4, speedIndex, m_topReadSpeed));
}

// ---- CDrm602Reader ----

int32_t CDrm602Reader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  return Page1BlockLengthOrNothing(*this, sectorType, blockSize, Page1BlockLength{});
}

int32_t CDrm602Reader::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  static const uint8_t kCodes[] = {0x00, 0x01, 0x03, 0xFF};
  // Passes 0xFF where CCdu561Reader passes m_topReadSpeed, so the model's own top speed plays no
  // part.
  return SelectSpeedPage(*this, 0x31, 2, SpeedCode(kCodes, 4, speedIndex, 0xFF));
}

void CDrm602Reader::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  QTrackIndexToBcd(buffer, blockSize, count);
}

// ---- CDrive500Reader ----

int32_t CDrive500Reader::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                          int32_t firstLba) {
  return ReadD4Audio10(*this, buffer, blockSize, count, firstLba);
}

int32_t CDrive500Reader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  Page1BlockLength how;
  // The other two users of the helper pass a default Page1BlockLength; here the density and block
  // count must survive the change.
  how.keepDensityAndCount = true;
  how.retryCount = 3;
  return Page1BlockLengthOrNothing(*this, sectorType, blockSize, how);
}

// ---- CCr503Reader ----

int32_t CCr503Reader::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                       int32_t firstLba) {
  return ReadD4Audio12(*this, buffer, blockSize, count, firstLba);
}

int32_t CCr503Reader::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  return Page1BlockLengthOrNothing(*this, sectorType, blockSize, Page1BlockLength{});
}

int32_t CCr503Reader::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  // After the first entry a factor is twice its position: entry 3 holds 6, entry 12 holds 24.
  static const uint8_t kFactors[] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};
  return SelectSpeedPage(*this, 0x20, 2, SpeedCode(kFactors, 13, speedIndex, m_topReadSpeed));
}
