// Requests a provider answers without waiting run in the caller's thread:
// SendASPI32Command returns the final status, with the block filled and its
// event set exactly as a worker would have left them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/aspi/provider.h"
#include "platform/aspi/scripted_provider.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"
#include "platform/swdrive/aspi_provider.h"

namespace {

using aspi::ScriptedAnswer;

// The scripted device, prompt or not as the test chooses, noting the thread
// each request ran on.
class PromptProvider : public aspi::ScriptedProvider {
 public:
  explicit PromptProvider(bool prompt) : prompt_(prompt) {
    // Adapter 0, target 2, unit 0 is the address that Block uses by default and that RunCase
    // queues its answers for. Type 5 is a CD-ROM device.
    AddDevice(0, 2, 0, MakeInquiry(5, "VEND", "PRODUCT", "1.0"));
  }
  // This answer decides the path: true lets the request run inside SendASPI32Command, false hands
  // it to a worker.
  bool CompletesAtOnce(const aspi::ScsiRequest&) override { return prompt_; }
  aspi::Outcome Execute(const aspi::ScsiRequest& rq, aspi::ScsiResult& result,
                        const aspi::AbortToken& abort) override {
    // Noted before the scripted answer runs, so the thread is known even when the handler throws.
    ranOn = std::this_thread::get_id();
    return ScriptedProvider::Execute(rq, result, abort);
  }
  // Atomic because a worker writes it while the test's own thread reads it.
  std::atomic<std::thread::id> ranOn{};

 private:
  bool prompt_;
};

struct Block {
  Block(uint8_t opcode, uint8_t dir, uint32_t length, uint8_t senseLen, uint8_t target = 2) {
    // A manual-reset event that starts unset. It stays set after a successful wait, so it can be
    // tested repeatedly, but a block that is sent again needs ResetEvent first.
    event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::memset(data, 0xAA, sizeof data);
    // A filler that no answer here uses, so sense bytes the library left alone can be told from
    // bytes it cleared.
    std::memset(srb.SenseArea, 0xEE, SENSE_LEN);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Target = target;
    srb.SRB_Flags = BYTE(dir | SRB_EVENT_NOTIFY);
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = length ? data : nullptr;
    srb.SRB_SenseLen = senseLen;
    // Six bytes are declared even for opcodes such as 0x28 that normally take ten. The scripted
    // device answers from its queue, so the length does not matter there.
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = opcode;
    srb.SRB_PostProc = event;
  }
  ~Block() { CloseHandle(event); }
  // The block owns its event handle, and the library keeps the address of `srb` while a request is
  // pending. A copy would close the handle twice.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // A worker may store the status while the test reads it, hence the atomic access to a plain
  // byte.
  BYTE Status() { return std::atomic_ref<BYTE>(srb.SRB_Status).load(); }
  bool Signalled(DWORD ms = 0) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }
  // The abort is a request of its own. Its status is returned here, while the fate of the aborted
  // request appears in that request's own block and event.
  DWORD Abort() {
    SRB_Abort a{};
    a.SRB_Cmd = SC_ABORT_SRB;
    a.SRB_ToAbort = &srb;
    return SendASPI32Command(&a);
  }

  SRB_ExecSCSICmd srb{};
  uint8_t data[64];
  HANDLE event = nullptr;
};

struct Case {
  const char* name;
  uint8_t opcode;
  uint8_t dir;
  uint32_t length;
  uint8_t senseLen;
  ScriptedAnswer answer;
  bool throws = false;
};

std::vector<Case> Cases() {
  // 0x11 is the host adapter's status for a selection time-out, and the 8 on the next line is the
  // target status for busy. Neither comes with sense data.
  ScriptedAnswer selection = ScriptedAnswer::Status(0, 0x11, 0);
  ScriptedAnswer busy = ScriptedAnswer::Status(0, 0, 8);
  ScriptedAnswer aborted = ScriptedAnswer::Status(SS_ABORTED);
  return {
      {"short read, tail zero-filled", 0x12, SRB_DIR_IN, 40, SENSE_LEN,
       ScriptedAnswer::Good(std::vector<uint8_t>(9, 0x11))},
      {"read moving nothing", 0x28, SRB_DIR_IN, 64, SENSE_LEN, ScriptedAnswer::Good()},
      {"data out with check condition", 0x2A, SRB_DIR_OUT, 27, SENSE_LEN,
       ScriptedAnswer::CheckCondition(3, 0x0C, 0x00)},
      {"sense cut to the caller's length", 0x00, 0, 0, 4, ScriptedAnswer::CheckCondition(2, 0x04, 0x08)},
      {"selection time-out", 0x00, 0, 0, SENSE_LEN, selection},
      {"busy", 0x00, 0, 0, SENSE_LEN, busy},
      {"provider's own request status", 0x00, 0, 0, SENSE_LEN, aborted},
      {"provider throws", 0x00, 0, 0, SENSE_LEN, ScriptedAnswer::Good(), true},
  };
}

// Runs one case through a provider and gives the block as the caller sees it
// once the request is done; `first` is what SendASPI32Command returned.
void RunCase(const Case& c, bool prompt, Block& b, DWORD& first, std::thread::id& ranOn) {
  // A new provider for each run, so the queue, the log and the noted thread hold nothing from an
  // earlier case.
  auto p = std::make_shared<PromptProvider>(prompt);
  if (c.throws) {
    p->SetHandler([](const aspi::ScsiRequest&, aspi::ScsiResult&) -> bool { throw std::runtime_error("x"); });
  } else {
    p->Queue(0, 2, 0, c.answer);
  }
  aspi::InstallProviders({p});
  // A rising pattern marks every byte with its own index. On a read it shows which bytes were left
  // alone, and on a write it is the payload the log must hold.
  for (uint32_t i = 0; i < sizeof b.data; ++i) b.data[i] = uint8_t(i);
  first = SendASPI32Command(&b.srb);
  // A pending block must not be read until its event is set. After the wait, status, data and
  // thread id are final on both paths.
  if (first == SS_PENDING) {
    EXPECT_TRUE(b.Signalled(5000)) << c.name;
  }
  ranOn = p->ranOn;
  if (c.dir == SRB_DIR_OUT && !c.throws) {
    auto log = p->Log();
    EXPECT_EQ(log.size(), 1u);
    if (!log.empty()) {
      EXPECT_EQ(log[0].dataOut, std::vector<uint8_t>(b.data, b.data + c.length)) << c.name;
    }
  }
  aspi::InstallProviders({});
}

TEST(PromptRequest, FinalStatusComesBackDirectlyAndTheBlockMatchesTheWorkersAnswer) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Two blocks with equal contents, one per path, so any difference afterwards comes from the
    // path taken.
    Block prompt(c.opcode, c.dir, c.length, c.senseLen), worker(c.opcode, c.dir, c.length, c.senseLen);
    DWORD promptFirst = 0, workerFirst = 0;
    std::thread::id promptThread, workerThread;
    RunCase(c, true, prompt, promptFirst, promptThread);
    RunCase(c, false, worker, workerFirst, workerThread);

    EXPECT_NE(promptFirst, DWORD(SS_PENDING));
    EXPECT_EQ(promptFirst, DWORD(prompt.Status()));
    // Checked without waiting: the event must already be set when the call returns.
    EXPECT_TRUE(prompt.Signalled());
    EXPECT_EQ(promptThread, std::this_thread::get_id());

    EXPECT_EQ(workerFirst, DWORD(SS_PENDING));
    EXPECT_NE(workerThread, std::this_thread::get_id());

    EXPECT_EQ(prompt.Status(), worker.Status());
    EXPECT_EQ(prompt.srb.SRB_HaStat, worker.srb.SRB_HaStat);
    EXPECT_EQ(prompt.srb.SRB_TargStat, worker.srb.SRB_TargStat);
    // The whole sense area is compared, including bytes past the requested length, so both paths
    // must also treat the unused tail alike.
    EXPECT_EQ(0, std::memcmp(prompt.srb.SenseArea, worker.srb.SenseArea, SENSE_LEN));
    EXPECT_EQ(0, std::memcmp(prompt.data, worker.data, sizeof prompt.data));
  }
  // Spot checks of what both paths must have produced.
  Block b(0x12, SRB_DIR_IN, 40, SENSE_LEN);
  DWORD first = 0;
  std::thread::id id;
  RunCase(Cases()[0], true, b, first, id);
  EXPECT_EQ(first, DWORD(SS_COMP));
  // Three zones: bytes 0 to 8 came from the device, 9 to 39 were zeroed up to the requested 40,
  // and 40 to 63 still hold their own index.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b.data[i], i < 9 ? 0x11 : i < 40 ? 0 : i) << i;
  Block s(0x00, 0, 0, 4);
  RunCase(Cases()[3], true, s, first, id);
  EXPECT_EQ(first, DWORD(SS_ERR));
  EXPECT_EQ(s.srb.SenseArea[2], 2);
  // Byte 12 would hold the additional sense code, 0x04, had it been asked for. It reads neither
  // that nor the 0xEE filler, so the area is cleared beyond the cut.
  EXPECT_EQ(s.srb.SenseArea[12], 0);  // beyond the 4 bytes asked for
}

// The software drive: prompt unless the request could wait.
class SwDrivePrompt : public ::testing::Test {
 protected:
  // The plain drive answers at target 0 and the paced one at target 1, which is the last argument
  // the tests below give to Block.
  void SetUp() override {
    swdrive::DriveConfig paced;
    paced.target = 1;
    paced.realTime = true;
    drive = std::make_shared<swdrive::Drive>(swdrive::DriveConfig{});
    pacedDrive = std::make_shared<swdrive::Drive>(paced);
    aspi::InstallProviders({swdrive::MakeAspiProvider({drive, pacedDrive})});
  }
  void TearDown() override {
    drive->MutableFaults().hang.clear();
    aspi::InstallProviders({});
  }
  std::shared_ptr<swdrive::Drive> drive, pacedDrive;
};

TEST_F(SwDrivePrompt, PlainCommandsAnswerAtOnce) {
  Block inquiry(0x12, SRB_DIR_IN, 36, SENSE_LEN, 0);
  // Byte 4 of an INQUIRY command is the allocation length, which has to agree with the buffer
  // length of 36.
  inquiry.srb.CDBByte[4] = 36;
  EXPECT_EQ(SendASPI32Command(&inquiry.srb), DWORD(SS_COMP));
  EXPECT_TRUE(inquiry.Signalled());
  // The vendor name starts at byte 8 of the inquiry data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.data + 8), 7), "CORVANE");
  EXPECT_EQ(inquiry.data[36], 0xAA);  // nothing past the buffer's length
  // An error answer is final too.
  Block bad(0xFF, 0, 0, SENSE_LEN, 0);
  EXPECT_EQ(SendASPI32Command(&bad.srb), DWORD(SS_ERR));
  EXPECT_EQ(bad.srb.SRB_TargStat, STATUS_CHKCOND);
  // The sense key sits in the low four bits. Key 5, illegal request, is the answer to an opcode
  // the drive does not know.
  EXPECT_EQ(bad.srb.SenseArea[2] & 15, 5);
  EXPECT_TRUE(bad.Signalled());
}

TEST_F(SwDrivePrompt, AHangingOpcodeStillGoesToAWorkerAndCanBeAborted) {
  drive->MutableFaults().hang.insert(0x00);
  Block tur(0x00, 0, 0, SENSE_LEN, 0);
  ASSERT_EQ(SendASPI32Command(&tur.srb), DWORD(SS_PENDING));
  // Still unset after 50 ms, so the request is really held by the worker and not just slow to
  // start.
  EXPECT_FALSE(tur.Signalled(50));
  // Other opcodes on the same drive are not held up and stay prompt.
  Block inquiry(0x12, SRB_DIR_IN, 36, SENSE_LEN, 0);
  inquiry.srb.CDBByte[4] = 36;
  EXPECT_EQ(SendASPI32Command(&inquiry.srb), DWORD(SS_COMP));
  // The abort itself completes, while the request it names ends as aborted with its event set, so
  // a caller waiting on that event is released.
  EXPECT_EQ(tur.Abort(), DWORD(SS_COMP));
  EXPECT_EQ(tur.Status(), SS_ABORTED);
  EXPECT_TRUE(tur.Signalled());
  // With the fault lifted the same opcode is prompt again.
  drive->MutableFaults().hang.clear();
  // The abort left the event set. Without this reset the last check would pass whether or not the
  // second request signalled it.
  ResetEvent(tur.event);
  EXPECT_EQ(SendASPI32Command(&tur.srb), DWORD(SS_COMP));
  EXPECT_TRUE(tur.Signalled());
}

TEST_F(SwDrivePrompt, ADrivePacedInRealTimeGoesToAWorker) {
  Block inquiry(0x12, SRB_DIR_IN, 36, SENSE_LEN, 1);
  inquiry.srb.CDBByte[4] = 36;
  // The same command that the plain drive answers directly must be pending here. Only the path
  // differs, and the data is the same once the event is set.
  ASSERT_EQ(SendASPI32Command(&inquiry.srb), DWORD(SS_PENDING));
  ASSERT_TRUE(inquiry.Signalled(5000));
  EXPECT_EQ(inquiry.Status(), SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry.data + 8), 7), "CORVANE");
}

}  // namespace
