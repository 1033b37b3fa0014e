// What the program asks of the desktop: file dialogs, message boxes,
// running a modal dialog, opening an address or a help page. The desktop
// answers in real use; tests install their own answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

// Message box kinds and answers of the program.
enum : unsigned {
  PROGRAM_MB_OK = 0x0u,
  PROGRAM_MB_YESNO = 0x4u,
  PROGRAM_MB_ICONERROR = 0x10u,
  PROGRAM_MB_ICONQUESTION = 0x20u,
  PROGRAM_MB_ICONEXCLAMATION = 0x30u,
  PROGRAM_MB_ICONINFORMATION = 0x40u,
};
enum : int { PROGRAM_IDOK = 1, PROGRAM_IDYES = 6, PROGRAM_IDNO = 7 };

struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  std::string filter;  // "Title[*.A *.B]|*.A;*.B|"
};

class ProgramSeams {
 public:
  virtual ~ProgramSeams() = default;
  // The chosen paths; empty when cancelled.
  virtual std::vector<std::string> FileDialog(QWidget* owner, const FileDialogRequest& request);
  virtual int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned type);
  // Runs a dialog modally and gives its result.
  virtual int RunModal(QDialog& dialog);
  // The desktop's opener (an address or a local file).
  virtual bool OpenUrl(const std::string& url);
};

// The seams in use (the desktop's unless a test installed others; the
// installed object stays the caller's).
ProgramSeams& Seams();
void InstallSeams(ProgramSeams* seams);
