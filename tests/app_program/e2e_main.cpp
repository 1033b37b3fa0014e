// Test main of the program's tests with the real control: the software CD
// recorders of a configuration made here, a registration store of its own,
// offscreen, in the program's folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ui/message_loop.h"
#include "support/support.h"
#include "tests/app_program/e2e.h"
#include "tests/app_program/program_env.h"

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
  ui::MessageLoopBridge bridge;
  apptest::UseProgramFolder();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
