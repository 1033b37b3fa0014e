/*
 * Shows one line of text and scrolls it when it is longer than the estimated room. Setting the
 * text or the font runs the layout, which decides on scrolling and goes back to the start; each
 * timer tick then moves the offset, and painting asks for the text from that offset on.
 */
#include "app/ui/scroll_label.h"

#include <QFontMetrics>
#include <QTimerEvent>

#include "app/ui/dialog_template.h"

namespace ui {

CScrollTextLabel::CScrollTextLabel(QWidget* parent) : CHoverBitmapButton(parent), m_font(DefaultGuiFont()) {}

void CScrollTextLabel::SetText(const std::string& text) {
  const QString q = QString::fromStdString(text);
  setText(q);
  m_text = q.toStdU32String();
  Layout();
}

void CScrollTextLabel::SetTextFont(const QFont& font) {
  m_font = font;
  Layout();
}

// Reads the current width, so the label needs its size before the text is set.
void CScrollTextLabel::Layout() {
  if (m_bTimer) {
    m_timer.stop();
    m_bTimer = false;
  }
  // The estimate uses the default font, not the label's: twice as many
  // characters as "W"s fit.
  int c = QFontMetrics(DefaultGuiFont()).horizontalAdvance(QStringLiteral("W"));
  if (c <= 0) c = 1;
  m_nVisible = 2 * width() / c;
  if (m_nVisible < static_cast<int>(m_text.size())) {
    m_timer.start(kScrollPeriodMs, this);
    m_bTimer = true;
  }
  m_nOffset = 0;
  update();
}

void CScrollTextLabel::OnTimer() {
  ++m_nOffset;
  if (m_nOffset > static_cast<int>(m_text.size())) m_nOffset = 0;
  update();
}

void CScrollTextLabel::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_timer.timerId()) {
    OnTimer();
    return;
  }
  CHoverBitmapButton::timerEvent(e);
}

// The offset may equal the length, where substr gives an empty string. With "ABCDE", room for 4
// and offset 3, "DE" grows to "DE   ABCDE"; the drawing clips the surplus.
std::u32string CScrollTextLabel::ShownText() const {
  std::u32string s = m_text.substr(static_cast<size_t>(m_nOffset));
  if (m_nVisible < static_cast<int>(m_text.size())) {
    while (static_cast<int>(s.size()) < m_nVisible) {
      s += U"   ";
      s += m_text;
    }
  }
  return s;
}

void CScrollTextLabel::DrawItem(Canvas& canvas) {
  canvas.DrawImage(0, 0, m_bmpBackground);
  canvas.DrawText(rect(), QString::fromStdU32String(ShownText()), m_font, m_crText, kTextTopLeft);
}

}  // namespace ui
