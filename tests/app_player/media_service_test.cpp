// The media service on the null sink and the platform's manual clock, over
// songs made by sox and lame and checked against ffprobe, the files' samples
// and the project's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/media/media_service.h"
#include "decoding/meminput/mem_input.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "platform/kernel.h"
#include "support/support.h"

using namespace media;

using testsupport::ShellQuote;

namespace {

// Runs real songs through a SinkMediaService on a NullSink and compares what comes out with
// independent sources: ffprobe for lengths, the WAV bytes or DecodeWhole for samples, a manual
// clock for positions. The songs are encoded once for the MediaSongs suite and read by its tests.
// Playing writes to the sink in the background, so a test waits on the sink before it takes
// samples or moves the clock. The plain MediaService tests need no encoder: they build small files
// from bytes and cover refusals, odd headers, calls without a song and the ALSA sink.
struct ClockScope {
  platform::ManualClock clock;
  ClockScope() { platform::SetClock(&clock); }
  // The body runs before the member is destroyed, so the platform has dropped its pointer by the
  // time the clock goes away.
  ~ClockScope() { platform::SetClock(nullptr); }
};

// rate and channels must agree with what the command in make writes, because the tests compute
// frame counts from them. mpeg picks the source of the expected samples and the tolerance on the
// length.
struct Song {
  const char* name;
  const char* make;  // shell command; %s is the output path
  bool mpeg;
  uint32_t rate;
  uint32_t channels;
};

// Four seconds of a sweep, so every format has real content.
const Song kSongs[] = {
    {"wav44s.wav", "sox -n -b 16 -r 44100 -c 2 %s synth 4 sine 200-2000", false, 44100, 2},
    {"wav48m.wav", "sox -n -b 16 -r 48000 -c 1 %s synth 4 sine 300-900", false, 48000, 1},
    {"mp3_44.mp3", "sox -n -b 16 -r 44100 -c 2 %s.wav synth 4 sine 200-2000 && lame --quiet -b 128 %s.wav %s", true,
     44100, 2},
    {"mp3_48.mp3", "sox -n -b 16 -r 48000 -c 2 %s.wav synth 4 sine 200-2000 && lame --quiet -b 160 %s.wav %s", true,
     48000, 2},
    {"mp3_22.mp3", "sox -n -b 16 -r 22050 -c 2 %s.wav synth 4 sine 200-2000 && lame --quiet -b 64 %s.wav %s", true,
     22050, 2},
    {"mp3_mono.mp3", "sox -n -b 16 -r 44100 -c 1 %s.wav synth 4 sine 200-2000 && lame --quiet -m m -b 96 %s.wav %s",
     true, 44100, 1},
    {"mp3_vbr.mp3", "sox -n -b 16 -r 44100 -c 2 %s.wav synth 4 sine 200-2000 && lame --quiet -V 2 %s.wav %s", true,
     44100, 2},
};

// Puts the shell-quoted path in place of each "%s" and copies the rest. In "%s.wav" the suffix
// follows the quoted path directly, so the shell reads both as one word: the intermediate WAV
// lands beside the MP3.
std::string Expand(const char* pattern, const std::string& path) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // At a final '%' p[1] is the terminating null, so the character is copied as it is and nothing
    // past the end is read.
    if (p[0] == '%' && p[1] == 's') {
      out += ShellQuote(path);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

class MediaSongs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir("player-media");
    for (const Song& s : kSongs) {
      const auto r = testsupport::Run(Expand(s.make, *dir / s.name));
      ASSERT_EQ(r.status, 0) << s.make << "\n" << r.output;
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("ffprobe");
  }
  static std::string Path(const Song& s) { return *dir / s.name; }
  // Owned by the suite: set in SetUpTestSuite, deleted with its songs in TearDownTestSuite, null
  // outside that span. Path() may be called only in between.
  static testsupport::TempDir* dir;
};
testsupport::TempDir* MediaSongs::dir = nullptr;

// The csv=p=0 option leaves just the number in the output. atof turns text without a number into
// 0, so a failed probe also shows up as a length mismatch in the caller.
double FfprobeSeconds(const std::string& path) {
  const auto r = testsupport::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(path), false);
  EXPECT_EQ(r.status, 0);
  return std::atof(r.output.c_str());
}

// The whole song through the project's decoder, in the song's channel count.
std::vector<int16_t> DecodeWhole(const std::string& path, uint32_t channels) {
  // The pipeline is fed on demand: a request for data gets the next 4096 bytes, the first request
  // after the last byte gets the end mark, and a further one ends the loop.
  afw_pipeline* p = OpenMp3StreamPipeline();
  EXPECT_NE(p, nullptr);
  const auto bytes = testsupport::ReadFileBytes(path);
  std::vector<int16_t> out;
  size_t fed = 0;
  bool ended = false;
  int16_t pcm[4608];
  for (;;) {
    // The capacity is passed in bytes, 9216 here, not as 4608 samples.
    const int32_t r = afw_decode_frame(p, pcm, sizeof pcm);
    if (r == AFW_OK) {
      const uint32_t inCh = p->format.channels;
      // Picks the wanted channels out of interleaved frames. With two decoded channels, frame 5
      // and channel 1 read pcm[11]; with one, sample i serves each output channel.
      for (uint32_t i = 0; i < p->format.samples; ++i)
        for (uint32_t c = 0; c < channels; ++c) out.push_back(pcm[i * inCh + (inCh == 1 ? 0 : c)]);
      continue;
    }
    // An error ends the loop like the end of the stream does. Output cut short this way is caught
    // by the size check in the caller.
    if (r != AFW_ERR_NEED_DATA) break;
    if (fed < bytes.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, bytes.size() - fed));
      afw_input_control(p, MEM_INPUT_WRITE, const_cast<uint8_t*>(bytes.data() + fed), n);
      fed += n;
    } else if (!ended) {
      // Sent once only; without the flag a decoder that keeps asking for data would hold the loop
      // here forever.
      afw_input_control(p, MEM_INPUT_END, nullptr, 0);
      ended = true;
    } else {
      break;
    }
  }
  afw_input_stop(p);
  afw_input_close(p);
  afw_pipeline_destroy(p);
  return out;
}

uint64_t Position(MediaService& m) {
  uint64_t ms = 0;
  EXPECT_TRUE(m.PositionMs(&ms));
  return ms;
}
Mode ModeOf(MediaService& m) {
  Mode mode = Mode::NotReady;
  EXPECT_TRUE(m.GetMode(&mode));
  return mode;
}

}  // namespace

TEST_F(MediaSongs, LengthMatchesFfprobeWithinOneFrame) {
  for (const Song& s : kSongs) {
    SinkMediaService m(std::make_unique<NullSink>());
    ASSERT_EQ(m.Open(Path(s)), 0) << s.name << ": " << m.LastError();
    uint64_t ms = 0;
    ASSERT_TRUE(m.LengthMs(&ms));
    // An MPEG Layer III frame has 1152 samples per channel from 32000 Hz up and 576 below, which
    // is 24 ms at 48000 Hz and about 26.1 ms at both 44100 and 22050 Hz. A WAV may differ by 1 ms,
    // the rounding of the length to whole milliseconds.
    const double frameMs = s.mpeg ? (s.rate >= 32000 ? 1152.0 : 576.0) * 1000.0 / s.rate : 1.0;
    EXPECT_NEAR(static_cast<double>(ms), FfprobeSeconds(Path(s)) * 1000.0, frameMs) << s.name;
  }
}

TEST_F(MediaSongs, DeliversTheFilesSamplesOrTheDecodersOutput) {
  for (const Song& s : kSongs) {
    auto sink = std::make_unique<NullSink>(true);
    // Taken before the move, since the service owns the sink afterwards. The pointer is good as
    // long as m lives.
    NullSink* null = sink.get();
    SinkMediaService m(std::move(sink));
    ASSERT_EQ(m.Open(Path(s)), 0) << s.name;
    m.Play();
    // No song here reaches this frame count, so the wait lasts until the whole song has been
    // handed over, not until some number of frames.
    null->WaitWritten(~0ull);
    const std::vector<int16_t> got = null->TakePcm();
    std::vector<int16_t> want;
    if (s.mpeg) {
      want = DecodeWhole(Path(s), s.channels);
    } else {
      const auto bytes = testsupport::ReadFileBytes(Path(s));
      // The samples follow a 44-byte header and take two bytes each: four seconds of 44100 Hz
      // stereo are 705600 bytes, or 352800 samples.
      want.resize((bytes.size() - 44) / 2);
      std::memcpy(want.data(), bytes.data() + 44, want.size() * 2);
    }
    // The service ends at the song's length; the decoder may run a little past it.
    uint64_t ms = 0;
    m.LengthMs(&ms);
    // Multiplying before dividing keeps the part below a second: 4000 ms at 44100 Hz give 176400
    // frames, and twice as many samples in stereo.
    const size_t frames = static_cast<size_t>(ms * s.rate / 1000);
    ASSERT_EQ(got.size(), frames * s.channels) << s.name;
    // Must come before the resize, which would otherwise fill a short expectation with zeros and
    // hide that samples are missing.
    ASSERT_GE(want.size(), got.size()) << s.name;
    want.resize(got.size());
    EXPECT_TRUE(got == want) << s.name;
  }
}

TEST_F(MediaSongs, PositionFollowsTheClockAndSeeksLandWhereAsked) {
  for (const Song& s : kSongs) {
    // Declared before the service and so destroyed after it: the service does not outlive the
    // clock it reads. Each song also starts with a fresh clock.
    ClockScope clock;
    auto sink = std::make_unique<NullSink>();
    NullSink* null = sink.get();
    SinkMediaService m(std::move(sink));
    ASSERT_EQ(m.Open(Path(s)), 0) << s.name;
    EXPECT_EQ(ModeOf(m), Mode::Stopped);
    m.Play();
    null->WaitWritten(~0ull);
    // The whole song is already written, yet the position is 0: it counts what the clock says has
    // been played, not what the sink has taken.
    EXPECT_EQ(Position(m), 0u) << s.name;
    clock.clock.Advance(1000);
    EXPECT_EQ(Position(m), 1000u) << s.name;
    EXPECT_EQ(ModeOf(m), Mode::Playing);

    // Paused: the clock moves, the position does not; resumed: it goes on.
    m.Pause();
    EXPECT_EQ(ModeOf(m), Mode::Paused);
    clock.clock.Advance(700);
    EXPECT_EQ(Position(m), 1000u) << s.name;
    m.Resume();
    null->WaitWritten(~0ull);
    clock.clock.Advance(500);
    // 1000 ms before the pause plus 500 ms after it; the 700 ms spent paused are not counted.
    EXPECT_EQ(Position(m), 1500u) << s.name;

    m.SeekMs(2500);
    EXPECT_EQ(Position(m), 2500u) << s.name;
    EXPECT_EQ(ModeOf(m), Mode::Stopped);
    // A seek leaves the service stopped, so playback has to be started again; the position then
    // runs on from 2500.
    m.Play();
    null->WaitWritten(~0ull);
    clock.clock.Advance(250);
    EXPECT_EQ(Position(m), 2750u) << s.name;

    m.SeekToStart();
    EXPECT_EQ(Position(m), 0u);
    uint64_t len = 0;
    m.LengthMs(&len);
    m.SeekToEnd();
    EXPECT_EQ(Position(m), len);

    // Played to the end: the mode turns to stopped there.
    m.SeekMs(len - 300);
    m.Play();
    null->WaitWritten(~0ull);
    // Goes 700 ms past the end, so the position must be held at the length.
    clock.clock.Advance(1000);
    EXPECT_EQ(ModeOf(m), Mode::Stopped) << s.name;
    EXPECT_EQ(Position(m), len) << s.name;
  }
}

TEST_F(MediaSongs, DeviceChosenByContentNotByExtension) {
  // A WAV named .mp3 and an MP3 named .WAV still play as what they are.
  const std::string wavAsMp3 = *dir / "really_wave.mp3";
  const std::string mp3AsWav = *dir / "really_mpeg.WAV";
  // Relies on the order of kSongs: entry 0 is a WAV and entry 2 an MP3, both 44100 Hz stereo.
  ASSERT_EQ(testsupport::Run("cp " + ShellQuote(Path(kSongs[0])) + " " + ShellQuote(wavAsMp3)).status, 0);
  ASSERT_EQ(testsupport::Run("cp " + ShellQuote(Path(kSongs[2])) + " " + ShellQuote(mp3AsWav)).status, 0);
  EXPECT_EQ(SniffSongKind(wavAsMp3), SongKind::Wav);
  EXPECT_EQ(SniffSongKind(mp3AsWav), SongKind::Mpeg);
  for (const std::string& p : {wavAsMp3, mp3AsWav}) {
    SinkMediaService m(std::make_unique<NullSink>());
    EXPECT_EQ(m.Open(p), 0) << p << ": " << m.LastError();
    uint64_t ms = 0;
    EXPECT_TRUE(m.LengthMs(&ms));
    // The margin is a little more than two MP3 frames at 44100 Hz (about 52 ms), because the
    // encoder pads the four seconds.
    EXPECT_NEAR(static_cast<double>(ms), 4000.0, 60.0) << p;
  }
}

TEST(MediaService, BadFilesAreRefusedWithAReason) {
  testsupport::TempDir dir("player-bad");
  // Only its first 20 bytes are used below, which stops inside the 44-byte header, before the
  // format fields.
  const auto wav = testsupport::WavFileBytes(testsupport::RandomPcm(4000, 1), 44100, 2, 16);
  auto eightBit = testsupport::WavFileBytes(testsupport::RandomPcm(4000, 2), 8000, 1, 8);
  struct Case {
    const char* name;
    testsupport::Bytes bytes;
    int error;
  } cases[] = {
      {"text.mp3", {'h', 'e', 'l', 'l', 'o', '\n'}, MEDIA_ERR_FORMAT},
      {"empty.wav", {}, MEDIA_ERR_FORMAT},
      {"header_only.wav", testsupport::Bytes(wav.begin(), wav.begin() + 20), MEDIA_ERR_FORMAT},
      {"eight_bit.wav", eightBit, MEDIA_ERR_FORMAT},
      {"sync_garbage.mp3", {0xFF, 0xFB, 0x00, 0x00, 0x01, 0x02}, MEDIA_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / c.name, c.bytes));
    SinkMediaService m(std::make_unique<NullSink>());
    EXPECT_EQ(m.Open(dir / c.name), c.error) << c.name;
    EXPECT_FALSE(m.LastError().empty()) << c.name;
    // A value no call would produce by chance: a failed LengthMs must leave the caller's variable
    // alone.
    uint64_t ms = 7;
    EXPECT_FALSE(m.LengthMs(&ms));
    EXPECT_EQ(ms, 7u);
  }
  SinkMediaService m(std::make_unique<NullSink>());
  EXPECT_EQ(m.Open(dir / "missing.wav"), MEDIA_ERR_OPEN);
}

TEST(MediaService, DataLengthBeyondTheFileEndsAtTheFilesEnd) {
  testsupport::TempDir dir("player-long");
  // 176400 bytes at four bytes a frame are 44100 frames, exactly the 1000 ms expected below.
  auto wav = testsupport::WavFileBytes(testsupport::RandomPcm(44100 * 4, 3), 44100, 2, 16);
  // Bytes 40 to 43 hold the length of the data chunk. Believing them would give a song of hours,
  // so the length has to come from the bytes present.
  wav[40] = wav[41] = wav[42] = wav[43] = 0xFF;  // streaming writers leave 0xFFFFFFFF
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "long.wav", wav));
  SinkMediaService m(std::make_unique<NullSink>());
  ASSERT_EQ(m.Open(dir / "long.wav"), 0);
  uint64_t ms = 0;
  ASSERT_TRUE(m.LengthMs(&ms));
  EXPECT_EQ(ms, 1000u);
}

TEST(MediaService, EveryCallWithNoOpenSongIsHarmless) {
  SinkMediaService m(std::make_unique<NullSink>());
  m.Play();
  m.Pause();
  m.Resume();
  m.Stop();
  m.SeekMs(1000);
  m.SeekToStart();
  m.SeekToEnd();
  m.Close();
  // Start values that the three failing queries must not overwrite.
  uint64_t ms = 5;
  Mode mode = Mode::Playing;
  EXPECT_FALSE(m.LengthMs(&ms));
  EXPECT_FALSE(m.PositionMs(&ms));
  EXPECT_FALSE(m.GetMode(&mode));
  EXPECT_EQ(ms, 5u);
  EXPECT_EQ(mode, Mode::Playing);
}

TEST(MediaService, AlsaSinkTakesPcmOnAlsasNullDevice) {
  auto sink = media::CreateAlsaSink("null");
  ASSERT_TRUE(sink->Start(44100, 2));
  // Four bytes per stereo frame of 16-bit samples, so this buffer holds the 4096 frames written
  // next; Write counts frames, not samples.
  const auto pcm = testsupport::RandomPcm(4096 * 4, 9);
  EXPECT_EQ(sink->Write(reinterpret_cast<const int16_t*>(pcm.data()), 4096), 4096);
  EXPECT_LE(sink->PlayedFrames(), 4096u);
  sink->Stop();
  // Stopped: writes fail instead of waiting.
  EXPECT_EQ(sink->Write(reinterpret_cast<const int16_t*>(pcm.data()), 16), -1);
  EXPECT_FALSE(media::CreateAlsaSink("no-such-device")->Start(44100, 2));
}
