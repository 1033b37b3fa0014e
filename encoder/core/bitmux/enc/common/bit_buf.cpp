/*
 * A ring of bits stored in 32-bit words, most significant bit first. Writing and reading each
 * advance their own position, and the held count, which both share, tells a full ring from an
 * empty one when the positions meet. Peek and poke reach any position without touching that state.
 */
#include "encoder/core/bitmux/enc/common/bit_buf.h"

namespace {

// A shift by 32 is undefined in C++, hence the separate case.
inline uint32_t Mask(int32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

// Puts `count` bits at position, wrapping; returns the position after them.
int32_t PutAt(BitBuffer* b, int32_t pos, uint32_t value, int32_t count) {
  while (count > 0) {
    int32_t off = pos & 31;
    int32_t room = 32 - off;
    int32_t k = count < room ? count : room;
    uint32_t bits = (value >> (count - k)) & Mask(k);
    uint32_t& w = b->words[pos >> 5];
    int32_t shift = room - k;
    w = (w & ~(Mask(k) << shift)) | (bits << shift);
    pos += k;
    if (pos >= b->size) pos -= b->size;
    count -= k;
  }
  return pos;
}

int32_t GetAt(const BitBuffer* b, int32_t pos, int32_t count, uint32_t* value) {
  uint32_t v = 0;
  while (count > 0) {
    int32_t off = pos & 31;
    int32_t room = 32 - off;
    int32_t k = count < room ? count : room;
    uint32_t bits = (b->words[pos >> 5] >> (room - k)) & Mask(k);
    // A full 32-bit piece replaces v, as shifting by 32 would be undefined.
    v = k >= 32 ? bits : ((v << k) | bits);
    pos += k;
    if (pos >= b->size) pos -= b->size;
    count -= k;
  }
  *value = v;
  return pos;
}

}  // namespace

ErrorInfo* CreateBitBuffer(BitBuffer** out, int32_t bits) {
  *out = nullptr;
  if (bits <= 0) return CreateError(__FILE__, __LINE__, "CreateBitBuffer", "invalid size");
  // Rounded up to whole words, so 33 bits give a size of 64. The ring therefore wraps only at a
  // word boundary, which PutAt and GetAt rely on.
  int32_t words = (bits + 31) / 32;
  auto* b = static_cast<BitBuffer*>(AlignedCalloc(1, sizeof(BitBuffer), __FILE__, __LINE__));
  if (!b) return CreateError(__FILE__, __LINE__, "CreateBitBuffer", "out of memory");
  b->words = static_cast<uint32_t*>(AlignedCalloc(static_cast<size_t>(words), sizeof(uint32_t), __FILE__, __LINE__));
  if (!b->words) {
    AlignedFree(b);
    return CreateError(__FILE__, __LINE__, "CreateBitBuffer", "out of memory");
  }
  b->size = words * 32;
  *out = b;
  return nullptr;
}

void DeleteBitBuffer(BitBuffer* buffer) {
  if (!buffer) return;
  AlignedFree(buffer->words);
  AlignedFree(buffer);
}

void WriteBits(BitBuffer* buffer, uint32_t value, int32_t count) {
  if (count <= 0) return;
  // Checked before any bit is stored, since PutAt would overwrite unread data.
  if (buffer->held + count > buffer->size) FatalError("BitBuffer overflow", __FILE__, __LINE__);
  buffer->writePos = PutAt(buffer, buffer->writePos, value, count);
  buffer->held += count;
}

uint32_t ReadBits(BitBuffer* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (count > buffer->held) FatalError("BitBuffer underflow", __FILE__, __LINE__);
  uint32_t v;
  buffer->readPos = GetAt(buffer, buffer->readPos, count, &v);
  buffer->held -= count;
  return v;
}

void MoveBits(BitBuffer* from, BitBuffer* to, int32_t count) {
  while (count > 0) {
    // ReadBits returns at most 32 bits, so 70 bits move as 32, 32 and 6, in order.
    int32_t k = count < 32 ? count : 32;
    WriteBits(to, ReadBits(from, k), k);
    count -= k;
  }
}

uint32_t PeekBitsAt(const BitBuffer* buffer, int32_t position, int32_t count) {
  uint32_t v = 0;
  // Positions count from the start of the storage, not from readPos. The double modulo brings
  // negative ones into range: -8 in a 64-bit ring is 56.
  if (count > 0) GetAt(buffer, ((position % buffer->size) + buffer->size) % buffer->size, count, &v);
  return v;
}

// Overwrites bits in place, so a field written earlier can be filled in later; held and writePos
// do not change.
void PokeBitsAt(BitBuffer* buffer, int32_t position, uint32_t value, int32_t count) {
  if (count > 0) PutAt(buffer, ((position % buffer->size) + buffer->size) % buffer->size, value, count);
}
