// Under an X server (Xvfb): the player while it plays a song through the
// null sink, and the cover dialog with its preview, photographed from the
// screen and saved as PNG files in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include "app/cover/cover_print_dlg.h"
#include "app/player/player_dlg.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "support/support.h"

namespace {

// Shows two dialogs on a real X screen, brings them to a known state and saves what the screen
// displays. Grab copies the window's rectangle, frame included, from the primary screen, so a
// dialog must be exposed and its painting processed before the picture is taken. The player test
// fixes the time with a manual clock so that the text in the picture is the same on each run.
QImage Grab(QWidget& w) {
  const QRect r = w.frameGeometry();
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

// The folder has to exist already: saving an image does not create it, and the save check would
// fail.
std::string ShotPath(const char* name) { return std::string(CORVANE_BIN_DIR "/../screenshots/") + name; }

}  // namespace

TEST(Screenshot, PlayerWhilePlaying) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under an X server";
  REQUIRE_TOOL("sox");
  testsupport::TempDir dir("player-shot");
  const std::string song = dir / "song.wav";
  ASSERT_EQ(testsupport::Run("sox -n -b 16 -r 44100 -c 2 " + testsupport::ShellQuote(song) + " synth 95 sine 440")
                .status,
            0);
  platform::ManualClock clock;
  platform::SetClock(&clock);
  {
    // This inner block ends the dialog and the service before the manual clock is taken away
    // below.
    auto sink = std::make_unique<media::NullSink>();
    media::NullSink* null = sink.get();
    auto service = std::make_shared<media::SinkMediaService>(std::move(sink));
    player::CPlayerDlg d({{song, "Sine Song", "01:35", ""}}, CORVANE_BIN_DIR, service);
    d.move(40, 30);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    null->WaitWritten(~0ull);
    // 62 seconds of 95 give the text 01:02/01:35 after the tick.
    clock.Advance(62000);
    d.WindowProc(WM_TIMER, player::PLAYER_TIMER_ID, 0);
    EXPECT_EQ(d.m_strTime, "01:02/01:35");
    EXPECT_EQ(d.m_strSongInfo, "Playing Sine Song...");
    d.repaint();
    QApplication::processEvents();
    const QImage shot = Grab(d);
    ASSERT_TRUE(shot.save(QString::fromStdString(ShotPath("player_playing.png")), "PNG"));
  }
  platform::SetClock(nullptr);
}

TEST(Screenshot, CoverDialogWithPreview) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs under an X server";
  ui::SetResourceFolder(CORVANE_BIN_DIR "/Res");
  cover::CCoverPrintDlg d({{"/a.mp3", "Alpha", "03:25", "1. Alpha - Ann"},
                           {"/b.wav", "Beta", "04:10", "2. Beta - Bob"},
                           {"/c.mp3", "Gamma", "02:01", "3. Gamma - Cid"}});
  d.move(40, 30);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  d.DrawPreview();
  d.repaint();
  QApplication::processEvents();
  const QImage shot = Grab(d);
  ASSERT_TRUE(shot.save(QString::fromStdString(ShotPath("cover_dialog.png")), "PNG"));
  // The preview shows on the screen: white with the black title.
  const QPoint at = d.m_preview->mapTo(&d, QPoint(0, 0)) + (d.geometry().topLeft() - d.frameGeometry().topLeft());
  // The mask drops the alpha byte and leaves the colour.
  EXPECT_EQ(shot.pixel(at + QPoint(250, 250)) & 0xFFFFFF, 0xFFFFFFu);
}
