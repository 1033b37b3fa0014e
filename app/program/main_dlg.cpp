/*
 * Runs the main window: a song list, the skin buttons around it and the dialogs they open. A
 * button's name reaches OnButtonClicked, RunCommand finds the method for it, and a CDispatchError
 * thrown on the way ends there as a message. The cells of the list control are the song data
 * itself; totals, player, cover printing and saved files are built from them. Methods that change
 * the set of rows call UpdateTotals and UpdateButtons so that the display and the enabled buttons
 * match. OnInitDialog must run before songs are added, because it creates the columns and looks
 * for the recorder.
 */
#include "app/program/main_dlg.h"

#include <QDir>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/core/song_list_file.h"
#include "app/cover/cover_print_dlg.h"
#include "app/media/media_service.h"
#include "app/player/player_dlg.h"
#include "app/program/app.h"
#include "app/program/burn_dlg.h"
#include "app/program/seams.h"
#include "app/program/small_dialogs.h"
#include "app/core/wav_length.h"
#include "app/ui/dialog_template.h"
#include "app/ui/styled_button.h"

const char* const kUnsupportedFileText =
    "The MP3 file minimum is 96kbps 44,100HZ stereo.\nThe WAV file minimum is 16bit 44,100HZ stereo.\n"
    "Please check your file and add only supported files.";
const char* const kNoRecorderText = "Can not find the CD-R, please check.";
const char* const kAboutMenuText = "\xe5\x85\xb3\xe4\xba\x8e Halvetta(&A)...";

namespace {

const char* const kSongFilter = "MP3 and WAV Files[*.MP3 *.WAV]|*.MP3;*.WAV|";
const char* const kListFilter = "Burn File List[*.BFL]|*.BFL|";

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsRecorderName(const std::string& name) {
  // The name must already be in capitals. "CD-R" is also the start of "CD-ROM", so that word rules
  // the first test out, but "RW" anywhere still counts: "CD-ROM 52X" is no recorder, "CD-RW 52X"
  // is one.
  const bool cdr = name.find("CD-R") != std::string::npos && name.find("CD-ROM") == std::string::npos;
  return cdr || name.find("RW") != std::string::npos;
}

// The characters between the last folder separator and the last dot.
std::string TitleOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  // A dot before the last separator belongs to a folder name: "/mix.old/song" has no title, while
  // "/mix/a.b.mp3" gives "a.b".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(from, dot - from);
}

}  // namespace

CMainDlg::CMainDlg(IDispatch* control, QWidget* parent) : CSkinDialog(102, parent) {
  m_burner.Attach(control);
  m_listSongs = new CXListCtrl(this);
  m_listSongs->setObjectName("songList");
  m_listSongs->setGeometry(ui::DialogUnitsToPixels(21, 65, 279, 171));
  m_listSongs->m_onClick = [this] { UpdateButtons(); };
  m_listSongs->m_onDoubleClick = [this](int row) { OnListDblClk(row); };
}

bool CMainDlg::OnInitDialog() {
  SetSkinPath("Skin/Skin.INI");
  setWindowTitle("Dunmere");
  CSkinDialog::OnInitDialog();
  const QString cwd = QDir::currentPath();
  if (cwd.isEmpty() || !QDir(cwd).exists()) {
    Seams().MessageBox(this, "Work directory error. Please check.", "Error", PROGRAM_MB_ICONEXCLAMATION);
    return true;
  }
  m_strWorkDir = cwd.toStdString();
  setWindowIcon(QIcon(QString::fromStdString(ui::ResourceImagePath(128))));
  // A control that cannot answer is reported and the window still opens; drives read before the
  // failure keep their entries.
  try {
    DetectRecorder();
  } catch (const CDispatchError& e) {
    Seams().MessageBox(this, e.what(), "Error", PROGRAM_MB_ICONERROR);
  }
  m_strRecorderName = m_nRecorderIndex >= 0 ? m_aDriveNames[m_nRecorderIndex] : kNoRecorderText;
  SetElementText("CDR_INFO", m_strRecorderName);
  SetupColumns();
  UpdateTotals();
  UpdateButtons();
  return true;
}

void CMainDlg::DetectRecorder() {
  const long n = m_burner.GetDriveCount();
  for (long i = 0; i < n; ++i) {
    // The id calls leave their text to be fetched with GetStrBuf, so the vendor is read before the
    // product is asked for.
    m_burner.GetVendorID(m_burner.GetDriveID(i));
    const std::string vendor = Trim(m_burner.GetStrBuf());
    m_burner.GetProductID(m_burner.GetDriveID(i));
    const std::string product = Trim(m_burner.GetStrBuf());
    const std::string name = Upper(vendor + " " + product);
    // A later match replaces an earlier one: recorders at 0 and 2 give 2. One name is stored per
    // drive, so the index also fits m_aDriveNames.
    if (IsRecorderName(name)) m_nRecorderIndex = static_cast<int>(i);
    m_aDriveNames.push_back(name);
  }
}

void CMainDlg::SetupColumns() {
  const int w = m_listSongs->width() - 2;
  m_listSongs->InsertColumn(0, "Title", w * 16 / 64);
  m_listSongs->InsertColumn(1, "Time", w * 10 / 64);
  // The last column takes what is left after the two rounded-down shares, less 2 pixels: for w =
  // 256 the widths are 64, 40 and 150.
  m_listSongs->InsertColumn(2, "Path", w - w * 16 / 64 - w * 10 / 64 - 2);
}

void CMainDlg::OnButtonClicked(const std::string& name) {
  // A control call that fails at the automation level is reported here,
  // once, instead of ending the program.
  try {
    RunCommand(name);
  } catch (const CDispatchError& e) {
    Seams().MessageBox(this, e.what(), "Error", PROGRAM_MB_ICONERROR);
  }
}

void CMainDlg::RunCommand(const std::string& name) {
  // Compared in this order, case-sensitively; the first equal name runs.
  struct Command {
    const char* name;
    void (*run)(CMainDlg&);
  };
  static const Command kCommands[] = {
      {"SKIN_BUTTON_NEW", [](CMainDlg& d) { d.NewList(); }},
      {"SKIN_BUTTON_OPEN", [](CMainDlg& d) { d.OpenList(); }},
      {"SKIN_BUTTON_BURN", [](CMainDlg& d) { d.ShowBurnDialog(); }},
      {"SKIN_BUTTON_SAVE", [](CMainDlg& d) { d.SaveList(); }},
      // The cover dialog comes with cover printing; its lines are built.
      {"SKIN_BUTTON_PRINT", [](CMainDlg& d) { d.ShowCoverPrintDialog(); }},
      {"SKIN_BUTTON_ADD", [](CMainDlg& d) { d.AddFiles(); }},
      {"SKIN_BUTTON_PLAY", [](CMainDlg& d) { d.PlaySelected(); }},
      {"SKIN_BUTTON_DEL", [](CMainDlg& d) { d.DeleteSelected(); }},
      {"SKIN_BUTTON_MIN", [](CMainDlg& d) { d.showMinimized(); }},
      {"SKIN_BUTTON_EXIT", [](CMainDlg& d) { d.done(QDialog::Accepted); }},
      {"SKIN_BUTTON_HELP", [](CMainDlg& d) { d.ShowHelp(); }},
      {"SKIN_BUTTON_TOP", [](CMainDlg& d) { d.MoveSelected(1); }},
      {"SKIN_BUTTON_UP", [](CMainDlg& d) { d.MoveSelected(2); }},
      {"SKIN_BUTTON_DOWN", [](CMainDlg& d) { d.MoveSelected(3); }},
      {"SKIN_BUTTON_BOTTOM", [](CMainDlg& d) { d.MoveSelected(4); }},
      {"SKIN_BUTTON_HOMEPAGE", [](CMainDlg& d) { d.OpenHomePage(); }},
      {"BUTTON_CHECK_FOR_UPDATE", [](CMainDlg&) { Seams().OpenUrl(kDownloadPage); }},
  };
  for (const Command& c : kCommands) {
    if (name == c.name) {
      c.run(*this);
      return;
    }
  }
}

void CMainDlg::OnSysCommand(unsigned id) {
  if (id >= 16 && id <= 31) {
    CAboutDlg about(this);
    Seams().RunModal(about);
  }
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(tr("Minimize"), this, [this] { showMinimized(); });
  menu.addAction(tr("Close"), this, [this] { reject(); });
  menu.addSeparator();
  menu.addAction(QString::fromUtf8(kAboutMenuText), this, [this] { OnSysCommand(16); });
  menu.exec(e->globalPos());
}

void CMainDlg::ShowBurnDialog() {
  CBurnDlg dlg(this);
  // The index goes in before OnInitDialog so that it is set when the setup runs; -1 means no
  // recorder, for which UpdateButtons keeps the burn button off.
  dlg.SetDriveIndex(m_nRecorderIndex);
  dlg.OnInitDialog();
  Seams().RunModal(dlg);
}

void CMainDlg::ShowHelp() { ProgramWinHelp(0x20066, HELP_CONTEXT); }

void CMainDlg::OpenHomePage() { Seams().OpenUrl(kHomePage); }

bool CMainDlg::IsSkinButtonEnabled(const std::string& name) const {
  for (const ui::CSkinButton* b : m_aButtons)
    if (b->m_strName == name) return b->isEnabled();
  return false;
}

void CMainDlg::UpdateButtons() {
  const int rows = m_listSongs->GetItemCount();
  // Playing and deleting need at least one selected row, moving needs exactly one: with two of
  // three rows selected the first pair is on and the four move buttons are off.
  const size_t selected = m_listSongs->GetSelectedRows().size();
  const bool any = rows > 0;
  for (const char* n : {"SKIN_BUTTON_NEW", "SKIN_BUTTON_OPEN", "SKIN_BUTTON_ADD"}) EnableSkinButton(n, true);
  for (const char* n : {"SKIN_BUTTON_BURN", "SKIN_BUTTON_SAVE"}) EnableSkinButton(n, any);
  for (const char* n : {"SKIN_BUTTON_PLAY", "SKIN_BUTTON_DEL"}) EnableSkinButton(n, any && selected >= 1);
  for (const char* n : {"SKIN_BUTTON_TOP", "SKIN_BUTTON_UP", "SKIN_BUTTON_DOWN", "SKIN_BUTTON_BOTTOM"})
    EnableSkinButton(n, any && selected == 1);
  // Must come after the loop above, which enables burning for any non-empty list.
  if (m_nRecorderIndex == -1) EnableSkinButton("SKIN_BUTTON_BURN", false);
}

// ---- Song list ----------------------------------------------------------------

std::string CMainDlg::FormatTime(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d", seconds / 60, seconds % 60);
  return text;
}

int CMainDlg::ParseTime(const std::string& text) {
  // Reads up to two digits from a fixed place, minutes at 0 and seconds at 3, and stops at the
  // first other character: "03:25" gives 3 * 60 + 25 = 205, an empty text 0. Minutes must
  // therefore have two digits.
  auto number = [&text](size_t from) {
    int v = 0;
    for (size_t i = from; i < from + 2 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
      v = v * 10 + (text[i] - '0');
    return v;
  };
  return number(0) * 60 + number(3);
}

void CMainDlg::SetCellText(int row, int column, const std::string& text) {
  // Column 0 creates the row and the other columns fill it, so a new row must start with column 0;
  // using column 0 on an existing row would insert another one above it.
  if (column == 0)
    m_listSongs->InsertItem(row, text);
  else
    m_listSongs->SetItemText(row, column, text);
  m_listSongs->setFocus();
}

int CMainDlg::SongSeconds(const std::string& path) {
  // A WAV file holds no MPEG frames: its time comes from its header.
  int seconds = 0;
  if (WavSeconds(path, &seconds)) return seconds;
  m_mp3Info.Parse(path);
  // A length of 0 means none was found; the song then counts as 300 seconds, five minutes, so that
  // the totals do not leave it out.
  return m_mp3Info.m_nSeconds != 0 ? m_mp3Info.m_nSeconds : 300;
}

void CMainDlg::AddFiles() {
  FileDialogRequest request;
  request.multiple = true;
  request.filter = kSongFilter;
  const std::vector<std::string> paths = Seams().FileDialog(this, request);
  for (const std::string& path : paths) {
    const int seconds = SongSeconds(path);
    const std::string title = TitleOf(path);
    // Any result but 0 is a refusal: the file is reported and skipped, and the remaining files are
    // still tried.
    if (m_burner.CheckFile(path) != 0) {
      Seams().MessageBox(this, kUnsupportedFileText, "Warning", PROGRAM_MB_ICONINFORMATION);
      continue;
    }
    m_listSongs->DeselectAll();
    const int row = m_listSongs->GetItemCount();
    SetCellText(row, 0, title);
    SetCellText(row, 1, FormatTime(seconds));
    SetCellText(row, 2, path);
    UpdateTotals();
  }
  const int n = m_listSongs->GetItemCount();
  if (n > 0) m_listSongs->SetSelected(n - 1, true);
  m_listSongs->setFocus();
  UpdateButtons();
}

void CMainDlg::DeleteSelected() {
  const std::vector<int> rows = m_listSongs->GetSelectedRows();
  if (!rows.empty()) {
    // From the highest row down, as each deletion shifts the rows below it up and would make later
    // numbers wrong.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) m_listSongs->DeleteItem(*it);
    const int n = m_listSongs->GetItemCount();
    if (n > 0) {
      // The selection goes to the row that took the first deleted place, or to the new last row:
      // deleting rows 2 and 3 of four leaves two, and min(2, 1) selects row 1.
      const int next = std::min(rows.front(), n - 1);
      m_listSongs->SetSelected(next, true);
      m_listSongs->SetFocusedRow(next);
    }
  }
  UpdateTotals();
  UpdateButtons();
}

void CMainDlg::MoveSelected(int kind) {
  const std::vector<int> rows = m_listSongs->GetSelectedRows();
  if (rows.empty()) return;
  const int n = m_listSongs->GetItemCount();
  const int r = rows.back();
  const std::string texts[3] = {m_listSongs->GetItemText(r, 0), m_listSongs->GetItemText(r, 1),
                                m_listSongs->GetItemText(r, 2)};
  m_listSongs->DeleteItem(r);
  // Kind 1 moves to the top, 2 one up, 3 one down, any other to the bottom.
  int t = kind == 1 ? 0 : kind == 2 ? r - 1 : kind == 3 ? r + 1 : n - 1;
  // n was counted before the deletion, so n - 1 is the place behind all remaining rows. With n =
  // 4, moving row 0 up gives -1, held at 0, and moving row 3 down gives 4, held at 3.
  t = std::clamp(t, 0, n - 1);
  m_listSongs->InsertItem(t, texts[0]);
  m_listSongs->SetItemText(t, 1, texts[1]);
  m_listSongs->SetItemText(t, 2, texts[2]);
  m_listSongs->SetSelected(t, true);
  m_listSongs->SetFocusedRow(t);
  m_listSongs->setFocus();
}

void CMainDlg::NewList() {
  m_listSongs->DeleteAllItems();
  m_listSongs->setFocus();
  UpdateTotals();
  UpdateButtons();
}

void CMainDlg::PlaySelected() {
  if (m_listSongs->GetSelectedRows().empty()) {
    Seams().MessageBox(this, "You should select an audio file in the list.", "Warning", PROGRAM_MB_ICONINFORMATION);
    return;
  }
  // With several rows selected, playing starts at the last of them.
  RunPlayer(m_listSongs->GetSelectedRows().back());
}

void CMainDlg::OnListDblClk(int row) {
  if (row < 0 || row >= m_listSongs->GetItemCount()) return;
  RunPlayer(row);
}

void CMainDlg::RunPlayer(int row) {
  player::CPlayerDlg dlg(ListRows(), m_strWorkDir, media::CreateAlsaMediaService());
  dlg.SetCurrentIndex(row);
  Seams().RunModal(dlg);
}

player::SongRows CMainDlg::ListRows() const {
  player::SongRows rows;
  for (int i = 0; i < m_listSongs->GetItemCount(); ++i) {
    player::SongRow row;
    row.title = m_listSongs->GetItemText(i, 0);
    row.time = m_listSongs->GetItemText(i, 1);
    row.path = m_listSongs->GetItemText(i, 2);
    // The cover lines are made separately and may be fewer than the rows; a row without one keeps
    // its default coverLine.
    if (i < static_cast<int>(m_aCoverLines.size())) row.coverLine = m_aCoverLines[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

void CMainDlg::UpdateTotals() {
  const int c = m_listSongs->GetItemCount();
  int sum = 0;
  for (int i = 0; i < c; ++i) sum += ParseTime(m_listSongs->GetItemText(i, 1));
  char count[32];
  std::snprintf(count, sizeof count, c > 1 ? "%d Songs" : "%d Song", c);
  // 4440 and 4800 seconds are 74 and 80 minutes. Three songs of 300 seconds give 15:00 in total,
  // 59:00 left on the shorter disc and 65:00 on the longer.
  m_strTotals = std::string(count) + " Total Time: " + FormatTime(sum) + " Time Left:<74Min Disc>" +
                FormatTime(4440 - sum) + " <80Min Disc>" + FormatTime(4800 - sum);
  SetElementText("TIME_INFO", m_strTotals);
}

void CMainDlg::BuildCoverList() {
  m_aCoverLines.clear();
  for (int i = 0; i < m_listSongs->GetItemCount(); ++i) {
    m_mp3Info.Parse(m_listSongs->GetItemText(i, 2));
    char number[16];
    std::snprintf(number, sizeof number, "%.2d", i + 1);
    // Row 0 with the title "Song" becomes "01 Song-" followed by the artist. m_mp3Info is reused
    // for each row, so the artist must be read before the next Parse.
    m_aCoverLines.push_back(std::string(number) + " " + m_listSongs->GetItemText(i, 0) + "-" + m_mp3Info.GetArtist());
  }
}

void CMainDlg::ShowCoverPrintDialog() {
  // Must precede ListRows, which picks the cover lines up by row number.
  BuildCoverList();
  cover::CCoverPrintDlg dlg(ListRows());
  Seams().RunModal(dlg);
}

// ---- Song list files ------------------------------------------------------------

void CMainDlg::SaveList() {
  FileDialogRequest request;
  request.save = true;
  request.filter = kListFilter;
  const std::vector<std::string> chosen = Seams().FileDialog(this, request);
  if (!chosen.empty()) {
    m_listFile.SetPath(chosen.front() + ".BFL");
    std::vector<SongRow> rows;
    for (int i = 0; i < m_listSongs->GetItemCount(); ++i)
      rows.push_back({m_listSongs->GetItemText(i, 0), m_listSongs->GetItemText(i, 1), m_listSongs->GetItemText(i, 2)});
    const std::string problem = WriteSongList(m_listFile, rows);
    if (!problem.empty()) Seams().MessageBox(this, problem, "Error", PROGRAM_MB_ICONEXCLAMATION);
  }
  m_listSongs->setFocus();
}

void CMainDlg::OpenList() {
  FileDialogRequest request;
  request.filter = kListFilter;
  const std::vector<std::string> chosen = Seams().FileDialog(this, request);
  if (!chosen.empty()) {
    // Cleared only once a file is chosen, so an empty choice keeps the current songs.
    m_listSongs->DeleteAllItems();
    m_listFile.SetPath(chosen.front());
    const std::vector<SongRow> rows = ReadSongList(m_listFile, [this](const std::string& path) {
      CFileMissingDlg missing(path, this);
      Seams().RunModal(missing);
    });
    // Songs of a list are judged as added songs are: one the recorder
    // refuses is reported and left out, never burned short.
    for (const SongRow& row : rows) {
      if (m_burner.CheckFile(row.path) != 0) {
        CFileMissingDlg refused(row.path, this, CFileMissingDlg::kRefused);
        Seams().RunModal(refused);
        continue;
      }
      // The row number is taken from the list, not from the file, so refused songs leave no gap.
      // The times are the saved ones and are not measured again.
      const int r = m_listSongs->GetItemCount();
      SetCellText(r, 0, row.title);
      SetCellText(r, 1, row.time);
      SetCellText(r, 2, row.path);
    }
  }
  m_listSongs->setFocus();
  UpdateTotals();
  UpdateButtons();
}
