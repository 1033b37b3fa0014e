// The player window against a fake media service whose time moves only when
// the test moves it; the 500 ms timer is fired by sending its message.
#include <gtest/gtest.h>

#include <map>

#include "app/player/player_dlg.h"
#include "platform/window.h"

using media::Mode;
using player::CPlayerDlg;
using player::SongRow;
using player::SongRows;

namespace {

// Stands in for the media service so the player window can be tested without sound, files or real
// time. A test builds the dialog with Make, which starts the chosen row, then moves the fake's
// position by hand or with Advance, and calls Tick so the dialog notices. Afterwards it compares
// the dialog's texts, row and buttons with the fake's state and its record of opens and seeks.
// Dialog and fixture share one fake, so its state can still be read once the dialog is gone.
class FakeMedia : public media::MediaService {
 public:
  std::map<std::string, uint64_t> lengths;  // ms by path; others fail to open
  std::string open;
  uint64_t pos = 0;
  Mode mode = Mode::NotReady;
  // Counts attempts, failed ones included, so tests can tell a restart of the same song from no
  // action and can spot retries.
  int opens = 0;
  // Records which seek was used as well as where to: a number for SeekMs, "start" or "end" for the
  // other two.
  std::vector<std::string> seeks;

  int Open(const std::string& path) override {
    ++opens;
    // The old song is closed before the path is looked up, so a failed open leaves nothing open.
    Close();
    if (!lengths.count(path)) return 1;
    open = path;
    pos = 0;
    mode = Mode::Stopped;
    return 0;
  }
  void Close() override {
    open.clear();
    mode = Mode::NotReady;
  }
  void Play() override {
    if (!open.empty()) mode = Mode::Playing;
  }
  void Pause() override {
    if (mode == Mode::Playing) mode = Mode::Paused;
  }
  void Resume() override {
    if (mode == Mode::Paused) mode = Mode::Playing;
  }
  void Stop() override {
    if (!open.empty()) mode = Mode::Stopped;
  }
  void SeekMs(uint64_t ms) override {
    seeks.push_back(std::to_string(ms));
    pos = ms;
    // A seek stops playback, as it does in SinkMediaService, so the dialog has to call Play again
    // to keep a song running. None of the seeks asks for an open song; a stray one is therefore
    // recorded and can be caught.
    mode = Mode::Stopped;
  }
  void SeekToStart() override {
    seeks.push_back("start");
    pos = 0;
    mode = Mode::Stopped;
  }
  void SeekToEnd() override {
    seeks.push_back("end");
    pos = Len();
    mode = Mode::Stopped;
  }
  // A listed song of length 0 still answers true with 0, which is how an unknown length looks to
  // the dialog.
  bool LengthMs(uint64_t* ms) override {
    if (open.empty()) return false;
    *ms = Len();
    return true;
  }
  bool PositionMs(uint64_t* ms) override {
    if (open.empty()) return false;
    *ms = pos;
    return true;
  }
  bool GetMode(Mode* m) override {
    if (open.empty()) return false;
    *m = mode;
    return true;
  }
  // An open path must be listed in lengths, otherwise at() throws.
  uint64_t Len() const { return open.empty() ? 0 : lengths.at(open); }
  // The song plays on for ms; at its end the device stops by itself.
  void Advance(uint64_t ms) {
    if (mode != Mode::Playing) return;
    pos += ms;
    // A song of length 0 never ends by itself. Otherwise the position is held at the length: 20000
    // ms into a 10000 ms song leaves pos at 10000 and the mode stopped.
    if (Len() > 0 && pos >= Len()) {
      pos = Len();
      mode = Mode::Stopped;
    }
  }
};

class Player : public ::testing::Test {
 protected:
  // Also called by tests in mid-run to get a fresh fake with empty records. A dialog made earlier
  // keeps the fake it was given.
  void SetUp() override {
    media = std::make_shared<FakeMedia>();
    // 20500 is no whole number of seconds, so the texts show that parts of a second are dropped:
    // 00:20.
    media->lengths = {{"/a.mp3", 10000}, {"/b.wav", 20500}, {"/c.mp3", 8000}, {"/unknown.wav", 0}};
  }
  // The row is set before EnsureInitialized because initializing already starts playing the
  // current row.
  std::unique_ptr<CPlayerDlg> Make(SongRows rows, int current) {
    auto d = std::make_unique<CPlayerDlg>(std::move(rows), CORVANE_BIN_DIR, media);
    d->SetCurrentIndex(current);
    d->EnsureInitialized();
    return d;
  }
  static SongRows Abc() {
    return {{"/a.mp3", "Alpha", "00:10", ""}, {"/b.wav", "Beta", "00:20", ""}, {"/c.mp3", "Gamma", "00:08", ""}};
  }
  // Hands the timer message straight to the window procedure, so the dialog reacts at the moment
  // the test chooses.
  static void Tick(CPlayerDlg& d) { d.WindowProc(WM_TIMER, player::PLAYER_TIMER_ID, 0); }
  // Playing (true) or stopped (false) face, as the buttons show it.
  static void ExpectButtons(CPlayerDlg& d, bool playing) {
    // With no buttons the loop would check nothing and pass.
    ASSERT_FALSE(d.m_aButtons.empty());
    for (auto* b : d.m_aButtons) {
      if (b->m_strName == "BUTTON_EXIT") continue;
      // Play is enabled only when stopped, the other buttons only while playing. Exit is left out
      // as it belongs to neither face.
      const bool on = b->m_strName == "BUTTON_PLAY" ? !playing : playing;
      EXPECT_EQ(b->isEnabled(), on) << b->m_strName;
    }
  }
  std::shared_ptr<FakeMedia> media;
};

}  // namespace

TEST_F(Player, StartsPlayingTheGivenRowAndStopsWithTheStoppedFace) {
  auto d = Make(Abc(), 1);
  EXPECT_EQ(media->open, "/b.wav");
  EXPECT_EQ(media->mode, Mode::Playing);
  EXPECT_EQ(d->m_strSongInfo, "Playing Beta...");
  ExpectButtons(*d, true);

  media->Advance(3500);
  Tick(*d);
  EXPECT_EQ(d->m_strTime, "00:03/00:20");

  d->OnButtonClicked("BUTTON_STOP");
  // Stop closes the song in the service instead of just halting it, so Play has to open the file
  // again.
  EXPECT_TRUE(media->open.empty());
  EXPECT_EQ(d->m_strSongInfo, "Stop at Beta");
  EXPECT_EQ(d->m_strTime, "00:00/00:20");
  ExpectButtons(*d, false);
  // The timer runs on but does nothing while stopped.
  Tick(*d);
  EXPECT_EQ(d->m_strTime, "00:00/00:20");
  EXPECT_EQ(d->CurrentIndex(), 1);

  d->OnButtonClicked("BUTTON_PLAY");
  ExpectButtons(*d, true);
  EXPECT_EQ(media->open, "/b.wav");
}

TEST_F(Player, TimeTextAndNextSongFromOneSecondBeforeTheEnd) {
  auto d = Make(Abc(), 0);  // 10 s
  // Whole seconds decide: 8999 ms counts as 8 and stays, 9000 ms counts as 9, one less than the
  // length of 10, and moves on. The text is still that of the old song, as the new one has had no
  // tick yet.
  struct Step {
    uint64_t pos;
    const char* time;
    int row;
  } steps[] = {{0, "00:00/00:10", 0}, {8999, "00:08/00:10", 0}, {9000, "00:09/00:10", 1}};
  for (const Step& s : steps) {
    // The steps are meant for row 0; after an early move to the next row the remaining ones would
    // measure another song.
    if (d->CurrentIndex() != 0) break;
    media->pos = s.pos;
    Tick(*d);
    EXPECT_EQ(d->m_strTime, s.time) << s.pos;
    EXPECT_EQ(d->CurrentIndex(), s.row) << s.pos;
  }
  EXPECT_EQ(media->open, "/b.wav");
  EXPECT_EQ(media->pos, 0u);
}

TEST_F(Player, TheLastRowStartsAgainAtItsEnd) {
  auto d = Make(Abc(), 2);
  const int opens = media->opens;
  // 7200 ms are 7 whole seconds of 8, which already counts as the end. With no row after it the
  // last row is opened anew, and the Next button does the same.
  media->Advance(7200);
  Tick(*d);
  EXPECT_EQ(d->CurrentIndex(), 2);
  EXPECT_EQ(media->opens, opens + 1);
  EXPECT_EQ(media->open, "/c.mp3");
  EXPECT_EQ(media->pos, 0u);
  EXPECT_EQ(media->mode, Mode::Playing);
  d->OnButtonClicked("BUTTON_NEXT");
  EXPECT_EQ(d->CurrentIndex(), 2);
  EXPECT_EQ(media->opens, opens + 2);
}

TEST_F(Player, FiveSecondSteps) {
  // The limits are worked out in whole seconds. Rewind at 5 s lands exactly on 0 and seeks to the
  // start, while 4999 ms counts as 4 and goes to the previous row. Forward at 5 s of 10 hits the
  // end exactly; at 6 s it would pass it and takes the next row.
  struct Case {
    const char* button;
    int row;
    uint64_t pos;
    int wantRow;
    const char* wantSeek;  // "" when the row changes instead
  } cases[] = {
      {"BUTTON_REWIND", 1, 12000, 1, "7000"},
      {"BUTTON_REWIND", 1, 4999, 0, ""},    // within the first 5 s: previous song
      {"BUTTON_REWIND", 0, 3000, 0, ""},    // row 0: the first song starts again
      {"BUTTON_REWIND", 1, 5000, 1, "start"},
      {"BUTTON_FORWARD", 0, 4000, 0, "9000"},
      {"BUTTON_FORWARD", 0, 5000, 0, "end"},  // 5 + 5 = the length: seek to the end
      {"BUTTON_FORWARD", 0, 6000, 1, ""},   // within the last 5 s: next song
      {"BUTTON_PREVIOUS", 0, 1000, 0, ""},
      {"BUTTON_NEXT", 1, 1000, 2, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    auto d = Make(Abc(), c.row);
    media->pos = c.pos;
    // Read after Make, so the open done by starting the dialog is not counted.
    const int opens = media->opens;
    d->OnButtonClicked(c.button);
    EXPECT_EQ(d->CurrentIndex(), c.wantRow) << c.button << " " << c.pos;
    EXPECT_EQ(media->mode, Mode::Playing) << c.button << " " << c.pos;
    if (*c.wantSeek) {
      // Exactly one seek and no new open: the step stays within the song already open.
      ASSERT_EQ(media->seeks.size(), 1u) << c.button << " " << c.pos;
      EXPECT_EQ(media->seeks[0], c.wantSeek) << c.button << " " << c.pos;
      EXPECT_EQ(media->opens, opens);
    } else {
      EXPECT_TRUE(media->seeks.empty()) << c.button << " " << c.pos;
      EXPECT_EQ(media->opens, opens + 1) << c.button << " " << c.pos;
      EXPECT_EQ(media->pos, 0u);
    }
  }
}

TEST_F(Player, PauseTwiceResumes) {
  auto d = Make(Abc(), 0);
  d->OnButtonClicked("BUTTON_PAUSE");
  EXPECT_EQ(media->mode, Mode::Paused);
  // Set by hand because Advance does nothing while paused.
  media->pos = 4000;
  Tick(*d);  // paused: no advance, no text
  EXPECT_EQ(d->CurrentIndex(), 0);
  d->OnButtonClicked("BUTTON_PAUSE");
  EXPECT_EQ(media->mode, Mode::Playing);
  EXPECT_EQ(media->pos, 4000u);
}

TEST_F(Player, AutoAdvanceOnlyAtTheEndOfASongWithALength) {
  // Length unknown: ticks never move on, however the position stands.
  {
    auto d = Make({{"/unknown.wav", "Nolen", "", ""}, {"/a.mp3", "Alpha", "", ""}}, 0);
    // Position and length are both 0 here, so a bare "position has reached the length" test would
    // be true at once; length 0 must count as unknown.
    for (int i = 0; i < 3; ++i) Tick(*d);
    EXPECT_EQ(d->CurrentIndex(), 0);
    EXPECT_EQ(media->open, "/unknown.wav");
    EXPECT_EQ(media->opens, 1);
  }
  // A song that ends between two ticks (the last second never seen) goes on.
  {
    SetUp();
    auto d = Make(Abc(), 0);
    media->Advance(20000);
    // The device has stopped by itself, but the dialog learns of it only at the next tick and must
    // take it for the end of the song.
    EXPECT_EQ(media->mode, Mode::Stopped);
    Tick(*d);
    EXPECT_EQ(d->CurrentIndex(), 1);
    EXPECT_EQ(media->open, "/b.wav");
  }
  // Stopped by the user at the end: it stays stopped.
  {
    SetUp();
    auto d = Make(Abc(), 0);
    media->Advance(20000);
    d->OnButtonClicked("BUTTON_STOP");
    Tick(*d);
    EXPECT_EQ(d->CurrentIndex(), 0);
    EXPECT_TRUE(media->open.empty());
  }
}

TEST_F(Player, AnUnreadableSongIsToldOnceAndNotRetried) {
  auto d = Make({{"/a.mp3", "Alpha", "", ""}, {"/broken.mp3", "Broken", "", ""}}, 1);
  EXPECT_EQ(media->opens, 1);
  EXPECT_EQ(d->m_strSongInfo, "Cannot play Broken");
  ExpectButtons(*d, false);
  // Without a memory of the failure, each tick could try the file again and repeat the message.
  for (int i = 0; i < 4; ++i) Tick(*d);
  EXPECT_EQ(media->opens, 1);
  EXPECT_EQ(d->CurrentIndex(), 1);

  // From a playing song, a failed open of the next row leaves the stopped face.
  d->OnButtonClicked("BUTTON_PREVIOUS");
  ExpectButtons(*d, true);
  d->OnButtonClicked("BUTTON_NEXT");
  ExpectButtons(*d, false);
  EXPECT_TRUE(media->open.empty());
}

TEST_F(Player, EmptyListAndExit) {
  auto d = Make({}, 0);
  EXPECT_EQ(media->opens, 0);
  for (const char* b : {"BUTTON_PLAY", "BUTTON_PAUSE", "BUTTON_STOP", "BUTTON_REWIND", "BUTTON_FORWARD",
                        "BUTTON_PREVIOUS", "BUTTON_NEXT"})
    d->OnButtonClicked(b);
  Tick(*d);
  EXPECT_EQ(media->opens, 0);
  d->OnButtonClicked("BUTTON_EXIT");
  EXPECT_EQ(d->result(), IDOK);
}

TEST_F(Player, ClosingTheWindowClosesTheSong) {
  {
    auto d = Make(Abc(), 0);
    // The inner block destroys the dialog while the fixture still holds the fake, so the closing
    // can be seen afterwards.
    EXPECT_EQ(media->open, "/a.mp3");
  }
  EXPECT_TRUE(media->open.empty());
}

TEST_F(Player, MciPlayerWithNoOpenSongDoesNothing) {
  player::CMciPlayer p(media);
  EXPECT_NE(p.Open("/missing.mp3"), 0);
  EXPECT_FALSE(p.IsOpen());
  media->open = "/a.mp3";  // the service would answer; the closed player must not ask
  media->mode = Mode::Stopped;
  p.Play();
  p.Pause();
  p.Resume();
  p.Stop();
  p.Seek(3);
  EXPECT_EQ(media->mode, Mode::Stopped);
  EXPECT_TRUE(media->seeks.empty());
  EXPECT_EQ(p.GetLength(), 0u);
  EXPECT_EQ(p.GetPosition(), 0u);
  EXPECT_FALSE(p.IsPlaying());
  p.Close();
  // The player never opened a song of its own, so its Close must not reach the service and shut
  // this one.
  EXPECT_EQ(media->open, "/a.mp3");

  ASSERT_EQ(p.Open("/b.wav"), 0);
  EXPECT_EQ(p.Length(), 20u);
  // Seconds become milliseconds, with the two ends treated apart: 0 seeks to the start, 20 equals
  // the length and seeks to the end, and 25 is held there too.
  for (unsigned s : {0u, 7u, 20u, 25u}) p.Seek(s);
  EXPECT_EQ(media->seeks, (std::vector<std::string>{"start", "7000", "end", "end"}));
}
