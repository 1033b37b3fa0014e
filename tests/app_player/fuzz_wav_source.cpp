// Any bytes as a song file: the WAV reader and the content sniffing must
// refuse or read them without faults.

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/media/media_service.h"
#include "support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::TempDir dir("fuzz-wav");
  static const std::string path = dir / "song.wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string error;
  if (media::SniffSongKind(path) == media::SongKind::Wav) {
    if (auto s = media::OpenWavSource(path, &error)) {
      int16_t pcm[4096 * 2];
      s->LengthMs();
      while (s->Read(pcm, 4096) > 0) {
      }
      s->SeekFrame(s->LengthMs());
      s->SeekFrame(1);
      s->Read(pcm, 10);
    }
  }
  return 0;
}
