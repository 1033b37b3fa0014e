/*
 * Draws a push button on a Canvas and keeps its hover state. A paint event leads to DrawItem,
 * which reads Qt's down, focus and enabled states into the member flags, then calls the virtual
 * face methods and last draws icon and caption. The mouse, enter, leave, focus and enable handlers
 * change only m_bMouseOn and ask for a repaint. The face methods read these flags, so the pressed
 * and focus flags are only as fresh as the last DrawItem. Resource icons are looked up in a folder
 * shared by the whole program, which must be set before they are loaded.
 */
#include "app/ui/styled_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "app/ui/dialog_template.h"

namespace ui {

namespace {
std::string g_resourceFolder;

COLORREF SystemColour(QPalette::ColorRole role) { return FromQColor(QApplication::palette().color(role)); }
}  // namespace

void SetResourceFolder(const std::string& folder) { g_resourceFolder = folder; }

// With the folder "res", id 128 gives "res/128.png".
std::string ResourceImagePath(int id) { return g_resourceFolder + "/" + std::to_string(id) + ".png"; }

CStyledButton::CStyledButton(QWidget* parent) : QPushButton(parent) {
  const COLORREF face = SystemColour(QPalette::Button);
  const COLORREF text = SystemColour(QPalette::ButtonText);
  // The enum alternates background and text entries, so even indexes take the face colour and odd
  // ones the text colour; a new entry must keep that order. The palette is read once here, while
  // the border colours are read at each paint.
  for (int i = 0; i < BTNST_MAX_COLORS; ++i) m_crColors[i] = i % 2 == 0 ? face : text;
  // Without tracking, Qt sends move events only while a mouse button is held.
  setMouseTracking(true);
  setFont(DialogFont());
}

int CStyledButton::SetIconResource(int id) {
  // A missing resource leaves the button without icon; icons keep their
  // transparency.
  const QImage icon(QString::fromStdString(ResourceImagePath(id)));
  SetIcon(icon.isNull() ? QImage() : icon.convertToFormat(QImage::Format_ARGB32));
  return 0;
}

void CStyledButton::SetIcon(const QImage& icon) {
  m_icon = icon;
  update();
}

// Shifts all three channels by one common amount, cut so that none leaves 0..255; the differences
// between the channels stay. Channels 240, 128, 16 with shade 32 allow only 15 and become 255,
// 143, 31.
int CStyledButton::OffsetColor(int index, int shade, bool repaint) {
  if (index < 0 || index >= BTNST_MAX_COLORS) return 3;
  if (shade < -255 || shade > 255) return 5;
  const COLORREF c = m_crColors[index];
  const int ch[3] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
  int used = shade;
  for (int v : ch) {
    if (shade > 0) {
      const int limit = v + shade > 255 ? 255 - v : shade;
      if (limit < used) used = limit;
    } else {
      // For a darker shade the limits are negative, so the largest, nearest to zero, wins.
      const int limit = v + shade < 0 ? -v : shade;
      if (limit > used) used = limit;
    }
  }
  m_crColors[index] = static_cast<COLORREF>(ch[0] + used) | static_cast<COLORREF>(ch[1] + used) << 8 |
                      static_cast<COLORREF>(ch[2] + used) << 16;
  if (repaint) update();
  return 0;
}

void CStyledButton::SetTooltipText(const QString& text, bool activate) { m_tooltip.Set(this, text, activate); }

int CStyledButton::DrawFaceBackground(Canvas& canvas, const QRect& r) {
  // Hover or press wins over focus, and focus over the resting colour.
  const int index = m_bMouseOn || m_bPressed ? BTNST_COLOR_BK_IN : m_bFocused ? BTNST_COLOR_BK_FOCUS : BTNST_COLOR_BK_OUT;
  canvas.FillRect(r, m_crColors[index]);
  return 0;
}

int CStyledButton::DrawFaceBorder(Canvas& canvas, const QRect& r) {
  const COLORREF light = SystemColour(QPalette::Light);
  const COLORREF shadow = SystemColour(QPalette::Dark);
  if (m_bPressed) {
    canvas.Draw3dRect(r, shadow, light);
  } else {
    canvas.Draw3dRect(r, light, shadow);
  }
  return 0;
}

void CStyledButton::DrawItem(Canvas& canvas) {
  // Must come before the face methods, which choose by these flags.
  m_bPressed = isDown();
  m_bFocused = hasFocus();
  m_bDisabled = !isEnabled();
  const QRect item = rect();
  DrawFaceBackground(canvas, item);
  if (m_bPressed || m_bMouseOn) DrawFaceBorder(canvas, item);
  const QString caption = text();
  QRect captionRect = item;
  if (!m_icon.isNull()) {
    const int w = m_icon.width();
    const int h = m_icon.height();
    int x;
    if (!caption.isEmpty()) {
      // A 16 pixel icon on a face starting at 0 is drawn at 3, and the caption's area starts at
      // 19, right at its edge.
      x = item.left() + 3;
      captionRect.setLeft(item.left() + w + 3);
    } else {
      x = item.left() + (item.width() - w) / 2;
    }
    int y = item.top() + (item.height() - h) / 2;
    // A pressed button moves icon and caption by one pixel each way.
    if (m_bPressed) {
      ++x;
      ++y;
    }
    canvas.DrawIcon(x, y, m_icon, m_bDisabled);
  }
  if (caption.isEmpty()) return;
  if (m_bPressed) captionRect.translate(1, 1);
  const int flags = kTextWordBreak | kTextCenter | kTextMnemonic;
  // Measured with a height no caption reaches, so that wrapping alone sets the block's size. The
  // block is then centred: 16 high in an area of 40 starts 12 down.
  QRect block = canvas.MeasureText(QRect(captionRect.left(), captionRect.top(), captionRect.width(), 0x3FFFFFFF), caption, font(), flags);
  block.moveTo(captionRect.left() + (captionRect.width() - block.width()) / 2,
               captionRect.top() + (captionRect.height() - block.height()) / 2);
  // The light copy, one pixel right and down, must be drawn first; the dark text over it then
  // looks engraved.
  if (m_bDisabled) {
    canvas.DrawText(block.translated(1, 1), caption, font(), SystemColour(QPalette::Light), flags);
    canvas.DrawText(block, caption, font(), SystemColour(QPalette::Dark), flags);
    return;
  }
  const COLORREF colour = m_crColors[m_bMouseOn || m_bPressed ? BTNST_COLOR_FG_IN : BTNST_COLOR_FG_OUT];
  canvas.DrawText(block, caption, font(), colour, flags);
}

void CStyledButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas canvas(p);
  DrawItem(canvas);
}

void CStyledButton::mouseMoveEvent(QMouseEvent* e) {
  QPushButton::mouseMoveEvent(e);
  e->accept();
  const bool inside = rect().contains(e->position().toPoint());
  // A drag that comes in with the left button held does not light the button. One that started
  // here and left it does not light it again on return either, until the button is released.
  if ((e->buttons() & Qt::LeftButton) != 0 && !m_bMouseOn) return;
  if (inside) {
    if (!m_bMouseOn) {
      m_bMouseOn = true;
      update();
    }
    return;
  }
  CancelHover();
}

void CStyledButton::enterEvent(QEnterEvent* e) {
  QPushButton::enterEvent(e);
  if ((QApplication::mouseButtons() & Qt::LeftButton) != 0 && !m_bMouseOn) return;
  if (!m_bMouseOn) {
    m_bMouseOn = true;
    update();
  }
}

void CStyledButton::leaveEvent(QEvent* e) {
  QPushButton::leaveEvent(e);
  CancelHover();
}

// The highlight goes even if the pointer is still over the button; the next move without a button
// held brings it back.
void CStyledButton::focusOutEvent(QFocusEvent* e) {
  QPushButton::focusOutEvent(e);
  CancelHover();
}

void CStyledButton::CancelHover() {
  if (m_bMouseOn) {
    m_bMouseOn = false;
    update();
  }
}

void CStyledButton::changeEvent(QEvent* e) {
  QPushButton::changeEvent(e);
  // Only the change to disabled goes on; enabling needs no focus move.
  if (e->type() != QEvent::EnabledChange || isEnabled()) return;
  // Disabled: the focus goes to the next control in the tab order, or to
  // the parent when there is none, whoever had it.
  QWidget* parent = parentWidget();
  QWidget* next = nextInFocusChain();
  // Qt's focus chain is a ring, so coming back to this button means that no enabled, visible
  // sibling takes the Tab key.
  while (next != nullptr && next != this) {
    if (next->parentWidget() == parent && next->isEnabled() && next->isVisibleTo(parent) &&
        (next->focusPolicy() & Qt::TabFocus) != 0) {
      break;
    }
    next = next->nextInFocusChain();
  }
  if (next != nullptr && next != this) {
    next->setFocus(Qt::TabFocusReason);
  } else if (parent != nullptr) {
    parent->setFocus(Qt::OtherFocusReason);
  }
  // DrawItem would otherwise keep the raised border on a disabled button.
  CancelHover();
}

void CStyledButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second click of a double click presses the button again.
  mousePressEvent(e);
}

bool CStyledButton::event(QEvent* e) {
  // An event the tooltip reports as handled does not reach the button.
  if (m_tooltip.HandleEvent(this, e)) return true;
  return QPushButton::event(e);
}

int CFrameButton::SetRound(bool round, bool repaint) {
  m_bRound = round;
  if (repaint) update();
  return 0;
}

int CFrameButton::DrawFaceBackground(Canvas& canvas, const QRect& r) {
  if (!m_bMouseOn && !m_bPressed) return CStyledButton::DrawFaceBackground(canvas, r);
  canvas.FrameRect(r, 0x000000, m_crColors[BTNST_COLOR_BK_IN], m_bRound ? 8 : 0);
  return 0;
}

// The frame is part of the background here; the base border would be drawn over it, since DrawItem
// calls this after the background.
int CFrameButton::DrawFaceBorder(Canvas&, const QRect&) { return 0; }

}  // namespace ui
