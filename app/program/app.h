// CMainApp: the program's start (control library, registration, help, the
// splash and the main dialog) and its help requests.
#pragma once

#include <string>

#include "platform/com.h"

constexpr unsigned HELP_CONTEXT = 0x0001u;
constexpr unsigned HELP_INDEX = 0x0003u;
constexpr unsigned HH_HELP_CONTEXT = 0x000Fu;

class CMainApp {
 public:
  // programPath: the program's own file (its help lies beside it).
  explicit CMainApp(std::string programPath);
  ~CMainApp();

  // False always: the program ends after the main dialog (or at once when
  // the control cannot be loaded or registered).
  bool InitInstance();
  // Every help request becomes one HtmlHelp call with HH_HELP_CONTEXT.
  void WinHelp(unsigned long data, unsigned command);

  std::string m_strControlModule = "CORVANE.OCX";
  std::string m_pszHelpFilePath;
  // What InitInstance reached (for the caller's exit status).
  enum class Outcome { NotRun, NoControl, RegistrationFailed, NoInstance, MainDialogRan };
  Outcome m_outcome = Outcome::NotRun;
  std::string m_strFailure;

 private:
  std::string m_strProgramPath;
  HMODULE m_hControl = nullptr;
};

// The running application's WinHelp (nothing when none runs).
void ProgramWinHelp(unsigned long data, unsigned command);
// HTML help: the help "file" is a folder of pages; context n opens
// "<n>.html" in it (0 and unknown contexts open "index.html").
bool HtmlHelp(const std::string& helpFile, unsigned command, unsigned long data);
