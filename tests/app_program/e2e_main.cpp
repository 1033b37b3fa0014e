// Test main of the program's tests with the real control: the software CD
// recorders of a configuration made here, a registration store of its own,
// offscreen, in the program's folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdlib>

#include "app/program/small_dialogs.h"
#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"
#include "support/support.h"
#include "tests/app_program/e2e.h"

extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace apptest {
std::string g_driveFolder;
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testsupport::TempDir drives("halvetta-drives");
  apptest::g_driveFolder = drives.path();
  testsupport::WriteFileText(drives / "drives.ini", apptest::kDriveConfig);
  setenv("CORVANE_ASPI_PROVIDERS", "swdrive", 1);
  setenv("CORVANE_SWDRIVE_CONFIG", (drives / "drives.ini").c_str(), 1);
  platform::SetRegistryPath(drives / "registry");
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ui::MessageLoopBridge bridge;
  QDir::setCurrent(CORVANE_BIN_DIR);
  ui::SetResourceFolder(CORVANE_BIN_DIR "/Res");
  SetImageResourceFolder(CORVANE_BIN_DIR "/Res");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
