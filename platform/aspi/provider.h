// Provider seam of the ASPI stand-in (libwnaspi32.so).
//
// A provider presents host adapters with targets and logical units behind
// them and executes CDBs on them. The stand-in numbers the adapters of all
// active providers one after another (provider order, then the provider's own
// adapter order), answers SC_HA_INQUIRY from AdapterInfo, and runs each
// SC_EXEC_SCSI_CMD on a worker thread (one per running request, kept for the
// next), or in the caller's thread when the provider says the request cannot
// wait: it calls Execute with a buffer the stand-in owns, then copies the
// answer into the request block, sets the status and signals the block's
// event. A provider never sees the request block itself.
//
// Providers are chosen by the environment variable CORVANE_ASPI_PROVIDERS:
// a list of entries separated by ',' or ';', each "name" or "name:config".
// Known names: "sgio" (Linux SG_IO, the default when the variable is unset)
// and "swdrive" (the software CD drive, when it is linked in). "none" or an
// empty value gives no providers. A program that links libwnaspi32 directly
// (a test) may install its own providers with InstallProviders; the engine's
// LoadLibrary("WNASPI32") then finds the same loaded library and the same list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define CV_ASPI_EXPORT __attribute__((visibility("default")))

namespace aspi {

enum class DataDirection : uint8_t { None, In, Out };

// What the stand-in hands to a provider for one command.
struct ScsiRequest {
  uint8_t adapter = 0;  // the provider's own adapter index (0-based)
  uint8_t target = 0;
  uint8_t lun = 0;
  uint8_t srbFlags = 0;   // SRB_Flags of the request block as received
  uint8_t hostAdapter = 0;  // the adapter number the caller used (across providers)
  uint8_t cdbLength = 0;  // 1 to 16
  uint8_t cdb[16] = {};
  DataDirection direction = DataDirection::None;
  // In: the provider writes at most `length` bytes here (the stand-in
  // zero-fills whatever was not transferred). Out: the bytes to send.
  // Owned by the stand-in, valid during Execute only.
  uint8_t* data = nullptr;
  uint32_t length = 0;
};

// What a provider answers. The defaults are a good completion that moved
// nothing.
struct ScsiResult {
  // ASPI request status (SS_* of wnaspi32.h). 0 lets the stand-in derive it:
  // complete (1) when both statuses below are 0, else error (4).
  uint8_t requestStatus = 0;
  uint8_t adapterStatus = 0;  // HASTAT_* (0 ok, 0x11 selection time-out, 0x12 over/underrun...)
  uint8_t targetStatus = 0;   // SCSI status: 0 good, 2 check condition, 8 busy, 0x18 conflict
  uint8_t senseLength = 0;    // valid bytes in sense (at most 32)
  uint8_t sense[32] = {};
  uint32_t transferred = 0;   // bytes actually moved (data in: the tail is zero-filled)
};

// Lets a provider that cannot finish in time notice an abort.
class AbortToken {
 public:
  virtual ~AbortToken() = default;
  virtual bool Aborted() const = 0;
  // Waits up to ms real milliseconds (0xFFFFFFFF: until aborted);
  // true when the request was aborted.
  virtual bool WaitAborted(uint32_t ms) const = 0;
};

enum class Outcome : uint8_t {
  Completed,  // result is filled and goes into the request block
  Aborted,    // the provider gave up because the token said so; nothing is written
};

struct AdapterInfo {
  std::string managerId = "CORVANE ASPI";  // at most 16 characters are reported
  std::string adapterId;                   // "ATAPI" makes the drive database treat it as ATAPI
  uint8_t scsiId = 7;                      // the adapter's own id
  uint8_t maxTargets = 8;
  uint32_t maxTransfer = 0x10000;
  uint16_t alignmentMask = 0;
  bool residualSupport = false;
};

// AdapterCount, Adapter and HasDevice are called with the stand-in's lock
// held: they must answer at once and never call back into the stand-in.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string Name() const = 0;
  virtual int AdapterCount() = 0;
  virtual AdapterInfo Adapter(int adapter) = 0;
  // False: the stand-in answers SS_NO_DEVICE without calling Execute.
  virtual bool HasDevice(int adapter, int target, int lun) = 0;
  // Runs on a worker thread; may block (watching the token) as long as it likes.
  // When CompletesAtOnce said so, runs in the caller's thread instead.
  virtual Outcome Execute(const ScsiRequest& request, ScsiResult& result,
                          const AbortToken& abort) = 0;
  // True when Execute answers this request without waiting for anything (no
  // delay, no stall, no watching of the token): the stand-in then runs it in
  // the caller's thread and SendASPI32Command returns the final status.
  // Called without the stand-in's lock, just before Execute; must answer at once.
  virtual bool CompletesAtOnce(const ScsiRequest&) { return false; }
};

// Replaces the provider list (and stops configuration from being read).
// Requests already running keep their provider alive until they end.
CV_ASPI_EXPORT void InstallProviders(std::vector<std::shared_ptr<Provider>> providers);
// Appends one provider to the current list (reading the configuration first
// when nothing was installed yet).
CV_ASPI_EXPORT void AddProvider(std::shared_ptr<Provider> provider);
// Forgets installed providers; the next use reads the configuration again.
CV_ASPI_EXPORT void ResetProviders();
// The current list (reads the configuration when nothing was installed).
CV_ASPI_EXPORT std::vector<std::shared_ptr<Provider>> Providers();

// Answers that came back from a provider after their request was aborted,
// and so were dropped, so far; the wait returns once there are `count`.
CV_ASPI_EXPORT uint64_t DroppedLateAnswers();
CV_ASPI_EXPORT void WaitForDroppedLateAnswers(uint64_t count);

// Built-in providers.
CV_ASPI_EXPORT std::shared_ptr<Provider> CreateSgIoProvider(const std::string& config);

// The software CD drive's provider, defined in platform/swdrive/aspi_provider.cpp
// (static library swdrive, linked into libwnaspi32 when that target exists;
// CORVANE_HAVE_SWDRIVE is then defined for the stand-in). `config` is the text
// after "swdrive:" in CORVANE_ASPI_PROVIDERS (may be empty).
std::shared_ptr<Provider> CreateSwDriveProvider(const std::string& config);

}  // namespace aspi
