// Test main of the program's tests: a QApplication on the offscreen
// platform with the Fusion style and the platform's message bridge, run in
// the program's folder (its Skin/, Res/ and help pages).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdlib>

#include "app/program/small_dialogs.h"
#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"

extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ui::MessageLoopBridge bridge;
  QDir::setCurrent(CORVANE_BIN_DIR);
  ui::SetResourceFolder(CORVANE_BIN_DIR "/Res");
  SetImageResourceFolder(CORVANE_BIN_DIR "/Res");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
