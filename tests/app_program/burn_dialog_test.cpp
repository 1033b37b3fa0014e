// Burn Now with a stand-in control and injected timer ticks: the calls of
// each button, every status text, the bar, the end of a burn and each
// failure path.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "app/program/burn_dlg.h"
#include "app/program/main_dlg.h"
#include "support/support.h"
#include "tests/app_program/fakes.h"

namespace {

using apptest::Answer;
using apptest::Call;
using apptest::FakeControl;
using apptest::FakeSeams;

// Drives the burn dialog against a control that records each call by its id and gives preset
// answers. SetUp builds a main dialog with two songs and the burn dialog on top; tests then call
// the button handlers, set the progress words and fire Tick or Notify. A burn ends in one of two
// ways: a tick finds the stage back at 0, or a message brings a negative code. Either way the
// dialog waits until the blank-disc query stops reporting a running job, then unlocks the drive
// and enables its buttons again.
constexpr long kDrive = 0x01000100;

class BurnDialogTest : public ::testing::Test {
 protected:
  // Called again by tests that loop over cases, so it has to start from nothing: the burn dialog
  // goes first because it was built on the main dialog, and the control is overwritten in place,
  // which keeps the address handed to the main dialog the same.
  void SetUp() override {
    dlg.reset();
    main.reset();
    control = FakeControl();
    control.Set(DISPID_CV_GETDRIVECOUNT, 0);
    control.Set(DISPID_CV_GETDRIVEID, kDrive);
    // An index into the speed table, not a speed: 3 offers the four entries 1x, 2x, 4x and 6x.
    control.Set(DISPID_CV_GETTOPBURNSPEED, 3);
    control.Set(DISPID_CV_ADDAUDIOFILE, 4);
    control.Set(DISPID_CV_SENDTOBURNER, 1);
    control.Set(DISPID_CV_CDMAXSECTORS, 333000);
    main = std::make_unique<CMainDlg>(&control);
    main->EnsureInitialized();
    main->m_nRecorderIndex = 0;
    for (const char* p : {"/songs/a.wav", "/songs/b.mp3"}) {
      const int r = main->SongList().GetItemCount();
      main->SetCellText(r, 0, "t");
      main->SetCellText(r, 1, "01:00");
      main->SetCellText(r, 2, p);
    }
    dlg = std::make_unique<CBurnDlg>(main.get());
    dlg->SetDriveIndex(0);
    dlg->OnInitDialog();
    // Drops the calls made while the dialogs were set up, so tests compare only what their own
    // actions cause.
    control.m_calls.clear();
  }
  // The progress words the next ticks read.
  void Progress(long stage, long track, long sector, long sectors) {
    control.Set(DISPID_CV_STATUS, stage);
    control.Set(DISPID_CV_PTRACK, track);
    control.Set(DISPID_CV_SECTOR, sector);
    control.Set(DISPID_CV_SECTORS, sectors);
  }
  // Calls the timer handler directly, so polling happens only when a test asks for it.
  void Tick() { dlg->OnTimer(1); }
  std::string Status() const { return dlg->m_labelStatus->text().toStdString(); }
  std::string ProgressText() const { return dlg->m_labelProgress->text().toStdString(); }
  void Notify(long code) {
    // The code is widened as a signed value before it becomes the unsigned WPARAM, so a negative
    // one such as -100 can be turned back unchanged. Pending messages are then processed, so their
    // effects are visible when this returns.
    SendMessage(dlg->GetSafeHwnd(), WM_JOB_NOTIFY, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
    platform::ProcessPendingMessages();
  }
  void StartBurn() {
    dlg->OnBurn();
    ASSERT_TRUE(dlg->IsBurning());
  }

  // Members are destroyed in reverse order: the burn dialog, the main dialog, then the control and
  // the seams they use.
  FakeSeams seams;
  FakeControl control;
  std::unique_ptr<CMainDlg> main;
  std::unique_ptr<CBurnDlg> dlg;
};

TEST_F(BurnDialogTest, StartsReady) {
  EXPECT_EQ(dlg->m_editTitle->text().toStdString(), "Mix Volume 1");
  EXPECT_TRUE(dlg->m_radioBurn->isChecked());
  EXPECT_FALSE(dlg->m_btnStop->isEnabled());
  EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
  EXPECT_EQ(dlg->m_progress->maximum(), 100);
  EXPECT_EQ(dlg->m_btnStop->Tooltip().Text().toStdString(), "Stop burning");
}

TEST_F(BurnDialogTest, SpeedListFromTheSpeedTable) {
  struct Case {
    long top;
    std::vector<std::string> labels;
  } cases[] = {
      {3, {"1x", "2x", "4x", "6x"}},
      {0, {"1x"}},
      {-1000, {}},
  };
  for (const Case& c : cases) {
    control.Set(DISPID_CV_GETTOPBURNSPEED, c.top);
    // The list is filled during initialization, so each top speed needs a new dialog. A negative
    // answer is an error code and leaves the list empty.
    CBurnDlg d(main.get());
    d.SetDriveIndex(0);
    d.OnInitDialog();
    std::vector<std::string> labels;
    for (int i = 0; i < d.m_comboSpeed->count(); ++i) labels.push_back(d.m_comboSpeed->itemText(i).toStdString());
    EXPECT_EQ(labels, c.labels) << c.top;
  }
  // The table's top entries are not twice the index.
  EXPECT_EQ(SpeedLabel(21), "42x");
  EXPECT_EQ(SpeedLabel(22), "52x");
  EXPECT_EQ(SpeedLabel(23), "72x");
  control.Set(DISPID_CV_GETTOPBURNSPEED, 255);
  CBurnDlg max(main.get());
  max.OnInitDialog();
  // An answer beyond the table is cut to its last index, 23, which makes 24 entries.
  EXPECT_EQ(max.m_comboSpeed->count(), 24);
}

TEST_F(BurnDialogTest, BurnCallSequence) {
  struct Case {
    bool test;
    int speed;
    const char* title;
    const char* mode;
  } cases[] = {{false, 0, nullptr, "0"}, {true, 2, "My disc", "1"}};
  for (const Case& c : cases) {
    SetUp();
    if (c.test) dlg->m_radioTest->setChecked(true);
    // The control is sent the list index, so entry 2 goes out as "2" although it reads 4x.
    dlg->m_comboSpeed->setCurrentIndex(c.speed);
    if (c.title != nullptr) dlg->m_editTitle->setText(c.title);
    control.m_calls.clear();
    dlg->OnBurn();
    const std::string id = std::to_string(kDrive);
    const std::string hwnd = std::to_string(dlg->GetSafeHwnd());
    // The order matters as much as the arguments: all files are checked before the first is added,
    // and the drive is locked only once all are added, so an unusable song is found while there is
    // nothing to undo. The last argument is the window that receives the job's messages.
    const std::vector<Call> expected = {
        {DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {"0"}},
        {DISPID_CV_ISDISCBLANK, DISPATCH_METHOD, {id}},
        {DISPID_CV_CHECKFILE, DISPATCH_METHOD, {"/songs/a.wav"}},
        {DISPID_CV_CHECKFILE, DISPATCH_METHOD, {"/songs/b.mp3"}},
        {DISPID_CV_ADDAUDIOFILE, DISPATCH_METHOD, {"/songs/a.wav"}},
        {DISPID_CV_ADDAUDIOFILE, DISPATCH_METHOD, {"/songs/b.mp3"}},
        {DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {"0"}},
        {DISPID_CV_LOCKDRIVE, DISPATCH_METHOD, {id}},
        {DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {"0"}},
        {DISPID_CV_SENDTOBURNER, DISPATCH_METHOD,
         {id, c.title ? c.title : "Mix Volume 1", std::to_string(c.speed), c.mode, hwnd}},
    };
    EXPECT_EQ(control.m_calls, expected);
    EXPECT_TRUE(dlg->m_btnStop->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->m_btnBurn, dlg->m_btnExit, dlg->m_radioBurn,
                                                      dlg->m_radioTest, dlg->m_editTitle, dlg->m_comboSpeed})
      EXPECT_FALSE(w->isEnabled());
    // A second burn never starts while the job runs.
    control.m_calls.clear();
    dlg->OnBurn();
    EXPECT_TRUE(control.m_calls.empty());
  }
}

TEST_F(BurnDialogTest, EmptyListDoesNothing) {
  main->NewList();
  dlg->OnBurn();
  // The drive is asked about its disc before the list is looked at; an empty list then ends the
  // attempt without a message box.
  EXPECT_EQ(control.Ids(), (std::vector<DISPID>{DISPID_CV_GETDRIVEID, DISPID_CV_ISDISCBLANK}));
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_FALSE(dlg->m_btnStop->isEnabled());
  EXPECT_TRUE(seams.m_boxes.empty());
}

TEST_F(BurnDialogTest, StatusTextsProgressAndBar) {
  StartBurn();
  struct Case {
    long stage, track, sector, sectors;
    const char* status;
    const char* progress;
    int bar;
  } cases[] = {
      {1, 0, 0, 20000, "Writing Lead In...", "Current:0 - Total:333000 Sectors", 0},
      {2, 1, 1499, 20000, "Initializing...", "Current:1499 - Total:333000 Sectors", 7},
      {2, 1, 1500, 20000, "Initializing...", "Current:1500 - Total:333000 Sectors", 7},  // unchanged
      {2, 3, 1501, 20000, "Burning Track 3...", "Current:1501 - Total:333000 Sectors", 7},
      {2, 3, 1500, 20000, "Burning Track 3...", "Current:1500 - Total:333000 Sectors", 7},  // unchanged
      {2, 3, 10000, 20000, "Burning Track 3...", "Current:10000 - Total:333000 Sectors", 50},
      {2, 3, 500, 0, "Initializing...", "Current:500 - Total:333000 Sectors", 0},  // no total
      {5, 3, 20000, 20000, "Writing Lead Out...", "Current:20000 - Total:333000 Sectors", 100},
      {-99, 3, 20000, 20000, "Unknown", "Current:20000 - Total:333000 Sectors", 100},
      {-1003, 3, 20000, 20000, "Unknown", "Current:20000 - Total:333000 Sectors", 100},
      {7, 3, 20000, 20000, "Unknown", "Current:20000 - Total:333000 Sectors", 100},
  };
  // The rows run in order on one dialog, and those marked unchanged depend on the row before.
  // During stage 2 a sector below 1500 shows Initializing and one above it shows the track, while
  // exactly 1500 keeps the last text. The bar drops fractions, so 1499 of 20000 gives 7, and it
  // shows 0 when the total is 0 rather than dividing by it.
  for (const Case& c : cases) {
    Progress(c.stage, c.track, c.sector, c.sectors);
    control.m_calls.clear();
    Tick();
    EXPECT_EQ(control.Ids(), (std::vector<DISPID>{DISPID_CV_STATUS, DISPID_CV_PTRACK, DISPID_CV_SECTOR,
                                                 DISPID_CV_SECTORS, DISPID_CV_CDMAXSECTORS}));
    EXPECT_EQ(control.m_calls[0].args, (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(Status(), c.status) << c.stage << " " << c.sector;
    EXPECT_EQ(ProgressText(), c.progress);
    EXPECT_EQ(dlg->m_progress->value(), c.bar) << c.stage << " " << c.sector;
  }
  // No stage word polled above ends the burn, negative ones included; they are merely shown as
  // Unknown.
  EXPECT_TRUE(dlg->IsBurning());
}

TEST_F(BurnDialogTest, IdleBeforeAnyStageIsNotTheEnd) {
  StartBurn();
  // Stage 0 right after the start means the job has not begun. It counts as the end only once
  // another stage has been seen, as in the next steps.
  Progress(0, 0, 0, 0);
  Tick();
  EXPECT_EQ(Status(), "Idle");
  EXPECT_TRUE(dlg->IsBurning());
  Progress(2, 1, 1600, 2000);
  Tick();
  Progress(0, 0, 0, 2000);
  control.m_calls.clear();
  Tick();
  EXPECT_EQ(Status(), "Completed");
  // On completion the text shows the disc's full sector count as the current one, although the
  // sector word has gone back to 0.
  EXPECT_EQ(ProgressText(), "Current:333000 - Total:333000 Sectors");
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
  EXPECT_FALSE(dlg->m_btnStop->isEnabled());
  EXPECT_EQ(control.CallsOf(DISPID_CV_UNLOCKDRIVE).size(), 1u);
  // The timer is gone: further ticks change nothing.
  control.m_calls.clear();
  Tick();
  EXPECT_TRUE(control.m_calls.empty());
}

TEST_F(BurnDialogTest, AShortBurnSeenOnlyByItsMessagesCompletes) {
  StartBurn();
  // Stages reported by message count as seen just like polled ones. Without that, a burn that fits
  // between two ticks would look as if it had never begun, and the 0 below would read as Idle.
  Notify(2);
  Notify(5);
  Notify(255);
  Progress(0, 0, 0, 2000);
  Tick();
  EXPECT_EQ(Status(), "Completed");
  EXPECT_FALSE(dlg->IsBurning());
}

TEST_F(BurnDialogTest, TheEndWaitsUntilTheControlLetsGoOfTheJob) {
  StartBurn();
  Progress(2, 1, 1600, 2000);
  Tick();
  Progress(0, 0, 0, 2000);
  // The blank-disc query doubles as the test for a job still held by the control: with this answer
  // a stage of 0 is not yet the end, and Burn stays disabled.
  control.Set(DISPID_CV_ISDISCBLANK, CV_ERR_JOB_RUNNING);
  Tick();
  EXPECT_TRUE(dlg->IsBurning());
  EXPECT_FALSE(dlg->m_btnBurn->isEnabled());
  control.Set(DISPID_CV_ISDISCBLANK, 1);
  control.m_calls.clear();
  Tick();
  // Once the end is pending, a tick no longer reads the progress words. It only asks whether the
  // job is gone and then unlocks the drive.
  EXPECT_EQ(control.Ids(), (std::vector<DISPID>{DISPID_CV_GETDRIVEID, DISPID_CV_ISDISCBLANK, DISPID_CV_GETDRIVEID,
                                               DISPID_CV_UNLOCKDRIVE}));
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_EQ(Status(), "Completed");
  // The same for a stopped burn whose failure code came first.
  StartBurn();
  dlg->OnStop();
  control.Set(DISPID_CV_ISDISCBLANK, CV_ERR_JOB_RUNNING);
  // The code arrives while the job is still held, so it is kept and the burn ends at a later tick,
  // with the text Stopped and not Failed.
  Notify(-100);
  EXPECT_TRUE(dlg->IsBurning());
  control.Set(DISPID_CV_ISDISCBLANK, 1);
  Tick();
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_EQ(Status(), "Stopped");
  // A stopped job that ends without a failure code.
  StartBurn();
  control.Set(DISPID_CV_ISDISCBLANK, CV_ERR_JOB_RUNNING);
  dlg->OnStop();
  // Here no message comes at all: after a stop, the ticks alone must find that the job is gone.
  Tick();
  EXPECT_TRUE(dlg->IsBurning());
  control.Set(DISPID_CV_ISDISCBLANK, 1);
  Tick();
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
}

TEST_F(BurnDialogTest, FailureSentByTheControlEndsTheBurn) {
  struct Case {
    bool afterStage;
    long code;
    const char* words;
  } cases[] = {{true, -105, "a command to the drive failed (code -105)"},
               {false, -39, "the drive is not ready (code -39)"}};  // before its first event
  for (const Case& c : cases) {
    SetUp();
    StartBurn();
    if (c.afterStage) {
      Progress(2, 1, 1600, 2000);
      Tick();
    }
    Progress(c.afterStage ? 2 : 0, 1, 1600, 2000);  // a failed burn leaves the words in place
    // The stage word still reads 2 in the first case and 0 in the second, so a tick would not
    // recognize either end; the message has to do it.
    Notify(c.code);
    EXPECT_FALSE(dlg->IsBurning());
    EXPECT_EQ(Status(), "Failed");
    ASSERT_EQ(seams.m_boxes.size(), 1u);
    EXPECT_EQ(seams.m_boxes[0].text, std::string("The burn failed: ") + c.words + ".");
    EXPECT_EQ(control.CallsOf(DISPID_CV_UNLOCKDRIVE).size(), 1u);
    EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
    // SetUp does not touch the seams, so the boxes of one case would be counted in the next.
    seams.m_boxes.clear();
  }
}

TEST_F(BurnDialogTest, RefusalsBeforeTheBurn) {
  struct Case {
    const char* what;
    std::function<void(FakeControl&)> arrange;
    std::string message;
    // Steps that must not be reached after the refusal, which pins down where the sequence stops.
    std::vector<DISPID> notCalled;
    // True for the refusals by the burn call itself, because the drive is locked just before it.
    // The earlier refusals have no lock to give back.
    bool unlock;
  } cases[] = {
      {"CheckFile",
       [](FakeControl& c) {
         // Refuses only the second song, which shows that no file is added while a later one is
         // still unchecked.
         c.Respond(DISPID_CV_CHECKFILE, [](const Call& call) { return Answer{false, call.args[0] == "/songs/b.mp3", ""}; });
       },
       "The song \"/songs/b.mp3\" cannot be burned: it is missing or not a supported file.",
       {DISPID_CV_ADDAUDIOFILE, DISPID_CV_LOCKDRIVE, DISPID_CV_SENDTOBURNER}, false},
      {"AddAudioFile", [](FakeControl& c) { c.Set(DISPID_CV_ADDAUDIOFILE, 0); },
       "The recorder refused the song \"/songs/a.wav\": it is not a supported audio file.", {DISPID_CV_LOCKDRIVE, DISPID_CV_SENDTOBURNER},
       false},
      {"not ready", [](FakeControl& c) { c.Set(DISPID_CV_SENDTOBURNER, -38); },
       "The burn could not start: the drive is not ready (no disc, or the tray is open) (code -38).", {}, true},
      {"job running", [](FakeControl& c) { c.Set(DISPID_CV_SENDTOBURNER, -1004); },
       "The burn could not start: another burn or rip is still running (code -1004).", {}, true},
      {"too long",
       [](FakeControl& c) {
         c.Set(DISPID_CV_SENDTOBURNER, -1003);
         // 340000 minus the disc's 333000 sectors is 7000 too many. At 75 sectors a second that is
         // 93.3 seconds, rounded up to 94 so that removing that much is enough.
         c.Set(DISPID_CV_SECTORS, 340000);
       },
       "The songs are longer than the disc by 7000 sectors (94 seconds). Please remove songs.", {}, true},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange(control);
    control.m_calls.clear();
    dlg->OnBurn();
    EXPECT_FALSE(dlg->IsBurning()) << c.what;
    ASSERT_EQ(seams.m_boxes.size(), 1u) << c.what;
    EXPECT_EQ(seams.m_boxes[0].text, c.message);
    for (DISPID id : c.notCalled) EXPECT_TRUE(control.CallsOf(id).empty()) << c.what << " " << id;
    EXPECT_EQ(control.CallsOf(DISPID_CV_UNLOCKDRIVE).size(), c.unlock ? 1u : 0u) << c.what;
    EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
    EXPECT_FALSE(dlg->m_btnStop->isEnabled());
    seams.m_boxes.clear();
  }
}

TEST_F(BurnDialogTest, StopShowsStoppedAndWaitsForTheEnd) {
  StartBurn();
  Progress(2, 1, 5000, 10000);
  Tick();
  ASSERT_EQ(dlg->m_progress->value(), 50);
  control.m_calls.clear();
  dlg->OnStop();
  // Stopping only asks for the abort. The drive stays locked and the burn counts as running until
  // the control reports the end.
  EXPECT_EQ(control.Ids(), std::vector<DISPID>{DISPID_CV_ABORTJOB});
  EXPECT_EQ(Status(), "Stopped");
  EXPECT_EQ(ProgressText(), "");
  EXPECT_EQ(dlg->m_progress->value(), 0);
  EXPECT_FALSE(dlg->m_btnStop->isEnabled());
  // Exit is free again at once, unlike Burn, which has to wait for the old job.
  EXPECT_TRUE(dlg->m_btnExit->isEnabled());
  // No second burn until the stopped one has ended.
  EXPECT_FALSE(dlg->m_btnBurn->isEnabled());
  dlg->OnBurn();
  EXPECT_EQ(control.CallsOf(DISPID_CV_SENDTOBURNER).size(), 0u);
  Notify(JOB_STAGE_ABORTED);  // events after the abort
  // The abort stage is one more progress event, not the end; that comes with the negative code
  // below.
  EXPECT_TRUE(dlg->IsBurning());
  Notify(-100);
  EXPECT_FALSE(dlg->IsBurning());
  EXPECT_EQ(Status(), "Stopped");
  // The code after a stop is the expected result of the user's own request, so no failure box
  // appears.
  EXPECT_TRUE(seams.m_boxes.empty());
  EXPECT_TRUE(dlg->m_btnBurn->isEnabled());
  EXPECT_EQ(control.CallsOf(DISPID_CV_UNLOCKDRIVE).size(), 1u);
}

TEST_F(BurnDialogTest, ClosingDuringABurnAsks) {
  StartBurn();
  // Shown because the checks below tell an open dialog from a closed one by its visibility.
  dlg->show();
  // No: the burn goes on.
  seams.m_answers = {PROGRAM_IDNO};
  dlg->reject();
  ASSERT_EQ(seams.m_boxes.size(), 1u);
  EXPECT_EQ(seams.m_boxes[0].type, PROGRAM_MB_YESNO | PROGRAM_MB_ICONQUESTION);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(control.CallsOf(DISPID_CV_ABORTJOB).empty());
  // Yes: aborted, and the dialog closes when the job has ended.
  seams.m_answers = {PROGRAM_IDYES};
  // Agreeing sends the abort but does not close yet: the dialog must stay to receive the end of
  // the job and unlock the drive.
  dlg->reject();
  EXPECT_EQ(control.CallsOf(DISPID_CV_ABORTJOB).size(), 1u);
  EXPECT_TRUE(dlg->isVisible());
  Notify(-100);
  EXPECT_FALSE(dlg->isVisible());
  // The delayed close keeps the result of the reject that asked for it, whereas the Exit button on
  // an idle dialog gives Accepted.
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST_F(BurnDialogTest, ExitWhenReadyCloses) {
  dlg->show();
  dlg->m_btnExit->click();
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
}

}  // namespace
