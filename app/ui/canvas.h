// Drawing of the owner-drawn controls and skinned windows goes through a
// canvas: QPainter draws in paint events; the recording canvas keeps the
// calls so that drawing logic is tested without comparing rendered text.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/skin_file.h"

typedef uint32_t COLORREF;  // 0x00BBGGRR

namespace ui {

QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);

// Text flags of the canvas.
// kTextMnemonic: '&' marks the next character as underlined and "&&" is a
// literal '&' (a caption's keyboard mnemonic).
enum TextFlags : int { kTextTopLeft = 0, kTextCenter = 1, kTextWordBreak = 2, kTextMnemonic = 4 };

// The text as shown with mnemonic markers, and the positions (in the shown
// text) of the underlined characters. A lone '&' at the end is dropped.
QString StripMnemonics(const QString& text, std::vector<int>* underlined);

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Copies `source` of the image 1:1 to (x, y); a null image draws nothing.
  virtual void DrawImage(int x, int y, const QImage& image, const QRect& source) = 0;
  void DrawImage(int x, int y, const QImage& image) { DrawImage(x, y, image, image.rect()); }
  virtual void FillRect(const QRect& r, COLORREF colour) = 0;
  // A rectangle with a one-pixel pen and a fill; `round` > 0 gives corners
  // of that ellipse size.
  virtual void FrameRect(const QRect& r, COLORREF pen, COLORREF fill, int round) = 0;
  // Top and left lines in one colour, bottom and right in the other.
  virtual void Draw3dRect(const QRect& r, COLORREF topLeft, COLORREF bottomRight) = 0;
  // Text clipped to the rectangle (transparent background).
  virtual void DrawText(const QRect& r, const QString& text, const QFont& font, COLORREF colour, int flags) = 0;
  // The block the text takes within the rectangle's width.
  virtual QRect MeasureText(const QRect& r, const QString& text, const QFont& font, int flags) = 0;
  virtual void DrawIcon(int x, int y, const QImage& icon, bool disabled) = 0;
};

class PainterCanvas : public Canvas {
 public:
  explicit PainterCanvas(QPainter& painter) : m_painter(painter) {}
  void DrawImage(int x, int y, const QImage& image, const QRect& source) override;
  void FillRect(const QRect& r, COLORREF colour) override;
  void FrameRect(const QRect& r, COLORREF pen, COLORREF fill, int round) override;
  void Draw3dRect(const QRect& r, COLORREF topLeft, COLORREF bottomRight) override;
  void DrawText(const QRect& r, const QString& text, const QFont& font, COLORREF colour, int flags) override;
  QRect MeasureText(const QRect& r, const QString& text, const QFont& font, int flags) override;
  void DrawIcon(int x, int y, const QImage& icon, bool disabled) override;

 private:
  QPainter& m_painter;
};

// Keeps every call as one line of text, for example
// "image 0,0 40x20 from 10,10 #1" (the number tells images apart by their
// cache key order) or "text 3,4 100x20 'Hello' #0000ff flags 0". Texts
// with mnemonics are kept as shown, with the underlined positions:
// "text 3,4 100x20 'Print' underline 0 #0000ff flags 4".
class RecordingCanvas : public Canvas {
 public:
  void DrawImage(int x, int y, const QImage& image, const QRect& source) override;
  void FillRect(const QRect& r, COLORREF colour) override;
  void FrameRect(const QRect& r, COLORREF pen, COLORREF fill, int round) override;
  void Draw3dRect(const QRect& r, COLORREF topLeft, COLORREF bottomRight) override;
  void DrawText(const QRect& r, const QString& text, const QFont& font, COLORREF colour, int flags) override;
  QRect MeasureText(const QRect& r, const QString& text, const QFont& font, int flags) override;
  void DrawIcon(int x, int y, const QImage& icon, bool disabled) override;

  std::vector<std::string> calls;
  std::vector<QImage> images;  // the images of the "image" calls, in order
  std::vector<QString> texts;  // the texts of the "text" calls as shown, in order
};

// Images of the skins.
// Decodes a picture file (BMP, PNG, JPEG, GIF) into `target`; false (and a
// null image) when it cannot be read or decoded.
bool LoadImageFile(const std::string& path, QImage* target, QSize* size);
// The source's pixels of the rectangle, or a null image without a source.
// Pixels outside the source are not read.
QImage CopyBitmapRect(const QImage& source, const QRect& rect);
SkinImage ToSkinImage(const QImage& image);
QRect ToQRect(const SkinRect& r);

}  // namespace ui
