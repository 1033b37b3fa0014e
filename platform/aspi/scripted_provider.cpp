/*
 * Plays SCSI devices from memory, giving answers laid down beforehand. Devices are added first and
 * answers queued on them; Execute then logs each request, takes the first queued answer that fits
 * its opcode, else asks the handler, else gives a default good answer. One mutex guards the
 * devices, their queues, the handler and the log. Execute lets go of it before it calls the
 * handler or waits, so other threads can queue answers or read the log meanwhile.
 */
#include "platform/aspi/scripted_provider.h"

#include <algorithm>
#include <cstring>

#include "platform/aspi/wnaspi32.h"

namespace aspi {

// A negative opcode fits any command, because Execute compares opcodes only from 0 up.
ScriptedAnswer ScriptedAnswer::Good(std::vector<uint8_t> data, int opcode) {
  ScriptedAnswer a;
  a.opcode = opcode;
  a.data = std::move(data);
  return a;
}

ScriptedAnswer ScriptedAnswer::CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq, int opcode,
                                              bool endOfMedium) {
  ScriptedAnswer a;
  a.opcode = opcode;
  a.requestStatus = SS_ERR;
  a.targetStatus = STATUS_CHKCOND;
  // Fixed-format sense data: byte 7 counts the bytes that follow it, 18 - 8 = 10.
  a.sense.assign(18, 0);
  a.sense[0] = 0x70;
  // The key fills the low four bits and end of medium is bit 6: key 3 with endOfMedium gives 0x43.
  a.sense[2] = static_cast<uint8_t>((key & 0x0F) | (endOfMedium ? 0x40 : 0));
  a.sense[7] = 10;
  a.sense[12] = asc;
  a.sense[13] = ascq;
  return a;
}

ScriptedAnswer ScriptedAnswer::Status(uint8_t requestStatus, uint8_t adapterStatus,
                                      uint8_t targetStatus, int opcode) {
  ScriptedAnswer a;
  a.opcode = opcode;
  a.requestStatus = requestStatus;
  a.adapterStatus = adapterStatus;
  a.targetStatus = targetStatus;
  return a;
}

ScriptedProvider::ScriptedProvider(int adapters, std::string adapterId, uint8_t maxTargets) {
  for (int i = 0; i < adapters; ++i) {
    AdapterInfo info;
    info.adapterId = adapterId;
    info.maxTargets = maxTargets;
    adapters_.push_back(info);
  }
}

// Adding an address again replaces only its inquiry data; the answers already queued there stay.
void ScriptedProvider::AddDevice(int adapter, int target, int lun, std::vector<uint8_t> inquiry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Device* d = Find(adapter, target, lun)) {
    d->inquiry = std::move(inquiry);
    return;
  }
  devices_.push_back({adapter, target, lun, std::move(inquiry), {}});
}

// The device's queued answers go with it. A request already past the lookup in Execute works on
// its own copies and is not affected.
void ScriptedProvider::RemoveDevice(int adapter, int target, int lun) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                [&](const Device& d) {
                                  return d.adapter == adapter && d.target == target && d.lun == lun;
                                }),
                 devices_.end());
}

std::vector<uint8_t> ScriptedProvider::MakeInquiry(uint8_t deviceType, const std::string& vendor,
                                                   const std::string& product,
                                                   const std::string& revision) {
  std::vector<uint8_t> d(36, 0);
  d[0] = deviceType;
  d[1] = 0x80;  // removable
  d[2] = 0x02;
  d[3] = 0x02;
  // Additional length: the bytes after this one, 36 - 5 = 31.
  d[4] = 31;
  auto put = [&](size_t at, size_t width, const std::string& text) {
    // Text is cut at the field width and padded with spaces, so a 20-character product keeps its
    // first 16.
    for (size_t i = 0; i < width; ++i) d[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, revision);
  return d;
}

void ScriptedProvider::Queue(int adapter, int target, int lun, ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An answer for an address without a device is dropped, so AddDevice has to come first.
  if (Device* d = Find(adapter, target, lun)) d->answers.push_back(std::move(answer));
}

void ScriptedProvider::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptedProvider::SetAdapterId(int adapter, std::string adapterId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (adapter >= 0 && adapter < static_cast<int>(adapters_.size())) adapters_[adapter].adapterId = adapterId;
}

std::vector<ScriptedLogEntry> ScriptedProvider::Log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void ScriptedProvider::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void ScriptedProvider::WaitAborted(size_t index) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // An index the log has not reached yet counts as not aborted, so the wait may begin before the
  // request arrives.
  aborted_.wait(lock, [&] { return index < log_.size() && log_[index].aborted; });
}

std::vector<ScriptedLogEntry> ScriptedProvider::LogOf(uint8_t opcode) const {
  std::vector<ScriptedLogEntry> out;
  // Log() takes the mutex and returns a copy; locking here as well would deadlock.
  for (const auto& e : Log()) {
    if (!e.cdb.empty() && e.cdb[0] == opcode) out.push_back(e);
  }
  return out;
}

int ScriptedProvider::AdapterCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(adapters_.size());
}

AdapterInfo ScriptedProvider::Adapter(int adapter) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (adapter < 0 || adapter >= static_cast<int>(adapters_.size())) return {};
  return adapters_[adapter];
}

bool ScriptedProvider::HasDevice(int adapter, int target, int lun) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(adapter, target, lun) != nullptr;
}

// The caller holds the mutex and must not use the pointer after releasing it, since the device
// list may change.
ScriptedProvider::Device* ScriptedProvider::Find(int adapter, int target, int lun) {
  for (Device& d : devices_) {
    if (d.adapter == adapter && d.target == target && d.lun == lun) return &d;
  }
  return nullptr;
}

Outcome ScriptedProvider::Execute(const ScsiRequest& rq, ScsiResult& result,
                                  const AbortToken& abort) {
  ScriptedAnswer answer;
  bool scripted = false;
  bool handled = false;
  std::vector<uint8_t> inquiry;
  size_t logIndex;
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ScriptedLogEntry entry;
    entry.request = rq;
    // The log outlives the request's buffer, which is valid during Execute only, so the pointer is
    // cleared and outgoing bytes are copied.
    entry.request.data = nullptr;
    entry.cdb.assign(rq.cdb, rq.cdb + rq.cdbLength);
    if (rq.direction == DataDirection::Out && rq.data && rq.length > 0) {
      entry.dataOut.assign(rq.data, rq.data + rq.length);
    }
    log_.push_back(std::move(entry));
    logIndex = log_.size() - 1;
    if (Device* d = Find(rq.adapter, rq.target, rq.lun)) {
      inquiry = d->inquiry;
      for (auto it = d->answers.begin(); it != d->answers.end(); ++it) {
        // Answers for other opcodes are passed over but stay queued: with 0x28 and then -1 queued,
        // command 0x12 takes the second.
        if (it->opcode >= 0 && it->opcode != rq.cdb[0]) continue;
        answer = *it;
        scripted = true;
        // A count of 3 drops to 2 and the last use removes the answer; 0 or less keeps it for
        // good. The break below is needed because erase invalidates the iterator.
        if (it->times == 1) {
          d->answers.erase(it);
        } else if (it->times > 1) {
          --it->times;
        }
        break;
      }
    }
    handler = handler_;
  }

  auto markAborted = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (logIndex < log_.size()) log_[logIndex].aborted = true;
    aborted_.notify_all();
    return Outcome::Aborted;
  };

  // A queued answer goes before the handler, and a handler that returns false leaves the request
  // to the default answer.
  if (!scripted && handler) handled = handler(rq, result);
  if (handled) return Outcome::Completed;
  if (!scripted) {
    answer = ScriptedAnswer{};
    if (rq.cdb[0] == 0x12) answer.data = inquiry;
  }
  if (answer.neverComplete) {
    abort.WaitAborted(0xFFFFFFFFu);
    return markAborted();
  }
  // The delay is spent waiting on the token, so an abort ends it early and nothing is filled in.
  if (answer.delayMs > 0 && abort.WaitAborted(answer.delayMs)) return markAborted();

  result.requestStatus = answer.requestStatus;
  result.adapterStatus = answer.adapterStatus;
  result.targetStatus = answer.targetStatus;
  result.senseLength = static_cast<uint8_t>(std::min(answer.sense.size(), sizeof result.sense));
  if (result.senseLength > 0) std::memcpy(result.sense, answer.sense.data(), result.senseLength);
  if (rq.direction == DataDirection::In) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(answer.data.size(), rq.length));
    if (n > 0) std::memcpy(rq.data, answer.data.data(), n);
    // A scripted count of 0 or more is reported in place of the bytes copied; otherwise 36 bytes
    // of data for a 5-byte request report 5.
    result.transferred = answer.transferred >= 0 ? static_cast<uint32_t>(answer.transferred) : n;
    // ExecScsi hands over a zeroed buffer, so reporting the full length gives the caller zeros;
    // INQUIRY keeps its real count.
    if (!scripted && rq.cdb[0] != 0x12) result.transferred = rq.length;  // zeros by default
  } else if (rq.direction == DataDirection::Out) {
    result.transferred = answer.transferred >= 0 ? static_cast<uint32_t>(answer.transferred) : rq.length;
  }
  return Outcome::Completed;
}

}  // namespace aspi
