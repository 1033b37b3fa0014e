// MsgWaitForMultipleObjects: a wait that ends on a handle or on input for
// the calling thread's queue, whichever comes first.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel.h"
#include "platform/window.h"

namespace {

std::atomic<int> g_handled{0};

LRESULT CountingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_USER) g_handled.fetch_add(1);
  return static_cast<LRESULT>(wParam) + 1;
}

struct SendArgs {
  HWND window;
  LRESULT answer;
};

DWORD SendFromThread(void* p) {
  auto* args = static_cast<SendArgs*>(p);
  args->answer = SendMessage(args->window, WM_USER, 41, 0);
  return 0;
}

TEST(MessageWait, AnswersTheSignalledHandleFirst) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[2] = {a, b};
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  SetEvent(b);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  SetEvent(a);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(MessageWait, ASentMessageWakesTheWaitAndIsServedAtOnce) {
  g_handled = 0;
  HWND window = CreateMessageWindow(&CountingProc, nullptr);
  ASSERT_NE(window, 0u);
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  SendArgs args{window, 0};
  HANDLE sender = CreateThread(nullptr, 0, &SendFromThread, &args, 0, nullptr);
  ASSERT_NE(sender, nullptr);
  // Blocks until the message is there; the sender waits for its answer.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, INFINITE, QS_SENDMESSAGE),
            WAIT_OBJECT_0 + 1);
  EXPECT_EQ(g_handled.load(), 0);  // nothing is taken by the wait itself
  EXPECT_EQ(platform::ProcessSentMessages(), 1);
  EXPECT_EQ(WaitForSingleObject(sender, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(args.answer, 42);
  EXPECT_EQ(g_handled.load(), 1);
  CloseHandle(sender);
  CloseHandle(never);
  DestroyWindow(window);
}

TEST(MessageWait, WakesOnlyForTheKindsOfItsMask) {
  HWND window = CreateMessageWindow(&CountingProc, nullptr);
  ASSERT_NE(window, 0u);
  struct Case {
    const char* what;
    DWORD mask;
    DWORD expected;
  };
  const Case cases[] = {
      {"posted, sent only", QS_SENDMESSAGE, WAIT_TIMEOUT},
      {"posted, timers only", QS_TIMER, WAIT_TIMEOUT},
      {"posted, posted", QS_POSTMESSAGE, WAIT_OBJECT_0},
      {"posted, all", QS_ALLINPUT, WAIT_OBJECT_0},
  };
  ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
  for (const Case& c : cases)
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, c.mask), c.expected) << c.what;
  ASSERT_TRUE(platform::ProcessPendingMessages());
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  // WM_QUIT is posted input too.
  PostQuitMessage(3);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0);
  int code = 0;
  EXPECT_FALSE(platform::ProcessPendingMessages(&code));
  EXPECT_EQ(code, 3);
  DestroyWindow(window);
}

TEST(MessageWait, ATimerWakesTheWaitWhenItIsDue) {
  HWND window = CreateMessageWindow(&CountingProc, nullptr);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(SetTimer(window, 7, 1, nullptr), 7u);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 7u);
  KillTimer(window, 7);
  DestroyWindow(window);
}

// Under a held manual clock a wait's time-out passes only when the clock is
// moved; a signal still ends it at once.
TEST(MessageWait, HeldManualClockKeepsTimeOutsUntilAdvanced) {
  platform::ManualClock clock;
  clock.HoldWaits(true);
  platform::SetClock(&clock);
  HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  struct Waiter {
    HANDLE started, never;
    DWORD result = 0;
  } w{started, never};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* me = static_cast<Waiter*>(p);
        SetEvent(me->started);
        me->result = WaitForSingleObject(me->never, 480000);
        return 0;
      },
      &w, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
  // Nothing ends the wait but the clock: the thread cannot have finished.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  // A step may land before the thread has taken its deadline; the next one
  // is then past it.
  while (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) clock.Advance(480001);
  EXPECT_EQ(w.result, WAIT_TIMEOUT);
  platform::SetClock(nullptr);
  CloseHandle(thread);
  CloseHandle(started);
  CloseHandle(never);
}

}  // namespace
