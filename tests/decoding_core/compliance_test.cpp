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
  // Why a stream is only reported: its reference is in doubt.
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
    {"l3-he_44khz", nullptr}, {"l3-he_48khz", nullptr},
    {"l3-he_mode", nullptr},  {"l3-hecommon", nullptr},
    {"l3-si", nullptr},      {"l3-si_block", nullptr}, {"l3-si_huff", nullptr},
    {"l3-sin1k0db", nullptr},
    // Independent decoders disagree with these references (and with each
    // other) in the lower-sampling-frequency intensity-stereo frames.
    {"l3-test45", "disputed intensity-stereo reference"},
    {"l3-test46", "disputed intensity-stereo reference"}, {"M2L3_bitrate_16_all", nullptr},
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
  // Frame by frame (each frame's values in its own channel count, as the
  // reference of a stream whose channel count changes lays them out too).
  int worst_frame = -1, worst = 0, bad_frames = 0;
  for (size_t f = m.first, at = 0; f < d.frames.size() && at < cmp; ++f) {
    const size_t len = std::min(size_t(d.frames[f].samples) * d.frames[f].channels, cmp - at);
    const Diff fd = compare(d.pcm.data() + skip + at, ref.data() + at, len);
    bad_frames += fd.max > 2;
    if (fd.max > worst) {
      worst = fd.max;
      worst_frame = static_cast<int>(f);
    }
    at += len;
  }
  std::printf("[compliance] %-20s compared %8zu of %8zu values  rms %.3f  max %d  errors %d  "
              "frames over 2 LSB %d (worst %d)%s%s\n",
              s.name, cmp, n, diff.rms, diff.max, d.errors, bad_frames, worst_frame,
              s.deviation ? "  (reported only: " : "",
              s.deviation ? (std::string(s.deviation) + ")").c_str() : "");
  if (s.deviation) return;
  EXPECT_EQ(cmp, n) << "decoded output shorter than the reference";
  EXPECT_LE(diff.rms, 0.29);
  EXPECT_LE(diff.max, 2);
  EXPECT_EQ(bad_frames, 0) << "worst frame " << worst_frame;
  EXPECT_EQ(d.errors, 0);
}

// The mode changes of l3-he_mode reach the output: 10 mono frames, 100 with
// two channels (dual, stereo, joint stereo with mid/side and intensity), then
// 18 mono ones; the reference holds exactly these values.
TEST(Compliance, ChannelCountFollowsTheModeChanges) {
  const Decoded d = decode_bytes(read_file(kDir + "l3-he_mode.bit"));
  ASSERT_EQ(d.frames.size(), 128u);
  size_t values = 0;
  for (size_t f = 0; f < d.frames.size(); ++f) {
    const uint32_t want = f < 10 || f >= 110 ? 1 : 2;
    EXPECT_EQ(d.frames[f].channels, want) << "frame " << f;
    values += size_t(d.frames[f].samples) * d.frames[f].channels;
  }
  EXPECT_EQ(values, read_pcm(kDir + "l3-he_mode.pcm").size());
}

// Free format (bitrate index 0) is refused: no header of the stream is
// accepted and nothing is decoded, rather than frames of a guessed length.
TEST(Compliance, FreeFormatIsRefused) {
  const std::vector<uint8_t> bytes = read_file(kDir + "l3-he_free.bit");
  ASSERT_GT(bytes.size(), 4u);
  const uint32_t word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  ASSERT_TRUE(mpa_is_sync(word));
  mpa_header h;
  mpa_header_unpack(word, &h);
  EXPECT_EQ(h.bitrate_index, 0u);
  EXPECT_EQ(mpa_header_valid(&h), 0);
  const Decoded d = decode_bytes(bytes);
  EXPECT_TRUE(d.frames.empty());
  EXPECT_TRUE(d.pcm.empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, Compliance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
