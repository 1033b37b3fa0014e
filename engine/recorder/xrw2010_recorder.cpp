/*
 * Drives recorders that learn the disc structure from subcode commands instead of a cue sheet.
 * StartDao sets speed and write mode, then SendPlan clears the drive's subcode table and sends the
 * steps that BuildXrwSubcodePlan derives from the cue points; only then are the write address and
 * the last program address set. WriteSectors relies on both, so StartDao has to succeed before the
 * first write. SetTrackBlockLength remembers the last density and block size to spare repeated
 * mode selects, and StartDao drops that memory.
 */
#include "engine/recorder/xrw2010_recorder.h"

#include <algorithm>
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

constexpr char kSetSubcode[] = "SET SUBCODE";
constexpr char kClearSubcode[] = "CLEAR SUBCODE";
constexpr char kSetLimits[] = "SET LIMITS";
constexpr uint32_t kMaxPlanSteps = RECORDER_CUE_SHEET_ENTRIES;

uint8_t PointBcd(uint8_t v) { return BinaryToBcd(v); }

struct PlanBuilder {
  std::vector<XrwPlanStep>* plan;
  bool Limits(int32_t first, int32_t count) {
    // Both kinds of step count against the same limit, and the check comes before the push, so a
    // full plan is left unchanged.
    if (plan->size() >= kMaxPlanSteps) return false;
    XrwPlanStep s;
    s.limits = true;
    s.first = first;
    s.count = static_cast<uint32_t>(count);
    plan->push_back(std::move(s));
    return true;
  }
  bool Subcode(std::vector<uint8_t> data, uint8_t parameter = 0) {
    if (plan->size() >= kMaxPlanSteps) return false;
    XrwPlanStep s;
    s.parameter = parameter;
    s.data = std::move(data);
    plan->push_back(std::move(s));
    return true;
  }
  // Takes two plan steps, so 1250 entries hold at most 625 ranges. With P set, control 4, track 12
  // and index 1 the data bytes are 0x01 0x41 0x12 0x01; the lead-out number goes out as it is, not
  // as BCD.
  bool Range(int32_t first, int32_t count, bool p, uint8_t control, uint8_t track, uint8_t index) {
    return Limits(first, count) &&
           Subcode({static_cast<uint8_t>(p ? 1 : 0), static_cast<uint8_t>(control << 4 | 1),
                    track == LEADOUT_TRACK ? LEADOUT_TRACK : PointBcd(track), PointBcd(index)});
  }
};

}  // namespace

int32_t BuildXrwSubcodePlan(const CuePointList& points, bool catalogAndIsrc,
                            std::vector<XrwPlanStep>* plan) {
  plan->clear();
  const DiscLayout* layout = points.layout.get();
  // At least two points are needed because a range's length is the distance from its cue point to
  // the next one.
  if (!layout || layout->trackCount == 0 || points.count < 2) return ERR_BUGCHECK;
  PlanBuilder b{plan};
  if (catalogAndIsrc) {
    if (layout->catalogPresent) {
      std::vector<uint8_t> r(15, 0);
      r[1] = 0x02;
      // Thirteen digits fill bytes 2 to 14 as plain values, one per byte; the mask turns an ASCII
      // '7' (0x37) into 7.
      for (int k = 0; k < 13; ++k) r[2 + k] = static_cast<uint8_t>(layout->catalog[k] & 0x0F);
      if (!b.Subcode(std::move(r))) return -421;
    }
    for (int t = 0; t < layout->trackCount && t < DISC_MAX_TRACKS; ++t) {
      const TrackInfo& info = layout->tracks[t];
      if (!info.isrcPresent) continue;
      std::vector<uint8_t> r(15, 0);
      // The low nibble 3 marks an ISRC, as 2 marks the catalog number and 1 a position. The twelve
      // characters fill bytes 2 to 13, and the track number travels in the CDB parameter, not in
      // the data.
      r[1] = static_cast<uint8_t>(TrackControlBits(info) << 4 | 3);
      std::memcpy(&r[2], info.isrc, 12);
      if (!b.Subcode(std::move(r), info.trackNumber)) return -421;
    }
  }
  const TrackInfo& firstTrack = layout->tracks[0];
  if (firstTrack.mode > TRACK_MODE_CDI) return -144;
  // The table of contents opens with three zero bytes, then gathers 5 bytes per track during the
  // loop and is sent as the last step of the plan.
  std::vector<uint8_t> toc(3, 0);
  const TrackInfo* track = nullptr;
  uint8_t control = 0, prevControl = 0, lastControl = 0;
  bool twoPart = false;
  int i = 0;
  for (; i < points.count && points.points[i].track != LEADOUT_TRACK; ++i) {
    const CuePoint& p = points.points[i];
    if (i + 1 >= points.count) return ERR_BUGCHECK;
    const CuePoint& next = points.points[i + 1];
    if (!track || p.track != track->trackNumber) {
      const TrackInfo* info = FindLayoutTrack(*layout, p.track);
      if (!info) return ERR_BUGCHECK;
      if (info->mode > TRACK_MODE_CDI) return -144;
      // The outgoing track's control and mode are needed here, so these two lines must run before
      // `track` and `control` are replaced. A pregap is split when a data track follows a track of
      // another mode; the first track has no predecessor and is not split.
      prevControl = control;
      twoPart = track && info->mode != TRACK_MODE_AUDIO && info->mode != track->mode;
      track = info;
      control = TrackControlBits(*info);
      lastControl = control;
    }
    // Index 1 is a track's start in the table of contents, so other indexes add ranges but no
    // entry.
    if (p.index == 1) {
      const uint8_t e[5] = {static_cast<uint8_t>(control << 4 | 1), PointBcd(p.track),
                            PointBcd(p.m), PointBcd(p.s), PointBcd(p.f)};
      toc.insert(toc.end(), e, e + 5);
    }
    int32_t l = CuePointLba(p);
    int32_t n = CuePointLba(next) - l;
    // Cue points out of address order would give a negative length, which the unsigned count of a
    // step would turn into a huge one.
    if (n < 0) return ERR_BUGCHECK;
    bool ok = true;
    if (next.track == p.track) {
      if (p.index == 0 && twoPart) {
        // The first part takes 75 frames, so a pregap of 225 is the shortest that leaves 150 for
        // the second: it becomes 75 frames with the previous track's control, then 150 with the
        // new one.
        if (n <= 224) ThrowEngineError(ERR_TWO_PART_TOO_SHORT, 0, 0, 0);
        ok = b.Range(l, 75, true, prevControl, p.track, 0);
        l += 75;
        n -= 75;
      }
      ok = ok && b.Range(l, n, p.index == 0, control, p.track, p.index);
    } else {
      int32_t pause;
      // Before a track change the P flag has to be set for 150 frames. Without an index 0 on the
      // next track, they come from the end of this range, or from the whole range when it is
      // shorter.
      if (next.index != 0) {
        pause = std::min(150, n);
      } else {
        const int32_t pregap =
            i + 2 < points.count && points.points[i + 2].track == next.track
                ? CuePointLba(points.points[i + 2]) - CuePointLba(next)
                : 0;
        // A pregap counts towards the 150 frames. With a pregap of 100 and n = 1000, pause is 50:
        // 950 frames go out with P clear and the last 50 with P set. A pregap of 150 or more
        // leaves this range unsplit.
        pause = pregap >= 150 ? 0 : std::min(150 - pregap, n);
      }
      if (n > pause) ok = b.Range(l, n - pause, false, control, p.track, p.index);
      if (ok && pause > 0) ok = b.Range(l + n - pause, pause, true, control, p.track, p.index);
    }
    if (!ok) return -421;
  }
  if (i >= points.count) return ERR_BUGCHECK;
  const CuePoint& end = points.points[i];
  const uint8_t c0 = static_cast<uint8_t>(TrackControlBits(firstTrack) << 4 | 1);
  const uint8_t discType = firstTrack.mode == TRACK_MODE_MODE2 ? 0x20
                           : firstTrack.mode == TRACK_MODE_CDI ? 0x10
                                                               : 0x00;
  // The closing entries A0, A1 and A2 carry the first track number with the disc type, the last
  // track number, and the lead-out start. A0 and A1 use the first track's control, A2 that of the
  // last track passed in the loop.
  const uint8_t tail[15] = {c0, 0xA0, PointBcd(layout->firstTrack), discType, 0,
                            c0, 0xA1, PointBcd(layout->lastTrack), 0, 0,
                            static_cast<uint8_t>(lastControl << 4 | 1), 0xA2, PointBcd(end.m),
                            PointBcd(end.s), PointBcd(end.f)};
  toc.insert(toc.end(), tail, tail + 15);
  if (toc.size() > 0xFFFF || !b.Subcode(std::move(toc))) return -421;
  return 0;
}

CXrw2010Recorder::CXrw2010Recorder(const DeviceCreateRecord& record, const DriveModel& model)
    : CVendorRecorder(record, model) {
  if (model.fixRead == FixReadVariant::QReorder) m_fixQ = true;
  // A bytewise comparison of four revision characters: "1.10" counts as later than "1.0F" because
  // '1' sorts above '0' in the third place.
  if (model.fixRead == FixReadVariant::QReorderFromRev10F)
    m_fixQ = std::memcmp(m_revision, "1.0F", 4) >= 0;
}

int32_t CXrw2010Recorder::ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                           int32_t firstLba) {
  int32_t r = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = ReadCdda(buffer, blockSize, count, firstLba);
    // -143 ends the loop at once, since repeating an unsupported block size cannot change the
    // answer; other errors get up to three attempts in all.
    if (r == 0 || r == -143) break;
  }
  return r;
}

int32_t CXrw2010Recorder::SelectList(uint8_t page, const uint8_t* bytes, uint8_t pageLength,
                                     bool descriptor, bool raise) {
  uint8_t list[4 + 8 + 2 + 16] = {};
  uint8_t at = 4;
  if (descriptor) {
    list[3] = 8;
    PutBe24(list + 4 + 5, 2048);
    at = 12;
  }
  // `bytes` must hold pageLength + 2 bytes, with pageLength at most 16 to fit the list. Its first
  // two are placeholders, overwritten below with the page code and length.
  std::memcpy(list + at, bytes, size_t{pageLength} + 2);
  list[at] = page;
  list[at + 1] = pageLength;
  return ModeSelectChecked(list, static_cast<uint8_t>(at + 2 + pageLength), true, raise);
}

int32_t CXrw2010Recorder::SetReadSpeed(uint8_t speedIndex, uint32_t) {
  // Speed indexes 0 to 2 pass through; anything higher, including the 255 that asks for the
  // maximum, is sent as 0xFF.
  const uint8_t bytes[4] = {0, 0, static_cast<uint8_t>(speedIndex <= 2 ? speedIndex : 0xFF), 0};
  return SelectList(0x31, bytes, 2, true, false);
}

void CXrw2010Recorder::FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) {
  if (m_fixQ) ReorderUnpackedQ(buffer, blockSize, count);
}

int32_t CXrw2010Recorder::SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength) {
  if (trackMode > TRACK_MODE_CDI) return -144;
  uint8_t density;
  if (trackMode == TRACK_MODE_AUDIO) {
    density = 4;
  } else if (trackMode == TRACK_MODE_MODE1) {
    density = blockLength == 2048 ? 1 : 4;
  } else if (blockLength == 2048) {
    density = 0x81;
  } else if (blockLength == 2336) {
    density = 0x82;
  } else if (blockLength == 2352) {
    density = 4;
  } else {
    return -143;
  }
  // Nothing is sent when the drive already has this density and size, so consecutive tracks of one
  // format cost no command.
  if (m_blockKnown && density == m_blockDensity && blockLength == m_blockSize) return 0;
  if (density == 0x81) {
    const uint8_t page20[8] = {0, 0, 0, 0, 0, 8, 0, 0};
    if (int32_t r = SelectList(0x20, page20, 6, false, false)) return r;
  }
  m_blockKnown = true;
  m_blockDensity = density;
  m_blockSize = blockLength;
  return SetBlockLength(density, blockLength, 0);
}

int32_t CXrw2010Recorder::SetWriteSpeed(uint8_t speedIndex, bool testWrite) {
  // The low bit of the value selects a test write: 2 writes, 3 only simulates.
  const uint8_t page21[3] = {0, 0, static_cast<uint8_t>(2 + (testWrite ? 1 : 0))};
  if (int32_t r = SelectList(0x21, page21, 1, true, false)) return r;
  return SetReadSpeed(speedIndex, 0);
}

int32_t CXrw2010Recorder::WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                       int32_t) {
  if (count == 0 || count > 0xFFFF) return ERR_BUGCHECK;
  // The address argument is ignored in favour of m_nextWriteAddress. StartDao stored the lead-out
  // address minus 1, so flag 0 is chosen for the write that reaches the last sector before the
  // lead-out.
  const int32_t last = m_nextWriteAddress + static_cast<int32_t>(count) - 1;
  const uint8_t flag = last >= m_vendorAddress1 ? 0 : 2;  // byte 9 0x80 until the disc's last write
  return Write10(buffer, blockSize, static_cast<uint16_t>(count), m_nextWriteAddress, flag);
}

int32_t CXrw2010Recorder::SendPlan(const CuePointList& points) {
  // The failure count is read before a command goes out because ExecuteSrb raises it on failure; a
  // value taken afterwards would already include the failure being reported.
  uint32_t before = m_failureCount;
  uint8_t clear[12] = {0xE4, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0x80};
  int32_t r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, clear, 12, nullptr, 0);
  if (r) ThrowCommandFailed(kClearSubcode, r, before);
  std::vector<XrwPlanStep> plan;
  r = BuildXrwSubcodePlan(points, (m_recorderCapabilities & 0x100) != 0, &plan);
  if (r) return r;
  for (XrwPlanStep& s : plan) {
    before = m_failureCount;
    if (s.limits) {
      r = SetLimits12(s.first, s.count);
      if (r) ThrowCommandFailed(kSetLimits, r, before);
      continue;
    }
    // Byte 6 is the step's parameter (the track number for an ISRC, otherwise 0), and bytes 7 and
    // 8 are the data length, high byte first.
    uint8_t cdb[10] = {0xC2, static_cast<uint8_t>(m_lun << 5), 0, 0, 0, 0, s.parameter};
    PutBe16(cdb + 7, static_cast<uint32_t>(s.data.size()));
    r = ExecuteCommand(this, SC_EXEC_SCSI_CMD, CMD_DATA_OUT, cdb, 10, s.data.data(),
                       static_cast<uint32_t>(s.data.size()));
    if (r) ThrowCommandFailed(kSetSubcode, r, before);
  }
  return 0;
}

int32_t CXrw2010Recorder::StartDao(RecordOptions* options) {
  if (!options || !options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  // SetWriteSpeed below sends a block descriptor with density 0 and 2048 bytes, so what
  // SetTrackBlockLength remembered no longer describes the drive. Kept, it could suppress a block
  // length command the first track needs.
  m_blockKnown = false;
  if (SetWriteSpeed(options->writeSpeed, options->testWrite != 0)) return ERR_SET_SPEED;
  const uint8_t page22[9] = {0, 0, 0, 0, static_cast<uint8_t>(options->multiSession ? 4 : 2)};
  SelectList(0x22, page22, 7, true, true);
  uint8_t calibrate[12] = {0xEC, static_cast<uint8_t>(m_lun << 5)};
  if (ExecuteCommand(this, SC_EXEC_SCSI_CMD, 0, calibrate, 12, nullptr, 0)) return -311;
  if (int32_t r = SendPlan(*options->cuePoints)) return r;
  // Writing begins at address -150, two seconds before address 0, so the first 150 sectors written
  // belong to the first track's pregap.
  m_nextWriteAddress = -150;
  m_vendorAddress1 = options->cuePoints->layout->leadOutLba - 1;
  return 0;
}

int32_t CXrw2010Recorder::FinishDao(RecordOptions*) { return 0; }

int32_t CXrw2010Recorder::AbortRecording() { return 0; }
