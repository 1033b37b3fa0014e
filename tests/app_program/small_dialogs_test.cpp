// The picture loader, the splash, the About box and the missing-file dialog.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLabel>
#include <QPainter>

#include "app/program/small_dialogs.h"
#include "support/support.h"

namespace {

// Each row runs one load on a fresh CPictureImage and checks the return value apart from the size.
// The two can differ: a readable file that holds no picture returns true with an empty size, while
// a missing file or resource returns false.
TEST(PictureImage, LoadsAndRenders) {
  testsupport::TempDir dir;
  QImage red(30, 20, QImage::Format_RGB32);
  red.fill(qRgb(255, 0, 0));
  // PNG keeps pixels exactly, so the colour comparisons below can ask for equality.
  ASSERT_TRUE(red.save(QString::fromStdString(dir / "red.png"), "PNG"));
  testsupport::WriteFileText(dir / "text.jpg", "not a picture");
  struct Case {
    const char* what;
    std::function<bool(CPictureImage&)> load;
    bool result;
    QSize size;
  } cases[] = {
      {"splash resource", [](CPictureImage& p) { return p.LoadFromResource(139); }, true, QSize(280, 257)},
      {"missing resource", [](CPictureImage& p) { return p.LoadFromResource(4242); }, false, QSize(0, 0)},
      {"picture file", [&dir](CPictureImage& p) { return p.LoadFromFile(dir / "red.png"); }, true, QSize(30, 20)},
      {"file without a picture", [&dir](CPictureImage& p) { return p.LoadFromFile(dir / "text.jpg"); }, true, QSize(0, 0)},
      {"missing file", [&dir](CPictureImage& p) { return p.LoadFromFile(dir / "none.png"); }, false, QSize(0, 0)},
  };
  for (const Case& c : cases) {
    CPictureImage p;
    EXPECT_EQ(c.load(p), c.result) << c.what;
    // A default QSize is -1 x -1, so every empty size is turned into 0 x 0 before the comparison.
    EXPECT_EQ(p.GetSize().isEmpty() ? QSize(0, 0) : p.GetSize(), c.size) << c.what;
  }
  // An empty rectangle draws at the natural size at the top left.
  CPictureImage p;
  ASSERT_TRUE(p.LoadFromFile(dir / "red.png"));
  QImage canvas(50, 50, QImage::Format_RGB32);
  canvas.fill(qRgb(255, 255, 255));
  {
    QPainter painter(&canvas);
    p.Render(painter, QRect());
  }
  // The picture covers x 0 to 29 and y 0 to 19: (29,19) is its last pixel, and the neighbours to
  // the right and below must still be the white canvas.
  EXPECT_EQ(canvas.pixel(29, 19), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(30, 19), qRgb(255, 255, 255));
  EXPECT_EQ(canvas.pixel(29, 20), qRgb(255, 255, 255));
}

TEST(Splash, ClosesHalfASecondAfterTheLoopRuns) {
  CSplashDlg splash;
  EXPECT_EQ(splash.size(), QSize(280, 257));
  EXPECT_FALSE(splash.m_picture.IsEmpty());
  splash.show();
  EXPECT_TRUE(splash.isVisible());
  QEventLoop loop;
  // Connected before the loop starts, so the end of the dialog cannot be missed. Nothing else ends
  // the loop: a splash that never finishes would hang the test.
  QObject::connect(&splash, &QDialog::finished, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(splash.isVisible());
  EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(SmallDialogs, AboutAndMissingFileTexts) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle().toStdString(), "Dunmere");
  std::vector<std::string> texts;
  // The About box has no named label for this text, so the test collects the non-empty labels and
  // asks only that one of them matches exactly.
  for (const QLabel* l : about.findChildren<QLabel*>())
    if (!l->text().isEmpty()) texts.push_back(l->text().toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Dunmere"), texts.end());

  CFileMissingDlg missing("/music/gone.wav", nullptr);
  EXPECT_EQ(missing.windowTitle().toStdString(), "Audio File Does Not Exist");
  EXPECT_EQ(missing.m_pathLabel->text().toStdString(), "/music/gone.wav");
  EXPECT_EQ(missing.m_reasonLabel->text().toStdString(), "does not exist, please check it.");
  EXPECT_TRUE(missing.m_btnOk->IsRound());
  missing.show();
  // click() runs the connected slots before it returns, so the dialog is already closed on the
  // next line without an event loop.
  missing.m_btnOk->click();
  EXPECT_FALSE(missing.isVisible());
  EXPECT_EQ(missing.result(), QDialog::Accepted);
}

}  // namespace
