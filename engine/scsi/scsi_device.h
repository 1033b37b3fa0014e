// The SCSI device base class, its command builders and raising forms, and the
// driver interfaces of CD readers and recorders.
#pragma once

#include <cstdint>

#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/device_create_record.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"

struct RecordOptions;

// SET CD SPEED: kB/s of speed indices 0 to 23; 255 (and, as the drive's
// maximum too, 24 to 254) sends 0xFFFF.
extern const uint16_t kCdSpeedTable[24];
uint16_t CdSpeedKbps(uint8_t speedIndex);

// The command names that the raising forms put into a -105 error.
extern const char* const kCommandNames[18];
enum CommandName : uint8_t {
  CMDNAME_INQUIRY,
  CMDNAME_TEST_UNIT_READY,
  CMDNAME_REZERO_UNIT,
  CMDNAME_PREVENT_MEDIUM_REMOVAL,
  CMDNAME_MODE_SELECT,
  CMDNAME_WRITE,
  CMDNAME_READ_CAPACITY,
  CMDNAME_SYNCHRONIZE_CACHE,
  CMDNAME_SET_ERROR_RECOVERY,
  CMDNAME_EJECT_DISC,
  CMDNAME_LOAD_DISC,
  CMDNAME_READ_TOC,
  CMDNAME_READ_SUBCHANNEL,
  CMDNAME_SET_READ_PARAMETERS,
  CMDNAME_SET_TRACK_BLOCK_LENGTH,
  CMDNAME_GET_DISC_STATUS,
  CMDNAME_START_DAO_RECORDING,
  CMDNAME_FINISH_DAO_RECORDING,
};

class CScsiDevice {
 public:
  explicit CScsiDevice(const DeviceCreateRecord& record);
  CScsiDevice(const CScsiDevice&) = delete;
  CScsiDevice& operator=(const CScsiDevice&) = delete;

  // ---- Driver interface: destructor and the mode page operations ----
  virtual ~CScsiDevice();
  virtual int32_t SetErrorRecovery(uint8_t recoveryFlags, uint8_t retryCount);
  virtual int32_t SetBlockLength(uint8_t densityCode, uint32_t blockLength, uint32_t blockCount);
  virtual int32_t SetInactivityTimer(uint8_t multiplier);

  // ---- Command builders (return 0 or an engine code) ----
  int32_t Inquiry(uint8_t* buffer44);
  int32_t TestUnitReady();
  int32_t RezeroUnit();
  int32_t StartStopUnit(bool start, bool loadEject, bool immediate);
  int32_t PreventAllowMediumRemoval(bool prevent);
  int32_t ModeSelect6(const uint8_t* data, uint8_t length, bool pageFormat);
  int32_t ModeSelect10(const uint8_t* data, uint16_t length, bool pageFormat);
  // 0, 1 (no block descriptors though asked for, or `length` too short for
  // the header and descriptors) or a failure. `out` gets the header, the
  // descriptors when asked for and the page, cut to `length`; MODE SENSE(10)
  // always hands out the 8-byte header.
  int32_t ModeSense6(uint8_t* out, uint32_t length, uint8_t page, uint8_t pageControl,
                     bool blockDescriptors);
  int32_t ModeSense10(uint8_t* out, uint32_t length, uint8_t page, uint8_t pageControl,
                      bool blockDescriptors);
  int32_t ReadCapacity(int32_t* lastLba, uint32_t* blockLength, bool flag);
  int32_t Read10(uint8_t* buffer, uint32_t blockLength, uint16_t count, int32_t lba,
                 uint8_t controlBits);
  int32_t Write10(const uint8_t* buffer, uint32_t blockLength, uint16_t count, int32_t lba,
                  uint8_t controlBits);
  int32_t SetLimits12(int32_t firstLba, uint32_t count);
  int32_t SynchronizeCache(bool immediate);
  int32_t Blank(uint8_t type, bool immediate, int32_t address);
  int32_t FormatUnit(const uint8_t* parameters, uint32_t length, uint8_t formatCode);
  int32_t ReadToc(uint8_t* buffer, uint16_t length, uint8_t format);
  int32_t ReadTocFormat(uint8_t* buffer, uint16_t length, uint8_t format);
  int32_t ReadCdda(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t lba);
  int32_t ReadCd(uint8_t* buffer, uint8_t dataType, uint32_t blockSize, uint32_t count,
                 int32_t lba);
  int32_t SetCdSpeed(uint8_t readIndex, uint8_t writeIndex);
  int32_t ReadSubChannel(uint8_t* buffer48, uint8_t format, uint8_t track, bool subQ, bool msf);

  // Reads a mode page (MODE SENSE(6), or (10) with `tenByte`), lets `change`
  // edit the page bytes (page code first) and sends it back with page format
  // set. `change` returns false to leave the page alone.
  int32_t ModifyModePage(uint8_t page, bool tenByte, bool (*change)(uint8_t* page, uint32_t pageLength, void* context),
                         void* context);

  // The mode page work of SetErrorRecovery, SetBlockLength and
  // SetInactivityTimer, with the 6-byte (base) or 10-byte
  // (MMC) mode commands: page 1 bytes 2 (flags) and 3 (retries) and page 0x0D
  // byte 3 low nibble read, changed and written back; one block descriptor.
  int32_t WriteErrorRecoveryPage(bool tenByte, uint8_t recoveryFlags, uint8_t retryCount);
  int32_t WriteInactivityTimer(bool tenByte, uint8_t multiplier);
  int32_t WriteBlockDescriptor(bool tenByte, uint8_t densityCode, uint32_t blockLength,
                               uint32_t blockCount);

  // ---- Raising forms: on failure with raise set, throw -105 with the name ----
  int32_t TestUnitReadyChecked(bool raise);
  int32_t RezeroUnitChecked(bool raise);
  int32_t PreventMediumRemovalChecked(bool prevent, bool raise);
  int32_t ModeSelectChecked(const uint8_t* data, uint8_t length, bool pageFormat, bool raise);
  int32_t ReadCapacityChecked(int32_t* lastLba, uint32_t* blockLength, bool flag, bool raise);
  int32_t SynchronizeCacheChecked(bool immediate, bool raise);
  int32_t SetErrorRecoveryChecked(uint8_t recoveryFlags, uint8_t retryCount, bool raise);
  int32_t ReadSubchannelChecked(uint8_t* buffer48, uint8_t format, uint8_t track, bool subQ,
                                bool msf, bool raise);

  // TEST UNIT READY, then up to `tries` one-second waits while the drive
  // reports "becoming ready"; then one more test.
  int32_t WaitWhileBecomingReady(uint8_t tries);

  // ---- Last command's sense (in the request block) ----
  uint8_t SenseKey() const { return m_srb.SenseArea[2] & 0x0F; }
  uint8_t SenseCode() const { return m_srb.SenseArea[12]; }
  uint8_t SenseQualifier() const { return m_srb.SenseArea[13]; }
  bool SenseIs(uint8_t key, uint8_t asc) const { return SenseKey() == key && SenseCode() == asc; }
  bool SenseIs(uint8_t key, uint8_t asc, uint8_t ascq) const {
    return SenseIs(key, asc) && SenseQualifier() == ascq;
  }

  // Runs `code`'s command outcome through the raising rule: returns `code`
  // when it is 0 or raise is clear, else throws -105 with the command name and
  // the failure (its status bytes when the failure came from the drive during
  // this call, zeros otherwise). `failuresBefore` is m_failureCount taken
  // before the command ran.
  int32_t RaiseOnFailure(int32_t code, CommandName name, bool raise, uint32_t failuresBefore);
  [[noreturn]] void ThrowCommandFailed(CommandName name, int32_t code, uint32_t failuresBefore);
  // The same for a command of a family's own set, named by its text (kept).
  [[noreturn]] void ThrowCommandFailed(const char* name, int32_t code, uint32_t failuresBefore);
  // The six status bytes that go with a failure `code`: the stored ones when
  // the drive failed during the call, zeros otherwise.
  void FailureStatus(int32_t code, uint32_t failuresBefore, uint8_t* status6) const;

  // The transfer buffer (allocated on first use; null when that fails).
  uint8_t* TransferBuffer();

  // ---- Fields ----
  uint8_t* m_transferBuffer = nullptr;
  CScsiDevice* m_chainNext = nullptr;  // devices are never chained here
  void* m_chainError = nullptr;
  SRB_ExecSCSICmd m_srb{};
  HANDLE m_event = nullptr;
  char m_vendor[9] = {};
  char m_product[17] = {};
  char m_revision[5] = {};
  uint8_t m_kind = 0;
  uint8_t m_classId = 0;
  uint8_t m_adapter = 0;
  uint8_t m_target = 0;
  uint8_t m_lun = 0;
  int32_t m_lastResult = 0;
  int32_t m_lastFailure = 0;
  // request status, adapter status, target status, sense key, ASC, ASCQ
  uint8_t m_lastFailureStatus[6] = {};
  uint32_t m_failureCount = 0;  // failures stored so far
  uint32_t m_submissions = 0;   // requests submitted so far
};

class CCdReader : public CScsiDevice {
 public:
  // ---- Driver interface: the reader operations (MMC forms by default) ----
  virtual int32_t EjectDisc();
  virtual int32_t LoadDisc();
  virtual int32_t ReadAudioSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                   int32_t firstLba);
  virtual int32_t ReadDataSectors(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                  int32_t firstLba);
  virtual int32_t SetReadParameters(uint8_t sectorType, uint32_t blockSize);
  virtual int32_t SetReadSpeed(uint8_t speedIndex, uint32_t ignored);
  virtual int32_t GetLastTrackNumber();
  virtual void FixReadBuffer(uint8_t* buffer, uint32_t blockSize, uint32_t count);
  virtual int32_t ReadToc(uint8_t* buffer, uint16_t length, uint8_t format);

  // ---- Raising forms of the reader operations ----
  int32_t EjectDiscChecked(bool raise);
  int32_t LoadDiscChecked(uint8_t tries, bool wait, bool raise);
  int32_t ReadTocChecked(uint8_t* buffer, uint16_t length, uint8_t format, bool raise);
  int32_t SetReadParametersChecked(uint8_t sectorType, uint32_t blockSize, bool raise);

  // ---- Sector reads ----
  int32_t ReadAudioChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t firstLba,
                           bool raise);
  int32_t ReadDataChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t firstLba,
                          bool raise);
  int32_t ReadAudioRetryChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                                int32_t firstLba, uint8_t retries, bool recover,
                                uint32_t* replaced, bool raise);
  int32_t ReadDataRetryChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count,
                               int32_t firstLba, uint8_t retries, bool recover,
                               uint32_t* replaced, bool raise);
  int32_t ReadRawSector(uint8_t* buffer, int32_t lba, uint32_t readType);
  int32_t ReadLastTrackNumber();
  int32_t FindLastReadableSector();

  // ---- Fields ----
  uint32_t m_capabilities = 0;  // 0x01 CD-DA, 0x40 jitter correction by default, 0x80/0x100 data extraction
  uint32_t m_dataCrc = 0;
  uint16_t m_rawBlockSize = 2352;
  uint8_t m_readSectorType = 0;
  uint16_t m_readBlockSize = 0;
  uint8_t m_topReadSpeed = 255;

 protected:
  explicit CCdReader(const DeviceCreateRecord& record) : CScsiDevice(record) {}

 private:
  int32_t ReadSectorsRetry(bool audio, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                           int32_t firstLba, uint8_t retries, bool recover, uint32_t* replaced,
                           bool raise);
  [[noreturn]] void ThrowReadFailed(bool audio, int32_t code, int32_t firstLba, uint32_t count,
                                    uint32_t failuresBefore);
  int32_t ReadSectorsChecked(bool audio, uint8_t* buffer, uint32_t blockSize, uint32_t count,
                             int32_t firstLba, bool raise);
};

class CCdRecorder : public CCdReader {
 public:
  // ---- Driver interface: the recorder operations ----
  virtual int32_t CloseSession(uint8_t multiSessionMode, uint8_t flag) = 0;
  virtual int32_t EraseDisc(bool minimal) = 0;
  virtual int32_t FormatDisc(uint32_t unused1, uint32_t unused2) = 0;
  virtual int32_t GetReservedValue(int32_t* value);
  virtual int32_t GetDiscStatus(int32_t* status1, int32_t* status2, int32_t* status3);
  virtual int32_t GetLastWritableAddress(int32_t* lba) = 0;
  virtual int32_t GetNextWritableAddress(uint8_t writeType, int32_t* lba) = 0;
  virtual int32_t GetDiscState(int32_t* state);
  virtual int32_t SetTrackBlockLength(uint8_t trackMode, uint32_t blockLength);
  virtual int32_t SetWriteSpeed(uint8_t speedIndex, bool testWrite) = 0;
  virtual int32_t WriteSectors(const uint8_t* buffer, uint32_t blockSize, uint32_t count,
                               int32_t address) = 0;
  virtual int32_t StartDao(RecordOptions* options) = 0;
  virtual int32_t FinishDao(RecordOptions* options) = 0;
  virtual int32_t StartTrack(const void* trackParameters) = 0;
  virtual int32_t FinishTrack(uint32_t unused);
  virtual int32_t AbortRecording() = 0;
  virtual int32_t FinishDisc();
  virtual int32_t GetAtipLeadOutStart(uint8_t* msf3);
  virtual int32_t GetFreeBlocks(int32_t* blocks);
  virtual int32_t GetAtipLeadInStart(uint8_t* msf3);
  virtual int32_t PrepareWriteData(uint8_t* buffer, uint32_t blockSize, uint32_t count) = 0;
  virtual int32_t ReadAtip(uint8_t* buffer28);

  // ---- Raising forms of the recorder operations ----
  int32_t SetTrackBlockLengthChecked(uint8_t trackMode, uint32_t blockLength, bool raise);
  int32_t GetDiscStatusChecked(int32_t* status1, int32_t* status2, int32_t* status3, bool raise);
  // PrepareWriteData, then WriteSectors; on success the next write address grows by count.
  int32_t WriteChecked(uint8_t* buffer, uint32_t blockSize, uint32_t count, int32_t address,
                       bool raise);

  // ---- Fields ----
  uint32_t m_recorderCapabilities = 0;  // 0x4 raw DAO, 0x8 raw DAO only, 0x400 CD-TEXT, 0x800 underrun protection
  int32_t m_nextWriteAddress = 0;
  int32_t m_vendorAddress1 = 0;
  int32_t m_vendorAddress2 = 0;
  uint8_t m_topWriteSpeed = 0;
  uint8_t m_daoMode = 0;  // 1 cue sheet, 2 raw
  uint8_t m_testWrite = 0;

 protected:
  explicit CCdRecorder(const DeviceCreateRecord& record) : CCdReader(record) {}
};
