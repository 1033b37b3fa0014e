/*
 * Checks a 48-byte sub-channel answer character by character before copying anything, so a
 * rejected answer leaves the caller's buffer untouched.
 */
#include "engine/extract/subchannel_codes.h"

#include <cstring>

namespace {
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }
constexpr uint8_t kValidBit = 0x80;
}  // namespace

int32_t ParseMediaCatalogNumber(const uint8_t* answer48, char* out13) {
  if (!answer48 || !out13 || !(answer48[8] & kValidBit)) return 0;
  for (int i = 9; i <= 21; ++i) {
    if (!IsDigit(answer48[i])) return 0;
  }
  std::memcpy(out13, answer48 + 9, 13);
  return 1;
}

int32_t ParseIsrc(const uint8_t* answer48, char* out12) {
  if (!answer48 || !out12 || !(answer48[8] & kValidBit)) return 0;
  for (int i = 0; i < 12; ++i) {
    const uint8_t c = answer48[9 + i];
    // Character i sits at byte 9 + i, so i = 4 (byte 13) is the last that may be a letter.
    if (i < 5 ? !(IsDigit(c) || IsCapital(c)) : !IsDigit(c)) return 0;
  }
  std::memcpy(out12, answer48 + 9, 12);
  return 1;
}
