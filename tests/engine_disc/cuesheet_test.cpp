// The cue-sheet writer and compiler: layouts of track lists, every syntax
// code, limits, and file names as they are.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/disc/cuesheet.h"
#include "engine_disc/cue_fixture.h"

namespace {

using cuetest::Compile;
using cuetest::CompileLines;
using cuetest::PointLba;
using cuetest::TempDir;

// Tests the cue-sheet code from two sides. Track lists go through Compile, which covers the writer
// and the compiler together, while hand-written lines go through CompileLines to reach syntax the
// writer would not produce. The tests then look at the cue points, the layout with its CD-Text
// packs, or the error code. Files are created in a temporary folder first, because compiling
// probes them for type and length. Lengths are in frames of 2352 bytes, 75 to the second, so this
// minute of audio is 10584000 bytes or 4500 frames.
constexpr uint32_t kMinute = 44100 * 4 * 60;

// Leaves all other fields at the defaults of TrackEntry, so a test sets just what it is about.
TrackEntry Wave(const std::string& path) {
  TrackEntry e;
  e.path = path;
  e.fileType = FILE_KIND_WAVE;
  return e;
}

// Expects control 0, so it suits only plain audio points without flags. The time is absolute disc
// time, which runs 150 frames ahead of the block address: 0:2:0 is address 0.
void ExpectPoint(const CompiledCueSheet& s, int i, int track, int index, int m, int sec, int f) {
  const CuePoint& p = s.cuePoints->points[i];
  EXPECT_EQ(p.control, 0) << i;
  EXPECT_EQ(p.track, track) << i;
  EXPECT_EQ(p.index, index) << i;
  EXPECT_EQ(p.m, m) << i;
  EXPECT_EQ(p.s, sec) << i;
  EXPECT_EQ(p.f, f) << i;
}

TEST(CueSheet, OneMinuteWave) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "one.wav", kMinute));
  DiscTrackList list;
  list.trackCount = 1;
  list.entries[0] = Wave(dir / "one.wav");
  CompiledCueSheet sheet;
  ASSERT_EQ(Compile(list, &sheet), 0);
  // Even a single track gives three points: its index 0, its index 1 and the lead-out.
  ASSERT_EQ(sheet.cuePointCount, 3);
  ExpectPoint(sheet, 0, 1, 0, 0, 0, 0);
  ExpectPoint(sheet, 1, 1, 1, 0, 2, 0);
  // 1:2:0 is 4650 frames of disc time; less the 150 frames before address 0, that is the lead-out
  // address of 4500 checked next.
  ExpectPoint(sheet, 2, 0xAA, 1, 1, 2, 0);
  EXPECT_EQ(sheet.leadOutLba, 4500);
  const DiscLayout* layout = sheet.Layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->leadOutLba, 4500);
  EXPECT_EQ(layout->trackCount, 1);
  EXPECT_EQ(layout->tracks[0].dataFrames, 4500);
  // The list asked for no pregap: the first track gets its two seconds regardless.
  EXPECT_EQ(layout->tracks[0].pregapFrames, 150);
  EXPECT_EQ(layout->tracks[0].trackNumber, 1);
  // The slot after the last track describes the lead-out, so the tracks array always needs one
  // entry more than trackCount.
  EXPECT_EQ(layout->tracks[1].trackNumber, LEADOUT_TRACK);
  EXPECT_EQ(sheet.fileCount, 1);
  EXPECT_EQ(sheet.files[0].dataOffset, 44);
  EXPECT_EQ(sheet.files[0].dataLength, kMinute);
  // Points into the layout's own array rather than to a copy, so it must not be used once the
  // sheet has been freed.
  EXPECT_EQ(sheet.files[0].firstTrack, &layout->tracks[0]);
  EXPECT_EQ(sheet.files[0].trackCount, 1);
  EXPECT_EQ(sheet.totalDataBytes, kMinute);
  EXPECT_EQ(layout->cdTextPackCount, 0);
  FreeCompiledCueSheet(&sheet);
  // Freeing also resets the sheet, so a later Layout() call gives null instead of a dangling
  // pointer.
  EXPECT_EQ(sheet.Layout(), nullptr);
}

TEST(CueSheet, SecondTrackPregapAndOddLengths) {
  TempDir dir;
  const uint32_t firstBytes = 2352 * 1000 + 4;  // not whole sectors
  ASSERT_TRUE(cuetest::WriteWave(dir / "a.wav", firstBytes));
  // Only 4 bytes short of a full sector, where the first file is 4 bytes over one: both ends of
  // the rounding are covered.
  ASSERT_TRUE(cuetest::WriteWave(dir / "b.wav", 2352 * 300 + 2348));
  DiscTrackList list;
  list.trackCount = 2;
  list.entries[0] = Wave(dir / "a.wav");
  list.entries[1] = Wave(dir / "b.wav");
  list.entries[1].pregapFrames = 150;
  list.entries[1].postgapFrames = 10;
  CompiledCueSheet sheet;
  std::vector<std::string> lines;
  ASSERT_EQ(Compile(list, &sheet, &lines), 0);
  // Two points for each track and the lead-out.
  ASSERT_EQ(sheet.cuePointCount, 5);
  // The first file's data ends at 1001 frames (rounded up): index 0 there,
  // index 1 a pregap later; the postgap comes before the lead-out, which also
  // rounds the last sector up.
  EXPECT_EQ(PointLba(sheet, 2), 1001);
  EXPECT_EQ(sheet.cuePoints->points[2].index, 0);
  EXPECT_EQ(PointLba(sheet, 3), 1151);
  EXPECT_EQ(PointLba(sheet, 4), 1151 + 301 + 10);
  const DiscLayout* layout = sheet.Layout();
  EXPECT_EQ(layout->tracks[0].dataFrames, 1001);
  EXPECT_EQ(layout->tracks[1].dataFrames, 301);
  EXPECT_EQ(layout->tracks[1].pregapFrames, 150);
  EXPECT_EQ(layout->tracks[1].postgapFrames, 10);
  // A track's start is its index 1, not the beginning of its pregap at 1001.
  EXPECT_EQ(layout->tracks[1].startLba, 1151);
  // The gaps are written as PREGAP and POSTGAP, which take nothing from the file, so INDEX 01
  // stays at the file's start. Frame counts turn into unpadded times: 150 becomes 0:2:0 and 10
  // becomes 0:0:10.
  const std::vector<std::string> expected = {
      "FILE \"" + (dir / "a.wav") + "\" WAVE", "TRACK 1 AUDIO",        "INDEX 01 00:00:00",
      "FILE \"" + (dir / "b.wav") + "\" WAVE", "TRACK 2 AUDIO",        "PREGAP 0:2:0",
      "INDEX 01 00:00:00",                     "POSTGAP 0:0:10"};
  EXPECT_EQ(lines, expected);
}

TEST(CueSheet, WriterLinesForEntryFields) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "Song Name.v2.wav", 2352 * 10));
  DiscTrackList list;
  list.discTitle = "Disc";
  list.catalogPresent = 1;
  // Copies the 13 digits without a terminating null. The layout's copy is compared as a C string
  // further down, so the compiler has to terminate that one.
  std::memcpy(list.catalog, "0123456789012", 13);
  list.firstTrackNumber = 5;
  list.trackCount = 1;
  TrackEntry& e = list.entries[0];
  // Replaces the whole entry, so it has to come before the other fields are set.
  e = Wave(dir / "Song Name.v2.wav");
  e.titleFromFileName = 1;
  e.isrcPresent = 1;
  std::memcpy(e.isrc, "USABC9912345", 12);
  e.dcp = e.fourChannel = e.preEmphasis = e.scms = 1;
  CompiledCueSheet sheet;
  std::vector<std::string> lines;
  ASSERT_EQ(Compile(list, &sheet, &lines), 0);
  // The order matters to the compiler: a TITLE ahead of the first TRACK names the disc, and ISRC
  // or FLAGS after an INDEX would be refused with -403.
  const std::vector<std::string> expected = {"CATALOG 0123456789012",
                                             "TITLE \"Disc\"",
                                             "FILE \"" + (dir / "Song Name.v2.wav") + "\" WAVE",
                                             "TRACK 5 AUDIO",
                                             "TITLE \"Song Name.v2\"",
                                             "ISRC USABC9912345",
                                             "FLAGS DCP 4CH PRE SCMS",
                                             "INDEX 01 00:00:00"};
  EXPECT_EQ(lines, expected);
  const DiscLayout* layout = sheet.Layout();
  // The tracks array is indexed by position, so track 5 is at slot 0. The CD-Text is indexed by
  // track number, with slot 0 for the disc.
  const TrackInfo& t = layout->tracks[0];
  EXPECT_EQ(t.trackNumber, 5);
  EXPECT_TRUE(t.dcp && t.fourChannel && t.preEmphasis && t.scms);
  EXPECT_EQ(t.isrcPresent, 1);
  EXPECT_STREQ(t.isrc, "USABC9912345");
  EXPECT_EQ(layout->catalogPresent, 1);
  EXPECT_STREQ(layout->catalog, "0123456789012");
  EXPECT_EQ(layout->firstTrack, 5);
  EXPECT_EQ(layout->lastTrack, 5);
  // Disc title and the title of track 5 (tracks 1 to 4 have none).
  ASSERT_NE(layout->cdText, nullptr);
  EXPECT_EQ(layout->cdText->Text(0, CDTEXT_TITLE), "Disc");
  EXPECT_EQ(layout->cdText->Text(5, CDTEXT_TITLE), "Song Name.v2");
  // Three size packs come with any CD-Text, so more than three means that title packs are there as
  // well.
  EXPECT_GT(layout->cdTextPackCount, 3);
  ASSERT_NE(layout->cdTextPacks, nullptr);
  // 0x80 is the pack type of titles, which come before the size packs.
  EXPECT_EQ(layout->cdTextPacks[0], 0x80);
}

// Track numbers from 5 on: the packs hold every slot up to the last track
// number, so the titles of tracks 5 and 6 are not cut off at a count of 2.
TEST(CueSheet, CdTextReachesTheLastTrackNumber) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "t.wav", 2352 * 4));
  DiscTrackList list;
  list.firstTrackNumber = 5;
  list.trackCount = 2;
  // Both entries name the same file, which is allowed: each gets a FILE line of its own.
  list.entries[0] = Wave(dir / "t.wav");
  list.entries[0].title = "Five";
  list.entries[1] = Wave(dir / "t.wav");
  list.entries[1].title = "Six";
  CompiledCueSheet sheet;
  ASSERT_EQ(Compile(list, &sheet), 0);
  const DiscLayout* layout = sheet.Layout();
  // Slots 0 to 4 empty, "Five", "Six": 14 bytes, two title packs.
  ASSERT_EQ(layout->cdTextPackCount, 5);
  const uint8_t* p = layout->cdTextPacks.get();
  // Four header bytes (type, track, sequence number, character position), then 12 bytes of text.
  // Five nulls end the empty slots 0 to 4, "Five" with its null takes five more, and two bytes
  // remain for the start of "Six".
  const uint8_t first[16] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 'F', 'i', 'v', 'e', 0, 'S', 'i'};
  // The pack opens inside track 6, and position 2 says that two characters of its title are in the
  // pack before. The rest is filled with nulls.
  const uint8_t second[16] = {0x80, 6, 1, 2, 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Compares 16 bytes only, which leaves out the checksum at the end of the pack.
  EXPECT_EQ(0, std::memcmp(p, first, 16));
  EXPECT_EQ(0, std::memcmp(p + CDTEXT_PACK_SIZE, second, 16));
  // The first size pack names tracks 1 to 6 and two title packs.
  const uint8_t* size0 = p + 2 * CDTEXT_PACK_SIZE;
  EXPECT_EQ(size0[0], 0x8F);
  // The text of the size pack starts at byte 4. The range begins at track 1 although the disc
  // begins at 5, in line with the empty slots in the title packs.
  EXPECT_EQ(size0[5], 1);
  EXPECT_EQ(size0[6], 6);
  EXPECT_EQ(size0[8], 2);
}

TEST(CueSheet, TitlesFromFileNamesAndEmptyTitles) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "x.wav", 2352 * 4));
  // Only the last extension is cut off, a leading dot does not start an extension, and a given
  // title wins over the file name. Without titleFromFileName an empty title stays empty.
  const struct {
    std::string path;
    std::string title;
    bool fromName;
    std::string cdTitle;
  } cases[] = {
      {"plain.wav", "", true, "plain"},
      {"two.dots.wav", "", true, "two.dots"},
      {"noext", "", true, "noext"},
      {".hidden", "", true, ".hidden"},
      {"named.wav", "Given", true, "Given"},
      {"named.wav", "", false, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.path;
    // Files without a .wav ending get WAVE content too: the kind is taken from the entry, not from
    // the name.
    ASSERT_TRUE(cuetest::WriteWave(path, 2352 * 4));
    DiscTrackList list;
    list.trackCount = 1;
    list.entries[0] = Wave(path);
    list.entries[0].title = c.title;
    list.entries[0].titleFromFileName = c.fromName;
    CompiledCueSheet sheet;
    ASSERT_EQ(Compile(list, &sheet), 0) << c.path;
    // cdText can be read even when no title is set, and then gives an empty string. In that case
    // no packs are built, as the next check shows.
    EXPECT_EQ(sheet.Layout()->cdText->Text(1, CDTEXT_TITLE), c.cdTitle) << c.path;
    EXPECT_EQ(sheet.Layout()->cdTextPackCount == 0, c.cdTitle.empty()) << c.path;
  }
  // A quoted empty title is no title.
  CompiledCueSheet sheet;
  ASSERT_EQ(CompileLines({"TITLE \"\"", "FILE \"" + (dir / "x.wav") + "\" WAVE", "TRACK 1 AUDIO",
                          "TITLE \"\"", "INDEX 01 00:00:00"},
                         &sheet),
            0);
  EXPECT_EQ(sheet.Layout()->cdTextPackCount, 0);
}

TEST(CueSheet, PathsKeepTheirCharacters) {
  TempDir dir;
  // Quotes inside a name are written unescaped, so the compiler cannot end the name at the first
  // quote it meets after the opening one.
  const std::vector<std::string> names = {
      "lower case.wav", "Mixed Case Name.WAV", "with \"quotes\" inside.wav",
      "n\xC3\xA4me \xE2\x99\xAB.wav", "tab\there.wav", "trailing quote\".wav"};
  DiscTrackList list;
  list.trackCount = static_cast<uint8_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(cuetest::WriteWave(dir / names[i], 2352 * 8)) << names[i];
    list.entries[i] = Wave(dir / names[i]);
    list.entries[i].titleFromFileName = 1;
    if (i > 0) list.entries[i].pregapFrames = 150;
  }
  CompiledCueSheet sheet;
  ASSERT_EQ(Compile(list, &sheet), 0);
  ASSERT_EQ(sheet.fileCount, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The path must come back byte for byte, since the same string is used to open the file.
    EXPECT_EQ(sheet.files[i].path, dir / names[i]);
    EXPECT_EQ(sheet.files[i].dataLength, 2352 * 8);
  }
  EXPECT_EQ(sheet.Layout()->cdText->Text(3, CDTEXT_TITLE), "with \"quotes\" inside");

  // Upper-casing a name would miss the file on a case-sensitive system.
  DiscTrackList upper;
  upper.trackCount = 1;
  upper.entries[0] = Wave(dir / "LOWER CASE.WAV");
  // -110 is the code for a file that cannot be opened as a plain file.
  EXPECT_EQ(Compile(upper, &sheet), -110);

  // A line end cannot be part of a name or title.
  DiscTrackList broken;
  broken.trackCount = 1;
  broken.entries[0] = Wave(dir / "lower case.wav");
  broken.entries[0].title = "two\nlines";
  EXPECT_EQ(Compile(broken, &sheet), -400);
}

TEST(CueSheet, WriterRefusalsAndProbeCodes) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "ok.wav", 2352 * 4));
  // 300 blocks of 2048 bytes, which suits the MODE1/2048 case that must succeed.
  ASSERT_TRUE(cuetest::WriteRaw(dir / "data.bin", 2048 * 300));
  ASSERT_TRUE(cuetest::WriteRaw(dir / "empty.bin", 0));
  ASSERT_TRUE(cuetest::WriteRaw(dir / "notwave.wav", 100));
  // Opening a pipe for reading waits for a writer, and there is none here: a compiler that opened
  // it would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // Sparse raw files up to and past the last address a cue point can hold.
  ASSERT_TRUE(cuetest::WriteRaw(dir / "longest.bin", 0));
  ASSERT_TRUE(cuetest::WriteRaw(dir / "too long.bin", 0));
  // The highest time a point can hold is 255:59:74, or 1151999 frames. Less 150, that puts the
  // lead-out at 1151849 at the latest; one frame more would need minute 256. The product exceeds
  // 31 bits, hence the uintmax_t.
  std::filesystem::resize_file(dir / "longest.bin", uintmax_t{1151849} * 2352);
  std::filesystem::resize_file(dir / "too long.bin", uintmax_t{1151850} * 2352);
  // Some combinations are refused while the lines are written, such as mode 4 with -102. Others
  // yield a valid line that the compiler then turns down, such as MODE2/2048 with -123.
  const struct {
    const char* name;
    std::string path;
    uint8_t type;
    uint8_t mode;
    uint16_t block;
    int32_t code;
  } cases[] = {
      {"unknown file type", dir / "ok.wav", 5, 0, 2352, -404},
      {"unknown mode", dir / "data.bin", FILE_KIND_BINARY, 4, 2352, -102},
      // The FILE line comes first: its probe speaks before the mode is named.
      {"unknown mode of a missing file", dir / "none.bin", FILE_KIND_BINARY, 4, 2352, -110},
      {"mode 2 / 2048 is written but not accepted", dir / "data.bin", FILE_KIND_BINARY, 2, 2048,
       -123},
      {"mode 1 in a wave file", dir / "ok.wav", FILE_KIND_WAVE, 1, 2048, -123},
      {"CD+G in a wave file", dir / "ok.wav", FILE_KIND_WAVE, 0, 2448, -123},
      {"mode 1 / 2048 raw", dir / "data.bin", FILE_KIND_BINARY, 1, 2048, 0},
      {"missing file", dir / "none.wav", FILE_KIND_WAVE, 0, 2352, -110},
      {"not a wave file", dir / "notwave.wav", FILE_KIND_WAVE, 0, 2352, -117},
      {"empty raw file", dir / "empty.bin", FILE_KIND_BINARY, 0, 2352, -111},
      // Nothing that is not a plain file is opened (a pipe would never end).
      {"a pipe", dir / "pipe.wav", FILE_KIND_WAVE, 0, 2352, -110},
      {"a device", "/dev/zero", FILE_KIND_BINARY, 0, 2352, -110},
      {"a folder", dir.path(), FILE_KIND_BINARY, 0, 2352, -110},
      {"255 minutes", dir / "longest.bin", FILE_KIND_BINARY, 0, 2352, 0},
      {"256 minutes", dir / "too long.bin", FILE_KIND_BINARY, 0, 2352, -151},
  };
  for (const auto& c : cases) {
    DiscTrackList list;
    list.trackCount = 1;
    list.entries[0].path = c.path;
    list.entries[0].fileType = c.type;
    list.entries[0].mode = c.mode;
    list.entries[0].blockSize = c.block;
    CompiledCueSheet sheet;
    EXPECT_EQ(Compile(list, &sheet), c.code) << c.name;
    // A failed compile must leave no layout behind, so callers can tell from Layout() whether the
    // sheet is usable.
    EXPECT_EQ(sheet.Layout() != nullptr, c.code == 0) << c.name;
  }

  // An empty list, and more entries than the list holds.
  DiscTrackList list;
  CompiledCueSheet sheet;
  // The same code as for a cue sheet without any TRACK line.
  EXPECT_EQ(Compile(list, &sheet), -424);
  list.trackCount = 101;
  // The code that also stands for a track number outside 1 to 99.
  EXPECT_EQ(Compile(list, &sheet), -411);
}

TEST(CueSheet, AiffAndRawFiles) {
  TempDir dir;
  // sox writes the AIFF file: one second, 75 sectors of audio.
  const std::string aiff = dir / "one second.aiff";
  const std::string cmd = "sox -q -n -r 44100 -c 2 -b 16 '" + aiff + "' synth 1 sine 440 2>/dev/null";
  REQUIRE_TOOL("sox");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The two extra bytes are not even one stereo sample frame, yet they add an eleventh sector to
  // the track.
  ASSERT_TRUE(cuetest::WriteRaw(dir / "big endian.raw", 2352 * 10 + 2));
  ASSERT_TRUE(cuetest::WriteRaw(dir / "little endian.raw", 2352 * 20));
  DiscTrackList list;
  list.trackCount = 3;
  list.entries[0].path = aiff;
  list.entries[0].fileType = FILE_KIND_AIFF;
  list.entries[1].path = dir / "big endian.raw";
  list.entries[1].fileType = FILE_KIND_MOTOROLA;
  list.entries[2].path = dir / "little endian.raw";
  list.entries[2].fileType = FILE_KIND_BINARY;
  CompiledCueSheet sheet;
  std::vector<std::string> lines;
  ASSERT_EQ(Compile(list, &sheet, &lines), 0);
  // Without gaps or titles each entry takes three lines (FILE, TRACK, INDEX), so the FILE lines
  // are at 0, 3 and 6.
  EXPECT_EQ(lines[0], "FILE \"" + aiff + "\" AIFF");
  EXPECT_EQ(lines[3], "FILE \"" + (dir / "big endian.raw") + "\" MOTOROLA");
  EXPECT_EQ(lines[6], "FILE \"" + (dir / "little endian.raw") + "\" BINARY");
  EXPECT_EQ(sheet.files[0].fileType, FILE_KIND_AIFF);
  EXPECT_EQ(sheet.files[0].dataLength, 176400);
  // An AIFF header has no fixed length, so only its presence is checked. Raw files have none and
  // start at offset 0.
  EXPECT_GT(sheet.files[0].dataOffset, 0);
  EXPECT_EQ(sheet.files[1].dataOffset, 0);
  EXPECT_EQ(sheet.Layout()->tracks[0].dataFrames, 75);
  EXPECT_EQ(sheet.Layout()->tracks[1].dataFrames, 11);
  EXPECT_EQ(sheet.Layout()->tracks[2].dataFrames, 20);
  // 75 + 11 + 20 sectors.
  EXPECT_EQ(sheet.leadOutLba, 106);
  // The total counts real bytes without rounding: 246962 here, while 106 full sectors would be
  // 249312.
  EXPECT_EQ(sheet.totalDataBytes, 176400 + 2352 * 30 + 2);
}

// Each case feeds its lines to a fresh compiler and stops at the first code other than 0. The line
// at fault therefore has to be the first wrong one, and everything before it must be valid.
TEST(CueSheet, SyntaxCodes) {
  TempDir dir;
  // 200 frames, or 0:2:50. An INDEX exactly there is accepted, while 0:2:51 is past the end.
  ASSERT_TRUE(cuetest::WriteWave(dir / "w.wav", 2352 * 200));
  ASSERT_TRUE(cuetest::WriteRaw(dir / "r.bin", 2352 * 200));
  // One byte more than 100 blocks of 2048. As MODE1/2048 that is refused with -405, while an audio
  // track rounds it up.
  ASSERT_TRUE(cuetest::WriteRaw(dir / "odd.bin", 2048 * 100 + 1));
  const std::string W = "FILE \"" + (dir / "w.wav") + "\" WAVE";
  // Data tracks need this raw file, because a WAVE file accepts no mode but audio.
  const std::string R = "FILE \"" + (dir / "r.bin") + "\" BINARY";
  const std::string T1 = "TRACK 01 AUDIO";
  const std::string I1 = "INDEX 01 00:00:00";
  // Codes -424 to -426 come from the end of the compile, as every line in those cases is valid in
  // itself. The pregap of 2:74 is 224 frames, one less than the 75 + 150 needed when the mode
  // changes between tracks.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    int32_t code;
  } cases[] = {
      {"minimal", {W, T1, I1}, 0},
      {"keywords in any case", {"file \"" + (dir / "w.wav") + "\" wave", "track 1 audio",
                                "flags dcp", "index 1 0:0:0"}, 0},
      {"unquoted path", {"FILE " + (dir / "w.wav") + " WAVE", T1, I1}, 0},
      {"unquoted title takes one word", {"TITLE one word", W, T1, I1}, 0},
      {"unknown keyword", {"REM comment", W, T1, I1}, -116},
      {"empty line", {""}, -400},
      {"FILE without type", {"FILE \"" + (dir / "w.wav") + "\""}, -400},
      {"FILE quote not closed", {"FILE \"" + (dir / "w.wav") + " WAVE"}, -400},
      {"FILE empty name", {"FILE \"\" WAVE"}, -400},
      {"TITLE quote not closed", {"TITLE \"abc"}, -400},
      {"TRACK number not numeric", {W, "TRACK one AUDIO"}, -400},
      {"INDEX without time", {W, T1, "INDEX 01"}, -400},
      {"INDEX time not M:S:F", {W, T1, "INDEX 01 00:00"}, -400},
      {"FLAGS without a flag", {W, T1, "FLAGS"}, -400},
      {"FLAGS with an unknown flag", {W, T1, "FLAGS DCP XYZ"}, -400},
      {"FLAGS all four", {W, T1, "FLAGS SCMS pre 4ch DCP", I1}, 0},
      {"CATALOG without number", {"CATALOG"}, -400},
      {"CATALOG twice", {"CATALOG 1234567890123", "CATALOG 1234567890123"}, -401},
      {"ISRC twice", {W, T1, "ISRC ABCDE1234567", "ISRC ABCDE1234567"}, -402},
      {"FLAGS twice", {W, T1, "FLAGS DCP", "FLAGS PRE"}, -402},
      {"PREGAP twice", {W, T1, "PREGAP 0:1:0", "PREGAP 0:1:0"}, -402},
      {"POSTGAP twice", {W, T1, I1, "POSTGAP 0:1:0", "POSTGAP 0:1:0"}, -402},
      {"ISRC after INDEX", {W, T1, I1, "ISRC ABCDE1234567"}, -403},
      {"FLAGS after INDEX", {W, T1, I1, "FLAGS DCP"}, -403},
      {"PREGAP after INDEX", {W, T1, I1, "PREGAP 0:2:0"}, -403},
      {"PREGAP before TRACK", {W, "PREGAP 0:2:0"}, -403},
      {"POSTGAP before INDEX", {W, T1, "POSTGAP 0:2:0"}, -403},
      {"INDEX after POSTGAP", {W, T1, I1, "POSTGAP 0:2:0", "INDEX 02 00:01:00"}, -403},
      {"unknown file type", {"FILE \"" + (dir / "w.wav") + "\" OGG"}, -404},
      {"data file not whole blocks",
       {"FILE \"" + (dir / "odd.bin") + "\" BINARY", "TRACK 1 MODE1/2048", I1, W}, -405},
      {"audio file not whole blocks is fine",
       {"FILE \"" + (dir / "odd.bin") + "\" BINARY", T1, I1, W, "TRACK 2 AUDIO", I1}, 0},
      {"CATALOG 12 digits", {"CATALOG 123456789012"}, -406},
      {"CATALOG with a letter", {"CATALOG 123456789012A"}, -406},
      {"ISRC letters in the first five", {W, T1, "ISRC ABCDE1234567", I1}, 0},
      {"ISRC letter later", {W, T1, "ISRC ABCD1E234567", I1}, -407},
      {"ISRC lower case", {W, T1, "ISRC abcde1234567", I1}, -407},
      {"ISRC 11 characters", {W, T1, "ISRC ABCDE123456", I1}, -407},
      {"minutes 80", {W, T1, "PREGAP 80:00:00"}, -408},
      {"seconds 60", {W, T1, "INDEX 01 00:60:00"}, -408},
      {"frames 75", {W, T1, I1, "POSTGAP 00:00:75"}, -408},
      {"TRACK before FILE", {T1}, -409},
      {"INDEX before TRACK", {W, I1}, -410},
      {"TRACK 0", {W, "TRACK 0 AUDIO"}, -411},
      {"TRACK 100", {W, "TRACK 100 AUDIO"}, -411},
      {"TRACK -1", {W, "TRACK -1 AUDIO"}, -411},
      {"TRACK huge", {W, "TRACK 65537 AUDIO"}, -411},
      {"TRACK numbers skip", {W, T1, I1, "TRACK 3 AUDIO"}, -412},
      {"TRACK numbers repeat", {W, T1, I1, "TRACK 1 AUDIO"}, -412},
      {"first TRACK may be any number", {W, "TRACK 7 AUDIO", I1}, 0},
      {"INDEX 100", {W, T1, I1, "INDEX 100 00:01:00"}, -413},
      {"INDEX numbers skip", {W, T1, I1, "INDEX 03 00:01:00"}, -414},
      {"INDEX times not ascending", {W, T1, I1, "INDEX 02 00:00:00"}, -415},
      {"INDEX past the end of the file", {W, T1, I1, "INDEX 02 00:02:51"}, -416},
      {"INDEX at the end of the file", {W, T1, I1, "INDEX 02 00:02:50"}, 0},
      {"first INDEX 2", {W, T1, "INDEX 02 00:00:00"}, -417},
      {"first INDEX of file not at 0", {W, T1, "INDEX 01 00:00:01"}, -418},
      {"INDEX 00 then 01 in the file", {W, T1, "INDEX 00 00:00:00", "INDEX 01 00:01:00"}, 0},
      {"FILE after a FILE without TRACK", {W, W}, -419},
      {"FILE after a TRACK without INDEX", {W, T1, W}, -420},
      {"TRACK after a TRACK without INDEX", {W, T1, "TRACK 2 AUDIO"}, -420},
      {"TRACK with only INDEX 00", {W, T1, "INDEX 00 00:00:00", "TRACK 2 AUDIO"}, -420},
      {"unknown mode", {R, "TRACK 1 MODE3/2048"}, -123},
      {"two-part pregap too short",
       {R, T1, I1, "TRACK 2 MODE1/2352", "PREGAP 00:02:74", "INDEX 01 00:01:00"}, -313},
      {"no tracks", {}, -424},
      {"last file without tracks", {W, T1, I1, W}, -425},
      {"last track without index", {W, T1}, -426},
      {"last track with only INDEX 00", {W, T1, "INDEX 00 00:00:00"}, -426},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompileLines(c.lines), c.code) << c.name;
  }
}

TEST(CueSheet, TwoPartPregaps) {
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteRaw(dir / "r.bin", 2352 * 1000));
  const std::string R = "FILE \"" + (dir / "r.bin") + "\" BINARY";
  // An audio track, then a Mode 1 track with a three-second pregap: its first
  // 75 frames are in the audio track's form.
  CompiledCueSheet sheet;
  // The pregap of 3 seconds is 225 frames: 75 in the form of track 1, then 150 in that of track 2.
  // INDEX 01 at 00:04:00 is a position in the file, so track 1 owns its first 300 frames.
  ASSERT_EQ(CompileLines({R, "TRACK 1 AUDIO", "INDEX 01 00:00:00", "TRACK 2 MODE1/2352",
                          "PREGAP 00:03:00", "INDEX 01 00:04:00"},
                         &sheet),
            0);
  const DiscLayout* layout = sheet.Layout();
  const TrackInfo& t2 = layout->tracks[1];
  EXPECT_EQ(t2.twoPartFrames, 75);
  EXPECT_EQ(t2.twoPartMode, 0);
  EXPECT_EQ(t2.twoPartBlockSize, 2352);
  // Holds only the second part. The full pregap is this plus twoPartFrames.
  EXPECT_EQ(t2.pregapFrames, 150);
  EXPECT_EQ(t2.dataTrack, 1);
  // Track 2 index 0 at 300, index 1 a 225-frame pregap later; 700 frames of
  // data follow.
  EXPECT_EQ(PointLba(sheet, 2), 300);
  EXPECT_EQ(PointLba(sheet, 3), 525);
  EXPECT_EQ(layout->tracks[0].dataFrames, 300);
  EXPECT_EQ(t2.dataFrames, 700);
  // The file's 1000 frames and the 225 of pregap, which are not taken from the file.
  EXPECT_EQ(sheet.leadOutLba, 1225);

  // Same mode as the previous track, and the first track: plain pregaps.
  ASSERT_EQ(CompileLines({R, "TRACK 1 MODE1/2352", "PREGAP 00:01:00", "INDEX 01 00:00:00",
                          "TRACK 2 MODE1/2352", "PREGAP 00:01:00", "INDEX 01 00:04:00"},
                         &sheet),
            0);
  EXPECT_EQ(sheet.Layout()->tracks[0].twoPartFrames, 0);
  // On the first track the requested 75 frames are added to the 150 it gets anyway.
  EXPECT_EQ(sheet.Layout()->tracks[0].pregapFrames, 225);
  EXPECT_EQ(sheet.Layout()->tracks[1].twoPartFrames, 0);
  // Far below 225 frames, yet accepted: the minimum applies only where the mode changes.
  EXPECT_EQ(sheet.Layout()->tracks[1].pregapFrames, 75);
}

// Lines of one raw file holding `tracks` audio tracks with `indexes` index
// points each (1, 2, ...), a frame apart.
std::vector<std::string> ManyPoints(const std::string& file, int tracks, int indexes) {
  std::vector<std::string> lines = {"FILE \"" + file + "\" BINARY"};
  // Runs on across tracks, because they share one file and positions in it must keep rising.
  int frame = 0;
  for (int t = 1; t <= tracks; ++t) {
    lines.push_back("TRACK " + std::to_string(t) + " AUDIO");
    for (int i = 1; i <= indexes; ++i, ++frame) {
      char buf[64];
      // 75 frames make a second and 4500 a minute: frame 989 becomes 0:13:14.
      std::snprintf(buf, sizeof(buf), "INDEX %d %d:%d:%d", i, frame / 4500, frame / 75 % 60,
                    frame % 75);
      lines.push_back(buf);
    }
  }
  return lines;
}

TEST(CueSheet, CuePointLimits) {
  TempDir dir;
  const std::string file = dir / "big.bin";
  // 1200 frames leave room for all positions used below, so no case fails for passing the end of
  // the file.
  ASSERT_TRUE(cuetest::WriteRaw(file, 2352 * 1200));
  // Points: track 1's index 0, every index, the lead-out.
  // 10 tracks x 99 indexes = 990, + 1 + 1 = 992; 8 more indexes reach 1000.
  auto lines = ManyPoints(file, 10, 99);
  lines.push_back("TRACK 11 AUDIO");
  for (int i = 1; i <= 8; ++i) {
    // Carries on after the 990 positions, 0 to 989, that ManyPoints has used.
    const int frame = 990 + i - 1;
    char buf[64];
    std::snprintf(buf, sizeof(buf), "INDEX %d 0:%d:%d", i, frame / 75, frame % 75);
    lines.push_back(buf);
  }
  CompiledCueSheet sheet;
  ASSERT_EQ(CompileLines(lines, &sheet), 0);
  EXPECT_EQ(sheet.cuePointCount, 1000);
  // One more index: the lead-out becomes the 1001st point.
  lines.push_back("INDEX 9 0:13:23");
  EXPECT_EQ(CompileLines(lines), -421);

  // Catalog, ISRCs and two-part pregaps need entries of the recorder's cue
  // sheet too: 99 tracks of alternating modes with 9 indexes each make 991
  // points, and with catalog, lead-in, ISRC pairs and the extra entry of each
  // two-part pregap 1290 entries, more than the recorder's 1250.
  auto dense = [&](bool extras) {
    std::vector<std::string> out;
    if (extras) out.push_back("CATALOG 1234567890123");
    out.push_back("FILE \"" + file + "\" BINARY");
    int frame = 0;
    for (int t = 1; t <= 99; ++t) {
      // Alternating modes make every pregap after the first track a two-part one, and the 3
      // seconds given below are exactly the shortest allowed.
      out.push_back("TRACK " + std::to_string(t) + (t % 2 ? " MODE1/2352" : " MODE2/2352"));
      // Adds 10 to 99, always two digits, which keeps the ISRC at the required 12 characters.
      if (extras) out.push_back("ISRC ABCDE12345" + std::to_string(10 + t % 90));
      if (t > 1) out.push_back("PREGAP 00:03:00");
      for (int i = 1; i <= 9; ++i, ++frame) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "INDEX %d %d:%d:%d", i, frame / 4500, frame / 75 % 60,
                      frame % 75);
        out.push_back(buf);
      }
    }
    return out;
  };
  ASSERT_EQ(CompileLines(dense(false), &sheet), 0);
  // 891 indexes, 99 index 0 points (track 1 has one without a PREGAP line) and the lead-out.
  EXPECT_EQ(sheet.cuePointCount, 991);
  // 991 points, 2 for the catalog, 1 for the lead-in, 198 for the ISRCs and 98 for the two-part
  // pregaps give 1290. The code is the same as for too many points, though the points alone would
  // fit.
  EXPECT_EQ(CompileLines(dense(true)), -421);
}

TEST(CueSheet, RaisesCompileEventsWhenAsked) {
  // Static, so the callback can reach it without a capture; a lambda with captures would not
  // convert to a plain function pointer. It outlives the test, so it is cleared first for repeated
  // runs.
  static std::vector<int32_t> seen;
  seen.clear();
  SetEventCallback(
      [](intptr_t, const EngineEvent* e) -> int32_t {
        seen.push_back(e->id);
        return 0;
      },
      0);
  TempDir dir;
  ASSERT_TRUE(cuetest::WriteWave(dir / "e.wav", 2352));
  DiscTrackList list;
  list.trackCount = 1;
  list.entries[0] = Wave(dir / "e.wav");
  CompiledCueSheet sheet;
  // Called directly because the Compile helper always passes false for the events flag.
  CompileCueSheet(&sheet, list, false);
  EXPECT_TRUE(seen.empty());
  CompileCueSheet(&sheet, list, true);
  EXPECT_EQ(seen, (std::vector<int32_t>{EVENT_COMPILE_CUESHEET_START, EVENT_COMPILE_CUESHEET_END}));
  // The callback is set for the engine as a whole, so left in place it would still be called by
  // later tests.
  ClearEventCallback();
}

}  // namespace
