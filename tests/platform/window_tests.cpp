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
  ~UiThread() {
    PostMessage(window, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND window = 0;

 private:
  std::thread thread_;
};

// A latch a thread waits on until another opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Close() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

std::atomic<int> g_handled{0};
Gate g_entered, g_release;
std::atomic<std::thread::id> g_handlerThread;

LRESULT SlowProc(HWND, UINT msg, WPARAM w, LPARAM) {
  if (msg != WM_USER + 1) return 0;
  g_handlerThread = std::this_thread::get_id();
  g_entered.Open();
  g_release.Wait();
  g_handled.fetch_add(1);
  return static_cast<LRESULT>(w * 2);
}

TEST(SendMessage, BlocksUntilTheOwnersLoopHandledIt) {
  g_handled = 0;
  g_entered.Close();
  g_release.Close();
  UiThread ui(&SlowProc);
  std::atomic<bool> returned{false};
  LRESULT result = 0;
  std::thread job([&] {
    result = SendMessage(ui.window, WM_USER + 1, 21, 0);
    returned = true;
  });
  g_entered.Wait();
  EXPECT_FALSE(returned.load());  // still waiting for the handler
  g_release.Open();
  job.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_handled.load(), 1);
  EXPECT_NE(g_handlerThread.load(), job.get_id());
}

LRESULT EchoProc(HWND, UINT, WPARAM w, LPARAM) { return static_cast<LRESULT>(w + 1); }

TEST(SendMessage, OnTheOwnerThreadCallsAtOnce) {
  HWND w = CreateMessageWindow(&EchoProc, nullptr);
  ASSERT_NE(w, 0u);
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
  EXPECT_EQ(SendMessage(w, WM_USER, 1, 0), 0);  // returns: nobody is left to answer
}

TEST(SendMessage, WindowDestroyedWhileTheMessageWaitsAnswersZero) {
  // The owner thread never runs its loop while a second sender waits, then
  // destroys the window: the waiting send must return.
  std::promise<HWND> made;
  std::promise<void> go;
  Gate arrived;
  auto goFuture = go.get_future();
  std::thread owner([&] {
    platform::SetWakeHook([&arrived, me = std::this_thread::get_id()] {
      if (std::this_thread::get_id() != me) arrived.Open();  // sent from another thread
    });
    HWND w = CreateMessageWindow(&EchoProc, nullptr);
    made.set_value(w);
    goFuture.wait();
    DestroyWindow(w);
    platform::SetWakeHook(nullptr);
  });
  HWND w = made.get_future().get();
  auto pending = std::async(std::launch::async, [w] { return SendMessage(w, WM_USER, 9, 0); });
  arrived.Wait();  // the message waits in the owner's queue
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  go.set_value();
  EXPECT_EQ(pending.get(), 0);
  owner.join();
}

TEST(SendMessage, AWaitingSenderStillAnswersMessagesSentToIt) {
  // Two threads that send to each other's windows do not deadlock.
  // ui answers only once the other thread has its answer from this one,
  // which this thread can give only while it waits for ui.
  static Gate answered;
  answered.Close();
  UiThread ui([](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
    answered.Wait();
    return static_cast<LRESULT>(w + 1);
  });
  Gate arrived;
  platform::SetWakeHook([&arrived, me = std::this_thread::get_id()] {
      if (std::this_thread::get_id() != me) arrived.Open();  // sent from another thread
    });
  HWND mine = CreateMessageWindow(&EchoProc, nullptr);
  std::atomic<LRESULT> fromOther{0};
  std::thread other([&] {
    fromOther = SendMessage(mine, WM_USER, 100, 0);
    answered.Open();
  });
  arrived.Wait();
  platform::SetWakeHook(nullptr);
  EXPECT_EQ(SendMessage(ui.window, WM_USER, 1, 0), 2);
  other.join();
  EXPECT_EQ(fromOther.load(), 101);
  DestroyWindow(mine);
}

std::atomic<int> g_timerTicks{0};
std::atomic<int> g_posted{0};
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
  while (g_timerTicks.load() < 3) {
    MSG m;
    ASSERT_TRUE(GetMessage(&m, 0, 0, 0));  // waits for the next tick
    DispatchMessage(&m);
  }
  EXPECT_EQ(g_timerTicks.load(), 3);
  EXPECT_EQ(g_posted.load(), 5);
  EXPECT_EQ(platform::NextTimerDelayMs(), -1);  // killed in the third tick
  EXPECT_FALSE(KillTimer(w, 1066));

  platform::SetTimerRefusal(true);
  EXPECT_EQ(SetTimer(w, 1066, 15, nullptr), 0u);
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
    platform::SetWakeHook([&wakes] { wakes.fetch_add(1); });
    made.set_value(CreateMessageWindow(&CountProc, nullptr));
    postedFuture.wait();
    int code = 0;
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
  platform::SetMessageBoxHook(nullptr);
}

}  // namespace
