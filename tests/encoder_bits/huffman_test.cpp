#include "encoder/core/quant/enc/l3/huffman.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "decoding/tables/mpa_tables.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace {

HuffmanBands Bands(int rateIndex) { return {mpa_sfb_long[rateIndex], mpa_sfb_short[rateIndex]}; }

struct BufferGuard {
  BitBuffer* b = nullptr;
  BufferGuard() { EXPECT_EQ(CreateBitBuffer(&b, 64000), nullptr); }
  ~BufferGuard() { DeleteBitBuffer(b); }
};

// Reads one pair back through the decoder's tree of `table`.
int DecodeValue(const mpa_huff_tree& tree, BitBuffer* b) {
  int node = 0;
  for (int guard = 0; guard < 64 && node < tree.length; ++guard) {
    if (tree.pairs[node][0] == 0) return tree.pairs[node][1];
    const uint32_t bit = ReadBits(b, 1);
    int off = tree.pairs[node][bit];
    if (off >= 250) {
      node += off;
      if (node >= tree.length) return -1;
      off = tree.pairs[node][bit];
    }
    node += off;
  }
  return -1;
}

// Random magnitudes whose largest value is `largest`, zero-padded above a
// random top; a few signs negative.
std::vector<int32_t> RandomLines(std::mt19937& rng, int32_t largest, int32_t* lineCount) {
  std::vector<int32_t> ix(576, 0);
  int32_t top = 2 * std::uniform_int_distribution<int32_t>(0, 288)(rng);
  std::uniform_int_distribution<int32_t> value(0, largest);
  std::uniform_int_distribution<int32_t> kind(0, 3);
  for (int32_t i = 0; i < top; ++i) {
    int k = kind(rng);
    ix[i] = k == 0 ? 0 : (k == 1 ? (i & 1) : value(rng));
  }
  if (top > 0 && largest > 0) ix[std::uniform_int_distribution<int32_t>(0, top - 1)(rng)] = largest;
  *lineCount = top;
  return ix;
}

}  // namespace

// Counted bits equal written bits for random granules through every table,
// long, start and short blocks, both region searches.
TEST(Huffman, CountedBitsEqualWrittenBits) {
  std::mt19937 rng(12345);
  const int32_t largest[] = {0, 1, 2, 3, 5, 7, 15, 16, 18, 22, 30, 46, 78, 142, 270, 526, 1038, 2062, 8206};
  std::set<int32_t> tablesSeen;
  bool tableBSeen = false;
  for (int round = 0; round < 12; ++round)
    for (int32_t big : largest)
      for (int32_t blockType : {0, 1, 2})
        for (int32_t full : {0, 1}) {
          int32_t lineCount = 0;
          std::vector<int32_t> ix = RandomLines(rng, big, &lineCount);
          std::vector<int32_t> signedLines(ix);
          for (int32_t i = 0; i < 576; ++i)
            if (ix[i] && (rng() & 1)) signedLines[i] = -ix[i];
          int rate = static_cast<int>(rng() % 9);
          HuffmanData h{};
          int32_t bits = CountHuffmanBits(ix.data(), lineCount, blockType, Bands(rate), full, &h);
          ASSERT_LT(bits, kUncodableBits);
          EXPECT_EQ(2 * h.bigValues + 4 * h.count1Quads + h.zeroLines, 576);
          EXPECT_EQ(h.regionPairs[0] + h.regionPairs[1] + h.regionPairs[2], h.bigValues);
          BufferGuard buf;
          EXPECT_EQ(WriteHuffmanLines(signedLines.data(), h, buf.b), bits)
              << "largest " << big << " block type " << blockType << " full " << full;
          for (int r = 0; r < h.regionCount; ++r)
            if (h.regionPairs[r]) tablesSeen.insert(h.table[r]);
          tableBSeen |= h.count1Quads > 0 && h.count1Table == 1;

          // Decode the big values back with the decoder's trees.
          int32_t line = 0;
          for (int r = 0; r < h.regionCount; ++r) {
            const mpa_huff_tree& tree = mpa_huff_trees[h.table[r]];
            int lin = tree.linbits;
            for (int32_t p = 0; p < h.regionPairs[r]; ++p, line += 2) {
              int32_t v[2];
              if (h.table[r] == 0) {
                v[0] = v[1] = 0;
              } else {
                int xy = DecodeValue(tree, buf.b);
                ASSERT_GE(xy, 0);
                v[0] = xy >> 4;
                v[1] = xy & 15;
              }
              for (int k = 0; k < 2; ++k) {
                if (lin && v[k] == 15) v[k] += static_cast<int32_t>(ReadBits(buf.b, lin));
                if (v[k] && ReadBits(buf.b, 1)) v[k] = -v[k];
                ASSERT_EQ(v[k], signedLines[line + k]) << "line " << line + k << " table " << h.table[r];
              }
            }
          }
        }
  for (int t : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                30, 31})
    EXPECT_TRUE(tablesSeen.count(t)) << "table " << t << " never chosen";
  EXPECT_TRUE(tableBSeen);
}

TEST(Huffman, EdgeCases) {
  std::vector<int32_t> ix(576, 0);
  HuffmanData h{};
  // Silence.
  EXPECT_EQ(CountHuffmanBits(ix.data(), 576, 0, Bands(0), 0, &h), 0);
  EXPECT_EQ(h.zeroLines, 576);
  EXPECT_EQ(h.count1Quads, 0);
  EXPECT_EQ(h.bigValues, 0);

  // A last pair at 572/573 above a count1-free spectrum: two zero lines.
  ix[572] = 3;
  ix[573] = 2;
  CountHuffmanBits(ix.data(), 576, 0, Bands(0), 0, &h);
  EXPECT_EQ(h.zeroLines, 2);
  EXPECT_EQ(h.bigValues, 287);

  // A largest value of 16 is counted with tables 16 and 24; 15 in table 16
  // costs the code, one linbit and the sign.
  std::fill(ix.begin(), ix.end(), 0);
  ix[0] = 16;
  ix[1] = 15;
  CountHuffmanBits(ix.data(), 2, 0, Bands(0), 0, &h);
  EXPECT_TRUE(h.table[0] == 16 || h.table[0] == 24);
  const int code1515 = mpa_huff_codes[16].codes[15 * 16 + 15].hlen;
  if (h.table[0] == 16) {
    EXPECT_EQ(h.regionBits[0], code1515 + 2 * (1 + 1));
  }

  // Equal count1 costs keep table A (index 1: 5 bits in both); two
  // quads of index 15 cost 20 in A and 16 in B.
  std::fill(ix.begin(), ix.end(), 0);
  ix[3] = 1;
  CountHuffmanBits(ix.data(), 4, 0, Bands(0), 0, &h);
  EXPECT_EQ(h.count1Quads, 1);
  EXPECT_EQ(h.count1Table, 0);
  EXPECT_EQ(h.count1Bits, 5);
  std::fill(ix.begin(), ix.end(), 1);
  CountHuffmanBits(ix.data(), 8, 0, Bands(0), 0, &h);
  EXPECT_EQ(h.count1Quads, 2);
  EXPECT_EQ(h.count1Table, 1);
  EXPECT_EQ(h.count1Bits, 16);
}

// The count1 lengths, sign bits included, are those of the standard's
// tables A and B.
TEST(Huffman, Count1LengthsWithSigns) {
  const int a[16] = {1, 5, 5, 7, 5, 8, 7, 9, 5, 7, 7, 9, 7, 9, 9, 10};
  const int b[16] = {4, 5, 5, 6, 5, 6, 6, 7, 5, 6, 6, 7, 6, 7, 7, 8};
  // Each quad sits below a quad of four ones, so that every index, 0
  // included, stays in the count1 region.
  for (int i = 0; i < 16; ++i) {
    std::vector<int32_t> q(576, 0);
    for (int k = 0; k < 4; ++k) q[k] = (i >> (3 - k)) & 1;
    for (int k = 4; k < 8; ++k) q[k] = 1;
    HuffmanData h{};
    CountHuffmanBits(q.data(), 8, 0, Bands(0), 0, &h);
    ASSERT_EQ(h.count1Quads, 2) << i;
    const int bitsA = a[i] + a[15], bitsB = b[i] + b[15];
    EXPECT_EQ(h.count1Bits, bitsB < bitsA ? bitsB : bitsA) << i;
  }
}

namespace {

// Bits of pairs in table t, one pair at a time from the code table.
int32_t PlainTableBits(const int32_t* ix, int32_t pairs, int32_t t) {
  if (t == 0) return 0;
  const mpa_huff_code_table& c = mpa_huff_codes[t];
  int32_t bits = 0;
  for (int32_t i = 0; i < pairs; ++i) {
    const int32_t x = ix[2 * i], y = ix[2 * i + 1];
    const int32_t cx = x < 15 ? x : 15, cy = y < 15 ? y : 15;
    bits += c.codes[cx * c.ylen + cy].hlen + (x != 0) + (y != 0);
    if (c.linbits) bits += (cx == 15 ? c.linbits : 0) + (cy == 15 ? c.linbits : 0);
  }
  return bits;
}

}  // namespace

// The packed counter of every candidate row gives each candidate table the
// bits a plain per-table count gives: random regions up to the row's largest
// value (escapes included), lengths around the 78-pair chunks, and regions
// filled with a table's longest pair, which would carry between packed
// fields if a chunk were too long.
TEST(Huffman, PackedCounterAgreesWithPlainCount) {
  std::mt19937 rng(2024);
  const int32_t lengths[] = {0, 1, 2, 77, 78, 79, 155, 156, 157, 233, 234, 235, 287, 288};
  for (int32_t r = 0; r < kHuffmanCandidateRows; ++r) {
    const HuffmanCandidateRow& row = HuffmanCandidates(r);
    // Random values, random values at the top of the row and at 15 (the
    // escape code), and the longest pair of each candidate.
    std::vector<std::vector<int32_t>> fills;
    std::uniform_int_distribution<int32_t> value(0, row.largest);
    const int32_t high[2] = {row.largest, row.largest < 15 ? row.largest : 15};
    std::vector<int32_t> any(576), top(576);
    for (int32_t i = 0; i < 576; ++i) {
      any[i] = value(rng);
      top[i] = high[rng() & 1];
    }
    fills.push_back(any);
    fills.push_back(top);
    for (int32_t k = 0; k < row.count; ++k) {
      const int32_t t = row.tables[k];
      if (t == 0) continue;
      const mpa_huff_code_table& c = mpa_huff_codes[t];
      int32_t bx = 0, by = 0, most = -1;
      for (int32_t x = 0; x < c.xlen && x <= row.largest; ++x)
        for (int32_t y = 0; y < c.ylen && y <= row.largest; ++y) {
          const int32_t vx = x == 15 ? row.largest : x, vy = y == 15 ? row.largest : y;
          const int32_t pair[2] = {vx, vy};
          const int32_t bits = PlainTableBits(pair, 1, t);
          if (bits > most) most = bits, bx = vx, by = vy;
        }
      std::vector<int32_t> v(576);
      for (int32_t i = 0; i < 288; ++i) v[2 * i] = bx, v[2 * i + 1] = by;
      fills.push_back(v);
    }
    for (const auto& v : fills)
      for (int32_t pairs : lengths) {
        int32_t bits[3] = {-1, -1, -1};
        CountCandidateBits(v.data(), pairs, r, bits);
        for (int32_t k = 0; k < row.count; ++k)
          EXPECT_EQ(bits[k], PlainTableBits(v.data(), pairs, row.tables[k]))
              << "row " << r << " table " << row.tables[k] << " pairs " << pairs;
      }
  }
}

// The division and the table choice are the same with the SIMD paths on and
// off, for granules through every candidate row, both region searches.
TEST(Huffman, SameCountWithAndWithoutSimd) {
  std::mt19937 rng(777);
  const int32_t saved = SimdEnabled;
  for (int32_t r = 0; r < kHuffmanCandidateRows; ++r)
    for (int32_t blockType : {0, 2})
      for (int32_t full : {0, 1}) {
        int32_t lineCount = 0;
        const std::vector<int32_t> ix = RandomLines(rng, HuffmanCandidates(r).largest, &lineCount);
        HuffmanData h[2];
        int32_t bits[2];
        for (int32_t simd : {0, 1}) {
          SimdEnabled = simd;
          bits[simd] = CountHuffmanBits(ix.data(), lineCount, blockType, Bands(0), full, &h[simd]);
        }
        EXPECT_EQ(bits[0], bits[1]) << "row " << r;
        EXPECT_EQ(std::memcmp(&h[0], &h[1], sizeof h[0]), 0) << "row " << r;
      }
  SimdEnabled = saved;
}
