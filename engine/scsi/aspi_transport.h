// The ASPI transport: loading the ASPI library, the host adapter table and
// bus scan, device lookup and the execution of one SCSI command.
#pragma once

#include <cstdint>

#include "engine/core/aspi_seam.h"
#include "platform/aspi/wnaspi32.h"

class CScsiDevice;

// Command flags: the low byte goes into the request block's flags.
enum : int32_t {
  CMD_DATA_IN = 0x08,
  CMD_DATA_OUT = 0x10,
  CMD_EVENT_NOTIFY = 0x40,
  CMD_NO_TIME_LIMIT = 0x100,
  CMD_DIRECT = 0x200,  // the transfer uses the caller's buffer, not the device's
  CMD_HEAD_ONLY = 0x800,
};

constexpr uint32_t kTransferBufferSize = 65000;
constexpr uint32_t kCommandWaitMs = 480000;
// A command sent after a stop (a stopped job's clean-up) gets this long to
// finish before it is taken back (SC_ABORT_SRB) and ends with -100.
constexpr uint32_t kAbortGraceMs = 2000;
constexpr int kMaxHostAdapters = 16;
constexpr int kMaxDevicesPerAdapter = 64;

struct HostAdapterInfo {
  char managerId[17];
  char adapterId[17];
  uint8_t adapterCount;
  uint8_t adapterNumber;
  uint8_t scsiId;
  uint8_t maxTargets;
  uint16_t alignmentMask;
  uint32_t maxTransfer;
  uint32_t residualSupport;
};

class CHostAdapter {
 public:
  CHostAdapter() = default;
  ~CHostAdapter();
  CHostAdapter(const CHostAdapter&) = delete;
  CHostAdapter& operator=(const CHostAdapter&) = delete;

  void ScanTargets(int32_t allLuns, int32_t wideTargets);
  // Destroys every device.
  void FreeDevices();

  CScsiDevice* m_devices[kMaxDevicesPerAdapter] = {};
  uint16_t m_deviceCount = 0;
  char m_managerId[17] = {};
  char m_adapterId[17] = {};
  uint8_t m_adapterNumber = 0;
  uint8_t m_scsiId = 0;
  uint8_t m_maxTargets = 0;
  uint32_t m_maxTransfer = 0;
  uint32_t m_alignmentMask = 0;
  uint32_t m_residualSupport = 0;
};

// LoadAspi, ScanHostAdapters, FreeHostAdapters and UnloadAspi are declared
// in the engine start's seam.

// The adapter count the support information reported, and the table entry of
// an adapter (null when its inquiry failed or it is out of range).
uint16_t HostAdapterCount();
CHostAdapter* HostAdapterAt(int adapter);

int32_t HostAdapterInquiry(uint8_t adapter, HostAdapterInfo* info);
int32_t InquiryAt(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t* data44, uint8_t* sense32,
                  bool raise);

// Kind mask: bit (device kind) of the low 16 bits; an adapter whose low byte
// is 0xFF matches every address; the product text is compared ignoring case.
CScsiDevice* FindDevice(uint32_t kindMask, uint32_t adapter, uint32_t target, uint32_t lun,
                        const char* product);
CScsiDevice* FindDeviceAt(uint32_t kindMask, uint32_t adapter, uint32_t target, uint32_t lun);

int32_t ExecuteCommand(CScsiDevice* device, uint8_t requestCommand, int32_t flags,
                       const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t length);
int32_t ExecuteSrb(CScsiDevice* device, uint8_t requestCommand, int32_t flags, const uint8_t* cdb,
                   uint8_t cdbLength, void* buffer, uint32_t length);
int32_t AbortSrb(CScsiDevice* device);
int32_t MapAspiStatus(CScsiDevice* device);
