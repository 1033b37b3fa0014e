// Test main of the program's tests: a QApplication on the offscreen
// platform with the platform's message bridge, in the program's folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ui/message_loop.h"
#include "tests/app_program/program_env.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ui::MessageLoopBridge bridge;
  apptest::UseProgramFolder();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
