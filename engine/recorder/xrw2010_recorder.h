// CXrw2010Recorder: recorders that take no cue sheet. Before writing, the
// host describes the disc range by range (SET LIMITS, then the P flag and
// the Q control, track and index with SET SUBCODE), then the lead-in table
// of contents, the catalog number and the ISRCs; the sectors follow with
// WRITE(10).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/recorder/vendor_recorder.h"

struct CuePointList;

// One command of the subcode plan: SET LIMITS (first, count) when `limits`,
// else SET SUBCODE with `data` and the CDB parameter byte.
struct XrwPlanStep {
  bool limits = false;
  int32_t first = 0;
  uint32_t count = 0;
  uint8_t parameter = 0;
  std::vector<uint8_t> data;
};

// The SET LIMITS / SET SUBCODE sequence of a disc (after CLEAR SUBCODE).
// `catalogAndIsrc`: the model sends the catalog number and the ISRCs.
// Returns 0, -144 (a track mode above 3) or -421 (more steps than the
// recorder's table of 1250 entries); a two-part pregap of 224 frames or less
// throws -313.
int32_t BuildXrwSubcodePlan(const CuePointList& points, bool catalogAndIsrc,
                            std::vector<XrwPlanStep>* plan);

class CXrw2010Recorder : public CVendorRecorder {
 public:
  CXrw2010Recorder(const DeviceCreateRecord& record, const DriveModel& model);

  // ---- Reader operations ----
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

  // ---- Recorder operations ----
  int32_t SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength) override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
  int32_t AbortRecording() override;

 private:
  // MODE SELECT(6) of a header with one 2048-byte block descriptor (or
  // none) and the page bytes.
  int32_t SelectList(uint8_t page, const uint8_t* bytes, uint8_t pageLength, bool descriptor,
                     bool raise);
  // CLEAR SUBCODE and the plan; a plan that cannot be built returns its
  // code (-144, -421), a refused command throws -105 with its name.
  int32_t SendPlan(const CuePointList& points);

  bool m_fixQ = false;
  // The last density code and block size SetTrackBlockLength set.
  bool m_blockKnown = false;
  uint8_t m_blockDensity = 0;
  uint32_t m_blockSize = 0;
};
