// The WAV test (RIFF chunks through mmio) and the MP3 test (first header).
#include "control/checkfile.h"

#include <cstdio>
#include <cstring>

#include "decoding/mpa/mpa_header.h"
#include "platform/mmio.h"

namespace {

struct PcmFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
};

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

class Mmio {
 public:
  explicit Mmio(const char* path) : h_(mmioOpen(path, nullptr, MMIO_READ | MMIO_ALLOCBUF)) {}
  ~Mmio() {
    if (h_ != nullptr) mmioClose(h_, 0);
  }
  HMMIO get() const { return h_; }

 private:
  HMMIO h_;
};

}  // namespace

int32_t WaveFileKind(const char* path) {
  Mmio file(path);
  HMMIO h = file.get();
  if (h == nullptr) return 0;
  const LONG size = mmioSeek(h, 0, SEEK_END);
  if (size < 12 || mmioSeek(h, 0, SEEK_SET) != 0) return 0;

  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return 0;
  if (riff.cksize > static_cast<DWORD>(size)) return 0;

  MMCKINFO fmt{};
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return 0;
  // A PCM format record, possibly with an extension; anything longer is refused.
  if (fmt.cksize < 16 || fmt.cksize > 80) return 0;
  unsigned char raw[80];
  if (mmioRead(h, reinterpret_cast<char*>(raw), static_cast<LONG>(fmt.cksize)) !=
      static_cast<LONG>(fmt.cksize))
    return 0;
  PcmFormat pcm{Le16(raw), Le16(raw + 2), Le32(raw + 4), Le32(raw + 8), Le16(raw + 12),
                Le16(raw + 14)};
  if (pcm.formatTag != 1 || pcm.channels != 2 || pcm.samplesPerSec != 44100 ||
      pcm.bitsPerSample != 16 || pcm.blockAlign != 4)
    return 0;
  mmioAscend(h, &fmt, 0);

  MMCKINFO data{};
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return 0;
  if (data.cksize > static_cast<DWORD>(size) - data.dwDataOffset) return 0;
  const double seconds = static_cast<double>(data.cksize) /
                         (static_cast<double>(pcm.channels) * pcm.samplesPerSec *
                          pcm.bitsPerSample / 8.0);
  return seconds >= 2.0 ? 4 : 0;
}

int32_t Mp3FileKind(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 0;
  unsigned char b[4];
  const bool got = std::fread(b, 1, 4, f) == 4;
  long long size = -1;
  if (got && fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  std::fclose(f);
  if (!got || size < 0) return 0;

  mpa_header h{};
  mpa_header_unpack((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3],
                    &h);
  if (h.version != MPA_VERSION_1 || h.sample_rate_index != 0) return 0;
  if (h.layer_code == 0) return 0;  // reserved layer
  const uint32_t kbps = mpa_bitrate_kbps(&h);
  if (kbps == 0) return 0;          // free format or a bad index
  if (kbps < 96) return 0;
  const uint64_t bytes = static_cast<uint64_t>(size) & 0x1FFFFFFFu;
  if (bytes / 125 / kbps <= 1) return 0;
  if (h.mode != MPA_MODE_STEREO && h.mode != MPA_MODE_JOINT) return 0;
  return 8;
}

int32_t AudioFileKind(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathLength || path.find('\0') != std::string::npos)
    return 0;
  const int32_t wave = WaveFileKind(path.c_str());
  if (wave != 0) return wave;
  return Mp3FileKind(path.c_str());
}
