// The stand-in's worker threads: kept from one request to the next, and never
// a reason for one request to wait for another.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/aspi/provider.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"

namespace {

// Targets 0 to 3 on one adapter. A command with CDB byte 1 set blocks until
// the test opens the gate, whatever the abort token says (as an ioctl that
// cannot be interrupted); every other command answers at once.
class GateProvider : public aspi::Provider {
 public:
  std::string Name() const override { return "gate"; }
  int AdapterCount() override { return 1; }
  aspi::AdapterInfo Adapter(int) override { return {}; }
  bool HasDevice(int, int target, int lun) override { return target < 4 && lun == 0; }
  aspi::Outcome Execute(const aspi::ScsiRequest& rq, aspi::ScsiResult& result,
                        const aspi::AbortToken&) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      tids_.insert(long(syscall(SYS_gettid)));
      if (rq.cdb[1]) {
        ++blocked_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
        --blocked_;
        cv_.notify_all();
      }
    }
    if (rq.direction == aspi::DataDirection::In && rq.length) {
      rq.data[0] = uint8_t(rq.target + 1);
      result.transferred = 1;
    }
    return aspi::Outcome::Completed;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitBlocked(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return blocked_ >= n; });
    return true;
  }
  // Waits until every blocked command has returned from the provider.
  void WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return blocked_ == 0; });
  }
  size_t Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tids_.size();
  }
  void ForgetThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    tids_.clear();
  }
  int Blocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int blocked_ = 0;
  std::set<long> tids_;
};

struct Request {
  explicit Request(int target, bool block = false) {
    event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Target = BYTE(target);
    srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb.SRB_BufLen = sizeof data;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = 0x12;
    srb.CDBByte[1] = block ? 1 : 0;
    srb.SRB_PostProc = event;
  }
  ~Request() { CloseHandle(event); }
  DWORD Send() {
    ResetEvent(event);
    return SendASPI32Command(&srb);
  }
  bool Done(DWORD ms = 5000) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }
  BYTE Status() { return std::atomic_ref<BYTE>(srb.SRB_Status).load(); }
  DWORD Abort() {
    SRB_Abort a{};
    a.SRB_Cmd = SC_ABORT_SRB;
    a.SRB_ToAbort = &srb;
    return SendASPI32Command(&a);
  }

  SRB_ExecSCSICmd srb{};
  uint8_t data[4] = {};
  HANDLE event = nullptr;
};

class AspiWorkers : public ::testing::Test {
 protected:
  void SetUp() override { aspi::InstallProviders({provider}); }
  void TearDown() override {
    provider->Open();
    aspi::InstallProviders({});
  }
  std::shared_ptr<GateProvider> provider = std::make_shared<GateProvider>();
};

TEST_F(AspiWorkers, OneRequestAfterAnotherReusesItsWorker) {
  Request warm(0);
  ASSERT_EQ(warm.Send(), DWORD(SS_PENDING));
  ASSERT_TRUE(warm.Done());
  provider->ForgetThreads();
  for (int i = 0; i < 200; ++i) {
    Request r(i % 4);
    ASSERT_EQ(r.Send(), DWORD(SS_PENDING));
    ASSERT_TRUE(r.Done());
    ASSERT_EQ(r.Status(), SS_COMP);
    ASSERT_EQ(r.data[0], i % 4 + 1);
  }
  // A worker may be about to go idle when the next request comes, so allow a few.
  EXPECT_LE(provider->Threads(), 4u);
}

// A request stuck in its provider holds up neither other targets, nor the
// same target's next request once it was aborted, nor the abort itself.
TEST_F(AspiWorkers, AStuckRequestHoldsUpNoOne) {
  Request stuck(1, true);
  ASSERT_EQ(stuck.Send(), DWORD(SS_PENDING));
  ASSERT_TRUE(provider->WaitBlocked(1));

  Request other(2);
  ASSERT_EQ(other.Send(), DWORD(SS_PENDING));
  EXPECT_TRUE(other.Done());
  EXPECT_EQ(other.Status(), SS_COMP);

  // A second request to the same target while the first is in the provider.
  Request same(1);
  ASSERT_EQ(same.Send(), DWORD(SS_PENDING));
  EXPECT_TRUE(same.Done());
  EXPECT_EQ(same.data[0], 2);

  EXPECT_EQ(stuck.Abort(), DWORD(SS_COMP));
  EXPECT_EQ(stuck.Status(), SS_ABORTED);
  EXPECT_TRUE(stuck.Done(0));
  Request after(1);
  ASSERT_EQ(after.Send(), DWORD(SS_PENDING));
  EXPECT_TRUE(after.Done());
  EXPECT_EQ(after.Status(), SS_COMP);
  EXPECT_EQ(provider->Blocked(), 1);

  // The late answer of the aborted request lands nowhere.
  stuck.data[0] = 0x55;
  ResetEvent(stuck.event);
  provider->Open();
  Request last(1);
  ASSERT_EQ(last.Send(), DWORD(SS_PENDING));
  EXPECT_TRUE(last.Done());
  provider->WaitReleased();
  EXPECT_EQ(stuck.data[0], 0x55);
  EXPECT_EQ(stuck.Status(), SS_ABORTED);
  EXPECT_FALSE(stuck.Done(0));
}

// A caller that checks the status before waiting skips the wait when the
// answer came first; the event of that answer must not then wake it for its
// next request before that one has its status. Callers on every target and
// busy threads make the answers race the checks.
TEST_F(AspiWorkers, AnAnswerSeenBeforeTheWaitLeavesNoEventForTheNext) {
  std::atomic_bool stop{false};
  std::atomic_int early{0}, skipped{0};
  std::vector<std::thread> busy, callers;
  for (unsigned i = 0; i < 2 * std::max(2u, std::thread::hardware_concurrency()); ++i) {
    busy.emplace_back([&] {
      while (!stop) std::this_thread::yield();
    });
  }
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      Request r(t);
      for (int i = 0; i < 5000 && !early; ++i) {
        ResetEvent(r.event);
        if (SendASPI32Command(&r.srb) != SS_PENDING) break;
        if (r.Status() == SS_PENDING) {
          if (!r.Done()) break;
        } else {
          ++skipped;
        }
        if (r.Status() == SS_PENDING) ++early;
      }
    });
  }
  for (auto& th : callers) th.join();
  stop = true;
  for (auto& th : busy) th.join();
  EXPECT_EQ(early, 0) << skipped << " answers came before the wait";
}

// Many requests in flight at once, on every target from several threads, some
// of them stuck and aborted: every one ends, each with its own answer.
TEST_F(AspiWorkers, ManyAtOnceWithAborts) {
  std::atomic_int wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        bool stuck = i % 10 == 3;
        Request r(t, stuck);
        if (r.Send() != SS_PENDING) {
          ++wrong;
          continue;
        }
        if (stuck) {
          if (r.Abort() != SS_COMP || r.Status() != SS_ABORTED) ++wrong;
        } else if (!r.Done() || r.Status() != SS_COMP || r.data[0] != t + 1) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
