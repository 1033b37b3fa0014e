// CJobThread and the common path of CDiscJob.
#include "control/job.h"

#include <cstring>
#include <string>

#include "control/corvane.h"
#include "control/ctrl.h"
#include "engine/engine.h"

CDiscJob& TheJob() {
  Control();            // made first, so it outlives the job
  static CDiscJob job;  // destroyed when the library unloads
  return job;
}

// ---- CJobThread -----------------------------------------------------------------

void CJobThread::Reset() {
  running_ = 0;
  succeeded_ = 0;
}

CJobThread::~CJobThread() {
  // A thread cannot be ended from outside safely: it is asked to stop
  // (abort event) and waited for, answering what it sends meanwhile.
  if (running_.load() != 0 && Control().abortEvent != nullptr) SetEvent(Control().abortEvent);
  Join(true);
}

int32_t CJobThread::Run() { return Finish(1); }

DWORD CJobThread::ThreadStart(void* self) {
  return static_cast<DWORD>(static_cast<CJobThread*>(self)->Run());
}

int32_t CJobThread::Start() {
  if (running_.load() != 0) return 0;
  Join(false);  // the previous thread has finished; let it return
  running_ = 1;
  succeeded_ = 0;
  thread_ = CreateThread(nullptr, 1024, &CJobThread::ThreadStart, this, 0, nullptr);
  if (thread_ == nullptr) {
    running_ = 0;
    return 0;
  }
  return 1;
}

int32_t CJobThread::Finish(int32_t result) {
  result_ = 0;
  if (running_.load() != 0) {
    succeeded_ = result == 0 ? 1 : 0;
    running_ = 0;
    if (deleteOnFinish_ != 0) delete this;
  }
  return result;
}

void CJobThread::Join(bool pumpSent) {
  if (thread_ == nullptr) return;
  if (pumpSent && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
    // Wakes for the thread's end or for a message it sends meanwhile.
    while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1)
      platform::ProcessSentMessages();
  } else {
    WaitForSingleObject(thread_, INFINITE);
  }
  CloseHandle(thread_);
  thread_ = nullptr;
}

// ---- CDiscJob ---------------------------------------------------------------------

CDiscJob::~CDiscJob() = default;

void CDiscJob::Reset() {
  // The running flag stays for Finish, so no new job starts while this one
  // is still on its way out.
  window_ = 0;
  device_ = nullptr;
  testWrite_ = 0;
  op_ = 0;
  speed_ = 0;
  if (trackList_ != nullptr) {
    FreeTrackList();
    trackList_ = nullptr;
  }
}

bool CDiscJob::SetOutputPath(const char* path) {
  const size_t n = path != nullptr ? std::strlen(path) : 0;
  if (n == 0 || n >= sizeof outPath_) return false;
  std::memcpy(outPath_, path, n + 1);
  return true;
}

void CDiscJob::SetRange(int32_t first, int32_t count, uint16_t blockSize) {
  firstLba_ = first;
  sectorCount_ = count;
  blockSize_ = blockSize;
  dataSize_ = static_cast<int32_t>(static_cast<int64_t>(count) * blockSize);
}

int32_t CDiscJob::StartJob(CScsiDevice* device, int32_t op) {
  if (device == nullptr) return CV_ERR_NO_DRIVE;
  if (IsRunning()) return CV_ERR_JOB_RUNNING;
  device_ = device;
  op_ = op;
  Control().jobSerial.fetch_add(1);
  const int32_t started = Start();
  if (started != 1) {
    // Nothing ran: forget the set-up without freeing the caller's list.
    trackList_ = nullptr;
    window_ = 0;
    device_ = nullptr;
    op_ = 0;
  }
  return started;
}

void CDiscJob::Notify(int32_t code) {
  if (window_ != 0 && !Control().closing.load())
    SendMessage(window_, WM_JOB_NOTIFY, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
}

int32_t CDiscJob::Run() {
  if (device_.load() == nullptr) {
    // Nothing to run on; the job still ends, so it is not left marked running.
    Reset();
    return Finish(0);
  }
  const int32_t serial = Control().jobSerial.load();
  int32_t result = 0;
  failureText_.clear();
  try {
    switch (op_) {
      case JOB_BURN: result = RunBurn(); break;
      case JOB_RIP_WAVE: result = RunRipWave(); break;
      case JOB_RIP_MP3: result = RunRipMp3(); break;
      default: result = ERR_NOT_IMPLEMENTED; break;
    }
  } catch (MSGVEC* error) {
    result = error != nullptr ? error->code : ERR_BUGCHECK;
    failureText_ = EngineErrorText(error);
    FreeEngineError(error);
  } catch (...) {
    result = ERR_BUGCHECK;
  }
  if (result != 0) {
    // The host's debug channel hears why, in words.
    if (failureText_.empty()) {
      const char* text = EngineMessageText(result);
      failureText_ = text != nullptr ? text : "Error " + std::to_string(result);
    }
    OutputDebugString(("Job failed (" + std::to_string(result) + "): " + failureText_ + "\n").c_str());
    result_ = result;
    Notify(result);
  }
  const HWND control = Control().controlWindow.load();
  Reset();
  Finish(result);
  if (control != 0) PostMessage(control, WM_CV_JOB_ENDED, static_cast<WPARAM>(serial), 0);
  return result;
}
