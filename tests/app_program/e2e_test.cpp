// The program with the real control on the software CD recorders: start-up
// and its failure paths, help, and a whole session: add WAV and MP3 songs,
// save and open the list, test-burn, stop a burn, burn; the image is read
// with cd-info and cd-paranoia.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QRadioButton>
#include <cstring>

#include "app/program/app.h"
#include "app/program/burn_dlg.h"
#include "app/program/main_dlg.h"
#include "control/corvane.h"
#include "decoding/mp3source/mp3_file_source.h"
#include "engine/core/audio_file.h"
#include "engine/engine.h"
#include "support/support.h"
#include "tests/app_program/e2e.h"
#include "tests/app_program/fakes.h"

namespace {

using apptest::FakeSeams;
using testsupport::Bytes;

const std::string kProgram = std::string(CORVANE_BIN_DIR) + "/halvetta";

// Runs the burn dialog's job to its end on the real loop (the platform
// timer and the control's messages drive it).
void WaitForEnd(CBurnDlg& dlg) {
  if (!dlg.IsBurning()) return;
  QEventLoop loop;
  dlg.m_onJobEnded = [&loop] { loop.quit(); };
  loop.exec();
  dlg.m_onJobEnded = nullptr;
}

std::string Status(CBurnDlg& dlg) { return dlg.m_labelStatus->text().toStdString(); }

// Stops the burn from inside the control's first progress message that
// reports written sectors, so the stop lands mid-burn.
class StoppingBurnDlg : public CBurnDlg {
 public:
  using CBurnDlg::CBurnDlg;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_JOB_NOTIFY && wParam == 2 && lParam != 0 && !m_bStopped &&
        reinterpret_cast<const JobProgressView*>(lParam)->sectorsDone > 0) {
      m_bStopped = true;
      OnStop();
    }
    return CBurnDlg::WindowProc(message, wParam, lParam);
  }
  bool m_bStopped = false;
};

Bytes Pcm(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

// The project's decoder, as the recording reads an MP3 song: from the
// audio data the probe finds, for the playing time it announces.
Bytes DecodeMp3(const std::string& path) {
  RegisterMp3Decoding();
  int64_t offset = 0, length = 0;
  if (ProbeAudioFile(path.c_str(), 8, &offset, &length) != 0 || length <= 0) return {};
  Bytes pcm(static_cast<size_t>(length));
  try {
    CMp3FileSource source(path.c_str(), offset, length);
    for (size_t done = 0; done < pcm.size();) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(CMp3FileSource::kPcmBytes, pcm.size() - done));
      if (source.Read(pcm.data() + done, n) != 1) return {};
      done += n;
    }
  } catch (MSGVEC* e) {
    FreeEngineError(e);
    return {};
  }
  return pcm;
}

bool AllZero(const Bytes& b, size_t from) {
  for (size_t i = from; i < b.size(); ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(Startup, FailurePathsEndWithoutAWindow) {
  struct Case {
    const char* what;
    const char* module;
    const char* refusedPrefix;
    CMainApp::Outcome outcome;
  } cases[] = {
      {"control library missing", "NOSUCHCONTROL.OCX", "", CMainApp::Outcome::NoControl},
      {"registration failing", "CORVANE.OCX", "CLSID", CMainApp::Outcome::RegistrationFailed},
  };
  for (const Case& c : cases) {
    FakeSeams seams;
    platform::SetRegistryRefusedPrefix(c.refusedPrefix);
    CMainApp app(kProgram);
    app.m_strControlModule = c.module;
    EXPECT_FALSE(app.InitInstance());
    platform::SetRegistryRefusedPrefix("");
    EXPECT_EQ(app.m_outcome, c.outcome) << c.what;
    EXPECT_TRUE(seams.m_dialogs.empty()) << c.what;
    EXPECT_TRUE(seams.m_boxes.empty()) << c.what;
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << c.what;
  }
}

TEST(Startup, RegistersAndRunsTheMainDialog) {
  // A module without the registration export: start-up goes on without
  // registering (here the control was registered by an earlier start).
  for (const char* module : {"CORVANE.OCX", "WNASPI32"}) {
    FakeSeams seams;
    std::string recorder;
    seams.m_onModal = [&recorder](QDialog& d) {
      if (auto* main = dynamic_cast<CMainDlg*>(&d)) recorder = main->m_strRecorderName;
      return QDialog::Accepted;
    };
    CMainApp app(kProgram);
    app.m_strControlModule = module;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.m_outcome, CMainApp::Outcome::MainDialogRan) << module;
    EXPECT_EQ(seams.m_dialogs, std::vector<std::string>{"Dunmere"}) << module;
    EXPECT_EQ(recorder, "CORVANE MCD-RW16-1040") << module;
  }
}

TEST(Startup, HelpOpensThePagesBesideTheProgram) {
  FakeSeams seams;
  CMainApp app(kProgram);
  seams.m_onModal = [](QDialog& d) {
    static_cast<CMainDlg&>(d).OnButtonClicked("SKIN_BUTTON_HELP");
    return QDialog::Accepted;
  };
  app.InitInstance();
  EXPECT_EQ(app.m_pszHelpFilePath, kProgram + ".chm");
  app.WinHelp(7, HELP_INDEX);
  app.WinHelp(0x20066, HELP_CONTEXT);
  app.WinHelp(424242, HELP_CONTEXT);
  ASSERT_EQ(seams.m_urls.size(), 4u);
  EXPECT_EQ(seams.m_urls[0], kProgram + ".chm/131174.html");
  EXPECT_EQ(seams.m_urls[1], kProgram + ".chm/index.html");  // not HELP_CONTEXT: context 0
  EXPECT_EQ(seams.m_urls[2], kProgram + ".chm/131174.html");
  EXPECT_EQ(seams.m_urls[3], kProgram + ".chm/index.html");  // no page of its own
  for (const std::string& u : seams.m_urls) EXPECT_TRUE(testsupport::ReadFileText(u).find("<h1>") != std::string::npos);
  // A folder named with ".HLP" is renamed too.
  CMainApp other("/opt/x.HLP/halvetta");
  FakeSeams quiet;
  quiet.m_onModal = [](QDialog&) { return QDialog::Accepted; };
  other.InitInstance();
  EXPECT_EQ(other.m_pszHelpFilePath, "/opt/x.chm/halvetta.chm");
}

TEST(Session, SongsSavedOpenedTestBurnedStoppedAndBurned) {
  REQUIRE_TOOL("sox");
  REQUIRE_TOOL("lame");
  REQUIRE_TOOL("cd-info");
  REQUIRE_TOOL("cd-paranoia");
  testsupport::TempDir dir("halvetta-session");
  const std::string wav1 = dir / "First Song.wav", wav2 = dir / "second.wav", tone = dir / "tone.wav",
                    mp3 = dir / "Third.mp3";
  ASSERT_EQ(testsupport::Run("sox -q -n -r 44100 -b 16 -c 2 " + testsupport::ShellQuote(wav1) +
                             " synth 3.3 sine 440 sine 554 gain -6").status, 0);
  ASSERT_EQ(testsupport::Run("sox -q -n -r 44100 -b 16 -c 2 " + testsupport::ShellQuote(wav2) +
                             " synth 2.5 pluck C4 pluck E4 gain -3").status, 0);
  ASSERT_EQ(testsupport::Run("sox -q -n -r 44100 -b 16 -c 2 " + testsupport::ShellQuote(tone) +
                             " synth 4 sine 330-660 sine 660-330 gain -6").status, 0);
  ASSERT_EQ(testsupport::Run("lame --quiet -b 160 " + testsupport::ShellQuote(tone) + " " +
                             testsupport::ShellQuote(mp3)).status, 0);
  const std::string drives = apptest::g_driveFolder;

  FakeSeams seams;
  std::vector<std::string> steps;
  seams.m_onModal = [&](QDialog& d) {
    auto* burn = dynamic_cast<CBurnDlg*>(&d);
    if (burn != nullptr) {
      // Burn Now from the main window's Burn button: drive A.
      burn->SetDriveIndex(0);
      burn->OnInitDialog();
      if (steps.empty()) burn->m_radioTest->setChecked(true);
      burn->OnBurn();
      WaitForEnd(*burn);
      steps.push_back(Status(*burn));
      return QDialog::Accepted;
    }
    auto* main = dynamic_cast<CMainDlg*>(&d);
    if (main == nullptr) return QDialog::Rejected;
    EXPECT_EQ(main->m_nRecorderIndex, 1);
    seams.m_files.push_back({wav1, wav2, mp3});
    main->OnButtonClicked("SKIN_BUTTON_ADD");
    EXPECT_EQ(main->SongList().GetItemCount(), 3);
    EXPECT_TRUE(seams.m_boxes.empty());
    EXPECT_EQ(main->SongList().GetItemText(0, 0), "First Song");
    EXPECT_EQ(main->SongList().GetItemText(0, 1), "00:03");
    EXPECT_EQ(main->SongList().GetItemText(2, 1), "00:04");
    seams.m_files.push_back({dir / "mix"});
    main->OnButtonClicked("SKIN_BUTTON_SAVE");
    main->OnButtonClicked("SKIN_BUTTON_NEW");
    EXPECT_EQ(main->SongList().GetItemCount(), 0);
    seams.m_files.push_back({dir / "mix.BFL"});
    main->OnButtonClicked("SKIN_BUTTON_OPEN");
    EXPECT_EQ(main->SongList().GetItemCount(), 3);
    EXPECT_EQ(main->SongList().GetItemText(2, 2), mp3);

    // Test burn: the disc stays blank, nothing is written out.
    main->OnButtonClicked("SKIN_BUTTON_BURN");
    EXPECT_TRUE(testsupport::ReadFileBytes(drives + "/discA.cue").empty());

    // Stop during a burn on drive B: no image that looks complete, the
    // drive answers and is unlocked again.
    {
      StoppingBurnDlg stop(main);
      stop.SetDriveIndex(1);
      stop.OnInitDialog();
      stop.OnBurn();
      WaitForEnd(stop);
      EXPECT_TRUE(stop.m_bStopped);
      steps.push_back(Status(stop));
      EXPECT_TRUE(testsupport::ReadFileBytes(drives + "/discB.cue").empty());
      EXPECT_EQ(main->Burner().GetDriveCount(), 2);
      // The stopped recorder has ejected its disc: not ready, but no job holds it.
      EXPECT_EQ(main->Burner().IsDiscBlank(main->Burner().GetDriveID(1)), CV_ERR_NOT_READY);
    }

    // The burn.
    main->OnButtonClicked("SKIN_BUTTON_BURN");
    return QDialog::Accepted;
  };
  CMainApp app(kProgram);
  app.InitInstance();
  ASSERT_EQ(app.m_outcome, CMainApp::Outcome::MainDialogRan);
  EXPECT_EQ(steps, (std::vector<std::string>{"Completed", "Stopped", "Completed"}));
  for (const auto& b : seams.m_boxes) ADD_FAILURE() << b.text;

  // The image as cd-info reads it: three audio tracks.
  const auto info = testsupport::Run("cd " + testsupport::ShellQuote(drives) +
                                     " && cd-info --no-device-info --no-cddb --quiet discA.cue");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("  3: "), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("  4: "), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("audio"), std::string::npos);

  // Every track as cd-paranoia rips it: the song, then silence (the rest of
  // the last sector and the next track's pause).
  const Bytes songs[3] = {Pcm(testsupport::ReadFileBytes(wav1)), Pcm(testsupport::ReadFileBytes(wav2)),
                          DecodeMp3(mp3)};
  for (int track = 1; track <= 3; ++track) {
    SCOPED_TRACE(track);
    const std::string out = dir / ("rip" + std::to_string(track) + ".wav");
    const auto rip = testsupport::Run("cd " + testsupport::ShellQuote(drives) + " && cd-paranoia -q -d discA.cue " +
                                      std::to_string(track) + " " + testsupport::ShellQuote(out));
    ASSERT_EQ(rip.status, 0) << rip.output;
    const Bytes got = Pcm(testsupport::ReadFileBytes(out));
    const Bytes& want = songs[track - 1];
    ASSERT_FALSE(want.empty());
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "track " << track << " differs";
    EXPECT_TRUE(AllZero(got, want.size()));
    EXPECT_LT(got.size() - want.size(), size_t(2352) * (track < 3 ? 151 : 1));
  }
}

}  // namespace
