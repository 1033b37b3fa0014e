// Layer III entropy coding of one granule and channel: zero, count1 and
// big-value regions, the table choice per region, the bit count and the
// writers of the codes.
#pragma once

#include <cstdint>

#include "encoder/core/bitmux/enc/common/bit_buf.h"
#include "encoder/core/quant/enc/l3/gran_info.h"

// Largest magnitude a big-value table can code (15 + 2^13 - 1).
constexpr int32_t kLargestHuffmanValue = 8206;
// Bits returned when a magnitude is beyond every table.
constexpr int32_t kUncodableBits = 1 << 24;

// Band edges the region division uses: the 23 long-band boundaries and the
// 14 short-band boundaries of the sampling rate.
struct HuffmanBands {
  const uint16_t* longEdges;
  const uint16_t* shortEdges;
};

// A candidate row of the table choice: the largest value it covers and its
// candidate tables.
struct HuffmanCandidateRow {
  int32_t largest;
  int32_t count;  // 1..3
  int32_t tables[3];
};
constexpr int32_t kHuffmanCandidateRows = 19;
const HuffmanCandidateRow& HuffmanCandidates(int32_t row);
// Bits of `pairs` pairs of magnitudes, none above the row's largest value,
// in each candidate table of the row (bits[k] for tables[k], 0 beyond the
// row's count), counted in one pass over the pairs.
void CountCandidateBits(const int32_t* ix, int32_t pairs, int32_t row, int32_t* bits);

// Counts the bits of the magnitudes ix[0 .. lineCount) (lineCount even; the
// lines above are taken as zero) and fills `out`. fullSearch tries every
// region split of a long block.
int32_t CountHuffmanBits(const int32_t* ix, int32_t lineCount, int32_t blockType, const HuffmanBands& bands,
                         int32_t fullSearch, HuffmanData* out);

// Writes one pair in table `table` (magnitudes and signs, 1 = negative).
void WriteHuffmanPair(int32_t table, int32_t x, int32_t signX, int32_t y, int32_t signY, BitBuffer* buffer);
// Writes one count1 quadruple: the index 8v + 4w + 2x + y in table A (0) or
// B (1), then `signCount` sign bits (the low bits of signs, first sign
// highest).
void WriteCount1Quad(int32_t table, int32_t index, uint32_t signs, int32_t signCount, BitBuffer* buffer);

// Writes the big values and the count1 quadruples of signed lines with the
// division in `h`; returns the bits written.
int32_t WriteHuffmanLines(const int32_t* lines, const HuffmanData& h, BitBuffer* buffer);
