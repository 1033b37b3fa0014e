// Owner-drawn controls drawn entirely from bitmaps: the hover button with
// four looks and a tooltip, the position bar built on it, and the slider
// whose channel and thumb are bitmaps. Their images are set by the owner.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QSlider>
#include <QString>

#include "app/ui/canvas.h"

namespace ui {

// The one tool of a control's tooltip: text, rectangle (that of the first
// setting) and whether it is switched on.
class TooltipTool {
 public:
  // Nothing happens without text.
  void Set(const QWidget* owner, const QString& text, bool activate);
  bool HasTool() const { return m_bHasTool; }
  const QString& Text() const { return m_strText; }
  const QRect& Rect() const { return m_rect; }
  bool Active() const { return m_bActive; }
  // Shows or hides the tip for a tooltip event; true when handled.
  bool HandleEvent(QWidget* owner, QEvent* e) const;

 private:
  bool m_bHasTool = false;
  bool m_bActive = false;
  QString m_strText;
  QRect m_rect;
};

class CHoverBitmapButton : public QAbstractButton {
 public:
  explicit CHoverBitmapButton(QWidget* parent = nullptr);

  void SetTooltipText(const QString& text, bool activate);
  const TooltipTool& Tooltip() const { return m_tooltip; }

  // The look DrawItem uses now: pressed, hover, disabled or normal (the
  // normal one with the fixed look). An empty look falls back to the
  // normal image.
  const QImage& CurrentImage() const;
  // The button's drawing (owner draw) onto any canvas.
  virtual void DrawItem(Canvas& canvas);

  bool m_bFixedLook = false;
  bool m_bHover = false;
  QImage m_bmpNormal, m_bmpHover, m_bmpPressed, m_bmpDisabled;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;
  // The hover tracking of a mouse move at `pos` with `buttons` held.
  void TrackHover(const QPoint& pos, Qt::MouseButtons buttons);
  void ClearHover();

 private:
  TooltipTool m_tooltip;
};

class CBitmapPositionBar : public CHoverBitmapButton {
 public:
  explicit CBitmapPositionBar(QWidget* parent = nullptr) : CHoverBitmapButton(parent) {}
  void DrawItem(Canvas& canvas) override;
  int GetPercent() const { return m_nPercent; }
  void SetPercent(int percent);

  bool m_bFillAlongHeight = false;
  bool m_bDragging = false;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }

 private:
  int m_nPercent = 0;
};

// Where the thumb image of W x H pixels is drawn for the platform's thumb
// rectangle: centred on it along the axis, at the control's top (or left)
// edge across it; a vertical thumb never starts above 0.
QRect BitmapThumbRect(const QRect& platformThumb, bool vertical, const QSize& thumbImage);

// A trackbar (range 0 to 100, the top or left end being 0) drawn from a
// channel image and a thumb image.
class CBitmapSlider : public QSlider {
 public:
  explicit CBitmapSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
  // The platform thumb rectangle and the drawn one.
  QRect PlatformThumbRect() const;
  QRect ThumbRect() const;
  virtual void DrawItem(Canvas& canvas);

  QImage m_bmpChannel, m_bmpThumb, m_bmpThumbPressed;
  bool m_bThumbPressed = false;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

}  // namespace ui
