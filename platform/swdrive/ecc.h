// Completion of cooked data sectors as a recorder does it: the error
// detection code and the P and Q parity of ECMA-130 over a sector whose
// sync, header and user data are in place.
#pragma once

#include <cstdint>

namespace swdrive {

// EDC over n bytes: the 32-bit CRC (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// least significant bit first, from 0.
uint32_t SectorEdc(const uint8_t* p, int n);

// Fills EDC, the zero bytes and P/Q parity (Mode 1, Mode 2 Form 1) or the
// EDC (Mode 2 Form 2, by the form bit of the sub-header) of a 2352-byte
// sector by its mode byte. Other modes are left as they are.
void CompleteSector(uint8_t* sector);

}  // namespace swdrive
