/*
 * Paints a cover into an image the caller has already sized. RenderCover lays down the colour,
 * then the picture if it loads, then asks LayoutCover for boxes and writes the title, song lines
 * and times into them. The helpers turn a font record into a QFont and choose how a picture file
 * is decoded.
 */
#include "app/cover/cover_render.h"

#include <QImageReader>
#include <QPainter>
#include <cstdlib>

#include "app/cover/cover_layout.h"

namespace cover {

QFont ToQFont(const CoverFont& f) {
  QFont font(QString::fromStdString(f.face));
  // Pixels rather than points, so the text keeps its share of the image whatever the screen's DPI.
  // A height of -24 gives 24.
  font.setPixelSize(f.height != 0 ? std::abs(f.height) : 12);
  font.setBold(f.bold);
  font.setItalic(f.italic);
  return font;
}

bool IsBitmapPath(const std::string& path) {
  if (path.size() < 3) return false;
  const std::string end = path.substr(path.size() - 3);
  return (end[0] == 'b' || end[0] == 'B') && (end[1] == 'm' || end[1] == 'M') && (end[2] == 'p' || end[2] == 'P');
}

QImage LoadBackground(const std::string& path) {
  QImageReader reader(QString::fromStdString(path), IsBitmapPath(path) ? QByteArray("BMP") : QByteArray());
  // Other files are recognised by content, so a PNG named .jpg still loads.
  if (!IsBitmapPath(path)) reader.setDecideFormatFromContent(true);
  return reader.read();
}

void RenderCover(QImage& target, const CoverDesign& design, const player::SongRows& rows) {
  const int w = target.width(), h = target.height();
  QPainter painter(&target);
  // A picture that does not load leaves the plain colour.
  painter.fillRect(0, 0, w, h, ToQColor(design.backColor));
  if (!design.backImage.empty()) {
    const QImage picture = LoadBackground(design.backImage);
    // Stretched to the full cover without keeping the picture's proportions.
    if (!picture.isNull()) painter.drawImage(QRect(0, 0, w, h), picture);
  }
  const CoverLayout layout =
      LayoutCover(w, h, design.titleFont.height, design.listFont.height, static_cast<int>(rows.size()));
  const auto draw = [&](const Box& b, const std::string& text) {
    const QRect r(b.left, b.top, b.right - b.left, b.bottom - b.top);
    // The text rectangle is as large as the cover, so this clip is what cuts a long line at its
    // box's edge. The next call replaces it.
    painter.setClipRect(r);
    painter.drawText(QRect(b.left, b.top, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromStdString(text));
  };
  painter.setPen(ToQColor(design.titleColor));
  painter.setFont(ToQFont(design.titleFont));
  draw(layout.title, design.title);
  painter.setPen(ToQColor(design.listColor));
  painter.setFont(ToQFont(design.listFont));
  for (size_t i = 0; i < rows.size(); ++i) {
    draw(layout.lines[i], rows[i].coverLine);
    // There may be fewer time boxes than rows; lines has no such check and needs a box per row.
    if (i < layout.times.size()) draw(layout.times[i], rows[i].time);
  }
}

}  // namespace cover
