// RIFF chunk navigation over a buffered stdio file.
#include <cstdio>
#include <cstring>

#include "platform/mmio.h"
#include "platform/byte_order.h"

// The stream's own position is the navigation state: descending and ascending just move it, while
// chunk bounds live in the caller's MMCKINFO.
struct MmioFile {
  FILE* file;
};

namespace {

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');

int64_t Tell(HMMIO h) { return ftello(h->file); }
bool SeekTo(HMMIO h, int64_t pos) { return pos >= 0 && fseeko(h->file, pos, SEEK_SET) == 0; }

// Measures by seeking to the end and back, so on success the caller's position is unchanged; -1
// means a seek or tell failed.
int64_t FileSize(HMMIO h) {
  const int64_t here = Tell(h);
  if (here < 0 || fseeko(h->file, 0, SEEK_END) != 0) return -1;
  const int64_t size = Tell(h);
  if (!SeekTo(h, here)) return -1;
  return size;
}

}  // namespace

extern "C" HMMIO mmioOpen(const char* path, void*, DWORD flags) {
  // The low two bits of flags hold the access mode and must be zero; other bits, such as
  // MMIO_ALLOCBUF, have no effect.
  if (path == nullptr || (flags & 0x3u) != MMIO_READ) return nullptr;
  // Only a regular file: a pipe or a device could block the reader forever.
  FILE* f = platform::OpenRegularFileForRead(path);
  if (f == nullptr) return nullptr;
  return new MmioFile{f};
}

extern "C" MMRESULT mmioClose(HMMIO h, UINT) {
  if (h == nullptr) return MMIOERR_FILENOTFOUND;
  std::fclose(h->file);
  delete h;
  return MMSYSERR_NOERROR;
}

extern "C" LONG mmioRead(HMMIO h, char* buffer, LONG count) {
  if (h == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), h->file);
  // A short count by itself is the end of the file; it is a failure when the stream's error flag
  // is set too.
  if (got < static_cast<size_t>(count) && std::ferror(h->file)) return -1;
  return static_cast<LONG>(got);
}

extern "C" LONG mmioSeek(HMMIO h, LONG offset, int origin) {
  if (h == nullptr) return -1;
  if (fseeko(h->file, offset, origin) != 0) return -1;
  const int64_t pos = Tell(h);
  return pos < 0 || pos > 0x7FFFFFFF ? -1 : static_cast<LONG>(pos);
}

extern "C" MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags) {
  if (h == nullptr || ck == nullptr) return MMIOERR_CHUNKNOTFOUND;
  int64_t end = FileSize(h);
  if (end < 0) return MMIOERR_CANNOTSEEK;
  if (parent != nullptr) {
    // Summed in 64 bits, since offset plus size can pass 4 GiB. A parent claiming to reach beyond
    // the file is held to the file's end.
    const int64_t pend = int64_t(parent->dwDataOffset) + parent->cksize;
    if (pend < end) end = pend;
  }
  // ck carries the wanted id and type in and the found chunk out. It is overwritten on a match, so
  // a failed search leaves the request intact.
  const FOURCC wantId = ck->ckid;
  const FOURCC wantType = ck->fccType;
  int64_t pos = Tell(h);
  if (pos < 0) return MMIOERR_CANNOTSEEK;
  for (;;) {
    if (pos + 8 > end || !SeekTo(h, pos)) return MMIOERR_CHUNKNOTFOUND;
    unsigned char head[12];
    if (std::fread(head, 1, 8, h->file) != 8) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found{};
    found.ckid = GetLe32(head);
    found.cksize = GetLe32(head + 4);
    const int64_t data = pos + 8;
    if (data > 0xFFFFFFFFll) return MMIOERR_CHUNKNOTFOUND;
    found.dwDataOffset = static_cast<DWORD>(data);
    const bool form = found.ckid == kRiff || found.ckid == kList;
    if (form) {
      // The form type is the first four bytes of the chunk's data and counts in cksize, so it must
      // fit before the end as well.
      if (data + 4 > end || std::fread(head + 8, 1, 4, h->file) != 4)
        return MMIOERR_CHUNKNOTFOUND;
      found.fccType = GetLe32(head + 8);
    }
    bool match;
    if (flags & MMIO_FINDRIFF) {
      match = found.ckid == kRiff && found.fccType == wantType;
    } else if (flags & MMIO_FINDLIST) {
      match = found.ckid == kList && found.fccType == wantType;
    } else if (flags & MMIO_FINDCHUNK) {
      match = found.ckid == wantId;
    } else {
      match = true;
    }
    if (match) {
      *ck = found;
      // For a RIFF chunk at offset 0, dwDataOffset is 8 and the position becomes 12.
      return SeekTo(h, data + (form ? 4 : 0)) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
    }
    // Skips the chunk whole, nested chunks included. With data at 20 and size 5 the next header is
    // at 26; each turn advances at least 8 bytes, so the loop ends.
    pos = data + found.cksize + (found.cksize & 1u);
  }
}

extern "C" MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT) {
  if (h == nullptr || ck == nullptr) return MMIOERR_CANNOTSEEK;
  // Computed from the chunk record, not the current position, so it does not matter how much of
  // the data was read.
  const int64_t end = int64_t(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1u);
  return SeekTo(h, end) ? MMSYSERR_NOERROR : MMIOERR_CANNOTSEEK;
}
