// How a job ends on the software CD drive, in process: a stop during a
// write the drive never completes, and a failure that comes after the
// lead-out. The drives are the test's own objects behind a provider that
// tells when a write has gone out and hangs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/corvane.h"
#include "platform/aspi/provider.h"
#include "platform/com.h"
#include "platform/kernel.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"
#include "platform/window.h"
#include "support/support.h"

namespace {

constexpr uint8_t kWrite10 = 0x2A;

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
    if (r.cdb[0] == kWrite10 && drive_->MutableFaults().hang.count(kWrite10)) SetEvent(writeHung_);
    return inner_->Execute(r, result, abort);
  }
  HANDLE WriteHung() const { return writeHung_; }

 private:
  std::shared_ptr<aspi::Provider> inner_;
  std::shared_ptr<swdrive::Drive> drive_;
  HANDLE writeHung_;
};

testsupport::TempDir* g_dir = nullptr;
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
    HMODULE module = LoadLibrary(CORVANE_MODULE);
    ASSERT_NE(module, nullptr);
    auto reg = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    platform::SetClock(nullptr);
    delete g_dir;
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Drives);

std::vector<LONG> g_stages;
bool g_hangNextWrite = false;

LRESULT HostProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  if (msg != WM_JOB_NOTIFY) return 0;
  const LONG stage = static_cast<LONG>(static_cast<intptr_t>(w));
  g_stages.push_back(stage);
  // Once user data is moving, the drive stops completing its writes.
  if (stage == 2 && l != 0 && reinterpret_cast<const JobProgressView*>(l)->sectorsDone > 0 &&
      g_hangNextWrite) {
    g_hangNextWrite = false;
    g_recorder->MutableFaults().hang.insert(kWrite10);
  }
  return 0;
}

class JobEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_stages.clear();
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
    g_recorder->MutableFaults() = swdrive::Faults();
  }
  LONG Long(DISPID id, std::vector<VARIANT> args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = InvokeById(ctrl_, id, DISPATCH_METHOD, args, &r);
    for (VARIANT& v : args) VariantClear(&v);
    EXPECT_EQ(hr, S_OK) << id;
    return r.vt == VT_I4 ? r.lVal : 0;
  }
  LONG Burn(LONG flags) {
    EXPECT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songA)}), 4);
    EXPECT_EQ(Long(DISPID_CV_ADDAUDIOFILE, {VariantFromUtf8(g_songB)}), 4);
    return Long(DISPID_CV_SENDTOBURNER, {VariantFromLong(recorder_), VariantFromUtf8("Demo"),
                                         VariantFromLong(255), VariantFromLong(flags),
                                         VariantFromLong(LONG(host_))});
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

}  // namespace
