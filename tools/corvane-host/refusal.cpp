// Why the host says a file was refused: what the path, the file system and
// the file's WAV chunks tell.
#include "tools/corvane-host/refusal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/mmio.h"

namespace {
// Puts into words why the control refused a file, testing the path length, then the file system,
// then the chunks of a WAV file. The early tests return at once; after that a reason string is
// replaced each time the parsing gets a step further, so the text left at the end describes the
// furthest point reached.
constexpr size_t kMaxPath = 259;
}  // namespace

// What the host can tell about a file the control refused.
std::string RefusalReason(const std::string& path) {
  if (path.size() > kMaxPath)
    return "path too long: " + std::to_string(path.size()) + " bytes, at most 259";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "missing" : std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  HMMIO h = mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  if (h == nullptr) return "cannot be opened";
  MMCKINFO riff{}, fmt{}, data{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  unsigned char pcm[16] = {};
  std::string reason =
      "not a WAV file, nor an MPEG-1 Layer III stream at 44.1 kHz in stereo of 96 kbit/s or "
      "more lasting 2 seconds";
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    reason = "a WAV file without a format or data chunk";
    if (mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && fmt.cksize >= 16 &&
        mmioRead(h, reinterpret_cast<char*>(pcm), 16) == 16) {
      // The fields are little-endian and are put together byte by byte, whatever the host's byte
      // order: 44 AC 00 00 in hex gives 44100.
      const unsigned channels = pcm[2] | pcm[3] << 8;
      const unsigned long rate = pcm[4] | pcm[5] << 8 | pcm[6] << 16 | static_cast<unsigned long>(pcm[7]) << 24;
      const unsigned bits = pcm[14] | pcm[15] << 8;
      // Leaves the format chunk, so that the search for the data chunk starts behind it and not
      // inside it.
      mmioAscend(h, &fmt, 0);
      if (rate != 44100 || channels != 2 || bits != 16) {
        reason = "not 44.1 kHz 16-bit stereo: " + std::to_string(rate) + " Hz, " +
                 std::to_string(bits) + "-bit, " + std::to_string(channels) + " channel(s)";
      } else if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", data.cksize / 176400.0);
        // 176400 is one second in bytes, 44100 frames of 2 channels with 2 bytes each, so the
        // minimum is 352800 bytes of data.
        reason = data.cksize < 2 * 176400
                     ? std::string("shorter than the minimum of 2 seconds: ") + seconds + " s"
                     : std::string("refused by the control's check");
      }
    }
  }
  mmioClose(h, 0);
  return reason;
}

