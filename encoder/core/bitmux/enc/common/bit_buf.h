// A circular FIFO of bits kept in 32-bit words. Bits are written and read
// most significant first; positions are bit indexes modulo the size.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct BitBuffer {
  uint32_t* words;
  int32_t size;      // bits, a multiple of 32
  int32_t readPos;   // bit index of the next bit to read
  int32_t writePos;  // bit index of the next bit to write
  int32_t held;      // bits written and not yet read
};

// A buffer of at least `bits` bits (rounded up to whole words).
ErrorInfo* CreateBitBuffer(BitBuffer** out, int32_t bits);
void DeleteBitBuffer(BitBuffer* buffer);

// Appends the low `count` bits of value (count 0..32).
void WriteBits(BitBuffer* buffer, uint32_t value, int32_t count);
// Takes the next `count` bits (0..32).
uint32_t ReadBits(BitBuffer* buffer, int32_t count);
// Moves `count` bits from one buffer to another, up to 32 at a time.
void MoveBits(BitBuffer* from, BitBuffer* to, int32_t count);
// Reads or overwrites `count` bits (0..32) at an absolute bit position
// without moving either position.
uint32_t PeekBitsAt(const BitBuffer* buffer, int32_t position, int32_t count);
void PokeBitsAt(BitBuffer* buffer, int32_t position, uint32_t value, int32_t count);
