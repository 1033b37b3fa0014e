// Raw disc-at-once: the host writes lead-in, program area and lead-out as
// 2368-byte blocks, each sector followed by the P and Q sub-channel that the
// plan built from the cue points gives it.
#pragma once

#include <cstdint>

struct CuePointList;
struct RecordOptions;
class CMmcRecorder;

constexpr uint32_t RAW_BLOCK_SIZE = 2368;
constexpr int RAW_MAX_SEGMENTS = 1250;
constexpr int RAW_MAX_LEADIN_ENTRIES = 102;
constexpr int32_t RAW_LEADOUT_SECTORS = 6750;

// A run of sectors with one Q content rule.
struct RawSegment {
  uint8_t track = 0;  // 0 lead-in, 0xAA lead-out
  uint8_t index = 0;
  uint8_t control = 0;
  int32_t origin = 0;  // address of relative time 0
  int32_t first = 0;
  int32_t last = 0;
  int32_t length = 0;
  int32_t pFlag = 0;
  int32_t started = 0;
};

struct RawSubcodePlan {
  RawSegment segments[RAW_MAX_SEGMENTS];
  uint16_t segmentCount = 0;
  uint16_t current = 0;
  uint8_t leadIn[RAW_MAX_LEADIN_ENTRIES][16] = {};
  uint16_t leadInCount = 0;
};

// 0, -143 (a track whose block size is not 2352), -144 (first track mode
// above 3) or -102 (more segments or table entries than the plan holds).
int32_t BuildRawSubcodePlan(RawSubcodePlan* plan, const CuePointList& points, int32_t leadInStart);
// Turns `count` 2352-byte sectors from address `first` on into 2368-byte
// blocks at `out`, moving the plan on. -102 when a sector falls outside the
// plan or comes out of order (nothing is then meant to be sent).
int32_t BuildRawBlocks(RawSubcodePlan* plan, const uint8_t* sectors, uint32_t count,
                       int32_t first, uint8_t* out);

// The recorder's raw path (its plan is process-wide: one recording at a time).
int32_t RawStartDao(CMmcRecorder* recorder, RecordOptions* options);
int32_t RawFinishDao(CMmcRecorder* recorder, RecordOptions* options);
// -143 unless the block size is 2352; -102 for a sector outside the plan.
int32_t WriteRawSectors(CMmcRecorder* recorder, const uint8_t* buffer, uint32_t blockSize,
                        uint32_t count, int32_t first);
void FreeRawPlan();
bool RawPlanActive();
