// Shape rules of the generated Huffman, allocation and band tables.
#include <gtest/gtest.h>

#include "decoding/tables/mpa_tables.h"

namespace {

// Every code of the encoders' tables decodes with the decoder's tree to its
// own value in exactly its length.
TEST(Tables, HuffmanCodesDecodeWithTheTrees) {
  for (int t = 0; t < 34; ++t) {
    const mpa_huff_code_table& ct = mpa_huff_codes[t];
    const mpa_huff_tree& tree = mpa_huff_trees[t];
    EXPECT_EQ(ct.linbits, tree.linbits) << t;
    // A table without codes must have an empty tree as well, and the walk below is skipped because
    // it would read a node that is not there.
    if (!ct.count) {
      EXPECT_EQ(tree.length, 0) << t;
      continue;
    }
    for (int v = 0; v < ct.count; ++v) {
      const mpa_huff_code& c = ct.codes[v];
      int i = 0, used = 0;
      // A zero in the first slot marks a leaf, whose second slot holds the decoded value.
      while (tree.pairs[i][0] != 0) {
        // Stopping at hlen bits keeps the shift below from going negative when a tree is deeper
        // than its code.
        ASSERT_LT(used, c.hlen) << "table " << t << " value " << v;
        const int bit = (c.code >> (c.hlen - 1 - used)) & 1;
        ++used;
        int off = tree.pairs[i][bit];
        // An offset of 250 or more is only a partial jump: move by it, then read the slot for the
        // same bit again without using up another bit.
        if (off >= 250) {
          i += off;
          off = tree.pairs[i][bit];
        }
        i += off;
        ASSERT_LT(i, tree.length);
      }
      EXPECT_EQ(used, c.hlen) << "table " << t << " value " << v;
      // Tables below 32 pack a pair as x * 16 + y. With ylen 4, v = 6 gives x = 1, y = 2 and 18.
      // Tables 32 and 33 hold the value itself.
      const int expect = t >= 32 ? v : (v / ct.ylen) * 16 + v % ct.ylen;
      EXPECT_EQ(tree.pairs[i][1], expect) << "table " << t << " value " << v;
    }
  }
}

TEST(Tables, AllocationAndBands) {
  const int sblimits[5] = {27, 30, 8, 12, 30};
  for (int k = 0; k < 5; ++k) {
    const mpa_alloc_table& a = mpa_alloc_tables[k];
    EXPECT_EQ(a.sblimit, sblimits[k]);
    for (int sb = 0; sb < a.sblimit; ++sb) {
      ASSERT_GT(a.subband[sb].nbal, 0);
      // Entry 0 is left out, so the limits below apply from index 1 up to 2^nbal - 1.
      for (int i = 1; i < (1 << a.subband[sb].nbal); ++i) {
        const mpa_alloc_entry& e = a.subband[sb].entry[i];
        EXPECT_GE(e.steps, 3);
        EXPECT_LE(e.quant, 16);
        EXPECT_TRUE(e.group == 1 ? e.steps == 3 || e.steps == 5 || e.steps == 9 : e.group == 3);
      }
    }
  }
  for (int r = 0; r < 9; ++r) {
    EXPECT_EQ(mpa_sfb_long[r][0], 0);
    // A long row ends at 576 and a short row at 192, since three short windows share the same 576
    // lines.
    EXPECT_EQ(mpa_sfb_long[r][22], 576);
    EXPECT_EQ(mpa_sfb_short[r][13], 192);
    for (int b = 0; b < 22; ++b) EXPECT_LT(mpa_sfb_long[r][b], mpa_sfb_long[r][b + 1]);
    for (int b = 0; b < 13; ++b) EXPECT_LT(mpa_sfb_short[r][b], mpa_sfb_short[r][b + 1]);
  }
  EXPECT_EQ(mpa_sfb_long[4][18], 332);  // 24000 Hz, from the printed band widths
}

}  // namespace
