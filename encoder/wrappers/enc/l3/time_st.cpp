/*
 * Accumulates encoded seconds and renders them anew as 90 kHz ticks on each advance, so the
 * rounding to whole ticks never builds up.
 */
#include "encoder/wrappers/enc/l3/time_st.h"

#include <cmath>
#include <cstring>

#include "encoder/core/errorhnd/errorhnd.h"

TimeStamp* CreateTimeStamp() {
  auto* stamp = static_cast<TimeStamp*>(AlignedCalloc(1, sizeof(TimeStamp), __FILE__, __LINE__));
  if (!stamp) return nullptr;
  stamp->bytes[0] = 3;
  stamp->bytes[1] = 2;
  return stamp;
}

void AdvanceTimeStamp(TimeStamp* stamp, int32_t samples, float sampleRate) {
  if (!stamp) return;
  stamp->time += static_cast<double>(samples) / static_cast<double>(sampleRate);
  double c = stamp->time * 90000.0;
  if (!std::isfinite(c) || c < 0.0) c = 0.0;  // a broken rate renders as 0, never as undefined bytes
  // 1152 samples at 44100 Hz give 2351.02 ticks: bytes 2 and 3 become 47 and 9 (9 x 256 + 47).
  for (int i = 2; i <= 5; ++i) {
    stamp->bytes[i] = static_cast<uint8_t>(std::fmod(c, 256.0));
    c /= 256.0;
  }
  // Bit 32; the count wraps at 2^33.
  stamp->bytes[6] = static_cast<uint8_t>(std::fmod(c, 2.0));
}

void CopyTimeStamp(const TimeStamp* stamp, uint8_t* destination) {
  if (stamp && destination) std::memcpy(destination, stamp->bytes, sizeof stamp->bytes);
}

void DeleteTimeStamp(TimeStamp* stamp) { AlignedFree(stamp); }
