// A short history of equal-length float vectors, newest in slot 0.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct FifoBuffer {
  int32_t length;
  int32_t filled;
  int32_t depth;
  float** vectors;
};

ErrorInfo* CreateFifoBuffer(FifoBuffer** out, uint32_t depth, int32_t length);
void DeleteFifoBuffer(FifoBuffer* fifo);
// The oldest vector's storage becomes slot 0 and receives a copy of vector
// (zeros for null).
void PushFifoBuffer(FifoBuffer* fifo, const float* vector);
void PushZerosFifoBuffer(FifoBuffer* fifo);
// Slot index (0 newest), or null when index >= filled count.
float* GetFifoBuffer(const FifoBuffer* fifo, uint32_t index);
