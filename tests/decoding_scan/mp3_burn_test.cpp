// End to end: a list of WAV and MP3 songs burnt onto the software CD drive.
// Each MP3 track holds mpg123's decoding of the file (the Xing frame is no
// audio), as long as the engine's probe announced, then silence to the end of
// the sector.
#include "support/record_fixture.h"

#include "decoding/mp3source/mp3_file_source.h"
#include "engine/core/mp3_seam.h"
#include "support/mp3_files.h"

namespace {

using rectest::Bus;
using rectest::Bytes;
using rectest::Catch;
using rectest::Outcome;
using rectest::TempDir;

struct Song {
  std::string path;
  bool mp3;
  Bytes audio;  // expected bytes of the track (before sector padding)
};

Bytes expected_mp3_audio(const std::string& path) {
  int64_t offset = 0, length = 0;
  EXPECT_EQ(ProbeAudioFile(path.c_str(), FILE_KIND_MP3, &offset, &length), 0);
  std::vector<int16_t> ref = scan_test::mpg123_pcm(path);
  EXPECT_EQ(static_cast<size_t>(length), ref.size() * 2);
  Bytes out(static_cast<size_t>(length), 0);
  std::memcpy(out.data(), ref.data(), std::min(out.size(), ref.size() * 2));
  return out;
}

// Compiles the list and burns it on a software recorder whose images go to
// dir; the image's cue sheet, or empty after a recorded failure.
std::string burn(const TempDir& dir, const DiscTrackList& list, CompiledCueSheet* sheet) {
  const Outcome compiled = Catch([&] { CompileCueSheet(sheet, list, false); });
  EXPECT_EQ(compiled.code, 0);
  if (compiled.code != 0) return "";
  Bus bus({rectest::RecorderConfig(dir, "CRD-BP1600P")});
  CMmcRecorder* recorder = bus.Recorder();
  EXPECT_NE(recorder, nullptr);
  if (recorder == nullptr) return "";
  RecordOptions options = rectest::OptionsFor(*sheet);
  const Outcome burnt = Catch([&] { RecordDisc(recorder, &options); });
  EXPECT_EQ(burnt.code, 0) << burnt.inner << " " << burnt.name;
  return burnt.code == 0 ? bus.drives[0]->LastImage() : "";
}

TEST(Mp3Burn, WavAndMp3SongsBurnAndTheDiscReadsBack) {
  TempDir dir;
  RegisterMp3Decoding();
  std::vector<Song> songs;
  {
    Song wav{dir / "a.wav", false, {}};
    wav.audio = rectest::WriteWave(wav.path, 2352 * 150 + 1000, 7);
    songs.push_back(wav);
  }
  for (const char* lame : {"-b 128", "-V 2"}) {
    const std::string name = std::string("song") + std::to_string(songs.size());
    Song s{scan_test::make_mp3(name, 44100, 2, lame, 3), true, {}};
    s.audio = expected_mp3_audio(s.path);
    songs.push_back(s);
  }

  auto list = std::make_unique<DiscTrackList>();
  list->discTitle = "Mixed";
  list->trackCount = static_cast<uint8_t>(songs.size());
  for (size_t i = 0; i < songs.size(); ++i) {
    TrackEntry& e = list->entries[i];
    e.path = songs[i].path;
    e.fileType = songs[i].mp3 ? FILE_KIND_MP3 : FILE_KIND_WAVE;
    e.pregapFrames = i == 0 ? 0 : 150;
  }
  CompiledCueSheet sheet;
  const std::string cue = burn(dir, *list, &sheet);
  ASSERT_FALSE(cue.empty());


  // The program area: pregaps of silence, each track padded to whole sectors.
  const Bytes image = rectest::ReadAll(dir / "burn.bin");
  const DiscLayout& layout = *sheet.Layout();
  size_t at = 0;
  for (size_t t = 0; t < songs.size(); ++t) {
    if (t > 0) at += size_t(layout.tracks[t].pregapFrames) * 2352;
    const Bytes& want = songs[t].audio;
    ASSERT_LE(at + want.size(), image.size()) << t;
    if (!songs[t].mp3) {
      EXPECT_EQ(std::memcmp(image.data() + at, want.data(), want.size()), 0) << t;
    } else {
      const int16_t* got = reinterpret_cast<const int16_t*>(image.data() + at);
      const int16_t* ref = reinterpret_cast<const int16_t*>(want.data());
      int worst = 0;
      for (size_t i = 0; i < want.size() / 2; ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
      EXPECT_LE(worst, 1) << "track " << t + 1;
    }
    at += (want.size() + 2351) / 2352 * 2352;
  }

  const std::string info = scan_test::capture("cd-info --no-device-info --no-cddb --cue-file '" +
                                              cue + "' 2>&1");
  EXPECT_NE(info.find("Track List (1 - 3)"), std::string::npos) << info;
  EXPECT_NE(info.find("3: "), std::string::npos) << info;
  EXPECT_EQ(info.find("rror"), std::string::npos) << info;
  FreeCompiledCueSheet(&sheet);
  RegisterMp3Support(nullptr);
}

// cd-paranoia's rip of one track of the image: 16-bit stereo samples.
std::vector<int16_t> rip_track(const std::string& cue, int track, const std::string& wav) {
  const testsupport::RunResult r = testsupport::Run(
      "cd-paranoia -q -d " + testsupport::ShellQuote(cue) + " -w " + std::to_string(track) + " " +
      testsupport::ShellQuote(wav));
  EXPECT_EQ(r.status, 0) << r.output;
  const Bytes data = rectest::ReadAll(wav);
  std::vector<int16_t> pcm;
  if (data.size() <= 44) return pcm;
  pcm.resize((data.size() - 44) / 2);
  std::memcpy(pcm.data(), data.data() + 44, pcm.size() * 2);
  return pcm;
}

// MP3 songs of every common make burnt onto the software recorder and
// ripped back with cd-paranoia: each track is mpg123's decoding within 1 LSB
// for its whole length (the last frame included, no frame for the Info or
// Xing header), then silence.
TEST(Mp3Burn, TracksRipBackAsMpg123DecodesTheSongs) {
  REQUIRE_TOOL("cd-paranoia");
  REQUIRE_TOOL("mpg123");
  TempDir dir;
  RegisterMp3Decoding();
  struct Song {
    const char* what;
    std::string path;
  } songs[] = {
      {"CBR, no tag, no Info frame", scan_test::make_mp3("rip_cbr", 44100, 2, "-b 128 -t", 2.5)},
      {"CBR with the Info frame", scan_test::make_mp3("rip_info", 44100, 2, "-b 192", 2.5)},
      {"VBR with the Xing frame", scan_test::make_mp3("rip_vbr", 44100, 2, "-V 2", 2.5)},
      {"ID3v2 and ID3v1 tags", scan_test::make_mp3("rip_tags", 44100, 2,
                                                   "-b 160 --add-id3v2 --tt Song --ta Band", 2.5)},
      {"joint stereo 112 kbit/s", scan_test::make_mp3("rip_joint", 44100, 2, "-b 112 -m j", 3.1)},
  };
  const size_t count = sizeof songs / sizeof songs[0];
  auto list = std::make_unique<DiscTrackList>();
  list->trackCount = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    list->entries[i].path = songs[i].path;
    list->entries[i].fileType = FILE_KIND_MP3;
    list->entries[i].pregapFrames = i == 0 ? 0 : 150;
  }
  CompiledCueSheet sheet;
  const std::string cue = burn(dir, *list, &sheet);
  ASSERT_FALSE(cue.empty());

  for (size_t t = 0; t < count; ++t) {
    SCOPED_TRACE(songs[t].what);
    const std::vector<int16_t> ref = scan_test::mpg123_pcm(songs[t].path);
    ASSERT_FALSE(ref.empty());
    const std::vector<int16_t> got =
        rip_track(cue, static_cast<int>(t + 1), dir / ("rip" + std::to_string(t + 1) + ".wav"));
    // The track's sectors hold the whole decoding, padded to the sector's end.
    ASSERT_GE(got.size() * 2, (ref.size() * 2 + 2351) / 2352 * 2352);
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
    EXPECT_LE(worst, 1);
    size_t loud = 0;
    for (size_t i = ref.size(); i < got.size(); ++i) loud += got[i] != 0;
    EXPECT_EQ(loud, 0u) << "samples after the decoded length";
  }
  FreeCompiledCueSheet(&sheet);
  RegisterMp3Support(nullptr);
}

// Files the burn refuses at the compile, before anything is written: a mono
// song (the probe takes two channels only) and a 44100 Hz MPEG-1 stream that
// goes on in 22050 Hz MPEG-2 frames.
TEST(Mp3Burn, MonoAndFormatChangingSongsAreRefusedAtTheCompile) {
  RegisterMp3Decoding();
  const std::string mono = scan_test::make_mp3("refuse_mono", 44100, 1, "-b 128", 2.5);
  Bytes changing = rectest::ReadAll(scan_test::make_mp3("refuse_a", 44100, 2, "-b 128 -t", 2.5));
  const Bytes half = rectest::ReadAll(scan_test::make_mp3("refuse_b", 22050, 2, "-b 64 -t", 2.5));
  ASSERT_FALSE(changing.empty());
  ASSERT_FALSE(half.empty());
  changing.insert(changing.end(), half.begin(), half.end());
  const std::string changed = scan_test::write_file("refuse_change.mp3", changing);
  for (const std::string& path : {mono, changed}) {
    auto list = std::make_unique<DiscTrackList>();
    list->trackCount = 1;
    list->entries[0].path = path;
    list->entries[0].fileType = FILE_KIND_MP3;
    CompiledCueSheet sheet;
    EXPECT_EQ(Catch([&] { CompileCueSheet(&sheet, *list, false); }).code, ERR_MP3_INVALID) << path;
  }
  RegisterMp3Support(nullptr);
}

}  // namespace
