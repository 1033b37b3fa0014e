/*
 * Drives one CMciPlayer through a list of song rows from the skin's buttons and a window timer.
 * PlayCurrent opens and starts the row at m_nCurrent and sets the timer; the row-stepping methods
 * change that index, end the old song and call it again. Each tick refreshes the time display and
 * moves on when the song is at its end. m_bStarted tells the timer whether a silent player
 * finished by itself or was paused or stopped by the user.
 */
#include "app/player/player_dlg.h"

#include <cstdio>

#include "platform/window.h"

namespace player {

namespace {
const char* const kTransportButtons[] = {"BUTTON_PAUSE",   "BUTTON_STOP",     "BUTTON_REWIND",
                                         "BUTTON_FORWARD", "BUTTON_PREVIOUS", "BUTTON_NEXT"};
}

std::string FormatPlayTime(unsigned pos, unsigned len) {
  char text[48];
  // Minutes are not split into hours: 3725 seconds show as 62:05.
  std::snprintf(text, sizeof text, "%02u:%02u/%02u:%02u", pos / 60, pos % 60, len / 60, len % 60);
  return text;
}

CPlayerDlg::CPlayerDlg(SongRows rows, std::string workDir, std::shared_ptr<media::MediaService> service,
                       QWidget* parent)
    : ui::CSkinDialog(IDD_PLAYER, parent),
      m_player(std::move(service)),
      m_rows(std::move(rows)),
      m_strWorkDir(std::move(workDir)) {}

CPlayerDlg::~CPlayerDlg() {
  KillTimer(GetSafeHwnd(), PLAYER_TIMER_ID);
  m_player.Close();
}

bool CPlayerDlg::OnInitDialog() {
  SetSkinPath(m_strWorkDir + "/Skin/PlayerSkin.INI");
  ui::CSkinDialog::OnInitDialog();
  SetPlayingButtons(false);
  PlayCurrent();
  return true;
}

void CPlayerDlg::SetPlayingButtons(bool playing) {
  EnableSkinButton("BUTTON_PLAY", !playing);
  for (const char* name : kTransportButtons) EnableSkinButton(name, playing);
}

std::string CPlayerDlg::Title() const {
  if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_rows.size())) return std::string();
  return m_rows[m_nCurrent].title;
}

void CPlayerDlg::ShowInfo(const std::string& text) {
  m_strSongInfo = text;
  SetElementText("AUDIO_FILE_INFO", text);
}

void CPlayerDlg::ShowTime(unsigned pos, unsigned len) {
  m_strTime = FormatPlayTime(pos, len);
  SetElementText("TIME_INFO", m_strTime);
}

void CPlayerDlg::PlayCurrent() {
  // SetCurrentIndex takes any number, so the range is checked here; an empty list also ends here.
  if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_rows.size())) return;
  const SongRow& row = m_rows[m_nCurrent];
  if (m_player.Open(row.path) != 0) {
    // Told once; the timer does not try the song again.
    m_bStarted = false;
    SetPlayingButtons(false);
    ShowInfo("Cannot play " + row.title);
    return;
  }
  m_player.Play();
  m_bStarted = true;
  SetPlayingButtons(true);
  ShowInfo("Playing " + row.title + "...");
  SetTimer(GetSafeHwnd(), PLAYER_TIMER_ID, PLAYER_TIMER_MS, nullptr);
}

void CPlayerDlg::StopPlaying() {
  const unsigned len = m_player.Length();
  m_player.Stop();
  m_player.Close();
  m_bStarted = false;
  SetPlayingButtons(false);
  ShowInfo("Stop at " + Title());
  ShowTime(0, len);
}

void CPlayerDlg::NextRow() {
  const int last = static_cast<int>(m_rows.size()) - 1;
  if (m_nCurrent + 1 <= last) ++m_nCurrent;
  // The index stays on the last row, so stepping on from there starts that row again. An empty
  // list gives 0, which PlayCurrent turns away.
  if (m_nCurrent > last) m_nCurrent = last < 0 ? 0 : last;
  // Ends the old song here because PlayCurrent may return before it reaches Open.
  m_player.Stop();
  m_player.Close();
  PlayCurrent();
}

void CPlayerDlg::PreviousRow() {
  if (m_nCurrent > 0) --m_nCurrent;
  m_player.Stop();
  m_player.Close();
  PlayCurrent();
}

void CPlayerDlg::Forward5() {
  const unsigned pos = m_player.GetPosition();
  const unsigned len = m_player.Length();
  // At 196 of 200 seconds this goes to the next row; at 195 it seeks to 200, which the player
  // treats as the end. An unknown length of 0 also goes to the next row.
  if (len < pos + 5) {
    NextRow();
    return;
  }
  m_player.Seek(pos + 5);
  m_player.Play();
  m_bStarted = true;
}

void CPlayerDlg::Back5() {
  const unsigned pos = m_player.GetPosition();
  // At 4 seconds this goes to the previous row, or restarts the first one; at 5 it seeks to the
  // start of the song.
  if (pos < 5) {
    PreviousRow();
    return;
  }
  m_player.Seek(pos - 5);
  m_player.Play();
  m_bStarted = true;
}

void CPlayerDlg::TogglePause() {
  if (m_player.IsPlaying()) {
    m_player.Pause();
    // Keeps the timer from taking the pause for a finished song.
    m_bStarted = false;
  } else {
    m_player.Resume();
    m_bStarted = m_player.IsOpen();
  }
}

void CPlayerDlg::OnButtonClicked(const std::string& name) {
  if (name == "BUTTON_PLAY") {
    PlayCurrent();
  } else if (name == "BUTTON_PAUSE") {
    TogglePause();
  } else if (name == "BUTTON_STOP") {
    StopPlaying();
  } else if (name == "BUTTON_REWIND") {
    Back5();
  } else if (name == "BUTTON_FORWARD") {
    Forward5();
  } else if (name == "BUTTON_PREVIOUS") {
    PreviousRow();
  } else if (name == "BUTTON_NEXT") {
    NextRow();
  } else if (name == "BUTTON_EXIT") {
    done(IDOK);
  }
}

void CPlayerDlg::OnTimer(UINT_PTR id) {
  if (id != PLAYER_TIMER_ID) return;
  const unsigned len = m_player.Length();
  if (!m_player.IsPlaying()) {
    // A song that ran to its end between two ticks goes on to the next row;
    // one whose length is unknown just stays stopped.
    if (m_bStarted && m_player.IsOpen() && len > 0 && m_player.GetPosition() >= len) NextRow();
    return;
  }
  const unsigned pos = m_player.GetPosition();
  ShowTime(pos, len);
  // Positions are whole seconds, so a song of 205 seconds is left as soon as 204 is seen, without
  // waiting for the player to stop.
  if (len > 0 && (pos == len || len - pos == 1)) NextRow();
}

LRESULT CPlayerDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    OnTimer(static_cast<UINT_PTR>(wParam));
    return 0;
  }
  return ui::CSkinDialog::WindowProc(message, wParam, lParam);
}

}  // namespace player
