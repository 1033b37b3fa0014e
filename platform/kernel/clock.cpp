// The replaceable clock behind GetTickCount, Sleep and wait time-outs;
// version, debug output and the beep hook.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/kernel.h"
#include "platform/kernel/handles.h"

namespace platform {
namespace {

// Time goes through one replaceable Clock pointer: GetTickCount, Sleep and SleepOrSignal ask
// GetClock, which falls back to a steady-clock version when none is installed. The manual clock
// moves a counter instead of sleeping or, when told to hold sleeps, blocks until Advance has moved
// the counter far enough. Waits take their deadlines from the same clock and ask BlockSliceMs how
// long they may block. The debug sink and the beep hook share one mutex, are copied under it and
// run after its release.
class RealClock : public Clock {
 public:
  uint64_t NowMs() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMs(uint32_t ms) override {
    if (ms == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  // Zero tells the wait that its deadline has come. With now at 1000 and a deadline of 1250 the
  // slice is 250.
  uint32_t BlockSliceMs(uint64_t deadlineMs) override {
    const uint64_t now = NowMs();
    if (now >= deadlineMs) return 0;
    const uint64_t left = deadlineMs - now;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);
  }
  bool SleepOrSignal(HANDLE handle, uint32_t ms) override {
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
  }
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{nullptr};

std::mutex& HookMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::function<void(const std::string&)>& DebugSink() {
  static auto* sink = new std::function<void(const std::string&)>;
  return *sink;
}
std::function<void(DWORD, DWORD)>& BeepHook() {
  static auto* hook = new std::function<void(DWORD, DWORD)>;
  return *hook;
}

}  // namespace

// Only the pointer is kept, so the clock must outlive its use; a wait already running stays with
// the clock it began with.
void SetClock(Clock* clock) { g_clock.store(clock); }

Clock* GetClock() {
  Clock* clock = g_clock.load();
  return clock ? clock : &g_realClock;
}

uint64_t ManualClock::NowMs() { return now_.load(); }

void ManualClock::SleepMs(uint32_t ms) {
  now_.fetch_add(ms);
  slept_.fetch_add(ms);
  sleeps_.fetch_add(1);
}

// Unless waits are held, time jumps to the deadline: from 500 with a deadline of 800 it becomes
// 800, and the wait then times out without blocking. WaitOn calls this with WaitMutex() held, so
// it must not call WakeWaits, which takes the same mutex.
uint32_t ManualClock::BlockSliceMs(uint64_t deadlineMs) {
  // Advance wakes a held wait; the slice only bounds a wait nobody wakes.
  if (hold_.load()) return 60000;
  uint64_t now = now_.load();
  // A failed exchange reloads now, so the loop ends once another thread has reached the deadline,
  // and time never runs back.
  while (now < deadlineMs && !now_.compare_exchange_weak(now, deadlineMs)) {
  }
  return 0;
}

bool ManualClock::SleepOrSignal(HANDLE handle, uint32_t ms) {
  if (!holdSleeps_.load()) {
    SleepMs(ms);
    return false;
  }
  sleeps_.fetch_add(1);
  // The end is fixed before the event is set, so an Advance made in answer to the event counts. At
  // 100 with ms 50 the end is 150; read after an Advance of 50 it would be 200 and the sleep would
  // stay held.
  const uint64_t end = now_.load() + ms;
  if (HANDLE held = sleepHeld_.load()) SetEvent(held);
  // Released while held, the sleep passes what is left of it at once.
  std::function<bool()> ended = [this, end] { return now_.load() >= end || !holdSleeps_.load(); };
  const DWORD r = detail::WaitForObjectsOr(1, &handle, INFINITE, ended,
                                           std::chrono::steady_clock::time_point::max());
  if (r == WAIT_OBJECT_0) return true;
  uint64_t now = now_.load();
  while (now < end && !now_.compare_exchange_weak(now, end)) {
  }
  return false;
}

void ManualClock::Advance(uint64_t ms) {
  now_.fetch_add(ms);
  detail::WakeWaits();
}

void ManualClock::HoldWaits(bool hold) { hold_.store(hold); }
void ManualClock::SetSleepHeldEvent(HANDLE event) { sleepHeld_.store(event); }
void ManualClock::HoldSleeps(bool hold) {
  holdSleeps_.store(hold);
  detail::WakeWaits();
}
uint64_t ManualClock::SleptMs() const { return slept_.load(); }
uint32_t ManualClock::SleepCount() const { return sleeps_.load(); }

void SetDebugSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(HookMutex());
  DebugSink() = std::move(sink);
}

void SetBeepHook(std::function<void(DWORD frequency, DWORD duration)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BeepHook() = std::move(hook);
}

bool SleepOrSignal(HANDLE handle, DWORD milliseconds) {
  const DWORD now = handle != nullptr ? WaitForSingleObject(handle, 0) : WAIT_FAILED;
  if (now == WAIT_OBJECT_0) return true;
  // No handle, or one already closed: a plain sleep.
  if (now == WAIT_FAILED) {
    Sleep(milliseconds);
    return false;
  }
  // The second poll catches a signal set while the clock slept without watching the handle, as the
  // manual clock does when sleeps are not held.
  return GetClock()->SleepOrSignal(handle, milliseconds) ||
         WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

}  // namespace platform

extern "C" {

// The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(platform::GetClock()->NowMs()); }

void Sleep(DWORD milliseconds) { platform::GetClock()->SleepMs(milliseconds); }

BOOL GetVersionEx(OSVERSIONINFO* info) {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 2195;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

void OutputDebugString(const char* text) {
  if (text == nullptr) return;
  const char* flag = std::getenv("CORVANE_DEBUG");
  if (flag != nullptr && flag[0] != '\0') {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  std::function<void(const std::string&)> sink;
  {
    // Calling a copy after unlocking lets the sink call SetDebugSink without a deadlock.
    std::lock_guard<std::mutex> lock(platform::HookMutex());
    sink = platform::DebugSink();
  }
  if (sink) sink(text);
}

BOOL Beep(DWORD frequency, DWORD duration) {
  std::function<void(DWORD, DWORD)> hook;
  {
    std::lock_guard<std::mutex> lock(platform::HookMutex());
    hook = platform::BeepHook();
  }
  if (hook) hook(frequency, duration);
  return TRUE;
}

}  // extern "C"
