/*
 * Stores floats in a ring and reads them back from a chosen distance behind the write position.
 * Writing moves the index, while reading leaves the buffer unchanged. A new buffer is zeroed, so
 * reads beyond what has been written return zeros.
 */
#include "encoder/core/psych/enc/common/mod_buf.h"

#include <cstddef>
#include <new>

FloatModuleBuffer* CreateFloatModuleBuffer(int32_t size) {
  if (size < 1) return nullptr;
  FloatModuleBuffer* b = new (std::nothrow) FloatModuleBuffer();
  if (!b) return nullptr;
  b->data = new (std::nothrow) float[static_cast<size_t>(size)]();
  if (!b->data) {
    delete b;
    return nullptr;
  }
  b->size = size;
  return b;
}

void DeleteFloatModuleBuffer(FloatModuleBuffer* buffer) {
  if (!buffer) return;
  delete[] buffer->data;
  delete buffer;
}

void WriteFloatModuleBuffer(FloatModuleBuffer* b, const float* source, int32_t count) {
  // Of a longer source, the first size values are stored.
  if (count > b->size) count = b->size;
  for (int32_t i = 0; i < count; ++i) {
    b->data[b->writeIndex] = source ? source[i] : 0.0f;
    b->writeIndex = b->writeIndex + 1 == b->size ? 0 : b->writeIndex + 1;
  }
}

void WriteZerosFloatModuleBuffer(FloatModuleBuffer* b, int32_t count) { WriteFloatModuleBuffer(b, nullptr, count); }

void ReadFloatModuleBuffer(const FloatModuleBuffer* b, float* destination, int32_t count, int32_t delay) {
  if (delay > b->size) delay = b->size;
  if (delay < 0) delay = 0;
  if (count > b->size) count = b->size;
  // Adding the size keeps the sum from going negative: size 8, write index 2 and delay 5 start at
  // 5.
  int32_t r = (b->size + b->writeIndex - delay) % b->size;
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = b->data[r];
    r = r + 1 == b->size ? 0 : r + 1;
  }
}
