// Under an X server (Xvfb): the main dialog from the default skin, shaped by
// its mask, is photographed from the screen and saved as a PNG in the build
// folder; where the mask is white the screen shows what was there before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <cstdlib>

#include "app/ui/canvas.h"
#include "app/ui/skin_dialog.h"

namespace {

QImage Grab(const QRect& r) {
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
}

struct ShotCase {
  int templateId;
  const char* skin;
  const char* mask;
  const char* face;
  const char* png;
};

TEST(Screenshot, SkinnedDialogsShapedByTheirMasks) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under an X server";
  const ShotCase cases[] = {
      {102, "Skin/Skin.INI", "Skin/main_mask.bmp", "Skin/main_main.bmp", "main_dialog.png"},
      {170, "Skin/PlayerSkin.INI", "Skin/player_mask.bmp", "Skin/player_main.bmp", "player_dialog.png"},
  };
  for (const ShotCase& c : cases) {
    const std::string bin = CORVANE_BIN_DIR;
    QImage mask, face;
    ASSERT_TRUE(ui::LoadImageFile(bin + "/" + c.mask, &mask, nullptr));
    ASSERT_TRUE(ui::LoadImageFile(bin + "/" + c.face, &face, nullptr));
    ui::CSkinDialog d(c.templateId, nullptr);
    d.SetSkinPath(bin + "/" + c.skin);
    d.EnsureInitialized();
    ASSERT_EQ(d.size(), face.size());
    const QRect place(QPoint(40, 30), d.size());
    const QImage before = Grab(place);
    d.move(place.topLeft());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.repaint();
    QApplication::processEvents();
    ASSERT_EQ(d.geometry(), place);
    const QImage shot = Grab(place);
    const std::string png = std::string(CORVANE_BIN_DIR "/../screenshots/") + c.png;
    ASSERT_TRUE(shot.save(QString::fromStdString(png), "PNG")) << png;
    int outside = 0, inside = 0;
    for (int y = 0; y < mask.height(); ++y) {
      for (int x = 0; x < mask.width(); ++x) {
        if ((mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
          ++outside;
          ASSERT_EQ(shot.pixel(x, y), before.pixel(x, y)) << c.png << " " << x << "," << y << " outside the mask";
          ASSERT_NE(shot.pixel(x, y), face.pixel(x, y)) << c.png << " " << x << "," << y;
        }
      }
    }
    // Inside: the face where no element lies (the left edge strip).
    for (int y = 20; y < mask.height() - 20; ++y) {
      ++inside;
      ASSERT_EQ(shot.pixel(4, y), face.pixel(4, y)) << c.png << " 4," << y << " inside the mask";
    }
    EXPECT_GT(outside, 100);
    EXPECT_GT(inside, 50);
    d.hide();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
