/*
 * Keeps the latest vectors in an array of pointers to storage that is allocated once at creation.
 * A push rotates the pointers and overwrites the oldest vector, so one vector is copied and none
 * is allocated. The filled count grows up to the depth and limits what can be read back.
 */
#include "encoder/core/psych/enc/common/fifo_buf.h"

#include <cstring>

ErrorInfo* CreateFifoBuffer(FifoBuffer** out, uint32_t depth, int32_t length) {
  if (!out || depth == 0 || length <= 0 || depth > 1024) {
    return CreateError(__FILE__, __LINE__, "CreateFifoBuffer", "invalid function parameters");
  }
  *out = nullptr;
  FifoBuffer* f = static_cast<FifoBuffer*>(AlignedCalloc(1, sizeof(FifoBuffer), __FILE__, __LINE__));
  if (!f) return CreateError(__FILE__, __LINE__, "CreateFifoBuffer", "out of memory");
  f->length = length;
  f->depth = static_cast<int32_t>(depth);
  f->vectors = static_cast<float**>(AlignedCalloc(depth, sizeof(float*), __FILE__, __LINE__));
  if (!f->vectors) {
    // Deletion copes with a partly built buffer, since everything not yet allocated is still null
    // from the zeroed allocation.
    DeleteFifoBuffer(f);
    return CreateError(__FILE__, __LINE__, "CreateFifoBuffer", "out of memory");
  }
  for (uint32_t i = 0; i < depth; ++i) {
    f->vectors[i] = static_cast<float*>(AlignedCalloc(static_cast<size_t>(length), sizeof(float), __FILE__, __LINE__));
    if (!f->vectors[i]) {
      DeleteFifoBuffer(f);
      return CreateError(__FILE__, __LINE__, "CreateFifoBuffer", "out of memory");
    }
  }
  *out = f;
  return nullptr;
}

void DeleteFifoBuffer(FifoBuffer* f) {
  if (!f) return;
  if (f->vectors) {
    for (int32_t i = 0; i < f->depth; ++i) AlignedFree(f->vectors[i]);
    AlignedFree(f->vectors);
  }
  AlignedFree(f);
}

void PushFifoBuffer(FifoBuffer* f, const float* vector) {
  float* oldest = f->vectors[f->depth - 1];
  // Runs from the end so that no pointer is overwritten before it is moved: A B C becomes C A B,
  // and C's storage takes the new vector.
  for (int32_t i = f->depth - 1; i > 0; --i) f->vectors[i] = f->vectors[i - 1];
  f->vectors[0] = oldest;
  if (vector) {
    std::memcpy(oldest, vector, static_cast<size_t>(f->length) * sizeof(float));
  } else {
    std::memset(oldest, 0, static_cast<size_t>(f->length) * sizeof(float));
  }
  if (f->filled < f->depth) ++f->filled;
}

void PushZerosFifoBuffer(FifoBuffer* f) { PushFifoBuffer(f, nullptr); }

float* GetFifoBuffer(const FifoBuffer* f, uint32_t index) {
  if (index >= static_cast<uint32_t>(f->filled)) return nullptr;
  // This is the buffer's own storage; its contents last until a push reuses it as the oldest
  // vector.
  return f->vectors[index];
}
