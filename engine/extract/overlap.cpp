#include "engine/extract/overlap.h"

#include <cstring>

#include "engine/disc/sector.h"
#include "engine/engine.h"

bool HasSyncPattern(const uint8_t* sector) {
  return sector && std::memcmp(sector, CD_SYNC_PATTERN, sizeof CD_SYNC_PATTERN) == 0;
}

const uint8_t* FindSectorOverlap(const uint8_t* lastSector, const uint8_t* buffer,
                                 uint32_t sectorCount, uint32_t backoff, int32_t* offset) {
  if (!lastSector || !buffer || backoff == 0 || sectorCount < backoff) return nullptr;
  const uint8_t* expected = buffer + static_cast<size_t>(backoff - 1) * kAudioSectorBytes;

  // Backwards from the expected position; the buffer's first byte is never tested.
  const uint32_t back = (backoff - 1) * kFramesPerSector;
  for (uint32_t step = 0; step < back; ++step) {
    const uint8_t* p = expected - static_cast<size_t>(step) * kFrameBytes;
    if (std::memcmp(p, lastSector, kAudioSectorBytes) == 0) {
      if (offset) *offset = -static_cast<int32_t>(step);
      return p;
    }
  }

  // Forwards. The window is at most `backoff` sectors and leaves one sector
  // behind it; when the buffer is too short for that, it still covers one
  // sector, as far as the data after the expected position allows.
  uint32_t ahead = sectorCount - backoff;  // whole sectors behind the expected copy
  uint32_t m = ahead > 0 ? ahead - 1 : 0;
  if (m > backoff) m = backoff;
  if (m == 0 && ahead > 0) m = 1;
  const uint32_t forward = m * kFramesPerSector;
  const size_t end = static_cast<size_t>(sectorCount) * kAudioSectorBytes;
  for (uint32_t step = 0; step < forward; ++step) {
    const size_t pos = static_cast<size_t>(expected - buffer) + static_cast<size_t>(step) * kFrameBytes;
    if (pos + kAudioSectorBytes >= end) break;  // nothing would follow the copy
    if (std::memcmp(buffer + pos, lastSector, kAudioSectorBytes) == 0) {
      if (offset) *offset = static_cast<int32_t>(step);
      return buffer + pos;
    }
  }
  return nullptr;
}

void ConvertSectors(const uint8_t* source, uint8_t* destination, uint32_t readSize,
                    uint32_t blockSize, uint32_t count) {
  if (readSize == 2340 && blockSize == 2336) {
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(destination + static_cast<size_t>(i) * 2336, source + static_cast<size_t>(i) * 2340 + 4,
                  2336);
    }
    return;
  }
  if (readSize == 2340 && blockSize == 2352) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* d = destination + static_cast<size_t>(i) * 2352;
      std::memcpy(d, CD_SYNC_PATTERN, sizeof CD_SYNC_PATTERN);
      std::memcpy(d + sizeof CD_SYNC_PATTERN, source + static_cast<size_t>(i) * 2340, 2340);
    }
    return;
  }
  ThrowEngineError(kErrBlockLength, 0, 0, 0);
}
