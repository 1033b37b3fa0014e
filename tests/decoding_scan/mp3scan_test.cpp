/*
 * Checks the scanner and the stream probe on files built byte by byte, so that frame counts, times
 * and flags are known exactly. Headers and frame sizes are combined into streams, with tags or
 * garbage around them where a test needs it, written to a scratch file and scanned. The scanner
 * reports changes of format as flags and fails on them only when the caller's mask names them,
 * while the probe refuses a change of rate, version or layer by itself. Expected times are frames
 * times samples per frame over the rate, cut to whole milliseconds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/mp3source/mp3_stream_info.h"
#include "decoding/mp3scan/mp3scan.h"
#include "support/mp3_files.h"

namespace {

using scan_test::append_frame;
using scan_test::write_file;

// In these headers the third byte holds the bitrate index in its upper half and the rate index in
// the two bits below; the top two bits of the fourth byte are the channel mode. So 0x90 is index 9
// at 44100 Hz, 0x94 the same index at 48000 Hz, and 0xC0 in the last byte means mono.
constexpr uint32_t kL3_128 = 0xFFFB9000;      // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo
constexpr uint32_t kL3_160 = 0xFFFBA000;      // 160 kbit/s
constexpr uint32_t kL3_128_48k = 0xFFFB9400;  // 48000 Hz
constexpr uint32_t kL3_128_mono = 0xFFFB90C0;
constexpr uint32_t kL2_128 = 0xFFFD8000;
constexpr uint32_t kL1_128 = 0xFFFF4000;

// Owns one context for its lifetime; it must not be copied, as each copy would destroy the same c.
// Several runs may share a Scan, and info then holds the result of the last one.
struct Scan {
  mp3scan_context* c = nullptr;
  mp3_file_info info{};
  Scan() { EXPECT_EQ(mp3scan_create(&c), MP3SCAN_OK); }
  ~Scan() { mp3scan_destroy(c); }
  int32_t run(const std::string& path, uint32_t mask = 0) {
    return mp3scan_scan_file(c, path.c_str(), nullptr, nullptr, &info, mask, 0, 0);
  }
};

// length must be the size that the header implies, or the next header is not where the scanner
// looks for it. For Layer III that is 144 * bitrate / rate without padding: 417 at 128 kbit/s and
// 44100 Hz, 522 at 160 kbit/s, 384 at 48000 Hz.
std::vector<uint8_t> frames(uint32_t header, size_t length, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) append_frame(out, header, length);
  return out;
}

TEST(Mp3Scan, ThousandFramesWithId3v1) {
  std::vector<uint8_t> file = frames(kL3_128, 417, 1000);
  const std::vector<uint8_t> tag = scan_test::id3v1("Title", "Artist", "Album", "1999", "Note", 17);
  file.insert(file.end(), tag.begin(), tag.end());
  Scan s;
  ASSERT_EQ(s.run(write_file("k.mp3", file)), MP3SCAN_OK);
  EXPECT_EQ(s.info.frames, 1000u);
  // 1000 * 1152 / 44100 is 26.1224 seconds, cut to whole milliseconds.
  EXPECT_EQ(s.info.time_ms, 26122u);
  EXPECT_EQ(s.info.bitrate, 128000);
  EXPECT_EQ(s.info.flags, 0xC0u);
  EXPECT_EQ(s.info.level, 1);
  EXPECT_EQ(s.info.layer, 3);
  EXPECT_EQ(s.info.sample_rate, 44100);
  EXPECT_EQ(s.info.mode, 0);
  EXPECT_EQ(s.info.channels, 2);
  ASSERT_NE(s.info.title, nullptr);
  EXPECT_STREQ(s.info.title, "Title");
  EXPECT_STREQ(s.info.artist, "Artist");
  EXPECT_STREQ(s.info.album, "Album");
  EXPECT_STREQ(s.info.year, "1999");
  EXPECT_STREQ(s.info.comment, "Note");
  EXPECT_EQ(s.info.genre, 17);
}

TEST(Mp3Scan, VariableBitrateUsesTheDataSizeWithoutTags) {
  std::vector<uint8_t> file = scan_test::id3v2(500);
  for (int i = 0; i < 50; ++i) {
    append_frame(file, kL3_128, 417);
    append_frame(file, kL3_160, 522);
  }
  const std::vector<uint8_t> tag = scan_test::id3v1("t", "", "", "", "", 0);
  file.insert(file.end(), tag.begin(), tag.end());
  Scan s;
  ASSERT_EQ(s.run(write_file("vbr.mp3", file)), MP3SCAN_OK);
  EXPECT_EQ(s.info.frames, 100u);
  EXPECT_EQ(s.info.flags, MP3SCAN_BITRATE_CHANGED | MP3SCAN_ID3V1 | MP3SCAN_ID3V2);
  const double seconds = 100 * 1152 / 44100.0;
  const double data = 50 * (417 + 522);
  // 46950 bytes of frames over 2.612 seconds give 143784 bit/s. The plain mean of the two bitrates
  // would be 144000, and counting the tags' bytes would raise the result, so the exact comparison
  // tells these apart.
  EXPECT_EQ(s.info.bitrate, static_cast<int32_t>(data * 8 / seconds));
}

TEST(Mp3Scan, ChangesAreFlaggedAndTheMaskStopsTheScan) {
  struct Case {
    const char* what;
    uint32_t second;
    size_t second_length;
    uint32_t flag;
  } cases[] = {
      {"rate", kL3_128_48k, 384, MP3SCAN_RATE_CHANGED},
      {"mode", kL3_128_mono, 417, MP3SCAN_MODE_CHANGED},
      {"layer", kL2_128, 417, MP3SCAN_LAYER_CHANGED | MP3SCAN_BITRATE_CHANGED},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = frames(kL3_128, 417, 5);
    for (int i = 0; i < 5; ++i) append_frame(file, c.second, c.second_length);
    const std::string path = write_file("change.mp3", file);
    Scan s;
    ASSERT_EQ(s.run(path), MP3SCAN_OK) << c.what;
    EXPECT_EQ(s.info.flags, c.flag) << c.what;
    // Without a mask a change does not end the scan, so the five frames after it are counted as
    // well.
    EXPECT_EQ(s.info.frames, 10u) << c.what;
    EXPECT_EQ(s.run(path, c.flag), MP3SCAN_CHANGED) << c.what;
  }
  // The tag bits belong to the flag word: a mask that names them stops the
  // scan at the first frame, even of a one-frame file.
  std::vector<uint8_t> tagged = frames(kL3_128, 417, 1);
  const std::vector<uint8_t> tag = scan_test::id3v1("T", "A", "B", "2000", "C", 1);
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  {
    Scan s;
    const std::string path = write_file("tagged.mp3", tagged);
    EXPECT_EQ(s.run(path, MP3SCAN_ID3V1), MP3SCAN_CHANGED);
    // This file has no ID3v2 tag, so a mask with that bit alone matches nothing and the scan runs
    // to its end.
    EXPECT_EQ(s.run(path, MP3SCAN_ID3V2), MP3SCAN_OK);
  }
  // A changed field is not reported; the rest still is.
  std::vector<uint8_t> file = frames(kL3_128, 417, 3);
  append_frame(file, kL3_128_48k, 384);
  Scan s;
  ASSERT_EQ(s.run(write_file("rate.mp3", file)), MP3SCAN_OK);
  EXPECT_EQ(s.info.sample_rate, -1);
  EXPECT_EQ(s.info.layer, 3);
  EXPECT_EQ(s.info.bitrate, 128000);  // the bitrate index did not change
}

TEST(Mp3Scan, FileWithoutFramesReportsUnknowns) {
  std::vector<uint8_t> file(5000, 'x');
  Scan s;
  // Finding no frame is not an error: the scan succeeds, the counts are 0 and the format fields
  // -1, so a caller has to look at frames before using them.
  ASSERT_EQ(s.run(write_file("none.mp3", file)), MP3SCAN_OK);
  EXPECT_EQ(s.info.frames, 0u);
  EXPECT_EQ(s.info.time_ms, 0u);
  for (int32_t v : {s.info.level, s.info.layer, s.info.bitrate, s.info.sample_rate, s.info.mode,
                    s.info.channels}) {
    EXPECT_EQ(v, -1);
  }
  // Without a tag the text pointers are null, while an empty field of a tag that is there gives an
  // empty string, as the album in the next test does.
  EXPECT_EQ(s.info.title, nullptr);
  ASSERT_EQ(s.run(write_file("empty.mp3", {})), MP3SCAN_OK);
  EXPECT_EQ(s.info.frames, 0u);
}

TEST(Mp3Scan, Id3v1TextsLoseTrailingSpaces) {
  std::vector<uint8_t> file = frames(kL3_128, 417, 3);
  const std::vector<uint8_t> tag = scan_test::id3v1(
      "Padded title                  ", "A B  ", "", "2020", "thirty characters of comment!!", 255);
  file.insert(file.end(), tag.begin(), tag.end());
  Scan s;
  ASSERT_EQ(s.run(write_file("pad.mp3", file)), MP3SCAN_OK);
  EXPECT_STREQ(s.info.title, "Padded title");
  EXPECT_STREQ(s.info.artist, "A B");
  EXPECT_STREQ(s.info.album, "");
  // The comment fills all 30 bytes of its field, which leaves no room for a terminator in the
  // file; the text must still end there and not run on into the genre byte.
  EXPECT_STREQ(s.info.comment, "thirty characters of comment!!");
  // The genre byte is taken as unsigned: 255 must not come out as -1.
  EXPECT_EQ(s.info.genre, 255);
}

TEST(Mp3Scan, FramesAmongGarbageTagsAndCutEnds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t frames;
    uint32_t time_ms;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> f(100, 'g');
    std::vector<uint8_t> body = frames(kL3_128, 417, 10);
    f.insert(f.end(), body.begin(), body.end());
    // 10 * 1152 / 44100 is 261.2 ms. The garbage must add neither frames nor time.
    cases.push_back({"garbage first", f, 10, 261});
  }
  {
    std::vector<uint8_t> f = scan_test::id3v2(1000);
    std::vector<uint8_t> body = frames(kL3_128, 417, 10);
    f.insert(f.end(), body.begin(), body.end());
    cases.push_back({"id3v2", f, 10, 261});
  }
  {
    std::vector<uint8_t> f = frames(kL3_128, 417, 10);
    // The header announces 417 bytes but the file ends after 7, so the frame is not counted.
    f.insert(f.end(), {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3});  // a frame cut short
    cases.push_back({"cut last frame", f, 10, 261});
  }
  {
    std::vector<uint8_t> f = frames(kL3_128, 417, 5);
    f.insert(f.end(), {0xFF, 0xFB, 0x00, 0x00});  // free format: skipped
    std::vector<uint8_t> body = frames(kL3_128, 417, 5);
    f.insert(f.end(), body.begin(), body.end());
    cases.push_back({"invalid header between frames", f, 10, 261});
  }
  {
    std::vector<uint8_t> f = frames(kL3_128, 417, 1);
    const std::vector<uint8_t> tag = scan_test::id3v1("one", "", "", "", "", 0);
    f.insert(f.end(), tag.begin(), tag.end());
    cases.push_back({"single frame before ID3v1", f, 1, 26});
  }
  cases.push_back({"layer I", frames(kL1_128, 136, 100), 100, 870});
  cases.push_back({"layer II", frames(kL2_128, 417, 100), 100, 2612});
  {
    std::vector<uint8_t> f = scan_test::id3v2(100000);  // larger than the file
    // The tag's stated size now points far beyond the 2000 bytes left. The scan has to end with
    // nothing found instead of failing.
    f.resize(2000);
    cases.push_back({"id3v2 past the end", f, 0, 0});
  }
  for (const Case& c : cases) {
    Scan s;
    ASSERT_EQ(s.run(write_file("case.mp3", c.file)), MP3SCAN_OK) << c.what;
    EXPECT_EQ(s.info.frames, c.frames) << c.what;
    EXPECT_EQ(s.info.time_ms, c.time_ms) << c.what;
  }
}

TEST(Mp3Scan, OpenFailures) {
  Scan s;
  // A missing file and one that exists but cannot be scanned, such as a directory, have different
  // codes.
  EXPECT_EQ(s.run(scan_test::temp_dir() + "/does-not-exist.mp3"), MP3SCAN_NOT_FOUND);
  EXPECT_EQ(s.run(scan_test::temp_dir()), MP3SCAN_CANNOT_OPEN);
  // Pipes and devices are refused without waiting on them.
  const std::string fifo = scan_test::temp_dir() + "/song.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    EXPECT_EQ(s.run(path), MP3SCAN_CANNOT_OPEN) << path;
    EXPECT_EQ(GetMp3StreamInfo(path.c_str(), nullptr), 0) << path;
  }
  EXPECT_EQ(s.info.frames, 0u);
  // info starts out zeroed, so the -1 shows that a failed scan writes the unknown values itself.
  EXPECT_EQ(s.info.level, -1);
  // The context scans again after a failure.
  ASSERT_EQ(s.run(write_file("again.mp3", frames(kL3_128, 417, 2))), MP3SCAN_OK);
  EXPECT_EQ(s.info.frames, 2u);
}

TEST(Mp3StreamInfoProbe, FillsTheRecordAndRefusesFormatChanges) {
  std::vector<uint8_t> file = frames(kL3_128, 417, 20);
  const std::vector<uint8_t> tag = scan_test::id3v1("Song", "Band", "Disc", "2003", "", 3);
  file.insert(file.end(), tag.begin(), tag.end());
  Mp3StreamInfo info{};
  // Filled in beforehand to show that an empty field of a tag that is present overwrites the
  // caller's text.
  std::strcpy(info.comment, "kept");
  ASSERT_EQ(GetMp3StreamInfo(write_file("info.mp3", file).c_str(), &info), 1);
  EXPECT_EQ(info.level, 1);
  EXPECT_EQ(info.layer, 3);
  EXPECT_EQ(info.bitrate, 128000);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 20);
  EXPECT_EQ(info.durationMs, 522);
  EXPECT_EQ(info.flags, 0xC0);
  EXPECT_STREQ(info.title, "Song");
  EXPECT_STREQ(info.artist, "Band");
  EXPECT_STREQ(info.year, "2003");
  EXPECT_STREQ(info.comment, "");  // found (empty) in the tag
  EXPECT_EQ(info.genre, 3);

  // Without a tag the caller's texts stay.
  Mp3StreamInfo untagged{};
  std::strcpy(untagged.title, "caller");
  ASSERT_EQ(GetMp3StreamInfo(write_file("untagged.mp3", frames(kL3_128, 417, 3)).c_str(), &untagged), 1);
  EXPECT_STREQ(untagged.title, "caller");
  // The record is optional: with null only the verdict is returned.
  EXPECT_EQ(GetMp3StreamInfo(write_file("untagged.mp3", frames(kL3_128, 417, 3)).c_str(), nullptr), 1);

  // A change of format is refused: the sample rate, the MPEG version (44100 Hz
  // MPEG-1 then 22050 Hz MPEG-2, the same rate index) or the layer. A change
  // of mode or bitrate alone is accepted.
  struct Change {
    const char* what;
    uint32_t header;
    size_t length;
    int32_t result;
  } changes[] = {
      {"sample rate", kL3_128_48k, 384, 0},
      {"version", 0xFFF38000, 208, 0},  // MPEG-2 Layer III, 64 kbit/s, 22050 Hz
      {"layer", kL2_128, 417, 0},
      {"mode", kL3_128_mono, 417, 1},
      {"bitrate", kL3_160, 522, 1},
  };
  for (const Change& c : changes) {
    std::vector<uint8_t> changing = frames(kL3_128, 417, 5);
    for (int i = 0; i < 3; ++i) append_frame(changing, c.header, c.length);
    EXPECT_EQ(GetMp3StreamInfo(write_file("changing.mp3", changing).c_str(), &info), c.result)
        << c.what;
  }

  Mp3StreamInfo none{};
  // A file without frames still returns 1, so success alone does not mean there is audio: frames
  // is 0 and the format fields are -1.
  ASSERT_EQ(GetMp3StreamInfo(write_file("noframes.mp3", std::vector<uint8_t>(3000, 'z')).c_str(), &none), 1);
  EXPECT_EQ(none.frames, 0);
  EXPECT_EQ(none.sampleRate, -1);
  EXPECT_EQ(none.channels, -1);
  EXPECT_EQ(GetMp3StreamInfo((scan_test::temp_dir() + "/missing.mp3").c_str(), &none), 0);
}

}  // namespace
