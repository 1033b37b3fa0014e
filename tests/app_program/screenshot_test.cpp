// Under an X server (Xvfb): the main window with a song list and Burn Now
// during a burn, photographed from the screen and saved as PNG files in the
// build folder. A stand-in control reports the drive and the burn.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>

#include "app/program/burn_dlg.h"
#include "app/program/main_dlg.h"
#include "app/program/small_dialogs.h"
#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"
#include "tests/app_program/fakes.h"
#include "tests/app_program/program_env.h"

namespace {

using apptest::Answer;
using apptest::Call;

// Shows w, waits until it is on the screen, then copies its rectangle from the screen rather than
// from the widget, so whatever lies over the window is in the picture too. A failed save fails the
// test but still returns the image.
QImage Shoot(QWidget& w, const char* name) {
  w.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.repaint();
  QApplication::processEvents();
  const QRect r = w.frameGeometry();
  // Window id 0 means the whole screen, so the rectangle is in screen coordinates, as
  // frameGeometry() gives them for a top-level window.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
  const std::string png = std::string(CORVANE_BIN_DIR "/../screenshots/") + name;
  EXPECT_TRUE(shot.save(QString::fromStdString(png), "PNG")) << png;
  return shot;
}

TEST(ProgramScreenshot, MainWindowWithSongsAndBurnNowDuringABurn) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under an X server";
  apptest::FakeSeams seams;
  apptest::FakeControl control;
  control.Set(DISPID_CV_GETDRIVECOUNT, 1);
  control.Set(DISPID_CV_GETDRIVEID, 0x01000000);
  // One string call serves both drive names: it answers the vendor until a product id call is
  // recorded, and the product from then on.
  control.Respond(DISPID_CV_STRBUF, [&control](const Call&) {
    const bool vendor = control.CallsOf(DISPID_CV_GETPRODUCTID).empty();
    return Answer{true, 0, vendor ? "CORVANE" : "CD-RW CRX1611"};
  });
  control.Set(DISPID_CV_GETTOPBURNSPEED, 16);
  control.Set(DISPID_CV_ADDAUDIOFILE, 4);
  control.Set(DISPID_CV_SENDTOBURNER, 1);
  control.Set(DISPID_CV_STATUS, 2);
  control.Set(DISPID_CV_PTRACK, 2);
  control.Set(DISPID_CV_SECTOR, 31520);
  control.Set(DISPID_CV_SECTORS, 61850);
  control.Set(DISPID_CV_CDMAXSECTORS, 333000);

  CMainDlg main(&control);
  main.EnsureInitialized();
  const char* songs[][3] = {
      {"Morning Light", "04:12", "/home/anna/Music/Morning Light.mp3"},
      {"Harbour", "03:47", "/home/anna/Music/Harbour.wav"},
      {"Slow River", "05:31", "/home/anna/Music/Slow River.mp3"},
      {"Paper Boats", "02:58", "/home/anna/Music/Paper Boats.wav"},
  };
  for (auto& s : songs) {
    // The count is read before the row is written, so the four songs go to rows 0 to 3.
    const int r = main.SongList().GetItemCount();
    main.SetCellText(r, 0, s[0]);
    main.SetCellText(r, 1, s[1]);
    main.SetCellText(r, 2, s[2]);
  }
  main.SongList().SetSelected(1, true);
  main.UpdateTotals();
  main.UpdateButtons();
  main.move(40, 30);
  const QImage shot = Shoot(main, "halvetta_main.png");
  // Holds only while the window has no frame and one pixel of the screen is one of the widget.
  EXPECT_EQ(shot.size(), main.size());

  CBurnDlg burn(&main);
  burn.SetDriveIndex(0);
  burn.OnInitDialog();
  burn.OnBurn();
  // The timer step and its label mean something only once a burn runs, so the test stops here
  // otherwise.
  ASSERT_TRUE(burn.IsBurning());
  // Called by hand, so the status text is there without waiting for a real timer; the 2 in it
  // comes from the DISPID_CV_PTRACK answer.
  burn.OnTimer(1);
  EXPECT_EQ(burn.m_labelStatus->text().toStdString(), "Burning Track 2...");
  burn.move(120, 200);
  Shoot(burn, "halvetta_burn_now.png");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Made after the application and, as locals go in reverse order, destroyed before it.
  ui::MessageLoopBridge bridge;
  apptest::UseProgramFolder();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
