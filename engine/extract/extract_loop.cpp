#include "engine/extract/extract_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/audio_file.h"
#include "engine/engine.h"

namespace extract_detail {

void ExtractAudio(SectorSource& source, uint32_t blockSize, int32_t first, int32_t count,
                  bool jitterCorrection, const LoopOptions& options) {
  if (blockSize == 0) ThrowEngineError(kErrBlockLength, 0, 0, 0);
  const uint32_t chunk = EngineChunkSize() / blockSize;
  const bool jitter = jitterCorrection && blockSize == kAudioSectorBytes;
  const int64_t last = static_cast<int64_t>(first) + count - 1;
  if (options.events) RaiseEngineEvent(EVENT_EXTRACT_AUDIO_START, 2, first, static_cast<int32_t>(last));
  if (count > 0) {
    if (chunk == 0 || (jitter && chunk <= kOverlapSectors)) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
    // Room behind the largest read for the zeros that may complete a range's end.
    std::vector<uint8_t> buffer((static_cast<size_t>(chunk) + kOverlapSectors + 1) * blockSize);
    std::vector<uint8_t> kept(kAudioSectorBytes, 0);
    int64_t current = first;
    uint32_t backoff = 0;
    int32_t previousOffset = 0;
    uint32_t shortEnds = 0;  // reads of the range's end whose data stopped before it
    while (current <= last) {
      const int64_t start = current - backoff;
      const int64_t wanted = last - start + 1;
      uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk, wanted));
      const bool reachesEnd = static_cast<int64_t>(n) == wanted;
      // After a read that landed short of the end, ask past it where the disc
      // goes on: every landing the overlap search finds then covers the end.
      const uint32_t past = static_cast<uint32_t>(std::min<int64_t>(chunk, wanted + kOverlapSectors));
      uint32_t bad = 0;
      if (shortEnds > 0 && past > n && start + past - 1 <= INT32_MAX &&
          source.TryReadAudio(buffer.data(), blockSize, past, static_cast<int32_t>(start))) {
        n = past;
      } else {
        bad = source.ReadAudio(buffer.data(), blockSize, n, static_cast<int32_t>(start));
      }

      const int64_t left = last - current + 1;
      uint8_t* data = buffer.data();
      uint32_t t = n;
      int32_t offset = 0;
      bool shortOfEnd = false;
      if (jitter && current != first) {
        const uint8_t* found = FindSectorOverlap(kept.data(), buffer.data(), n, backoff, &offset);
        if (!found) ThrowEngineError(ERR_JITTER, 0, 0, 0);
        data += (found - buffer.data()) + kAudioSectorBytes;
        const size_t r = static_cast<size_t>(n) * blockSize - static_cast<size_t>(data - buffer.data());
        t = static_cast<uint32_t>(r / kAudioSectorBytes);
        // A read that asked for the range's end but landed early stops short
        // of it: its whole sectors are delivered and the rest is read again.
        // A read cut short by the chunk leaves the rest to the next read anyway.
        if (reachesEnd && t < left) {
          if (shortEnds > options.retries) {
            // The end could not be read: silence, counted as unreadable.
            const size_t end = static_cast<size_t>(left) * kAudioSectorBytes;
            if (static_cast<size_t>(data - buffer.data()) + end > buffer.size()) {
              ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
            }
            std::memset(data + r, 0, end - r);
            bad += static_cast<uint32_t>(left - t);
            t = static_cast<uint32_t>(left);
          } else {
            ++shortEnds;
            shortOfEnd = true;
          }
        }
      }
      // Never more than the sectors left (a late landing reads beyond them).
      t = static_cast<uint32_t>(std::min<int64_t>(t, left));
      if (t == 0 && !shortOfEnd) ThrowEngineError(ERR_JITTER, 0, 0, 0);

      if (t > 0) {
        std::memcpy(kept.data(), data + static_cast<size_t>(t - 1) * blockSize,
                    std::min<uint32_t>(blockSize, kAudioSectorBytes));
        if (options.byteSwap) SwapSampleBytes(data, t * blockSize);
        if (options.callback) options.callback(options.userData, data, blockSize, t);
        if (options.events) {
          RaiseEngineEvent(EVENT_EXTRACT_AUDIO_PROGRESS, 5, static_cast<int32_t>(current), t, bad,
                           jitter ? 1 : 0, offset - previousOffset);
        }
        previousOffset = offset;
      }
      ThrowIfAborted();
      current += t;
      if (jitter) backoff = kOverlapSectors;
    }
  }
  if (options.events) RaiseEngineEvent(EVENT_EXTRACT_AUDIO_END, 0);
}

void ExtractData(SectorSource& source, uint32_t readSize, uint32_t blockSize, int32_t first,
                 int32_t count, const LoopOptions& options) {
  if (readSize == 0 || blockSize == 0) ThrowEngineError(kErrBlockLength, 0, 0, 0);
  const uint32_t chunk = EngineChunkSize() / std::max(readSize, blockSize);
  const int64_t last = static_cast<int64_t>(first) + count - 1;
  if (options.events) RaiseEngineEvent(EVENT_EXTRACT_DATA_START, 2, first, static_cast<int32_t>(last));
  if (count > 0) {
    if (chunk == 0) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * readSize);
    std::vector<uint8_t> converted(readSize != blockSize ? static_cast<size_t>(chunk) * blockSize : 0);
    for (int64_t current = first; current <= last; current += chunk) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(chunk, last - current + 1));
      const uint32_t bad = source.ReadData(buffer.data(), readSize, n, static_cast<int32_t>(current));
      uint8_t* data = buffer.data();
      if (readSize != blockSize) {
        ConvertSectors(buffer.data(), converted.data(), readSize, blockSize, n);
        data = converted.data();
      }
      if (options.byteSwap) SwapSampleBytes(data, n * blockSize);
      if (options.callback) options.callback(options.userData, data, blockSize, n);
      if (options.events) {
        RaiseEngineEvent(EVENT_EXTRACT_DATA_PROGRESS, 3, static_cast<int32_t>(current), n, bad);
      }
      ThrowIfAborted();
    }
  }
  if (options.events) RaiseEngineEvent(EVENT_EXTRACT_DATA_END, 0);
}

}  // namespace extract_detail
