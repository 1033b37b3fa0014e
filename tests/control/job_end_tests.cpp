// How a job ends on the software CD drive, in process: a stop during a
// write the drive never completes, and a failure that comes after the
// lead-out. The drives are the test's own objects behind a provider that
// tells when a write has gone out and hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/corvane.h"
#include "platform/aspi/provider.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"
#include "platform/window.h"
#include "support/dispatch.h"
#include "support/support.h"

#include <unistd.h>

namespace {

constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kSendCueSheet = 0x5D;
constexpr uint8_t kSynchronizeCache = 0x35;
constexpr uint8_t kStartStopUnit = 0x1B;

// Passes every request to the software drive; signals `writeHung` when a
// WRITE(10) goes out while the drive is made to hang on it.
class WatchedProvider : public aspi::Provider {
 public:
  WatchedProvider(std::shared_ptr<aspi::Provider> inner, std::shared_ptr<swdrive::Drive> drive)
      : inner_(std::move(inner)), drive_(std::move(drive)),
        writeHung_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  std::string Name() const override { return inner_->Name(); }
  int AdapterCount() override { return inner_->AdapterCount(); }
  aspi::AdapterInfo Adapter(int a) override { return inner_->Adapter(a); }
  bool HasDevice(int a, int t, int l) override { return inner_->HasDevice(a, t, l); }
  bool CompletesAtOnce(const aspi::ScsiRequest& r) override { return inner_->CompletesAtOnce(r); }
  aspi::Outcome Execute(const aspi::ScsiRequest& r, aspi::ScsiResult& result,
                        const aspi::AbortToken& abort) override {
    if (r.cdb[0] == kWrite10 || r.cdb[0] == kSendCueSheet) writes_.fetch_add(1);
    if (r.cdb[0] == kWrite10 && drive_->MutableFaults().hang.count(kWrite10)) SetEvent(writeHung_);
    if (r.cdb[0] == kStartStopUnit && drive_->MutableFaults().hang.count(kStartStopUnit))
      SetEvent(ejectHung_);
    return inner_->Execute(r, result, abort);
  }
  HANDLE WriteHung() const { return writeHung_; }
  // WRITE(10) and SEND CUE SHEET commands so far.
  int Writes() const { return writes_.load(); }
  // Signalled when a START STOP UNIT goes out while the drive hangs on it.
  HANDLE EjectHung() const { return ejectHung_; }

 private:
  HANDLE ejectHung_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> writes_{0};
  std::shared_ptr<aspi::Provider> inner_;
  std::shared_ptr<swdrive::Drive> drive_;
  HANDLE writeHung_;
};

testsupport::TempDir* g_dir = nullptr;
std::mutex g_debugMutex;
std::string g_debug;  // the control's debug channel
std::shared_ptr<swdrive::Drive> g_recorder;
std::shared_ptr<WatchedProvider> g_provider;
platform::ManualClock g_clock;
std::string g_songA, g_songB;

class Drives : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new testsupport::TempDir();
    g_songA = g_dir->path() + "/a.wav";
    g_songB = g_dir->path() + "/b.wav";
    ASSERT_TRUE(testsupport::WriteWav(g_songA, testsupport::RandomPcm(2352 * 400, 1)));
    ASSERT_TRUE(testsupport::WriteWav(g_songB, testsupport::RandomPcm(2352 * 300, 2)));
    swdrive::DriveConfig config;
    config.adapter = 1;
    config.target = 2;
    config.medium.kind = swdrive::Medium::Blank74;
    config.imageBase = g_dir->path() + "/burned";
    g_recorder = std::make_shared<swdrive::Drive>(config);
    g_provider = std::make_shared<WatchedProvider>(
        swdrive::MakeAspiProvider({g_recorder}, "ATAPI"), g_recorder);
    aspi::InstallProviders({g_provider});
    // Time moves only when the test moves it (or a sleep of the engine does).
    g_clock.HoldWaits(true);
    platform::SetClock(&g_clock);
    platform::SetRegistryPath(g_dir->path() + "/registry");
    platform::SetDebugSink([](const std::string& text) {
      std::lock_guard<std::mutex> lock(g_debugMutex);
      g_debug += text;
    });
    HMODULE module = LoadLibrary(CORVANE_MODULE);
    ASSERT_NE(module, nullptr);
    auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    platform::SetDebugSink(nullptr);
    platform::SetClock(nullptr);
    delete g_dir;
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Drives);

std::vector<LONG> g_stages;
bool g_hangNextWrite = false;
bool g_hangEjectToo = false;
bool g_failFlushAtLeadOut = false;
bool g_holdLeadOutPolls = false;

LRESULT HostProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_JOB_NOTIFY) return 0;
  const LONG stage = static_cast<LONG>(static_cast<intptr_t>(w));
  g_stages.push_back(stage);
  // The lead-out is under way: the drive's next cache flush fails.
  if (stage == 5 && g_failFlushAtLeadOut) {
    g_failFlushAtLeadOut = false;
    g_recorder->MutableFaults().senses.push_back({kSynchronizeCache, 1, 3, 0x0C, 0x00});
  }
  // From the lead-out on, the engine's sleeps wait for the clock to be moved.
  if (stage == 5 && g_holdLeadOutPolls) g_clock.HoldSleeps(true);
  // Once user data is moving, the drive stops completing its writes.
  if (stage == 2 && l != 0 && reinterpret_cast<const JobProgressView*>(l)->sectorsDone > 0 &&
      g_hangNextWrite) {
    g_hangNextWrite = false;
    g_recorder->MutableFaults().hang.insert(kWrite10);
    if (g_hangEjectToo) g_recorder->MutableFaults().hang.insert(kStartStopUnit);
  }
  return 0;
}

class JobEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stages.clear();
    {
      std::lock_guard<std::mutex> lock(g_debugMutex);
      g_debug.clear();
    }
    ASSERT_EQ(CoCreateInstance(CLSID_Corvane, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&ctrl_)),
              S_OK);
    ASSERT_EQ(Long(DISPID_CV_GETDRIVECOUNT, {}), 1);
    recorder_ = Long(DISPID_CV_GETDRIVEID, {VariantFromLong(0)});
    host_ = CreateMessageWindow(&HostProc, nullptr);
  }
  void TearDown() override {
    if (ctrl_ != nullptr) ctrl_->Release();
    DestroyWindow(host_);
    g_holdLeadOutPolls = false;
    g_clock.HoldSleeps(false);
    g_clock.SetSleepHeldEvent(nullptr);
    g_recorder->MutableFaults() = swdrive::Faults();
    g_recorder->InsertMedium(swdrive::Medium{});  // a blank 74-minute disc again
  }
  LONG Long(DISPID id, std::vector<VARIANT> args) {
    return testsupport::CallLong(ctrl_, id, std::move(args));
  }
  LONG Send(LONG flags, const std::string& title = "Demo") {
    return Long(DISPID_CV_SENDTOBURNER, {VariantFromLong(recorder_), VariantFromUtf8(title),
                                         VariantFromLong(255), VariantFromLong(flags),
                                         VariantFromLong(LONG(host_))});
  }
  LONG Burn(LONG flags, const std::string& title = "Demo") {
    EXPECT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songA)}), 4);
    EXPECT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songB)}), 4);
    return Send(flags, title);
  }
  LONG Prop(DISPID id) { return testsupport::LongProperty(ctrl_, id); }
  static std::string Debug() {
    std::lock_guard<std::mutex> lock(g_debugMutex);
    return g_debug;
  }
  // A song of that many seconds whose audio is a hole in the file.
  static std::string LongSong(const std::string& name, uint32_t seconds) {
    const std::string path = g_dir->path() + "/" + name;
    const uint64_t bytes = uint64_t{seconds} * 176400;
    testsupport::Bytes header = testsupport::WavFileBytes({});
    header[4] = 0;  // sizes of a file this long
    const uint32_t riff = static_cast<uint32_t>(bytes + 36);
    for (int i = 0; i < 4; ++i) {
      header[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
      header[40 + i] = static_cast<uint8_t>(bytes >> (8 * i));
    }
    EXPECT_TRUE(testsupport::WriteFileBytes(path, header));
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + bytes)), 0);
    return path;
  }
  // Handles the thread's messages until `done` holds, waiting for messages
  // in between (and for `handle`, when one is given: true once it is signalled).
  template <class Done>
  bool PumpUntil(Done done, HANDLE handle = nullptr) {
    for (;;) {
      platform::ProcessPendingMessages();
      if (done()) return false;
      const DWORD w = handle != nullptr
                          ? MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT)
                          : MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      if (handle != nullptr && w == WAIT_OBJECT_0) return true;
    }
  }
  bool Running() { return Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)}) == CV_ERR_JOB_RUNNING; }
  // The job's end: its final note and the drive free again.
  LONG WaitForEnd() {
    LONG end = 0;
    PumpUntil([&] {
      for (LONG s : g_stages)
        if (s < 0 && s != JOB_STAGE_ABORTED) end = s;
      return !Running();
    });
    return end;
  }

  IDispatch* ctrl_ = nullptr;
  HWND host_ = 0;
  LONG recorder_ = 0;
};

TEST_F(JobEnd, StopDuringAHungWriteEndsWithMinus100AndTheNextBurnWorks) {
  g_hangNextWrite = true;
  ASSERT_EQ(Burn(1), 1);
  ASSERT_TRUE(PumpUntil([] { return false; }, g_provider->WriteHung()));
  // The stop takes the write back at once: no time has to pass.
  Long(DISPID_CV_ABORTJOB, {});
  EXPECT_EQ(WaitForEnd(), -100);
  // The drive takes commands again (the stopped burn ejected the disc), and
  // the next burn runs to its end.
  g_recorder->MutableFaults().hang.clear();
  ResetEvent(g_provider->WriteHung());
  Long(DISPID_CV_CLOSETRAY, {VariantFromLong(recorder_)});
  EXPECT_EQ(Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)}), 0);
  g_stages.clear();
  ASSERT_EQ(Burn(1), 1);
  EXPECT_EQ(WaitForEnd(), 0);
  ASSERT_FALSE(g_stages.empty());
  EXPECT_EQ(g_stages.back(), 255);
}

// The stopped burn's eject hangs as well: a command sent after the stop has
// two seconds of the clock, then it is taken back too.
TEST_F(JobEnd, AHungEjectAfterAStopEndsOnTheClock) {
  g_hangNextWrite = true;
  g_hangEjectToo = true;
  ASSERT_EQ(Burn(1), 1);
  ASSERT_TRUE(PumpUntil([] { return false; }, g_provider->WriteHung()));
  Long(DISPID_CV_ABORTJOB, {});
  ASSERT_TRUE(PumpUntil([] { return false; }, g_provider->EjectHung()));
  // Steps of the clock until the job is over: the first ones may come before
  // the eject's wait has begun.
  while (Running()) {
    g_clock.Advance(2000);
    platform::ProcessPendingMessages();
  }
  g_hangEjectToo = false;
  EXPECT_EQ(WaitForEnd(), -100);
  g_recorder->MutableFaults().hang.clear();
  ResetEvent(g_provider->WriteHung());
  EXPECT_EQ(Long(DISPID_CV_CLOSETRAY, {VariantFromLong(recorder_)}), 0);
  EXPECT_EQ(Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)}), 0);
}

// The drive takes long to write its lead-out: a stop during the five-second
// wait between its polls ends the job at once, with no time passing.
TEST_F(JobEnd, StopDuringALeadOutPollEndsWithMinus100BeforeThePollIsDue) {
  HANDLE sleepHeld = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  g_clock.SetSleepHeldEvent(sleepHeld);
  g_holdLeadOutPolls = true;
  g_recorder->MutableFaults().finishPolls = 3;
  ASSERT_EQ(Burn(1), 1);
  ASSERT_TRUE(PumpUntil([] { return false; }, sleepHeld));
  const uint64_t pollStarted = g_clock.NowMs();
  Long(DISPID_CV_ABORTJOB, {});
  EXPECT_EQ(WaitForEnd(), -100);
  EXPECT_LT(g_clock.NowMs() - pollStarted, 5000u);
  g_clock.SetSleepHeldEvent(nullptr);
  CloseHandle(sleepHeld);
  // The stopped burn ejected the disc; the drive finishes its lead-out (a
  // few more polls) and is ready again.
  Long(DISPID_CV_CLOSETRAY, {VariantFromLong(recorder_)});
  LONG ready = CV_ERR_NOT_READY;
  for (int poll = 0; poll < 3 && ready == CV_ERR_NOT_READY; ++poll)
    ready = Long(DISPID_CV_DEVICEREADY, {VariantFromLong(recorder_)});
  EXPECT_EQ(ready, 0);
}

TEST_F(JobEnd, AFailedFinalFlushIsAFailureInWordsAndLeavesNoImage) {
  g_failFlushAtLeadOut = true;
  ASSERT_EQ(Burn(0), 1);
  const LONG end = WaitForEnd();
  EXPECT_LT(end, 0);
  // The drive keeps no disc and writes no image of an unreliable burn.
  EXPECT_EQ(g_recorder->LastImage(), "");
  EXPECT_FALSE(std::filesystem::exists(g_dir->path() + "/burned.cue"));
  EXPECT_NE(Debug().find("Job failed (" + std::to_string(end) + "): "), std::string::npos) << Debug();
  EXPECT_NE(Debug().find("sense 3/0C/00: medium error, write error"), std::string::npos) << Debug();
}

TEST_F(JobEnd, TheDiscsOwnCapacityIsTheLimit) {
  struct Case {
    const char* what;
    swdrive::Medium::Kind disc;
    uint32_t seconds;
    LONG answer;
    LONG capacity;
  };
  // The 80-minute blank's lead-out may start at 79:59:74 at the latest.
  const Case cases[] = {
      {"78 minutes on an 80-minute blank", swdrive::Medium::Blank80, 78 * 60, 1, 359999},
      {"81 minutes on an 80-minute blank", swdrive::Medium::Blank80, 81 * 60, CV_ERR_TOO_LONG, 359999},
      {"75 minutes on a 74-minute blank", swdrive::Medium::Blank74, 75 * 60, CV_ERR_TOO_LONG, 333000},
  };
  for (const Case& c : cases) {
    swdrive::Medium m;
    m.kind = c.disc;
    g_recorder->InsertMedium(m);
    g_stages.clear();
    const std::string song = LongSong("long.wav", c.seconds);
    ASSERT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(song)}), 4) << c.what;
    EXPECT_EQ(Send(1), c.answer) << c.what;
    EXPECT_EQ(Prop(DISPID_CV_CDMAXSECTORS), c.capacity) << c.what;
    if (c.answer == 1) {
      EXPECT_EQ(WaitForEnd(), 0) << c.what << Debug();
      ASSERT_FALSE(g_stages.empty());
      EXPECT_EQ(g_stages.back(), 255) << c.what;
    }
    unlink(song.c_str());
  }
}

TEST_F(JobEnd, ARecordedDiscIsNotBlankAndIsRefusedBeforeAnythingIsWritten) {
  swdrive::Medium recorded;
  recorded.kind = swdrive::Medium::Wavs;
  recorded.wavs = {g_songA, g_songB};
  g_recorder->InsertMedium(recorded);
  EXPECT_EQ(Long(DISPID_CV_ISDISCBLANK, {VariantFromLong(recorder_)}), 0);
  const int writesBefore = g_provider->Writes();
  ASSERT_EQ(Burn(0), 1);
  EXPECT_EQ(WaitForEnd(), -300);
  EXPECT_EQ(g_provider->Writes(), writesBefore);
  EXPECT_NE(Debug().find("Job failed (-300): Disc is not writable"), std::string::npos) << Debug();
  // A blank disc answers 1.
  g_recorder->InsertMedium(swdrive::Medium{});
  EXPECT_EQ(Long(DISPID_CV_ISDISCBLANK, {VariantFromLong(recorder_)}), 1);
}

TEST_F(JobEnd, TrackNumbersAreCheckedWhole) {
  swdrive::Medium recorded;
  recorded.kind = swdrive::Medium::Wavs;
  recorded.wavs = {g_songA, g_songB};
  g_recorder->InsertMedium(recorded);
  const std::string out = g_dir->path() + "/track.wav";
  auto rip = [&](LONG track) {
    return Long(DISPID_CV_RIPWAVE, {VariantFromLong(recorder_), VariantFromUtf8(out),
                                    VariantFromLong(track), VariantFromLong(LONG(host_))});
  };
  for (LONG track : {257, 256, 258, 3, 100, -1, -255})
    EXPECT_EQ(rip(track), CV_ERR_NOT_FOUND) << track;
  ASSERT_EQ(rip(2), 1);
  EXPECT_EQ(WaitForEnd(), 0);
  const testsupport::Bytes ripped = testsupport::ReadFileBytes(out);
  const testsupport::Bytes song = testsupport::ReadFileBytes(g_songB);
  ASSERT_EQ(ripped.size(), song.size());  // song B fills whole sectors
  EXPECT_TRUE(std::equal(song.begin() + 44, song.end(), ripped.begin() + 44));
}

TEST_F(JobEnd, AnAccentedDiscTitleReadsBackAsWritten) {
  const std::string tool = std::string(CORVANE_BIN_DIR) + "/swdrive_cdtext_dump";
  ASSERT_TRUE(std::filesystem::exists(tool)) << "the CD-TEXT dump tool (libcdio) was not built";
  ASSERT_EQ(Burn(0, "\xE2\x98\x83 No\xC3\xABl Caf\xC3\xA9"), 1);  // snowman, "Noël Café"
  EXPECT_EQ(WaitForEnd(), 0) << Debug();
  // The packs hold ISO 8859-1; libcdio hands the title back in UTF-8.
  const testsupport::RunResult dump =
      testsupport::Run(tool + " " +
                       testsupport::ShellQuote(g_dir->path() + "/burned.cdt"));
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_EQ(dump.output.substr(0, dump.output.find('\n')), "0|? No\xC3\xABl Caf\xC3\xA9|");
}

}  // namespace
