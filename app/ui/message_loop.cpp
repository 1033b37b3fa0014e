/*
 * Serves the platform's message queue from Qt's event loop. The wake hook posts a Qt event to the
 * bridge, whose handler pumps the queue and then sets a Qt timer for the next platform timer; when
 * that fires, the bridge pumps again. Hook and bridge meet in a small record guarded by a mutex.
 * Message windows find their object through the window's user data and pass it their messages.
 */
#include "app/ui/message_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimerEvent>
#include <QWidget>
#include <mutex>

namespace ui {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// What the wake hook, called from any thread, may touch.
struct MessageLoopBridge::Shared {
  std::mutex m;
  MessageLoopBridge* target = nullptr;
  // True while a wake event is waiting in Qt's queue, so that a burst of wakes posts one event.
  bool posted = false;
};

MessageLoopBridge::MessageLoopBridge() : m_shared(std::make_shared<Shared>()) {
  m_shared->target = this;
  std::weak_ptr<Shared> weak = m_shared;
  platform::SetWakeHook([weak] {
    std::shared_ptr<Shared> s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->m);
    if (s->target == nullptr || s->posted) return;
    s->posted = true;
    QCoreApplication::postEvent(s->target, new QEvent(kWakeEvent));
  });
  // Whatever arrived before the bridge was there.
  m_shared->posted = true;
  QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}

MessageLoopBridge::~MessageLoopBridge() {
  platform::SetWakeHook(nullptr);
  std::lock_guard<std::mutex> lock(m_shared->m);
  m_shared->target = nullptr;
}

bool MessageLoopBridge::event(QEvent* e) {
  if (e->type() == kWakeEvent) {
    {
      // Cleared before the pump, so that a message arriving meanwhile posts a new event. The lock
      // ends before Pump, because a handler may wake this thread again and the mutex is not
      // recursive.
      std::lock_guard<std::mutex> lock(m_shared->m);
      m_shared->posted = false;
    }
    Pump();
    return true;
  }
  return QObject::event(e);
}

void MessageLoopBridge::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_timer.timerId()) {
    // A QBasicTimer repeats, so it is stopped here and Pump sets the next delay.
    m_timer.stop();
    Pump();
    return;
  }
  QObject::timerEvent(e);
}

void MessageLoopBridge::Pump() {
  int code = 0;
  if (!platform::ProcessPendingMessages(&code)) {
    m_bQuit = true;
    m_nExitCode = code;
  }
  const int64_t delay = platform::NextTimerDelayMs();
  if (delay >= 0) {
    m_timer.start(static_cast<int>(delay > 0x7FFFFFFF ? 0x7FFFFFFF : delay), Qt::PreciseTimer, this);
  } else {
    m_timer.stop();
  }
}

MessageWindow::MessageWindow(Handler handler) : m_handler(std::move(handler)) {
  m_hWnd = CreateMessageWindow(&MessageWindow::Proc, this);
}

MessageWindow::~MessageWindow() { Destroy(); }

void MessageWindow::Destroy() {
  if (m_hWnd != 0) {
    const HWND h = m_hWnd;
    // Cleared first, so that messages sent during the destruction get the default handling and a
    // second call does nothing.
    m_hWnd = 0;
    DestroyWindow(h);
  }
}

LRESULT MessageWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<MessageWindow*>(GetWindowUserData(window));
  if (self == nullptr || self->m_hWnd != window || !self->m_handler) return DefWindowProc(window, message, wParam, lParam);
  return self->m_handler(message, wParam, lParam);
}

void InstallQtMessageBox() {
  platform::SetMessageBoxHook([](HWND, const std::string& text, const std::string& caption, UINT type) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    switch (type & 0xF0u) {  // the icon bits
      case 0x10u: box.setIcon(QMessageBox::Critical); break;
      case 0x20u: box.setIcon(QMessageBox::Question); break;
      case 0x30u: box.setIcon(QMessageBox::Warning); break;
      case 0x40u: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    // Runs a nested Qt loop, in which the bridge goes on serving messages.
    box.exec();
    return IDOK;
  });
}

}  // namespace ui
