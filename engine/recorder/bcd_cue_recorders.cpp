/*
 * Burns disc-at-once on two recorder families that take the whole disc description up front, as
 * 8-byte entries, and then accept plain writes. StartDao sets the speed, has the sheet built from
 * the cue points and sent, and on success puts m_nextWriteAddress at -150. WriteSectors writes at
 * that member and ignores the address it is handed, so StartDao must come first. FinishDao flushes
 * the cache, and on the CDR100 also waits for the lead-out.
 */
#include "engine/recorder/bcd_cue_recorders.h"

#include <algorithm>
#include <cstring>

#include "engine/core/beep_sleep.h"
#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recording/recording.h"
#include "engine/scsi/cdb_fields.h"
#include "engine/vendor/vendor_commands.h"

namespace {

constexpr int32_t ERR_CACHE_FLUSH = -309;
constexpr int32_t ERR_DEVICE_BUSY = -45;
constexpr int32_t ERR_DEVICE_ABORTED = -46;

// Bytes 3 and 4 of a point of the track.
void PointForm(BcdCueFamily family, const TrackInfo& t, uint8_t* b3, uint8_t* b4) {
  // The families split the same facts differently: for audio in 2448-byte blocks Cw7501 gives 0x20
  // and 0x00, Cdr100 0x00 and 0x30. On Cdr100 byte 3 follows the mode alone, and the block size
  // shows in byte 4.
  const uint32_t bs = t.blockSize;
  if (family == BcdCueFamily::Cw7501) {
    *b4 = 0;
    switch (t.mode) {
      case TRACK_MODE_AUDIO: *b3 = bs == 2448 ? 0x20 : 0x00; break;
      case TRACK_MODE_MODE1: *b3 = bs == 2048 ? 0x02 : 0x00; break;
      default: *b3 = bs == 2336 ? 0x03 : 0x00; break;
    }
    return;
  }
  static const uint8_t kByte3[] = {0x00, 0x02, 0x05, 0x04};
  *b3 = kByte3[t.mode & 3];
  switch (t.mode) {
    case TRACK_MODE_AUDIO: *b4 = bs == 2448 ? 0x30 : 0x00; break;
    case TRACK_MODE_MODE1: *b4 = bs == 2048 ? 0x03 : 0x00; break;
    default: *b4 = bs == 2336 ? 0x03 : 0x00; break;
  }
}

}  // namespace

// Walks the points once, adding track entries at each track change and then the point itself.
// Success is returned only at the lead-out point, so points after it are ignored; on failure the
// sheet may be partly filled.
int32_t BuildBcdCueSheet(const CuePointList& points, BcdCueFamily family,
                         std::vector<uint8_t>* sheet, uint8_t* discTypeCode) {
  sheet->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || layout->trackCount == 0 || points.count == 0) return ERR_BUGCHECK;
  // Checked up front because the mode indexes the four-entry lead-in tables below unmasked.
  for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t)
    if (layout->tracks[t].mode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
  BcdCueEntries b(sheet);
  if (layout->catalogPresent) {
    const char* k = layout->catalog;
    if (!b.Add(0x02, k[0], k[1], k[2], k[3], k[4], k[5], k[6]) ||
        !b.Add(0x02, k[7], k[8], k[9], k[10], k[11], k[12], 0))
      return ERR_CUE_SHEET_FULL;
  }
  const TrackInfo& first = layout->tracks[0];
  uint8_t leadIn;
  if (family == BcdCueFamily::Cw7501) {
    static const uint8_t kLeadIn[] = {0x00, 0x02, 0x08, 0x08};
    static const uint8_t kDiscType[] = {0x00, 0x00, 0x20, 0x10};
    leadIn = kLeadIn[first.mode];
    if (discTypeCode) *discTypeCode = kDiscType[first.mode];
  } else {
    static const uint8_t kLeadIn[] = {0x00, 0x02, 0x05, 0x04};
    leadIn = kLeadIn[first.mode];
    if (discTypeCode) *discTypeCode = 0;
  }
  if (!b.Point(TrackControlBits(first), 0, 0, leadIn, 0, 0)) return ERR_CUE_SHEET_FULL;

  const TrackInfo* track = nullptr;
  uint8_t ctl = 0, b3 = 0, b4 = 0, prevCtl = 0, prevB3 = 0, prevB4 = 0;
  bool twoPart = false;
  for (uint16_t i = 0; i < points.count; ++i) {
    const CuePoint& p = points.points[i];
    if (!track || p.track != track->trackNumber) {
      if (p.track == LEADOUT_TRACK) {
        if (!track) return ERR_BUGCHECK;
        // The lead-out takes the last track's control and form, but on Cw7501 without the bit that
        // 2448-byte audio sets: 0x20 becomes 0x00.
        const uint8_t code = family == BcdCueFamily::Cw7501 ? (b3 & ~0x20) : b3;
        if (!b.Point(ctl, LEADOUT_TRACK, 1, static_cast<uint8_t>(code), 0, CuePointFrames(p)))
          return ERR_CUE_SHEET_FULL;
        return 0;
      }
      const TrackInfo* next = FindLayoutTrack(*layout, p.track);
      if (!next) return ERR_BUGCHECK;
      // Kept before ctl, b3 and b4 change, since the first part of a two-part pregap is described
      // in the previous track's form.
      prevCtl = ctl;
      prevB3 = b3;
      prevB4 = b4;
      // Needs a track before it, so the first track never gets a two-part pregap; neither does an
      // audio track.
      twoPart = track && next->mode != TRACK_MODE_AUDIO && next->mode != track->mode;
      track = next;
      ctl = TrackControlBits(*track);
      PointForm(family, *track, &b3, &b4);
      if (track->isrcPresent) {
        const char* s = track->isrc;
        // ISRC entries have 3 in the low nibble: control bits 4 would give 0x43.
        const uint8_t c3 = static_cast<uint8_t>(ctl << 4 | 3);
        const uint8_t tn = BinaryToBcd(p.track);
        if (!b.Add(c3, tn, s[0], s[1], s[2], s[3], s[4], s[5]) ||
            !b.Add(c3, tn, s[6], s[7], s[8], s[9], s[10], s[11]))
          return ERR_CUE_SHEET_FULL;
      }
      // A track that starts without an index 0 point gets one here, at the time of its first
      // point, which makes an empty pregap.
      if (family == BcdCueFamily::Cdr100 && p.index != 0 &&
          !b.Point(ctl, p.track, 0, b3, b4, CuePointFrames(p)))
        return ERR_CUE_SHEET_FULL;
    }
    int32_t frames = CuePointFrames(p);
    if (p.index == 0 && twoPart) {
      // 75 frames in the previous form, then at least 150 in the new one. Index 0 at 1000 with the
      // next point at 1225 just passes and gives index 0 entries at 1000 and 1075; a next point at
      // 1224 throws.
      if (i + 1 >= points.count || CuePointFrames(points.points[i + 1]) - frames < 225)
        ThrowEngineError(ERR_TWO_PART_TOO_SHORT, 0, 0, 0);
      if (!b.Point(prevCtl, p.track, 0, prevB3, prevB4, frames)) return ERR_CUE_SHEET_FULL;
      frames += 75;
    }
    if (!b.Point(ctl, p.track, p.index, b3, b4, frames)) return ERR_CUE_SHEET_FULL;
  }
  return ERR_BUGCHECK;  // no lead-out point
}

// ---- CBcdCueRecorder ----

int32_t CBcdCueRecorder::SetTrackBlockLength(uint8_t, uint32_t) { return 0; }

int32_t CBcdCueRecorder::AbortRecording() {
  // The flush result is dropped so that the disc is unlocked even when the flush fails.
  SynchronizeCache(false);
  return PreventAllowMediumRemoval(false);
}

int32_t CBcdCueRecorder::SendBcdCueSheet(const CuePointList& points, BcdCueFamily family,
                                         uint8_t opcode) {
  std::vector<uint8_t> sheet;
  uint8_t discType = 0;
  const int32_t r = BuildBcdCueSheet(points, family, &sheet, &discType);
  // A full sheet keeps its own code; other build failures, and a size the two length bytes cannot
  // hold, become a refusal. A two-part pregap that is too short throws straight through.
  if (r == ERR_CUE_SHEET_FULL) return r;
  if (r != 0 || sheet.size() > 0xFFFF) return ERR_CUE_SHEET_REFUSED;
  uint8_t cdb[10] = {opcode, static_cast<uint8_t>(m_lun << 5)};
  if (family == BcdCueFamily::Cw7501) cdb[2] = discType;
  PutBe16(cdb + 7, static_cast<uint32_t>(sheet.size()));
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, sheet.data(),
                     static_cast<uint32_t>(sheet.size())) != 0)
    return ERR_CUE_SHEET_REFUSED;
  return 0;
}

int32_t CBcdCueRecorder::WriteAtNextAddress(const uint8_t* buffer, uint32_t blockSize,
                                            uint32_t count) {
  // The block count must fit the 16-bit field of WRITE(10); without this check the cast would drop
  // the high bits.
  if (count > 0xFFFF) return ERR_BUGCHECK;
  return Write10(buffer, blockSize, static_cast<uint16_t>(count), m_nextWriteAddress, 0);
}

// ---- CCw7501Recorder ----

int32_t CCw7501Recorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                          int32_t firstLba) {
  return ReadD4Audio12(*this, buffer, blockSize, count, firstLba);
}

int32_t CCw7501Recorder::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  if (sectorType == 0) return 0;
  Page1BlockLength how;
  how.keepDensityAndCount = true;
  return SetPage1BlockLength(*this, blockSize, how);
}

int32_t CCw7501Recorder::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  static const uint8_t kCodes[] = {1, 2, 4, 6, 8};
  return SelectSpeedPage(*this, 0x20, 2, SpeedCode(kCodes, 5, speedIndex, m_topReadSpeed));
}

int32_t CCw7501Recorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  // The speed goes through the same page as for reading; page 0x23 gets only the test-write
  // choice.
  if (int32_t r = SetReadSpeed(speedIndex, 0)) return r;
  return SelectSpeedPage(*this, 0x23, 3, testWrite ? 2 : 0);
}

int32_t CCw7501Recorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                      int32_t) {
  return WriteAtNextAddress(buffer, blockSize, count);
}

int32_t CCw7501Recorder::StartDao(RecordOptions* options) {
  if (!options || !options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  const bool events = options->events != 0;
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADIN_START, 0);
  const int32_t r = SendBcdCueSheet(*options->cuePoints, BcdCueFamily::Cw7501, 0xE6);
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADIN_END, 0);
  if (r) return r;
  // Set only after the sheet is accepted: writing begins with the first pregap, 150 sectors before
  // LBA 0.
  m_nextWriteAddress = -150;
  return 0;
}

int32_t CCw7501Recorder::FinishDao(RecordOptions* options) {
  const bool events = options && options->events;
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_START, 0);
  const int32_t r = SynchronizeCache(false);
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_END, 0);
  return r ? ERR_CACHE_FLUSH : 0;
}

// ---- CCdr100Recorder ----

int32_t CCdr100Recorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                          int32_t firstLba) {
  return ReadCdda(buffer, blockSize, count, firstLba);
}

int32_t CCdr100Recorder::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  static const uint8_t kCodes[] = {0, 1, 2};
  const uint8_t code = SpeedCode(kCodes, 3, speedIndex, m_topReadSpeed);
  return SelectSpeedPage(*this, 0x31, 3, static_cast<uint8_t>(code << 4));
}

int32_t CCdr100Recorder::GetLastTrackNumber() {
  uint8_t toc[12] = {};
  if (ReadToc(toc, sizeof toc, 1) != 0) return 1;
  return toc[2];
}

int32_t CCdr100Recorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  static const uint8_t kCodes[] = {0, 1, 2};
  const uint8_t code = SpeedCode(kCodes, 3, speedIndex, m_topWriteSpeed);
  // Speed in the high nibble, test write in the lowest bit: code 2 as a test gives 0x21.
  // SetReadSpeed targets the same page with that bit clear, so calling it afterwards would lose
  // the test setting.
  return SelectSpeedPage(*this, 0x31, 3, static_cast<uint8_t>(code << 4 | (testWrite ? 1 : 0)));
}

int32_t CCdr100Recorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                      int32_t) {
  int32_t r = WriteAtNextAddress(buffer, blockSize, count);
  // Busy alone is retried, for about 30 s of waiting in all; other failures return at once.
  for (int retry = 0; r == ERR_DEVICE_BUSY && retry < kBusyWriteRetries; ++retry) {
    if (SleepUnlessStopped(100)) return ERR_USER_ABORT;
    r = WriteAtNextAddress(buffer, blockSize, count);
  }
  return r;
}

int32_t CCdr100Recorder::StartDao(RecordOptions* options) {
  if (!options || !options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  const uint8_t page32[8] = {0, 0, 0, 4};
  if (SelectVendorPage(*this, 0x32, page32, 6)) return ERR_SET_DISC_PARAMETERS;
  // The sheet must be accepted before 0xE6 is sent. That command carries no data here, while on
  // Cw7501 the same opcode sends the sheet.
  if (int32_t r = SendBcdCueSheet(*options->cuePoints, BcdCueFamily::Cdr100, 0xEA)) return r;
  uint8_t start[10] = {0xE6, static_cast<uint8_t>(m_lun << 5)};
  const int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, start, 10, nullptr, 0);
  if (r == 0) m_nextWriteAddress = -150;
  return r;
}

int32_t CCdr100Recorder::FinishDao(RecordOptions* options) {
  const bool events = options && options->events;
  SynchronizeCacheChecked(false, true);
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_START, 0);
  // The drive answers "aborted command" while it writes the lead-out.
  bool stopped = false;
  // At most 60 waits of 5 s; any other answer, success included, ends the loop.
  for (uint32_t waited = 0; waited < 300 && TestUnitReady() == ERR_DEVICE_ABORTED; waited += 5) {
    stopped = SleepUnlessStopped(5000);
    if (stopped) break;
  }
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_END, 0);
  return stopped ? ERR_USER_ABORT : 0;
}
