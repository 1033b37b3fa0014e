// Window messages of the platform stand-in: message-only windows with
// 32-bit handles owned by the thread that made them, sent and posted
// messages, timers, a message loop, and the message box as a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/kernel.h"

typedef uint32_t HWND;  // 32 bits: hosts pass windows in automation longs
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;

typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef void (*TIMERPROC)(HWND window, UINT message, UINT_PTR id, DWORD time);

#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u

// Kinds of input MsgWaitForMultipleObjects wakes for.
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_SENDMESSAGE 0x0040u
#define QS_ALLINPUT 0x04FFu

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

extern "C" {
// A window owned by the calling thread; its procedure runs on that thread.
// userData is handed back by GetWindowUserData. 0 when no handle is left.
CV_EXPORT HWND CreateMessageWindow(WNDPROC proc, void* userData);
// Sends WM_DESTROY, then forgets the window: its timers stop and every
// message still waiting for it answers 0. Only the owner thread may call it.
CV_EXPORT BOOL DestroyWindow(HWND window);
CV_EXPORT BOOL IsWindow(HWND window);
CV_EXPORT void* GetWindowUserData(HWND window);
CV_EXPORT LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// On the owner thread the procedure is called at once. From another thread
// the call waits until the owner's loop has handled the message (the waiting
// thread meanwhile handles messages sent to its own windows). A window that
// does not exist, or is destroyed while the message waits, answers 0.
CV_EXPORT LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the owner's loop. WM_QUIT ends that loop.
CV_EXPORT BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
CV_EXPORT void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread (sent messages are
// handled inside); FALSE when it is WM_QUIT. The filters must be 0.
CV_EXPORT BOOL GetMessage(MSG* msg, HWND window, UINT first, UINT last);
CV_EXPORT BOOL PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Waits until one of the handles is signalled (WAIT_OBJECT_0 + its index)
// or input of a kind in wakeMask waits in the calling thread's queue
// (WAIT_OBJECT_0 + count): a sent message (QS_SENDMESSAGE), a posted one or
// WM_QUIT (QS_POSTMESSAGE), a due timer (QS_TIMER). Nothing is taken from
// the queue; the caller handles it (ProcessPendingMessages, PeekMessage).
// count may be 0; waitAll must be FALSE. WAIT_TIMEOUT after milliseconds.
CV_EXPORT DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                          DWORD milliseconds, DWORD wakeMask);
CV_EXPORT BOOL TranslateMessage(const MSG* msg);
CV_EXPORT LRESULT DispatchMessage(const MSG* msg);

// A WM_TIMER every `elapse` ms (at least 1) to the window, or to proc when
// one is given. Answers the id, or 0 when the timer could not be made
// (no such window, or a refusal set by a test). A second SetTimer with the
// same id replaces the first.
CV_EXPORT UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
CV_EXPORT BOOL KillTimer(HWND window, UINT_PTR id);

// Shows a message through the hook (default: the text on standard error, IDOK).
CV_EXPORT int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
}

namespace platform {

typedef std::function<int(HWND owner, const std::string& text, const std::string& caption,
                          UINT type)>
    MessageBoxHook;
// nullptr restores the default.
CV_EXPORT void SetMessageBoxHook(MessageBoxHook hook);

// While set, SetTimer answers 0.
CV_EXPORT void SetTimerRefusal(bool refuse);

// ---- Plugging the loop into another toolkit -----------------------------------
// Called, from any thread, whenever a message or a timer change reaches the
// calling thread's queue; a toolkit posts itself a wake-up event and then
// calls ProcessPendingMessages on its own thread. nullptr removes it.
CV_EXPORT void SetWakeHook(std::function<void()> hook);
// Handles every sent, posted and due timer message of the calling thread
// without waiting. Returns false once WM_QUIT was taken.
CV_EXPORT bool ProcessPendingMessages(int* exitCode = nullptr);
// Handles only the messages that other threads are waiting on (SendMessage).
// A thread that waits for another thread that may send to it calls this
// while it waits.
CV_EXPORT int ProcessSentMessages();
// Milliseconds until the calling thread's next timer is due; -1 when none.
CV_EXPORT int64_t NextTimerDelayMs();
// GetMessage and DispatchMessage until WM_QUIT; returns its exit code.
CV_EXPORT int RunMessageLoop();

}  // namespace platform
