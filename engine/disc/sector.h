// CD sectors after ECMA-130 (and the CD-ROM XA forms): sync, header, EDC,
// P and Q parity, scrambling; the engine's table-driven CRCs; and the small
// sector helpers of the readers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CD_SECTOR_SIZE = 2352;
// The 12 bytes that open every data sector: 0x00, ten 0xFF, 0x00.
inline constexpr uint8_t CD_SYNC_PATTERN[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Kinds of BuildSector.
enum : int32_t {
  SECTOR_RAW = 1,
  SECTOR_MODE0 = 2,
  SECTOR_MODE1 = 3,
  SECTOR_MODE2 = 4,
  SECTOR_MODE2_FORM1 = 5,
  SECTOR_MODE2_FORM2 = 6,
};

// Builds a complete 2352-byte sector. `subheader` is 4 bytes (Mode 2 forms),
// `data` the user data of the kind (2352, 2048, 2336, 2048 or 2324 bytes) or
// nullptr for an empty sector. `leadInSide` counts the minute back from 0xA0.
// Returns 0, or -144 for an unknown kind (the sector is then zeroed).
int32_t BuildSector(uint8_t* sector, int32_t kind, int32_t lba, const uint8_t* subheader,
                    const uint8_t* data, bool computeForm2Edc, bool leadInSide, bool scramble);

// EDC of the sector by its mode byte (mode 0 or an unknown mode: 0),
// stored little-endian in its place when `store` is set.
uint32_t ComputeEdc(uint8_t* sector, bool store);

// P and Q parity in place over bytes 12-2075 (header bytes count as zero in
// Mode 2). `skipZeroColumns`: the user data is all zero, so only the columns
// and diagonals that hold header or EDC bytes are computed.
void ComputeEcc(uint8_t* sector, bool skipZeroColumns);

// Byte swap within 16-bit words, word swap within 32-bit pairs, and/or XOR with
// the scrambler sequence, in place over the 2352 bytes.
void TransformSector(uint8_t* sector, bool byteSwap, bool wordSwap, bool scramble);

// The 2352-byte scrambler sequence (12 zero bytes, then the LFSR output).
const uint8_t* ScramblerSequence();

// ---- CRCs ---------------------------------------------------------------------------
// Table of a CRC: for the reflected form built from the reflected polynomial.
struct Crc16Table {
  uint16_t entry[256];
};
struct Crc32Table {
  uint32_t entry[256];
};
void MakeCrc16Table(Crc16Table* table, uint16_t polynomial, bool reflected);
void MakeCrc32Table(Crc32Table* table, uint32_t polynomial, bool reflected);

// CRC-16/CCITT (0x1021, plain form), the table of the CD-TEXT packs.
const Crc16Table& CcittTable();
// The EDC polynomial (x^16+x^15+x^2+1)(x^16+x^2+x+1) in reflected form.
const Crc32Table& EdcTable();
// The standard CRC-32 (0x04C11DB7) in reflected form.
const Crc32Table& StandardCrc32Table();

uint16_t ComputeCrc16(const Crc16Table& table, const uint8_t* data, size_t length, uint16_t initial,
                      uint16_t finalXor, bool reflected, bool reflectInput, bool reflectResult);
uint32_t ComputeCrc32(const Crc32Table& table, const uint8_t* data, size_t length, uint32_t initial,
                      uint32_t finalXor, bool reflected, bool reflectInput, bool reflectResult);

// The EDC CRC over any range (reflected, initial 0, no final XOR).
uint32_t EdcCrc(const uint8_t* data, size_t length);

// ---- Reader helpers -----------------------------------------------------------------
// An empty block as a read of (dataType, blockSize) delivers it: zeros for audio
// (data type 0) and for 2048-byte reads; for data reads of 2336, 2352, 2368 or
// 2448 bytes the empty Mode 1 (data type 1) or Mode 2 (data type 2; Form 2 when
// `form2`) sector at the LBA, cut to the block. Returns 0, or -143 for a block
// size no read delivers.
int32_t BuildGapSector(uint8_t* out, int32_t dataType, uint16_t blockSize, int32_t lba,
                       bool form2, bool leadInSide);

// For 2368-byte blocks: the Q bytes after each sector (track, index, relative
// and absolute M, S, F) from binary to BCD. Other block sizes are left alone.
void FixQSubcodeBcd(uint8_t* buffer, uint16_t blockSize, uint32_t count);

// True when the two 2352-byte sectors are equal.
bool CompareSectors(const uint8_t* a, const uint8_t* b);
