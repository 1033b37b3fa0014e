// Mouse and tooltip events sent straight to a widget, as the window system
// delivers them (the pressed widget gets the moves outside it too).
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QWidget>

namespace uitest {

inline void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void Press(QWidget* w, QPoint pos) { Mouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton); }
inline void Release(QWidget* w, QPoint pos) { Mouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton); }
inline void Move(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::NoButton) {
  Mouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void DoubleClick(QWidget* w, QPoint pos) {
  Press(w, pos);
  Release(w, pos);
  Mouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
  Release(w, pos);
}
inline bool ToolTipAt(QWidget* w, QPoint pos) {
  QHelpEvent e(QEvent::ToolTip, pos, w->mapToGlobal(pos));
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}
// A window the hover tracking sees as the active one.
inline void Activate(QWidget* w) {
  w->show();
  QApplication::setActiveWindow(w->window());
}

inline QImage Solid(int w, int h, QRgb colour) {
  QImage i(w, h, QImage::Format_RGB32);
  i.fill(colour);
  return i;
}

}  // namespace uitest
