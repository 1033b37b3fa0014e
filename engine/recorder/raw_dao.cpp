/*
 * Records a disc in raw mode, where the host supplies the P and Q subcode of every sector, lead-in
 * and lead-out included. RawStartDao builds a plan of consecutive segments from the cue points,
 * and WriteRawSectors uses it to append 16 subcode bytes to each sector before sending. The plan
 * is shared state for one recording at a time and moves forward with the data, so sectors must
 * arrive in strictly rising order. RawFinishDao writes the lead-out and then frees the plan.
 */
#include "engine/recorder/raw_dao.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/core/disc_time.h"
#include "engine/disc/cuesheet.h"
#include "engine/disc/sector.h"
#include "engine/engine.h"
#include "engine/recorder/mmc_recorder.h"
#include "engine/recording/recording.h"

namespace {

// Even with 16 subcode bytes added, 27 blocks come to 63936 bytes and stay below 65000.
constexpr uint32_t kMaxBlocks = 65000 / CD_SECTOR_SIZE;  // 27
constexpr int32_t kFirstLeadInLba = -45150;             // 90:00:00

// The plan of the one raw recording in progress and the buffer its blocks
// are built in.
struct RawState {
  RawSubcodePlan plan;
  uint8_t blocks[kMaxBlocks * RAW_BLOCK_SIZE];
};
// Exists from RawStartDao until RawFinishDao or an abort frees it; WriteRawSectors refuses to work
// without it.
std::unique_ptr<RawState> g_raw;

void PutBcdMsf(uint8_t* p, int32_t frames) {
  uint8_t msf[3];
  FramesToMsf(frames, msf);
  for (int k = 0; k < 3; ++k) p[k] = BinaryToBcd(msf[k]);
}

// An empty length counts as success and adds nothing, so callers can pass both halves of a split
// without testing them. The last sector is inclusive.
bool AddSegment(RawSubcodePlan* plan, uint8_t track, uint8_t index, uint8_t control,
                int32_t origin, int32_t first, int32_t length, int32_t pFlag) {
  if (length <= 0) return true;
  if (plan->segmentCount >= RAW_MAX_SEGMENTS) return false;
  RawSegment& s = plan->segments[plan->segmentCount++];
  s = RawSegment{track, index, control, origin, first, first + length - 1, length, pFlag, 0};
  return true;
}

uint8_t* AddLeadInEntry(RawSubcodePlan* plan) {
  if (plan->leadInCount >= RAW_MAX_LEADIN_ENTRIES) return nullptr;
  uint8_t* e = plan->leadIn[plan->leadInCount++];
  std::memset(e, 0, 16);
  return e;
}

// P state in the lead-out: flips at every multiple of 19 from 150 sectors in.
bool LeadOutP(const RawSegment& s, int32_t lba) {
  // With the lead-out at 1000, P holds its start value up to 1158, then flips at 1159, 1178 and so
  // on. At 75 sectors a second that is about 2 Hz.
  const int32_t from = s.first + 150;
  if (lba < from) return s.pFlag != 0;
  // Rounds down for negative numbers too, where C++ division would round towards zero and miscount
  // the multiples.
  auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  const int64_t flips = floorDiv(lba, 19) - floorDiv(int64_t{from} - 1, 19);
  return ((flips & 1) != 0) != (s.pFlag != 0);
}

}  // namespace

// Builds segments that follow each other without a gap, from the lead-in to the end of the
// lead-out, plus the table of contents entries. On an error the plan is incomplete and the caller
// discards it.
int32_t BuildRawSubcodePlan(RawSubcodePlan* plan, const CuePointList& points, int32_t leadInStart) {
  *plan = RawSubcodePlan{};
  const DiscLayout* layout = points.layout.get();
  if (!layout || layout->trackCount == 0 || points.count < 2) return ERR_BUGCHECK;
  for (int i = 0; i < layout->trackCount && i < DISC_MAX_TRACKS; ++i) {
    if (layout->tracks[i].blockSize != CD_SECTOR_SIZE) return ERR_BLOCK_LENGTH;
  }
  const uint8_t firstMode = layout->tracks[0].mode;
  if (firstMode > TRACK_MODE_CDI) return ERR_DATA_TYPE;
  const uint8_t discType = firstMode == 2 ? 0x20 : firstMode == 3 ? 0x10 : 0;

  // The lead-in is track 0 and ends at -151; its origin is its own start, so its running time
  // counts from zero.
  if (!AddSegment(plan, 0, 1, 0, leadInStart, leadInStart, -leadInStart - 150, 0))
    return ERR_BUGCHECK;

  uint8_t control = 0;
  int32_t origin = 0;
  int i = 0;
  for (; i < points.count && points.points[i].track != LEADOUT_TRACK; ++i) {
    const CuePoint& p = points.points[i];
    if (i + 1 >= points.count) return ERR_BUGCHECK;
    const CuePoint& next = points.points[i + 1];
    const int32_t o = CuePointLba(p);
    const int32_t t = CuePointLba(next);
    if (t < o) return ERR_BUGCHECK;
    // Index 2 and above keep the origin of index 1, so the track time runs on across them.
    if (p.index <= 1) origin = o;
    if (i == 0 || points.points[i - 1].track != p.track) {
      const TrackInfo* info = FindLayoutTrack(*layout, p.track);
      if (!info) return ERR_BUGCHECK;
      control = TrackControlBits(*info);
    }
    // The table of contents points to index 1, not to the pregap.
    if (p.index == 1) {
      uint8_t* e = AddLeadInEntry(plan);
      if (!e) return ERR_BUGCHECK;
      e[0] = static_cast<uint8_t>(control << 4 | 1);
      e[2] = BinaryToBcd(p.track);
      e[7] = BinaryToBcd(p.m);
      e[8] = BinaryToBcd(p.s);
      e[9] = BinaryToBcd(p.f);
    }
    bool ok;
    if (next.track == p.track) {
      // The P flag is set throughout a pregap.
      ok = AddSegment(plan, p.track, p.index, control, origin, o, t - o, p.index == 0);
    } else {
      int32_t u;
      if (next.index != 0) {
        u = std::min(150, t - o);
      } else {
        const int32_t v =
            i + 2 < points.count ? CuePointLba(points.points[i + 2]) - t : 0;
        // P should be on for 150 sectors before a track start. If the pregap is only 100 long, the
        // last 50 sectors of this track make up the rest; a shorter track gives all it has.
        u = v < 150 ? std::min(150 - v, t - o) : 0;
      }
      // Both parts share index and origin, so only the P flag changes at the split.
      ok = AddSegment(plan, p.track, p.index, control, origin, o, t - o - u, 0) &&
           AddSegment(plan, p.track, p.index, control, origin, t - u, u, 1);
    }
    if (!ok) return ERR_BUGCHECK;
  }
  if (i >= points.count) return ERR_BUGCHECK;
  const CuePoint& end = points.points[i];
  const int32_t m = CuePointLba(end);
  if (!AddSegment(plan, LEADOUT_TRACK, 1, control, m, m, RAW_LEADOUT_SECTORS, 0))
    return ERR_BUGCHECK;

  uint8_t* a0 = AddLeadInEntry(plan);
  uint8_t* a1 = AddLeadInEntry(plan);
  uint8_t* a2 = AddLeadInEntry(plan);
  if (!a0 || !a1 || !a2) return ERR_BUGCHECK;
  // Points A0, A1 and A2 hold the first track with the disc type, the last track, and the lead-out
  // start.
  a0[0] = a1[0] = a2[0] = 1;
  a0[2] = 0xA0;
  a0[7] = BinaryToBcd(layout->firstTrack);
  a0[8] = discType;
  a1[2] = 0xA1;
  a1[7] = BinaryToBcd(layout->lastTrack);
  a2[2] = 0xA2;
  a2[7] = BinaryToBcd(end.m);
  a2[8] = BinaryToBcd(end.s);
  a2[9] = BinaryToBcd(end.f);
  plan->current = 0;
  return 0;
}

int32_t BuildRawBlocks(RawSubcodePlan* plan, const uint8_t* sectors, uint32_t count,
                       int32_t first, uint8_t* out) {
  // Restored on every error, so a refused call does not move the position in the plan.
  const uint16_t entry = plan->current;
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t lba = first + static_cast<int32_t>(k);
    if (plan->current >= plan->segmentCount) {
      plan->current = entry;
      return ERR_BUGCHECK;
    }
    RawSegment& s = plan->segments[plan->current];
    // A segment must be entered at its first sector. The mark stays set, so later calls may
    // continue in the middle.
    if (lba == s.first) s.started = 1;
    if (!s.started || lba < s.first || lba > s.last) {
      plan->current = entry;
      return ERR_BUGCHECK;
    }
    uint8_t* block = out + size_t{k} * RAW_BLOCK_SIZE;
    std::memcpy(block, sectors + size_t{k} * CD_SECTOR_SIZE, CD_SECTOR_SIZE);
    uint8_t* q = block + CD_SECTOR_SIZE;
    int32_t r = lba - s.origin;
    // Pregap time counts down to zero: a pregap of 150 sectors starts at 149 and ends at 0 just
    // before index 1.
    if (s.index == 0) r = s.length - r - 1;
    if (s.track == 0) {
      // Each entry is repeated in three sectors before the next one follows, and the list starts
      // over at the end. With 5 entries, sector 15 is back at the first.
      std::memcpy(q, plan->leadIn[plan->leadInCount ? (r / 3) % plan->leadInCount : 0], 16);
      PutBcdMsf(q + 3, r);
    } else {
      std::memset(q, 0, 16);
      q[0] = static_cast<uint8_t>(s.control << 4 | 1);
      // The lead-out number is already in its subcode form and must not be converted to BCD.
      q[1] = s.track == LEADOUT_TRACK ? LEADOUT_TRACK : BinaryToBcd(s.track);
      q[2] = BinaryToBcd(s.index);
      PutBcdMsf(q + 3, r);
      // Absolute time runs 150 frames ahead of the LBA, so LBA 0 reads 00:02:00.
      PutBcdMsf(q + 7, lba + 150);
      const bool p = s.track == LEADOUT_TRACK ? LeadOutP(s, lba) : s.pFlag != 0;
      q[15] = p ? 0x80 : 0;
    }
    if (lba == s.last) ++plan->current;
  }
  return 0;
}

void FreeRawPlan() { g_raw.reset(); }

bool RawPlanActive() { return g_raw != nullptr; }

int32_t RawStartDao(CMmcRecorder* recorder, RecordOptions* options) {
  if (!options->cuePoints || !options->cuePoints->layout) return ERR_BUGCHECK;
  if (recorder->SetCdSpeed(255, options->writeSpeed) != 0) return ERR_SET_SPEED;
  int32_t r = recorder->SetDaoWriteParameters(*options, true);
  if (r != 0) return r;
  uint8_t info[42] = {};
  if (recorder->ReadDiscInformation(info) != 0 || (info[2] & 3) == 2) return ERR_DISC_NOT_WRITABLE;
  int32_t leadIn = 0;
  if (recorder->ReadLeadInStart(&leadIn) != 0) return ERR_READ_DISC_INFO;
  // The lead-in must lie before the program area and within the lead-in's minutes.
  if (leadIn >= -150 || leadIn < kFirstLeadInLba) return ERR_DISC_NOT_WRITABLE;
  FreeRawPlan();
  g_raw.reset(new (std::nothrow) RawState);
  if (!g_raw) return ERR_NO_MEMORY;
  // Every planning error reaches the caller as one code, and the half-built plan is dropped.
  if (BuildRawSubcodePlan(&g_raw->plan, *options->cuePoints, leadIn) != 0) {
    FreeRawPlan();
    return ERR_CUE_SHEET_REFUSED;
  }
  // Must equal the first sector of the plan, or BuildRawBlocks refuses the first block of the gap.
  recorder->m_nextWriteAddress = leadIn;
  WriteGap(recorder, GAP_LEADIN, options->cuePoints->layout->tracks[0].mode, CD_SECTOR_SIZE,
           -leadIn - 150, options->events != 0);
  return 0;
}

int32_t RawFinishDao(CMmcRecorder* recorder, RecordOptions* options) {
  const DiscLayout* layout = options->cuePoints ? options->cuePoints->layout.get() : nullptr;
  if (!layout || layout->trackCount == 0) return ERR_BUGCHECK;
  // The length matches the last segment of the plan, which is still needed here and is freed only
  // after the flush.
  WriteGap(recorder, GAP_LEADOUT, layout->tracks[layout->trackCount - 1].mode, CD_SECTOR_SIZE,
           RAW_LEADOUT_SECTORS, options->events != 0);
  const int32_t r = recorder->SynchronizeCache(false);
  FreeRawPlan();
  return r;
}

int32_t WriteRawSectors(CMmcRecorder* recorder, const uint8_t* buffer, uint32_t blockSize,
                        uint32_t count, int32_t first) {
  if (blockSize != CD_SECTOR_SIZE) return ERR_BLOCK_LENGTH;
  if (!g_raw || count > kMaxBlocks) return ERR_BUGCHECK;
  // A repeat inside WriteRepeating sends these finished blocks again; they cannot be rebuilt,
  // because the plan has already moved on.
  const int32_t r = BuildRawBlocks(&g_raw->plan, buffer, count, first, g_raw->blocks);
  if (r != 0) return r;
  return recorder->WriteRepeating(g_raw->blocks, RAW_BLOCK_SIZE, count, first, false);
}
