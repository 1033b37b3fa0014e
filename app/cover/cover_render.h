// The cover's picture: background colour or stretched picture, the title
// and one line per song with its time, drawn into an image.
#pragma once

#include <QColor>
#include <QImage>
#include <string>

#include "app/player/song_rows.h"
#include "app/ui/canvas.h"

namespace cover {

// A font record: height in pixels (the sign is ignored, 0 the default 12).
struct CoverFont {
  int height = 0;
  std::string face;
  bool bold = false;
  bool italic = false;
};

struct CoverDesign {
  std::string title = "Dunmere Song List";
  CoverFont titleFont{24, "Verdana"};
  COLORREF titleColor = 0x000000;
  CoverFont listFont{12, "Verdana"};
  COLORREF listColor = 0x000000;
  std::string backImage;  // empty: plain background colour
  COLORREF backColor = 0xFFFFFF;
};

using ui::FromQColor;
using ui::ToQColor;
QFont ToQFont(const CoverFont& f);

// True when the path's last three characters are "BMP" in any case.
bool IsBitmapPath(const std::string& path);
// The background picture, or a null image when it cannot be loaded.
QImage LoadBackground(const std::string& path);

// Draws the cover over the whole of `target` (its size is the preview's).
void RenderCover(QImage& target, const CoverDesign& design, const player::SongRows& rows);

}  // namespace cover
