// Audio and data extraction: a range of sectors read in chunks and handed to
// a callback, audio with optional jitter correction; the media catalog
// number and ISRC queries.
#pragma once

#include <cstdint>

#include "engine/extract/overlap.h"
#include "platform/kernel.h"

class CCdReader;

// Called once per chunk with `count` whole sectors of `blockSize` bytes. May throw.
typedef void (*ExtractCallback)(intptr_t userData, const uint8_t* data, uint32_t blockSize,
                                uint32_t count);

// Jitter modes.
enum : uint8_t {
  JITTER_BY_READER = 0,  // as the reader's capability flag 0x40 says
  JITTER_OFF = 1,
  JITTER_ON = 2,
};

// Data type 0 reads audio; 1 to 3 are the read sector types of data. Every
// failure is thrown (an MSGVEC*); the read parameters are restored to mode 1,
// 2048 bytes on every way out.
void ExtractSectors(CCdReader* reader, uint8_t dataType, uint32_t blockSize, int32_t firstLba,
                    int32_t count, ExtractCallback callback, intptr_t userData,
                    uint8_t jitterMode, uint8_t retries, uint8_t recoveryMode, uint8_t byteSwap,
                    uint8_t viaCache, uint8_t events);

// ExtractSectors writing every chunk to an open file (nothing when the handle
// is null); a failed write throws -113.
void ExtractToFile(CCdReader* reader, HANDLE file, uint8_t dataType, uint32_t blockSize,
                   int32_t firstLba, int32_t count, uint8_t jitterMode, uint8_t retries,
                   uint8_t recoveryMode, uint8_t byteSwap, uint8_t events);

// The file callback of ExtractToFile.
void ExtractFileCallback(intptr_t file, const uint8_t* data, uint32_t blockSize, uint32_t count);

// 1 with 13 digits copied (no NUL), else 0.
int32_t ReadMediaCatalogNumber(CCdReader* reader, char* out13, bool raise);
// 1 with the 12 ISRC characters copied (no NUL), else 0.
int32_t ReadIsrc(CCdReader* reader, uint8_t track, char* out12, bool raise);
