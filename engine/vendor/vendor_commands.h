// Commands and buffer fix-ups that the vendor reader and recorder families
// share: the 0xD4 audio reads, vendor pages sent with a zeroed header, the
// page-1 block-length read-modify-write and the Q field conversions of
// 2368-byte reads.
#pragma once

#include <cstdint>

class CScsiDevice;

// Code of a drive answer that cannot be used (too short, another page).
constexpr int32_t kErrBadModeAnswer = -102;

// 0xD4 audio read of 2352-byte blocks (-143 for any other size, nothing
// sent). Ten-byte form: LBA in bytes 2-5, count in bytes 7-8; twelve-byte
// form: LBA in bytes 2-5, count in bytes 6-9.
int32_t ReadD4Audio10(CScsiDevice& device, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                      int32_t lba);
int32_t ReadD4Audio12(CScsiDevice& device, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                      int32_t lba);

// MODE SELECT(6), page format set, of a zeroed 4-byte header and the page
// bytes (page code first; the length byte is set from `pageLength`).
int32_t SelectVendorPage(CScsiDevice& device, uint8_t page, const uint8_t* bytes,
                         uint8_t pageLength);
// A two-byte page whose byte `at` (counted from the page code) holds `code`.
int32_t SelectSpeedPage(CScsiDevice& device, uint8_t page, uint8_t at, uint8_t code);

// How SetPage1BlockLength changes the list read back.
struct Page1BlockLength {
  bool keepDensityAndCount = false;  // else density and block count become 0
  int retryCount = -1;               // page 1 byte 3, when not negative
};
// MODE SENSE(6) of page 1 with its block descriptor (20 bytes), the header's
// data length cleared, descriptor length 8, the block length set, MODE
// SELECT(6) of the 20 bytes. An answer without one 8-byte descriptor and page
// 1 behind it is refused (kErrBadModeAnswer) and nothing is sent.
int32_t SetPage1BlockLength(CScsiDevice& device, uint32_t blockSize, Page1BlockLength how);

// Reads a mode page with MODE SENSE(6) (`length` bytes of list, block
// descriptors stripped), lets `edit` change the page bytes and sends the
// `length` bytes back with the header's data length cleared.
int32_t EditShortModePage(CScsiDevice& device, uint8_t page, uint8_t length,
                          void (*edit)(uint8_t* page, void* context), void* context);

// For 2368-byte blocks: the unpacked Q field a drive returns (control, ADR,
// track, index, minute, second, frame, absolute minute, second, frame, one
// byte each) rewritten in the standard Q layout. Other sizes are left alone.
void ReorderUnpackedQ(uint8_t* buffer, uint32_t blockSize, uint32_t count);
// For 2368-byte blocks: the Q track and index bytes from binary to BCD.
void QTrackIndexToBcd(uint8_t* buffer, uint32_t blockSize, uint32_t count);

// Speed code of a table, the index clamped to `top` (and to the table).
uint8_t SpeedCode(const uint8_t* codes, uint8_t codeCount, uint8_t index, uint8_t top);
