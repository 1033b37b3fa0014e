// CMmcRecorder: the recorder family of drives that speak the MMC command set.
// One class; a model is the constructor given the model's row of the drive
// database, whose variant fields pick the lead-out writer, the underrun
// protection, the read fix-up and the few vendor forms.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/drivers/drive_db.h"
#include "engine/scsi/scsi_device.h"

struct CuePointList;
struct RecordOptions;

// Write parameters mode page (page 5).
constexpr uint8_t kWriteParametersPage = 0x05;
// Buffer of the page as read and written (8-byte header and the page).
constexpr uint32_t kWriteParametersBuffer = 64;

// Codes of the recorder set-up steps.
enum : int32_t {
  ERR_SET_BLOCK_LENGTH = -301,
  ERR_READ_DISC_INFO = -302,
  ERR_SET_DISC_PARAMETERS = -307,
  ERR_SET_SPEED = -308,
  ERR_SET_CATALOG = -310,
  ERR_CUE_SHEET_REFUSED = -312,
  ERR_TWO_PART_TOO_SHORT = -313,
  ERR_BLOCK_LENGTH = -143,
  ERR_DATA_TYPE = -144,
  ERR_CUE_SHEET_FULL = -421,
};

// One 8-byte entry of an MMC session-at-once cue sheet.
struct MmcCueEntry {
  uint8_t b[8];
};

// Builds the MMC cue sheet of the cue points and their layout. `cdTextLeadIn`:
// the lead-in carries CD-TEXT (data form 0x41). Returns 0, -144 (a track mode
// above 3) or -421 (more entries than the recorder's table holds); a two-part
// pregap shorter than 225 frames throws -313.
int32_t BuildMmcCueSheet(const CuePointList& points, bool cdTextLeadIn,
                         std::vector<MmcCueEntry>* sheet);

// Data forms of a track mode and block size: what the drive makes in gaps and
// the lead-in/out, and what the host sends. False for a mode above 3.
bool DriveGeneratedForm(uint8_t mode, uint8_t* form);
uint8_t HostDataForm(uint8_t mode, uint32_t blockSize);

// The vendor cue sheet of classes 62 and 63 (command 0xED). Returns 0 or -143
// (a track without 2352-byte blocks).
int32_t BuildVendorCueSheet(const CuePointList& points, std::vector<uint8_t>* sheet);

class CMmcRecorder : public CCdRecorder {
 public:
  CMmcRecorder(const DeviceCreateRecord& record, const DriveModel& model);
  ~CMmcRecorder() override;

  // ---- Reader operations ----
  int32_t SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount) override;
  int32_t SetBlockLength(uint8_t densityCode, uint32_t blockLength, uint32_t blockCount) override;
  int32_t SetInactivityTimer(uint8_t multiplier) override;
  int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba) override;
  int32_t ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                          int32_t firstLba) override;
  int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize) override;
  void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;

  // ---- Recorder operations ----
  int32_t CloseSession(uint8_t multiSessionMode, uint8_t flag) override;
  int32_t EraseDisc(bool minimal) override;
  int32_t FormatDisc(uint32_t unused1, uint32_t unused2) override;
  int32_t GetDiscStatus(int32_t* status1, int32_t* status2, int32_t* status3) override;
  int32_t GetLastWritableAddress(int32_t* lba) override;
  int32_t GetNextWritableAddress(uint8_t writeType, int32_t* lba) override;
  int32_t GetDiscState(int32_t* state) override;
  int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) override;
  int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                       int32_t address) override;
  int32_t StartDao(RecordOptions* options) override;
  int32_t FinishDao(RecordOptions* options) override;
  int32_t StartTrack(const void* trackParameters) override;
  int32_t AbortRecording() override;
  int32_t FinishDisc() override;
  int32_t PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) override;
  // The lead-out the model writes itself.
  virtual int32_t WriteLeadOut(RecordOptions* options);
  // The model's buffer-underrun protection.
  virtual int32_t SetUnderrunProtection(bool on);

  // ---- MMC commands and helpers ----
  int32_t ReadDiscInformation(uint8_t* buffer42);
  int32_t ReadTrackInformation(uint32_t track, uint8_t* buffer28);
  int32_t SendCueSheet(const uint8_t* sheet, uint32_t length);
  // Sleeps 5 s and reads the disc information while the drive answers one of
  // its busy senses; ends early with -100 when the abort event is set.
  int32_t WaitUntilReady();
  // Lead-in start of the last session (an LBA), or -302.
  int32_t ReadLeadInStart(int32_t* lba);
  // The disc-at-once form of page 5 (raw: write type 3), then underrun
  // protection where the model has it. 0 or -307 (-144 for a mode above 3).
  int32_t SetDaoWriteParameters(const RecordOptions& options, bool raw);
  // Page 5 read, edited and written back; -307 when it cannot be or the
  // drive reports a page longer than the buffer.
  int32_t EditWriteParameters(void (*edit)(uint8_t* page, void* context), void* context);
  // Sends the CD-TEXT packs of the layout as R-W blocks of the lead-in from
  // `leadInStart` on (capability 0x400 and packs present only).
  int32_t WriteCdTextLeadIn(const CuePointList& points, int32_t leadInStart, bool events);
  // WRITE(10) (or the model's vendor write in cue-sheet mode) at an address,
  // repeated after 100 ms while the drive reports a long write in progress.
  int32_t WriteRepeating(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                         int32_t address, bool vendorWrite);

  const DriveModel& Model() const { return m_model; }

 private:
  int32_t StartCueSheetDao(RecordOptions* options);
  int32_t StartVendorDao(RecordOptions* options);
  int32_t FinishVendorDao(RecordOptions* options);

  DriveModel m_model;
};
