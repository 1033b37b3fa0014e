// CMp3Info: playing times against ffprobe on files made by lame and
// twolame, frame lengths, the sync search limit and the ID3v1 artist.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/core/mp3_info.h"
#include "support/support.h"

namespace {

using testsupport::ShellQuote;
using testsupport::TempDir;

// The sum of the packet durations ffprobe reads from the file.
double FfprobeSeconds(const std::string& path) {
  // Each packet gives one line that holds just its duration, since csv=p=0 drops the section name.
  // The first audio stream alone is read, so a cover picture in the file cannot add to the time.
  const testsupport::RunResult r =
      testsupport::Run("ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -of csv=p=0 " + ShellQuote(path),
          false);
  // This is EXPECT and not ASSERT because the ASSERT macros only work in functions that return
  // void. After a failed run the sum of whatever was printed is still returned.
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  double sum = 0;
  std::string line;
  while (std::getline(in, line)) {
    // atof gives 0 for a line that does not start with a number, so such a line adds nothing to
    // the sum.
    if (!line.empty()) sum += std::atof(line.c_str());
  }
  return sum;
}

TEST(Mp3Info, PlayingTimesAgainstFfprobe) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("lame");
  REQUIRE_TOOL("twolame");
  REQUIRE_TOOL("ffprobe");
  TempDir dir;
  const std::string wav = dir / "in.wav";
  // The tone lasts 23.4 seconds, well above the 20 that the loop demands from ffprobe. That lower
  // bound keeps the comparison from passing on two results near zero.
  ASSERT_EQ(testsupport::Run("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) + " synth 23.4 sine 300-2000 sine 440").status, 0);
  const struct {
    const char* name;
    const char* command;  // %in and %out are replaced
    // In these rows 3 goes with the MPEG-1 rates, 2 with MPEG-2 and 1 with MPEG-2.5, so this is a
    // code and not the MPEG number itself.
    int version;
    int rate;
  } cases[] = {
      {"cbr 128", "lame --quiet -b 128 %in %out", 3, 44100},
      {"vbr with Xing header", "lame --quiet -V 2 %in %out", 3, 44100},
      {"vbr without Xing header", "lame --quiet -V 2 -t %in %out", 3, 44100},
      {"mono 32000", "lame --quiet -m m --resample 32 -b 96 %in %out", 3, 32000},
      {"mpeg-2 22050", "lame --quiet --resample 22.05 -b 40 %in %out", 2, 22050},
      {"mpeg-2 24000 vbr", "lame --quiet --resample 24 -V 5 %in %out", 2, 24000},
      {"mpeg-2 16000", "lame --quiet --resample 16 -b 32 %in %out", 2, 16000},
      {"mpeg-2.5 11025", "lame --quiet --resample 11.025 -b 16 %in %out", 1, 11025},
      {"mpeg-2.5 8000 mono", "lame --quiet -m m --resample 8 -b 8 %in %out", 1, 8000},
      {"twolame layer II", "twolame --quiet -b 192 %in %out", 3, 44100},
  };
  for (const auto& c : cases) {
    // Each case encodes to the same path and replaces the file of the case before. The ASSERT on
    // the encoder's status ends the test at a failure, so a stale file is not measured under the
    // next name.
    const std::string out = dir / "out.mp3";
    std::string cmd = c.command;
    // Both placeholders must be in the command: find would otherwise return npos and replace would
    // throw. The paths are quoted as they go in, so the templates carry no quotes of their own.
    cmd.replace(cmd.find("%in"), 3, ShellQuote(wav));
    cmd.replace(cmd.find("%out"), 4, ShellQuote(out));
    ASSERT_EQ(testsupport::Run(cmd).status, 0) << cmd;
    CMp3Info info;
    ASSERT_TRUE(info.Parse(out)) << c.name;
    const double expected = FfprobeSeconds(out);
    EXPECT_GT(expected, 20.0) << c.name;
    // One second of tolerance is needed because the playing time is kept in whole seconds while
    // ffprobe's sum has a fraction: 23.4 against 23 passes.
    EXPECT_LE(std::fabs(info.m_nSeconds - expected), 1.0) << c.name << ": " << info.m_nSeconds << " vs " << expected;
    EXPECT_TRUE(info.m_bFramesFound) << c.name;
    EXPECT_EQ(info.m_nVersion, c.version) << c.name;
    EXPECT_EQ(info.m_nSampleRate, c.rate) << c.name;
    // The expected layer comes from the row's name, so the name is part of the check. A new name
    // with "layer III" in it would also contain "layer II" and wrongly expect 2.
    EXPECT_EQ(info.m_nLayer, std::string(c.name).find("layer II") != std::string::npos ? 2 : 3) << c.name;
  }
}

// A frame header word and its frame of zeros.
testsupport::Bytes Frame(uint32_t header, size_t length) {
  // The length must be at least 4, as the header bytes are stored without a check. They go in with
  // the high byte first: 0xFFFB9000 becomes FF FB 90 00.
  testsupport::Bytes b(length, 0);
  b[0] = static_cast<uint8_t>(header >> 24);
  b[1] = static_cast<uint8_t>(header >> 16);
  b[2] = static_cast<uint8_t>(header >> 8);
  b[3] = static_cast<uint8_t>(header);
  return b;
}

TEST(Mp3Info, MadeFrames) {
  TempDir dir;
  const struct {
    const char* name;
    // The two long leads lie on either side of the sync search limit: after 9000 zero bytes all 40
    // frames are counted, after 20000 none. The exact limit is not pinned here.
    size_t lead;  // zero bytes before the first frame
    uint32_t header;
    // The length has to fit the header, or the next header is not where the walk looks for it. It
    // is the whole part of the frame size: 144 x 128000 / 44100 = 417.96 gives 417, and 72 x 40000
    // / 22050 = 130.6 gives 130.
    size_t length;
    int frames;
    uint32_t expectedFrames;
    // The 9 is the whole part of size over bitrate: 383 x 417 x 8 / 128000 = 9.98. Counted by
    // samples it would be 383 x 1152 / 44100 = 10.005, because these frames are made without
    // padding bytes.
    int expectedSeconds;
  } cases[] = {
      // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes, 38.28 a second.
      {"mpeg-1 128", 0, 0xFFFB9000u, 417, 383, 383, 9},
      // MPEG-2 Layer III, index 5 = 40 kbit/s at 22050 Hz: 130 bytes.
      {"mpeg-2 40", 0, 0xFFF35000u, 130, 212, 212, 5},
      {"lead of 9000 bytes", 9000, 0xFFFB9000u, 417, 40, 40, 1},
      {"lead of 20000 bytes", 20000, 0xFFFB9000u, 417, 40, 0, 0},
      // Reserved rate on the first frame: the walk ends at once.
      {"reserved rate", 0, 0xFFFB9C00u, 417, 10, 0, 0},
      // Layer I with the forbidden bitrate index: counted, but no time.
      {"forbidden bitrate", 0, 0xFFFFF000u, 4, 1000, 1000, 0},
  };
  for (const auto& c : cases) {
    testsupport::Bytes file(c.lead, 0);
    for (int i = 0; i < c.frames; ++i) {
      const testsupport::Bytes f = Frame(c.header, c.length);
      file.insert(file.end(), f.begin(), f.end());
    }
    const std::string path = dir / "f.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, file));
    CMp3Info info(path);
    EXPECT_EQ(info.m_strPath, path) << c.name;
    EXPECT_EQ(info.m_nFrames, c.expectedFrames) << c.name;
    EXPECT_EQ(info.m_nSeconds, c.expectedSeconds) << c.name;
    // Frames found and time known are separate results: the row with the forbidden bitrate has
    // 1000 frames and still 0 seconds.
    EXPECT_EQ(info.m_bFramesFound, c.expectedFrames > 0) << c.name;
  }
}

// The file must hold at least 128 bytes, otherwise the range would start before its beginning.
testsupport::Bytes TagOnly(const testsupport::Bytes& file) { return testsupport::Bytes(file.end() - 128, file.end()); }

TEST(Mp3Info, Id3v1Artist) {
  TempDir dir;
  // The artist field starts at offset 33, after "TAG" and 30 title bytes, and is 30 bytes long.
  // The resize fills the tag with zeros to its fixed 128 bytes, so a short field such as "X" is
  // padded as well.
  const auto tagged = [&](const std::string& artistField) {
    testsupport::Bytes b = Frame(0xFFFB9000u, 417);
    std::string tag = "TAG" + std::string(30, 't') + artistField;
    tag.resize(128, '\0');
    b.insert(b.end(), tag.begin(), tag.end());
    return b;
  };
  const struct {
    const char* name;
    testsupport::Bytes bytes;
    // A tag counts only when something stands before it: the same 128 bytes are found behind a
    // frame but not when they are the whole file. The row without a tag has the same 545 bytes in
    // total as the tagged ones.
    bool found;
    // A zero byte ends the name, blanks do not: the blank padded artist comes back with all its 14
    // blanks.
    std::string artist;
  } cases[] = {
      {"artist", tagged(std::string("Band") + std::string(26, '\0')), true, "Band"},
      {"blank padded", tagged(std::string("Band with blanks") + std::string(14, ' ')), true, std::string("Band with blanks") + std::string(14, ' ')},
      {"all 30 bytes", tagged(std::string(30, 'A')), true, std::string(30, 'A')},
      {"zero artist", tagged(std::string(30, '\0')), true, ""},
      {"no tag", Frame(0xFFFB9000u, 417 + 128), false, ""},
      {"exactly 128 bytes", TagOnly(tagged("X")), false, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "t.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
    CMp3Info info;
    // True means that the file could be read. It is also expected for the file of 128 bytes, which
    // has neither a frame header nor a tag that counts.
    EXPECT_TRUE(info.Parse(path));
    EXPECT_EQ(info.m_bTagFound, c.found) << c.name;
    EXPECT_EQ(info.GetArtist(), c.artist) << c.name;
  }
}

TEST(Mp3Info, LameTagAndUnreadableFiles) {
  REQUIRE_TOOL("lame");
  TempDir dir;
  const std::string wav = dir / "in.wav";
  ASSERT_TRUE(testsupport::WriteWav(wav, testsupport::RandomPcm(44100 * 4, 3)));
  const std::string mp3 = dir / "a.mp3";
  ASSERT_EQ(testsupport::Run("lame --quiet --id3v1-only --ta 'The Artist' " + ShellQuote(wav) + " " + ShellQuote(mp3)).status, 0);
  CMp3Info info;
  ASSERT_TRUE(info.Parse(mp3));
  EXPECT_EQ(info.GetArtist(), "The Artist");
  // The same object is used again on purpose. A failed Parse has to clear the time, the artist and
  // the path of the song before, or the old song's data would pass for the new one's.
  EXPECT_FALSE(info.Parse(dir / "missing.mp3"));
  EXPECT_EQ(info.m_nSeconds, 0);
  EXPECT_EQ(info.GetArtist(), "");
  EXPECT_EQ(info.m_strPath, "");
  EXPECT_FALSE(info.Parse(dir.path())) << "a folder is no file";
  // The pipe must really exist, otherwise the false below would only repeat the case of the
  // missing file.
  ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  EXPECT_FALSE(info.Parse(dir / "pipe.mp3")) << "a pipe is no file (and would block)";
}

}  // namespace
