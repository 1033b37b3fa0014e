/*
 * Finds a dialog's template by number in a constant table and turns dialog units into whole
 * pixels; pointers into the table stay valid until the program's static objects are destroyed, as
 * nothing changes it after its first use.
 */
#include "app/ui/dialog_template.h"

namespace ui {

namespace {

// Rounds to the nearest by moving the product half a divisor away from zero before the division,
// which truncates. The product is 64-bit so that it cannot overflow, and c must be positive. A
// width of 235 units gives 235 * 7 = 1645, plus 2 is 1647, over 4 is 411 pixels.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

const std::vector<DialogTemplate>& Templates() {
  static const std::vector<DialogTemplate> t = {
      {100, 235, 50, "Dunmere",
       {{128, "Icon", 7, 7, 21, 20, ""},
        {-1, "Static", 40, 10, 119, 8, "Dunmere"},
        {-1, "Static", 40, 25, 119, 8, "Audio CDs from your songs"},
        {1, "Button", 178, 7, 50, 18, "OK"}}},
      {102, 321, 274, "", {{1001, "SysListView32", 21, 65, 279, 171, ""}, {1021, "Corvane", 7, 256, 10, 10, ""}}},
      {132, 269, 82, "Audio File Does Not Exist",
       {{-1, "Static", 7, 7, 255, 8, "The audio file in the .BFL file"},
        {1012, "Static", 7, 20, 255, 8, ""},
        {-1, "Static", 7, 33, 255, 8, "does not exist, please check it."},
        {1, "Button", 109, 57, 50, 18, "OK"}}},
      {138, 160, 137, "", {}},
      {170, 166, 61, "", {}},
  };
  return t;
}

}  // namespace

QRect DialogUnitsToPixels(int x, int y, int cx, int cy) {
  return QRect(MulDiv(x, kDialogBaseUnitX, 4), MulDiv(y, kDialogBaseUnitY, 8), MulDiv(cx, kDialogBaseUnitX, 4),
               MulDiv(cy, kDialogBaseUnitY, 8));
}

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& t : Templates()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

QFont DialogFont() {
  QFont f("DejaVu Sans");
  f.setPixelSize(12);
  return f;
}

QFont DefaultGuiFont() {
  QFont f("DejaVu Sans");
  f.setPixelSize(11);
  return f;
}

}  // namespace ui
