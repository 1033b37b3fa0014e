// Helpers of the encoder core tests: aligned float buffers and a guard that
// restores the process-wide SIMD switch.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace enctest {

struct AlignedDeleter {
  void operator()(void* p) const { AlignedFree(p); }
};

// count floats (zeroed) on a 16-byte boundary, plus `offset` floats in front
// so that data() can be moved off the boundary.
class Floats {
 public:
  explicit Floats(int32_t count, int32_t offset = 0)
      : block_(static_cast<float*>(AlignedCalloc(static_cast<size_t>(count + offset + 4), sizeof(float), __FILE__,
                                                 __LINE__))),
        offset_(offset),
        count_(count) {}
  float* data() { return block_.get() + offset_; }
  const float* data() const { return block_.get() + offset_; }
  float& operator[](int32_t i) { return data()[i]; }
  int32_t size() const { return count_; }

 private:
  std::unique_ptr<float, AlignedDeleter> block_;
  int32_t offset_;
  int32_t count_;
};

// Sets SimdEnabled for one scope and restores the value it had.
class SimdScope {
 public:
  explicit SimdScope(int32_t on) : saved_(SimdEnabled) { SimdEnabled = on; }
  ~SimdScope() { SimdEnabled = saved_; }

 private:
  int32_t saved_;
};

inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Distance in units in the last place between two finite floats of one sign.
inline int64_t UlpDistance(float a, float b) {
  auto key = [](float f) {
    const int32_t i = static_cast<int32_t>(Bits(f));
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
  };
  const int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

}  // namespace enctest
