// The setting of the program's test executables: the Fusion style and the
// program's folder (its Skin/, Res/ and help pages) as the current one.
// Included by each test main once.
#pragma once

#include <QApplication>
#include <QDir>
#include <QStyleFactory>

#include "app/program/small_dialogs.h"
#include "app/ui/styled_button.h"

// Under ThreadSanitizer: Qt's own libraries are not instrumented.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace apptest {

inline void UseProgramFolder() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QDir::setCurrent(CORVANE_BIN_DIR);
  ui::SetResourceFolder(CORVANE_BIN_DIR "/Res");
  SetImageResourceFolder(CORVANE_BIN_DIR "/Res");
}

}  // namespace apptest
