// The scanner against ffprobe on files that lame makes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "decoding/mp3scan/mp3scan.h"
#include "support/mp3_files.h"

namespace {

// Reads ffprobe's plain key=value lines into a map. Each line is split at its first '=', so a
// value may hold further ones; lines without any are dropped. Tags appear under keys such as
// TAG:title. A key that is absent reads as an empty string through operator[].
std::map<std::string, std::string> ffprobe(const std::string& path) {
  const std::string out = scan_test::capture(
      "ffprobe -v quiet -count_packets -select_streams a "
      "-show_entries stream=nb_read_packets,sample_rate,channels:format=duration:"
      "format_tags=title,artist,album,date -of default=nw=1 '" + path + "'");
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

struct Case {
  const char* name;
  int rate;
  int channels;
  const char* lame;
  bool xing;  // lame writes its Xing/Info frame (a valid frame that holds no audio)
  bool vbr;
};

// Each Case runs as a test of its own, with its own WAV and MP3 named after the case.
class ScanOracle : public ::testing::TestWithParam<Case> {};

TEST_P(ScanOracle, AgreesWithFfprobe) {
  const Case& c = GetParam();
  const std::string dir = scan_test::temp_dir();
  const std::string wav = dir + "/" + c.name + ".wav";
  const std::string mp3 = dir + "/" + c.name + ".mp3";
  ASSERT_EQ(scan_test::run("sox -n -r " + std::to_string(c.rate) + " -c " +
                           std::to_string(c.channels) + " -b 16 '" + wav +
                           "' synth 4 sine 300-3000 gain -3 2>/dev/null"),
            0);
  // The texts fit the 30-byte fields of ID3v1, so the ID3v1 and ID3v2 tags hold the same words and
  // can be compared although each reader uses a different one.
  ASSERT_EQ(scan_test::run(std::string("lame --quiet ") + c.lame +
                           " --tt 'Song Title' --ta 'The Artist' --tl 'An Album' --ty 1998 '" +
                           wav + "' '" + mp3 + "'"),
            0);
  auto probe = ffprobe(mp3);
  // An ffprobe that did not run leaves the map empty; stopping here keeps std::stoul below from
  // throwing on an empty string.
  ASSERT_FALSE(probe["nb_read_packets"].empty()) << c.name;

  mp3scan_context* ctx = nullptr;
  ASSERT_EQ(mp3scan_create(&ctx), MP3SCAN_OK);
  mp3_file_info info{};
  ASSERT_EQ(mp3scan_scan_file(ctx, mp3.c_str(), nullptr, nullptr, &info, 0, 0, 0), MP3SCAN_OK);

  const uint32_t oracle_frames = static_cast<uint32_t>(std::stoul(probe["nb_read_packets"]));
  // The Xing/Info frame is no audio: ffprobe does not count it either.
  EXPECT_EQ(info.frames, oracle_frames) << c.name;
  EXPECT_EQ(info.sample_rate, std::stoi(probe["sample_rate"])) << c.name;
  EXPECT_EQ(info.channels, std::stoi(probe["channels"])) << c.name;

  // From 32000 Hz up the stream is MPEG-1 with 1152 samples a Layer III frame, below that 576. The
  // tolerance of one frame is thus 26.1 ms at 44100 Hz and 72 ms at 8000 Hz.
  const double frame_ms = (c.rate >= 32000 ? 1152.0 : 576.0) * 1000.0 / c.rate;
  const double ours_ms = info.time_ms;
  EXPECT_NEAR(ours_ms, std::stod(probe["duration"]) * 1000.0, frame_ms) << c.name;

  // vbr is also set for the --abr case, since average bitrate files change the bitrate from frame
  // to frame too.
  EXPECT_EQ((info.flags & MP3SCAN_BITRATE_CHANGED) != 0, c.vbr) << c.name;
  if (!c.vbr) {
    // CBR: the bitrate lame was asked for.
    const std::string args = c.lame;
    const size_t b = args.find("-b ");
    ASSERT_NE(b, std::string::npos);
    // std::stoi stops at the first character that is no digit, so "-b 128 --add-id3v2" gives 128
    // and the expected value 128000.
    EXPECT_EQ(info.bitrate, std::stoi(args.substr(b + 3)) * 1000) << c.name;
  } else {
    // Average over the audio data alone: close to the size over the duration.
    const double audio_bytes = static_cast<double>(ctx->data_size);
    // Bytes times 8 over seconds. The duration is the scanner's own, cut to whole milliseconds,
    // which the 1 % tolerance more than covers.
    const double expected = audio_bytes * 8.0 / (info.time_ms / 1000.0);
    EXPECT_NEAR(info.bitrate, expected, expected * 0.01) << c.name;
  }

  // lame writes both tags here; ffprobe reads the ID3v2 one, the scanner ID3v1.
  EXPECT_EQ(info.flags & MP3SCAN_ID3V1, MP3SCAN_ID3V1) << c.name;
  ASSERT_NE(info.title, nullptr);
  EXPECT_EQ(probe["TAG:title"], info.title);
  EXPECT_EQ(probe["TAG:artist"], info.artist);
  EXPECT_EQ(probe["TAG:album"], info.album);
  EXPECT_EQ(probe["TAG:date"], info.year);
  mp3scan_destroy(ctx);
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores. A constant bitrate case must have "-b " in its options, because the test reads the
// expected bitrate from there.
INSTANTIATE_TEST_SUITE_P(
    LameFiles, ScanOracle,
    ::testing::Values(Case{"cbr128_44k_stereo", 44100, 2, "-b 128 --add-id3v2", true, false},
                      Case{"cbr320_48k_joint", 48000, 2, "-b 320 -m j --add-id3v2", true, false},
                      Case{"cbr64_22k_mono", 22050, 1, "-b 64 --add-id3v2", true, false},
                      Case{"cbr32_8k_mono", 8000, 1, "-b 32 --add-id3v2", true, false},
                      Case{"cbr96_32k_crc_noxing", 32000, 2, "-b 96 -p -t --add-id3v2", false,
                           false},
                      Case{"vbr_v2_44k", 44100, 2, "-V 2 --add-id3v2", true, true},
                      Case{"vbr_v6_24k", 24000, 2, "-V 6 --add-id3v2", true, true},
                      Case{"abr160_44k", 44100, 2, "--abr 160 --add-id3v2", true, true}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
