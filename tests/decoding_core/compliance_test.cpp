// The ISO/IEC 11172-4 compliance streams against their reference output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core_harness.h"

using namespace core_test;

namespace {

const std::string kDir = std::string(CORVANE_SHARED_DIR) + "/testdata/mpeg-conformance/";

struct Stream {
  const char* name;
  // Why a stream is only reported: the decoder deliberately departs from the
  // standard there.
  const char* deviation;
};

// Every stream of the collection. Streams without a deviation must meet the
// full-accuracy limits.
const Stream kStreams[] = {
    {"l1-fl1", nullptr},     {"l1-fl2", nullptr},      {"l1-fl3", nullptr},
    {"l1-fl4", nullptr},     {"l1-fl5", nullptr},      {"l1-fl6", nullptr},
    {"l1-fl7", nullptr},     {"l1-fl8", nullptr},      {"l2-fl10", nullptr},
    {"l2-fl11", nullptr},    {"l2-fl12", nullptr},     {"l2-fl13", nullptr},
    {"l2-fl14", nullptr},    {"l2-fl15", nullptr},     {"l2-fl16", nullptr},
    {"l2-test32", nullptr},  {"l3-compl", nullptr},    {"l3-he_32khz", nullptr},
    {"l3-he_44khz", nullptr}, {"l3-he_48khz", nullptr}, {"l3-he_free", "free format refused"},
    {"l3-he_mode", "intensity stereo, mixed blocks"}, {"l3-hecommon", nullptr},
    {"l3-si", nullptr},      {"l3-si_block", "mixed blocks"}, {"l3-si_huff", nullptr},
    {"l3-sin1k0db", nullptr}, {"l3-test45", "intensity stereo"},
    {"l3-test46", "intensity stereo"}, {"M2L3_bitrate_16_all", nullptr},
    {"M2L3_bitrate_22_all", nullptr}, {"M2L3_bitrate_24_all", nullptr},
    {"M2L3_compl24", nullptr},
    // Its one intensity-stereo frame stays within the limits all the same.
    {"M2L3_noise", nullptr},
};

struct Manifest {
  int channels = 0;  // 0 varies
  int spf = 0;
  int first = 0;
  int frames = 0;
  long valid = 0;  // per channel; -1 varies
};

Manifest manifest_row(const std::string& name) {
  std::ifstream f(kDir + "manifest.tsv");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::vector<std::string> c;
    std::string cell;
    while (std::getline(in, cell, '\t')) c.push_back(cell);
    if (c.size() < 13 || c[0] != name) continue;
    Manifest m;
    m.channels = c[4] == "var" ? 0 : std::stoi(c[4]);
    m.spf = std::stoi(c[7]);
    m.first = std::stoi(c[10]);
    m.frames = std::stoi(c[11]);
    m.valid = c[12] == "var" ? -1 : std::stol(c[12]);
    return m;
  }
  return {};
}

class Compliance : public ::testing::TestWithParam<Stream> {};

TEST_P(Compliance, MatchesReference) {
  const Stream& s = GetParam();
  const Manifest m = manifest_row(s.name);
  ASSERT_GT(m.spf, 0) << "stream missing from the manifest";
  const Decoded d = decode_bytes(read_file(kDir + s.name + ".bit"));
  const std::vector<int16_t> ref = read_pcm(kDir + std::string(s.name) + ".pcm");

  // Skip the frames the reference leaves out, then compare what it covers.
  size_t skip = 0;
  for (int i = 0; i < m.first && i < static_cast<int>(d.frames.size()); ++i)
    skip += size_t(d.frames[i].samples) * d.frames[i].channels;
  size_t n;
  if (m.valid >= 0) {
    n = size_t(m.valid) * m.channels;
  } else {
    n = ref.size();
  }
  const size_t have = d.pcm.size() > skip ? d.pcm.size() - skip : 0;
  const size_t cmp = std::min({n, have, ref.size()});
  const Diff diff = compare(d.pcm.data() + skip, ref.data(), cmp);
  std::printf("[compliance] %-20s compared %8zu of %8zu values  rms %.3f  max %d  errors %d%s%s\n",
              s.name, cmp, n, diff.rms, diff.max, d.errors, s.deviation ? "  (deviation: " : "",
              s.deviation ? (std::string(s.deviation) + ")").c_str() : "");
  if (s.deviation) return;
  EXPECT_EQ(cmp, n) << "decoded output shorter than the reference";
  EXPECT_LE(diff.rms, 0.29);
  EXPECT_LE(diff.max, 2);
  EXPECT_EQ(d.errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Compliance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
