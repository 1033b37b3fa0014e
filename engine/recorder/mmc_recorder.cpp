/*
 * Sets up and runs disc-at-once recording on MMC drives, and adapts reading to the drive model.
 * StartDao and FinishDao pick one of three paths: a vendor cue sheet, raw recording with subcode
 * built by the host, or the standard MMC cue sheet. A start step sets the speed and the write
 * parameters page, hands over the cue sheet or builds the raw plan, and sets m_nextWriteAddress.
 * WriteSectors takes its address from that field and ignores the one passed in, so a start has to
 * succeed before data is written. The finish step must take the same path as the start, which
 * means m_daoMode may not change in between.
 */
#include "engine/recorder/mmc_recorder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/core/beep_sleep.h"
#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
#include "engine/disc/layout.h"
#include "engine/disc/sector.h"
#include "engine/drivers/readers.h"
#include "engine/engine.h"
#include "engine/extract/overlap.h"
#include "engine/recorder/raw_dao.h"
#include "engine/recording/recording.h"
#include "engine/scsi/cdb_fields.h"

namespace {

// Holds 677 whole R-W blocks of 96 bytes (64992 bytes), the most one CD-TEXT write sends.
constexpr uint32_t kChunkBytes = 65000;
constexpr uint32_t kRwBlock = 96;
constexpr int32_t kFirstLeadInLba = -45150;  // 90:00:00

// False means the table is full. BuildMmcCueSheet turns that into ERR_CUE_SHEET_FULL, so a cut-off
// sheet is not sent.
bool Add(std::vector<MmcCueEntry>* sheet, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
         uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) {
  if (sheet->size() >= static_cast<size_t>(RECORDER_CUE_SHEET_ENTRIES)) return false;
  sheet->push_back(MmcCueEntry{{b0, b1, b2, b3, b4, b5, b6, b7}});
  return true;
}

// Takes absolute disc time in frames, not an LBA: 4500 frames are stored as 1, 0, 0. The bytes
// stay binary, unlike the BCD times of the raw subcode.
bool AddTimed(std::vector<MmcCueEntry>* sheet, uint8_t ctlAdr, uint8_t track, uint8_t index,
              uint8_t form, uint8_t scms, int32_t frames) {
  uint8_t msf[3];
  FramesToMsf(frames, msf);
  return Add(sheet, ctlAdr, track, index, form, scms, msf[0], msf[1], msf[2]);
}

int32_t PointFrames(const CuePoint& p) { return MsfToFrames(p.m, p.s, p.f); }

// The sense answers during which a drive is still busy finishing.
bool BusySense(const CScsiDevice& d) {
  // This looks at the sense of the last command, so ask before another command is sent.
  return d.SenseIs(2, 4, 4) || d.SenseIs(2, 4, 7) || d.SenseIs(2, 4, 8) ||
         d.SenseIs(9, 0x80, 1) || d.SenseIs(5, 0x64, 0) || d.SenseIs(6, 0x2E, 0);
}

// Carries an edit function and its argument through the single context pointer of ModifyModePage.
// tooLong is also set for a page that is too short.
struct PageEdit {
  void (*edit)(uint8_t*, void*);
  void* context;
  bool tooLong;
};

// Page 5 must fit the 64-byte buffer with its 8-byte header, and reach the
// audio pause length (byte 15).
bool EditPage5(uint8_t* page, uint32_t pageLength, void* context) {
  PageEdit* e = static_cast<PageEdit*>(context);
  // Lengths of 16 to 56 bytes are accepted; outside that range the edit does not run and the flag
  // makes EditWriteParameters fail.
  if (pageLength + 8 > kWriteParametersBuffer || pageLength < 16) {
    e->tooLong = true;
    return false;
  }
  e->edit(page, e->context);
  return true;
}

struct DaoPage {
  bool raw;
  bool multiSession;
  bool testWrite;
  uint8_t sessionFormat;
};

// Sets every field that disc-at-once depends on, so values left by an earlier recording do not
// leak in. The context must be a DaoPage.
void EditDaoPage(uint8_t* p, void* context) {
  const DaoPage& d = *static_cast<const DaoPage*>(context);
  // The mask keeps the top three bits, among them the underrun bit 0x40 that EditBufe owns. Write
  // type 2 is session-at-once and 3 is raw.
  p[2] = static_cast<uint8_t>((p[2] & 0xE0) | (d.raw ? 3 : 2) | (d.testWrite ? 0x10 : 0));
  uint8_t trackMode = p[3] & 0x0F;
  if (trackMode == 7) trackMode = 4;
  // The two multi-session bits are set only for session-at-once; raw recording clears them
  // whatever the options say.
  p[3] = static_cast<uint8_t>(trackMode | (!d.raw && d.multiSession ? 0xC0 : 0));
  // Block type 1 is raw data with P and Q subcode, 2352 + 16 bytes, the shape BuildRawBlocks
  // produces. In cue sheet mode the field stays as found, since the sheet names the data forms.
  if (d.raw) p[4] = static_cast<uint8_t>((p[4] & 0xF0) | 1);
  p[7] &= 0xC0;
  p[8] = d.sessionFormat;
  // Clears the packet size; the audio pause after it becomes 150 frames, which is two seconds.
  std::memset(p + 10, 0, 4);
  PutBe16(p + 14, 150);
}

void EditTestWrite(uint8_t* p, void* context) {
  const bool on = *static_cast<const bool*>(context);
  p[2] = static_cast<uint8_t>((p[2] & ~0x10) | (on ? 0x10 : 0));
}

void EditBufe(uint8_t* p, void* context) {
  const bool on = *static_cast<const bool*>(context);
  p[2] = static_cast<uint8_t>((p[2] & ~0x40) | (on ? 0x40 : 0));
}

// The field is cleared first, so a layout without a catalog number also wipes one left from the
// previous disc. Byte 16 holds the valid bit and the 13 digits follow.
void EditCatalog(uint8_t* p, void* context) {
  const DiscLayout& layout = *static_cast<const DiscLayout*>(context);
  std::memset(p + 16, 0, 16);
  if (layout.catalogPresent) {
    p[16] = 0x80;
    std::memcpy(p + 17, layout.catalog, 13);
  }
}

struct Page30Edit {
  bool on;
  bool tooShort;
};

// A page without byte 3 cannot take the flag: refused, not skipped.
bool EditPage30(uint8_t* page, uint32_t length, void* context) {
  Page30Edit* e = static_cast<Page30Edit*>(context);
  if (length < 4) {
    e->tooShort = true;
    return false;
  }
  page[3] = static_cast<uint8_t>((page[3] & ~1) | (e->on ? 1 : 0));
  return true;
}

// Disc type byte: 0x20 for CD-ROM XA, 0x10 for CD-I, 0 for audio and mode 1 discs.
uint8_t SessionFormat(uint8_t mode) { return mode == 2 ? 0x20 : mode == 3 ? 0x10 : 0; }

// Never returns null: a failed allocation is raised as an engine error. The zero fill keeps stale
// memory off the disc.
std::unique_ptr<uint8_t[]> ChunkBuffer() {
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[kChunkBytes]);
  if (!b) ThrowEngineError(ERR_NO_MEMORY, 0, 0, 0);
  std::memset(b.get(), 0, kChunkBytes);
  return b;
}

}  // namespace

// ---- Cue sheets ----

bool DriveGeneratedForm(uint8_t mode, uint8_t* form) {
  switch (mode) {
    case TRACK_MODE_AUDIO: *form = 0x01; return true;
    case TRACK_MODE_MODE1: *form = 0x14; return true;
    case TRACK_MODE_MODE2:
    case TRACK_MODE_CDI: *form = 0x24; return true;
    default: return false;
  }
}

// Modes above 3 fall into the default branch, so callers check the mode with DriveGeneratedForm
// first.
uint8_t HostDataForm(uint8_t mode, uint32_t blockSize) {
  switch (mode) {
    case TRACK_MODE_AUDIO: return blockSize == 2448 ? 0xC0 : 0x00;
    case TRACK_MODE_MODE1: return blockSize == 2048 ? 0x10 : 0x11;
    default: return blockSize == 2336 ? 0x20 : 0x21;
  }
}

// Writes the entries in the order catalog, lead-in, then for each track its ISRC and index points,
// and the lead-out last. On an error the sheet is left partly filled and must not be sent.
int32_t BuildMmcCueSheet(const CuePointList& points, bool cdTextLeadIn,
                         std::vector<MmcCueEntry>* sheet) {
  sheet->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || points.count == 0 || layout->trackCount == 0) return ERR_BUGCHECK;
  const TrackInfo& first = layout->tracks[0];
  const uint8_t c0 = TrackControlBits(first);
  if (layout->catalogPresent) {
    const char* k = layout->catalog;
    // The 13 digits are split 7 and 6 over two entries, and the last byte of the second is zero.
    // The low nibble 2 marks a catalog entry.
    if (!Add(sheet, static_cast<uint8_t>(c0 << 4 | 2), k[0], k[1], k[2], k[3], k[4], k[5], k[6]) ||
        !Add(sheet, static_cast<uint8_t>(c0 << 4 | 2), k[7], k[8], k[9], k[10], k[11], k[12], 0))
      return ERR_CUE_SHEET_FULL;
  }
  uint8_t leadInForm;
  if (!DriveGeneratedForm(first.mode, &leadInForm)) return ERR_DATA_TYPE;
  // CD-TEXT is announced only when the first track is audio; otherwise the lead-in keeps the form
  // the drive generates.
  if (first.mode == TRACK_MODE_AUDIO && cdTextLeadIn) leadInForm = 0x41;
  if (!Add(sheet, static_cast<uint8_t>(c0 << 4 | 1), 0, 0, leadInForm, 0, 0, 0, 0))
    return ERR_CUE_SHEET_FULL;

  const TrackInfo* track = nullptr;
  uint8_t ctl = 0, form = 0, generated = 0, scms = 0;
  // Values of the track before the current one, needed because the first part of a two-part pregap
  // is still written in that track's form.
  uint8_t prevCtl = 0, prevForm = 0, prevScms = 0, prevMode = 0;
  bool twoPartDue = false;
  for (uint16_t i = 0; i < points.count; ++i) {
    const CuePoint& p = points.points[i];
    if (!track || p.track != track->trackNumber) {
      if (p.track == LEADOUT_TRACK) {
        if (!track) return ERR_BUGCHECK;
        if (!AddTimed(sheet, static_cast<uint8_t>(ctl << 4 | 1), LEADOUT_TRACK, 1, generated, 0,
                      PointFrames(p)))
          return ERR_CUE_SHEET_FULL;
        // The lead-out ends the sheet, and it uses the control bits and generated form of the last
        // track.
        break;
      }
      const TrackInfo* next = FindLayoutTrack(*layout, p.track);
      if (!next) return ERR_BUGCHECK;
      if (track) {
        // Must run before the current values are overwritten below.
        prevCtl = ctl;
        prevForm = form;
        prevScms = scms;
        prevMode = track->mode;
      }
      // Also rejects modes above 3 before HostDataForm sees them.
      if (!DriveGeneratedForm(next->mode, &generated)) return ERR_DATA_TYPE;
      form = HostDataForm(next->mode, next->blockSize);
      ctl = TrackControlBits(*next);
      scms = next->scms ? 0x80 : 0;
      // A split pregap is needed when a data track follows a track of another mode. The first
      // track has no predecessor and never needs one.
      twoPartDue = track && next->mode != TRACK_MODE_AUDIO && next->mode != prevMode;
      track = next;
      if (track->isrcPresent) {
        const char* s = track->isrc;
        const uint8_t b0 = static_cast<uint8_t>(ctl << 4 | 3);
        // The 12 ISRC characters are split 6 and 6, and both entries go ahead of the track's index
        // points.
        if (!Add(sheet, b0, p.track, s[0], s[1], s[2], s[3], s[4], s[5]) ||
            !Add(sheet, b0, p.track, s[6], s[7], s[8], s[9], s[10], s[11]))
          return ERR_CUE_SHEET_FULL;
      }
    }
    int32_t frames = PointFrames(p);
    if (p.index == 0 && twoPartDue) {
      // The pregap needs 75 frames in the old form plus at least 150 in the new one: 225 passes,
      // 224 throws.
      if (i + 1 >= points.count || PointFrames(points.points[i + 1]) - frames < 225)
        ThrowEngineError(ERR_TWO_PART_TOO_SHORT, 0, 0, 0);
      if (!AddTimed(sheet, static_cast<uint8_t>(prevCtl << 4 | 1), p.track, 0, prevForm, prevScms,
                    frames))
        return ERR_CUE_SHEET_FULL;
      // The second part starts one second later. A pregap at 10:00:00 gives one entry there in the
      // old form and one at 10:01:00 in the new form.
      frames += 75;
    }
    if (!AddTimed(sheet, static_cast<uint8_t>(ctl << 4 | 1), p.track, p.index, form, scms, frames))
      return ERR_CUE_SHEET_FULL;
  }
  return 0;
}

// Builds one variable-length record per track by grouping neighbouring points with the same track
// number, and ends with a lead-out record holding one address.
int32_t BuildVendorCueSheet(const CuePointList& points, std::vector<uint8_t>* sheet) {
  sheet->clear();
  const DiscLayout* layout = points.layout.get();
  if (!layout || points.count == 0) return ERR_BUGCHECK;
  uint16_t i = 0;
  while (i < points.count) {
    const CuePoint& p = points.points[i];
    uint16_t end = i;
    while (end < points.count && points.points[end].track == p.track) ++end;
    const size_t at = sheet->size();
    const uint32_t indexCount = p.track == LEADOUT_TRACK ? 1 : end - i;
    // A record is 12 fixed bytes, 4 bytes per index and 4 trailing zero bytes. A track with index
    // 0 and 1 takes 24 bytes, with addresses at 12 and 16.
    sheet->resize(at + 16 + 4 * indexCount, 0);
    // Taken after the resize, which may move the storage; do not keep this pointer for the next
    // record.
    uint8_t* b = sheet->data() + at;
    PutBe16(b, 16 + 4 * indexCount);
    if (p.track == LEADOUT_TRACK) {
      const TrackInfo& last = layout->tracks[layout->trackCount ? layout->trackCount - 1 : 0];
      b[2] = TrackControlBits(last);
      PutBe32(b + 12, static_cast<uint32_t>(CuePointLba(p)));
      break;
    }
    const TrackInfo* t = FindLayoutTrack(*layout, p.track);
    if (!t) return ERR_BUGCHECK;
    if (t->blockSize != 2352) return ERR_BLOCK_LENGTH;
    b[2] = TrackControlBits(*t);
    if (t->isrcPresent) {
      b[2] |= 0x80;
      // The first five characters are stored as offsets from '0', so 'A' becomes 0x11.
      for (int k = 0; k < 5; ++k) b[3 + k] = static_cast<uint8_t>(t->isrc[k] - 0x30);
      for (int k = 0; k < 7; ++k) {
        const uint8_t nibble = static_cast<uint8_t>(t->isrc[5 + k] & 0x0F);
        // The last seven digits are packed two to a byte, high nibble first. They fill bytes 8 to
        // 10 and the upper half of byte 11.
        b[8 + k / 2] |= (k % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
      }
    }
    // Addresses are big-endian LBAs; a negative one, as in the first pregap, is stored in two's
    // complement.
    for (uint16_t k = i; k < end; ++k)
      PutBe32(b + 12 + 4 * (k - i), static_cast<uint32_t>(CuePointLba(points.points[k])));
    i = end;
  }
  return 0;
}

// ---- CMmcRecorder ----

CMmcRecorder::CMmcRecorder(const DeviceCreateRecord& record, const DriveModel& model)
    : CCdRecorder(record), m_model(model) {
  ApplyRecorderModel(*this, model);
}

CMmcRecorder::~CMmcRecorder() = default;

int32_t CMmcRecorder::SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount) {
  return WriteErrorRecoveryPage(true, recoveryFlags, retryCount);
}

int32_t CMmcRecorder::SetBlockLength(uint8_t densityCode, uint32_t blockLength,
                                     uint32_t blockCount) {
  return WriteBlockDescriptor(true, densityCode, blockLength, blockCount);
}

int32_t CMmcRecorder::SetInactivityTimer(uint8_t multiplier) {
  return WriteInactivityTimer(true, multiplier);
}

int32_t CMmcRecorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                       int32_t firstLba) {
  if (m_model.extra & kModelPlainScsiReads) return ReadCdda(buffer, blockSize, count, firstLba);
  return CCdReader::ReadAudioSectors(buffer, blockSize, count, firstLba);
}

int32_t CMmcRecorder::ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                      int32_t firstLba) {
  if (m_model.extra & kModelPlainScsiReads) {
    // READ(10) has a 16-bit block count, so a larger request would be cut by the cast below.
    if (count > 0xFFFF) return ERR_BUGCHECK;
    return Read10(buffer, blockSize, static_cast<uint16_t>(count), firstLba, 0);
  }
  return CCdReader::ReadDataSectors(buffer, blockSize, count, firstLba);
}

// READ(10) carries no block size, so models with plain reads need it set in the block descriptor
// beforehand. Other models send nothing and report success.
int32_t CMmcRecorder::SetReadParameters(uint8_t sectorType, uint32_t blockSize) {
  if (!(m_model.extra & kModelPlainScsiReads) || sectorType == 0) return 0;
  return WriteBlockDescriptor(false, 0, blockSize, 0);
}

void CMmcRecorder::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  switch (m_model.fixRead) {
    case FixReadVariant::QSubcode:
      break;
    case FixReadVariant::QSubcodeFromRev104:
      // Compares the revision as text: "1.03" is left alone, "1.04" and later are corrected.
      if (std::memcmp(m_revision, "1.04", 4) < 0) return;
      break;
    default:
      return;
  }
  if (blockSize <= 0xFFFF) FixQSubcodeBcd(buffer, static_cast<uint16_t>(blockSize), count);
}

// Operations that no recording sequence reaches: plain MMC forms.
int32_t CMmcRecorder::CloseSession(uint8_t, uint8_t) { return SynchronizeCache(false); }

// BLANK type 1 erases only the minimal area, type 0 the whole disc.
int32_t CMmcRecorder::EraseDisc(bool minimal) { return Blank(minimal ? 1 : 0, false, 0); }

int32_t CMmcRecorder::FormatDisc(uint32_t, uint32_t) { return ERR_NOT_IMPLEMENTED; }

int32_t CMmcRecorder::StartTrack(const void*) { return ERR_NOT_IMPLEMENTED; }

int32_t CMmcRecorder::GetLastWritableAddress(int32_t* lba) {
  uint8_t info[28] = {};
  int32_t r = ReadTrackInformation(0xFF, info);
  if (r == 0 && lba) {
    // Next writable address plus free blocks, less one.
    *lba = static_cast<int32_t>(GetBe32(info + 12) + GetBe32(info + 16)) - 1;
  }
  return r;
}

int32_t CMmcRecorder::GetNextWritableAddress(uint8_t, int32_t* lba) {
  uint8_t info[28] = {};
  int32_t r = ReadTrackInformation(0xFF, info);
  if (r == 0 && lba) *lba = static_cast<int32_t>(GetBe32(info + 12));
  return r;
}

int32_t CMmcRecorder::GetDiscState(int32_t* state) {
  uint8_t info[42] = {};
  int32_t r = ReadDiscInformation(info);
  // A failed read stores 0, which is also the code of an empty disc, so check the return value
  // before using the state.
  if (state) *state = r == 0 ? info[2] & 3 : 0;
  return r == 0 ? 0 : ERR_READ_DISC_INFO;
}

// Outputs may be null and are all 0 on failure. An info byte of 0x11 gives 2 (erasable), 2 (disc
// incomplete) and 1 (last session empty).
int32_t CMmcRecorder::GetDiscStatus(int32_t* status1, int32_t* status2, int32_t* status3) {
  uint8_t info[42] = {};
  int32_t s1 = 0, s2 = 0, s3 = 0;
  int32_t r = ReadDiscInformation(info);
  if (r == 0) {
    s1 = (info[2] & 0x10) ? 2 : 1;
    static const int32_t kDisc[4] = {1, 2, 3, 0};
    static const int32_t kSession[4] = {1, 2, 3, 0};
    s2 = kDisc[info[2] & 3];
    s3 = kSession[(info[2] >> 2) & 3];
  }
  if (status1) *status1 = s1;
  if (status2) *status2 = s2;
  if (status3) *status3 = s3;
  return r == 0 ? 0 : ERR_READ_DISC_INFO;
}

int32_t CMmcRecorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  int32_t r = SetCdSpeed(255, speedIndex);
  if (r != 0) return r;
  return EditWriteParameters(EditTestWrite, &testWrite);
}

int32_t CMmcRecorder::SetUnderrunProtection(bool on) {
  switch (m_model.underrun) {
    case UnderrunVariant::Bufe: {
      // Without capability 0x800 a request to switch on becomes a write of the cleared bit, not an
      // error.
      bool bufe = on && (m_recorderCapabilities & 0x800);
      return EditWriteParameters(EditBufe, &bufe);
    }
    case UnderrunVariant::Page30: {
      Page30Edit e{on, false};
      const int32_t r = ModifyModePage(0x30, true, EditPage30, &e);
      // The flag takes precedence over the result of ModifyModePage, so a refused edit cannot pass
      // as success.
      return e.tooShort ? ERR_SET_DISC_PARAMETERS : r;
    }
    default:
      return 0;
  }
}

// Reads, edits and writes back the page in one go. The edit and its context must match, because
// the functions cast the pointer without a check.
int32_t CMmcRecorder::EditWriteParameters(void (*edit)(uint8_t*, void*), void* context) {
  PageEdit e{edit, context, false};
  int32_t r = ModifyModePage(kWriteParametersPage, true, EditPage5, &e);
  if (e.tooLong) return ERR_SET_DISC_PARAMETERS;
  return r;
}

int32_t CMmcRecorder::SetDaoWriteParameters(const RecordOptions& options, bool raw) {
  const DiscLayout* layout = options.cuePoints ? options.cuePoints->layout.get() : nullptr;
  if (!layout || layout->trackCount == 0) return ERR_BUGCHECK;
  const uint8_t mode = layout->tracks[0].mode;
  if (mode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
  DaoPage page{raw, options.multiSession != 0, options.testWrite != 0, SessionFormat(mode)};
  if (EditWriteParameters(EditDaoPage, &page) != 0) return ERR_SET_DISC_PARAMETERS;
  // Runs after the page edit, as a second read and write of page 5 on models that keep the bit
  // there; the edit leaves bit 0x40 untouched, so the order does no harm.
  if ((m_recorderCapabilities & 0x800) && SetUnderrunProtection(options.underrunProtection != 0))
    return ERR_SET_DISC_PARAMETERS;
  return 0;
}

// The buffer must hold 42 bytes. Byte 2 carries the disc and session state, and bytes 17 to 19 the
// lead-in start as minutes, seconds and frames.
int32_t CMmcRecorder::ReadDiscInformation(uint8_t* buffer42) {
  uint8_t cdb[10] = {0x51, static_cast<uint8_t>(m_lun << 5)};
  PutBe16(cdb + 7, 42);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, buffer42, 42);
}

// The 1 in the second CDB byte says that the address field is a track number; 0xFF asks for the
// track still open for writing.
int32_t CMmcRecorder::ReadTrackInformation(uint32_t track, uint8_t* buffer28) {
  uint8_t cdb[10] = {0x52, 1};
  PutBe32(cdb + 2, track);
  PutBe16(cdb + 7, 28);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, buffer28, 28);
}

int32_t CMmcRecorder::SendCueSheet(const uint8_t* sheet, uint32_t length) {
  uint8_t cdb[10] = {0x5D};
  // The length is a 24-bit field in bytes 6 to 8 of the CDB.
  PutBe24(cdb + 6, length);
  return ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10,
                        const_cast<uint8_t*>(sheet), length);
}

int32_t CMmcRecorder::ReadLeadInStart(int32_t* lba) {
  uint8_t info[42] = {};
  if (ReadDiscInformation(info) != 0) return ERR_READ_DISC_INFO;
  *lba = MsfToLba(info[17], info[18], info[19]);
  return 0;
}

int32_t CMmcRecorder::WaitUntilReady() {
  // There is no overall time limit: the loop ends when the drive answers, when it reports a sense
  // that is not busy, or when the user aborts.
  for (;;) {
    // A stop already asked for needs no further poll.
    if (SleepUnlessStopped(5000)) return ERR_USER_ABORT;
    uint8_t info[42] = {};
    int32_t r = ReadDiscInformation(info);
    if (r == 0 || !BusySense(*this)) return r;
    if (IsAbortRequested()) return ERR_USER_ABORT;
  }
}

int32_t CMmcRecorder::WriteRepeating(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                     int32_t address, bool vendorWrite) {
  // WRITE(10) has a 16-bit block count.
  if (count > 0xFFFF) return ERR_BUGCHECK;
  uint32_t bytes = 0;
  if (vendorWrite) {
    const uint64_t total = uint64_t{blockSize} * count;
    if (total > 0xFFFFFFFFu) return ERR_BLOCK_LENGTH;
    bytes = static_cast<uint32_t>(total);
  }
  for (;;) {
    int32_t r;
    if (vendorWrite) {
      // The vendor CDB gives the length in bytes and has no address field, so the address argument
      // is not used on this branch.
      uint8_t cdb[12] = {0xE1};
      PutBe32(cdb + 6, bytes);
      r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT | CMD_DIRECT, cdb, 12,
                         const_cast<uint8_t*>(buffer), bytes);
    } else {
      r = Write10(buffer, blockSize, static_cast<uint16_t>(count), address, 0);
    }
    // Sense 2/4/8 means that a long write is still in progress. The same buffer is sent again
    // after the pause; any other answer goes to the caller.
    if (r == 0 || !SenseIs(2, 4, 8)) return r;
    if (SleepUnlessStopped(100)) return ERR_USER_ABORT;
  }
}

int32_t CMmcRecorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                   int32_t) {
  const bool secondSet = m_model.extra & kModelSecondDaoSet;
  // Raw mode takes user sectors and adds the subcode itself before it comes back to
  // WriteRepeating.
  if (m_daoMode == 2 && !secondSet)
    return WriteRawSectors(this, buffer, blockSize, count, m_nextWriteAddress);
  const int32_t address = (secondSet && m_daoMode == 2) ? 0 : m_nextWriteAddress;
  const bool vendor = (m_model.extra & kModelVendorWrite) && m_daoMode == 1;
  return WriteRepeating(buffer, blockSize, count, address, vendor);
}

// Passes data sectors through TransformSector in place before a raw or vendor write. The MMC cue
// sheet path leaves the buffer as it is.
int32_t CMmcRecorder::PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  const bool secondSet = m_model.extra & kModelSecondDaoSet;
  if (!secondSet && m_daoMode != 2) return 0;
  if (blockSize != CD_SECTOR_SIZE) {
    // The vendor set also accepts other block sizes and leaves them unchanged; in raw mode another
    // size is an internal error.
    if (secondSet) return 0;
    ThrowEngineError(ERR_BUGCHECK, 0, 0, 0);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* sector = buffer + size_t{i} * CD_SECTOR_SIZE;
    // A sector without the sync pattern, as audio normally is, stays untouched.
    if (HasSyncPattern(sector)) TransformSector(sector, false, false, true);
  }
  return 0;
}

int32_t CMmcRecorder::StartDao(RecordOptions* options) {
  if (m_model.extra & kModelSecondDaoSet) return StartVendorDao(options);
  if (m_daoMode == 2) return RawStartDao(this, options);
  return StartCueSheetDao(options);
}

int32_t CMmcRecorder::FinishDao(RecordOptions* options) {
  if (m_model.extra & kModelSecondDaoSet) return FinishVendorDao(options);
  if (m_daoMode == 2) return RawFinishDao(this, options);
  return WriteLeadOut(options);
}

int32_t CMmcRecorder::StartCueSheetDao(RecordOptions* options) {
  if (!options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  const CuePointList& points = *options->cuePoints;
  if (SetCdSpeed(255, options->writeSpeed) != 0) return ERR_SET_SPEED;
  int32_t r = SetDaoWriteParameters(*options, false);
  if (r != 0) return r;
  uint8_t info[42] = {};
  // State 2 is a complete disc, which takes no further session.
  if (ReadDiscInformation(info) != 0 || (info[2] & 3) == 2) return ERR_DISC_NOT_WRITABLE;
  int32_t leadIn = 0;
  if (ReadLeadInStart(&leadIn) != 0) return ERR_READ_DISC_INFO;
  uint8_t track[28];
  ReadTrackInformation(0xFF, track);

  const bool cdText = (m_recorderCapabilities & 0x400) && points.layout->cdTextPackCount > 0;
  std::vector<MmcCueEntry> sheet;
  r = BuildMmcCueSheet(points, cdText, &sheet);
  if (r != 0) return r;
  // A successful build holds at least the lead-in entry, so front() is valid. The entries lie back
  // to back, 8 bytes each.
  if (SendCueSheet(sheet.front().b, static_cast<uint32_t>(sheet.size() * 8)) != 0)
    return ERR_CUE_SHEET_REFUSED;
  r = WriteCdTextLeadIn(points, leadIn, true);
  if (r != 0) return r;
  // The program area starts with the 150-frame pregap before LBA 0. Set this last, because the
  // CD-TEXT writer moves the address into the lead-in.
  m_nextWriteAddress = -150;
  return 0;
}

int32_t CMmcRecorder::WriteCdTextLeadIn(const CuePointList& points, int32_t leadInStart,
                                        bool events) {
  const DiscLayout* layout = points.layout.get();
  if (!(m_recorderCapabilities & 0x400) || !layout || layout->cdTextPackCount == 0 ||
      !layout->cdTextPacks)
    return 0;
  // A lead-in starting at -150 would have no length, so there is nothing to send.
  if (leadInStart == -150) return 0;
  if (leadInStart > -150 || leadInStart < kFirstLeadInLba) return ERR_READ_DISC_INFO;
  m_nextWriteAddress = leadInStart;
  // The blocks run up to -151. A start of -11635 gives 11485 blocks: 16 chunks of 677 and one of
  // 653.
  const int32_t total = -leadInStart - 150;
  const uint32_t perChunk = kChunkBytes / kRwBlock;
  const uint32_t packCount = layout->cdTextPackCount;
  std::unique_ptr<uint8_t[]> buffer = ChunkBuffer();
  (void)events;  // raised whatever the options say
  RaiseEngineEvent(EVENT_RECORD_GAP_START, 2, GAP_LEADIN, total);
  // Kept outside the loops, so the pack cycle runs on across blocks and chunks.
  uint32_t pack = 0;
  for (int32_t done = 0; done < total;) {
    const uint32_t blocks = static_cast<uint32_t>(std::min<int32_t>(perChunk, total - done));
    for (uint32_t b = 0; b < blocks; ++b) {
      for (int k = 0; k < 4; ++k) {
        // Each block takes four packs of 24 symbols. With 6 packs, the first block holds 0 to 3
        // and the second 4, 5, 0, 1.
        PacksToSubcodeSymbols(buffer.get() + b * kRwBlock + k * 24,
                              layout->cdTextPacks.get() + pack * CDTEXT_PACK_SIZE);
        pack = (pack + 1) % packCount;
      }
    }
    WriteChecked(buffer.get(), kRwBlock, blocks, 0, true);
    RaiseEngineEvent(EVENT_RECORD_GAP_PROGRESS, 2, GAP_LEADIN, blocks);
    // An abort leaves by exception, without the end event; the buffer frees itself.
    ThrowIfAborted();
    done += static_cast<int32_t>(blocks);
  }
  RaiseEngineEvent(EVENT_RECORD_GAP_END, 1, GAP_LEADIN);
  return 0;
}

int32_t CMmcRecorder::WriteLeadOut(RecordOptions* options) {
  const bool events = options && options->events;
  const LeadOutVariant variant = m_model.leadOut;
  // This variant flushes without raising lead-out events.
  if (variant == LeadOutVariant::D) return SynchronizeCache(false);
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_START, 0);
  int32_t r = 0;
  switch (variant) {
    case LeadOutVariant::B:
      r = SynchronizeCache(false);
      break;
    case LeadOutVariant::C:
      // Only an abort while waiting counts; the drive's own answer does not.
      r = WaitUntilReady() == ERR_USER_ABORT ? ERR_USER_ABORT : 0;
      break;
    default:
      // Tries the flush that is followed by polling first. If the drive refuses it, the other form
      // is used and its result counts; after polling only an abort is reported.
      r = SynchronizeCache(true);
      if (r != 0) {
        r = SynchronizeCache(false);
      } else {
        const int32_t w = WaitUntilReady();
        if (w == ERR_USER_ABORT) r = w;
      }
      break;
  }
  if (events) RaiseEngineEvent(EVENT_RECORD_LEADOUT_END, 0);
  return r;
}

int32_t CMmcRecorder::AbortRecording() {
  // The flush result is dropped on purpose of the unlock below: the disc must be released even
  // when flushing fails.
  SynchronizeCache(false);
  const int32_t r = PreventAllowMediumRemoval(false);
  FreeRawPlan();
  return r;
}

int32_t CMmcRecorder::FinishDisc() {
  SynchronizeCache(false);
  return PreventAllowMediumRemoval(false);
}

// ---- The second disc-at-once set (vendor cue sheet) ----

int32_t CMmcRecorder::StartVendorDao(RecordOptions* options) {
  if (!options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  const CuePointList& points = *options->cuePoints;
  const DiscLayout& layout = *points.layout;
  if (layout.trackCount == 0) return ERR_BUGCHECK;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0) != 0)
    return ERR_SET_DISC_PARAMETERS;
  uint8_t lengths[4] = {};
  uint8_t cdb[10] = {0xEE};
  PutBe16(cdb + 7, 4);
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_IN, cdb, 10, lengths, 4) != 0)
    return ERR_READ_DISC_INFO;
  // Two big-endian 16-bit sector counts from the drive: the lead-in length and the lead-out
  // length. The latter is kept for FinishVendorDao.
  const int32_t firstGap = (lengths[0] << 8) | lengths[1];
  const int32_t leadOut = (lengths[2] << 8) | lengths[3];
  m_vendorAddress1 = firstGap;
  m_vendorAddress2 = leadOut;
  // The vendor cue sheet has no place for the catalog number, so it goes through page 5.
  // EditCatalog only reads the layout, which is why the const_cast is harmless.
  if (EditWriteParameters(EditCatalog, const_cast<DiscLayout*>(&layout)) != 0)
    return ERR_SET_CATALOG;
  if (SetReadParametersChecked(1, 2352, false) != 0) return ERR_SET_BLOCK_LENGTH;
  std::vector<uint8_t> sheet;
  int32_t r = BuildVendorCueSheet(points, &sheet);
  if (r != 0) return r;
  const uint8_t mode = layout.tracks[0].mode;
  static const uint8_t kDiscType[4] = {0, 2, 3, 4};
  uint8_t send[10] = {0xED};
  send[6] = kDiscType[mode & 3];
  PutBe16(send + 7, static_cast<uint32_t>(sheet.size()));
  // The size is tested first, so a sheet that does not fit the 16-bit length field is never sent.
  if (sheet.size() > 0xFFFF ||
      ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, send, 10, sheet.data(),
                     static_cast<uint32_t>(sheet.size())) != 0)
    return ERR_CUE_SHEET_REFUSED;
  // Places the gap so that it ends just before -150: a length of 4500 starts at -4650.
  m_nextWriteAddress = -firstGap - 150;
  WriteGap(this, GAP_LEADIN, mode, 2352, firstGap, options->events != 0);
  return 0;
}

int32_t CMmcRecorder::FinishVendorDao(RecordOptions* options) {
  const DiscLayout* layout = options->cuePoints ? options->cuePoints->layout.get() : nullptr;
  if (!layout || layout->trackCount == 0) return ERR_BUGCHECK;
  // Takes the mode of the last track and the length read by StartVendorDao, which must therefore
  // have run on this object.
  WriteGap(this, GAP_LEADOUT, layout->tracks[layout->trackCount - 1].mode, 2352,
           m_vendorAddress2, options->events != 0);
  return SynchronizeCache(false);
}
