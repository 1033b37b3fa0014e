// CMainDlg: the program's skinned main window. It holds the song list and
// the recording control, finds the recorder, and turns the skin's button
// clicks into the program's commands.
#pragma once

#include <string>
#include <vector>

#include "app/core/mp3_info.h"
#include "app/core/profile_file.h"
#include "app/program/corvane_wrapper.h"
#include "app/program/list_ctrl.h"
#include "app/player/song_rows.h"
#include "app/ui/skin_dialog.h"

class CMainDlg : public ui::CSkinDialog {
 public:
  // The control's dispatch interface, as the dialog's container created it.
  explicit CMainDlg(IDispatch* control, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void OnButtonClicked(const std::string& name) override;

  // Song list commands.
  void NewList();
  void OpenList();
  void SaveList();
  void AddFiles();
  void DeleteSelected();
  void MoveSelected(int kind);  // 1 top, 2 up, 3 down, 4 bottom
  void PlaySelected();
  void OnListDblClk(int row);
  void UpdateTotals();
  void UpdateButtons();
  void BuildCoverList();
  void ShowCoverPrintDialog();
  // The list's rows as the player and the cover take them (cover lines
  // from m_aCoverLines where built).
  player::SongRows ListRows() const;
  void ShowBurnDialog();
  void ShowHelp();
  void OpenHomePage();
  void SetupColumns();
  void SetCellText(int row, int column, const std::string& text);
  static std::string FormatTime(int seconds);
  static int ParseTime(const std::string& text);

  // System menu commands: 16 to 31 open the About box. The skinned window
  // has no title bar, so its system menu is the face's context menu.
  void OnSysCommand(unsigned id);

  bool IsSkinButtonEnabled(const std::string& name) const;
  CCorvane& Burner() { return m_burner; }
  CXListCtrl& SongList() { return *m_listSongs; }

  int m_nRecorderIndex = -1;
  std::vector<std::string> m_aDriveNames;
  std::string m_strRecorderName;
  std::string m_strTotals;
  std::vector<std::string> m_aCoverLines;
  std::string m_strWorkDir;
  CXListCtrl* m_listSongs;
  CCorvane m_burner;
  CProfileFile m_listFile;
  CMp3Info m_mp3Info;

  static constexpr const char* kHomePage = "https://corvane.example.org/halvetta/";
  static constexpr const char* kDownloadPage = "https://corvane.example.org/halvetta/download/";

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void DetectRecorder();
  // The playing time of a song file in seconds (300 when none is found).
  int SongSeconds(const std::string& path);
  void RunCommand(const std::string& name);
  void RunPlayer(int row);
};

// Texts of the main window.
extern const char* const kUnsupportedFileText;
extern const char* const kNoRecorderText;
// The About item of the system menu (string resource 101).
extern const char* const kAboutMenuText;
