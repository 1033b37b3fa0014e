// The main dialog with a stand-in control: recorder detection, the button
// states, the command names, the song list operations, totals and song list
// files.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/cover/cover_print_dlg.h"
#include "app/player/player_dlg.h"
#include "app/program/main_dlg.h"
#include "app/program/small_dialogs.h"
#include "support/support.h"
#include "tests/app_program/fakes.h"

namespace {

using apptest::Answer;
using apptest::Call;
using apptest::FakeControl;
using apptest::FakeSeams;

// Drives the main dialog by button names and direct calls against a fake control and fake seams,
// then compares list rows, texts, recorded calls and opened dialogs. SetDrives scripts the
// control's answers about its drives, and Open then builds the dialog, so a test must call Open
// before it touches dlg. Rows come either from the fixture's AddRow or through the Add and Open
// buttons with queued file names. The hand-over fixture at the end adds three songs and a modal
// callback that copies what the player and cover dialogs receive.
struct Drive {
  std::string vendor, product;
};

// A control whose drives have these names; ids are 0x100 * (index + 1).
void SetDrives(FakeControl& c, const std::vector<Drive>& drives) {
  // The vendor and product calls return only a number; their text is fetched by a separate
  // property read. This string carries it between the responders, and is shared because they
  // outlive this function.
  auto last = std::make_shared<std::string>();
  c.Set(DISPID_CV_GETDRIVECOUNT, static_cast<long>(drives.size()));
  // Index 0 gives id 0x100 and index 1 gives 0x200. The vendor and product responders undo this:
  // 0x200 / 0x100 - 1 is index 1 again. An id thus never equals its index, and the recorded
  // arguments show which of the two was passed.
  c.Respond(DISPID_CV_GETDRIVEID, [](const Call& call) { return Answer{false, (std::stol(call.args[0]) + 1) * 0x100, ""}; });
  c.Respond(DISPID_CV_GETVENDORID, [drives, last](const Call& call) {
    *last = drives[std::stol(call.args[0]) / 0x100 - 1].vendor;
    return Answer{false, 1, ""};
  });
  c.Respond(DISPID_CV_GETPRODUCTID, [drives, last](const Call& call) {
    *last = drives[std::stol(call.args[0]) / 0x100 - 1].product;
    return Answer{false, 1, ""};
  });
  c.Respond(DISPID_CV_STRBUF, [last](const Call&) { return Answer{true, 0, *last}; });
}

class MainDialogTest : public ::testing::Test {
 protected:
  // The drive answers are set first because the dialog queries the drives before Open returns. The
  // default drive counts as a recorder, so Burn is not held back in tests that don't care about
  // drives.
  void Open(const std::vector<Drive>& drives = {{"CORVANE ", " CD-RW 4X"}}) {
    SetDrives(control, drives);
    dlg = std::make_unique<CMainDlg>(&control);
    dlg->EnsureInitialized();
  }
  // Writing to the row just past the end creates it, so rows are appended. The columns are title,
  // time and path. Tests that check totals or button states call UpdateTotals or UpdateButtons
  // themselves afterwards.
  void AddRow(const std::string& title, const std::string& time, const std::string& path) {
    const int r = dlg->SongList().GetItemCount();
    dlg->SetCellText(r, 0, title);
    dlg->SetCellText(r, 1, time);
    dlg->SetCellText(r, 2, path);
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> t;
    for (int i = 0; i < dlg->SongList().GetItemCount(); ++i) t.push_back(dlg->SongList().GetItemText(i, 0));
    return t;
  }
  // Replaces the whole selection. It takes a braced list only, so tests with rows in a vector call
  // Select({}) and then select them one by one.
  void Select(std::initializer_list<int> rows) {
    dlg->SongList().DeselectAll();
    for (int r : rows) dlg->SongList().SetSelected(r, true);
  }

  // Members are destroyed in reverse order, so the dialog goes before the control and the seams it
  // works with.
  FakeSeams seams;
  FakeControl control;
  std::unique_ptr<CMainDlg> dlg;
  testsupport::TempDir dir;
};

TEST_F(MainDialogTest, DetectionCallsAndRecorderNames) {
  Open({{"  SONY  ", "CD-ROM CDU-76 "}});
  // The whole call record is compared, so order and repeats count. The text property is read
  // straight after each name call, before the next one replaces it, and the drive id is asked for
  // again before the product. The argument 256 is 0x100, the id of drive 0.
  const std::vector<Call> expected = {
      {DISPID_CV_GETDRIVECOUNT, DISPATCH_METHOD, {}},
      {DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {"0"}},
      {DISPID_CV_GETVENDORID, DISPATCH_METHOD, {"256"}},
      {DISPID_CV_STRBUF, DISPATCH_PROPERTYGET, {}},
      {DISPID_CV_GETDRIVEID, DISPATCH_METHOD, {"0"}},
      {DISPID_CV_GETPRODUCTID, DISPATCH_METHOD, {"256"}},
      {DISPID_CV_STRBUF, DISPATCH_PROPERTYGET, {}},
  };
  EXPECT_EQ(control.m_calls, expected);
  // Outer blanks of both parts are dropped and one space joins them: "  SONY  " and "CD-ROM CDU-76
  // " become "SONY CD-ROM CDU-76".
  EXPECT_EQ(dlg->m_aDriveNames, std::vector<std::string>{"SONY CD-ROM CDU-76"});
  EXPECT_EQ(dlg->m_nRecorderIndex, -1);
  EXPECT_EQ(dlg->m_strRecorderName, kNoRecorderText);
  EXPECT_EQ(dlg->windowTitle().toStdString(), "Dunmere");
}

// The product name alone decides here. RW anywhere in it is enough, even next to CD-ROM, and CD-R
// with a speed passes without RW. When several drives qualify the last one wins: of indexes 0 and
// 2 the dialog takes 2. With no match the index is -1.
TEST_F(MainDialogTest, RecorderChosenByName) {
  struct Case {
    std::vector<Drive> drives;
    int recorder;
  } cases[] = {
      {{{"x", "CD-ROM CD-R/RW"}}, 0},         // CD-ROM but RW
      {{{"x", "CD-ROM 52X"}}, -1},            // CD-ROM without RW
      {{{"x", "cd-r4x"}}, 0},                 // CD-R with a speed, upper-cased
      {{{"x", "DVDRW"}}, 0},                  // RW inside a word
      {{{"a", "CD-RW 1"}, {"b", "CD-ROM"}, {"c", "CD-R 2"}}, 2},  // the later recorder
      {{}, -1},
  };
  for (const Case& c : cases) {
    // Clears the calls and answers of the previous case. The object keeps its address, so the
    // previous dialog, which lives until Open replaces it, still points at a live control.
    control = FakeControl();
    Open(c.drives);
    EXPECT_EQ(dlg->m_nRecorderIndex, c.recorder) << (c.drives.empty() ? "" : c.drives[0].product);
    // An index of -1 must not be used to look up a drive name.
    if (c.recorder >= 0) {
      EXPECT_EQ(dlg->m_strRecorderName, dlg->m_aDriveNames[c.recorder]);
    }
  }
}

TEST_F(MainDialogTest, ButtonStatesFollowRowsAndSelection) {
  Open();
  struct Case {
    int rows;
    std::vector<int> selected;
    // Buttons that switch together: Burn and Save need at least one row, Play and Del at least one
    // selected row, and the four move buttons exactly one.
    bool burnSave, playDel, moves;
  } cases[] = {
      {0, {}, false, false, false},
      {3, {}, true, false, false},
      {3, {1}, true, true, true},
      {3, {0, 2}, true, true, false},
  };
  for (const Case& c : cases) {
    dlg->NewList();
    for (int i = 0; i < c.rows; ++i) AddRow("t", "00:10", "/p");
    // Adding rows may leave a selection behind, so each case starts from none.
    dlg->SongList().DeselectAll();
    for (int r : c.selected) dlg->SongList().SetSelected(r, true);
    dlg->UpdateButtons();
    for (const char* n : {"SKIN_BUTTON_NEW", "SKIN_BUTTON_OPEN", "SKIN_BUTTON_ADD"}) EXPECT_TRUE(dlg->IsSkinButtonEnabled(n));
    EXPECT_EQ(dlg->IsSkinButtonEnabled("SKIN_BUTTON_BURN"), c.burnSave) << c.rows;
    EXPECT_EQ(dlg->IsSkinButtonEnabled("SKIN_BUTTON_SAVE"), c.burnSave);
    EXPECT_EQ(dlg->IsSkinButtonEnabled("SKIN_BUTTON_PLAY"), c.playDel);
    EXPECT_EQ(dlg->IsSkinButtonEnabled("SKIN_BUTTON_DEL"), c.playDel);
    for (const char* n : {"SKIN_BUTTON_TOP", "SKIN_BUTTON_UP", "SKIN_BUTTON_DOWN", "SKIN_BUTTON_BOTTOM"})
      EXPECT_EQ(dlg->IsSkinButtonEnabled(n), c.moves) << n;
  }
  // Without a recorder Burn stays off.
  dlg->m_nRecorderIndex = -1;
  // The three rows of the last case are still in the list, so the missing recorder is the only
  // thing that can turn Burn off while Save stays on.
  dlg->UpdateButtons();
  EXPECT_FALSE(dlg->IsSkinButtonEnabled("SKIN_BUTTON_BURN"));
  EXPECT_TRUE(dlg->IsSkinButtonEnabled("SKIN_BUTTON_SAVE"));
}

TEST_F(MainDialogTest, CommandNamesAreCaseSensitive) {
  Open();
  dlg->OnButtonClicked("SKIN_BUTTON_HOMEPAGE");
  dlg->OnButtonClicked("BUTTON_CHECK_FOR_UPDATE");
  dlg->OnButtonClicked("skin_button_homepage");
  dlg->OnButtonClicked("SKIN_BUTTON_PLAY");  // no selection
  dlg->OnButtonClicked("Skin_Button_Play");
  // Two addresses and one box from five clicks show that the two names in other case were ignored
  // without a message.
  EXPECT_EQ(seams.m_urls, (std::vector<std::string>{CMainDlg::kHomePage, CMainDlg::kDownloadPage}));
  ASSERT_EQ(seams.m_boxes.size(), 1u);
  EXPECT_EQ(seams.m_boxes[0].text, "You should select an audio file in the list.");
  EXPECT_EQ(seams.m_boxes[0].caption, "Warning");
  // Burn opens Burn Now with the recorder's index.
  dlg->OnButtonClicked("SKIN_BUTTON_BURN");
  // The list is empty, where the Burn button would be off, yet the command itself still opens the
  // dialog. No modal callback is set, so the seam only records the title.
  EXPECT_EQ(seams.m_dialogs, std::vector<std::string>{"Burn Now"});
}

TEST_F(MainDialogTest, SystemMenuCommandsOpenTheAboutBox) {
  Open();
  // Only 16 and 31 open the box. All values from 16 to 31 become 16 when the low four bits are
  // dropped; 15 and 32 lie just outside that range.
  for (unsigned id : {15u, 16u, 31u, 32u, 0xF060u}) dlg->OnSysCommand(id);
  EXPECT_EQ(seams.m_dialogs, (std::vector<std::string>{"Dunmere", "Dunmere"}));
}

TEST_F(MainDialogTest, AddFilesChecksEachFileAndReportsRefusals) {
  Open();
  const std::string wav = dir.path() + "/Song One.wav";
  const std::string bad = dir.path() + "/mono.wav";
  // This file is never written, and its only dot is in the folder name, so it tests both the title
  // and the default time.
  const std::string nodot = dir.path() + "/folder.x/noext";
  // 44100 frames of 4 bytes for 5 seconds are 882,000 bytes of samples, which the list must show
  // as 00:05.
  testsupport::WriteWav(wav, testsupport::RandomPcm(44100 * 4 * 5, 1), 44100, 2);  // 5 s
  testsupport::WriteWav(bad, testsupport::RandomPcm(44100, 2), 44100, 1);
  // A nonzero answer refuses a file. Only the mono file gets one, so the path without a file
  // passes this check and is added.
  control.Respond(DISPID_CV_CHECKFILE, [bad](const Call& c) { return Answer{false, c.args[0] == bad ? 1 : 0, ""}; });
  seams.m_files.push_back({wav, bad, nodot});
  dlg->OnButtonClicked("SKIN_BUTTON_ADD");
  ASSERT_EQ(seams.m_requests.size(), 1u);
  EXPECT_TRUE(seams.m_requests[0].multiple);
  EXPECT_EQ(seams.m_requests[0].filter, "MP3 and WAV Files[*.MP3 *.WAV]|*.MP3;*.WAV|");
  const auto checks = control.CallsOf(DISPID_CV_CHECKFILE);
  // All three files were checked, so a refusal skips its own file and does not end the loop.
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1].args, std::vector<std::string>{bad});
  ASSERT_EQ(seams.m_boxes.size(), 1u);
  EXPECT_EQ(seams.m_boxes[0].text, kUnsupportedFileText);
  EXPECT_EQ(seams.m_boxes[0].caption, "Warning");
  CXListCtrl& l = dlg->SongList();
  ASSERT_EQ(l.GetItemCount(), 2);
  EXPECT_EQ(l.GetItemText(0, 0), "Song One");
  EXPECT_EQ(l.GetItemText(0, 1), "00:05");
  EXPECT_EQ(l.GetItemText(0, 2), wav);
  EXPECT_EQ(l.GetItemText(1, 0), "");  // the dot is in a folder name
  EXPECT_EQ(l.GetItemText(1, 1), "05:00");  // no file: the 300-second default
  // The row added last ends up selected, and it alone.
  EXPECT_EQ(l.GetSelectedRows(), std::vector<int>{1});
  // 00:05 and 05:00 make 05:05, which leaves 68:55 of 74 minutes and 74:55 of 80.
  EXPECT_EQ(dlg->m_strTotals,
            "2 Songs Total Time: 05:05 Time Left:<74Min Disc>68:55 <80Min Disc>74:55");
}

// The time left is the disc's length minus the sum, and it may go below zero. 75:30 on a 74-minute
// disc leaves -90 seconds, shown as -01:-30 because minutes and seconds each carry the sign.
// "Song" is singular for none and for one.
TEST_F(MainDialogTest, TotalsTexts) {
  Open();
  struct Case {
    std::vector<std::string> times;
    const char* text;
  } cases[] = {
      {{}, "0 Song Total Time: 00:00 Time Left:<74Min Disc>74:00 <80Min Disc>80:00"},
      {{"03:25"}, "1 Song Total Time: 03:25 Time Left:<74Min Disc>70:35 <80Min Disc>76:35"},
      {{"70:00", "04:00"}, "2 Songs Total Time: 74:00 Time Left:<74Min Disc>00:00 <80Min Disc>06:00"},
      {{"75:30"}, "1 Song Total Time: 75:30 Time Left:<74Min Disc>-01:-30 <80Min Disc>04:30"},
      {{"100:00"}, "1 Song Total Time: 10:00 Time Left:<74Min Disc>64:00 <80Min Disc>70:00"},
  };
  for (const Case& c : cases) {
    dlg->NewList();
    for (const std::string& t : c.times) AddRow("s", t, "/p");
    dlg->UpdateTotals();
    EXPECT_EQ(dlg->m_strTotals, c.text);
  }
}

// After a delete the selection moves to the place of the first deleted row, or to the last row if
// that place is gone. Deleting 1 and 3 of five selects row 1, now titled "2". Deleting 2 and 3 of
// four leaves two rows, so row 2 becomes row 1. With no rows left, or nothing deleted, nothing is
// selected.
TEST_F(MainDialogTest, DeleteKeepsASelection) {
  Open();
  struct Case {
    int rows;
    std::vector<int> selected;
    std::vector<std::string> left;
    std::vector<int> selectedAfter;
  } cases[] = {
      {5, {1, 3}, {"0", "2", "4"}, {1}},
      {4, {2, 3}, {"0", "1"}, {1}},  // the new last row
      {2, {0, 1}, {}, {}},
      {3, {}, {"0", "1", "2"}, {}},
  };
  for (const Case& c : cases) {
    dlg->NewList();
    for (int i = 0; i < c.rows; ++i) AddRow(std::to_string(i), "00:10", "/p");
    dlg->SongList().DeselectAll();
    for (int r : c.selected) dlg->SongList().SetSelected(r, true);
    dlg->OnButtonClicked("SKIN_BUTTON_DEL");
    EXPECT_EQ(Titles(), c.left);
    EXPECT_EQ(dlg->SongList().GetSelectedRows(), c.selectedAfter);
  }
  // Any number of selected rows.
  dlg->NewList();
  for (int i = 0; i < 250; ++i) AddRow(std::to_string(i), "00:01", "/p");
  // Selects rows 0 to 248, so only the row titled "249" may survive.
  for (int i = 0; i < 249; ++i) dlg->SongList().SetSelected(i, true);
  dlg->DeleteSelected();
  EXPECT_EQ(Titles(), std::vector<std::string>{"249"});
}

// The moved row stays selected at its new place. A move up from the first row or down from the
// last changes nothing and keeps the selection.
TEST_F(MainDialogTest, MovesOfTheLastSelectedRow) {
  Open();
  struct Case {
    const char* button;
    std::vector<int> selected;
    std::vector<std::string> order;
    int selectedAfter;
  } cases[] = {
      {"SKIN_BUTTON_TOP", {3}, {"3", "0", "1", "2", "4"}, 0},
      {"SKIN_BUTTON_UP", {3}, {"0", "1", "3", "2", "4"}, 2},
      {"SKIN_BUTTON_DOWN", {3}, {"0", "1", "2", "4", "3"}, 4},
      {"SKIN_BUTTON_BOTTOM", {1}, {"0", "2", "3", "4", "1"}, 4},
      {"SKIN_BUTTON_UP", {0}, {"0", "1", "2", "3", "4"}, 0},
      {"SKIN_BUTTON_DOWN", {4}, {"0", "1", "2", "3", "4"}, 4},
  };
  for (const Case& c : cases) {
    dlg->NewList();
    // Each row gets its own time and path, so a move that mixed up the texts of two rows would
    // show. Row 3 is "3", "00:13" and "/p3".
    for (int i = 0; i < 5; ++i) AddRow(std::to_string(i), "00:1" + std::to_string(i), "/p" + std::to_string(i));
    Select({});
    for (int r : c.selected) dlg->SongList().SetSelected(r, true);
    dlg->OnButtonClicked(c.button);
    EXPECT_EQ(Titles(), c.order) << c.button;
    EXPECT_TRUE(dlg->SongList().IsSelected(c.selectedAfter)) << c.button;
    // The row's three texts travel together.
    const int at = c.selectedAfter;
    EXPECT_EQ(dlg->SongList().GetItemText(at, 2), "/p" + dlg->SongList().GetItemText(at, 0));
  }
  // Rows 2 and 5 selected: top moves row 5 (the command works, the buttons are off).
  dlg->NewList();
  for (int i = 0; i < 6; ++i) AddRow(std::to_string(i), "00:10", "/p");
  Select({2, 5});
  // The argument 1 moves to the top. Row 2 is not taken along, although it is selected; it just
  // shifts down one place like the others.
  dlg->MoveSelected(1);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"5", "0", "1", "2", "3", "4"}));
}

TEST_F(MainDialogTest, SaveAndOpenSongListFiles) {
  Open();
  // The file named by gone is never written, yet its row is saved like the others; a missing song
  // matters only when the list is opened.
  const std::string a = dir.path() + "/a.wav", b = dir.path() + "/b.mp3", gone = dir.path() + "/gone.wav";
  testsupport::WriteFileText(a, "x");
  testsupport::WriteFileText(b, "y");
  AddRow("Alpha", "03:25", a);
  AddRow("Gone", "01:00", gone);
  AddRow("Beta", "04:02", b);
  seams.m_files.push_back({dir.path() + "/mix"});
  dlg->OnButtonClicked("SKIN_BUTTON_SAVE");
  EXPECT_TRUE(seams.m_requests.back().save);
  EXPECT_EQ(seams.m_requests.back().filter, "Burn File List[*.BFL]|*.BFL|");
  // The name typed without an extension gets .BFL.
  EXPECT_EQ(dlg->m_listFile.GetPath(), dir.path() + "/mix.BFL");
  const std::string text = testsupport::ReadFileText(dir.path() + "/mix.BFL");
  EXPECT_NE(text.find("File Count=3"), std::string::npos) << text;
  // Songs are numbered from 00 in the file, so the second row has the number 01.
  EXPECT_NE(text.find("01Path=" + gone), std::string::npos) << text;

  // Opening: the missing song and the one the recorder refuses are each
  // shown in the missing-file dialog and left out.
  control.Respond(DISPID_CV_CHECKFILE, [b](const Call& c) { return Answer{false, c.args[0] == b ? 1 : 0, ""}; });
  std::vector<std::string> shown;
  // Keeps the path and the reason of each missing-file dialog. Accepting the dialog goes on to the
  // next song.
  seams.m_onModal = [&shown](QDialog& d) {
    auto* m = dynamic_cast<CFileMissingDlg*>(&d);
    if (m != nullptr) shown.push_back(m->m_strPath + "|" + m->m_reasonLabel->text().toStdString());
    return QDialog::Accepted;
  };
  // Empties the list so that the rows checked below can only come from the file.
  dlg->NewList();
  seams.m_files.push_back({dir.path() + "/mix.BFL"});
  dlg->OnButtonClicked("SKIN_BUTTON_OPEN");
  EXPECT_EQ(Titles(), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(dlg->SongList().GetItemText(0, 1), "03:25");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], gone + "|does not exist, please check it.");
  // This song exists but the control refuses it. Only the path is compared, so the wording of the
  // reason stays free.
  EXPECT_EQ(shown[1].substr(0, b.size()), b);
  // The first 30 characters end just before "Left", enough to show that the totals were refreshed
  // after opening.
  EXPECT_EQ(dlg->m_strTotals.substr(0, 30), "1 Song Total Time: 03:25 Time ");
  // Cancelled dialogs change nothing.
  dlg->OnButtonClicked("SKIN_BUTTON_OPEN");
  // The queue of file names is empty by now, so the second Open got no path.
  EXPECT_EQ(Titles(), std::vector<std::string>{"Alpha"});
}

TEST_F(MainDialogTest, AutomationFailureIsReportedNotFatal) {
  Open();
  // Invoke returns this failure before it looks for an answer, as if the control had raised an
  // exception.
  control.m_fail[DISPID_CV_CHECKFILE] = DISP_E_EXCEPTION;
  seams.m_files.push_back({"/x.wav"});
  dlg->OnButtonClicked("SKIN_BUTTON_ADD");
  // The failure ends as one message box, and the file is not added. No exception leaves the button
  // handler, or the test would stop there.
  ASSERT_EQ(seams.m_boxes.size(), 1u);
  EXPECT_NE(seams.m_boxes[0].text.find("did not answer call 24"), std::string::npos) << seams.m_boxes[0].text;
  EXPECT_EQ(dlg->SongList().GetItemCount(), 0);
}

}  // namespace

namespace {

// Play, a double click and Cover hand the list's rows to the player and the
// cover dialog, run through the modal seam.
struct HandedOver {
  // Any other dialog is kept under its window title, so an unexpected one fails the comparison of
  // kinds.
  std::string kind;  // "player" or "cover"
  player::SongRows rows;
  // Stays -1 for dialogs that have no current song.
  int current = -1;
};

class MainDialogHandOverTest : public MainDialogTest {
 protected:
  void SetUp() override {
    Open();
    // Copies the rows while the dialog is alive, since it may be gone once the modal call returns.
    // Both dialogs must come without a parent window.
    seams.m_onModal = [this](QDialog& d) {
      if (auto* p = dynamic_cast<player::CPlayerDlg*>(&d)) {
        handed.push_back({"player", p->Rows(), p->CurrentIndex()});
        EXPECT_EQ(p->parentWidget(), nullptr);
      } else if (auto* c = dynamic_cast<cover::CCoverPrintDlg*>(&d)) {
        handed.push_back({"cover", c->Rows(), -1});
        EXPECT_EQ(c->parentWidget(), nullptr);
      } else {
        handed.push_back({d.windowTitle().toStdString(), {}, -1});
      }
      return QDialog::Rejected;
    };
    AddRow("One", "03:25", "/music/one.wav");
    AddRow("Two", "00:07", "/music/two.mp3");
    AddRow("Three", "10:00", "/music/three.wav");
  }
  static player::SongRows Expected(bool coverLines) {
    player::SongRows rows = {{"/music/one.wav", "One", "03:25", ""},
                             {"/music/two.mp3", "Two", "00:07", ""},
                             {"/music/three.wav", "Three", "10:00", ""}};
    if (coverLines) {
      // A cover line is the two-digit song number counted from 1, a space, the title and a hyphen.
      // The player's rows leave this field empty.
      rows[0].coverLine = "01 One-";
      rows[1].coverLine = "02 Two-";
      rows[2].coverLine = "03 Three-";
    }
    return rows;
  }
  static void ExpectRows(const player::SongRows& got, const player::SongRows& want) {
    // Stops before the loop can index past the shorter list. The assertion leaves only this
    // helper, so the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, want[i].path) << i;
      EXPECT_EQ(got[i].title, want[i].title) << i;
      EXPECT_EQ(got[i].time, want[i].time) << i;
      EXPECT_EQ(got[i].coverLine, want[i].coverLine) << i;
    }
  }
  std::vector<HandedOver> handed;
};

TEST_F(MainDialogHandOverTest, PlayStartsAtTheLastSelectedRow) {
  struct Case {
    std::vector<int> selected;
    int current;
  } cases[] = {{{0}, 0}, {{2}, 2}, {{0, 1}, 1}, {{0, 2}, 2}};
  for (const Case& c : cases) {
    // The callback appends, so each case must start from an empty record.
    handed.clear();
    Select({});
    for (int r : c.selected) dlg->SongList().SetSelected(r, true);
    dlg->OnButtonClicked("SKIN_BUTTON_PLAY");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].kind, "player");
    EXPECT_EQ(handed[0].current, c.current);
    // The player gets the whole list, not only the selected rows; the selection just sets where it
    // starts.
    ExpectRows(handed[0].rows, Expected(false));
  }
  EXPECT_TRUE(seams.m_boxes.empty());
}

TEST_F(MainDialogHandOverTest, PlayWithNothingSelectedWarnsAndOpensNothing) {
  Select({});
  dlg->OnButtonClicked("SKIN_BUTTON_PLAY");
  // The list has three rows here, so it is the missing selection and not an empty list that brings
  // the warning.
  EXPECT_TRUE(handed.empty());
  ASSERT_EQ(seams.m_boxes.size(), 1u);
  EXPECT_EQ(seams.m_boxes[0].text, "You should select an audio file in the list.");
  EXPECT_EQ(seams.m_boxes[0].type, unsigned{PROGRAM_MB_ICONINFORMATION});
}

TEST_F(MainDialogHandOverTest, DoubleClickPlaysFromTheClickedRow) {
  // Row 0 is selected, so a start at row 1 or 2 can only come from the clicked row.
  Select({0});
  for (int row : {-1, 0, 1, 2, 3}) {
    handed.clear();
    dlg->OnListDblClk(row);
    // Rows -1 and 3 lie outside the three songs, and a double click there must open nothing.
    if (row < 0 || row > 2) {
      EXPECT_TRUE(handed.empty()) << row;
      continue;
    }
    ASSERT_EQ(handed.size(), 1u) << row;
    EXPECT_EQ(handed[0].kind, "player");
    EXPECT_EQ(handed[0].current, row);
    ExpectRows(handed[0].rows, Expected(false));
  }
  // The list's own double click reaches the same command.
  handed.clear();
  // Checked first because the next step calls it, and an empty handler would end the test with an
  // exception.
  ASSERT_TRUE(dlg->SongList().m_onDoubleClick);
  dlg->SongList().m_onDoubleClick(1);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].current, 1);
}

TEST_F(MainDialogHandOverTest, CoverTakesTheRowsWithTheirCoverLines) {
  // Unlike Play, Cover needs no selection and takes every row.
  Select({});
  dlg->OnButtonClicked("SKIN_BUTTON_PRINT");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].kind, "cover");
  ExpectRows(handed[0].rows, Expected(true));
  // The dialog keeps the same lines in its own field as well.
  EXPECT_EQ(dlg->m_aCoverLines, (std::vector<std::string>{"01 One-", "02 Two-", "03 Three-"}));
  // An empty list opens the dialog with no rows.
  handed.clear();
  dlg->NewList();
  dlg->OnButtonClicked("SKIN_BUTTON_PRINT");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].kind, "cover");
  // No line of the three earlier songs may remain after the list was cleared.
  EXPECT_TRUE(handed[0].rows.empty());
}

}  // namespace
