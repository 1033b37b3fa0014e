// The platform's messages inside Qt's loops: cross-thread SendMessage
// served in nested modal dialogs, message boxes and file dialogs, sends to
// windows that are gone, and timers that fire only in a running loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QMessageBox>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/ui/message_loop.h"

namespace {

using ui::MessageLoopBridge;
using ui::MessageWindow;

// The tests aim messages at a MessageWindow whose handler is a lambda over the test's locals,
// mostly from a second thread, and let a Qt loop on the test's own thread deliver them. Where a
// loop has to run, a MessageLoopBridge is created first, and the handler itself ends the loop, so
// delivery is what lets the test go on. Values written by a sending thread are read only after
// join(), which makes plain locals enough.
const UINT kNotify = WM_USER + 100;

// `run` must block until its loop has ended and call `started` from inside that loop; the test
// relies on both when it joins the thread afterwards.
struct LoopCase {
  const char* name;
  // Runs a modal loop; `started` is called from inside it.
  std::function<void(const std::function<void()>& started)> run;
};

TEST(LoopBridge, CrossThreadSendIsServedInEveryModalLoop) {
  MessageLoopBridge bridge;
  const LoopCase cases[] = {
      {"nested modal dialogs",
       [](const std::function<void()>& started) {
         QDialog outer;
         // A zero timer fires only once outer.exec() is running, so the inner dialog really opens
         // inside the outer loop.
         QTimer::singleShot(0, &outer, [&] {
           QDialog inner(&outer);
           QTimer::singleShot(0, &inner, started);
           inner.exec();
           // The handler rejects just the active modal widget, which is the inner dialog. Without
           // this call outer.exec() would not return.
           outer.done(0);
         });
         outer.exec();
       }},
      {"platform message box",
       [](const std::function<void()>& started) {
         ui::InstallQtMessageBox();
         // No context object here: the box is created inside MessageBox() and cannot be reached
         // from the test.
         QTimer::singleShot(0, started);
         // The box is closed by the handler's queued reject, not by a click, and must still answer
         // IDOK.
         EXPECT_EQ(MessageBox(0, "Text", "Caption", MB_OK | MB_ICONINFORMATION), IDOK);
         platform::SetMessageBoxHook(nullptr);
       }},
      {"message box in a modal dialog",
       [](const std::function<void()>& started) {
         QDialog outer;
         QTimer::singleShot(0, &outer, [&] {
           QMessageBox box(QMessageBox::Warning, "Warning", "Text", QMessageBox::Ok, &outer);
           QTimer::singleShot(0, &box, started);
           box.exec();
           outer.done(0);
         });
         outer.exec();
       }},
      {"file dialog",
       [](const std::function<void()>& started) {
         QFileDialog dialog(nullptr, "Open", "/", "Burn File List[*.BFL] (*.BFL)");
         // Keeps the dialog drawn by Qt, so the loop under test is Qt's own and not the desktop's.
         dialog.setOption(QFileDialog::DontUseNativeDialog);
         QTimer::singleShot(0, &dialog, started);
         dialog.exec();
       }},
      {"font dialog",
       [](const std::function<void()>& started) {
         QFontDialog dialog;
         dialog.setOption(QFontDialog::DontUseNativeDialog);
         QTimer::singleShot(0, &dialog, started);
         dialog.exec();
       }},
      {"print dialog",
       [](const std::function<void()>& started) {
         QPrinter printer;
         QPrintDialog dialog(&printer);
         QTimer::singleShot(0, &dialog, started);
         dialog.exec();
       }},
      {"colour dialog",
       [](const std::function<void()>& started) {
         QColorDialog dialog;
         dialog.setOption(QColorDialog::DontUseNativeDialog);
         QTimer::singleShot(0, &dialog, started);
         dialog.exec();
       }},
  };
  for (const LoopCase& c : cases) {
    // Declared per case, so a value left by an earlier loop cannot satisfy the checks of a later
    // one.
    QWidget* servedIn = nullptr;
    std::thread::id servedOn;
    MessageWindow target([&](UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message != kNotify) return 0;
      servedIn = QApplication::activeModalWidget();
      servedOn = std::this_thread::get_id();
      // Queued, so the dialog closes after this handler has returned its answer. The slot is
      // called by name because a QWidget pointer has no reject().
      if (servedIn != nullptr) QMetaObject::invokeMethod(servedIn, "reject", Qt::QueuedConnection);
      return static_cast<LRESULT>(wParam + lParam);
    });
    const HWND h = target.GetSafeHwnd();
    ASSERT_NE(h, 0u);
    std::thread job;
    LRESULT result = 0;
    // SendMessage blocks its thread until the handler answers 40 + 2 = 42. Starting the thread
    // inside the loop rules out any earlier delivery.
    c.run([&] { job = std::thread([&] { result = SendMessage(h, kNotify, 40, 2); }); });
    // Joinable means `started` was called; join() on a thread that never began would throw.
    ASSERT_TRUE(job.joinable()) << c.name;
    job.join();
    EXPECT_EQ(result, 42) << c.name;
    EXPECT_NE(servedIn, nullptr) << c.name << ": not served inside the modal loop";
    EXPECT_EQ(servedOn, std::this_thread::get_id()) << c.name;
  }
}

TEST(LoopBridge, SendToAWindowThatGoesAnswersZero) {
  // The wake hook tells when the message waits in the queue; the window is
  // destroyed before any loop serves it.
  std::mutex m;
  std::condition_variable cv;
  bool queued = false;
  platform::SetWakeHook([&] {
    std::lock_guard<std::mutex> lock(m);
    queued = true;
    cv.notify_all();
  });
  bool served = false;
  auto target = std::make_unique<MessageWindow>([&](UINT, WPARAM, LPARAM) -> LRESULT {
    served = true;
    return 1;
  });
  const HWND h = target->GetSafeHwnd();
  // Starts at -1 so that the expected 0 cannot be a leftover.
  LRESULT result = -1;
  std::thread job([&] { result = SendMessage(h, kNotify, 0, 0); });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate also covers a hook that ran before this wait began: `queued` is then already
    // true and the wait ends at once.
    cv.wait(lock, [&] { return queued; });
  }
  // Must come before join(): the sender is blocked and no loop will serve it, so destroying the
  // window is what releases it.
  target.reset();
  job.join();
  // The hook refers to the locals above and has to be cleared while they still exist.
  platform::SetWakeHook(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(served);
  // Gone before the send.
  std::thread late([&] { result = SendMessage(h, kNotify, 0, 0); });
  late.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(h));
}

TEST(LoopBridge, SendWhileTheTargetGoesInsideAModalDialog) {
  MessageLoopBridge bridge;
  QDialog dialog;
  auto second = std::make_unique<MessageWindow>([](UINT, WPARAM, LPARAM) -> LRESULT { return 9; });
  // Read now, because `second` is empty by the time the job uses the handle.
  const HWND h2 = second->GetSafeHwnd();
  // The first answer destroys the window the job sends to next.
  MessageWindow first([&](UINT, WPARAM, LPARAM) -> LRESULT {
    second.reset();
    QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection);
    return 7;
  });
  const HWND h1 = first.GetSafeHwnd();
  LRESULT a = -1, b = -1;
  std::thread job;
  QTimer::singleShot(0, &dialog, [&] {
    job = std::thread([&] {
      // This returns only after the first handler has destroyed the other window, so the next send
      // always meets a dead handle.
      a = SendMessage(h1, kNotify, 0, 0);
      b = SendMessage(h2, kNotify, 0, 0);
    });
  });
  dialog.exec();
  job.join();
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0);
}

TEST(LoopBridge, TimersFireOnlyInARunningLoop) {
  MessageLoopBridge bridge;
  int ticks = 0;
  QEventLoop loop;
  MessageWindow w([&](UINT message, WPARAM id, LPARAM) -> LRESULT {
    if (message == WM_TIMER && id == 1) {
      ++ticks;
      // Quitting on the first tick keeps the count at exactly 1; the timer itself repeats until
      // KillTimer.
      loop.quit();
    }
    return 0;
  });
  ASSERT_EQ(SetTimer(w.GetSafeHwnd(), 1, 1, nullptr), 1u);
  // Until a loop runs (the splash's initialisation time), nothing ticks.
  EXPECT_EQ(ticks, 0);
  loop.exec();
  KillTimer(w.GetSafeHwnd(), 1);
  EXPECT_EQ(ticks, 1);
}

TEST(LoopBridge, PostedMessagesAndQuit) {
  MessageLoopBridge bridge;
  std::vector<UINT> seen;
  QEventLoop loop;
  MessageWindow w([&](UINT message, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(message);
    // Quitting on the later message proves the order too: both must have arrived by then.
    if (message == WM_USER + 2) loop.quit();
    return 0;
  });
  std::thread poster([&] {
    PostMessage(w.GetSafeHwnd(), WM_USER + 1, 0, 0);
    PostMessage(w.GetSafeHwnd(), WM_USER + 2, 0, 0);
  });
  loop.exec();
  poster.join();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  // The 5 travels in wParam and comes back as the bridge's exit code.
  PostMessage(w.GetSafeHwnd(), WM_QUIT, 5, 0);
  QEventLoop second;
  // Two chained zero timers give the loop a further pass before it quits, so the posted WM_QUIT
  // gets its turn.
  QTimer::singleShot(0, &second, [&] { QTimer::singleShot(0, &second, &QEventLoop::quit); });
  second.exec();
  EXPECT_TRUE(bridge.QuitSeen());
  EXPECT_EQ(bridge.ExitCode(), 5);
}

}  // namespace
