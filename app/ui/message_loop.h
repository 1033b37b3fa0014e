// The platform's window messages inside Qt's event loops. With the bridge
// installed on the user-interface thread, every Qt loop that runs there (the
// main loop, QDialog::exec, message boxes, file dialogs and their nested
// loops) serves the messages that other threads send or post to the
// thread's platform windows and fires its platform timers. Timers fire only
// while a Qt loop runs.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <functional>
#include <memory>

#include "platform/window.h"

namespace ui {

class MessageLoopBridge : public QObject {
 public:
  // Installs the bridge for the calling thread (the one Qt's loops run on).
  MessageLoopBridge();
  ~MessageLoopBridge() override;
  MessageLoopBridge(const MessageLoopBridge&) = delete;
  MessageLoopBridge& operator=(const MessageLoopBridge&) = delete;

  // WM_QUIT was taken from the platform queue, with this exit code.
  bool QuitSeen() const { return m_bQuit; }
  int ExitCode() const { return m_nExitCode; }

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  struct Shared;
  void Pump();
  std::shared_ptr<Shared> m_shared;
  QBasicTimer m_timer;
  bool m_bQuit = false;
  int m_nExitCode = 0;
};

// A platform window (32-bit handle) owned by the calling thread whose
// messages go to a handler; destroyed with the object. This is the handle
// the program gives to the control.
class MessageWindow {
 public:
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;
  explicit MessageWindow(Handler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // Destroys the window now (messages still waiting for it answer 0).
  void Destroy();

 private:
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  Handler m_handler;
  HWND m_hWnd = 0;
};

// The platform's MessageBox shows a QMessageBox from then on.
void InstallQtMessageBox();

}  // namespace ui
