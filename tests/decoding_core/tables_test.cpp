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

// The trailing slash matters: file names are appended to this string directly.
const std::string kTables = std::string(CORVANE_SHARED_DIR) + "/standard-tables/mpeg-audio/";

TEST(Tables, GeneratedSourceIsUpToDate) {
  const std::string out = temp_path("mpa_tables_data.cpp");
  // The generator writes to a temporary file, so a stale table fails the test without being
  // overwritten in the source tree.
  ASSERT_EQ(run("python3 " + std::string(CORVANE_SOURCE_DIR) + "/decoding/tables/gen_tables.py " +
                kTables + " " + out),
            0);
  const std::vector<uint8_t> fresh = read_file(out);
  const std::vector<uint8_t> kept =
      read_file(std::string(CORVANE_SOURCE_DIR) + "/decoding/tables/mpa_tables_data.cpp");
  // The temporary file goes before the assertion, which would leave the test early and keep it on
  // disk.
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
    // Matches entries of the form letter, bracketed index, equals sign, value; the index may be
    // padded with spaces.
    const std::regex re(std::string(1, letter) + R"(\[\s*(\d+)\]=\s*(-?[0-9.]+))");
    int count = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      const int i = std::stoi((*it)[1]);
      const double v = std::stod((*it)[2]);
      ASSERT_LT(i, 512);
      // The tolerance leaves room for decimal rounding only.
      EXPECT_NEAR(table[i], v, 6e-10) << file << " " << i;
      ++count;
    }
    // An unreadable file gives no matches, so this count is what makes it fail.
    EXPECT_EQ(count, 512) << file;
  }
  // D[512 - i] = -D[i], except at multiples of 64 where the sign is kept.
  for (int i = 1; i < 256; ++i) {
    // For example D[511] = -D[1], but D[448] = D[64]. The loop stops at 255 because index 256
    // mirrors itself.
    const double sign = i % 64 == 0 ? 1.0 : -1.0;
    EXPECT_DOUBLE_EQ(mpa_synthesis_window[512 - i], sign * mpa_synthesis_window[i]) << i;
  }
}

}  // namespace
