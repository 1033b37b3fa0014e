// The skinned player window: plays the song rows from a given row onward,
// watched by window timer 1 every 500 ms.
#pragma once

#include <memory>
#include <string>

#include "app/player/mci_player.h"
#include "app/player/song_rows.h"
#include "app/ui/skin_dialog.h"

namespace player {

constexpr int IDD_PLAYER = 170;
constexpr UINT_PTR PLAYER_TIMER_ID = 1;
constexpr UINT PLAYER_TIMER_MS = 500;

class CPlayerDlg : public ui::CSkinDialog {
 public:
  // workDir: the program's folder; the skin is workDir + "/Skin/PlayerSkin.INI".
  CPlayerDlg(SongRows rows, std::string workDir, std::shared_ptr<media::MediaService> service,
             QWidget* parent = nullptr);
  ~CPlayerDlg() override;

  void SetCurrentIndex(int row) { m_nCurrent = row; }
  int CurrentIndex() const { return m_nCurrent; }
  const SongRows& Rows() const { return m_rows; }

  bool OnInitDialog() override;
  void OnButtonClicked(const std::string& name) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id);

  void PlayCurrent();
  void StopPlaying();
  void NextRow();
  void PreviousRow();
  void Forward5();
  void Back5();
  void TogglePause();
  // Buttons to the playing (true) or stopped state.
  void SetPlayingButtons(bool playing);

  CMciPlayer m_player;
  std::string m_strSongInfo;
  std::string m_strTime;
  int m_nCurrent = 0;

 private:
  void ShowInfo(const std::string& text);
  void ShowTime(unsigned pos, unsigned len);
  std::string Title() const;

  SongRows m_rows;
  std::string m_strWorkDir;
  bool m_bStarted = false;  // a song was set playing and was not stopped or paused since
};

// "%02d:%02d/%02d:%02d" of the position and the length in seconds.
std::string FormatPlayTime(unsigned pos, unsigned len);

}  // namespace player
