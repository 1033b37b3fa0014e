/*
 * Records disc-at-once through vendor commands, with separate branches for class 85, whose reads
 * are refused. StartDao sets speed and test write, prepares page 0x22, builds the cue sheet from
 * the cue points and sends it with 0xE0. WriteSectors then passes data by byte count without an
 * address, so blocks must arrive in disc order. FinishDao sends nothing, while AbortRecording
 * stops the drive and releases the medium on models other than class 85.
 */
#include "engine/recorder/cdu920_recorder.h"

#include <cstring>

#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/engine.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recording/recording.h"
#include "engine/scsi/cdb_fields.h"
#include "engine/vendor/vendor_commands.h"

namespace {

constexpr uint8_t kCdw900Class = 85;
constexpr uint8_t kStatusPage = 0x22;
constexpr uint8_t kStatusLength = 36;  // header and page as MODE SENSE(6) hands them out

// Picks the form byte from mode and block size together: audio of 2448 bytes, which is 2352 plus
// 96, gives 0xC1 and other audio 0x01. Sizes not named here fall back to 0x14 for data tracks.
uint8_t TrackForm(const TrackInfo& t) {
  switch (t.mode) {
    case TRACK_MODE_AUDIO: return t.blockSize == 2448 ? 0xC1 : 0x01;
    case TRACK_MODE_MODE1: return t.blockSize == 2048 ? 0x11 : 0x14;
    default: return t.blockSize == 2336 ? 0x24 : 0x14;
  }
}

uint8_t LeadForm(uint8_t mode) { return mode == TRACK_MODE_AUDIO ? 0x00 : mode == TRACK_MODE_MODE1 ? 0x10 : 0x20; }

}  // namespace

// Writes a lead-in entry, the cue points up to the lead-out, then the optional catalog and ISRC
// entries. After an error the sheet may be partly filled.
int32_t BuildCdu920CueSheet(const CuePointList& points, bool catalogAndIsrc,
                            std::vector<uint8_t>* sheet) {
  sheet->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || layout->trackCount == 0 || points.count == 0) return ERR_BUGCHECK;
  for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t)
    if (layout->tracks[t].mode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
  BcdCueEntries b(sheet);
  const TrackInfo& first = layout->tracks[0];
  static const uint8_t kLeadInByte6[] = {0x00, 0x00, 0x20, 0x10};
  {
    // The table lookup relies on the mode check above. Control bits go in the high half of byte 0,
    // so a control value of 4 gives 0x41.
    const uint8_t e[8] = {static_cast<uint8_t>(TrackControlBits(first) << 4 | 1), 0, 0,
                          LeadForm(first.mode), 0, 0, kLeadInByte6[first.mode], 0};
    if (!b.Add(e)) return ERR_CUE_SHEET_FULL;
  }
  const TrackInfo* track = nullptr;
  uint8_t ctl = 0, form = 0, prevCtl = 0, prevForm = 0;
  bool scms = false, prevScms = false, twoPart = false;
  bool ended = false;
  for (uint16_t i = 0; i < points.count && !ended; ++i) {
    const CuePoint& p = points.points[i];
    if (!track || p.track != track->trackNumber) {
      if (p.track == LEADOUT_TRACK) {
        if (!track) return ERR_BUGCHECK;
        const TrackInfo& last = layout->tracks[layout->trackCount - 1];
        if (!b.Point(TrackControlBits(last), LEADOUT_TRACK, 1, LeadForm(last.mode), 0,
                     CuePointFrames(p)))
          return ERR_CUE_SHEET_FULL;
        // Ends the loop, so points after the lead-out are ignored.
        ended = true;
        continue;
      }
      const TrackInfo* next = FindLayoutTrack(*layout, p.track);
      if (!next) return ERR_BUGCHECK;
      prevCtl = ctl;
      prevForm = form;
      prevScms = scms;
      // Must be worked out while track still points to the previous track. It holds when a data
      // track follows one of another mode; the first track has no predecessor and never qualifies.
      twoPart = track && next->dataTrack && next->mode != track->mode;
      track = next;
      ctl = TrackControlBits(*track);
      form = TrackForm(*track);
      scms = track->scms != 0;
    }
    int32_t frames = CuePointFrames(p);
    if (p.index == 0 && twoPart) {
      // The pregap is split after 75 frames, and 225 is the least that leaves 150 for the second
      // part. With index 0 at 10000 and index 1 at 10225, the previous track's form applies from
      // 10000 and the new one from 10075. An index 0 with no point after it throws as well.
      if (i + 1 >= points.count || CuePointFrames(points.points[i + 1]) - frames < 225)
        ThrowEngineError(ERR_TWO_PART_TOO_SHORT, 0, 0, 0);
      if (!b.Point(prevCtl, p.track, 0, prevForm, prevScms ? 0x80 : 0, frames)) return ERR_CUE_SHEET_FULL;
      frames += 75;
    }
    if (!b.Point(ctl, p.track, p.index, form, scms ? 0x80 : 0, frames)) return ERR_CUE_SHEET_FULL;
  }
  if (!ended) return ERR_BUGCHECK;
  if (catalogAndIsrc) {
    if (layout->catalogPresent) {
      uint8_t e[8] = {0x02};
      PackDigits(layout->catalog, 13, e + 1);
      if (!b.Add(e)) return ERR_CUE_SHEET_FULL;
    }
    for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t) {
      const TrackInfo& info = layout->tracks[t];
      if (!info.isrcPresent) continue;
      const uint8_t tn = BinaryToBcd(info.trackNumber);
      // An ISRC takes two entries under the same BCD track number, track 12 being 0x12: the first
      // holds five characters as they are, the second the seven digits packed.
      uint8_t a[8] = {0x03, tn, 0};
      std::memcpy(a + 3, info.isrc, 5);
      uint8_t c[8] = {0x03, tn, 0, 0};
      PackDigits(info.isrc + 5, 7, c + 4);
      if (!b.Add(a) || !b.Add(c)) return ERR_CUE_SHEET_FULL;
    }
  }
  return 0;
}

CCdu920Recorder::CCdu920Recorder(const DeviceCreateRecord& record, const DriveModel& model)
    : CVendorRecorder(record, model) {
  // The CDW-900E reads without an address: a read could return whatever
  // the head happens to be over, so it is no reader for rips.
  if (Cdw900()) m_capabilities &= ~0x01u;
}

bool CCdu920Recorder::Cdw900() const { return m_classId == kCdw900Class; }

int32_t CCdu920Recorder::MediumCommand(uint8_t code) {
  uint8_t cdb[10] = {0xE6, static_cast<uint8_t>(m_lun << 5), 0, code};
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 10, nullptr, 0);
}

int32_t CCdu920Recorder::EjectDisc() { return Cdw900() ? MediumCommand(4) : CCdReader::EjectDisc(); }

int32_t CCdu920Recorder::LoadDisc() { return Cdw900() ? MediumCommand(5) : CCdReader::LoadDisc(); }

int32_t CCdu920Recorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                          int32_t firstLba) {
  if (Cdw900()) return ERR_NOT_IMPLEMENTED;
  return ReadCdda(buffer, blockSize, count, firstLba);
}

int32_t CCdu920Recorder::ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                         int32_t firstLba) {
  if (Cdw900()) return ERR_NOT_IMPLEMENTED;
  return CVendorRecorder::ReadDataSectors(buffer, blockSize, count, firstLba);
}

// Class 85 reports success without a command, as there is nothing to set up when both read methods
// refuse.
int32_t CCdu920Recorder::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  if (Cdw900()) return 0;
  return CVendorRecorder::SetReadParameters(sectorType, blockSize);
}

// Class 85 knows two settings, index 0 and anything above it. The other models use page 0x31,
// which SetWriteSpeed also sets through this method, so a read speed change replaces the write
// speed too.
int32_t CCdu920Recorder::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  if (Cdw900()) {
    const uint8_t page21[8] = {0, 0, 0, static_cast<uint8_t>(speedIndex != 0 ? 1 : 0)};
    return SelectVendorPage(*this, 0x21, page21, 6);
  }
  static const uint8_t kCodes[] = {0x00, 0x01, 0x03, 0xFF};
  return SelectSpeedPage(*this, 0x31, 2, SpeedCode(kCodes, 4, speedIndex, m_topReadSpeed));
}

void CCdu920Recorder::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (Cdw900()) ScrambleSyncSectors(buffer, blockSize, count);
}

// The outputs may be null and are zeroed before the drive is asked, so a failed query leaves
// zeros; class 85 returns before touching them.
int32_t CCdu920Recorder::GetDiscStatus(int32_t* erasable, int32_t* discState,
                                       int32_t* sessionState) {
  if (Cdw900()) return -42;
  if (erasable) *erasable = 0;
  if (discState) *discState = 0;
  if (sessionState) *sessionState = 0;
  uint8_t list[kStatusLength] = {};
  const int32_t r = ModeSense6(list, sizeof list, kStatusPage, 0, false);
  // The status byte must be inside what the drive answered.
  if (r != 0 || (list[4] & 0x3F) != kStatusPage || list[0] + 1u < 4u + 17u) return ERR_READ_DISC_INFO;
  static const int32_t kStates[] = {1, 2, 3, 0};
  const uint8_t status = list[4 + 16];
  // The top two bits choose the disc state and bit 0 the session state: 0x41 gives disc state 2
  // and session state 2, 0xC0 gives 0 and 3.
  if (discState) *discState = kStates[status >> 6];
  if (sessionState) *sessionState = (status & 1) ? 2 : 3;
  return 0;
}

int32_t CCdu920Recorder::SetTrackBlockLength(uint8_t, uint32_t) { return 0; }

int32_t CCdu920Recorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  uint8_t page20[8] = {0, 0, 0, 0, 0, 3};
  if (Cdw900()) {
    // Mode and speed share this byte: a test write at index 1 gives 4 + 2 + 1 = 7, a real one at
    // index 0 gives 4.
    page20[3] = static_cast<uint8_t>(4 + (testWrite ? 2 : 0) + (speedIndex != 0 ? 1 : 0));
    return SelectVendorPage(*this, 0x20, page20, 6);
  }
  page20[3] = testWrite ? 2 : 0;
  if (int32_t r = SelectVendorPage(*this, 0x20, page20, 6)) return r;
  return SetReadSpeed(speedIndex, 0);
}

int32_t CCdu920Recorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                      int32_t) {
  // Multiplied in 64 bits so that it cannot wrap before the check. The command holds a 24-bit
  // count, enough for 7133 sectors of 2352 bytes.
  const uint64_t bytes = uint64_t{blockSize} * count;
  if (bytes > 0xFFFFFF) return ERR_BUGCHECK;
  uint8_t cdb[10] = {0xE1};
  PutBe24(cdb + 1, static_cast<uint32_t>(bytes));
  // Taken before the command, so a changed count shows that the sense data examined below belongs
  // to this command.
  const uint32_t before = m_failureCount;
  const int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT | CMD_DIRECT, cdb, 10,
                                   const_cast<uint8_t*>(buffer), static_cast<uint32_t>(bytes));
  if (r == 0) return 0;
  // Only the drive's own CHECK CONDITION of these two kinds means written:
  // unit attention 0x80, or no sense with end of medium.
  const bool fromDrive = m_failureCount != before;
  if (fromDrive && r == -43 && SenseCode() == 0x80) return 0;
  if (fromDrive && r == -48 && SenseKey() == 0) return 0;
  return r;
}

// Reads the page, changes it and writes it back whole, so the length must match exactly: byte 5
// has to be 30.
int32_t CCdu920Recorder::PrepareCueSheetMode() {
  if (Cdw900()) return 0;
  uint8_t list[kStatusLength] = {};
  const int32_t r = ModeSense6(list, sizeof list, kStatusPage, 0, false);
  if (r != 0) return r < 0 ? r : kErrBadModeAnswer;
  if ((list[4] & 0x3F) != kStatusPage || list[5] + 2u != kStatusLength - 4u) return kErrBadModeAnswer;
  // The length byte and the top bits of the page code have meaning when reading and are cleared
  // before MODE SELECT.
  list[0] = 0;
  list[4] &= 0x3F;
  list[4 + 2] = 0;
  return ModeSelect6(list, sizeof list, true);
}

int32_t CCdu920Recorder::StartDao(RecordOptions* options) {
  if (!options || !options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  // The result is not used, so a drive that refuses the page still gets the cue sheet.
  PrepareCueSheetMode();
  std::vector<uint8_t> sheet;
  const int32_t built =
      BuildCdu920CueSheet(*options->cuePoints, (m_recorderCapabilities & 0x100) != 0, &sheet);
  if (built == ERR_CUE_SHEET_FULL) return built;
  if (built != 0 || sheet.size() > 0xFFFF) return ERR_CUE_SHEET_REFUSED;
  uint8_t cdb[10] = {0xE0, static_cast<uint8_t>(m_lun << 5 | (Cdw900() ? 0x10 : 0))};
  PutBe16(cdb + 2, static_cast<uint32_t>(sheet.size()));
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, sheet.data(),
                     static_cast<uint32_t>(sheet.size())) != 0)
    return ERR_CUE_SHEET_REFUSED;
  // The first block belongs 150 sectors before address 0, where the first track's pregap begins.
  m_nextWriteAddress = -150;
  return 0;
}

int32_t CCdu920Recorder::FinishDao(RecordOptions*) { return 0; }

int32_t CCdu920Recorder::AbortRecording() {
  if (Cdw900()) return 0;
  uint8_t cdb[10] = {0xE2, static_cast<uint8_t>(m_lun << 5)};
  // The result is passed over so that the medium is unlocked even when the drive refuses the
  // abort.
  ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, cdb, 10, nullptr, 0);
  return PreventAllowMediumRemoval(false);
}
