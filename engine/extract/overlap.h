// Pieces of audio and data extraction that need no drive: the overlap search
// of jitter correction, the sync-pattern test and the sector conversion.
#pragma once

#include <cstdint>

constexpr uint32_t kAudioSectorBytes = 2352;
constexpr uint32_t kFrameBytes = 4;  // one stereo sample frame
constexpr uint32_t kFramesPerSector = kAudioSectorBytes / kFrameBytes;
// Sectors every jitter-corrected read starts before the next sector wanted.
constexpr uint32_t kOverlapSectors = 3;
// Engine error of a block size or conversion that is not supported.
constexpr int32_t kErrBlockLength = -143;

// True when the sector begins with 0x00, ten 0xFF and 0x00.
bool HasSyncPattern(const uint8_t* sector);

// Finds the kept sector (2352 bytes) in a buffer of `sectorCount` 2352-byte
// sectors read `backoff` sectors before the next sector wanted. The kept
// sector is expected at sector backoff - 1; the search goes back up to
// backoff - 1 sectors in 4-byte steps, then forward. Returns the position of
// the copy in the buffer, with the offset in sample frames (negative: found
// earlier than expected), or null. The forward window always holds at least
// one sector when the buffer reaches beyond the expected position, and a
// copy is accepted only when at least one byte follows it.
const uint8_t* FindSectorOverlap(const uint8_t* lastSector, const uint8_t* buffer,
                                 uint32_t sectorCount, uint32_t backoff, int32_t* offset);

// Converts `count` sectors of `readSize` bytes into `blockSize` bytes: from
// 2340 to 2336 (header dropped) or to 2352 (sync pattern in front). Throws
// -143 for any other pair.
void ConvertSectors(const uint8_t* source, uint8_t* destination, uint32_t readSize,
                    uint32_t blockSize, uint32_t count);
