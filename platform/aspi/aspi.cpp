// The ASPI for Win32 entry points over the configured providers.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/aspi/provider.h"
#include "platform/aspi/wnaspi32.h"

namespace aspi {
namespace {

struct AdapterSlot {
  std::shared_ptr<Provider> provider;
  int local = 0;
};

// One running SC_EXEC_SCSI_CMD.
class Job : public AbortToken {
 public:
  bool Aborted() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
  }
  bool WaitAborted(uint32_t ms) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ms == 0xFFFFFFFFu) {
      cv_.wait(lock, [this] { return aborted_; });
      return true;
    }
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return aborted_; });
  }
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    cv_.notify_all();
  }

  SRB_ExecSCSICmd* srb = nullptr;
  std::shared_ptr<Provider> provider;
  ScsiRequest request;
  std::vector<uint8_t> buffer;
  // Taken from the block at submission: the answer goes where the request said.
  BYTE* callerBuffer = nullptr;
  BYTE senseLength = 0;
  HANDLE event = nullptr;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool aborted_ = false;
};

// Process-wide state; never destroyed, so that a worker still blocked in a
// provider at exit finds it intact.
struct State {
  std::mutex mutex;  // guards everything below and every write into a running request block
  bool installed = false;
  std::vector<std::shared_ptr<Provider>> providers;
  std::map<SRB_ExecSCSICmd*, std::shared_ptr<Job>> running;
  uint64_t droppedLate = 0;
  std::condition_variable dropped;  // droppedLate grew
};

State& S() {
  static State* state = new State;
  return *state;
}

std::vector<std::string> SplitEntries(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  for (auto& e : out) {
    size_t b = e.find_first_not_of(" \t");
    size_t f = e.find_last_not_of(" \t");
    e = b == std::string::npos ? std::string() : e.substr(b, f - b + 1);
  }
  return out;
}

std::vector<std::shared_ptr<Provider>> FromConfiguration() {
  const char* env = std::getenv("CORVANE_ASPI_PROVIDERS");
  std::string text = env ? env : "sgio";
  std::vector<std::shared_ptr<Provider>> list;
  for (const std::string& entry : SplitEntries(text)) {
    if (entry.empty() || entry == "none") continue;
    size_t colon = entry.find(':');
    std::string name = entry.substr(0, colon);
    std::string config = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
    std::shared_ptr<Provider> p;
    if (name == "sgio") {
      p = CreateSgIoProvider(config);
#ifdef CORVANE_HAVE_SWDRIVE
    } else if (name == "swdrive") {
      p = CreateSwDriveProvider(config);
#endif
    } else {
      OutputDebugString(("ASPI: unknown provider \"" + name + "\" ignored\n").c_str());
    }
    if (p) list.push_back(std::move(p));
  }
  return list;
}

// Caller holds the mutex.
void EnsureLoaded(State& s) {
  if (!s.installed) {
    s.providers = FromConfiguration();
    s.installed = true;
  }
}

// Caller holds the mutex.
std::vector<AdapterSlot> AdapterMap(State& s) {
  EnsureLoaded(s);
  std::vector<AdapterSlot> map;
  for (const auto& p : s.providers) {
    int n = std::max(0, p->AdapterCount());
    for (int i = 0; i < n && map.size() < 255; ++i) map.push_back({p, i});
  }
  return map;
}

void CopyText(BYTE* field, const std::string& text) {
  std::memset(field, ' ', 16);
  std::memcpy(field, text.data(), std::min<size_t>(text.size(), 16));
}

void StoreStatus(BYTE* status, BYTE value) {
  std::atomic_ref<BYTE>(*status).store(value, std::memory_order_release);
}

DWORD HaInquiry(SRB_HAInquiry* srb) {
  std::vector<AdapterSlot> map;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    map = AdapterMap(S());
  }
  srb->HA_Count = static_cast<BYTE>(map.size());
  if (srb->SRB_HaId >= map.size()) {
    StoreStatus(&srb->SRB_Status, SS_INVALID_HA);
    return SS_INVALID_HA;
  }
  AdapterInfo info = map[srb->SRB_HaId].provider->Adapter(map[srb->SRB_HaId].local);
  srb->HA_SCSI_ID = info.scsiId;
  CopyText(srb->HA_ManagerId, info.managerId);
  CopyText(srb->HA_Identifier, info.adapterId);
  std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
  srb->HA_Unique[0] = static_cast<BYTE>(info.alignmentMask);
  srb->HA_Unique[1] = static_cast<BYTE>(info.alignmentMask >> 8);
  srb->HA_Unique[2] = info.residualSupport ? 0x02 : 0x00;
  srb->HA_Unique[3] = info.maxTargets;
  for (int i = 0; i < 4; ++i) srb->HA_Unique[4 + i] = static_cast<BYTE>(info.maxTransfer >> (8 * i));
  StoreStatus(&srb->SRB_Status, SS_COMP);
  return SS_COMP;
}

// Lands a finished job in its request block, unless it was aborted meanwhile;
// gives the status it stored (SS_ABORTED when it stored nothing).
BYTE Complete(const std::shared_ptr<Job>& job, const ScsiResult& result) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.running.find(job->srb);
  if (it == s.running.end() || it->second != job || job->Aborted()) {
    ++s.droppedLate;
    s.dropped.notify_all();
    return SS_ABORTED;
  }
  s.running.erase(it);
  SRB_ExecSCSICmd* srb = job->srb;
  const ScsiRequest& rq = job->request;
  if (rq.direction == DataDirection::In && rq.length > 0) {
    uint32_t moved = std::min(result.transferred, rq.length);
    std::memcpy(job->callerBuffer, job->buffer.data(), moved);
    std::memset(job->callerBuffer + moved, 0, rq.length - moved);
  }
  uint32_t senseLen = std::min<uint32_t>({result.senseLength, sizeof result.sense,
                                          job->senseLength, SENSE_LEN});
  std::memset(srb->SenseArea, 0, SENSE_LEN);
  std::memcpy(srb->SenseArea, result.sense, senseLen);
  srb->SRB_HaStat = result.adapterStatus;
  srb->SRB_TargStat = result.targetStatus;
  BYTE status = result.requestStatus;
  if (status == SS_PENDING) {
    status = (result.adapterStatus == 0 && result.targetStatus == 0) ? SS_COMP : SS_ERR;
  }
  StoreStatus(&srb->SRB_Status, status);
  if (job->event) SetEvent(job->event);
  return status;
}

// Worker threads that outlive their request: a submission goes to an idle
// worker, or to a new one when every worker is busy (a provider may block in
// a request as long as it likes, and must hold up no one else). Surplus idle
// workers end at once, the others after a while idle or at exit.
class Workers {
 public:
  // False when no worker could be started.
  bool Submit(std::shared_ptr<Job> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    if (queue_.size() > ready_) {
      try {
        std::thread(&Workers::Loop, this).detach();
      } catch (...) {
        queue_.pop_back();
        return false;
      }
      ++ready_;
    }
    lock.unlock();
    wake_.notify_one();
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  static constexpr size_t kMaxIdle = 4;
  static constexpr auto kIdleLife = std::chrono::seconds(30);

  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  // Workers idle or starting: each takes one queued job without being asked again.
  size_t ready_ = 0;
  bool stopping_ = false;
};

// Never destroyed, as the state: a worker may still be inside a provider at exit.
Workers& Pool() {
  static Workers* pool = new Workers;
  return *pool;
}

// Idle workers are let go when the library's users are done with it.
struct PoolStopper {
  ~PoolStopper() { Pool().Stop(); }
} poolStopper;

// The job's final status (SS_ABORTED when an abort took it first).
BYTE RunJob(std::shared_ptr<Job> job) {
  ScsiResult result;
  Outcome outcome;
  try {
    outcome = job->provider->Execute(job->request, result, *job);
  } catch (...) {
    // A provider that fails this way still completes the request, as an error.
    result = ScsiResult{};
    result.requestStatus = SS_ERR;
    outcome = Outcome::Completed;
  }
  // An aborted job was taken out of its request block by the abort itself.
  return outcome == Outcome::Completed ? Complete(job, result) : BYTE(SS_ABORTED);
}

bool CompletesAtOnce(const Job& job) {
  try {
    return job.provider->CompletesAtOnce(job.request);
  } catch (...) {
    return false;
  }
}

void Workers::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      --ready_;
      lock.unlock();
      RunJob(std::move(job));
      lock.lock();
      if (stopping_ || ready_ >= kMaxIdle) return;
      ++ready_;
      continue;
    }
    if (stopping_ || !wake_.wait_for(lock, kIdleLife, [this] { return stopping_ || !queue_.empty(); })) {
      if (queue_.empty()) {
        --ready_;
        return;
      }
    }
  }
}

DWORD ExecScsi(SRB_ExecSCSICmd* srb) {
  auto fail = [srb](BYTE status) {
    StoreStatus(&srb->SRB_Status, status);
    return static_cast<DWORD>(status);
  };
  auto job = std::make_shared<Job>();
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // A block that is still in use is refused without touching it.
    if (s.running.count(srb)) return SS_ASPI_IS_BUSY;
    if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > 16) return fail(SS_INVALID_SRB);
    const BYTE dir = srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    if (dir == (SRB_DIR_IN | SRB_DIR_OUT)) return fail(SS_INVALID_SRB);
    if (srb->SRB_BufLen > 0 && dir != 0 && srb->SRB_BufPointer == nullptr) return fail(SS_INVALID_SRB);
    if ((srb->SRB_Flags & SRB_POSTING) != 0) return fail(SS_INVALID_SRB);  // callbacks are not offered
    std::vector<AdapterSlot> map = AdapterMap(s);
    if (srb->SRB_HaId >= map.size()) return fail(SS_INVALID_HA);
    const AdapterSlot& slot = map[srb->SRB_HaId];
    if (!slot.provider->HasDevice(slot.local, srb->SRB_Target, srb->SRB_Lun)) return fail(SS_NO_DEVICE);
    AdapterInfo info = slot.provider->Adapter(slot.local);
    if (dir != 0 && srb->SRB_BufLen > info.maxTransfer) return fail(SS_BUFFER_TOO_BIG);

    job->srb = srb;
    job->provider = slot.provider;
    job->callerBuffer = srb->SRB_BufPointer;
    job->senseLength = srb->SRB_SenseLen;
    job->event = (srb->SRB_Flags & SRB_EVENT_NOTIFY) ? static_cast<HANDLE>(srb->SRB_PostProc) : nullptr;
    ScsiRequest& rq = job->request;
    rq.adapter = static_cast<uint8_t>(slot.local);
    rq.hostAdapter = srb->SRB_HaId;
    rq.target = srb->SRB_Target;
    rq.lun = srb->SRB_Lun;
    rq.srbFlags = srb->SRB_Flags;
    rq.cdbLength = srb->SRB_CDBLen;
    std::memcpy(rq.cdb, srb->CDBByte, srb->SRB_CDBLen);
    rq.direction = dir == SRB_DIR_IN ? DataDirection::In
                   : dir == SRB_DIR_OUT ? DataDirection::Out : DataDirection::None;
    if (rq.direction != DataDirection::None) {
      rq.length = srb->SRB_BufLen;
      try {
        // Data out is copied once, straight from the caller's buffer.
        if (rq.direction == DataDirection::Out && rq.length > 0) {
          job->buffer.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + rq.length);
        } else {
          job->buffer.assign(rq.length, 0);
        }
      } catch (const std::bad_alloc&) {
        return fail(SS_INSUFFICIENT_RESOURCES);
      }
      rq.data = job->buffer.data();
    }
    srb->SRB_HaStat = 0;
    srb->SRB_TargStat = 0;
    // A caller that saw its last answer before waiting for it may send the
    // next request before that answer's event was set (both happen under this
    // lock): the event starts this request unset, as the caller left it.
    if (job->event) ResetEvent(job->event);
    StoreStatus(&srb->SRB_Status, SS_PENDING);
    s.running[srb] = job;
  }
  // A request that cannot wait runs here: no hand-off to a worker and back.
  // It stays registered while it runs, so the block is refused to a second
  // submission and an abort from another thread still takes it.
  if (CompletesAtOnce(*job)) return RunJob(std::move(job));
  if (!Pool().Submit(job)) {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.running.find(srb);
    if (it == s.running.end() || it->second != job) return SS_ABORTED;  // aborted meanwhile
    s.running.erase(it);
    return fail(SS_INSUFFICIENT_RESOURCES);
  }
  return SS_PENDING;
}

DWORD AbortRequest(SRB_Abort* srb) {
  State& s = S();
  std::shared_ptr<Job> job;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.running.find(static_cast<SRB_ExecSCSICmd*>(srb->SRB_ToAbort));
    if (it == s.running.end()) {
      StoreStatus(&srb->SRB_Status, SS_ABORT_FAIL);
      return SS_ABORT_FAIL;
    }
    job = it->second;
    s.running.erase(it);
    job->Abort();
    // The last write into the aborted block: from here on it is the caller's again.
    StoreStatus(&job->srb->SRB_Status, SS_ABORTED);
    if (job->event) SetEvent(job->event);
  }
  StoreStatus(&srb->SRB_Status, SS_COMP);
  return SS_COMP;
}

}  // namespace

void InstallProviders(std::vector<std::shared_ptr<Provider>> providers) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().providers = std::move(providers);
  S().installed = true;
}

void AddProvider(std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> lock(S().mutex);
  EnsureLoaded(S());
  if (provider) S().providers.push_back(std::move(provider));
}

void ResetProviders() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().providers.clear();
  S().installed = false;
}

std::vector<std::shared_ptr<Provider>> Providers() {
  std::lock_guard<std::mutex> lock(S().mutex);
  EnsureLoaded(S());
  return S().providers;
}

uint64_t DroppedLateAnswers() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.droppedLate;
}

void WaitForDroppedLateAnswers(uint64_t count) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.dropped.wait(lock, [&] { return s.droppedLate >= count; });
}

}  // namespace aspi

extern "C" DWORD GetASPI32SupportInfo() {
  std::lock_guard<std::mutex> lock(aspi::S().mutex);
  size_t count = aspi::AdapterMap(aspi::S()).size();
  // No adapters is still a working manager: the engine starts and finds nothing.
  return (static_cast<DWORD>(SS_COMP) << 8) | static_cast<DWORD>(count & 0xFF);
}

extern "C" DWORD SendASPI32Command(void* request) {
  if (request == nullptr) return SS_INVALID_SRB;
  auto* header = static_cast<SRB_Header*>(request);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY:
      return aspi::HaInquiry(static_cast<SRB_HAInquiry*>(request));
    case SC_EXEC_SCSI_CMD:
      return aspi::ExecScsi(static_cast<SRB_ExecSCSICmd*>(request));
    case SC_ABORT_SRB:
      return aspi::AbortRequest(static_cast<SRB_Abort*>(request));
    default:
      aspi::StoreStatus(&header->SRB_Status, SS_INVALID_CMD);
      return SS_INVALID_CMD;
  }
}
