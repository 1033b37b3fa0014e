// The generated tables against the standard table files they come from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "core_harness.h"
#include "decoding/tables/mpa_tables.h"

using namespace core_test;

namespace {

const std::string kTables = std::string(CORVANE_SHARED_DIR) + "/standard-tables/mpeg-audio/";

TEST(Tables, GeneratedSourceIsUpToDate) {
  const std::string out = temp_path("mpa_tables_data.cpp");
  ASSERT_EQ(run("python3 " + std::string(CORVANE_SOURCE_DIR) + "/decoding/tables/gen_tables.py " +
                kTables + " " + out),
            0);
  const std::vector<uint8_t> fresh = read_file(out);
  const std::vector<uint8_t> kept =
      read_file(std::string(CORVANE_SOURCE_DIR) + "/decoding/tables/mpa_tables_data.cpp");
  std::remove(out.c_str());
  ASSERT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == kept) << "run gen_tables.py again and commit its output";
}

TEST(Tables, WindowsMatchTheFiles) {
  for (const auto& [file, letter, table] :
       {std::tuple{"dewindow", 'D', mpa_synthesis_window}, std::tuple{"enwindow", 'C', mpa_analysis_window}}) {
    std::ifstream f(kTables + file);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    const std::regex re(std::string(1, letter) + R"(\[\s*(\d+)\]=\s*(-?[0-9.]+))");
    int count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      const int i = std::stoi((*it)[1]);
      const double v = std::stod((*it)[2]);
      ASSERT_LT(i, 512);
      EXPECT_NEAR(table[i], v, 6e-10) << file << " " << i;
      ++count;
    }
    EXPECT_EQ(count, 512) << file;
  }
  // D[512 - i] = -D[i], except at multiples of 64 where the sign is kept.
  for (int i = 1; i < 256; ++i) {
    const double sign = i % 64 == 0 ? 1.0 : -1.0;
    EXPECT_DOUBLE_EQ(mpa_synthesis_window[512 - i], sign * mpa_synthesis_window[i]) << i;
  }
}

// Every code of the encoders' tables decodes with the decoder's tree to its
// own value in exactly its length.
TEST(Tables, HuffmanCodesDecodeWithTheTrees) {
  for (int t = 0; t < 34; ++t) {
    const mpa_huff_code_table& ct = mpa_huff_codes[t];
    const mpa_huff_tree& tree = mpa_huff_trees[t];
    EXPECT_EQ(ct.linbits, tree.linbits) << t;
    if (!ct.count) {
      EXPECT_EQ(tree.length, 0) << t;
      continue;
    }
    for (int v = 0; v < ct.count; ++v) {
      const mpa_huff_code& c = ct.codes[v];
      int i = 0, used = 0;
      while (tree.pairs[i][0] != 0) {
        ASSERT_LT(used, c.hlen) << "table " << t << " value " << v;
        const int bit = (c.code >> (c.hlen - 1 - used)) & 1;
        ++used;
        int off = tree.pairs[i][bit];
        if (off >= 250) {
          i += off;
          off = tree.pairs[i][bit];
        }
        i += off;
        ASSERT_LT(i, tree.length);
      }
      EXPECT_EQ(used, c.hlen) << "table " << t << " value " << v;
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
    EXPECT_EQ(mpa_sfb_long[r][22], 576);
    EXPECT_EQ(mpa_sfb_short[r][13], 192);
    for (int b = 0; b < 22; ++b) EXPECT_LT(mpa_sfb_long[r][b], mpa_sfb_long[r][b + 1]);
    for (int b = 0; b < 13; ++b) EXPECT_LT(mpa_sfb_short[r][b], mpa_sfb_short[r][b + 1]);
  }
  EXPECT_EQ(mpa_sfb_long[4][18], 332);  // 24000 Hz, from the printed band widths
}

}  // namespace
