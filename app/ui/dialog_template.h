// Dialog templates as data: sizes and places in dialog units, turned into
// pixels with fixed base units, so that pixel-art skins line up with the
// template's children whatever font the machine has. The base units are
// those of the templates' Verdana 9 pt on a 96-dpi screen, 7 x 15 pixels:
// x pixels = x * 7 / 4, y pixels = y * 15 / 8, rounded to the nearest.
#pragma once

#include <QFont>
#include <QRect>
#include <string>
#include <vector>

namespace ui {

constexpr int kDialogBaseUnitX = 7;
constexpr int kDialogBaseUnitY = 15;

struct DialogControl {
  int id;
  std::string windowClass;  // "SysListView32", "Button", "Static", ...
  int x, y, cx, cy;         // dialog units
  std::string text;
};

struct DialogTemplate {
  int id;
  int cx, cy;  // dialog units
  std::string caption;
  std::vector<DialogControl> controls;
};

QRect DialogUnitsToPixels(int x, int y, int cx, int cy);
// The template of that id, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);
// The face that stands in for the templates' Verdana 9 pt (DejaVu Sans at
// 12 pixels), and for the platform's default GUI font (DejaVu Sans at 11).
QFont DialogFont();
QFont DefaultGuiFont();

}  // namespace ui
