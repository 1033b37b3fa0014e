// A provider whose answers are scripted by a test, with a log of every
// request it received.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/aspi/provider.h"

namespace aspi {

struct ScriptedAnswer {
  int opcode = -1;      // CDB byte 0 this answer is for; -1 any command
  int times = 1;        // how many commands it answers; 0 = every matching command from now on
  uint8_t requestStatus = 0;  // 0: derived from the two below
  uint8_t adapterStatus = 0;
  uint8_t targetStatus = 0;
  std::vector<uint8_t> sense;
  std::vector<uint8_t> data;  // data in: what the device returns
  int64_t transferred = -1;   // -1: data in moves min(data, length), data out moves everything
  uint32_t delayMs = 0;       // real time before the answer (an abort ends it early)
  bool neverComplete = false; // waits until aborted

  // Shorthands.
  static ScriptedAnswer Good(std::vector<uint8_t> data = {}, int opcode = -1);
  static ScriptedAnswer CheckCondition(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0,
                                       int opcode = -1, bool endOfMedium = false);
  static ScriptedAnswer Status(uint8_t requestStatus, uint8_t adapterStatus = 0,
                               uint8_t targetStatus = 0, int opcode = -1);
};

struct ScriptedLogEntry {
  ScsiRequest request;            // data points nowhere once logged
  std::vector<uint8_t> cdb;       // cdbLength bytes
  std::vector<uint8_t> dataOut;   // the bytes sent with data out
  bool aborted = false;           // an abort ended it
};

class CV_ASPI_EXPORT ScriptedProvider : public Provider {
 public:
  // Handler used when no scripted answer matches; returns false to fall back
  // to the default answer.
  using Handler = std::function<bool(const ScsiRequest&, ScsiResult&)>;

  explicit ScriptedProvider(int adapters = 1, std::string adapterId = "SCRIPTED",
                            uint8_t maxTargets = 8);

  // A device at an address; INQUIRY is answered from `inquiry` unless scripted.
  void AddDevice(int adapter, int target, int lun, std::vector<uint8_t> inquiry);
  void RemoveDevice(int adapter, int target, int lun);
  // 36 bytes of standard INQUIRY data (texts blank-padded).
  static std::vector<uint8_t> MakeInquiry(uint8_t deviceType, const std::string& vendor,
                                          const std::string& product,
                                          const std::string& revision);

  // Appends an answer for the device at the address; answers are tried in
  // order, the first that matches the opcode is used.
  void Queue(int adapter, int target, int lun, ScriptedAnswer answer);
  void SetHandler(Handler handler);
  void SetAdapterId(int adapter, std::string adapterId);

  std::vector<ScriptedLogEntry> Log() const;
  void ClearLog();
  // Log entries of one opcode.
  std::vector<ScriptedLogEntry> LogOf(uint8_t opcode) const;
  // Waits until the request logged at `index` has been ended by an abort.
  void WaitAborted(size_t index) const;

  std::string Name() const override { return "scripted"; }
  int AdapterCount() override;
  AdapterInfo Adapter(int adapter) override;
  bool HasDevice(int adapter, int target, int lun) override;
  Outcome Execute(const ScsiRequest& request, ScsiResult& result,
                  const AbortToken& abort) override;

 private:
  struct Device {
    int adapter, target, lun;
    std::vector<uint8_t> inquiry;
    std::deque<ScriptedAnswer> answers;
  };
  Device* Find(int adapter, int target, int lun);

  mutable std::mutex mutex_;
  mutable std::condition_variable aborted_;  // an abort ended a logged request
  std::vector<AdapterInfo> adapters_;
  std::vector<Device> devices_;
  std::vector<ScriptedLogEntry> log_;
  Handler handler_;
};

}  // namespace aspi
