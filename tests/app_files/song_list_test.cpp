// Song list files: the exact bytes, round trips, missing songs and the
// readings of damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/song_list_file.h"
#include "support/support.h"

namespace {

using testsupport::TempDir;

TEST(SongList, BytesOfTheTwoSongExample) {
  TempDir dir;
  CProfileFile f(dir / "mix.BFL");
  const std::vector<SongRow> rows = {{"Intro", "03:25", "C:\\Music\\Intro.mp3"}, {"Rain", "04:02", "C:\\Music\\Rain.wav"}};
  // An empty string means success, any other text is the description of the problem.
  EXPECT_EQ(WriteSongList(f, rows), "");
  // The count and the order of the keys are part of the format. Backslashes stand in the file as
  // single characters without escaping, and the keys count from 00 while File Count is the number
  // of songs.
  EXPECT_EQ(testsupport::ReadFileText(f.GetPath()),
            "[LIST INFO]\r\nFile Count=2\r\n[FILE INFO]\r\n00Title=Intro\r\n00Time=03:25\r\n"
            "00Path=C:\\Music\\Intro.mp3\r\n01Title=Rain\r\n01Time=04:02\r\n01Path=C:\\Music\\Rain.wav\r\n");
}

TEST(SongList, KeysNumberWithAtLeastTwoDigits) {
  EXPECT_EQ(SongKey(0, "Title"), "00Title");
  EXPECT_EQ(SongKey(9, "Path"), "09Path");
  EXPECT_EQ(SongKey(99, "Time"), "99Time");
  // The number is padded to two digits but never cut, so the hundredth song and those after it get
  // longer keys.
  EXPECT_EQ(SongKey(100, "Title"), "100Title");
}

TEST(SongList, RoundTripWithSpacedAndNonAsciiPaths) {
  TempDir dir;
  std::vector<SongRow> rows;
  // The names bring UTF-8 letters, blanks and equals signs into the path. A reader that split a
  // line at its last equals sign or trimmed inside the value would fail on them.
  const char* names[] = {"plain.wav", "with space.mp3", "\xc3\xa7\xc4\x9f\xc5\x9f \xe6\xad\x8c.mp3", " lead.wav",
                         "=equals=.mp3"};
  // 105 songs carry the keys from 99 over to 100, where they change from two digits to three.
  for (int i = 0; i < 105; ++i) {
    const std::string path = dir / (std::to_string(i) + " " + names[i % 5]);
    // The songs have to exist on disk, because ReadSongList leaves out rows whose file it cannot
    // find. Their content does not matter.
    ASSERT_TRUE(testsupport::WriteFileText(path, "x"));
    // The semicolon and the brackets have a meaning in INI files elsewhere, but inside a value
    // they must come back unchanged.
    rows.push_back({std::string("T\xc3\xbctle ") + std::to_string(i) + " ;[x]", "0" + std::to_string(i % 10) + ":15", path});
  }
  CProfileFile f(dir / "list.BFL");
  ASSERT_EQ(WriteSongList(f, rows), "");
  std::vector<std::string> missing;
  EXPECT_EQ(ReadSongList(f, [&](const std::string& p) { missing.push_back(p); }), rows);
  EXPECT_TRUE(missing.empty());
}

TEST(SongList, MissingSongsAreReportedAndLeftOut) {
  TempDir dir;
  const std::string a = dir / "a.wav", c = dir / "c.wav";
  ASSERT_TRUE(testsupport::WriteFileText(a, "x"));
  ASSERT_TRUE(testsupport::WriteFileText(c, "x"));
  CProfileFile f(dir / "l.BFL");
  // The pipe and the folder do exist, yet neither is a playable file, so both have to be reported
  // like the song that is missing.
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(WriteSongList(f, {{"A", "01:00", a}, {"B", "02:00", dir / "b.wav"}, {"C", "03:00", c}, {"D", "04:00", dir.path()},
                              {"E", "05:00", dir / "pipe.wav"}}), "");
  std::vector<std::string> missing;
  const std::vector<SongRow> rows = ReadSongList(f, [&](const std::string& p) { missing.push_back(p); });
  // The rows that stay keep their own title and time. Song C must not move into the place of the
  // missing B and take over its fields.
  EXPECT_EQ(rows, (std::vector<SongRow>{{"A", "01:00", a}, {"C", "03:00", c}}));
  EXPECT_EQ(missing, (std::vector<std::string>{dir / "b.wav", dir.path(), dir / "pipe.wav"}));
}

TEST(SongList, ShorterListOverALongerOne) {
  TempDir dir;
  std::vector<SongRow> rows;
  for (int i = 0; i < 5; ++i) {
    rows.push_back({"S" + std::to_string(i), "00:01", dir / ("s" + std::to_string(i))});
    ASSERT_TRUE(testsupport::WriteFileText(rows.back().path, "x"));
  }
  CProfileFile f(dir / "l.BFL");
  ASSERT_EQ(WriteSongList(f, rows), "");
  rows.resize(3);
  // The second write goes over the first file and does not empty it. The keys 03 and 04 are left
  // behind, and only File Count=3 keeps them from being read, so a reader must not count the keys
  // instead.
  ASSERT_EQ(WriteSongList(f, rows), "");
  const std::string text = testsupport::ReadFileText(f.GetPath());
  EXPECT_NE(text.find("04Path="), std::string::npos) << "keys of the longer list stay";
  // The callback may be null when the caller does not want to hear of missing songs.
  EXPECT_EQ(ReadSongList(f, nullptr), rows);
}

TEST(SongList, ReadingsOfDamagedFiles) {
  TempDir dir;
  const std::string song = dir / "song.mp3";
  ASSERT_TRUE(testsupport::WriteFileText(song, "x"));
  const struct {
    const char* name;
    std::string text;
    // The fallbacks work in a chain: a missing title takes the path, and a missing time takes the
    // title. With only a path in the file, all three fields of the single row are therefore the
    // path.
    std::vector<SongRow> expected;
    // The list ends at the first entry without a path. Only at entry 00 is that reported as a
    // missing song, later it is the silent end, so a count of 2000000000 neither loops that long
    // nor reports anything.
    size_t missing;
  } cases[] = {
      {"no title: the path stands for it", "[LIST INFO]\nFile Count=1\n[FILE INFO]\n00Time=01:00\n00Path=" + song + "\n",
       {{song, "01:00", song}}, 0},
      {"no time: the title stands for it", "[LIST INFO]\nFile Count=1\n[FILE INFO]\n00Title=T\n00Path=" + song + "\n",
       {{"T", "T", song}}, 0},
      {"no first path: reported missing", "[LIST INFO]\nFile Count=1\n[FILE INFO]\n00Title=T\n00Time=01:00\n", {}, 1},
      {"no count", "[FILE INFO]\n00Path=" + song + "\n", {}, 0},
      {"count not a number", "[LIST INFO]\nFile Count=many\n[FILE INFO]\n00Path=" + song + "\n", {}, 0},
      {"negative count", "[LIST INFO]\nFile Count=-4\n[FILE INFO]\n00Path=" + song + "\n", {}, 0},
      {"count larger than the entries", "[LIST INFO]\nFile Count=2000000000\n[FILE INFO]\n00Path=" + song + "\n",
       {{song, song, song}}, 0},
      {"not a song list at all", "\x01\x02 binary \xff", {}, 0},
  };
  for (const auto& c : cases) {
    CProfileFile f(dir / "d.BFL");
    ASSERT_TRUE(testsupport::WriteFileText(f.GetPath(), c.text));
    size_t missing = 0;
    // The lambda takes the path without using it, since for an entry without a path there is no
    // name to compare, just the number of calls.
    EXPECT_EQ(ReadSongList(f, [&](const std::string&) { ++missing; }), c.expected) << c.name;
    EXPECT_EQ(missing, c.missing) << c.name;
  }
}

TEST(SongList, LineBreaksAreRefusedAndNothingIsWritten) {
  TempDir dir;
  CProfileFile f(dir / "l.BFL");
  ASSERT_TRUE(testsupport::WriteFileText(f.GetPath(), "[LIST INFO]\r\nFile Count=0\r\n"));
  // Written as it is, the second path would put a line of its own into the file, and that line
  // would be read back as the path of song 01.
  const std::vector<SongRow> rows = {{"Good", "01:00", "/a.wav"}, {"Bad", "01:00", "/evil\n01Path=/x.wav"}};
  const std::string problem = WriteSongList(f, rows);
  EXPECT_NE(problem.find("line break"), std::string::npos) << problem;
  EXPECT_NE(problem.find("Bad"), std::string::npos) << problem;
  // The good row comes first in the list, so the old bytes can only survive if all rows are
  // checked before the first one is written.
  EXPECT_EQ(testsupport::ReadFileText(f.GetPath()), "[LIST INFO]\r\nFile Count=0\r\n");
  // A carriage return alone is refused too, and in the title as well as in the path.
  EXPECT_NE(SongRowProblem({"a\rb", "", ""}), "");
  EXPECT_EQ(SongRowProblem({"a b", "01:00", "/x y"}), "");
}

TEST(SongList, TitlesAreCutAt1023Characters) {
  TempDir dir;
  const std::string song = dir / "s.wav";
  ASSERT_TRUE(testsupport::WriteFileText(song, "x"));
  CProfileFile f(dir / "l.BFL");
  // Writing the 1024 characters is no error. The cut happens on reading, at the same 1023
  // characters as in CProfileFile::GetString.
  ASSERT_EQ(WriteSongList(f, {{std::string(1024, 't'), "01:00", song}}), "");
  const std::vector<SongRow> rows = ReadSongList(f, nullptr);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, std::string(1023, 't'));
}

}  // namespace
