// CCdd2000Recorder: recorders that take the disc as a table of tracks and
// are written in byte-swapped 2352-byte blocks, lead-in and lead-out
// included. Most models send descriptor blocks with 0xED after asking the
// drive for its lead-in and lead-out lengths (0xEE); speeds, test write and
// the catalog number go through vendor pages 0x22, 0x23 and 0x31.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/recorder/vendor_recorder.h"

struct CuePointList;

// Lead-in and lead-out lengths (sectors) the recorder may report; anything
// outside is a drive answer that cannot be used.
constexpr int32_t kCddMaxLeadIn = 12000;
constexpr int32_t kCddMaxLeadOut = 27000;

// The 0xED descriptor blocks of a disc. 0, -143 (a track whose block size
// is not 2352), -144 (a track mode above 3) or -421 (more than 1250 blocks).
int32_t BuildCddDescriptors(const CuePointList& points, std::vector<uint8_t>* blocks);
// The 0xEF track entries of the KHSW/OB-01: a 32-byte header, one entry a
// track and the lead-out entry. `open`: the disc is left open. 0, -143 or
// -144 as above.
int32_t BuildCddTrackEntries(const CuePointList& points, bool open, std::vector<uint8_t>* entries);

class CCdd2000Recorder : public CVendorRecorder {
 public:
  CCdd2000Recorder(const DeviceCreateRecord& record, const DriveModel& model);

  int32_t EjectDisc() override;
  int32_t LoadDisc() override;
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored) override;
  int32_t GetLastTrackNumber() override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

  int32_t SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength) override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
  int32_t AbortRecording() override;
  int32_t PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

  int32_t LeadInLength() const { return m_leadIn; }
  int32_t LeadOutLength() const { return m_leadOut; }

 private:
  // 0xEE: the drive's lead-in and lead-out lengths, checked.
  int32_t ReadLeadLengths();
  int32_t SpeedPage(uint8_t speedIndex, bool write, bool testWrite);
  int32_t StartWithTrackEntries(RecordOptions* options);

  int32_t m_leadIn = 0, m_leadOut = 0;
};
