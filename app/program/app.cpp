/*
 * Runs the whole program from InitInstance: it loads and registers the recording control, works
 * out the help path, creates the control and runs the main dialog over it. Each failure on the way
 * sets m_outcome and m_strFailure and returns early. Help requests arrive through ProgramWinHelp,
 * which finds the application by g_app, and end as a page opened by URL.
 */
#include "app/program/app.h"

#include <QFileInfo>

#include "app/core/song_list_file.h"
#include "app/program/main_dlg.h"
#include "app/program/seams.h"
#include "app/program/small_dialogs.h"
#include "control/corvane.h"

namespace {
CMainApp* g_app = nullptr;
}

CMainApp::CMainApp(std::string programPath) : m_strProgramPath(std::move(programPath)) { g_app = this; }

CMainApp::~CMainApp() {
  // Leaves the pointer alone if another CMainApp has taken it over.
  if (g_app == this) g_app = nullptr;
}

bool CMainApp::InitInstance() {
  // The control library, by its bare name, registered at every start.
  m_hControl = LoadLibrary(m_strControlModule.c_str());
  if (m_hControl == nullptr) {
    m_outcome = Outcome::NoControl;
    m_strFailure = "cannot load the recording control " + m_strControlModule;
    return false;
  }
  // A library without this entry point is accepted; only a registration that fails stops the
  // start.
  if (auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(m_hControl, "DllRegisterServer"))) {
    if (FAILED(reg())) {
      FreeLibrary(m_hControl);
      m_hControl = nullptr;
      m_outcome = Outcome::RegistrationFailed;
      m_strFailure = "the recording control " + m_strControlModule + " could not register itself";
      return false;
    }
  }

  // Help: the program's path with ".HLP" becomes its ".chm".
  std::string help = m_strProgramPath + ".HLP";
  // Replaces each ".HLP" in the path, including one in a folder name, and resumes behind the
  // inserted text.
  for (size_t at = help.find(".HLP"); at != std::string::npos; at = help.find(".HLP", at + 4))
    help.replace(at, 4, ".chm");
  m_pszHelpFilePath = help;

  CoInitialize(nullptr);
  IDispatch* control = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&control));
  if (FAILED(hr) || control == nullptr) {
    char text[128];
    std::snprintf(text, sizeof text, "The recording control could not be created (0x%08X).", static_cast<unsigned>(hr));
    m_outcome = Outcome::NoInstance;
    m_strFailure = text;
    Seams().MessageBox(nullptr, text, "Error", PROGRAM_MB_ICONERROR);
    CoUninitialize();
    return false;
  }

  // The splash closes itself once the main dialog's loop runs.
  auto* splash = new CSplashDlg;
  // The splash is deleted explicitly below, so closing itself must not delete it first.
  splash->setAttribute(Qt::WA_DeleteOnClose, false);
  splash->show();
  // Paints at once, since the dialog is built before its event loop runs.
  splash->repaint();

  {
    // The block destroys the dialog before CoUninitialize ends COM.
    CMainDlg dlg(control);
    control->Release();
    m_outcome = Outcome::MainDialogRan;
    dlg.EnsureInitialized();  // the dialog is built before its loop runs
    Seams().RunModal(dlg);
  }
  delete splash;
  CoUninitialize();
  return false;
}

void CMainApp::WinHelp(unsigned long data, unsigned command) {
  // Commands other than HELP_CONTEXT pass 0 and so open the index page.
  HtmlHelp(m_pszHelpFilePath, HH_HELP_CONTEXT, command == HELP_CONTEXT ? data : 0);
}

void ProgramWinHelp(unsigned long data, unsigned command) {
  if (g_app != nullptr) g_app->WinHelp(data, command);
}

bool HtmlHelp(const std::string& helpFile, unsigned command, unsigned long data) {
  if (command != HH_HELP_CONTEXT) return false;
  std::string page = helpFile + "/" + std::to_string(data) + ".html";
  if (data == 0 || !CanOpenForReading(page)) page = helpFile + "/index.html";
  return Seams().OpenUrl(QFileInfo(QString::fromStdString(page)).absoluteFilePath().toStdString());
}
