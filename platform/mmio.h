// Buffered RIFF file reading of the platform stand-in: open, read, seek,
// descend into and ascend out of chunks.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

typedef uint32_t FOURCC;
typedef UINT MMRESULT;
typedef struct MmioFile* HMMIO;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) |
         (static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24);
}

struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;       // form type of RIFF and LIST chunks
  DWORD dwDataOffset;   // file offset of the chunk's data (the form type included)
  DWORD dwFlags;
};

#define MMIO_READ 0x00000000u
#define MMIO_ALLOCBUF 0x00010000u
#define MMIO_FINDCHUNK 0x0010u
#define MMIO_FINDRIFF 0x0020u
#define MMIO_FINDLIST 0x0040u

#define MMSYSERR_NOERROR 0u
#define MMIOERR_FILENOTFOUND 257u
#define MMIOERR_CANNOTREAD 261u
#define MMIOERR_CANNOTSEEK 263u
#define MMIOERR_CHUNKNOTFOUND 265u

extern "C" {
// Read access only; nullptr when the file cannot be opened.
CV_EXPORT HMMIO mmioOpen(const char* path, void* info, DWORD flags);
CV_EXPORT MMRESULT mmioClose(HMMIO file, UINT flags);
// Bytes read (0 at the end), -1 on failure.
CV_EXPORT LONG mmioRead(HMMIO file, char* buffer, LONG count);
// New position, -1 on failure. origin: SEEK_SET, SEEK_CUR, SEEK_END.
CV_EXPORT LONG mmioSeek(HMMIO file, LONG offset, int origin);
// Finds the next chunk from the current position (within the parent when one
// is given): with MMIO_FINDRIFF/MMIO_FINDLIST one of that form type, with
// MMIO_FINDCHUNK one with that id, otherwise the next chunk. On success the
// position is at the chunk's data (after the form type). A chunk header cut
// off by the end of the file or the parent is not found.
CV_EXPORT MMRESULT mmioDescend(HMMIO file, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags);
// Moves to the end of the chunk (past its pad byte).
CV_EXPORT MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, UINT flags);
}
