/*
 * Draws a button, a position bar and a slider from bitmaps and turns mouse events into the state
 * that picks the images. Event handlers change flags such as hover, drag or pressed thumb and ask
 * for a repaint; paintEvent then wraps the painter in a canvas and calls DrawItem, which reads the
 * state. The bar reuses the button's hover tracking, while the slider leaves its value and the
 * platform thumb's position to QSlider and places its own image by them.
 */
#include "app/ui/bitmap_controls.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace ui {

void TooltipTool::Set(const QWidget* owner, const QString& text, bool activate) {
  // Empty text leaves the activate flag unchanged too, so a tip is switched off by passing its
  // text again with false.
  if (text.isEmpty()) return;
  if (!m_bHasTool) {
    m_bHasTool = true;
    m_rect = owner->rect();
  }
  m_strText = text;
  m_bActive = activate;
}

bool TooltipTool::HandleEvent(QWidget* owner, QEvent* e) const {
  if (e->type() != QEvent::ToolTip) return false;
  auto* help = static_cast<QHelpEvent*>(e);
  if (m_bHasTool && m_bActive && m_rect.contains(help->pos())) {
    QToolTip::showText(help->globalPos(), m_strText, owner, m_rect);
  } else {
    QToolTip::hideText();
    e->ignore();
  }
  return true;
}

CHoverBitmapButton::CHoverBitmapButton(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);  // no tab stop
  setAttribute(Qt::WA_OpaquePaintEvent);  // the drawing covers the client area
}

void CHoverBitmapButton::SetTooltipText(const QString& text, bool activate) { m_tooltip.Set(this, text, activate); }

const QImage& CHoverBitmapButton::CurrentImage() const {
  const QImage* look = &m_bmpNormal;
  if (!m_bFixedLook) {
    if (isDown()) {
      look = &m_bmpPressed;
    } else if (m_bHover) {
      look = &m_bmpHover;
    } else if (!isEnabled()) {
      look = &m_bmpDisabled;
    }
  }
  return look->isNull() ? m_bmpNormal : *look;
}

void CHoverBitmapButton::DrawItem(Canvas& canvas) {
  const QImage& look = CurrentImage();
  // Images are not stretched: an 80 by 40 image on a 100 by 30 button draws its top left 80 by 30
  // pixels.
  canvas.DrawImage(0, 0, look, QRect(0, 0, width(), height()).intersected(look.rect()));
}

void CHoverBitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas canvas(p);
  DrawItem(canvas);
}

void CHoverBitmapButton::TrackHover(const QPoint& pos, Qt::MouseButtons buttons) {
  // A drag that began elsewhere must not light the button up. By the same test, a pointer dragged
  // off the button and back regains the hover only once the left button is up.
  if ((buttons & Qt::LeftButton) != 0 && !m_bHover) return;
  if (rect().contains(pos)) {
    if (!m_bHover && QApplication::activeWindow() != nullptr) {
      m_bHover = true;
      update();
    }
    return;
  }
  ClearHover();
}

void CHoverBitmapButton::ClearHover() {
  if (m_bHover) {
    m_bHover = false;
    update();
  }
}

void CHoverBitmapButton::mouseMoveEvent(QMouseEvent* e) {
  QAbstractButton::mouseMoveEvent(e);
  TrackHover(e->position().toPoint(), e->buttons());
  // The base class ignores moves without a press, so accepting has to come after it.
  e->accept();  // the window under the pointer takes its moves
}

void CHoverBitmapButton::enterEvent(QEnterEvent* e) {
  QAbstractButton::enterEvent(e);
  TrackHover(e->position().toPoint(), QApplication::mouseButtons());
}

void CHoverBitmapButton::leaveEvent(QEvent* e) {
  QAbstractButton::leaveEvent(e);
  ClearHover();
}

void CHoverBitmapButton::focusOutEvent(QFocusEvent* e) {
  QAbstractButton::focusOutEvent(e);
  m_bHover = false;
  update();
}

bool CHoverBitmapButton::event(QEvent* e) {
  if (m_tooltip.HandleEvent(this, e)) return true;
  return QAbstractButton::event(e);
}

void CBitmapPositionBar::SetPercent(int percent) {
  // The value is not clamped: at 0 or less DrawItem draws no fill, and above 100 the fill is cut
  // at the image's edge.
  m_nPercent = percent;
  update();
}

void CBitmapPositionBar::DrawItem(Canvas& canvas) {
  canvas.DrawImage(0, 0, m_bmpNormal, QRect(0, 0, width(), height()).intersected(m_bmpNormal.rect()));
  // m_bmpPressed serves as the filled picture: at 35 percent a 200 pixel wide bar shows its left
  // 70 pixels over the normal image.
  const QRect filled = m_bFillAlongHeight ? QRect(0, 0, width(), height() * m_nPercent / 100)
                                          : QRect(0, 0, width() * m_nPercent / 100, height());
  if (filled.width() > 0 && filled.height() > 0) canvas.DrawImage(0, 0, m_bmpPressed, filled.intersected(m_bmpPressed.rect()));
}

void CBitmapPositionBar::mousePressEvent(QMouseEvent* e) {
  // No button handling: the bar neither reports a click nor shows a press.
  if (e->button() != Qt::LeftButton) return;
  m_bDragging = true;
  const QPoint p = e->position().toPoint();
  if (m_bFillAlongHeight) {
    m_nPercent = height() > 0 ? p.y() * 100 / height() : 0;
  } else {
    // Division rounds down: x = 50 of 200 gives 25, and the last pixel, 199, gives 99.
    m_nPercent = width() > 0 ? p.x() * 100 / width() : 0;
  }
  update();
}

void CBitmapPositionBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_bDragging = false;
}

void CBitmapPositionBar::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  TrackHover(e->position().toPoint(), e->buttons());
  // Leaving the bar clears m_bHover, and TrackHover does not set it again while the button is
  // held, so the drag then stops changing the percent.
  if (m_bHover && m_bDragging) {
    m_nPercent = width() > 0 ? e->position().toPoint().x() * 100 / width() : 0;
    update();
  }
}

QRect BitmapThumbRect(const QRect& t, bool vertical, const QSize& image) {
  const int w = image.width();
  const int h = image.height();
  // Windows rectangles: right and bottom are one past the last pixel.
  const int left = t.x(), top = t.y(), right = t.x() + t.width(), bottom = t.y() + t.height();
  if (vertical) {
    // A platform thumb at 40, 20 high, with an image 10 high gives 40 + 10 - 5 = 45. One at 0, 10
    // high, with an image 30 high gives -10, which becomes 0.
    int y = top + (bottom - top) / 2 - h / 2;
    if (y < 0) y = 0;
    return QRect(0, y, w, h);
  }
  return QRect(left + (right - left) / 2 - w / 2, 0, w, h);
}

CBitmapSlider::CBitmapSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
  setRange(0, 100);
  setPageStep(20);
  // The platform trackbar has its minimum at the top.
  if (orientation == Qt::Vertical) setInvertedAppearance(true);
  setFocusPolicy(Qt::ClickFocus);
}

QRect CBitmapSlider::PlatformThumbRect() const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

QRect CBitmapSlider::ThumbRect() const {
  // The size is the normal thumb's even while the pressed image shows, so the hit area stays the
  // same.
  return BitmapThumbRect(PlatformThumbRect(), orientation() == Qt::Vertical, m_bmpThumb.size());
}

void CBitmapSlider::DrawItem(Canvas& canvas) {
  canvas.DrawImage(0, 0, m_bmpChannel, QRect(0, 0, width(), height()).intersected(m_bmpChannel.rect()));
  const QImage& thumb = m_bThumbPressed && !m_bmpThumbPressed.isNull() ? m_bmpThumbPressed : m_bmpThumb;
  const QRect r = ThumbRect();
  canvas.DrawImage(r.x(), r.y(), thumb, QRect(QPoint(0, 0), r.size()).intersected(thumb.rect()));
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas canvas(p);
  DrawItem(canvas);
}

void CBitmapSlider::mousePressEvent(QMouseEvent* e) {
  QSlider::mousePressEvent(e);
  // The base class goes first because a press may move the slider, and this test needs the thumb's
  // new place.
  m_bThumbPressed = ThumbRect().contains(e->position().toPoint());
  update();
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
  QSlider::mouseReleaseEvent(e);
  m_bThumbPressed = false;
  update();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
  QSlider::mouseMoveEvent(e);
  if (m_bThumbPressed) update();
}

}  // namespace ui
