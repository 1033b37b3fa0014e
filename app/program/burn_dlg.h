// CBurnDlg ("Burn Now"): hands the main dialog's songs to the recording
// control, starts the burn or test burn and follows it ten times a second.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"

class CMainDlg;
class CCorvane;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

class CBurnDlg : public QDialog {
 public:
  explicit CBurnDlg(CMainDlg* main, QWidget* parent = nullptr);
  ~CBurnDlg() override;

  void SetDriveIndex(int index) { m_nDriveIndex = index; }
  bool OnInitDialog();
  void OnBurn();
  void OnStop();
  void OnTimer(UINT_PTR id);
  void OnSpeedChanged(int index);
  // The platform messages of the dialog's window (the control's
  // notifications arrive here).
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  HWND GetSafeHwnd() const { return m_window.GetSafeHwnd(); }
  // A close request (close box, Escape, Exit); during a burn it asks first.
  void reject() override;
  void accept() override;

  bool IsBurning() const { return m_bBurning; }
  bool IsStopping() const { return m_bStopping; }
  // Called when a job of this dialog has ended (completed, failed or stopped).
  std::function<void()> m_onJobEnded;

  int m_nDriveIndex = -1;
  int m_nTopSpeed = 0;
  int m_nSpeed = 0;
  CMainDlg* m_pMainDlg;
  CCorvane* m_pBurner;
  QComboBox* m_comboSpeed;
  QProgressBar* m_progress;
  ui::CFrameButton* m_btnStop;
  ui::CFrameButton* m_btnExit;
  ui::CFrameButton* m_btnBurn;
  QRadioButton* m_radioBurn;
  QRadioButton* m_radioTest;
  QLineEdit* m_editTitle;
  QLabel* m_labelStatus;
  QLabel* m_labelProgress;
  std::string m_strProgress;
  std::string m_strStatus;
  int m_nMode = 0;
  std::string m_strDiscTitle = "Mix Volume 1";

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void UpdateData(bool save);
  void LockControls();
  void UnlockControls();
  void FillSpeedList();
  long DriveId();
  // The job is over: the drive is unlocked, the timer stopped and the
  // dialog ready again (and closed when a close was waiting for the end).
  void JobEnded(const std::string& status, const std::string& progress);
  void Report(const std::string& text);
  void ConfirmEnd();
  bool Guarded(const std::function<void()>& step);

  ui::MessageWindow m_window;
  bool m_bInitialized = false;
  bool m_bBurning = false;      // a job of ours runs in the control
  bool m_bStopping = false;     // AbortJob sent, its end not yet seen
  bool m_bCloseAtEnd = false;   // a close waits for the end of the job
  bool m_bStageSeen = false;    // the job reported a stage other than 0
  long m_nFailure = 0;          // the code the control sent for a failed job
  int m_nLastPosition = 0;
  std::string m_strEndStatus;    // the end seen, waiting for its confirmation
  std::string m_strEndProgress;
};

// The speed label of a speed index: the multiple of 1x (176.4 kB/s) of the
// recorder's SET CD SPEED table.
std::string SpeedLabel(int index);
