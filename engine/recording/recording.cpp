/*
 * Holds the pieces that disc-at-once recording shares: chunk buffers, track lookups and the writer
 * for empty stretches. WriteGap sizes its chunks with SectorsPerChunk, sets the block length, then
 * writes a zeroed buffer or freshly built data sectors chunk by chunk, with a stop check after
 * each write. Errors leave by exception, and the buffer is then released by its unique_ptr.
 */
#include "engine/recording/recording.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/disc/sector.h"
#include "engine/engine.h"
#include "engine/scsi/scsi_device.h"

std::unique_ptr<uint8_t[]> ZeroChunkBuffer() {
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[kRecordChunkBytes]);
  if (!b) ThrowEngineError(ERR_NO_MEMORY, 0, 0, 0);
  std::memset(b.get(), 0, kRecordChunkBytes);
  return b;
}

uint32_t SectorsPerChunk(uint32_t blockSize) {
  if (blockSize == 0 || blockSize > kRecordChunkBytes) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  // Rounds down to whole blocks: 65000 / 2352 gives 27 sectors, 63504 bytes.
  return kRecordChunkBytes / blockSize;
}

uint8_t TrackControlBits(const TrackInfo& track) {
  // Each property has its own bit, so they combine freely: a data track with dcp set gives 4 + 2 =
  // 6.
  return static_cast<uint8_t>((track.dataTrack ? 4 : 0) | (track.dcp ? 2 : 0) |
                              (track.fourChannel ? 8 : 0) | (track.preEmphasis ? 1 : 0));
}

const TrackInfo* FindLayoutTrack(const DiscLayout& layout, uint8_t number) {
  for (int i = 0; i < layout.trackCount && i < DISC_MAX_TRACKS; ++i) {
    if (layout.tracks[i].trackNumber == number) return &layout.tracks[i];
  }
  return nullptr;
}

void WriteGap(CCdRecorder* recorder, uint8_t kind, uint8_t mode, uint32_t blockSize,
              int32_t count, bool events) {
  if (count <= 0) return;
  if (kind > GAP_LEADOUT) ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  const uint32_t perChunk = SectorsPerChunk(blockSize);
  std::unique_ptr<uint8_t[]> buffer = ZeroChunkBuffer();
  // This address serves only for the headers of built sectors; WriteChecked gets 0 in its place.
  int32_t address = kind == GAP_LEADIN ? -150 : recorder->m_nextWriteAddress;
  const bool dataSectors = (mode == 1 || mode == 2) && blockSize == CD_SECTOR_SIZE;
  if (events) RaiseEngineEvent(EVENT_RECORD_GAP_START, 2, kind, count);
  recorder->SetTrackBlockLengthChecked(mode, blockSize, true);
  for (int32_t done = 0; done < count;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int32_t>(perChunk, count - done));
    // Sector headers carry their own address, so the sectors are rebuilt for each chunk. Other
    // modes and block sizes send the buffer as ZeroChunkBuffer left it.
    if (dataSectors) {
      for (uint32_t j = 0; j < n; ++j) {
        BuildSector(buffer.get() + size_t{j} * CD_SECTOR_SIZE,
                    mode == 1 ? SECTOR_MODE1 : SECTOR_MODE2, address + static_cast<int32_t>(j),
                    nullptr, nullptr, false, kind == GAP_LEADIN, false);
      }
    }
    recorder->WriteChecked(buffer.get(), blockSize, n, 0, true);
    if (events) RaiseEngineEvent(EVENT_RECORD_GAP_PROGRESS, 2, kind, n);
    ThrowIfAborted();
    address += static_cast<int32_t>(n);
    done += static_cast<int32_t>(n);
  }
  if (events) RaiseEngineEvent(EVENT_RECORD_GAP_END, 1, kind);
}
