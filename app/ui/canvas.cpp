/*
 * Carries out drawing in two ways behind one Canvas interface: PainterCanvas paints through a
 * QPainter, while RecordingCanvas writes the drawing calls down as lines of text and keeps copies
 * of the images and texts, so a drawing can be compared without a screen. Both skip null images
 * and measure text with the same font metrics. The free functions load image files and convert
 * colours, rectangles and images between Qt's types and the skin's.
 */
#include "app/ui/canvas.h"

#include <sys/stat.h>

#include <QFontMetrics>
#include <QImageReader>

namespace ui {

// A COLORREF holds red in its lowest byte, then green, then blue, so 0x0000FF is pure red.
QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

COLORREF FromQColor(const QColor& c) {
  return static_cast<COLORREF>(c.red()) | static_cast<COLORREF>(c.green()) << 8 | static_cast<COLORREF>(c.blue()) << 16;
}

namespace {

int QtTextFlags(int flags) {
  int f = Qt::AlignTop;
  f |= (flags & kTextCenter) != 0 ? Qt::AlignHCenter : Qt::AlignLeft;
  if ((flags & kTextWordBreak) != 0) f |= Qt::TextWordWrap;
  if ((flags & kTextMnemonic) != 0) f |= Qt::TextShowMnemonic;
  return f;
}

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

std::string Colour(COLORREF c) {
  char b[16];
  // The number is printed as stored, blue first: pure red comes out as #0000ff.
  std::snprintf(b, sizeof b, "#%06x", static_cast<unsigned>(c & 0xFFFFFF));
  return b;
}

}  // namespace

void PainterCanvas::DrawImage(int x, int y, const QImage& image, const QRect& source) {
  if (image.isNull()) return;
  m_painter.drawImage(QPoint(x, y), image, source);
}

void PainterCanvas::FillRect(const QRect& r, COLORREF colour) { m_painter.fillRect(r, ToQColor(colour)); }

void PainterCanvas::FrameRect(const QRect& r, COLORREF pen, COLORREF fill, int round) {
  m_painter.save();
  m_painter.setPen(QPen(ToQColor(pen), 1));
  m_painter.setBrush(ToQColor(fill));
  const QRect inner = r.adjusted(0, 0, -1, -1);  // the pen's outline stays inside r
  if (round > 0) {
    m_painter.setRenderHint(QPainter::Antialiasing, true);
    // The half pixel shift puts the 1 pixel pen on pixel centres, so smoothing does not spread it
    // over two rows. The value of round is the corner's diameter: 6 gives a radius of 3.
    m_painter.drawRoundedRect(QRectF(inner).adjusted(0.5, 0.5, 0.5, 0.5), round / 2.0, round / 2.0);
  } else {
    m_painter.drawRect(inner);
  }
  m_painter.restore();
}

void PainterCanvas::Draw3dRect(const QRect& r, COLORREF topLeft, COLORREF bottomRight) {
  // The top and left lines stop one pixel short, which leaves the top right and bottom left
  // corners to bottomRight. For 10 by 5 at 0, 0 the top line covers x 0 to 8 and the right line
  // fills x 9.
  m_painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), ToQColor(topLeft));
  m_painter.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), ToQColor(topLeft));
  m_painter.fillRect(QRect(r.left() + r.width() - 1, r.top(), 1, r.height()), ToQColor(bottomRight));
  m_painter.fillRect(QRect(r.left(), r.top() + r.height() - 1, r.width(), 1), ToQColor(bottomRight));
}

void PainterCanvas::DrawText(const QRect& r, const QString& text, const QFont& font, COLORREF colour, int flags) {
  m_painter.save();
  m_painter.setClipRect(r, Qt::IntersectClip);
  m_painter.setFont(font);
  m_painter.setPen(ToQColor(colour));
  m_painter.drawText(r, QtTextFlags(flags), text);
  m_painter.restore();
}

QRect PainterCanvas::MeasureText(const QRect& r, const QString& text, const QFont& font, int flags) {
  return QFontMetrics(font).boundingRect(r, QtTextFlags(flags), text);
}

void PainterCanvas::DrawIcon(int x, int y, const QImage& icon, bool disabled) {
  if (icon.isNull()) return;
  if (!disabled) {
    m_painter.drawImage(QPoint(x, y), icon);
    return;
  }
  // ARGB32 stores colour not multiplied by alpha, so the loop can change each on its own; the
  // caller's icon stays as it was.
  QImage grey = icon.convertToFormat(QImage::Format_ARGB32);
  for (int yy = 0; yy < grey.height(); ++yy) {
    auto* line = reinterpret_cast<QRgb*>(grey.scanLine(yy));
    for (int xx = 0; xx < grey.width(); ++xx) {
      // Halving and adding 96 squeezes the greys into 96 to 223: black gives 96, white 127 + 96.
      // Alpha is halved as well, 255 to 127.
      const int g = qGray(line[xx]) / 2 + 96;
      line[xx] = qRgba(g, g, g, qAlpha(line[xx]) / 2);
    }
  }
  m_painter.drawImage(QPoint(x, y), grey);
}

void RecordingCanvas::DrawImage(int x, int y, const QImage& image, const QRect& source) {
  if (image.isNull()) return;
  // Only the source part is kept. Image and line are added together, so the n-th image belongs to
  // the n-th line of calls that starts with "image".
  images.push_back(image.copy(source));
  calls.push_back("image " + Rect(QRect(QPoint(x, y), source.size())) + " from " + std::to_string(source.x()) + "," +
                  std::to_string(source.y()));
}

void RecordingCanvas::FillRect(const QRect& r, COLORREF colour) { calls.push_back("fill " + Rect(r) + " " + Colour(colour)); }

void RecordingCanvas::FrameRect(const QRect& r, COLORREF pen, COLORREF fill, int round) {
  calls.push_back("frame " + Rect(r) + " " + Colour(pen) + " " + Colour(fill) + " round " + std::to_string(round));
}

void RecordingCanvas::Draw3dRect(const QRect& r, COLORREF topLeft, COLORREF bottomRight) {
  calls.push_back("3d " + Rect(r) + " " + Colour(topLeft) + " " + Colour(bottomRight));
}

void RecordingCanvas::DrawText(const QRect& r, const QString& text, const QFont&, COLORREF colour, int flags) {
  std::vector<int> underlined;
  // "Play &List" is recorded as 'Play List' underline 5, further marks following after commas.
  // Without the mnemonic flag the & stays in the text.
  const QString shown = (flags & kTextMnemonic) != 0 ? StripMnemonics(text, &underlined) : text;
  std::string marks;
  for (int at : underlined) marks += (marks.empty() ? " underline " : ",") + std::to_string(at);
  texts.push_back(shown);
  calls.push_back("text " + Rect(r) + " '" + shown.toStdString() + "'" + marks + " " + Colour(colour) + " flags " +
                  std::to_string(flags));
}

QRect RecordingCanvas::MeasureText(const QRect& r, const QString& text, const QFont& font, int flags) {
  return QFontMetrics(font).boundingRect(r, QtTextFlags(flags), text);
}

QString StripMnemonics(const QString& text, std::vector<int>* underlined) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      shown += text[i];
      continue;
    }
    if (++i >= text.size()) break;  // a lone '&' at the end
    // The index counts characters of the result, not of the input: "&Open && Close" becomes "Open
    // & Close" with only 0 noted, as a doubled & yields one plain & without a mark.
    if (text[i] != u'&' && underlined != nullptr) underlined->push_back(static_cast<int>(shown.size()));
    shown += text[i];
  }
  return shown;
}

void RecordingCanvas::DrawIcon(int x, int y, const QImage& icon, bool disabled) {
  if (icon.isNull()) return;
  calls.push_back("icon " + Rect(QRect(QPoint(x, y), icon.size())) + (disabled ? " disabled" : ""));
}

bool LoadImageFile(const std::string& path, QImage* target, QSize* size) {
  // Regular files only: a pipe or a device would block or never end.
  struct stat st;
  const bool regular = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  QImageReader reader(QString::fromStdString(path));
  QImage image;
  // The regular test comes first so that read() does not run on anything else. A failure empties
  // the target, so no earlier image survives it.
  if (!regular || !reader.read(&image)) {
    *target = QImage();
    if (size != nullptr) *size = QSize();
    return false;
  }
  *target = image.convertToFormat(QImage::Format_RGB32);
  if (size != nullptr) *size = target->size();
  return true;
}

QImage CopyBitmapRect(const QImage& source, const QRect& rect) {
  if (source.isNull()) return QImage();
  return source.copy(rect);  // pixels outside the source come out blank
}

SkinImage ToSkinImage(const QImage& image) {
  SkinImage s;
  if (image.isNull()) return s;
  // RGB32 gives one 32-bit value a pixel and drops alpha. The rows are then joined, so pixel x, y
  // lies at y * width + x.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  s.width = rgb.width();
  s.height = rgb.height();
  s.pixels.reserve(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    s.pixels.insert(s.pixels.end(), line, line + s.width);
  }
  return s;
}

// QRect counts its right and bottom edges as inside, so it is built from width and height, not
// from two corners.
QRect ToQRect(const SkinRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace ui
