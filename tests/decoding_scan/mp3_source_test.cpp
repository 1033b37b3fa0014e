// The MP3 track source: what the recording reads for an MP3 track.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoding/mp3source/mp3_stream_info.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_source.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "support/mp3_files.h"

namespace {

using scan_test::read_all;
using scan_test::run;
using scan_test::temp_dir;

// At 44100 Hz a Layer III frame holds 1152 samples per channel: 2304 samples or 4608 bytes of
// 16-bit stereo, the units that the tests below count in.
std::string make_mp3(const std::string& name, int channels, const std::string& lame,
                     double seconds = 2) {
  return scan_test::make_mp3(name, 44100, channels, lame, seconds);
}

std::vector<int16_t> mpg123_stereo(const std::string& mp3) { return scan_test::mpg123_pcm(mp3); }
// A mono song decoded to two channels, so that its samples line up one to one with what the source
// serves.
std::vector<int16_t> mpg123_forced_stereo(const std::string& mp3) {
  return scan_test::mpg123_pcm(mp3, "--stereo");
}

// Both arrays must hold n samples. The subtraction is done in int, so even 32767 against -32768
// gives 65535 without overflow.
int max_difference(const int16_t* a, const int16_t* b, size_t n) {
  int worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Turns a thrown engine error into its code, and no error into 0. The code is read before the
// error is freed; exceptions of other types pass through.
int32_t caught_code(const std::function<void()>& f) {
  try {
    f();
  } catch (MSGVEC* e) {
    const int32_t code = e->code;
    FreeEngineError(e);
    return code;
  }
  return 0;
}

// bytes must be even, as the buffer is sized in whole 16-bit samples. Without ok a failed Read
// fails the test; with ok the result goes to the caller, who expects the failure.
std::vector<int16_t> read_pcm(CFileSource& s, size_t bytes, int32_t* ok = nullptr) {
  std::vector<int16_t> pcm(bytes / 2);
  const int32_t r = s.Read(pcm.data(), static_cast<uint32_t>(bytes));
  if (ok) *ok = r;
  else EXPECT_EQ(r, 1);
  return pcm;
}

TEST(Mp3Source, ServesFramesInAnyPiecesAsMpg123DecodesThem) {
  const std::string mp3 = make_mp3("st128", 2, "-b 128 -t");
  const std::vector<int16_t> ref = mpg123_stereo(mp3);
  // Pieces smaller than a frame, exactly a frame, and across frames.
  for (uint32_t piece : {100u, 4608u, 5000u, 2352u * 4}) {
    CMp3FileSource s(mp3.c_str(), 0, -1);
    std::vector<int16_t> got;
    const size_t total = ref.size() * 2;  // the last frame included
    for (size_t done = 0; done < total;) {
      // The last piece is cut to what remains: a source opened with length -1 throws when it is
      // read past the last frame, as the check after the loop shows.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, total - done));
      std::vector<int16_t> part = read_pcm(s, n);
      got.insert(got.end(), part.begin(), part.end());
      done += n;
    }
    EXPECT_LE(max_difference(got.data(), ref.data(), got.size()), 1) << piece;
    // Nothing is left to decode.
    EXPECT_EQ(caught_code([&] { read_pcm(s, 4); }), ERR_BUGCHECK) << piece;
  }
}

TEST(Mp3Source, SeeksAreRefusedAndChangeNothing) {
  const std::string mp3 = make_mp3("st128", 2, "-b 128 -t");
  const std::vector<int16_t> ref = mpg123_stereo(mp3);
  CMp3FileSource s(mp3.c_str(), 0, -1);
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(read_all(mp3).size()));
  std::vector<int16_t> a = read_pcm(s, 1000);
  EXPECT_EQ(s.SeekBegin(0), 0);
  EXPECT_EQ(s.SeekCurrent(-1000), 0);
  EXPECT_EQ(s.SeekEnd(0), 0);
  // The first read took 500 samples, so this one must go on at ref[500]. Its 9000 bytes cross two
  // frame ends, at 4608 and 9216; a seek that moved anything would shift the comparison.
  std::vector<int16_t> b = read_pcm(s, 9000);
  EXPECT_LE(max_difference(a.data(), ref.data(), a.size()), 1);
  EXPECT_LE(max_difference(b.data(), ref.data() + a.size(), b.size()), 1);
}

TEST(Mp3Source, CorruptFrameBecomesExactlyOneFrameOfSilence) {
  const std::string mp3 = make_mp3("st128", 2, "-b 128 -t");
  std::vector<uint8_t> file = read_all(mp3);
  // The tenth frame's big_values above 288: a bitstream error of that frame.
  size_t at = 0;
  // 144 * 128000 / 44100 is 417.96, so a frame has 417 bytes, plus one when the padding bit of its
  // third byte is set. The walk can start at byte 0 because -t leaves out the Info frame and no
  // tag is asked for.
  for (int i = 0; i < 9; ++i) at += 417 + ((file[at + 2] >> 1) & 1);
  ASSERT_EQ(file[at], 0xFF);
  // The side information starts after the 4-byte header. Its first 32 bits are main_data_begin
  // (9), private bits (3), scfsi (8) and part2_3_length (12), so the nine bits of big_values fill
  // byte 8 and the top bit of byte 9. Setting them all gives 511.
  file[at + 8] = 0xFF;
  file[at + 9] |= 0x80;
  const std::string bad = scan_test::write_file("corrupt.mp3", file);
  const std::vector<int16_t> ref = mpg123_stereo(mp3);

  CMp3FileSource s(bad.c_str(), 0, -1);
  std::vector<int16_t> got = read_pcm(s, 20 * 4608);
  EXPECT_LE(max_difference(got.data(), ref.data(), 9 * 2304), 1);
  // The tenth frame is samples 20736 to 23039. The silence must fill exactly that span, or all
  // later audio would be shifted against the reference.
  for (size_t i = 9 * 2304; i < 10 * 2304; ++i) ASSERT_EQ(got[i], 0) << i;
  // Two frames on, the decoder is back in step (the next may lack its reservoir).
  EXPECT_LE(max_difference(got.data() + 12 * 2304, ref.data() + 12 * 2304, 8 * 2304), 1);
}

TEST(Mp3Source, MonoFramesAreServedOnBothChannels) {
  const std::string mp3 = make_mp3("mono", 1, "-b 96 -t");
  const std::vector<int16_t> ref = mpg123_forced_stereo(mp3);
  CMp3FileSource s(mp3.c_str(), 0, -1);
  std::vector<int16_t> got = read_pcm(s, 40 * 4608);
  ASSERT_GE(ref.size(), got.size());
  // Samples are interleaved, so each pair is the left and right value of one moment.
  for (size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]) << i;
  EXPECT_LE(max_difference(got.data(), ref.data(), got.size()), 1);
}

TEST(Mp3Source, DeliversExactlyTheAnnouncedLength) {
  const std::string mp3 = make_mp3("st128", 2, "-b 128 -t");
  const std::vector<int16_t> ref = mpg123_stereo(mp3);
  const int64_t decodable = static_cast<int64_t>(ref.size()) * 2;
  struct Case {
    const char* what;
    int64_t length;
  } cases[] = {
      {"shorter: frames dropped", decodable - 3 * 4608},
      {"longer: silence padded", decodable + 5 * 4608 + 100},
      {"not a whole frame", decodable - 1234},
  };
  // The lengths differ from the decodable size by -13824, +23140 and -1234 bytes; the last ends in
  // the middle of a frame, 617 samples early.
  for (const Case& c : cases) {
    CMp3FileSource s(mp3.c_str(), 0, c.length);
    std::vector<int16_t> got = read_pcm(s, static_cast<size_t>(c.length));
    const size_t common = std::min(got.size(), ref.size()) - 2304;
    EXPECT_LE(max_difference(got.data(), ref.data(), common), 1) << c.what;
    // Runs only for the longer case, where 11570 samples lie past the decoded audio.
    for (size_t i = ref.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << c.what << i;
    // Nothing past the announced length.
    int32_t ok = 1;
    // With an announced length the end shows as a Read that returns 0, while an unbounded source
    // throws ERR_BUGCHECK there.
    read_pcm(s, 2, &ok);
    EXPECT_EQ(ok, 0) << c.what;
  }
}

TEST(Mp3Source, UnboundedReadPastTheFileIsABugcheck) {
  const std::string mp3 = make_mp3("short", 2, "-b 128 -t", 0.2);
  CMp3FileSource s(mp3.c_str(), 0, -1);
  std::vector<uint8_t> buf(4608);
  EXPECT_EQ(caught_code([&] {
              // 0.2 seconds make about ten frames, so a hundred reads of one frame each are sure
              // to run off the end.
              for (int i = 0; i < 100; ++i) s.Read(buf.data(), 4608);
            }),
            ERR_BUGCHECK);
}

TEST(Mp3Source, ConstructionFailuresThrowTheBasesCodes) {
  // The file is opened in the constructor, so a missing path shows up here and not at the first
  // Read.
  EXPECT_EQ(caught_code([] { CMp3FileSource s("/nonexistent/file.mp3", 0, -1); }), ERR_OPEN_FILE);
}

TEST(Mp3Source, SeamMakesTheProbeAndTheSourceWork) {
  // The probe below works on MP3 files through this registration, so it has to come first; the
  // last line of the test takes it back.
  RegisterMp3Decoding();
  const std::string mp3 = make_mp3("seam", 2, "-b 160");  // with the Xing frame
  int64_t offset = -1, length = -1;
  ASSERT_EQ(ProbeAudioFile(mp3.c_str(), FILE_KIND_MP3, &offset, &length), 0);
  Mp3StreamInfo info{};
  ASSERT_EQ(GetMp3StreamInfo(mp3.c_str(), &info), 1);
  EXPECT_EQ(offset, 0);
  // Every audio frame; the Xing frame is none and decodes to nothing.
  const std::vector<int16_t> ref = mpg123_stereo(mp3);
  EXPECT_EQ(length, info.frames * 4608LL);
  EXPECT_EQ(length, static_cast<int64_t>(ref.size()) * 2);
  // The factory gets the probe's own offset and length, so the two must agree on which frames are
  // audio for the full read below to succeed.
  std::unique_ptr<CFileSource> s(CreateFileSource(mp3.c_str(), FILE_KIND_MP3, offset, length));
  ASSERT_NE(s, nullptr);
  std::vector<int16_t> got = read_pcm(*s, static_cast<size_t>(length));
  EXPECT_LE(max_difference(got.data(), ref.data(), got.size()), 1);
  // A mono file is refused by the probe.
  EXPECT_EQ(ProbeAudioFile(make_mp3("monoprobe", 1, "-b 128").c_str(), FILE_KIND_MP3, &offset,
                           &length),
            ERR_MP3_INVALID);
  RegisterMp3Support(nullptr);
}

}  // namespace
