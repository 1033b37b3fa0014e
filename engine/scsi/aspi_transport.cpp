/*
 * Talks to SCSI devices through the Windows ASPI manager. LoadAspi has to come first: it finds the
 * DLL's entry points and the adapter count, from which ScanHostAdapters fills the adapter table
 * and lets each adapter probe its targets. Commands go through ExecuteSrb, which fills the request
 * block inside the device, waits for completion, maps the status to one negative code and repeats
 * busy commands. Because that block and the transfer buffer belong to the device, one device can
 * run one command at a time.
 */
#include "engine/scsi/aspi_transport.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "engine/core/text_util.h"
#include "engine/engine.h"
#include "engine/scsi/device_factory.h"
#include "engine/scsi/scsi_device.h"

namespace {

// Loader state and the adapter table (process-wide, one engine per process).
HMODULE g_aspiModule = nullptr;
// LoadAspi leaves these two either both set or both null, so the functions below test
// g_sendCommand alone.
SendASPI32CommandFn g_sendCommand = nullptr;
GetASPI32SupportInfoFn g_supportInfo = nullptr;
DWORD g_platformId = 0;
uint16_t g_adapterCount = 0;
// The table owns its adapters, and they own their devices. A slot can be null, for instance when
// the adapter did not answer its inquiry, so users of the table must check.
CHostAdapter* g_adapters[kMaxHostAdapters] = {};

// A fixed-width field as a text without the blanks (bytes up to 0x20) at
// either end; bytes from 0x80 up are kept.
void TrimCopy(char* out, const BYTE* in, size_t width) {
  size_t first = 0;
  size_t end = width;
  while (first < end && in[first] <= 0x20) ++first;
  while (end > first && in[end - 1] <= 0x20) --end;
  // `out` needs width + 1 bytes for the terminator. A field of blanks makes `first` meet `end` and
  // gives an empty text.
  std::memcpy(out, in + first, end - first);
  out[end - first] = 0;
}

// The device's INQUIRY product text equals `product`, ignoring case (two
// empty texts are equal).
bool ProductIs(const CScsiDevice* device, const char* product) {
  if (product[0] == '\0') return device->m_product[0] == '\0';
  const char* const own[2] = {device->m_product, nullptr};
  return MatchStringList(product, own, 0) != 0;
}

uint8_t LoadStatus(const BYTE* status) {
  // The ASPI manager may change the status byte while this thread watches it. The acquire load
  // makes the compiler read it afresh and keeps reads of the other result fields from moving ahead
  // of it.
  return std::atomic_ref<BYTE>(*const_cast<BYTE*>(status)).load(std::memory_order_acquire);
}

// These are MapAspiStatus results: -15 stands for ASPI status 0xE5, -35 for a busy target and -45
// for sense key 9.
bool IsBusy(int32_t code) { return code == -15 || code == -35 || code == -45; }

}  // namespace

// ---- Loading ----------------------------------------------------------------------------

int32_t LoadAspi(int32_t first) {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionEx(&version)) g_platformId = version.dwPlatformId;
  // With first equal to 1 a library already loaded is swapped for the one that fits the platform;
  // otherwise a loaded module is kept. WNASPI32 is tried when there is still no module.
  if (first == 1) {
    if (g_aspiModule != nullptr) FreeLibrary(g_aspiModule);
    g_aspiModule = LoadLibrary(g_platformId == VER_PLATFORM_WIN32_NT ? "WNASPINT" : "WNASPI9X");
  }
  if (g_aspiModule == nullptr) g_aspiModule = LoadLibrary("WNASPI32");
  if (g_aspiModule == nullptr) return ERR_ASPI_NOT_FOUND;
  g_supportInfo = reinterpret_cast<GetASPI32SupportInfoFn>(
      GetProcAddress(g_aspiModule, "GetASPI32SupportInfo"));
  g_sendCommand =
      reinterpret_cast<SendASPI32CommandFn>(GetProcAddress(g_aspiModule, "SendASPI32Command"));
  if (g_supportInfo == nullptr || g_sendCommand == nullptr) {
    g_supportInfo = nullptr;
    g_sendCommand = nullptr;
    return ERR_ASPI_ENTRY_POINT;
  }
  DWORD info = g_supportInfo();
  // The second byte of the answer is a status and the lowest one the adapter count: 0x0102 means
  // SS_COMP with two adapters.
  if (((info >> 8) & 0xFF) != SS_COMP) return ERR_ASPI_SUPPORT_INFO;
  g_adapterCount = static_cast<uint16_t>(info & 0xFF);
  return 0;
}

void UnloadAspi() {
  if (g_aspiModule != nullptr) FreeLibrary(g_aspiModule);
  g_aspiModule = nullptr;
  // With the entry points cleared, later commands are refused by the null checks instead of
  // jumping into an unloaded library. The adapter table stays; FreeHostAdapters empties it.
  g_sendCommand = nullptr;
  g_supportInfo = nullptr;
  g_adapterCount = 0;
}

uint16_t HostAdapterCount() { return g_adapterCount; }

CHostAdapter* HostAdapterAt(int adapter) {
  if (adapter < 0 || adapter >= kMaxHostAdapters) return nullptr;
  return g_adapters[adapter];
}

// ---- Adapters and the scan ------------------------------------------------------------------

int32_t HostAdapterInquiry(uint8_t adapter, HostAdapterInfo* info) {
  if (g_sendCommand == nullptr) return -1;
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  srb.SRB_HaId = adapter;
  g_sendCommand(&srb);
  if (LoadStatus(&srb.SRB_Status) != SS_COMP) return 1;
  // Cleared only after the inquiry has succeeded, so on failure the caller's structure keeps its
  // old contents.
  std::memset(info, 0, sizeof *info);
  TrimCopy(info->managerId, srb.HA_ManagerId, 16);
  TrimCopy(info->adapterId, srb.HA_Identifier, 16);
  info->adapterCount = srb.HA_Count;
  info->adapterNumber = adapter;
  info->scsiId = srb.HA_SCSI_ID;
  info->maxTargets = srb.HA_Unique[3];
  // Multi-byte values in HA_Unique have the low byte first: bytes 4 to 7 holding 00 00 01 00 give
  // a maximum transfer of 0x10000, or 65536 bytes.
  info->alignmentMask = static_cast<uint16_t>(srb.HA_Unique[0] | (srb.HA_Unique[1] << 8));
  info->maxTransfer = static_cast<uint32_t>(srb.HA_Unique[4]) | (srb.HA_Unique[5] << 8) |
                      (srb.HA_Unique[6] << 16) | (static_cast<uint32_t>(srb.HA_Unique[7]) << 24);
  info->residualSupport = (srb.HA_Unique[2] & 0x02) ? 1 : 0;
  return 0;
}

void ScanHostAdapters(int32_t allLuns, int32_t wideTargets) {
  // Adapters beyond the table are ignored.
  int count = g_adapterCount < kMaxHostAdapters ? g_adapterCount : kMaxHostAdapters;
  for (int a = 0; a < count; ++a) {
    HostAdapterInfo info;
    // An adapter that fails its inquiry is skipped without moving the others: table index and
    // adapter number stay the same.
    if (HostAdapterInquiry(static_cast<uint8_t>(a), &info) != 0) continue;
    auto* adapter = new CHostAdapter;
    std::memcpy(adapter->m_managerId, info.managerId, sizeof adapter->m_managerId);
    std::memcpy(adapter->m_adapterId, info.adapterId, sizeof adapter->m_adapterId);
    adapter->m_adapterNumber = static_cast<uint8_t>(a);
    adapter->m_scsiId = info.scsiId;
    adapter->m_maxTargets = info.maxTargets;
    adapter->m_maxTransfer = info.maxTransfer;
    adapter->m_alignmentMask = info.alignmentMask;
    adapter->m_residualSupport = info.residualSupport;
    // A repeated scan replaces the earlier adapter, and its destructor deletes the devices found
    // then. Pointers obtained from FindDevice before a rescan must not be used afterwards.
    delete g_adapters[a];
    g_adapters[a] = adapter;
    adapter->ScanTargets(allLuns, wideTargets);
  }
}

void CHostAdapter::ScanTargets(int32_t allLuns, int32_t wideTargets) {
  const int targets = wideTargets ? 16 : 8;
  const int luns = allLuns ? 8 : 1;
  for (int t = 0; t < targets; ++t) {
    for (int l = 0; l < luns; ++l) {
      uint8_t inquiry[44] = {};
      if (InquiryAt(m_adapterNumber, static_cast<uint8_t>(t), static_cast<uint8_t>(l), inquiry,
                    nullptr, false) != 0) {
        // A silent LUN does not end the search of its target, so the remaining LUNs are still
        // asked.
        continue;
      }
      // Tested before CreateDevice, so no device is created that the full table could not own. It
      // ends the scan of this adapter altogether.
      if (m_deviceCount >= kMaxDevicesPerAdapter) return;
      CScsiDevice* device =
          CreateDevice(this, static_cast<uint8_t>(t), static_cast<uint8_t>(l), inquiry);
      if (device != nullptr) m_devices[m_deviceCount++] = device;
    }
  }
}

void CHostAdapter::FreeDevices() {
  for (int i = 0; i < m_deviceCount; ++i) {
    delete m_devices[i];
    // Cleared pointers and a zero count make a second call harmless; the destructor calls this
    // too, possibly after an explicit one.
    m_devices[i] = nullptr;
  }
  m_deviceCount = 0;
}

CHostAdapter::~CHostAdapter() { FreeDevices(); }

void FreeHostAdapters() {
  for (auto& adapter : g_adapters) {
    delete adapter;
    adapter = nullptr;
  }
  // With the count at 0 a new scan finds nothing until LoadAspi has set it again.
  g_adapterCount = 0;
}

int32_t InquiryAt(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t* data44, uint8_t* sense32,
                  bool raise) {
  DeviceCreateRecord record{};
  record.adapter = adapter;
  record.target = target;
  record.lun = lun;
  int32_t result;
  {
    // The probe is a temporary device, and its block scope ends it before a possible throw below.
    // The sense bytes live in its request block, so they must be copied out inside the scope.
    CScsiDevice probe(record);
    result = probe.Inquiry(data44);
    if (sense32 != nullptr) std::memcpy(sense32, probe.m_srb.SenseArea, 32);
  }
  if (result != 0 && raise) {
    ThrowEngineError(ERR_COMMAND_FAILED, 4, result, 0, kCommandNames[CMDNAME_INQUIRY],
                     static_cast<uint32_t>(adapter), static_cast<uint32_t>(target),
                     static_cast<uint32_t>(lun));
  }
  return result;
}

// ---- Lookup --------------------------------------------------------------------------------

CScsiDevice* FindDevice(uint32_t kindMask, uint32_t adapter, uint32_t target, uint32_t lun,
                        const char* product) {
  for (CHostAdapter* a : g_adapters) {
    if (a == nullptr) continue;
    for (int i = 0; i < a->m_deviceCount; ++i) {
      CScsiDevice* d = a->m_devices[i];
      if (product != nullptr && !ProductIs(d, product)) continue;
      // Adapter 0xFF matches devices at whatever address, and target and LUN are then ignored as
      // well. With another adapter number all three must agree.
      if ((adapter & 0xFF) != 0xFF &&
          ((adapter & 0xFF) != d->m_adapter || (target & 0xFF) != d->m_target ||
           (lun & 0xFF) != d->m_lun)) {
        continue;
      }
      // Kind k is selected by bit k of the mask, so kind 5 needs 0x20. Kinds from 16 up have no
      // bit in the 16-bit mask and do not match.
      if (d->m_kind >= 16 || ((kindMask & 0xFFFF) & (1u << d->m_kind)) == 0) continue;
      return d;
    }
  }
  return nullptr;
}

CScsiDevice* FindDeviceAt(uint32_t kindMask, uint32_t adapter, uint32_t target, uint32_t lun) {
  return FindDevice(kindMask, adapter, target, lun, nullptr);
}

// ---- One command -------------------------------------------------------------------------------

int32_t ExecuteCommand(CScsiDevice* device, uint8_t requestCommand, int32_t flags,
                       const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t length) {
  return ExecuteSrb(device, requestCommand, flags, cdb, cdbLength, buffer, length);
}

int32_t AbortSrb(CScsiDevice* device) {
  if (g_sendCommand == nullptr) return -1;
  SRB_Abort srb{};
  srb.SRB_Cmd = SC_ABORT_SRB;
  srb.SRB_HaId = device->m_adapter;
  // The request to cancel is named by its address, which is the block embedded in the device; the
  // result tells how the abort request itself ended.
  srb.SRB_ToAbort = &device->m_srb;
  g_sendCommand(&srb);
  return LoadStatus(&srb.SRB_Status) == SS_COMP ? 0 : 1;
}

namespace {

int32_t SubmitAndWait(CScsiDevice* device, int32_t flags) {
  // A command sent before a stop is taken back by the stop; one sent after
  // it (the clean-up of a stopped job) gets a short time to finish.
  const bool afterStop = IsAbortRequested();
  const HANDLE stop = afterStop ? nullptr : GetAbortEvent();
  // The reset must come before the send. Done afterwards, it could wipe out the signal of a
  // command that finished quickly, and left out, an old signal could end the wait too early.
  ResetEvent(device->m_event);
  DWORD status = g_sendCommand(&device->m_srb);
  ++device->m_submissions;
  // The status is read again because the command may have finished since the call returned; then
  // there is nothing to wait for.
  if (status == SS_PENDING && LoadStatus(&device->m_srb.SRB_Status) == SS_PENDING) {
    const DWORD limit = afterStop                      ? kAbortGraceMs
                        : (flags & CMD_NO_TIME_LIMIT) ? INFINITE
                                                      : kCommandWaitMs;
    // The device's event comes first because the wait reports the lowest signalled index: if the
    // command finishes just as a stop arrives, it counts as finished.
    const HANDLE waits[2] = {device->m_event, stop};
    DWORD wait = WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, limit);
    // An abort event the host has already closed is no reason to fail.
    if (wait == WAIT_FAILED && stop != nullptr) wait = WaitForSingleObject(waits[0], limit);
    // Index 1 is the stop event. After a stop that event is not waited on, so running out of the
    // short grace period is reported as a user abort too, not as a time-out.
    if (wait == WAIT_OBJECT_0 + 1 || (wait == WAIT_TIMEOUT && afterStop)) {
      AbortSrb(device);
      return ERR_USER_ABORT;
    }
    if (wait == WAIT_TIMEOUT) {
      AbortSrb(device);
      return ERR_ASPI_TIMEOUT;
    }
    if (wait != WAIT_OBJECT_0) return ERR_ASPI_WAIT_FAILED;
  }
  return 1;  // completed: map the status
}

}  // namespace

int32_t ExecuteSrb(CScsiDevice* device, uint8_t requestCommand, int32_t flags, const uint8_t* cdb,
                   uint8_t cdbLength, void* buffer, uint32_t length) {
  int32_t result = 0;
  uint8_t* transfer = nullptr;
  const bool direct = (flags & CMD_DIRECT) != 0;
  bool submitted = false;
  // A null buffer means no data phase, whatever length the caller passed.
  if (buffer == nullptr) length = 0;

  // The CDB field of the request block holds 16 bytes, so a longer command would overrun it in the
  // copy below.
  if (g_sendCommand == nullptr || device->m_event == nullptr || cdbLength > 16) {
    result = ERR_BUGCHECK;
  } else if (length > 0 && !direct && length > kTransferBufferSize) {
    result = ERR_ASPI_BUFFER_TOO_BIG;
  } else if (length > 0 && !direct && (transfer = device->TransferBuffer()) == nullptr) {
    result = ERR_NO_MEMORY;
  } else {
    submitted = true;
    SRB_ExecSCSICmd& srb = device->m_srb;
    for (int submission = 1;; ++submission) {
      // The block is rebuilt for every submission, because the last one left its status and sense
      // data there.
      std::memset(&srb, 0, sizeof srb);
      srb.SRB_Cmd = requestCommand;
      srb.SRB_Flags = static_cast<BYTE>((flags & 0xFF) | CMD_EVENT_NOTIFY);
      srb.SRB_HaId = device->m_adapter;
      srb.SRB_Target = device->m_target;
      srb.SRB_Lun = device->m_lun;
      srb.SRB_SenseLen = SENSE_LEN;
      srb.SRB_CDBLen = cdbLength;
      std::memcpy(srb.CDBByte, cdb, cdbLength);
      if (length > 0) {
        srb.SRB_BufLen = length;
        // CMD_DIRECT hands the caller's memory to ASPI and bypasses the size limit above.
        // Otherwise data passes through the device's own buffer, filled again at each submission
        // for CMD_DATA_OUT.
        if (direct) {
          srb.SRB_BufPointer = static_cast<BYTE*>(buffer);
        } else {
          srb.SRB_BufPointer = transfer;
          if (flags & CMD_DATA_OUT) std::memcpy(transfer, buffer, length);
        }
      }
      srb.SRB_PostProc = device->m_event;

      result = SubmitAndWait(device, flags);
      if (result != 1) break;  // time-out or failed wait
      result = MapAspiStatus(device);
      // A busy command is sent at most ten times, with a pause of 100 ms between tries, so the
      // pauses add up to no more than 900 ms.
      if (!IsBusy(result) || submission >= 10) break;
      // A busy drive's retries end at a stop (not during a stopped job's clean-up).
      const HANDLE stop = IsAbortRequested() ? nullptr : GetAbortEvent();
      if (platform::SleepOrSignal(stop, 100)) {
        result = ERR_USER_ABORT;
        break;
      }
    }
    // Data is handed back only on success; after a failure the caller's buffer keeps what it had.
    // Direct transfers are already in place.
    if (result == 0 && length > 0 && !direct && (flags & CMD_DATA_IN)) {
      std::memcpy(buffer, transfer, length);
    }
  }

  if (!submitted) {
    // Refused before anything was sent: no status of an earlier command may
    // pass for this one's.
    std::memset(&device->m_srb, 0, sizeof device->m_srb);
  }
  device->m_lastResult = result;
  if (result != 0) {
    const SRB_ExecSCSICmd& srb = device->m_srb;
    // The next command clears the request block, so the details of this failure are copied out
    // now. For a refused command the block was just zeroed, and all six status bytes are 0.
    device->m_lastFailure = result;
    device->m_lastFailureStatus[0] = LoadStatus(&srb.SRB_Status);
    device->m_lastFailureStatus[1] = srb.SRB_HaStat;
    device->m_lastFailureStatus[2] = srb.SRB_TargStat;
    device->m_lastFailureStatus[3] = srb.SenseArea[2] & 0x0F;
    device->m_lastFailureStatus[4] = srb.SenseArea[12];
    device->m_lastFailureStatus[5] = srb.SenseArea[13];
    ++device->m_failureCount;
  }
  return result;
}

int32_t MapAspiStatus(CScsiDevice* device) {
  const SRB_ExecSCSICmd& srb = device->m_srb;
  const uint8_t status = LoadStatus(&srb.SRB_Status);
  switch (status) {
    case SS_COMP: return 0;
    case SS_ABORTED: return -5;
    case SS_ABORT_FAIL: return -6;
    case SS_INVALID_CMD: return -7;
    case SS_INVALID_HA: return -8;
    case SS_NO_DEVICE: return -9;
    case SS_ERR: break;
    default:
      // Maps 0xE0 to 0xE9 onto -10 to -19: 0xE5 becomes -15, which IsBusy treats as worth
      // repeating.
      if (status >= 0xE0 && status <= 0xE9) return -10 - (status - 0xE0);
      return -20;
  }
  // Reached only for SS_ERR. The target status is judged first, and the host adapter status counts
  // only when the target reports good.
  switch (srb.SRB_TargStat) {
    case STATUS_GOOD: break;
    case STATUS_BUSY: return -35;
    case STATUS_RESCONF: return -36;
    case STATUS_CHKCOND: {
      // Byte 2 of the sense data holds the sense key in its low four bits and the end-of-medium
      // flag in bit 6.
      const uint8_t key = srb.SenseArea[2] & 0x0F;
      const bool endOfMedium = (srb.SenseArea[2] & 0x40) != 0;
      switch (key) {
        // Sense key 1 is a recovered error: the drive completed the command, so it counts as
        // success and its data is copied back.
        case 0x1: return 0;
        case 0x2: return -39;
        case 0x3: return -40;
        case 0x4: return -41;
        case 0x5: return -42;
        case 0x6: return -43;
        case 0x8: return -44;
        case 0x9: return -45;
        case 0xB: return -46;
        case 0xD: return -47;
        // Data protect, copy aborted, equal, miscompare and the reserved key
        // are failures, never success.
        case 0x7: case 0xA: case 0xC: case 0xE: case 0xF: return endOfMedium ? -48 : -49;
        // The other fifteen keys are listed above, so this is key 0, no sense: success unless end
        // of medium is flagged.
        default: return endOfMedium ? -48 : 0;
      }
    }
    default: return -37;
  }
  switch (srb.SRB_HaStat) {
    // ASPI reported an error, yet neither target nor adapter names a cause; the general code -20
    // keeps it from passing as success.
    case HASTAT_OK: return -20;
    case HASTAT_TIMEOUT: return -24;
    case HASTAT_COMMAND_TIMEOUT: return -25;
    case HASTAT_MESSAGE_REJECT: return -26;
    case HASTAT_BUS_RESET: return -27;
    case HASTAT_PARITY_ERROR: return -28;
    case HASTAT_REQUEST_SENSE_FAILED: return -29;
    case HASTAT_SEL_TO: return -30;
    // A data overrun or underrun is accepted, so a device may return fewer bytes than asked for
    // and the command still succeeds.
    case HASTAT_DO_DU: return 0;
    case HASTAT_BUS_FREE: return -32;
    case HASTAT_PHASE_ERR: return -33;
    default: return -34;
  }
}
