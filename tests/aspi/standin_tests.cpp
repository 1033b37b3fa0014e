// The ASPI stand-in seen through its two entry points.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"

using aspi::ScriptedAnswer;
using aspi::ScriptedProvider;

namespace {

// Sends requests through GetASPI32SupportInfo and SendASPI32Command to scripted providers, and
// checks what the caller gets back and what reached the provider. The fixture installs a provider
// with two adapters and one device at 0:3:0; Request builds a block for that device and Run
// submits it and waits for its event. Tests queue answers or set a handler beforehand and read the
// provider's log afterwards. The provider list is shared by the whole process, so the fixture sets
// it before each test and empties it afterwards.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    provider = std::make_shared<ScriptedProvider>(2, "TESTHA");
    provider->AddDevice(0, 3, 0, ScriptedProvider::MakeInquiry(5, "VEND", "PRODUCT", "1.0"));
    aspi::InstallProviders({provider});
    // A manual-reset event: it stays signalled after a wait, so it has to be reset before each
    // submission.
    event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(event);
    aspi::InstallProviders({});
  }

  // The block refers to the caller's buffer and the fixture's event, so the buffer must outlive
  // the command. The notify flag is always added, as SRB_PostProc holds an event handle.
  SRB_ExecSCSICmd Request(uint8_t opcode, uint8_t flags, uint8_t* buffer, uint32_t length) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = 0;
    srb.SRB_Target = 3;
    srb.SRB_Flags = static_cast<uint8_t>(flags | SRB_EVENT_NOTIFY);
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = opcode;
    srb.SRB_PostProc = event;
    return srb;
  }

  // Submits and waits (real time) for the event.
  DWORD Run(SRB_ExecSCSICmd& srb) {
    // Reset before submitting, not after: a quick answer could signal in between, and a later
    // reset would wipe that out.
    ResetEvent(event);
    DWORD first = SendASPI32Command(&srb);
    // Any other status means the request has already ended, so there is nothing to wait for.
    if (first != SS_PENDING) return first;
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    return std::atomic_ref<BYTE>(srb.SRB_Status).load();
  }

  std::shared_ptr<ScriptedProvider> provider;
  HANDLE event = nullptr;
};

TEST_F(StandIn, SupportInfoCountsAdaptersOfAllProviders) {
  // The adapter count is in the low byte and the manager's status in the byte above it.
  EXPECT_EQ(GetASPI32SupportInfo(), (static_cast<DWORD>(SS_COMP) << 8) | 2u);
  auto second = std::make_shared<ScriptedProvider>(3, "OTHER");
  second->AddDevice(1, 0, 0, ScriptedProvider::MakeInquiry(5, "B", "SECOND", "1"));
  aspi::AddProvider(second);
  EXPECT_EQ(GetASPI32SupportInfo() & 0xFF, 5u);

  // Adapter 3 is the second provider's adapter 1.
  uint8_t data[44] = {};
  SRB_ExecSCSICmd srb = Request(0x12, SRB_DIR_IN, data, 44);
  srb.SRB_HaId = 3;
  srb.SRB_Target = 0;
  EXPECT_EQ(Run(srb), SS_COMP);
  EXPECT_EQ(std::memcmp(data + 16, "SECOND", 6), 0);
  ASSERT_EQ(second->Log().size(), 1u);
  // Adapters are numbered through in provider order: 3 minus the first provider's 2 gives 1. The
  // provider is told both its own number and the one the caller used.
  EXPECT_EQ(second->Log()[0].request.adapter, 1);
  EXPECT_EQ(second->Log()[0].request.hostAdapter, 3);
}

TEST_F(StandIn, NoProvidersIsAWorkingManagerWithoutAdapters) {
  aspi::InstallProviders({});
  EXPECT_EQ(GetASPI32SupportInfo(), static_cast<DWORD>(SS_COMP) << 8);
}

TEST_F(StandIn, AdapterInquiryReportsTheProvidersAdapter) {
  SRB_HAInquiry srb{};
  srb.SRB_Cmd = SC_HA_INQUIRY;
  srb.SRB_HaId = 1;
  EXPECT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_COMP));
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
  EXPECT_EQ(srb.HA_Count, 2);
  EXPECT_EQ(srb.HA_SCSI_ID, 7);
  // The identifier is a 16-byte field padded with blanks and without a terminating zero, so the
  // length is given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(srb.HA_Identifier), 16), "TESTHA          ");
  EXPECT_EQ(srb.HA_Unique[3], 8);  // maximum targets
  // The largest transfer, lowest byte first: 0x10000 bytes. The malformed-request test asks for
  // one byte more.
  EXPECT_EQ(srb.HA_Unique[4] | (srb.HA_Unique[5] << 8) | (srb.HA_Unique[6] << 16), 0x10000);

  srb.SRB_HaId = 2;
  EXPECT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_INVALID_HA));
}

TEST_F(StandIn, CommandRunsAsynchronouslyAndSignalsItsEvent) {
  ScriptedAnswer slow = ScriptedAnswer::Good();
  // The delay leaves time to see the block as pending before the answer arrives.
  slow.delayMs = 100;
  provider->Queue(0, 3, 0, slow);
  SRB_ExecSCSICmd srb = Request(0x00, 0, nullptr, 0);
  ResetEvent(event);
  EXPECT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
  EXPECT_EQ(std::atomic_ref<BYTE>(srb.SRB_Status).load(), SS_PENDING);
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
}

TEST_F(StandIn, ShortReadZeroFillsTheUntransferredTail) {
  provider->Queue(0, 3, 0, ScriptedAnswer::Good(std::vector<uint8_t>(10, 0x11)));
  uint8_t data[44];
  // A fill that is neither the answer's 0x11 nor zero shows whether the tail was really cleared:
  // bytes 0 to 9 come from the provider, 10 to 43 must be zeroed.
  std::memset(data, 0xAA, sizeof data);
  SRB_ExecSCSICmd srb = Request(0x12, SRB_DIR_IN, data, 44);
  EXPECT_EQ(Run(srb), SS_COMP);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(data[i], i < 10 ? 0x11 : 0x00) << i;
}

TEST_F(StandIn, DataOutReachesTheProviderAndStatusAndSenseComeBack) {
  ScriptedAnswer answer = ScriptedAnswer::CheckCondition(5, 0x24, 0x01);
  provider->Queue(0, 3, 0, answer);
  uint8_t page[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  SRB_ExecSCSICmd srb = Request(0x15, SRB_DIR_OUT, page, sizeof page);
  EXPECT_EQ(Run(srb), SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
  // The target reported the failure, so the adapter's status stays 0.
  EXPECT_EQ(srb.SRB_HaStat, 0);
  EXPECT_EQ(srb.SenseArea[2], 5);
  EXPECT_EQ(srb.SenseArea[12], 0x24);
  EXPECT_EQ(srb.SenseArea[13], 0x01);
  auto log = provider->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].dataOut, std::vector<uint8_t>(page, page + 12));
  EXPECT_EQ(log[0].request.srbFlags, SRB_DIR_OUT | SRB_EVENT_NOTIFY);
}

TEST_F(StandIn, AProviderThatThrowsCompletesWithAnError) {
  // The exception must still end in a status and a signalled event, or the wait in Run would time
  // out. With both detail bytes at 0, neither adapter nor target is blamed.
  provider->SetHandler([](const aspi::ScsiRequest&, aspi::ScsiResult&) -> bool {
    throw std::runtime_error("provider failure");
  });
  SRB_ExecSCSICmd srb = Request(0x00, 0, nullptr, 0);
  EXPECT_EQ(Run(srb), SS_ERR);
  EXPECT_EQ(srb.SRB_HaStat, 0);
  EXPECT_EQ(srb.SRB_TargStat, 0);
}

TEST_F(StandIn, MalformedRequestsAreRefusedAtOnce) {
  uint8_t data[16] = {};
  struct Case {
    const char* what;
    // Each row spoils one field of an otherwise valid read request, so the status can only come
    // from that field.
    void (*spoil)(SRB_ExecSCSICmd&);
    DWORD status;
  } cases[] = {
      {"no CDB", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 0; }, SS_INVALID_SRB},
      {"CDB longer than 16", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 17; }, SS_INVALID_SRB},
      {"both directions", [](SRB_ExecSCSICmd& s) { s.SRB_Flags |= SRB_DIR_OUT; }, SS_INVALID_SRB},
      {"no buffer", [](SRB_ExecSCSICmd& s) { s.SRB_BufPointer = nullptr; }, SS_INVALID_SRB},
      {"posting callback", [](SRB_ExecSCSICmd& s) { s.SRB_Flags |= SRB_POSTING; }, SS_INVALID_SRB},
      {"unknown adapter", [](SRB_ExecSCSICmd& s) { s.SRB_HaId = 9; }, SS_INVALID_HA},
      {"empty target", [](SRB_ExecSCSICmd& s) { s.SRB_Target = 4; }, SS_NO_DEVICE},
      {"other logical unit", [](SRB_ExecSCSICmd& s) { s.SRB_Lun = 1; }, SS_NO_DEVICE},
      {"more than the adapter moves", [](SRB_ExecSCSICmd& s) { s.SRB_BufLen = 0x10001; },
       SS_BUFFER_TOO_BIG},
  };
  for (const Case& c : cases) {
    SRB_ExecSCSICmd srb = Request(0x12, SRB_DIR_IN, data, sizeof data);
    c.spoil(srb);
    EXPECT_EQ(SendASPI32Command(&srb), c.status) << c.what;
    EXPECT_EQ(srb.SRB_Status, c.status) << c.what;
  }
  // Refusals happen before the provider is asked, so its log stays empty.
  EXPECT_TRUE(provider->Log().empty());

  // A bare header is all there is here, so an unknown command has to be refused without reading
  // beyond it.
  SRB_Header unknown{};
  unknown.SRB_Cmd = 0x33;
  EXPECT_EQ(SendASPI32Command(&unknown), static_cast<DWORD>(SS_INVALID_CMD));
  EXPECT_EQ(SendASPI32Command(nullptr), static_cast<DWORD>(SS_INVALID_SRB));
}

TEST_F(StandIn, AbortEndsACommandThatNeverCompletes) {
  ScriptedAnswer hang;
  hang.neverComplete = true;
  provider->Queue(0, 3, 0, hang);
  SRB_ExecSCSICmd srb = Request(0x00, 0, nullptr, 0);
  ResetEvent(event);
  ASSERT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
  // The short wait has to run out: it shows that the command is still in progress when the checks
  // below are made.
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);

  // A second submission of a block still in use is refused.
  EXPECT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_ASPI_IS_BUSY));
  // The refusal is only returned; writing it into the block would overwrite the state of the
  // command still running.
  EXPECT_EQ(std::atomic_ref<BYTE>(srb.SRB_Status).load(), SS_PENDING);

  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &srb;
  EXPECT_EQ(SendASPI32Command(&abort), static_cast<DWORD>(SS_COMP));
  // The abort has finished the block by the time it returns, with no wait in between.
  EXPECT_EQ(std::atomic_ref<BYTE>(srb.SRB_Status).load(), SS_ABORTED);
  provider->WaitAborted(0);  // the provider sees the abort

  // Nothing left to abort.
  EXPECT_EQ(SendASPI32Command(&abort), static_cast<DWORD>(SS_ABORT_FAIL));
}

TEST_F(StandIn, ALateCompletionNeverLandsInAnAbortedBlock) {
  // A provider that cannot be interrupted (as an ioctl in flight) answers
  // late: once the test lets it.
  std::promise<void> release;
  // Unlike a plain future, a shared one can be copied into the handler's capture.
  std::shared_future<void> released = release.get_future().share();
  provider->SetHandler([released](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
    released.wait();
    // This runs after the abort, yet the caller's data must keep its 0x55, so the provider cannot
    // be writing straight into the caller's buffer.
    std::memset(rq.data, 0x77, rq.length);
    result.transferred = rq.length;
    result.targetStatus = STATUS_CHKCOND;
    result.senseLength = 3;
    result.sense[2] = 3;
    return true;
  });
  uint8_t data[16];
  std::memset(data, 0x55, sizeof data);
  SRB_ExecSCSICmd srb = Request(0x28, SRB_DIR_IN, data, sizeof data);
  ResetEvent(event);
  ASSERT_EQ(SendASPI32Command(&srb), static_cast<DWORD>(SS_PENDING));
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &srb;
  ASSERT_EQ(SendASPI32Command(&abort), static_cast<DWORD>(SS_COMP));

  // The caller owns the block again and reuses it.
  std::memset(&srb, 0xEE, sizeof srb);
  ResetEvent(event);
  // Read before the release: taken later, the count might already include this answer, and the
  // wait for one more would not end.
  const uint64_t dropped = aspi::DroppedLateAnswers();
  release.set_value();
  // Without this wait the checks could pass simply because the late answer had not come yet.
  aspi::WaitForDroppedLateAnswers(dropped + 1);
  SRB_ExecSCSICmd untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  EXPECT_EQ(std::memcmp(&srb, &untouched, sizeof srb), 0);
  for (uint8_t b : data) EXPECT_EQ(b, 0x55);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(StandIn, DevicesOnSeveralThreadsGetTheirOwnAnswers) {
  for (int t = 0; t < 4; ++t) provider->AddDevice(1, t, 0, ScriptedProvider::MakeInquiry(5, "V", "P", "1"));
  // Every answer names the target and the CDB's serial byte it was for.
  provider->SetHandler([](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
    if (rq.cdb[2] % 3 == 0) std::this_thread::yield();  // some answers come later
    rq.data[0] = rq.target;
    rq.data[1] = rq.cdb[2];
    result.transferred = 2;
    return true;
  });
  std::atomic_int wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // One event for each thread; with a shared one, a thread would reset or consume the signal
      // meant for another.
      HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      for (int i = 0; i < 100; ++i) {
        uint8_t data[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_HaId = 1;
        srb.SRB_Target = static_cast<BYTE>(t);
        srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
        srb.SRB_BufLen = sizeof data;
        srb.SRB_BufPointer = data;
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = 10;
        srb.CDBByte[0] = 0x28;
        srb.CDBByte[2] = static_cast<BYTE>(i);
        srb.SRB_PostProc = done;
        ResetEvent(done);
        if (SendASPI32Command(&srb) == SS_PENDING && WaitForSingleObject(done, 5000) != WAIT_OBJECT_0) {
          ++wrong;
          break;
        }
        // The target and serial byte show that the answer belongs to this request. Only two bytes
        // are transferred, so data[2] must have gone from 0xFF to 0 through the clearing of the
        // tail.
        if (srb.SRB_Status != SS_COMP || data[0] != t || data[1] != i || data[2] != 0) ++wrong;
      }
      CloseHandle(done);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(StandInConfiguration, ProvidersComeFromTheEnvironment) {
  // Names are separated by a semicolon or comma, blanks around them are dropped and unknown names
  // are left out. An unset variable gives sgio, but "nosuch,none" gives an empty list and does not
  // fall back to it.
  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, {"sgio"}},
      {"", {}},
      {"none", {}},
      {"sgio", {"sgio"}},
      {" sgio ; nosuch", {"sgio"}},
      {"nosuch,none", {}},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("CORVANE_ASPI_PROVIDERS", c.value, 1);
    } else {
      unsetenv("CORVANE_ASPI_PROVIDERS");
    }
    // Makes the next call to Providers read the variable again; otherwise the list from the
    // previous row would remain.
    aspi::ResetProviders();
    std::vector<std::string> names;
    for (const auto& p : aspi::Providers()) names.push_back(p->Name());
    EXPECT_EQ(names, c.names) << (c.value ? c.value : "(unset)");
  }
  unsetenv("CORVANE_ASPI_PROVIDERS");
  // Leaves no provider built from the environment behind for the tests that follow.
  aspi::InstallProviders({});
}

}  // namespace
