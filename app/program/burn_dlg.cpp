#include "app/program/burn_dlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <cstdio>

#include "app/program/control_codes.h"
#include "app/program/main_dlg.h"
#include "app/program/seams.h"
#include "app/ui/dialog_template.h"
#include "control/corvane.h"

namespace {

// Posted to the dialog's own window once the control has told of a failed
// job, so the end is handled after the control's message has returned.
constexpr UINT WM_BURN_JOB_FAILED = WM_USER + 200;
constexpr UINT_PTR kPollTimer = 1;
constexpr int kLastSpeedIndex = 23;

// The multiples of 1x (176.4 kB/s) of the SET CD SPEED table's entries.
constexpr int kSpeedMultiples[kLastSpeedIndex + 1] = {1,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22,
                                                      24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 52, 72};

QRect Units(int x, int y, int cx, int cy) { return ui::DialogUnitsToPixels(x, y, cx, cy); }

QLabel* Label(QWidget* parent, const char* text, QRect r) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(r);
  return l;
}

std::string Printf(const char* format, long a, long b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

std::string SpeedLabel(int index) {
  if (index < 0 || index > kLastSpeedIndex) return "Max";
  return std::to_string(kSpeedMultiples[index]) + "x";
}

CBurnDlg::CBurnDlg(CMainDlg* main, QWidget* parent)
    : QDialog(parent),
      m_pMainDlg(main),
      m_pBurner(&main->Burner()),
      m_window([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }) {
  setWindowTitle("Burn Now");
  setFont(ui::DialogFont());
  setFixedSize(Units(0, 0, 252, 112).size());
  m_radioBurn = new QRadioButton("Burn", this);
  m_radioBurn->setGeometry(Units(7, 17, 31, 8));
  m_radioTest = new QRadioButton("Test", this);
  m_radioTest->setGeometry(Units(42, 17, 30, 8));
  auto* group = new QButtonGroup(this);
  group->addButton(m_radioBurn, 0);
  group->addButton(m_radioTest, 1);
  Label(this, "Disc Title:", Units(82, 17, 38, 8));
  m_editTitle = new QLineEdit(this);
  m_editTitle->setGeometry(Units(122, 13, 66, 12));
  Label(this, "Status:", Units(7, 44, 34, 8));
  m_labelStatus = Label(this, "", Units(43, 44, 75, 8));
  m_labelStatus->setObjectName("status");
  Label(this, "Speed:", Units(122, 44, 28, 8));
  m_comboSpeed = new QComboBox(this);
  m_comboSpeed->setGeometry(Units(151, 40, 37, 12));
  m_comboSpeed->setMaxVisibleItems(8);
  Label(this, "Progress:", Units(7, 71, 36, 8));
  m_labelProgress = Label(this, "", Units(43, 71, 150, 8));
  m_labelProgress->setObjectName("progress");
  m_progress = new QProgressBar(this);
  m_progress->setGeometry(Units(7, 92, 238, 13));
  m_progress->setTextVisible(false);
  m_btnBurn = new ui::CFrameButton(this);
  m_btnBurn->setText("Burn");
  m_btnBurn->setGeometry(Units(195, 7, 50, 18));
  m_btnStop = new ui::CFrameButton(this);
  m_btnStop->setText("Stop");
  m_btnStop->setGeometry(Units(195, 34, 50, 18));
  m_btnExit = new ui::CFrameButton(this);
  m_btnExit->setText("Exit");
  m_btnExit->setGeometry(Units(195, 61, 50, 18));
  m_btnBurn->setAutoDefault(false);
  m_btnStop->setAutoDefault(false);
  m_btnExit->setAutoDefault(false);
  connect(m_btnBurn, &QPushButton::clicked, this, [this] { OnBurn(); });
  connect(m_btnStop, &QPushButton::clicked, this, [this] { OnStop(); });
  connect(m_btnExit, &QPushButton::clicked, this, [this] { accept(); });
  connect(m_comboSpeed, &QComboBox::currentIndexChanged, this, [this](int i) { OnSpeedChanged(i); });
}

CBurnDlg::~CBurnDlg() {
  KillTimer(GetSafeHwnd(), kPollTimer);
  m_window.Destroy();
}

void CBurnDlg::showEvent(QShowEvent* e) {
  if (!m_bInitialized) OnInitDialog();
  QDialog::showEvent(e);
}

bool CBurnDlg::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const CDispatchError& e) {
    Seams().MessageBox(this, e.what(), "Burn Now", PROGRAM_MB_ICONERROR);
    return false;
  }
}

bool CBurnDlg::OnInitDialog() {
  if (m_bInitialized) return true;
  m_bInitialized = true;
  m_btnBurn->SetIconResource(166);
  m_btnStop->SetIconResource(174);
  m_btnExit->SetIconResource(143);
  for (ui::CFrameButton* b : {m_btnBurn, m_btnStop, m_btnExit}) {
    b->OffsetColor(0, 30, false);
    b->SetRound(true, false);
  }
  m_btnBurn->SetTooltipText("Dunmere", true);
  m_btnStop->SetTooltipText("Stop burning", true);
  m_btnStop->setEnabled(false);
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  Guarded([this] { m_nTopSpeed = m_pBurner->GetTopBurnSpeed(DriveId()); });
  FillSpeedList();
  UpdateData(false);
  return true;
}

long CBurnDlg::DriveId() { return m_pBurner->GetDriveID(m_nDriveIndex); }

void CBurnDlg::FillSpeedList() {
  m_comboSpeed->blockSignals(true);
  m_comboSpeed->clear();
  // A top index past the table (255: the drive's maximum) offers the table.
  const int top = m_nTopSpeed > kLastSpeedIndex ? kLastSpeedIndex : m_nTopSpeed;
  for (int i = 0; i <= top; ++i) m_comboSpeed->addItem(QString::fromStdString(SpeedLabel(i)));
  if (m_comboSpeed->count() > 0) m_comboSpeed->setCurrentIndex(0);
  m_nSpeed = m_comboSpeed->count() > 0 ? 0 : 0;
  m_comboSpeed->blockSignals(false);
}

void CBurnDlg::OnSpeedChanged(int index) { m_nSpeed = index < 0 ? 0 : index; }

void CBurnDlg::UpdateData(bool save) {
  if (save) {
    m_nMode = m_radioTest->isChecked() ? 1 : 0;
    m_strDiscTitle = m_editTitle->text().toStdString();
    return;
  }
  m_radioBurn->setChecked(m_nMode == 0);
  m_radioTest->setChecked(m_nMode == 1);
  m_editTitle->setText(QString::fromStdString(m_strDiscTitle));
  m_labelStatus->setText(QString::fromStdString(m_strStatus));
  m_labelProgress->setText(QString::fromStdString(m_strProgress));
}

void CBurnDlg::LockControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{m_btnBurn, m_btnExit, m_radioBurn, m_radioTest, m_editTitle,
                                                    m_comboSpeed})
    w->setEnabled(false);
  m_btnStop->setEnabled(true);
}

void CBurnDlg::UnlockControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{m_btnBurn, m_btnExit, m_radioBurn, m_radioTest, m_editTitle,
                                                    m_comboSpeed})
    w->setEnabled(true);
  m_btnStop->setEnabled(false);
}

void CBurnDlg::Report(const std::string& text) { Seams().MessageBox(this, text, "Burn Now", PROGRAM_MB_ICONEXCLAMATION); }

void CBurnDlg::OnBurn() {
  // One job at a time: a burn that is still running or stopping keeps
  // the next one back.
  if (m_bBurning) return;
  UpdateData(true);
  Guarded([this] {
    m_pBurner->IsDiscBlank(DriveId());
    CXListCtrl& list = m_pMainDlg->SongList();
    const int n = list.GetItemCount();
    if (n == 0) return;
    if (n > 99) {
      Report("A disc holds at most 99 songs; the list has " + std::to_string(n) + ". Please remove songs.");
      return;
    }
    // Every song is judged before the first one is handed over, so that a
    // refused list leaves nothing behind in the control.
    for (int i = 0; i < n; ++i) {
      const std::string path = list.GetItemText(i, 2);
      if (m_pBurner->CheckFile(path) != 0) {
        Report("The song \"" + path + "\" cannot be burned: it is missing or not a supported file.");
        return;
      }
    }
    for (int i = 0; i < n; ++i) {
      const std::string path = list.GetItemText(i, 2);
      const long kind = m_pBurner->AddAudioFile(path);
      if (kind != 4 && kind != 8) {
        Report("The recorder refused the song \"" + path + "\": " +
               (kind == 0 ? std::string("it is not a supported audio file") : ControlCodeText(kind)) + ".");
        return;
      }
    }
    m_pBurner->LockDrive(DriveId());
    const long started =
        m_pBurner->SendToBurner(DriveId(), m_strDiscTitle, m_nSpeed, m_nMode, static_cast<long>(GetSafeHwnd()));
    if (started != 1) {
      m_pBurner->UnLockDrive(DriveId());
      if (started == CV_ERR_TOO_LONG) {
        const long excess = m_pBurner->GetSectors() - m_pBurner->GetCDMaxSectors();
        const long seconds = (excess + 74) / 75;
        Report(Printf("The songs are longer than the disc by %ld sectors (%ld seconds). Please remove songs.", excess,
                      seconds));
      } else {
        Report("The burn could not start: " + ControlCodeText(started) + ".");
      }
      return;
    }
    m_bBurning = true;
    m_bStopping = false;
    m_bCloseAtEnd = false;
    m_bStageSeen = false;
    m_nFailure = 0;
    m_strEndStatus.clear();
    m_strEndProgress.clear();
    m_strStatus.clear();
    m_strProgress.clear();
    LockControls();
    SetTimer(GetSafeHwnd(), kPollTimer, 100, nullptr);
  });
}

// How the end of a burn is recognised: the control gives no "finished"
// answer of its own. A burn has ended
//  - successfully when Status reads 0 (idle) after the job was seen at a
//    stage other than 0, by a poll or by one of the control's progress
//    messages (a short burn can pass every stage between two polls);
//  - with a failure when the control sends its failure code (a negative
//    wParam other than the abort stage -99) to this window, which also
//    catches a job that fails before its first event; a stopped burn ends
//    the same way, with -100.
// The control sends both before its job thread has let go of the job, so
// the end is confirmed at the tick where the control no longer refuses a
// drive call with -1004 (a job is running); only then can the next burn
// start.
void CBurnDlg::OnTimer(UINT_PTR id) {
  if (id != kPollTimer || !m_bBurning) return;
  Guarded([this] {
    // A stopped job usually ends with -100, but one stopped after the
    // engine's last look at the abort ends with 0 and no message: while
    // stopping, every tick looks whether the control has let go of it.
    if (!m_strEndStatus.empty() || m_nFailure != 0 || m_bStopping) {
      ConfirmEnd();
      return;
    }
    const long stage = m_pBurner->Status(0, 0, 0);
    const long track = m_pBurner->GetPTrack();
    const long sector = m_pBurner->GetSector();
    const long sectors = m_pBurner->GetSectors();
    const long max = m_pBurner->GetCDMaxSectors();
    if (stage == 0 && m_bStageSeen) {
      m_strEndStatus = "Completed";
      m_strEndProgress = Printf("Current:%ld - Total:%ld Sectors", max, max);
      ConfirmEnd();
      return;
    }
    if (stage > 0) m_bStageSeen = true;
    switch (stage) {
      case JOB_STAGE_IDLE: m_strStatus = "Idle"; break;
      case JOB_STAGE_LEADIN: m_strStatus = "Writing Lead In..."; break;
      case JOB_STAGE_DATA:
        if (sector < 1500)
          m_strStatus = "Initializing...";
        else if (sector > 1500)
          m_strStatus = Printf("Burning Track %ld...", track, 0);
        break;
      case JOB_STAGE_LEADOUT: m_strStatus = "Writing Lead Out..."; break;
      default: m_strStatus = "Unknown"; break;
    }
    m_strProgress = Printf("Current:%ld - Total:%ld Sectors", sector, max);
    m_nLastPosition =
        sector == 0 || sectors == 0 ? 0 : static_cast<int>(static_cast<long long>(sector) * 100 / sectors);
    m_progress->setValue(std::max(0, std::min(100, m_nLastPosition)));
    UpdateData(false);
  });
}

void CBurnDlg::ConfirmEnd() {
  if (m_pBurner->IsDiscBlank(DriveId()) == CV_ERR_JOB_RUNNING) return;  // the next tick looks again
  const long failure = m_nFailure;
  if (failure != 0 && !m_bStopping) {
    const std::string progress = m_strProgress;
    JobEnded("Failed", progress);
    Report("The burn failed: " + ControlCodeText(failure) + ".");
  } else {
    const std::string status = m_strEndStatus, progress = m_strEndProgress;
    JobEnded(status, progress);
  }
}

void CBurnDlg::OnStop() {
  if (!m_bBurning || m_bStopping) return;
  Guarded([this] { m_pBurner->AbortJob(); });
  m_bStopping = true;
  UnlockControls();
  // Until the stopped job has ended, no new one starts.
  m_btnBurn->setEnabled(false);
  m_strStatus = "Stopped";
  m_strProgress.clear();
  m_progress->setValue(0);
  UpdateData(false);
}

void CBurnDlg::JobEnded(const std::string& status, const std::string& progress) {
  KillTimer(GetSafeHwnd(), kPollTimer);
  const bool wasStopping = m_bStopping;
  m_bBurning = false;
  m_bStopping = false;
  m_nFailure = 0;
  m_strEndStatus.clear();
  m_strEndProgress.clear();
  // The drive was locked for this burn; it is usable again.
  Guarded([this] { m_pBurner->UnLockDrive(DriveId()); });
  if (!wasStopping) {
    m_strStatus = status;
    m_strProgress = progress;
  }
  UnlockControls();
  UpdateData(false);
  if (m_onJobEnded) m_onJobEnded();
  if (m_bCloseAtEnd) {
    m_bCloseAtEnd = false;
    QDialog::reject();
  }
}

LRESULT CBurnDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    OnTimer(wParam);
    return 0;
  }
  if (message == WM_JOB_NOTIFY) {
    const long code = static_cast<long>(static_cast<intptr_t>(wParam));
    if (code > 0) m_bStageSeen = true;  // 2, 4, 5 and the end of a stage (255)
    if (code < 0 && code != JOB_STAGE_ABORTED && m_bBurning && m_nFailure == 0) {
      m_nFailure = code;
      PostMessage(GetSafeHwnd(), WM_BURN_JOB_FAILED, 0, 0);
    }
    return 0;
  }
  if (message == WM_BURN_JOB_FAILED) {
    if (m_bBurning && m_nFailure != 0) Guarded([this] { ConfirmEnd(); });
    return 0;
  }
  return DefWindowProc(GetSafeHwnd(), message, wParam, lParam);
}

void CBurnDlg::reject() {
  if (m_bBurning) {
    if (m_bStopping) {
      // Already stopping: the close waits for the job's end.
      m_bCloseAtEnd = true;
      return;
    }
    const int answer = Seams().MessageBox(this, "A burn is running. Do you want to stop it?", "Burn Now",
                                          PROGRAM_MB_YESNO | PROGRAM_MB_ICONQUESTION);
    if (answer != PROGRAM_IDYES) return;
    OnStop();
    m_bCloseAtEnd = true;
    return;
  }
  QDialog::reject();
}

void CBurnDlg::accept() {
  if (m_bBurning) {
    reject();
    return;
  }
  QDialog::accept();
}
