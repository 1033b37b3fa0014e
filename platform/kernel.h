// Kernel services of the platform stand-in: the small Win32 subset that the
// engine, the control and the program call, implemented over POSIX.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#if defined(_WIN32)
#error "This stand-in is for POSIX hosts"
#endif

#define CV_EXPORT __attribute__((visibility("default")))

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int64_t LONGLONG;
typedef void* HMODULE;
typedef void* FARPROC;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Thread exit code while the thread runs.
#define STILL_ACTIVE 259u

// Last-error codes (GetLastError).
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_GEN_FAILURE 31u

// ---- Events, threads, waits -------------------------------------------------
extern "C" {
CV_EXPORT HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
CV_EXPORT BOOL SetEvent(HANDLE event);
CV_EXPORT BOOL ResetEvent(HANDLE event);
// Closes an event or a thread handle (a running thread keeps running).
CV_EXPORT BOOL CloseHandle(HANDLE handle);

typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);
// The stack size argument is a hint; every thread gets at least 1 MiB.
CV_EXPORT HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                              void* parameter, DWORD flags, DWORD* threadId);
CV_EXPORT BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
CV_EXPORT DWORD GetCurrentThreadId();

// A thread handle is signalled when the thread has ended.
CV_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
CV_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                       DWORD milliseconds);

// ---- Time ---------------------------------------------------------------------
CV_EXPORT DWORD GetTickCount();
CV_EXPORT void Sleep(DWORD milliseconds);

// ---- Version --------------------------------------------------------------------
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
struct OSVERSIONINFO {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
// Answers the NT family, version 5.0; dwOSVersionInfoSize must be set to
// sizeof(OSVERSIONINFO), as on Windows.
CV_EXPORT BOOL GetVersionEx(OSVERSIONINFO* info);

// ---- Modules ----------------------------------------------------------------------
// Resolves a Windows module name ("WNASPI32", "CORVANE.OCX") to the project's
// shared library (libwnaspi32.so, libcorvane.so) beside the executable, in the
// folders of CORVANE_MODULE_PATH (':'-separated), or on the library path.
// Case and extension are ignored; a folder part is dropped; a base name with
// other characters than letters, digits, '_' and '-' is refused. Failures
// return null with ERROR_MOD_NOT_FOUND.
CV_EXPORT HMODULE LoadLibrary(const char* name);
CV_EXPORT FARPROC GetProcAddress(HMODULE module, const char* name);
CV_EXPORT BOOL FreeLibrary(HMODULE module);

// ---- Debug output and sound ----------------------------------------------------------
// Written to standard error when CORVANE_DEBUG is set; always passed to the sink.
CV_EXPORT void OutputDebugString(const char* text);
CV_EXPORT BOOL Beep(DWORD frequency, DWORD duration);

CV_EXPORT DWORD GetLastError();
CV_EXPORT void SetLastError(DWORD code);
}  // extern "C"

// ---- Files ----------------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

extern "C" {
CV_EXPORT HANDLE CreateFile(const char* path, DWORD access, DWORD share, void* security,
                            DWORD disposition, DWORD attributes, HANDLE templateFile);
CV_EXPORT BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
CV_EXPORT BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                         void* overlapped);
// Opening a folder fails (ERROR_ACCESS_DENIED). Sharing modes are accepted and
// not enforced. ReadFile reports TRUE with fewer bytes at the end of the file.
// 64-bit forms of SetFilePointer and GetFileSize; -1 on failure (a seek
// before the start fails with ERROR_NEGATIVE_SEEK and leaves the position).
CV_EXPORT LONGLONG SetFilePointer64(HANDLE file, LONGLONG distance, DWORD method);
CV_EXPORT LONGLONG GetFileSize64(HANDLE file);
CV_EXPORT BOOL SetEndOfFile(HANDLE file);
CV_EXPORT BOOL DeleteFile(const char* path);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device,
// FILE_TYPE_PIPE for a pipe or socket, FILE_TYPE_UNKNOWN for anything else
// (a block device) or a bad handle.
CV_EXPORT DWORD GetFileType(HANDLE file);
}
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

namespace platform {
// A regular file opened for binary stdio reading, or null (errno set; EINVAL
// for a pipe, a device or a folder). The open never blocks: a pipe is
// refused before anything could wait on a writer.
CV_EXPORT std::FILE* OpenRegularFileForRead(const char* path);

// Sleeps `milliseconds` on the clock, or less when `handle` (may be null) is
// signalled first: true when the handle ended the sleep (or was already
// signalled), false when the time ran out.
CV_EXPORT bool SleepOrSignal(HANDLE handle, DWORD milliseconds);
}  // namespace platform

// ---- Hooks for tests ---------------------------------------------------------------------
namespace platform {

// The clock behind GetTickCount, Sleep and every wait time-out.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Called by a wait that would block: waits (really) for at most the
  // returned number of milliseconds before it checks again. A manual clock
  // answers 0 and advances its time to the deadline, so long time-outs end at once.
  virtual uint32_t BlockSliceMs(uint64_t deadlineMs) = 0;
  // A sleep that `handle` may end early: true when the handle ended it. By
  // default the sleep passes as SleepMs passes it.
  virtual bool SleepOrSignal(HANDLE handle, uint32_t ms) {
    (void)handle;
    SleepMs(ms);
    return false;
  }
};

// Replaces the clock (nullptr restores the real one). Not thread-safe: set it
// before the threads under test start.
CV_EXPORT void SetClock(Clock* clock);
CV_EXPORT Clock* GetClock();

// A clock whose time moves only when a sleep or a blocked wait moves it.
class CV_EXPORT ManualClock : public Clock {
 public:
  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  uint32_t BlockSliceMs(uint64_t deadlineMs) override;
  bool SleepOrSignal(HANDLE handle, uint32_t ms) override;
  // Moves the time; waits held by HoldWaits see the new time at once.
  void Advance(uint64_t ms);
  uint64_t SleptMs() const;   // total of all sleeps
  uint32_t SleepCount() const;
  // Held: a blocked wait does not move the time to its deadline; it waits
  // for its object or for Advance to pass the deadline.
  void HoldWaits(bool hold);
  // Held: a sleep a handle may end (SleepOrSignal) is counted and then waits
  // for its handle or for Advance to pass its end; plain sleeps still pass.
  void HoldSleeps(bool hold);
  // Set (when not null) each time a held sleep begins to wait.
  void SetSleepHeldEvent(HANDLE event);

 private:
  std::atomic<HANDLE> sleepHeld_{nullptr};
  std::atomic_bool hold_{false};
  std::atomic_bool holdSleeps_{false};
  std::atomic_uint64_t now_{1000};
  std::atomic_uint64_t slept_{0};
  std::atomic_uint32_t sleeps_{0};
};

// Receives every OutputDebugString text; nullptr removes the sink.
CV_EXPORT void SetDebugSink(std::function<void(const std::string&)> sink);
// Receives every Beep; the default does nothing.
CV_EXPORT void SetBeepHook(std::function<void(DWORD frequency, DWORD duration)> hook);

}  // namespace platform
