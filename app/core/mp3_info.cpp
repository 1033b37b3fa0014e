/*
 * Estimates the playing time by hopping from one frame header to the next: a header yields the
 * frame's byte length and duration, and the length tells how far to seek before the next search.
 * Parse drives the walk and fills the public fields, with FindFrameSync supplying the headers. The
 * first header fixes version and layer, while bitrate and sampling rate are read anew from later
 * ones. The artist comes last, from the final 128 bytes of the file.
 */
#include "app/core/mp3_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// kbit/s by [table][layer - 1][index]; index 15 (forbidden) is -1.
// Table 0: ISO/IEC 11172-3; table 1: ISO/IEC 13818-3 (lower sampling rates).
const int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
};

// By version: 0 reserved, 1 MPEG-2.5, 2 MPEG-2, 3 MPEG-1.
const int kRates[4][3] = {{0, 0, 0}, {11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

// Parse's answer is dropped here; after a failure m_strPath is still empty.
CMp3Info::CMp3Info(const std::string& path) {
  Reset();
  if (!path.empty()) Parse(path);
}

// Parse runs this first, so a failed call leaves no values of an earlier file.
void CMp3Info::Reset() {
  m_strPath.clear();
  m_bTagFound = false;
  m_bFramesFound = false;
  m_strArtist.clear();
  m_nFrames = 0;
  m_nSeconds = 0;
  m_nVersion = 0;
  m_nLayer = 0;
  m_nSampleRate = 0;
}

bool CMp3Info::FindFrameSync(std::FILE* file, long skip, uint32_t* header) {
  if (skip > 0 && std::fseek(file, skip, SEEK_CUR) != 0) return false;
  for (int tries = 0; tries <= 10000; ++tries) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, file) != 4) return false;
    const uint32_t word = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    if ((word & 0xFFE00000u) == 0xFFE00000u) {
      *header = word;
      return true;
    }
    // Gives back three of the four bytes, so the next try starts one byte further on.
    if (std::fseek(file, -3, SEEK_CUR) != 0) return false;
  }
  return false;
}

bool CMp3Info::Parse(const std::string& path) {
  Reset();
  // Regular files only, opened without waiting (a pipe would block).
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // The non-blocking mode served only the open and is cleared before stdio reads.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return false;
  }
  // From here fclose also closes fd; when fdopen fails, fd is still ours to close.
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return false;
  }
  double seconds = 0.0;
  int bitrate = 0;
  uint32_t header = 0;
  long skip = 0;
  while (FindFrameSync(file, skip, &header)) {
    if (m_nFrames == 0) {
      static const int kVersion[4] = {1, 0, 2, 3};
      static const int kLayer[4] = {0, 3, 2, 1};
      // Remaps the two-bit codes to fit the tables: version bits 3 give 3, layer bits 1 give layer
      // 3.
      m_nVersion = kVersion[(header >> 19) & 3];
      m_nLayer = kLayer[(header >> 17) & 3];
    }
    if (m_nLayer != 0) {
      bitrate = kBitrates[m_nVersion == 3 ? 0 : 1][m_nLayer - 1][(header >> 12) & 15];
    }
    const unsigned rateIndex = (header >> 10) & 3;
    // Index 3 keeps the previous frame's rate. On the first header that leaves 0, and the walk
    // ends before dividing by it.
    if (rateIndex != 3 && m_nVersion != 0) m_nSampleRate = kRates[m_nVersion][rateIndex];
    if (m_nSampleRate == 0) break;
    const int p = static_cast<int>((header >> 9) & 1);
    long length;
    if (m_nLayer == 1) {
      // Layer 1 counts in slots of four bytes, so the padding bit adds four bytes instead of one.
      length = (12000L * bitrate / m_nSampleRate + p) * 4;
    } else if (m_nLayer == 3 && m_nVersion != 3) {
      length = 72000L * bitrate / m_nSampleRate + p;
    } else {
      // 128 kbit/s at 44100 Hz without padding gives 417 bytes, which is 417 * 8 / 128000, about
      // 0.026 seconds.
      length = 144000L * bitrate / m_nSampleRate + p;
    }
    ++m_nFrames;
    // The forbidden index (-1) adds no time: it would make the sum shrink.
    if (bitrate > 0) seconds += static_cast<double>(length) * 8.0 / (static_cast<double>(bitrate) * 1000.0);
    // The four header bytes are already read: a length of 417 skips 413.
    skip = length > 4 ? length - 4 : 0;
  }
  if (m_nFrames > 0) {
    m_bFramesFound = true;
    m_nSeconds = static_cast<int>(seconds);
  }
  // A position of 0 means the file is just 128 bytes long, and no tag is looked for.
  if (std::fseek(file, -128, SEEK_END) == 0 && std::ftell(file) > 0) {
    unsigned char tag[128];
    if (std::fread(tag, 1, sizeof tag, file) == sizeof tag && std::memcmp(tag, "TAG", 3) == 0) {
      const char* artist = reinterpret_cast<const char*>(tag + 33);
      // The field fills 30 bytes and may lack a terminator, hence the bounded length.
      m_strArtist.assign(artist, strnlen(artist, 30));
      m_bTagFound = true;
    }
  }
  std::fclose(file);
  m_strPath = path;
  return true;
}
