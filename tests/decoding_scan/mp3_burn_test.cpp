// End to end: a list of WAV and MP3 songs burnt onto the software CD drive.
// Each MP3 track holds what the track source makes of the file: the Xing
// frame as one silent frame, then mpg123's decoding, cut to the length the
// engine's probe announced.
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
  ref.insert(ref.begin(), 2304, 0);  // the Xing frame
  Bytes out(static_cast<size_t>(length), 0);
  std::memcpy(out.data(), ref.data(), std::min(out.size(), ref.size() * 2));
  return out;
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
  ASSERT_EQ(Catch([&] { CompileCueSheet(&sheet, *list, false); }).code, 0);

  Bus bus({rectest::RecorderConfig(dir, "CRD-BP1600P")});
  CMmcRecorder* recorder = bus.Recorder();
  ASSERT_NE(recorder, nullptr);
  RecordOptions options = rectest::OptionsFor(sheet);
  const Outcome burnt = Catch([&] { RecordDisc(recorder, &options); });
  ASSERT_EQ(burnt.code, 0) << burnt.inner << " " << burnt.name;
  const std::string cue = bus.drives[0]->LastImage();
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

}  // namespace
