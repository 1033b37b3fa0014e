/*
 * Runs disc-at-once recording on a family of recorders whose commands and page layouts differ by
 * m_classId. StartDao sets the speed, asks the drive for its lead lengths, sends the catalog page
 * and the descriptor blocks, then writes the lead-in; class 10 branches to StartWithTrackEntries,
 * which sends its own table and a start command. Both paths turn the cue points and layout into a
 * byte table and set m_nextWriteAddress, from which WriteSectors takes its address. Sectors pass
 * through PrepareWriteData before they are written, and FinishDao uses the lead-out length that
 * StartDao stored.
 */
#include "engine/recorder/cdd2000_recorder.h"

#include <algorithm>
#include <cstring>

#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/disc/sector.h"
#include "engine/engine.h"
#include "engine/extract/overlap.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recording/recording.h"
#include "engine/scsi/cdb_fields.h"
#include "engine/vendor/vendor_commands.h"

namespace {

constexpr uint8_t kClassWriter6020 = 3;
constexpr uint8_t kClassTrackEntries = 10;
constexpr uint8_t kClass521 = 33;
constexpr uint8_t kClass522 = 34;
constexpr uint8_t kClass2000 = 35;
constexpr uint8_t kClass2600 = 36;
constexpr uint8_t kClass48 = 48;
constexpr uint8_t kClass61 = 61;

void SwapWords(uint8_t* sector) { TransformSector(sector, true, false, false); }

}  // namespace

// Makes one block per track: 12 header bytes, then big-endian addresses, the last being where the
// next track or the lead-out begins. Point 0 is left out, so the first block starts from point 1.
// With track 1 index 1 at 0, track 2 index 0 at 1000 and index 1 at 1150, and the lead-out at
// 5000, the blocks hold 0, 1000 and 1150, 5000 and are 20 bytes long each. After an error the
// vector may be partly filled.
int32_t BuildCddDescriptors(const CuePointList& points, std::vector<uint8_t>* blocks) {
  blocks->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || layout->trackCount == 0 || points.count < 2) return ERR_BUGCHECK;
  // Refusing modes above TRACK_MODE_CDI here also protects StartDao, which indexes four-entry
  // tables by mode once this function has succeeded.
  for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t) {
    if (layout->tracks[t].mode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
    if (layout->tracks[t].blockSize != CD_SECTOR_SIZE) return ERR_BLOCK_LENGTH;
  }
  std::vector<int32_t> addresses;
  const TrackInfo* track = nullptr;
  int blockCount = 0;
  // Ends the open track's block with lba as its last address; before the first track there is
  // nothing to end and it succeeds. It sees track by reference, so it has to run before track
  // moves on to the next one.
  auto close = [&](int32_t lba) {
    if (!track) return true;
    addresses.push_back(lba);
    if (++blockCount > RECORDER_CUE_SHEET_ENTRIES) return false;
    const size_t at = blocks->size();
    blocks->resize(at + 12 + 4 * addresses.size(), 0);
    // Taken after the resize, which may move the storage.
    uint8_t* b = blocks->data() + at;
    PutBe16(b, static_cast<uint32_t>(12 + 4 * addresses.size()));
    b[2] = TrackControlBits(*track);
    if (track->isrcPresent) {
      b[2] |= 0x80;
      // The first five ISRC characters are stored as ASCII less 0x30, so '1' becomes 1 and 'A'
      // (0x41) becomes 0x11. The seven digits after them are packed.
      for (int k = 0; k < 5; ++k) b[3 + k] = static_cast<uint8_t>(track->isrc[k] - 0x30);
      PackDigits(track->isrc + 5, 7, b + 8);
    }
    for (size_t k = 0; k < addresses.size(); ++k)
      PutBe32(b + 12 + 4 * k, static_cast<uint32_t>(addresses[k]));
    addresses.clear();
    return true;
  };
  for (uint16_t i = 1; i < points.count; ++i) {
    const CuePoint& p = points.points[i];
    const int32_t lba = CuePointLba(p);
    if (track && p.track == track->trackNumber) {
      addresses.push_back(lba);
      continue;
    }
    if (!close(lba)) return ERR_CUE_SHEET_FULL;
    // The lead-out address has just closed the last block, and the lead-out gets no block of its
    // own. Reaching it with no track open is an error.
    if (p.track == LEADOUT_TRACK) return track ? 0 : ERR_BUGCHECK;
    track = FindLayoutTrack(*layout, p.track);
    if (!track) return ERR_BUGCHECK;
    // A track that begins with its index 0: its block begins with the next point.
    if (p.index != 0) addresses.push_back(lba);
  }
  return ERR_BUGCHECK;  // no lead-out point
}

// Builds 32-byte records, so two tracks give four records or 128 bytes. It takes two passes
// because a track's length and pause depend on where the following track begins: the first
// collects positions from the cue points, the second joins them with the layout.
int32_t BuildCddTrackEntries(const CuePointList& points, bool open, std::vector<uint8_t>* entries) {
  entries->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || layout->trackCount == 0 || points.count < 2) return ERR_BUGCHECK;
  for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t) {
    if (layout->tracks[t].mode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
    if (layout->tracks[t].blockSize != CD_SECTOR_SIZE) return ERR_BLOCK_LENGTH;
  }
  // Where each track's points begin and where its index 1 is.
  struct Span {
    bool seen = false, has0 = false, has1 = false;
    int32_t first = 0, index0 = 0, index1 = 0;
  } spans[DISC_TRACK_SLOTS + 1];
  bool leadOutSeen = false;
  int32_t leadOut = 0;
  for (uint16_t i = 0; i < points.count; ++i) {
    const CuePoint& p = points.points[i];
    const int32_t lba = CuePointLba(p);
    if (p.track == LEADOUT_TRACK) {
      leadOut = lba;
      leadOutSeen = true;
      break;
    }
    // The number indexes spans below, so it is bounded first; the lead-out has already left the
    // loop by then.
    if (p.track == 0 || p.track > DISC_MAX_TRACKS) return ERR_BUGCHECK;
    Span& s = spans[p.track];
    // The first occurrence counts, so a repeated index does not move a position already taken.
    if (!s.seen) s.first = lba, s.seen = true;
    if (p.index == 0 && !s.has0) s.index0 = lba, s.has0 = true;
    if (p.index == 1 && !s.has1) s.index1 = lba, s.has1 = true;
  }
  if (!leadOutSeen) return ERR_BUGCHECK;
  static const uint8_t kDiscType[] = {0, 2, 3, 4};
  entries->assign(size_t{32} * (layout->trackCount + 2u), 0);
  uint8_t* h = entries->data();
  // The flags are added to the type: mode value 1, left open and with a catalog number, gives 2 +
  // 8 + 0x80 = 0x8A.
  h[1] = static_cast<uint8_t>(kDiscType[layout->tracks[0].mode] + (open ? 8 : 0) +
                              (layout->catalogPresent ? 0x80 : 0));
  if (layout->catalogPresent) PackDigits(layout->catalog, 13, h + 4);
  for (int k = 0; k < layout->trackCount; ++k) {
    const TrackInfo& t = layout->tracks[k];
    const Span& s = spans[t.trackNumber];
    if (!s.has1) return ERR_BUGCHECK;
    const bool last = k + 1 == layout->trackCount;
    const Span* next = last ? nullptr : &spans[layout->tracks[k + 1].trackNumber];
    // A track's length runs from its index 1 to the next track's first point. Index 1 at 0 and a
    // next index 0 at 1000 give 1000; the next pregap is counted in that track's own entry, at
    // byte 9.
    const int32_t end = next ? next->first : leadOut;
    uint8_t* e = entries->data() + 32 * (k + 1);
    e[0] = t.trackNumber;
    if (t.mode == TRACK_MODE_AUDIO) {
      e[1] = static_cast<uint8_t>((t.dataTrack ? 0 : 4) | (t.preEmphasis ? 1 : 0) | (t.fourChannel ? 2 : 0));
    } else {
      e[1] = static_cast<uint8_t>((t.dataTrack ? 0 : 4) | (t.mode == TRACK_MODE_MODE1 ? 1 : 2));
    }
    e[2] = static_cast<uint8_t>((t.dcp ? 0 : 1) | 2 | (t.isrcPresent ? 4 : 0));
    PutBe32(e + 5, static_cast<uint32_t>(end - s.index1));
    PutBe16(e + 9, static_cast<uint32_t>(s.has0 ? s.index1 - s.index0 : 0));
    int32_t pause = 150;
    // The pause is what the next pregap leaves of 150 sectors: a pregap of 100 gives 50, one of
    // 150 or more gives 0. The last track, or one followed by a track without index 0, keeps 150.
    // If the next track lacks index 1 this value is meaningless, but the following round then
    // fails the build.
    if (next && next->has0) pause = std::max(0, 150 - (next->index1 - next->index0));
    PutBe16(e + 11, static_cast<uint32_t>(pause));
    if (t.isrcPresent) {
      for (int j = 0; j < 5; ++j) e[13 + j] = static_cast<uint8_t>(t.isrc[j] - 0x30);
      PackDigits(t.isrc + 5, 7, e + 18);
    }
  }
  uint8_t* lo = entries->data() + 32 * (layout->trackCount + 1);
  lo[0] = LEADOUT_TRACK;
  lo[3] = 0x1A;
  lo[4] = 0x5E;
  return 0;
}

CCdd2000Recorder::CCdd2000Recorder(const DeviceCreateRecord& record, const DriveModel& model)
    : CVendorRecorder(record, model) {}

// Classes 10, 33 and 34 use 0xE7 for both directions: byte 8 is 1 here and stays 0 in LoadDisc.
int32_t CCdd2000Recorder::EjectDisc() {
  if (m_classId == kClassTrackEntries || m_classId == kClass521 || m_classId == kClass522) {
    uint8_t cdb[10] = {0xE7, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0, 0, 0, 1};
    return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 10, nullptr, 0);
  }
  return CCdReader::EjectDisc();
}

int32_t CCdd2000Recorder::LoadDisc() {
  if (m_classId == kClassTrackEntries || m_classId == kClass521 || m_classId == kClass522) {
    uint8_t cdb[10] = {0xE7, static_cast<uint8_t>(m_lun << 5)};
    return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 10, nullptr, 0);
  }
  return CCdReader::LoadDisc();
}

int32_t CCdd2000Recorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                           int32_t firstLba) {
  if (m_classId == kClass48 || m_classId == kClass61)
    return ReadCdda(buffer, blockSize, count, firstLba);
  return ReadDataSectors(buffer, blockSize, count, firstLba);
}

// The class test must match the one in ReadAudioSectors: classes 48 and 61 read audio with
// ReadCdda, while the others read it as plain data blocks and so need the block length set on the
// drive.
int32_t CCdd2000Recorder::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  if (m_classId == kClass48 || m_classId == kClass61)
    return CVendorRecorder::SetReadParameters(sectorType, blockSize);
  return SetBlockLength(0, blockSize, 0);
}

// Fills the page that carries speed and test write together, so a write speed change also sets or
// clears test write. Reads leave the test flag at 0.
int32_t CCdd2000Recorder::SpeedPage(uint8_t speedIndex, bool write, bool testWrite) {
  const uint8_t top = write ? m_topWriteSpeed : m_topReadSpeed;
  const uint8_t clamped = std::min(speedIndex, top);
  uint8_t page[8] = {};
  switch (m_classId) {
    case kClassWriter6020:
    case kClass2000:
    case kClass2600:
      if (write) {
        page[2] = speedIndex == 0 ? 1 : 0;
        page[3] = testWrite ? 1 : 0;
      } else {
        // Index 0 gives code 1, index 1 gives 2 and anything higher gives 0, after limiting to the
        // top read speed. Class 35 takes the code in byte 2, classes 3 and 36 in byte 4.
        const uint8_t code = clamped == 0 ? 1 : clamped == 1 ? 2 : 0;
        page[m_classId == kClass2000 ? 2 : 4] = code;
      }
      return SelectVendorPage(*this, 0x23, page, 6);
    case kClass48:
      page[2] = speedIndex == 1 ? 2 : 4;
      page[3] = write && testWrite ? 1 : 0;
      return SelectVendorPage(*this, 0x23, page, 6);
    case kClass61: {
      static const uint8_t kCodes[] = {1, 2, 4};
      const uint8_t code = SpeedCode(kCodes, 3, speedIndex, top);
      // Speed and test flag share one byte: code 4 with test write gives 0x41.
      return SelectSpeedPage(*this, 0x31, 3, static_cast<uint8_t>(code << 4 | (write && testWrite ? 1 : 0)));
    }
    default: {  // classes 10, 33, 34
      static const uint8_t kCodes[] = {1, 2, 4, 6};
      page[2] = SpeedCode(kCodes, 4, speedIndex, top);
      page[3] = write && testWrite ? 1 : 0;
      return SelectVendorPage(*this, 0x23, page, 6);
    }
  }
}

int32_t CCdd2000Recorder::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  return SpeedPage(speedIndex, false, false);
}

int32_t CCdd2000Recorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  return SpeedPage(speedIndex, true, testWrite);
}

int32_t CCdd2000Recorder::GetLastTrackNumber() {
  if (m_classId == kClass521 || m_classId == kClass522 || m_classId == kClass2000 ||
      m_classId == kClassTrackEntries) {
    uint8_t toc[12] = {};
    if (ReadToc(toc, sizeof toc, 1) != 0) return 1;
    return toc[2];
  }
  return ReadLastTrackNumber();
}

// Works in place on 2352-byte sectors and leaves other sizes alone. A sector without a sync
// pattern is byte-swapped; one with it is descrambled, except on classes 3 and 61, where it stays
// as read.
void CCdd2000Recorder::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (blockSize != CD_SECTOR_SIZE) return;
  const bool descramble = m_classId != kClassWriter6020 && m_classId != kClass61;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = buffer + size_t{i} * CD_SECTOR_SIZE;
    if (!HasSyncPattern(s)) SwapWords(s);
    else if (descramble) TransformSector(s, false, false, true);
  }
}

int32_t CCdd2000Recorder::SetTrackBlockLength(uint8_t, uint32_t) { return 0; }

int32_t CCdd2000Recorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                       int32_t) {
  // The sequence hands every family address 0: the recorder's own next
  // write address is where the blocks go.
  if (count > 0xFFFF) return ERR_BUGCHECK;
  // The limit above keeps the cast exact; a count of 65536 would otherwise turn into 0.
  return Write10(buffer, blockSize, static_cast<uint16_t>(count), m_nextWriteAddress, 0);
}

// Converts the buffer in place, so it must run once per buffer: a second pass would swap the bytes
// back.
int32_t CCdd2000Recorder::PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (blockSize != CD_SECTOR_SIZE) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = buffer + size_t{i} * CD_SECTOR_SIZE;
    // The sync test has to come before the swap, which turns the leading 00 FF of the pattern into
    // FF 00 and so hides it.
    if (HasSyncPattern(s)) TransformSector(s, false, false, true);
    SwapWords(s);
  }
  return 0;
}

// Asks for four bytes, two big-endian lengths. The members change after both have passed the range
// check, so a refused answer leaves the zeros that StartDao put there.
int32_t CCdd2000Recorder::ReadLeadLengths() {
  uint8_t cdb[10] = {0xEE, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0, 0, 0, 4};
  uint8_t answer[4] = {};
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, answer, 4) != 0)
    return ERR_READ_DISC_INFO;
  const int32_t leadIn = GetBe16(answer), leadOut = GetBe16(answer + 2);
  // Gap lengths straight from the drive: only lengths a disc can have.
  if (leadIn < 1 || leadIn > kCddMaxLeadIn || leadOut < 1 || leadOut > kCddMaxLeadOut)
    return ERR_READ_DISC_INFO;
  m_leadIn = leadIn;
  m_leadOut = leadOut;
  return 0;
}

int32_t CCdd2000Recorder::StartDao(RecordOptions* options) {
  if (!options || !options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  const CuePointList& points = *options->cuePoints;
  const DiscLayout& layout = *points.layout;
  if (layout.trackCount == 0) return ERR_BUGCHECK;
  if (m_classId == kClassTrackEntries) return StartWithTrackEntries(options);
  const uint8_t firstMode = layout.tracks[0].mode;
  const uint8_t lastMode = layout.tracks[layout.trackCount - 1].mode;
  m_leadIn = m_leadOut = 0;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  if (int32_t r = ReadLeadLengths()) return r;
  uint8_t catalog[10] = {};
  if (layout.catalogPresent) {
    catalog[2] = 1;
    PackDigits(layout.catalog, 13, catalog + 3);
  }
  // Sent even without a catalog number, with the page then all zero.
  if (SelectVendorPage(*this, 0x22, catalog, 8)) return ERR_SET_CATALOG;
  if (SetReadParametersChecked(1, CD_SECTOR_SIZE, false)) return ERR_SET_BLOCK_LENGTH;
  std::vector<uint8_t> blocks;
  const int32_t built = BuildCddDescriptors(points, &blocks);
  if (built == ERR_CUE_SHEET_FULL) return built;
  // Other build errors are folded into one code. The size limit comes from the two length bytes of
  // the command.
  if (built != 0 || firstMode > TRACK_MODE_CDI || blocks.size() > 0xFFFF) return ERR_CUE_SHEET_REFUSED;
  static const uint8_t kKind[] = {0, 1, 2, 2};
  static const uint8_t kDiscType[] = {0, 2, 3, 4};
  // The high half comes from the last track's mode, except on class 61, and the low half from the
  // first's. First mode value 0 and last 1 give 0x10, or 0x18 when the session stays open.
  uint8_t byte6 = static_cast<uint8_t>((m_classId == kClass61 ? 0 : kKind[lastMode] << 4) |
                                       kDiscType[firstMode]);
  if (options->multiSession && (m_recorderCapabilities & 0x10)) byte6 |= 8;
  uint8_t cdb[10] = {0xED, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0, byte6};
  PutBe16(cdb + 7, static_cast<uint32_t>(blocks.size()));
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, blocks.data(),
                     static_cast<uint32_t>(blocks.size())) != 0)
    return ERR_CUE_SHEET_REFUSED;
  // Set before the lead-in is written, since WriteSectors starts from this address. A lead-in of
  // 4500 sectors starts at -4650 and ends just before -150, leaving 150 sectors ahead of address
  // 0.
  m_nextWriteAddress = -m_leadIn - 150;
  WriteGap(this, GAP_LEADIN, firstMode, CD_SECTOR_SIZE, m_leadIn, options->events != 0);
  return 0;
}

int32_t CCdd2000Recorder::StartWithTrackEntries(RecordOptions* options) {
  const CuePointList& points = *options->cuePoints;
  if (points.count < 2) return ERR_BUGCHECK;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  // The drive writes the first track's pregap itself.
  m_nextWriteAddress = CuePointLba(points.points[1]) - CuePointLba(points.points[0]) - 150;
  if (SetReadParametersChecked(1, CD_SECTOR_SIZE, false)) return ERR_SET_BLOCK_LENGTH;
  std::vector<uint8_t> entries;
  if (BuildCddTrackEntries(points, options->multiSession != 0, &entries) != 0 || entries.size() > 0xFFFF)
    return ERR_CUE_SHEET_REFUSED;
  uint8_t cdb[10] = {0xEF, static_cast<uint8_t>((m_lun << 5) + 1)};
  PutBe16(cdb + 7, static_cast<uint32_t>(entries.size()));
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, entries.data(),
                     static_cast<uint32_t>(entries.size())) != 0)
    return ERR_CUE_SHEET_REFUSED;
  // The table alone does not start the recording; 0xF0 follows once it has been accepted, and its
  // result is returned unchanged.
  uint8_t start[10] = {0xF0, static_cast<uint8_t>(m_lun << 5)};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, start, 10, nullptr, 0);
}

// Class 10 gets no lead-out from here, just as StartWithTrackEntries writes no lead-in. For the
// others the lead-out goes out before the cache flush, so that the flush covers it.
int32_t CCdd2000Recorder::FinishDao(RecordOptions* options) {
  if (m_classId != kClassTrackEntries && options && options->cuePoints && options->cuePoints->layout) {
    const DiscLayout& layout = *options->cuePoints->layout;
    WriteGap(this, GAP_LEADOUT, layout.tracks[layout.trackCount - 1].mode, CD_SECTOR_SIZE, m_leadOut,
             options->events != 0);
  }
  SynchronizeCache(false);
  return 0;
}

int32_t CCdd2000Recorder::AbortRecording() {
  SynchronizeCache(false);
  return PreventAllowMediumRemoval(false);
}
