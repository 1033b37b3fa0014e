// Window messages: sent messages across threads, destroyed windows,
// posted messages, timers, the loop hooks and the message box hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/window.h"

namespace {

using namespace std::chrono_literals;

// A window on its own thread running the message loop, like a host's UI.
class UiThread {
 public:
  // The window is created inside the new thread because messages are handled by the thread that
  // owns the window. The constructor waits on the future, so `window` is already set when a test
  // first uses it.
  explicit UiThread(WNDPROC proc, void* user = nullptr) {
    std::promise<HWND> made;
    auto f = made.get_future();
    thread_ = std::thread([&made, proc, user] {
      HWND w = CreateMessageWindow(proc, user);
      made.set_value(w);
      platform::RunMessageLoop();
    });
    window = f.get();
  }
  // The loop ends only through its own queue, so WM_QUIT is posted and then the thread is joined.
  // A handler that never returns would block here.
  ~UiThread() {
    PostMessage(window, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window = 0;

 private:
  std::thread thread_;
};

// Shared by SlowProc on the window's thread and by the test thread, hence atomic. The test resets
// the count and the release flag before it starts the window.
std::atomic<int> g_handled{0};
std::atomic<bool> g_release{false};
std::atomic<std::thread::id> g_handlerThread;

// Holds the owner's thread inside the handler until g_release is set, then answers twice the
// wParam: 21 gives 42. Other messages return before the wait.
LRESULT SlowProc(HWND, UINT msg, WPARAM w, LPARAM) {
  if (msg != WM_USER + 1) return 0;
  g_handlerThread = std::this_thread::get_id();
  while (!g_release.load()) std::this_thread::sleep_for(1ms);
  g_handled.fetch_add(1);
  return static_cast<LRESULT>(w * 2);
}

TEST(SendMessage, BlocksUntilTheOwnersLoopHandledIt) {
  g_handled = 0;
  g_release = false;
  UiThread ui(&SlowProc);
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread job([&] {
    result = SendMessage(ui.window, WM_USER + 1, 21, 0);
    returned = true;
  });
  // Gives a send that fails to block time to return and be noticed. A slow start of the job thread
  // cannot fail the check.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load());  // still waiting for the handler
  // Must come before the join: the job thread waits for the handler, and the handler waits for
  // this flag.
  g_release = true;
  job.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_NE(g_handlerThread.load(), job.get_id());
}

// Adds one so that a handled message differs from the 0 a dead window answers.
LRESULT EchoProc(HWND, UINT, WPARAM w, LPARAM) { return static_cast<LRESULT>(w + 1); }

TEST(SendMessage, OnTheOwnerThreadCallsAtOnce) {
  HWND w = CreateMessageWindow(&EchoProc, nullptr);
  ASSERT_NE(w, 0u);
  // No loop runs on this thread, so the answer 4 + 1 = 5 can only come from a direct call of the
  // procedure.
  EXPECT_EQ(SendMessage(w, WM_USER, 4, 0), 5);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessage(w, WM_USER, 4, 0), 0);
}

TEST(SendMessage, DestroyedWindowAnswersZeroAtOnce) {
  HWND w = 0;
  {
    UiThread ui(&EchoProc);
    w = ui.window;
  }  // the loop ended and its thread is gone: its windows with it
  EXPECT_FALSE(IsWindow(w));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST(SendMessage, WindowDestroyedWhileTheMessageWaitsAnswersZero) {
  // The owner thread never runs its loop while a second sender waits, then
  // destroys the window: the waiting send must return.
  std::promise<HWND> made;
  std::promise<void> go;
  auto goFuture = go.get_future();
  std::thread owner([&] {
    HWND w = CreateMessageWindow(&EchoProc, nullptr);
    made.set_value(w);
    goFuture.wait();
    DestroyWindow(w);
  });
  HWND w = made.get_future().get();
  auto pending = std::async(std::launch::async, [w] { return SendMessage(w, WM_USER, 9, 0); });
  std::this_thread::sleep_for(30ms);
  // Shows that the send is still blocked before the window is destroyed; otherwise the 0 below
  // would not prove that a waiting send was let go.
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  go.set_value();
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  // EchoProc would have answered 10, so 0 shows that the message was not handled.
  EXPECT_EQ(pending.get(), 0);
  owner.join();
}

TEST(SendMessage, AWaitingSenderStillAnswersMessagesSentToIt) {
  // Two threads that send to each other's windows do not deadlock.
  UiThread ui(&EchoProc);
  HWND mine = CreateMessageWindow(&EchoProc, nullptr);
  std::atomic<LRESULT> fromOther{0};
  std::thread other([&] { fromOther = SendMessage(mine, WM_USER, 100, 0); });
  // Lets the other thread's message reach this window first. If it comes later, the loop below
  // picks it up.
  std::this_thread::sleep_for(10ms);
  // While waiting for ui, this thread handles the other thread's message.
  EXPECT_EQ(SendMessage(ui.window, WM_USER, 1, 0), 2);
  // 0 means no answer yet, since EchoProc answers 101. The limit of 200 rounds bounds the polling.
  for (int i = 0; i < 200 && fromOther.load() == 0; ++i) {
    platform::ProcessSentMessages();
    std::this_thread::sleep_for(1ms);
  }
  other.join();
  EXPECT_EQ(fromOther.load(), 101);
  DestroyWindow(mine);
}

std::atomic<int> g_timerTicks{0};
std::atomic<int> g_posted{0};
// Kills its timer from inside the third tick: fetch_add returns the old count, so 2 + 1 == 3.
// Posted messages add their wParam, so the sum shows that the payloads arrived too.
LRESULT CountProc(HWND w, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_TIMER && wp == 1066) {
    if (g_timerTicks.fetch_add(1) + 1 == 3) KillTimer(w, 1066);
  }
  if (msg == WM_USER + 2) g_posted.fetch_add(static_cast<int>(wp));
  return 0;
}

TEST(Timers, TickUntilKilledAndMayBeRefused) {
  g_timerTicks = 0;
  g_posted = 0;
  HWND w = CreateMessageWindow(&CountProc, nullptr);
  ASSERT_EQ(SetTimer(w, 1066, 15, nullptr), 1066u);
  EXPECT_TRUE(PostMessage(w, WM_USER + 2, 5, 0));
  // Three ticks of 15 ms need about 45 ms. The deadline turns a timer that stops early into a
  // failed count instead of an endless loop.
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (g_timerTicks.load() < 3 && std::chrono::steady_clock::now() < end) {
    MSG m;
    // PeekMessage returns at once when nothing is due, so the other branch sleeps briefly.
    if (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
      DispatchMessage(&m);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(g_timerTicks.load(), 3);
  EXPECT_EQ(g_posted.load(), 5);
  EXPECT_EQ(platform::NextTimerDelayMs(), -1);  // killed in the third tick
  EXPECT_FALSE(KillTimer(w, 1066));

  platform::SetTimerRefusal(true);
  EXPECT_EQ(SetTimer(w, 1066, 15, nullptr), 0u);
  // Lifted first, so that the next SetTimer fails because of its window and not because of the
  // refusal.
  platform::SetTimerRefusal(false);
  EXPECT_EQ(SetTimer(0x7FFFFFFF, 1066, 15, nullptr), 0u);  // no such window
  EXPECT_FALSE(PostMessage(0x7FFFFFFF, WM_USER, 0, 0));
  DestroyWindow(w);
}

TEST(Loop, WakeHookAndPendingMessagesForAnotherToolkit) {
  std::atomic<int> wakes{0};
  std::promise<HWND> made;
  std::promise<void> posted;
  auto postedFuture = posted.get_future();
  std::atomic<bool> sawQuit{false};
  g_posted = 0;
  std::thread toolkit([&] {
    // Installed before the window handle is handed out, so each of the three posts finds the hook
    // in place.
    platform::SetWakeHook([&wakes] { wakes.fetch_add(1); });
    made.set_value(CreateMessageWindow(&CountProc, nullptr));
    // Waits without pumping until all three messages are queued; one call then has to handle them
    // all.
    postedFuture.wait();
    int code = 0;
    // Returns false on WM_QUIT and stores its wParam, 3, in `code`. The two posts queued ahead of
    // it are handled first, giving 2 + 3 = 5.
    sawQuit = !platform::ProcessPendingMessages(&code);
    EXPECT_EQ(code, 3);
    platform::SetWakeHook(nullptr);
  });
  HWND w = made.get_future().get();
  PostMessage(w, WM_USER + 2, 2, 0);
  PostMessage(w, WM_USER + 2, 3, 0);
  PostMessage(w, WM_QUIT, 3, 0);
  posted.set_value();
  toolkit.join();
  EXPECT_GE(wakes.load(), 3);
  EXPECT_EQ(g_posted.load(), 5);
  EXPECT_TRUE(sawQuit.load());
}

TEST(MessageBoxHook, ReceivesTextAndCaption) {
  std::string text, caption;
  platform::SetMessageBoxHook([&](HWND, const std::string& t, const std::string& c, UINT) {
    text = t;
    caption = c;
    return IDOK;
  });
  EXPECT_EQ(MessageBox(0, "SetTimer failed.", "Corvane", MB_OK), IDOK);
  EXPECT_EQ(text, "SetTimer failed.");
  EXPECT_EQ(caption, "Corvane");
  // The hook refers to this test's local strings, so it must be removed before they go out of
  // scope.
  platform::SetMessageBoxHook(nullptr);
}

}  // namespace
