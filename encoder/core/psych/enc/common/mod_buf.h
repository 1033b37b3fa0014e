// Ring buffer of floats with delayed reads.
#pragma once

#include <cstdint>

struct FloatModuleBuffer {
  int32_t size;
  int32_t writeIndex;
  float* data;
};

FloatModuleBuffer* CreateFloatModuleBuffer(int32_t size);
void DeleteFloatModuleBuffer(FloatModuleBuffer* buffer);
// count <= size floats at the write index, wrapping.
void WriteFloatModuleBuffer(FloatModuleBuffer* buffer, const float* source, int32_t count);
void WriteZerosFloatModuleBuffer(FloatModuleBuffer* buffer, int32_t count);
// count floats written between delay and delay - count positions ago,
// oldest first; delay and count are limited to the size.
void ReadFloatModuleBuffer(const FloatModuleBuffer* buffer, float* destination, int32_t count, int32_t delay);
