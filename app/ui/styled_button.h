// The push button of the program's ordinary dialogs: a flat face with an
// optional icon left of a word-wrapped caption, a six-colour table, hover
// highlighting (also while another program is active) and a tooltip; the
// frame button shows a black frame, square or rounded, while the pointer is
// over it or it is pressed.
#pragma once

#include <QImage>
#include <QPushButton>

#include "app/ui/bitmap_controls.h"
#include "app/ui/canvas.h"

namespace ui {

// Folder of the program's resource images ("<id>.png"), for icons.
void SetResourceFolder(const std::string& folder);
std::string ResourceImagePath(int id);

class CStyledButton : public QPushButton {
 public:
  enum { BTNST_COLOR_BK_IN = 0, BTNST_COLOR_FG_IN, BTNST_COLOR_BK_OUT, BTNST_COLOR_FG_OUT, BTNST_COLOR_BK_FOCUS,
         BTNST_COLOR_FG_FOCUS, BTNST_MAX_COLORS };
  explicit CStyledButton(QWidget* parent = nullptr);

  // 0 done (also when the resource is missing: no icon then).
  int SetIconResource(int id);
  void SetIcon(const QImage& icon);
  // 0 done, 3 index above 5, 5 shade outside -255..255.
  int OffsetColor(int index, int shade, bool repaint);
  void SetTooltipText(const QString& text, bool activate);
  const TooltipTool& Tooltip() const { return m_tooltip; }
  COLORREF GetColor(int index) const { return m_crColors[index]; }
  void SetColor(int index, COLORREF c) { m_crColors[index] = c; }
  bool IsMouseOn() const { return m_bMouseOn; }
  const QImage& Icon() const { return m_icon; }

  virtual int DrawFaceBackground(Canvas& canvas, const QRect& r);
  virtual int DrawFaceBorder(Canvas& canvas, const QRect& r);
  // The whole drawing (DrawItem) onto any canvas.
  void DrawItem(Canvas& canvas);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;
  void CancelHover();

  bool m_bMouseOn = false;
  bool m_bPressed = false;
  bool m_bFocused = false;
  bool m_bDisabled = false;
  COLORREF m_crColors[BTNST_MAX_COLORS];
  QImage m_icon;

 private:
  TooltipTool m_tooltip;
};

class CFrameButton : public CStyledButton {
 public:
  explicit CFrameButton(QWidget* parent = nullptr) : CStyledButton(parent) {}
  int SetRound(bool round, bool repaint);
  bool IsRound() const { return m_bRound; }
  int DrawFaceBackground(Canvas& canvas, const QRect& r) override;
  int DrawFaceBorder(Canvas& canvas, const QRect& r) override;

 private:
  bool m_bRound = false;
};

}  // namespace ui
