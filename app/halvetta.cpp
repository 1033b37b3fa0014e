// Halvetta: the desktop program that burns song lists through the
// recording control.
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <cstdio>

#include "app/program/app.h"
#include "app/program/small_dialogs.h"
#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"

int main(int argc, char** argv) {
  // Created first, because the style, the path queries and the windows below rely on a running
  // QApplication.
  QApplication qt(argc, argv);
  QApplication::setApplicationName("Halvetta");
  QApplication::setOrganizationName("Dunmere");
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ui::MessageLoopBridge bridge;
  ui::InstallQtMessageBox();
  const QString programPath = QCoreApplication::applicationFilePath();
  const std::string folder = QCoreApplication::applicationDirPath().toStdString();
  // Resources are looked up beside the executable, so the current directory does not matter.
  ui::SetResourceFolder(folder + "/Res");
  SetImageResourceFolder(folder + "/Res");
  CMainApp app(programPath.toStdString());
  app.InitInstance();
  // An outcome other than a main dialog that ran puts the reason on stderr and exits with 1.
  if (app.m_outcome != CMainApp::Outcome::MainDialogRan) {
    std::fprintf(stderr, "halvetta: %s\n", app.m_strFailure.c_str());
    return 1;
  }
  return 0;
}
