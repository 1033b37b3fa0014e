// The extraction loops over a sector source, apart from the drive that feeds
// them (the device operations in extract.h run them over a reader).
#pragma once

#include <cstdint>

#include "engine/extract/extract.h"

namespace extract_detail {

class SectorSource {
 public:
  virtual ~SectorSource() = default;
  // Reads `count` sectors starting at `lba`; throws on failure. Returns the
  // number of unreadable sectors that were replaced.
  virtual uint32_t ReadAudio(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba) = 0;
  virtual uint32_t ReadData(uint8_t* buffer, uint32_t readSize, uint32_t count, int32_t lba) = 0;
  // A read that may ask past the disc's end: false, with nothing thrown,
  // when the drive refuses it. Without such reads, false.
  virtual bool TryReadAudio(uint8_t* /*buffer*/, uint32_t /*blockSize*/, uint32_t /*count*/,
                            int32_t /*lba*/) {
    return false;
  }
};

struct LoopOptions {
  ExtractCallback callback = nullptr;
  intptr_t userData = 0;
  bool byteSwap = false;
  bool events = false;
  // Further reads of a range's end after a read that landed short of it;
  // when they are spent, the rest of the range is completed with zeros.
  uint8_t retries = 0;
};

// Audio: jitter correction applies to 2352-byte blocks only.
void ExtractAudio(SectorSource& source, uint32_t blockSize, int32_t first, int32_t count,
                  bool jitterCorrection, const LoopOptions& options);
// Data: reads `readSize` sectors and delivers `blockSize` ones.
void ExtractData(SectorSource& source, uint32_t readSize, uint32_t blockSize, int32_t first,
                 int32_t count, const LoopOptions& options);

}  // namespace extract_detail
