// Randomized track lists: cdrdao reads the emitted cue text as a table of
// contents and must agree with the compiler on every track's start, pregap,
// length and flags.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/disc/cuesheet.h"
#include "engine_disc/cue_fixture.h"

namespace {

// Tests the cue-sheet compiler against an independent reader of the same text. Each round builds a
// random track list with real WAVE files, compiles it, saves the emitted lines as a cue file and
// runs cdrdao on it. ShowToc turns the printed table into one OracleTrack per track, and the test
// compares these with the compiled layout. A start or end that was not printed stays at -1, so it
// cannot pass for a real position at 0.
struct OracleTrack {
  int pregap = 0;
  int start = -1;
  int end = -1;
  bool copyPermitted = false;
  bool preEmphasis = false;
  bool fourChannel = false;
};

std::string RunCommand(const std::string& command) { return testsupport::Run(command, false).output; }

// Standard error is merged into the text, which goes back to the caller for failure messages. The
// path sits in single quotes, so it must not contain one itself.
std::vector<OracleTrack> ShowToc(const std::string& cuePath, std::string* text) {
  *text = RunCommand("cdrdao show-toc '" + cuePath + "' 2>&1");
  std::vector<OracleTrack> tracks;
  std::istringstream in(*text);
  std::string line;
  const std::regex trackRe(R"(^TRACK\s+(\d+))");
  // Group 2 is the frame count in parentheses, so the M:S:F form needs no conversion. END may
  // carry a star, hence the prefix test on it below.
  const std::regex timeRe(R"(^\s*(PREGAP|START|END\*?)\s+\d+:\d+:\d+\(\s*(\d+)\))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, trackRe)) {
      tracks.emplace_back();
    } else if (!tracks.empty() && std::regex_search(line, m, timeRe)) {
      const int frames = std::stoi(m[2]);
      if (m[1] == "PREGAP") tracks.back().pregap = frames;
      if (m[1] == "START") tracks.back().start = frames;
      if (m[1].str().rfind("END", 0) == 0) tracks.back().end = frames;
    } else if (!tracks.empty()) {
      if (line.find("COPY PERMITTED") != std::string::npos &&
          line.find("NOT") == std::string::npos)
        tracks.back().copyPermitted = true;
      if (line.find("PRE-EMPHASIS") != std::string::npos && line.find("NO ") == std::string::npos)
        tracks.back().preEmphasis = true;
      if (line.find("FOUR CHANNEL") != std::string::npos) tracks.back().fourChannel = true;
    }
  }
  return tracks;
}

TEST(CueSheetOracle, CdrdaoAgreesOnRandomTrackLists) {
  REQUIRE_TOOL("cdrdao");
  cuetest::TempDir dir;
  // The fixed seed repeats the same lists on every run with one standard library, so a failing
  // round can be reproduced.
  std::mt19937 rng(20261218);
  const std::vector<std::string> names = {"track", "Lower case", "with space", "Gr\xC3\xBC\xC3\x9F",
                                          "caf\xC3\xA9 song", "MiXeD"};
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 30; ++round) {
    DiscTrackList list;
    list.trackCount = static_cast<uint8_t>(pick(1, 7));
    if (pick(0, 1)) list.discTitle = "Disc " + std::to_string(round);
    for (int i = 0; i < list.trackCount; ++i) {
      TrackEntry& e = list.entries[i];
      e.path = dir / (names[static_cast<size_t>(pick(0, 5))] + " " + std::to_string(round) + "-" +
                      std::to_string(i) + ".wav");
      e.fileType = FILE_KIND_WAVE;
      // Whole sectors, or a tail of some sample frames.
      const uint32_t bytes = 2352u * static_cast<uint32_t>(pick(1, 400)) +
                             (pick(0, 2) ? 0u : 4u * static_cast<uint32_t>(pick(1, 587)));
      // A tail is 4 to 2348 bytes, always short of one 2352-byte sector, so the compiler has to
      // round that track up by one frame.
      ASSERT_TRUE(cuetest::WriteWave(e.path, bytes));
      if (i > 0) e.pregapFrames = pick(0, 3) ? pick(1, 300) : 0;
      if (pick(0, 3) == 0) e.postgapFrames = pick(1, 100);
      e.dcp = pick(0, 1);
      e.preEmphasis = pick(0, 3) == 0;
      e.fourChannel = pick(0, 5) == 0;
      e.titleFromFileName = pick(0, 1);
    }
    CompiledCueSheet sheet;
    std::vector<std::string> lines;
    ASSERT_EQ(cuetest::Compile(list, &sheet, &lines), 0) << round;
    const std::string cue = dir / ("sheet" + std::to_string(round) + ".cue");
    {
      // The inner scope closes the stream, so the text is on disk before cdrdao opens the file.
      std::ofstream out(cue);
      for (const auto& l : lines) out << l << "\n";
    }
    std::string text;
    const auto oracle = ShowToc(cue, &text);
    const DiscLayout* layout = sheet.Layout();
    // This must stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(oracle.size(), layout->trackCount) << text;
    for (int i = 0; i < layout->trackCount; ++i) {
      const TrackInfo& t = layout->tracks[i];
      const OracleTrack& o = oracle[static_cast<size_t>(i)];
      // cdrdao counts the first track's two seconds outside the program.
      const int pregap = i == 0 ? t.pregapFrames - 150 : t.pregapFrames;
      EXPECT_EQ(o.start, t.startLba) << "round " << round << " track " << i + 1 << "\n" << text;
      EXPECT_EQ(o.pregap, pregap) << "round " << round << " track " << i + 1 << "\n" << text;
      // cdrdao has no separate postgap: its end includes it. With 10 data frames and a postgap of
      // 5, end minus start is 15.
      EXPECT_EQ(o.end - o.start, t.dataFrames + t.postgapFrames)
          << "round " << round << " track " << i + 1 << "\n" << text;
      EXPECT_EQ(o.copyPermitted, t.dcp != 0) << round << " " << i;
      EXPECT_EQ(o.preEmphasis, t.preEmphasis != 0) << round << " " << i;
      EXPECT_EQ(o.fourChannel, t.fourChannel != 0) << round << " " << i;
    }
    EXPECT_EQ(oracle.back().end, sheet.leadOutLba) << text;
  }
}

}  // namespace
