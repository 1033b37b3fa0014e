/*
 * Counts and writes the Huffman-coded lines of one granule and channel. CountHuffmanBits strips
 * the zeros at the top, takes quadruples of small values below them, splits the remaining pairs
 * into regions and picks the cheapest table for each; WriteHuffmanLines then emits lines by that
 * division. Counting works on magnitudes, whereas writing takes signed lines, so both must
 * describe the same values. The code lengths come from packed tables built on first use and shared
 * by all callers.
 */
#include "encoder/core/quant/enc/l3/huffman.h"

#include "decoding/tables/mpa_tables.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define HUFFMAN_HAVE_SSE 1
#else
#define HUFFMAN_HAVE_SSE 0
#endif

namespace {

// Each row gives the largest value it can code, the number of candidate tables and their numbers.
// For tables with linbits the limit is 15 + 2^linbits - 1, so 13 linbits reach 8206. The rows must
// stay in ascending order for the search in ChooseTable.
const HuffmanCandidateRow kRows[kHuffmanCandidateRows] = {
    {0, 1, {0}},        {1, 1, {1}},        {2, 2, {2, 3}},     {3, 2, {5, 6}},     {5, 3, {7, 8, 9}},
    {7, 3, {10, 11, 12}}, {15, 2, {13, 15}}, {16, 2, {16, 24}}, {18, 2, {17, 24}}, {22, 2, {18, 24}},
    {30, 2, {19, 24}},  {46, 2, {20, 25}},  {78, 2, {20, 26}},  {142, 2, {21, 27}}, {270, 2, {21, 28}},
    {526, 2, {22, 29}}, {1038, 2, {22, 30}}, {2062, 2, {23, 30}}, {8206, 2, {23, 31}},
};

// Pairs per chunk of a three-candidate counter: 78 pairs of at most 13 bits
// fill a 10-bit field without carrying into the next.
constexpr int32_t kChunkPairs = 78;

// Counting tables: per candidate row and (min(x, 15), min(y, 15)), the
// code length plus sign bits (plus linbits for an escape 15) of every
// candidate, packed: one candidate plain, two in 16-bit halves, three in
// 10-bit fields. The count1 lengths carry their sign bits.
struct LengthTables {
  uint32_t packed[kHuffmanCandidateRows][256];
  uint8_t count1[2][16];
  LengthTables() : packed{}, count1{} {
    for (int32_t r = 0; r < kHuffmanCandidateRows; ++r) {
      const HuffmanCandidateRow& row = kRows[r];
      for (int32_t k = 0; k < row.count; ++k) {
        const int32_t t = row.tables[k];
        if (t == 0) continue;
        const mpa_huff_code_table& c = mpa_huff_codes[t];
        if (!c.codes) continue;
        const int32_t shift = row.count == 3 ? 10 * k : 16 * k;
        for (int x = 0; x < c.xlen; ++x)
          for (int y = 0; y < c.ylen; ++y) {
            // Each non-zero value costs one sign bit. With 4 linbits, the pair (15, 3) costs the
            // code length plus 2 sign bits plus 4 linbits.
            uint32_t bits = c.codes[x * c.ylen + y].hlen + (x != 0) + (y != 0);
            if (c.linbits) bits += (x == 15 ? c.linbits : 0) + (y == 15 ? c.linbits : 0);
            packed[r][16 * x + y] += bits << shift;
          }
      }
    }
    // Each set bit of the index is a non-zero value with a sign: index 5 adds two bits to its code
    // length.
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 16; ++i)
        count1[t][i] = static_cast<uint8_t>(mpa_huff_codes[32 + t].codes[i].hlen + __builtin_popcount(i));
  }
};

const LengthTables& Lengths() {
  // The static local is built on the first call, and the language guarantees that concurrent first
  // calls wait for it.
  static const LengthTables tables;
  return tables;
}

// Sum of the packed lengths of `pairs` pairs; `Escape` clips the values at 15.
template <bool Escape>
uint32_t SumPacked(const uint32_t* packed, const int32_t* p, int32_t pairs) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < pairs; ++i, p += 2) {
    // The values must not be negative, and without Escape they must not exceed 15, or the index
    // leaves the row.
    int32_t x = p[0], y = p[1];
    if (Escape) {
      x = x < 15 ? x : 15;
      y = y < 15 ? y : 15;
    }
    sum += packed[16 * x + y];
  }
  return sum;
}

void CountRow(const LengthTables& L, const int32_t* p, int32_t pairs, int32_t r, int32_t* bits) {
  const HuffmanCandidateRow& row = kRows[r];
  const uint32_t* packed = L.packed[r];
  // Row 0 stands for a region of zeros, which costs nothing with table 0.
  if (pairs <= 0 || r == 0) {
    bits[0] = bits[1] = bits[2] = 0;
    return;
  }
  if (row.count == 3) {
    bits[0] = bits[1] = bits[2] = 0;
    for (int32_t done = 0; done < pairs; done += kChunkPairs) {
      const int32_t n = pairs - done < kChunkPairs ? pairs - done : kChunkPairs;
      const uint32_t sum = SumPacked<false>(packed, p + 2 * done, n);
      // A full chunk reaches at most 78 * 13 = 1014, below 1024, so the fields can be separated
      // after summing. The top field needs no mask.
      bits[0] += static_cast<int32_t>(sum & 1023u);
      bits[1] += static_cast<int32_t>((sum >> 10) & 1023u);
      bits[2] += static_cast<int32_t>(sum >> 20);
    }
    return;
  }
  // The 16-bit halves are summed without chunks: 288 pairs, a whole granule, may cost up to 227
  // bits each before the lower half carries into the upper.
  const uint32_t sum = row.largest >= 15 ? SumPacked<true>(packed, p, pairs) : SumPacked<false>(packed, p, pairs);
  if (row.count == 1) {
    bits[0] = static_cast<int32_t>(sum);
    bits[1] = bits[2] = 0;
  } else {
    bits[0] = static_cast<int32_t>(sum & 0xFFFFu);
    bits[1] = static_cast<int32_t>(sum >> 16);
    bits[2] = 0;
  }
}

// The largest of ix[first .. last), at least 0; four lines at a time where
// the SIMD paths are on.
int32_t Largest(const int32_t* ix, int32_t first, int32_t last) {
  int32_t largest = 0;
  int32_t i = first;
#if HUFFMAN_HAVE_SSE
  if (SimdEnabled != 0) {
    // The aligned load below faults on other addresses, so single lines are taken until ix + i is
    // a multiple of 16 bytes.
    for (; i < last && ((reinterpret_cast<uintptr_t>(ix + i) & 15u) != 0); ++i)
      if (ix[i] > largest) largest = ix[i];
    __m128i most = _mm_setzero_si128();
    for (; i + 4 <= last; i += 4) {
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(ix + i));
      const __m128i greater = _mm_cmpgt_epi32(v, most);
      // SSE2 has no maximum for signed 32-bit lanes, so it is put together from the comparison
      // mask.
      most = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, most));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), most);
    for (int32_t v : lanes)
      if (v > largest) largest = v;
  }
#endif
  for (; i < last; ++i)
    if (ix[i] > largest) largest = ix[i];
  return largest;
}

// Chooses the table of one region; returns its bits.
int32_t ChooseTable(const int32_t* ix, int32_t p0, int32_t pairs, int32_t* table, const LengthTables& L) {
  const int32_t largest = Largest(ix, 2 * p0, 2 * (p0 + pairs));
  // The row search below has no bound of its own; this test keeps it inside kRows as long as the
  // limit is not above the last row's 8206.
  if (largest > kLargestHuffmanValue) {
    *table = 0;
    return kUncodableBits;
  }
  // The first row that fits is used: a largest value of 6 stops at the row for 7 and compares
  // tables 10, 11 and 12. On equal cost the earlier table stays.
  int32_t r = 0;
  while (kRows[r].largest < largest) ++r;
  int32_t bits[3];
  CountRow(L, ix + 2 * p0, pairs, r, bits);
  int32_t best = 0;
  for (int32_t k = 1; k < kRows[r].count; ++k)
    if (bits[k] < bits[best]) best = k;
  *table = kRows[r].tables[best];
  return bits[best];
}

// Splits the big values at two line counts and chooses the three tables.
int32_t CountRegions(const int32_t* ix, int32_t bigEnd, int32_t edge0, int32_t edge1, HuffmanData* h,
                     const LengthTables& L) {
  // Edges beyond the big values are clipped. With bigEnd 100 and edges 36 and 120, the regions get
  // 36, 64 and 0 lines, which is 18, 32 and 0 pairs.
  int32_t l0 = edge0 < bigEnd ? edge0 : bigEnd;
  int32_t l1 = (edge1 < bigEnd ? edge1 : bigEnd) - l0;
  if (l1 < 0) l1 = 0;
  int32_t l2 = bigEnd - l0 - l1;
  h->regionPairs[0] = l0 / 2;
  h->regionPairs[1] = l1 / 2;
  h->regionPairs[2] = l2 / 2;
  int32_t total = 0;
  int32_t p = 0;
  for (int r = 0; r < 3; ++r) {
    h->table[r] = 0;
    h->regionBits[r] = ChooseTable(ix, p, h->regionPairs[r], &h->table[r], L);
    total += h->regionBits[r];
    p += h->regionPairs[r];
  }
  return total;
}

}  // namespace

const HuffmanCandidateRow& HuffmanCandidates(int32_t row) {
  return kRows[row < 0 ? 0 : (row >= kHuffmanCandidateRows ? kHuffmanCandidateRows - 1 : row)];
}

void CountCandidateBits(const int32_t* ix, int32_t pairs, int32_t row, int32_t* bits) {
  // A row outside the table counts as row 0 and gives zero bits, whereas HuffmanCandidates clamps
  // it to the nearest row. All three entries of bits are written.
  CountRow(Lengths(), ix, pairs, row < 0 || row >= kHuffmanCandidateRows ? 0 : row, bits);
}

int32_t CountHuffmanBits(const int32_t* ix, int32_t lineCount, int32_t blockType, const HuffmanBands& bands,
                         int32_t fullSearch, HuffmanData* out) {
  const LengthTables& L = Lengths();
  HuffmanData h{};
  if (lineCount > 576) lineCount = 576;
  // An odd line count is rounded down, since lines are coded in pairs. The lines above lineCount
  // are included in zeroLines.
  int32_t n = lineCount < 0 ? 0 : (lineCount & ~1);
  while (n >= 2 && ix[n - 1] == 0 && ix[n - 2] == 0) n -= 2;
  h.zeroLines = 576 - n;

  int32_t bitsA = 0, bitsB = 0;
  // The OR is at most 1 when all four values are 0 or 1, but also when one is negative, hence the
  // separate sign tests.
  while (n >= 4 && (ix[n - 1] | ix[n - 2] | ix[n - 3] | ix[n - 4]) <= 1 && ix[n - 1] >= 0 && ix[n - 2] >= 0 &&
         ix[n - 3] >= 0 && ix[n - 4] >= 0) {
    // The lowest line gives the highest bit, the same order in which WriteHuffmanLines forms its
    // index.
    int32_t index = 8 * ix[n - 4] + 4 * ix[n - 3] + 2 * ix[n - 2] + ix[n - 1];
    bitsA += L.count1[0][index];
    bitsB += L.count1[1][index];
    ++h.count1Quads;
    n -= 4;
  }
  h.count1Table = bitsB < bitsA ? 1 : 0;
  h.count1Bits = h.count1Table ? bitsB : bitsA;
  h.bigValues = n / 2;

  if (blockType != 0) {
    h.regionCount = 2;
    const bool shortRegions = blockType == 2 || blockType == 5;
    int32_t edge0 = shortRegions ? 3 * bands.shortEdges[3] : bands.longEdges[8];
    // The count is sent as bands - 1: 8 means nine short bands, three in each of three windows,
    // and 7 means eight long bands.
    h.region0Count = blockType == 2 ? 8 : 7;
    h.region1Count = 0;
    if (blockType == 5 && edge0 != bands.longEdges[8]) {
      // Decoders place a mixed block's region boundary after three short
      // bands or after eight long ones: one table for both regions serves
      // either reading.
      h.bigValueBits = CountRegions(ix, n, 576, 576, &h, L);
      // Region 1 is empty in this count and would otherwise carry table 0.
      h.table[1] = h.table[0];
    } else {
      h.bigValueBits = CountRegions(ix, n, edge0, 576, &h, L);
    }
    h.table[2] = 0;
  } else {
    h.regionCount = 3;
    // e becomes the number of long bands needed to cover the big values, at most 22, so longEdges
    // must have an entry 22.
    int32_t e = 0;
    while (e < 22 && bands.longEdges[e] < n) ++e;
    int32_t bestR0 = 0, bestR1 = 0;
    if (fullSearch) {
      int32_t best = -1;
      HuffmanData trial = h;
      for (int32_t r0 = 1; r0 <= 16; ++r0)
        for (int32_t r1 = 1; r1 <= 8 && r0 + r1 < e; ++r1) {
          int32_t bits = CountRegions(ix, n, bands.longEdges[r0], bands.longEdges[r0 + r1], &trial, L);
          if (best < 0 || bits < best) {
            best = bits;
            bestR0 = r0;
            bestR1 = r1;
          }
        }
      // With e of 2 or less no split satisfies r0 + r1 < e, so one band each is used and
      // CountRegions clips the edges.
      if (best < 0) bestR0 = bestR1 = 1;
    } else {
      // The quick split gives each region about a third of the bands: e = 22 yields 7 and 8,
      // leaving 7 for the last region.
      bestR0 = e <= 1 ? 1 : (e + 1) / 3;
      if (bestR0 > 16) bestR0 = 16;
      int32_t r = e - bestR0;
      bestR1 = r <= 1 ? 1 : ((r + 1) / 2 < 8 ? (r + 1) / 2 : 8);
    }
    h.region0Count = bestR0 - 1;
    h.region1Count = bestR1 - 1;
    // Counted again because the search leaves its last trial, not its best one, in trial.
    h.bigValueBits = CountRegions(ix, n, bands.longEdges[bestR0], bands.longEdges[bestR0 + bestR1], &h, L);
  }
  h.huffmanBits = h.count1Bits + h.bigValueBits;
  // One uncodable region is enough to make the whole result exactly kUncodableBits, so callers can
  // test for that value.
  if (h.bigValueBits >= kUncodableBits) h.huffmanBits = kUncodableBits;
  *out = h;
  return h.huffmanBits;
}

void WriteHuffmanPair(int32_t table, int32_t x, int32_t signX, int32_t y, int32_t signY, BitBuffer* buffer) {
  if (table <= 0 || table >= 32) return;
  const mpa_huff_code_table& c = mpa_huff_codes[table];
  if (!c.codes) return;
  int32_t cx = x < 15 ? x : 15;
  int32_t cy = y < 15 ? y : 15;
  if (cx >= c.xlen || cy >= c.ylen) FatalError("value outside the Huffman table", __FILE__, __LINE__);
  const mpa_huff_code& code = c.codes[cx * c.ylen + cy];
  WriteBits(buffer, code.code, code.hlen);
  // A value of 20 is sent as the code for 15 followed by 5 in the linbits. The excess must fit
  // that width, which holds for tables picked by ChooseTable. Each value's linbits come directly
  // before its sign.
  if (c.linbits && cx == 15) WriteBits(buffer, static_cast<uint32_t>(x - 15), c.linbits);
  if (x) WriteBits(buffer, signX ? 1u : 0u, 1);
  if (c.linbits && cy == 15) WriteBits(buffer, static_cast<uint32_t>(y - 15), c.linbits);
  if (y) WriteBits(buffer, signY ? 1u : 0u, 1);
}

void WriteCount1Quad(int32_t table, int32_t index, uint32_t signs, int32_t signCount, BitBuffer* buffer) {
  const mpa_huff_code& code = mpa_huff_codes[table ? 33 : 32].codes[index & 15];
  WriteBits(buffer, code.code, code.hlen);
  WriteBits(buffer, signs, signCount);
}

int32_t WriteHuffmanLines(const int32_t* lines, const HuffmanData& h, BitBuffer* buffer) {
  int32_t before = buffer->held;
  int32_t i = 0;
  for (int r = 0; r < h.regionCount && r < 3; ++r) {
    for (int32_t p = 0; p < h.regionPairs[r]; ++p, i += 2) {
      int32_t x = lines[i], y = lines[i + 1];
      WriteHuffmanPair(h.table[r], x < 0 ? -x : x, x < 0, y < 0 ? -y : y, y < 0, buffer);
    }
  }
  // The quadruples start right after the big values, wherever the region loop ended.
  i = 2 * h.bigValues;
  for (int32_t q = 0; q < h.count1Quads; ++q, i += 4) {
    int32_t index = 0, count = 0;
    uint32_t signs = 0;
    for (int k = 0; k < 4; ++k) {
      int32_t v = lines[i + k];
      index = 2 * index + (v != 0);
      if (v) {
        // Signs are gathered in line order, first line highest. The values 1, 0, -1, 1 give index
        // 11, signs 011 and a count of 3.
        signs = (signs << 1) | (v < 0 ? 1u : 0u);
        ++count;
      }
    }
    WriteCount1Quad(h.count1Table, index, signs, count, buffer);
  }
  return buffer->held - before;
}
