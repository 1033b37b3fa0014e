// One line of text over a background bitmap; a text longer than the label
// can show scrolls left by one character (code point) every 150 ms, repeated
// with three blanks between the repetitions.
#pragma once

#include <QBasicTimer>
#include <QFont>
#include <string>

#include "app/ui/bitmap_controls.h"

namespace ui {

class CScrollTextLabel : public CHoverBitmapButton {
 public:
  explicit CScrollTextLabel(QWidget* parent = nullptr);

  // UTF-8 text.
  void SetText(const std::string& text);
  // The label keeps its own copy of the font.
  void SetTextFont(const QFont& font);
  void SetTextColor(COLORREF colour) { m_crText = colour; update(); }
  void SetBackground(const QImage& background) { m_bmpBackground = background; update(); }

  // The scroll timer's tick (what WM_TIMER does): offset + 1, back to 0
  // past the end of the text.
  void OnTimer();
  bool IsScrolling() const { return m_bTimer; }
  int ScrollOffset() const { return m_nOffset; }
  int VisibleCount() const { return m_nVisible; }
  const std::u32string& Text() const { return m_text; }
  const QFont& TextFont() const { return m_font; }
  COLORREF TextColor() const { return m_crText; }
  // The text shown at the current offset.
  std::u32string ShownText() const;
  void DrawItem(Canvas& canvas) override;

  static constexpr int kScrollPeriodMs = 150;

 protected:
  void timerEvent(QTimerEvent* e) override;

 private:
  void Layout();
  int m_nOffset = 0;
  int m_nVisible = 0;
  std::u32string m_text;
  COLORREF m_crText = 0;
  QImage m_bmpBackground;
  bool m_bTimer = false;
  QFont m_font;
  QBasicTimer m_timer;
};

}  // namespace ui
