// Handle table, events, threads and waits.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <vector>

#include "platform/kernel/handles.h"

namespace platform::detail {
namespace {

// Handles are numbers that lead through one locked table to shared kernel objects; closing a
// handle drops the table's reference, while running calls and threads keep theirs. The signal
// state of events and threads lies under a single wait mutex with a single condition variable, so
// a set event or a finished thread wakes all waiters, and each checks its own objects again in
// WaitOn. Handles are turned into objects before the wait mutex is taken, so the two locks are not
// nested. Last error and thread id are kept per thread.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values are never reused, so a stale handle is always refused.
  uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives detached threads
  return *table;
}

}  // namespace

std::mutex& WaitMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The copy keeps the object alive for the caller even if the handle is closed straight after.
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  // Locals go in reverse order, so this must stay above the lock: the last reference to a file
  // closes its descriptor, which may take time and would hold up other lookups.
  std::shared_ptr<KernelObject> object;  // destroyed outside the lock
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  object = std::move(it->second);
  t.objects.erase(it);
  return true;
}

DWORD ErrnoToWin32(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case EOVERFLOW: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform::detail

using namespace platform::detail;

namespace {

thread_local DWORD t_lastError = 0;
// Zero means no id yet, which is why the counter starts at 1.
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{1};

constexpr size_t kMinStack = 8u << 20;  // the usual Linux default, never less

bool IsWaitable(const KernelObject& o) {
  return o.kind == ObjectKind::Event || o.kind == ObjectKind::Thread;
}

void* ThreadMain(void* arg) {
  // The thread keeps its own reference: closing the handle does not end it.
  std::shared_ptr<ThreadObject> self(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  t_threadId = self->id;
  const DWORD code = self->start(self->parameter);
  {
    // Code and signal change under one lock, so a waiter that sees the thread signalled reads its
    // final exit code.
    std::lock_guard<std::mutex> lock(WaitMutex());
    self->exitCode = code;
    self->signalled = true;
  }
  WaitCondition().notify_all();
  return nullptr;
}

// Checks the objects under the wait lock; the index of the satisfying object
// (0 for wait-all) or -1. Consumes auto-reset events that satisfy the wait.
int CheckSignalled(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll) {
  // Testing comes before resetting: with one event set and another not, the answer is -1 and the
  // first event stays set for others.
  if (waitAll) {
    for (auto& o : objects) {
      if (!o->signalled) return -1;
    }
    for (auto& o : objects) {
      if (o->autoReset) o->signalled = false;
    }
    return 0;
  }
  // The lowest index wins and only that object is reset; with 1 and 2 both signalled the answer is
  // 1, and 2 stays signalled.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->signalled) {
      if (objects[i]->autoReset) objects[i]->signalled = false;
      return static_cast<int>(i);
    }
  }
  return -1;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Waits for the objects, or for `ready` (when given) to answer true or the
// real time `recheck` to pass: then the object count is returned.
DWORD WaitOn(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD ms,
             const std::function<bool()>* ready = nullptr,
             SteadyTime recheck = SteadyTime::max()) {
  // Fetched once, so the deadline and the later readings come from the same clock even if SetClock
  // is called meanwhile.
  platform::Clock* clock = platform::GetClock();
  std::unique_lock<std::mutex> lock(WaitMutex());
  const bool infinite = ms == INFINITE;
  const uint64_t deadline = infinite ? 0 : clock->NowMs() + ms;
  for (;;) {
    const int hit = CheckSignalled(objects, waitAll);
    if (hit >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(hit);
    if (ready != nullptr && ((*ready)() || std::chrono::steady_clock::now() >= recheck))
      return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    if (!infinite && (ms == 0 || clock->NowMs() >= deadline)) return WAIT_TIMEOUT;
    SteadyTime until = recheck;
    if (!infinite) {
      const uint32_t slice = clock->BlockSliceMs(deadline);
      // The clock says the deadline is reached; the next round looks at the objects once more
      // before it times out.
      if (slice == 0) continue;
      until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(slice));
    }
    // The largest time point could overflow when converted between clocks, so an unlimited wait
    // uses the plain call.
    if (until == SteadyTime::max()) {
      WaitCondition().wait(lock);
    } else {
      WaitCondition().wait_until(lock, until);
    }
  }
}

// The waitable objects of the handles; false (last error set) for a bad one.
bool Waitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>* out) {
  out->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = FindHandle(handles[i]);
    if (!object || !IsWaitable(*object)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    out->push_back(std::static_pointer_cast<Waitable>(object));
  }
  return true;
}

}  // namespace

extern "C" {

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

HANDLE CreateEvent(void* /*security*/, BOOL manualReset, BOOL initialState, const char* /*name*/) {
  auto event = std::make_shared<EventObject>();
  event->autoReset = !manualReset;
  event->signalled = initialState != FALSE;
  return AddHandle(std::move(event));
}

BOOL SetEvent(HANDLE handle) {
  auto event = FindHandleOf<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    event->signalled = true;
  }
  // All waits share one condition, so waking a single thread might pick one that waits for
  // something else. With an auto-reset event the first waiter to get the lock consumes the signal
  // and the others block again.
  WaitCondition().notify_all();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = FindHandleOf<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitMutex());
  event->signalled = false;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateThread(void* /*security*/, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD /*flags*/, DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->start = start;
  thread->parameter = parameter;
  thread->id = g_nextThreadId.fetch_add(1);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const long page = sysconf(_SC_PAGESIZE);
  size_t stack = std::max(stackSize, kMinStack);
  // Rounded up to whole pages: 9000000 bytes with pages of 4096 become 9003008, which is 2198
  // pages.
  if (page > 0) stack = (stack + page - 1) / page * page;
  pthread_attr_setstacksize(&attr, stack);

  HANDLE handle = AddHandle(thread);
  // The new thread may start after this function has returned, so it gets a reference of its own
  // on the heap; ThreadMain deletes it, and the failure path below does so when no thread was
  // made.
  auto* arg = new std::shared_ptr<ThreadObject>(thread);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    RemoveHandle(handle);
    SetLastError(ErrnoToWin32(rc));
    return nullptr;
  }
  // The thread may run, or even end, before this store; inside it GetCurrentThreadId gives the
  // same id.
  if (threadId) *threadId = thread->id;
  return handle;
}

// Before the thread has returned this gives STILL_ACTIVE; a thread may return that value too, so
// only a wait on the handle proves the end.
BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto thread = FindHandleOf<ThreadObject>(handle, ObjectKind::Thread);
  if (!thread || exitCode == nullptr) {
    if (thread) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  if (!Waitables(count, handles, &objects)) return WAIT_FAILED;
  if (waitAll) {
    for (size_t i = 0; i < objects.size(); ++i) {
      for (size_t j = i + 1; j < objects.size(); ++j) {
        if (objects[i] == objects[j]) {  // Win32 refuses the same object twice
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  return WaitOn(objects, waitAll != FALSE, milliseconds);
}

}  // extern "C"

namespace platform::detail {

// A waiter holds the mutex from its checks until it blocks, so once the mutex has been taken here
// each waiter has either seen the change or can be woken. The change must be made before the call,
// and the caller must not hold the mutex.
void WakeWaits() {
  { std::lock_guard<std::mutex> lock(WaitMutex()); }
  WaitCondition().notify_all();
}

DWORD WaitForObjectsOr(DWORD count, const HANDLE* handles, DWORD milliseconds,
                       const std::function<bool()>& ready,
                       std::chrono::steady_clock::time_point recheck) {
  // One place is kept free because the index after the last handle stands for ready or recheck;
  // with one handle that is WAIT_OBJECT_0 + 1. A count of zero waits for these alone.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  if (!Waitables(count, handles, &objects)) return WAIT_FAILED;
  return WaitOn(objects, false, milliseconds, &ready, recheck);
}

}  // namespace platform::detail
