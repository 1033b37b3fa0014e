// The control's jobs on the software CD drive, in process: the test thread
// is the host's user-interface thread and owns the host window, so every
// progress message the job sends waits until the test pumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/support.h"
#include "control/corvane.h"
#include "control/fixtures.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "support/dispatch.h"

namespace {

std::string g_dir, g_songA, g_songB, g_songC, g_mp3;

std::string Slurp(const std::string& path) { return testsupport::ReadFileText(path); }

uint32_t Le32At(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// One drive set for the whole process (the ASPI layer reads it once).
class Drives : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = fixtures::TempDir();
    fixtures::Wave a;
    a.dataBytes = 2352 * 300 + 1000;  // ends inside a sector
    fixtures::Wave b;
    b.dataBytes = 176400 * 2;
    b.seed = 1;
    g_songA = fixtures::WriteFile(g_dir + "/a.wav", fixtures::WaveBytes(a));
    g_songB = fixtures::WriteFile(g_dir + "/b.wav", fixtures::WaveBytes(b));
    fixtures::Wave c;
    c.dataBytes = 176400 * 4;
    c.seed = 2;
    g_songC = fixtures::WriteFile(g_dir + "/c.wav", fixtures::WaveBytes(c));
    // An MP3 song made by an outside encoder.
    g_mp3 = g_dir + "/c.mp3";
    REQUIRE_TOOL("lame");
    ASSERT_EQ(std::system(("lame --quiet -b 128 " + g_songC + " " + g_mp3 + " 2>/dev/null").c_str()), 0)
        << "lame could not make the MP3 song";
    const std::string ini = fixtures::WriteFile(
        g_dir + "/drives.ini",
        "[drive]\naddress = 0:5\nkind = reader\nproduct = CDROM-READER\nmedium = wav:" + g_songA +
            "," + g_songB +
            "\n\n[drive]\naddress = 0:6\nkind = reader\nproduct = CDROM-BAD\nmedium = wav:" +
            g_songA + "," + g_songB + "\nread-errors = 100-140\n\n"
            "[drive]\naddress = 1:2\nkind = recorder\nmedium = blank74\n\n"
            "[drive]\naddress = 1:3\nkind = recorder\nmedium = blank74\nimage = " + g_dir +
            "/burned\n");
    setenv("CORVANE_ASPI_PROVIDERS", ("swdrive:" + ini).c_str(), 1);
    platform::SetRegistryPath(g_dir + "/registry");
    module_ = LoadLibrary(CORVANE_MODULE);
    ASSERT_NE(module_, nullptr);
    auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module_, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  HMODULE module_ = nullptr;
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Drives);

struct Note {
  intptr_t stage;
  intptr_t data;
  JobProgressView progress;
};
std::vector<Note> g_notes;

// Counts what other threads (the job) send or post to the test thread's
// queue, so the test waits for the job's next message instead of for time.
struct QueueWatch {
  std::mutex m;
  std::condition_variable cv;
  uint64_t arrivals = 0;
  std::thread::id owner;
};
QueueWatch g_watch;

void WatchQueue() {
  g_watch.owner = std::this_thread::get_id();
  platform::SetWakeHook([] {
    if (std::this_thread::get_id() == g_watch.owner) return;  // own timers and posts
    std::lock_guard<std::mutex> lock(g_watch.m);
    ++g_watch.arrivals;
    g_watch.cv.notify_all();
  });
}
uint64_t Arrivals() {
  std::lock_guard<std::mutex> lock(g_watch.m);
  return g_watch.arrivals;
}
// Waits until a message from another thread arrived after `seen` were counted.
void WaitForArrival(uint64_t seen) {
  std::unique_lock<std::mutex> lock(g_watch.m);
  g_watch.cv.wait(lock, [seen] { return g_watch.arrivals != seen; });
}

LRESULT HostProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_JOB_NOTIFY) return 0;
  Note n{static_cast<intptr_t>(w), l, {}};
  if ((w == 2 || w == 4) && l != 0) n.progress = *reinterpret_cast<const JobProgressView*>(l);
  g_notes.push_back(n);
  return 0;
}

class Job : public ::testing::Test {
 protected:
  void SetUp() override {
    g_notes.clear();
    ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&ctrl_)),
              S_OK);
    WatchQueue();
    ASSERT_EQ(Long(DISPID_CV_GETDRIVECOUNT, {}), 4) << "the software drives are not reachable through the ASPI layer";
    host_ = CreateMessageWindow(&HostProc, nullptr);
    reader_ = Long(DISPID_CV_GETDRIVEID, {VariantFromLong(0)});
    badReader_ = Long(DISPID_CV_GETDRIVEID, {VariantFromLong(1)});
    recorder_ = Long(DISPID_CV_GETDRIVEID, {VariantFromLong(2)});
    burner_ = Long(DISPID_CV_GETDRIVEID, {VariantFromLong(3)});  // the one real burn
  }
  void TearDown() override {
    if (ctrl_ != nullptr) {
      WaitIdle();
      ctrl_->Release();
    }
    if (host_ != 0) DestroyWindow(host_);
    platform::SetTimerRefusal(false);
    platform::SetMessageBoxHook(nullptr);
    platform::SetWakeHook(nullptr);
  }

  LONG Long(DISPID id, std::vector<VARIANT> args) {
    return testsupport::CallLong(ctrl_, id, std::move(args));
  }
  LONG Prop(DISPID id) { return testsupport::LongProperty(ctrl_, id); }
  LONG RipWave(LONG drive, const std::string& out, LONG track, HWND window) {
    return Long(DISPID_CV_RIPWAVE, {VariantFromLong(drive), VariantFromUtf8(out),
                                    VariantFromLong(track), VariantFromLong(LONG(window))});
  }
  LONG Status() {
    return Long(DISPID_CV_STATUS, {VariantFromLong(0), VariantFromLong(0), VariantFromLong(0)});
  }
  // Handles messages until `done` holds, waiting for the job's next message
  // in between.
  template <typename Done>
  void PumpUntil(Done done) {
    for (;;) {
      const uint64_t seen = Arrivals();
      platform::ProcessPendingMessages();
      if (done()) return;
      WaitForArrival(seen);
    }
  }
  // Pumps until a note ends the job (255 or a code other than -99).
  bool PumpUntilEnd() {
    PumpUntil([] {
      for (const Note& n : g_notes)
        if (n.stage == 255 || (n.stage < 0 && n.stage != -99)) return true;
      return false;
    });
    return true;
  }
  // The job is over once a drive method on its drive no longer answers -1004
  // (its thread posts the end of the job to the control's window).
  bool WaitIdle() {
    PumpUntil([this] {
      return Long(DISPID_CV_DEVICEREADY, {VariantFromLong(reader_)}) != CV_ERR_JOB_RUNNING &&
             Long(DISPID_CV_DEVICEREADY, {VariantFromLong(badReader_)}) != CV_ERR_JOB_RUNNING &&
             Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)}) != CV_ERR_JOB_RUNNING &&
             Long(DISPID_CV_DEVICEREADY, {VariantFromLong(burner_)}) != CV_ERR_JOB_RUNNING;
    });
    return true;
  }
  // The audio of track 1 as the drive holds it: song A padded to whole sectors.
  static std::string TrackOneAudio() {
    std::string pcm = Slurp(g_songA).substr(44);
    pcm.resize((pcm.size() + 2351) / 2352 * 2352, '\0');
    return pcm;
  }

  IDispatch* ctrl_ = nullptr;
  HWND host_ = 0;
  LONG reader_ = 0, badReader_ = 0, recorder_ = 0, burner_ = 0;
};

TEST_F(Job, DriveMethodsAnswerForEachDrive) {
  struct Case {
    DISPID id;
    LONG drive;
    LONG expected;
  } cases[] = {
      {DISPID_CV_GETDEVICETYPE, reader_, 5},
      {DISPID_CV_GETDEVICETYPE, recorder_, 4},
      {DISPID_CV_DEVICEREADY, reader_, 0},
      {DISPID_CV_DEVICEREADY, recorder_, 0},
      {DISPID_CV_ISDISCBLANK, recorder_, 1},  // a blank disc: a known state
      {DISPID_CV_LOCKDRIVE, recorder_, 0},
      {DISPID_CV_UNLOCKDRIVE, recorder_, 0},
      {DISPID_CV_GETPRODUCTID, reader_, 12},  // "CDROM-READER"
      {DISPID_CV_GETTOPBURNSPEED, reader_, CV_ERR_NO_DRIVE},
      // -1 (an unfilled table entry) and adapter 0xFF name no drive, even
      // though the engine's lookup reads that adapter as "any".
      {DISPID_CV_DEVICEREADY, -1, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETDEVICETYPE, 0x00FF0500, CV_ERR_NO_DRIVE},
      {DISPID_CV_GETVENDORID, 0x01FF0000, CV_ERR_NO_DRIVE},
      {DISPID_CV_LOCKDRIVE, -1, CV_ERR_NO_DRIVE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Long(c.id, {VariantFromLong(c.drive)}), c.expected) << c.id << " " << c.drive;
  Long(DISPID_CV_GETPRODUCTID, {VariantFromLong(reader_)});
  VARIANT text;
  VariantInit(&text);
  InvokeById(ctrl_, DISPID_CV_STRBUF, DISPATCH_PROPERTYGET, {}, &text);
  EXPECT_EQ(Utf8FromBstr(text.bstrVal), "CDROM-READER");
  VariantClear(&text);
  const LONG top = Long(DISPID_CV_GETTOPBURNSPEED, {VariantFromLong(recorder_)});
  EXPECT_GE(top, 0);
  EXPECT_EQ(Prop(DISPID_CV_TOPBURNSPEED), top);
  // The tray of the no-drive id is nobody's: the first drive keeps its disc.
  Long(DISPID_CV_OPENTRAY, {VariantFromLong(-1)});
  EXPECT_EQ(Long(DISPID_CV_DEVICEREADY, {VariantFromLong(reader_)}), 0);
}

TEST_F(Job, RipWaveReportsProgressAndWritesTheTrackByteForByte) {
  const std::string out = g_dir + "/track1.wav";
  ASSERT_EQ(RipWave(reader_, out, 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  ASSERT_GE(g_notes.size(), 3u);
  EXPECT_EQ(g_notes.front().stage, 4);
  EXPECT_EQ(g_notes.front().progress.sectorsTotal, 301);
  EXPECT_EQ(g_notes.back().stage, 255);
  EXPECT_EQ(g_notes.back().data, 4);
  EXPECT_EQ(g_notes[g_notes.size() - 2].progress.sectorsDone, 301);
  EXPECT_EQ(Status(), 0);
  const std::string ripped = Slurp(out);
  const std::string audio = TrackOneAudio();
  ASSERT_EQ(ripped.size(), 44 + audio.size());
  EXPECT_EQ(ripped.substr(44), audio);
  EXPECT_EQ(Le32At(ripped, 40), audio.size());
  EXPECT_EQ(Le32At(ripped, 4), audio.size() + 36);
  platform::ProcessPendingMessages();
  EXPECT_EQ(platform::NextTimerDelayMs(), -1);  // the progress timer stopped with the job
}

TEST_F(Job, ASecondStartIsRefusedAndLeavesTheFirstJobAlone) {
  const std::string out = g_dir + "/first.wav";
  ASSERT_EQ(RipWave(reader_, out, 1, host_), 1);
  // The job now waits in its first progress message: nothing is pumped yet.
  const std::string song = g_songB;
  Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(song)});  // the track list is not the rip's
  EXPECT_EQ(RipWave(reader_, g_dir + "/second.wav", 2, 0), CV_ERR_JOB_RUNNING);
  EXPECT_EQ(Long(DISPID_CV_RIPMP3, {VariantFromLong(reader_), VariantFromUtf8(g_dir + "/x.mp3"),
                                    VariantFromLong(1), VariantFromLong(0)}),
            CV_ERR_JOB_RUNNING);
  EXPECT_EQ(Long(DISPID_CV_SENDTOBURNER, {VariantFromLong(recorder_), VariantFromUtf8("T"),
                                          VariantFromLong(255), VariantFromLong(1),
                                          VariantFromLong(0)}),
            CV_ERR_JOB_RUNNING);
  for (DISPID id : {DISPID_CV_DEVICEREADY, DISPID_CV_ISDISCBLANK, DISPID_CV_LOCKDRIVE,
                    DISPID_CV_UNLOCKDRIVE})
    EXPECT_EQ(Long(id, {VariantFromLong(reader_)}), CV_ERR_JOB_RUNNING) << id;
  EXPECT_EQ(Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)}), 0);  // another drive
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_notes.back().stage, 255);  // the first job went on to its end
  EXPECT_EQ(Slurp(out).substr(44), TrackOneAudio());
  EXPECT_EQ(Slurp(g_dir + "/second.wav"), "");
}

TEST_F(Job, SendMessageHoldsTheJobUntilTheHostLoopRuns) {
  const uint64_t seen = Arrivals();
  ASSERT_EQ(RipWave(reader_, g_dir + "/held.wav", 1, host_), 1);
  WaitForArrival(seen);  // the job's first message waits for this thread
  EXPECT_EQ(Status(), 4);
  EXPECT_EQ(Prop(DISPID_CV_SECTOR), 0);  // blocked in the first message
  EXPECT_TRUE(g_notes.empty());
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_GT(g_notes.size(), 2u);
}

TEST_F(Job, AbortJobMidRipGivesMinus100AndTheDriveStaysUsable) {
  const uint64_t seen = Arrivals();
  ASSERT_EQ(RipWave(reader_, g_dir + "/aborted.wav", 2, host_), 1);
  WaitForArrival(seen);  // the job waits in its first message; the abort comes before its next event
  Long(DISPID_CV_ABORTJOB, {});
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  bool sawStage = false;
  for (const Note& n : g_notes) sawStage = sawStage || (n.stage == -99 && n.data == 0);
  EXPECT_TRUE(sawStage);
  EXPECT_EQ(g_notes.back().stage, -100);
  EXPECT_EQ(Status(), JOB_STAGE_ABORTED);
  platform::ProcessPendingMessages();
  EXPECT_EQ(platform::NextTimerDelayMs(), -1);
  // The file keeps what was read, and its header claims no more.
  const std::string partial = Slurp(g_dir + "/aborted.wav");
  ASSERT_GE(partial.size(), 44u);
  EXPECT_EQ(Le32At(partial, 40), partial.size() - 44);
  // The next job starts from fresh progress and runs to its end.
  g_notes.clear();
  ASSERT_EQ(RipWave(reader_, g_dir + "/after.wav", 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, 255);
  EXPECT_EQ(Slurp(g_dir + "/after.wav").substr(44), TrackOneAudio());
}

TEST_F(Job, ADestroyedHostWindowDoesNotHangTheJob) {
  HWND gone = CreateMessageWindow(&HostProc, nullptr);
  ASSERT_EQ(RipWave(reader_, g_dir + "/nohost.wav", 1, gone), 1);
  DestroyWindow(gone);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Slurp(g_dir + "/nohost.wav").substr(44), TrackOneAudio());
}

TEST_F(Job, DestroyingTheControlDuringAJobEndsCleanly) {
  const uint64_t seen = Arrivals();
  ASSERT_EQ(RipWave(reader_, g_dir + "/dtor.wav", 2, host_), 1);
  WaitForArrival(seen);  // the job waits in a message to this thread's window
  ctrl_->Release();
  ctrl_ = nullptr;
  // A new control finds the drives again and works.
  ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&ctrl_)),
            S_OK);
  EXPECT_EQ(Long(DISPID_CV_GETDRIVECOUNT, {}), 4);
  g_notes.clear();
  ASSERT_EQ(RipWave(reader_, g_dir + "/again.wav", 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, 255);
}

TEST_F(Job, TwoControlsShareTheEngineUntilTheLastGoes) {
  IDispatch* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(InvokeById(second, DISPID_CV_GETDRIVECOUNT, DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 4);
  second->Release();  // the first control's drives stay usable
  ASSERT_EQ(RipWave(reader_, g_dir + "/shared.wav", 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, 255);
}

TEST_F(Job, RefusedTimerShowsTheMessageAndTheJobStillRuns) {
  std::string text;
  platform::SetMessageBoxHook([&](HWND, const std::string& t, const std::string&, UINT) {
    text = t;
    return IDOK;
  });
  platform::SetTimerRefusal(true);
  ASSERT_EQ(RipWave(reader_, g_dir + "/notimer.wav", 1, host_), 1);
  platform::SetTimerRefusal(false);
  EXPECT_EQ(text, "Encoder Control error: SetTimer failed.");
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, 255);
}

TEST_F(Job, RipFailuresAndRefusals) {
  // Unreadable sectors in the middle: the job ends with the read error and the
  // file's header claims exactly the audio written before it.
  ASSERT_EQ(RipWave(badReader_, g_dir + "/bad.wav", 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_LT(g_notes.back().stage, 0);
  EXPECT_NE(g_notes.back().stage, -99);
  const std::string bad = Slurp(g_dir + "/bad.wav");
  ASSERT_GE(bad.size(), 44u);
  EXPECT_EQ(Le32At(bad, 40), bad.size() - 44);
  EXPECT_LT(bad.size() - 44, TrackOneAudio().size());

  // A folder that does not exist: -109 from the job, and a later start works.
  g_notes.clear();
  ASSERT_EQ(RipWave(reader_, g_dir + "/missing/folder/x.wav", 1, host_), 1);
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, -109);
  ASSERT_TRUE(WaitIdle());
  platform::ProcessPendingMessages();
  EXPECT_EQ(platform::NextTimerDelayMs(), -1);  // a failed job stops the timer too
  struct Case {
    LONG drive;
    std::string out;
    LONG track;
    LONG expected;
  } cases[] = {
      {reader_, g_dir + "/t9.wav", 9, CV_ERR_NOT_FOUND},
      {reader_, g_dir + "/" + std::string(280, 'n'), 1, -109},
      {0x7F0000, g_dir + "/none.wav", 1, CV_ERR_NO_DRIVE},
  };
  for (const Case& c : cases) EXPECT_EQ(RipWave(c.drive, c.out, c.track, 0), c.expected);
}

TEST_F(Job, RipMp3RefusalsAbortAndALaterRip) {
  auto ripMp3 = [&](const std::string& out, LONG track) {
    return Long(DISPID_CV_RIPMP3, {VariantFromLong(reader_), VariantFromUtf8(out), VariantFromLong(track),
                                   VariantFromLong(LONG(host_))});
  };
  auto put = [&](DISPID id, LONG value) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(InvokeById(ctrl_, id, DISPATCH_PROPERTYPUT, {VariantFromLong(value)}, &r), S_OK);
  };
  auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
  struct Case {
    LONG bitrate, channels;
    std::string out;
  } refused[] = {
      {0, 2, g_dir + "/channels-only.mp3"},  // the writer refuses; no file is made
      {0, 0, g_dir + "/missing/folder/x.mp3"},
  };
  for (const Case& c : refused) {
    g_notes.clear();
    put(DISPID_CV_BITRATE, c.bitrate);
    put(DISPID_CV_CHANNELS, c.channels);
    ASSERT_EQ(ripMp3(c.out, 1), 1) << c.out;
    ASSERT_TRUE(PumpUntilEnd());
    EXPECT_EQ(g_notes.back().stage, -108) << c.out;
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(exists(c.out)) << c.out;
  }
  put(DISPID_CV_CHANNELS, 0);

  // An abort mid-rip: -100, and the cut stream does not stay behind.
  g_notes.clear();
  const std::string aborted = g_dir + "/aborted.mp3";
  const uint64_t seen = Arrivals();
  ASSERT_EQ(ripMp3(aborted, 2), 1);
  WaitForArrival(seen);
  Long(DISPID_CV_ABORTJOB, {});
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_notes.back().stage, -100);
  EXPECT_FALSE(exists(aborted));

  // A later rip runs to its end: whole frames from the first byte.
  g_notes.clear();
  const std::string after = g_dir + "/after.mp3";
  ASSERT_EQ(ripMp3(after, 1), 1);
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_notes.back().stage, 255);
  const std::string mp3 = Slurp(after);
  ASSERT_GT(mp3.size(), 4000u);
  EXPECT_EQ(uint8_t(mp3[0]), 0xFF);
  EXPECT_EQ(uint8_t(mp3[1]) & 0xE0, 0xE0);
}

TEST_F(Job, SendToBurnerRefusalsBeforeTheJob) {
  auto burn = [&](LONG drive) {
    return Long(DISPID_CV_SENDTOBURNER, {VariantFromLong(drive), VariantFromUtf8("Title"),
                                         VariantFromLong(255), VariantFromLong(1),
                                         VariantFromLong(LONG(host_))});
  };
  ASSERT_GE(Long(DISPID_CV_GETTOPBURNSPEED, {VariantFromLong(recorder_)}), 0);
  EXPECT_EQ(burn(recorder_), CV_ERR_NO_TRACKS);
  EXPECT_EQ(burn(reader_), CV_ERR_NO_DRIVE);  // a reader records nothing

  // A file that vanishes before the burn: the compile fails and the list is freed.
  const std::string gone = fixtures::WriteFile(g_dir + "/gone.wav", Slurp(g_songB));
  ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(gone)}), 4);
  unlink(gone.c_str());
  EXPECT_LT(burn(recorder_), 0);
  EXPECT_EQ(burn(recorder_), CV_ERR_NO_TRACKS);

  // A disc over 333000 sectors: -1003, and the list is freed for a shorter one.
  const std::string huge = g_dir + "/huge.wav";
  fixtures::Wave h;
  h.dataBytes = 0;
  h.claimData = 2352u * 340000u;
  fixtures::WriteFile(huge, fixtures::WaveBytes(h));
  ASSERT_EQ(truncate(huge.c_str(), 44 + 2352ll * 340000), 0);  // sparse audio
  ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(huge)}), 4);
  EXPECT_EQ(burn(recorder_), CV_ERR_TOO_LONG);
  EXPECT_EQ(Prop(DISPID_CV_CDMAXSECTORS), CV_MAX_SECTORS);
  EXPECT_GT(Prop(DISPID_CV_SECTORS), CV_MAX_SECTORS);
  EXPECT_EQ(burn(recorder_), CV_ERR_NO_TRACKS);
  unlink(huge.c_str());
}

// ---- Burns ----------------------------------------------------------------------------

class Burn : public Job {
 protected:
  void SetUp() override {
    Job::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GE(Long(DISPID_CV_GETTOPBURNSPEED, {VariantFromLong(recorder_)}), 0);
  }
  // Test writes go to one recorder; the real burn (flags 0) to the other.
  LONG Send(LONG flags) {
    return Long(DISPID_CV_SENDTOBURNER, {VariantFromLong(flags == 0 ? burner_ : recorder_),
                                         VariantFromUtf8("Demo"),
                                         VariantFromLong(255), VariantFromLong(flags),
                                         VariantFromLong(LONG(host_))});
  }
  void AddSongs() {
    ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songA)}), 4);
    ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_mp3)}), 8);
    ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songB)}), 4);
  }
};

TEST_F(Burn, TestWriteThenBurnOfWavAndMp3Songs) {
  for (LONG flags : {1, 0}) {
    g_notes.clear();
    AddSongs();
    ASSERT_EQ(Send(flags), 1);
    EXPECT_EQ(Prop(DISPID_CV_CDMAXSECTORS), CV_MAX_SECTORS);
    const LONG sectors = Prop(DISPID_CV_SECTORS);
    EXPECT_GT(sectors, 301 + 150 + 150);
    // While the burn runs: no second start, no change of its track list.
    EXPECT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songA)}), CV_ERR_JOB_RUNNING);
    EXPECT_EQ(Send(flags), CV_ERR_JOB_RUNNING);
    EXPECT_EQ(RipWave(reader_, g_dir + "/during.wav", 1, 0), CV_ERR_JOB_RUNNING);
    LONG maxTrack = 0;
    bool failed = false;
    PumpUntil([&] {
      const LONG st = Status();
      if (st == 2) maxTrack = std::max(maxTrack, Prop(DISPID_CV_PTRACK));
      EXPECT_EQ(Prop(DISPID_CV_SECTORS), sectors);  // kept as SendToBurner set it
      for (const Note& n : g_notes) {
        if (n.stage < 0) failed = true;
        if (n.stage == 255 && n.data == 5) return true;
      }
      return failed;
    });
    ASSERT_FALSE(failed) << "burn failed with " << g_notes.back().stage;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(maxTrack, 3);
    std::vector<intptr_t> stages;
    for (const Note& n : g_notes)
      if (stages.empty() || stages.back() != n.stage) stages.push_back(n.stage);
    const std::vector<intptr_t> expected = {2, 5, 255};
    EXPECT_EQ(stages, expected);
  }
  // The real burn left an image holding the WAV songs' audio, in order.
  const std::string image = Slurp(g_dir + "/burned.bin");
  const std::string a = Slurp(g_songA).substr(44), b = Slurp(g_songB).substr(44);
  const size_t atA = image.find(a);
  const size_t atB = image.find(b);
  ASSERT_NE(atA, std::string::npos);
  ASSERT_NE(atB, std::string::npos);
  EXPECT_LT(atA, atB);
  EXPECT_EQ(atB % 2352, 0u);
  {
    // Between them, after its pregap, the decoded MP3 song: about 4 s of sound.
    const size_t from = atA + a.size() + 150 * 2352, to = atB - 150 * 2352;
    ASSERT_LT(from, to);
    EXPECT_NEAR(double(to - from) / 176400.0, 4.0, 0.1);
    EXPECT_NE(image.substr(from, to - from).find_first_not_of('\0'), std::string::npos);
  }
}

TEST_F(Burn, AbortMidBurnGivesMinus100AndTheRecorderStaysUsable) {
  AddSongs();
  ASSERT_EQ(Send(1), 1);
  // Abort once the user data is being written.
  PumpUntil([] {
    return !g_notes.empty() && (g_notes.back().stage < 0 ||
                                (g_notes.back().stage == 2 && g_notes.back().progress.sectorsDone != 0));
  });
  Long(DISPID_CV_ABORTJOB, {});
  ASSERT_TRUE(PumpUntilEnd());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(g_notes.back().stage, -100);
  EXPECT_EQ(Long(DISPID_CV_CLOSETRAY, {VariantFromLong(recorder_)}), 0);
  g_notes.clear();
  AddSongs();
  ASSERT_EQ(Send(1), 1);
  ASSERT_TRUE(PumpUntilEnd());
  EXPECT_EQ(g_notes.back().stage, 255);
}

TEST_F(Burn, DestroyingTheControlDuringABurnEndsCleanly) {
  AddSongs();
  const uint64_t seen = Arrivals();
  ASSERT_EQ(Send(1), 1);
  WaitForArrival(seen);  // the burn waits in its first message
  ctrl_->Release();
  ctrl_ = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(&ctrl_)),
            S_OK);
  EXPECT_EQ(Long(DISPID_CV_GETDRIVECOUNT, {}), 4);
}

}  // namespace
