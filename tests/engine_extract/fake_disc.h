// A synthetic audio disc whose every sample frame is distinct, read through a
// source that lands each read a scripted number of frames off.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/extract/extract_loop.h"

namespace fake {

inline uint32_t FrameValue(int64_t frame) {
  uint64_t x = static_cast<uint64_t>(frame) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(x ^ (x >> 31));
}

// The bytes of frames [firstFrame, firstFrame + frames).
inline std::vector<uint8_t> Frames(int64_t firstFrame, int64_t frames) {
  std::vector<uint8_t> out(static_cast<size_t>(frames) * 4);
  for (int64_t i = 0; i < frames; ++i) {
    uint32_t v = FrameValue(firstFrame + i);
    std::memcpy(&out[static_cast<size_t>(i) * 4], &v, 4);
  }
  return out;
}

struct Read {
  int32_t lba;
  uint32_t count;
  uint32_t blockSize;
  bool refused = false;  // asked past the disc's end
};

// Landing of each read in frames: positive lands late (the data starts after
// the sector asked for), negative early. Reads past the script land exactly,
// or as `landing` says when it is set. A read that asks for sectors from
// `discEnd` on is refused, as a drive refuses the lead-out; a landing beyond
// it reads zeros.
class Source : public extract_detail::SectorSource {
 public:
  std::deque<int32_t> script;
  std::function<int32_t(const Read&)> landing;
  std::vector<Read> reads;
  int64_t discEnd = INT64_MAX;

  bool TryReadAudio(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) override {
    if (static_cast<int64_t>(lba) + count > discEnd) {
      reads.push_back({lba, count, blockSize, true});
      return false;
    }
    ReadAudio(buffer, blockSize, count, lba);
    return true;
  }
  uint32_t ReadAudio(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) override {
    if (static_cast<int64_t>(lba) + count > discEnd) {
      reads.push_back({lba, count, blockSize, true});
      ThrowEngineError(ERR_READ_AUDIO, 2, 0, 0, lba, static_cast<int32_t>(lba + count - 1));
    }
    reads.push_back({lba, count, blockSize});
    int32_t shift = 0;
    if (!script.empty()) {
      shift = script.front();
      script.pop_front();
    } else if (landing) {
      shift = landing(reads.back());
    }
    if (blockSize == 2352) {
      const int64_t firstFrame = static_cast<int64_t>(lba) * 588 + shift;
      std::vector<uint8_t> f = Frames(firstFrame, int64_t{count} * 588);
      if (discEnd != INT64_MAX) {
        const int64_t inside = std::max<int64_t>(0, discEnd * 588 - firstFrame);
        if (inside * 4 < static_cast<int64_t>(f.size())) std::fill(f.begin() + inside * 4, f.end(), 0);
      }
      std::memcpy(buffer, f.data(), f.size());
    } else {
      // Sub-channel sizes: the audio part of each sector, the rest marked.
      for (uint32_t s = 0; s < count; ++s) {
        std::vector<uint8_t> f = Frames((static_cast<int64_t>(lba) + s) * 588, 588);
        std::memcpy(buffer + static_cast<size_t>(s) * blockSize, f.data(), f.size());
        std::memset(buffer + static_cast<size_t>(s) * blockSize + 2352, 0xA5, blockSize - 2352);
      }
    }
    return 0;
  }
  uint32_t ReadData(uint8_t* buffer, uint32_t readSize, uint32_t count, int32_t lba) override {
    reads.push_back({lba, count, readSize});
    for (uint32_t s = 0; s < count; ++s) {
      std::memset(buffer + static_cast<size_t>(s) * readSize, static_cast<uint8_t>(lba + s), readSize);
    }
    return 0;
  }
};

// Collects what the extraction delivers.
struct Sink {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> chunks;
  static void Callback(intptr_t user, const uint8_t* data, uint32_t blockSize, uint32_t count) {
    Sink* s = reinterpret_cast<Sink*>(user);
    s->bytes.insert(s->bytes.end(), data, data + static_cast<size_t>(blockSize) * count);
    s->chunks.push_back(count);
  }
};

}  // namespace fake
