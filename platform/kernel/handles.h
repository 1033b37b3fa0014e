// Internal: the table of kernel objects behind HANDLE values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kernel.h"

namespace platform::detail {

enum class ObjectKind { Event, Thread, File };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  const ObjectKind kind;
};

// Events and threads: guarded by WaitMutex(), woken through WaitCondition().
struct Waitable : KernelObject {
  using KernelObject::KernelObject;
  bool signalled = false;
  bool autoReset = false;  // a satisfied wait resets it
};

struct EventObject : Waitable {
  EventObject() : Waitable(ObjectKind::Event) {}
};

struct ThreadObject : Waitable {
  ThreadObject() : Waitable(ObjectKind::Thread) {}
  LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;
  DWORD id = 0;
  DWORD exitCode = STILL_ACTIVE;
};

struct FileObject : KernelObject {
  explicit FileObject(int f) : KernelObject(ObjectKind::File), fd(f) {}
  ~FileObject() override;
  int fd;
};

std::mutex& WaitMutex();
std::condition_variable& WaitCondition();
// Wakes every wait, so that it checks its objects and its extra condition
// again (for a change that is not a kernel object's).
void WakeWaits();

// WaitForMultipleObjects (any one object) that also ends, with WAIT_OBJECT_0
// + count, once `ready` answers true; ready is called with WaitMutex() held
// and must not block. It is checked again after every WakeWaits and at the
// real time `recheck` (steady clock), if one is given.
DWORD WaitForObjectsOr(DWORD count, const HANDLE* handles, DWORD milliseconds,
                       const std::function<bool()>& ready,
                       std::chrono::steady_clock::time_point recheck);

// Registers an object and returns its handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of a live handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> FindHandleOf(HANDLE handle, ObjectKind kind) {
  auto object = FindHandle(handle);
  if (!object || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}
// Forgets a handle; false when it was not live.
bool RemoveHandle(HANDLE handle);

// Maps errno to the nearest Win32 error code.
DWORD ErrnoToWin32(int error);

}  // namespace platform::detail
