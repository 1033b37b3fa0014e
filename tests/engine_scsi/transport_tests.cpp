// The transport: bus scan, lookup, command execution with busy retries,
// time-out and abort, the transfer buffer, and the status mapping.
#include <future>
#include <thread>

#include "engine/scsi/device_factory.h"
#include "scsi_test_support.h"

using namespace scsitest;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Status mapping ----------------------------------------------------------------------

TEST(MapAspiStatus, EveryRequestAdapterTargetAndSenseStatus) {
  // Only the request block inside this device is used. No command is sent, so the test needs
  // neither a provider nor a loaded library.
  TestRecorder dev(At(0, 0));
  struct Case {
    uint8_t request, adapter, target, senseByte2;
    int32_t code;
  } cases[] = {
      {SS_COMP, 0, 0, 0, 0},
      {SS_ABORTED, 0, 0, 0, -5},
      {SS_ABORT_FAIL, 0, 0, 0, -6},
      {SS_INVALID_CMD, 0, 0, 0, -7},
      {SS_INVALID_HA, 0, 0, 0, -8},
      {SS_NO_DEVICE, 0, 0, 0, -9},
      {0xE0, 0, 0, 0, -10}, {0xE1, 0, 0, 0, -11}, {0xE2, 0, 0, 0, -12}, {0xE3, 0, 0, 0, -13},
      {0xE4, 0, 0, 0, -14}, {0xE5, 0, 0, 0, -15}, {0xE6, 0, 0, 0, -16}, {0xE7, 0, 0, 0, -17},
      {0xE8, 0, 0, 0, -18}, {0xE9, 0, 0, 0, -19},
      {SS_PENDING, 0, 0, 0, -20}, {0x05, 0, 0, 0, -20}, {0xEA, 0, 0, 0, -20}, {0xFF, 0, 0, 0, -20},
      // Target status.
      {SS_ERR, 0, STATUS_BUSY, 0, -35},
      {SS_ERR, 0, STATUS_RESCONF, 0, -36},
      {SS_ERR, 0, 0x04, 0, -37},
      {SS_ERR, 0, 0x28, 0, -37},
      {SS_ERR, 0x11, STATUS_BUSY, 0, -35},  // the target status comes first
      // Adapter status with a good target status.
      {SS_ERR, 0x00, 0, 0, -20}, {SS_ERR, 0x09, 0, 0, -24}, {SS_ERR, 0x0B, 0, 0, -25},
      {SS_ERR, 0x0D, 0, 0, -26}, {SS_ERR, 0x0E, 0, 0, -27}, {SS_ERR, 0x0F, 0, 0, -28},
      {SS_ERR, 0x10, 0, 0, -29}, {SS_ERR, 0x11, 0, 0, -30}, {SS_ERR, 0x12, 0, 0, 0},
      {SS_ERR, 0x13, 0, 0, -32}, {SS_ERR, 0x14, 0, 0, -33}, {SS_ERR, 0x01, 0, 0, -34},
      {SS_ERR, 0xFF, 0, 0, -34},
      // Sense keys of a CHECK CONDITION.
      {SS_ERR, 0, 2, 0x0, 0}, {SS_ERR, 0, 2, 0x1, 0}, {SS_ERR, 0, 2, 0x2, -39},
      {SS_ERR, 0, 2, 0x3, -40}, {SS_ERR, 0, 2, 0x4, -41}, {SS_ERR, 0, 2, 0x5, -42},
      {SS_ERR, 0, 2, 0x6, -43}, {SS_ERR, 0, 2, 0x8, -44}, {SS_ERR, 0, 2, 0x9, -45},
      {SS_ERR, 0, 2, 0xB, -46}, {SS_ERR, 0, 2, 0xD, -47},
      // Keys with no code of their own are failures, never success.
      {SS_ERR, 0, 2, 0x7, -49}, {SS_ERR, 0, 2, 0xA, -49}, {SS_ERR, 0, 2, 0xC, -49},
      {SS_ERR, 0, 2, 0xE, -49}, {SS_ERR, 0, 2, 0xF, -49},
      // End of medium.
      {SS_ERR, 0, 2, 0x40, -48}, {SS_ERR, 0, 2, 0x47, -48}, {SS_ERR, 0, 2, 0x4F, -48},
      {SS_ERR, 0, 2, 0x41, 0}, {SS_ERR, 0, 2, 0x43, -40}, {SS_ERR, 0, 2, 0x8D, -47},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that no sense byte or status of the previous case can influence the
    // mapping.
    std::memset(&dev.m_srb, 0, sizeof dev.m_srb);
    dev.m_srb.SRB_Status = c.request;
    dev.m_srb.SRB_HaStat = c.adapter;
    dev.m_srb.SRB_TargStat = c.target;
    // Byte 2 holds the sense key in its low four bits and end of medium in 0x40. The key wins when
    // it has a result of its own: 0x43 is key 3 and gives -40, and 0x41 is key 1 and gives 0. With
    // 0x47 the key has no code, so end of medium gives -48 instead of the -49 that 0x07 alone
    // gets. Bit 0x80 is ignored, so 0x8D maps as key 0xD.
    dev.m_srb.SenseArea[2] = c.senseByte2;
    EXPECT_EQ(MapAspiStatus(&dev), c.code) << std::hex << int(c.request) << " " << int(c.adapter)
                                           << " " << int(c.target) << " " << int(c.senseByte2);
  }
}

// ---- Scan and lookup -------------------------------------------------------------------------

class Scan : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&clock); }
  void TearDown() override {
    // Taken down in the reverse order of Start: the scanned adapters with their devices, then the
    // library, then the providers beneath it.
    FreeHostAdapters();
    UnloadAspi();
    aspi::InstallProviders({});
    // The clock is a member of the fixture, so the global pointer to it must be gone before the
    // fixture is destroyed.
    platform::SetClock(nullptr);
  }
  void Start(std::vector<std::shared_ptr<aspi::Provider>> providers) {
    // The providers have to be in place before the load, and the load before the scan, because
    // each step works on what the one before it set up.
    aspi::InstallProviders(std::move(providers));
    // A failed ASSERT here returns from Start only; the calling test still runs on.
    ASSERT_EQ(LoadAspi(1), 0);
    ScanHostAdapters(0, 0);
  }
  CountingClock clock;
};

TEST_F(Scan, TargetsZeroToSevenAtLogicalUnitZero) {
  // The adapter reports 16 targets, so stopping at target 7 is the scan's own limit and not the
  // adapter's.
  auto p = std::make_shared<ScriptedProvider>(1, " IDE ", 16);
  for (int t : {0, 3, 7, 8, 12}) p->AddDevice(0, t, 0, ScriptedProvider::MakeInquiry(5, "V", "CD" + std::to_string(t), "1"));
  p->AddDevice(0, 3, 1, ScriptedProvider::MakeInquiry(5, "V", "LUN1", "1"));
  p->AddDevice(0, 5, 0, ScriptedProvider::MakeInquiry(1, "V", "TAPE", "1"));  // declined
  Start({p});

  ASSERT_EQ(HostAdapterCount(), 1);
  CHostAdapter* a = HostAdapterAt(0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->m_adapterId, "IDE");
  EXPECT_STREQ(a->m_managerId, "CORVANE ASPI");
  EXPECT_EQ(a->m_maxTargets, 16);
  EXPECT_EQ(a->m_maxTransfer, 0x10000u);
  ASSERT_EQ(a->m_deviceCount, 3);
  // Target 5 answers INQUIRY but gets no device, and 8 and 12 lie outside the plain scan. The
  // table has no gaps for them: target 7 sits at index 2.
  const int targets[3] = {0, 3, 7};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(a->m_devices[i]->m_target, targets[i]);
    EXPECT_EQ(a->m_devices[i]->m_lun, 0);
    EXPECT_EQ(a->m_devices[i]->m_adapter, 0);
  }
  EXPECT_STREQ(a->m_devices[1]->m_product, "CD3");
  EXPECT_STREQ(a->m_devices[1]->m_vendor, "V");
  // Only logical unit 0 of targets 0 to 7 was asked.
  for (const auto& e : p->LogOf(0x12)) {
    EXPECT_LT(e.request.target, 8);
    EXPECT_EQ(e.request.lun, 0);
  }
  // Addresses without a device leave no INQUIRY in the log, which is why eight targets scanned
  // give four entries.
  EXPECT_EQ(p->LogOf(0x12).size(), 4u);  // 0, 3, 5 and 7 answer

  FreeHostAdapters();
  EXPECT_EQ(HostAdapterCount(), 0);
  // After the free a lookup by index answers null instead of a stale pointer.
  EXPECT_EQ(HostAdapterAt(0), nullptr);
}

// Trimming must compare bytes as unsigned: 0xA0 taken as a signed char is -96, which is below 0x20
// and would be cut. Blanks inside the text stay, and a text that fills all 16 bytes must still end
// in a terminator. The literals are split after a hex escape because a following A or C would be
// read as another hex digit.
TEST_F(Scan, AdapterTextsLoseOnlyBlanksUpTo0x20) {
  struct Case {
    const char* reported;  // padded with spaces to 16 bytes by the stand-in
    const char* kept;
  } cases[] = {
      {" IDE ", "IDE"},
      {"\t\x01" "ATAPI\x1F", "ATAPI"},
      {"SIXTEEN BYTES ID", "SIXTEEN BYTES ID"},
      {"", ""},
      {"\xA0" "CD\xE9", "\xA0" "CD\xE9"},  // bytes from 0x80 up are no blanks here
      {"SCSI\xFF", "SCSI\xFF"},
  };
  for (const Case& c : cases) {
    Start({std::make_shared<ScriptedProvider>(1, c.reported)});
    ASSERT_NE(HostAdapterAt(0), nullptr) << c.kept;
    EXPECT_STREQ(HostAdapterAt(0)->m_adapterId, c.kept);
    HostAdapterInfo info;
    // The inquiry by adapter number is a second way to the same texts and must trim them alike.
    ASSERT_EQ(HostAdapterInquiry(0, &info), 0);
    EXPECT_STREQ(info.adapterId, c.kept);
    EXPECT_STREQ(info.managerId, "CORVANE ASPI");
    // Start runs once per case, so the adapters and the library of this case have to go before the
    // next provider is installed and loaded.
    FreeHostAdapters();
    UnloadAspi();
  }
}

TEST_F(Scan, WideAndAllLunScanReachesFurther) {
  auto p = std::make_shared<ScriptedProvider>(1, "SCSI", 16);
  p->AddDevice(0, 12, 0, ScriptedProvider::MakeInquiry(5, "V", "WIDE", "1"));
  p->AddDevice(0, 3, 6, ScriptedProvider::MakeInquiry(5, "V", "LUN6", "1"));
  aspi::InstallProviders({p});
  ASSERT_EQ(LoadAspi(1), 0);
  ScanHostAdapters(1, 1);
  // The devices were added with target 12 first, but the table follows the scan, which reaches
  // target 3 before target 12.
  ASSERT_EQ(HostAdapterAt(0)->m_deviceCount, 2);
  EXPECT_STREQ(HostAdapterAt(0)->m_devices[0]->m_product, "LUN6");
  EXPECT_STREQ(HostAdapterAt(0)->m_devices[1]->m_product, "WIDE");
}

TEST_F(Scan, AdaptersBeyondTheTableAreIgnored) {
  auto p = std::make_shared<ScriptedProvider>(18, "SCSI");
  p->AddDevice(15, 1, 0, ScriptedProvider::MakeInquiry(5, "V", "LAST", "1"));
  p->AddDevice(17, 1, 0, ScriptedProvider::MakeInquiry(5, "V", "BEYOND", "1"));
  Start({p});
  // The count is what the library reports, not the number of table entries. A loop up to
  // HostAdapterCount must therefore expect null from HostAdapterAt for index 16 and up.
  EXPECT_EQ(HostAdapterCount(), 18);
  ASSERT_NE(HostAdapterAt(15), nullptr);
  EXPECT_EQ(HostAdapterAt(16), nullptr);
  EXPECT_NE(FindDevice(0x30, 0xFF, 0, 0, "LAST"), nullptr);
  EXPECT_EQ(FindDevice(0x30, 0xFF, 0, 0, "BEYOND"), nullptr);
  // The single INQUIRY is the one to adapter 15: the device on adapter 17 was never asked, not
  // merely left out of the table.
  EXPECT_TRUE(p->LogOf(0x12).size() == 1u);
}

// The mask has one bit per device kind, bit n for kind n, so 0x30 accepts kinds 4 and 5 and 0x01
// accepts kind 0. Adapter 0xFF stands for any address, and target and logical unit are then
// ignored. A null product means the product is not compared, while an empty one is compared like
// any other text.
TEST_F(Scan, FindDeviceByAddressProductAndKind) {
  auto first = std::make_shared<ScriptedProvider>(1, "IDE");
  first->AddDevice(0, 1, 0, ScriptedProvider::MakeInquiry(0, "V", "DISK", "1"));
  first->AddDevice(0, 3, 0, ScriptedProvider::MakeInquiry(5, "V", "CD-ROM XM-3401", "1"));
  auto second = std::make_shared<ScriptedProvider>(1, "IDE");
  second->AddDevice(0, 2, 0, ScriptedProvider::MakeInquiry(5, "V", "OTHER", "1"));
  second->AddDevice(0, 6, 0, ScriptedProvider::MakeInquiry(5, "V", "", "1"));  // blank product
  Start({first, second});
  // These four lookups by plain address supply the expected pointers for the table below. Adapters
  // are numbered across providers, so the second provider's only adapter is number 1.
  CScsiDevice* disk = FindDevice(0xFFFF, 0, 1, 0, nullptr);
  CScsiDevice* cd = FindDevice(0xFFFF, 0, 3, 0, nullptr);
  CScsiDevice* other = FindDevice(0xFFFF, 1, 2, 0, nullptr);
  CScsiDevice* blank = FindDevice(0xFFFF, 1, 6, 0, nullptr);
  ASSERT_TRUE(disk && cd && other && blank);
  ASSERT_STREQ(blank->m_product, "");
  EXPECT_EQ(disk->m_kind, DEVICE_KIND_OTHER);

  struct Case {
    const char* what;
    uint32_t mask, adapter, target, lun;
    const char* product;
    CScsiDevice* found;
  } cases[] = {
      {"a drive id: only the low bytes count", 0x30, 0x100, 3, 0, nullptr, cd},
      {"drive id with the newer-system flag", 0x30, 0x0100, 0x01000003, 0, nullptr, cd},
      {"kind 0 is not a reader or recorder", 0x30, 0, 1, 0, nullptr, nullptr},
      {"kind 0 by its own bit", 0x01, 0, 1, 0, nullptr, disk},
      {"second adapter", 0x30, 1, 2, 0, nullptr, other},
      {"wrong logical unit", 0x30, 1, 2, 1, nullptr, nullptr},
      {"empty address", 0x30, 0, 4, 0, nullptr, nullptr},
      {"any address: first reader in table order", 0x30, 0xFF, 9, 9, nullptr, cd},
      {"product ignoring case", 0x30, 0xFF, 0, 0, "cd-rom xm-3401", cd},
      {"product is the whole text", 0x30, 0xFF, 0, 0, "CD-ROM", nullptr},
      {"product and address must both match", 0x30, 1, 2, 0, "CD-ROM XM-3401", nullptr},
      {"an empty text equals only a blank product", 0x30, 0xFF, 0, 0, "", blank},
      {"a blank product equals no other text", 0x30, 1, 6, 0, "OTHER", nullptr},
      {"kind bits above 15 are not used", 0x30 << 16, 0xFF, 0, 0, nullptr, nullptr},
      {"recorders only", 0x10, 0xFF, 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Worked through the table: adapter 0x100 keeps its low byte 0 and target 0x01000003 its low
    // byte 3, which leads to cd. The mask 0x30 << 16 has none of its low 16 bits set and so
    // matches no kind.
    EXPECT_EQ(FindDevice(c.mask, c.adapter, c.target, c.lun, c.product), c.found) << c.what;
  }
  EXPECT_EQ(FindDeviceAt(0x30, 0x100, 3, 0), cd);
}

TEST_F(Scan, InquiryAtAnAddressWithoutADevice) {
  auto p = std::make_shared<ScriptedProvider>(1, "IDE");
  p->AddDevice(0, 2, 0, ScriptedProvider::MakeInquiry(5, "V", "P", "1"));
  // Serves only the first INQUIRY; the second one gets the device's regular inquiry data.
  p->Queue(0, 2, 0, ScriptedAnswer::CheckCondition(6, 0x29, 0));
  aspi::InstallProviders({p});
  // No scan follows: InquiryAt addresses the bus directly and needs no device table.
  ASSERT_EQ(LoadAspi(1), 0);

  uint8_t data[44];
  uint8_t sense[32] = {};
  // With false as the last argument a failure comes back as a code, here -43 for sense key 6, and
  // the sense bytes go to the caller's buffer. The next call shows that this buffer may be null.
  EXPECT_EQ(InquiryAt(0, 2, 0, data, sense, false), -43);
  EXPECT_EQ(sense[2], 6);
  EXPECT_EQ(sense[12], 0x29);
  EXPECT_EQ(InquiryAt(0, 2, 0, data, nullptr, false), 0);
  // The product field starts at byte 16 of the inquiry data and is padded with spaces.
  EXPECT_EQ(std::memcmp(data + 16, "P ", 2), 0);

  // With true the same kind of failure is thrown. The record's own code is -105, and the cause is
  // kept as the inner code: -9, the mapping of SS_NO_DEVICE for the empty target 6.
  auto error = Caught([&] { InquiryAt(0, 6, 0, data, nullptr, true); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, -105);
  EXPECT_EQ(error->argc, 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(error->args[0]), "INQUIRY");
  EXPECT_EQ(error->args[2], 6);
  EXPECT_EQ(error->innerCode, -9);
  EXPECT_EQ(error->innerArgc, 0);
}

TEST_F(Scan, TheEngineStartsOverTheStandIn) {
  auto p = std::make_shared<ScriptedProvider>(1, "ATAPI");
  p->AddDevice(0, 1, 0, ScriptedProvider::MakeInquiry(5, "V", "READER", "1"));
  aspi::InstallProviders({p});
  // EngineInit loads the library and scans by itself, so the device is found without a call to
  // LoadAspi or ScanHostAdapters.
  ASSERT_EQ(EngineInit(0, 0, 0), 0);
  EXPECT_NE(FindDeviceAt(0x30, 0, 1, 0), nullptr);
  // Shutdown also empties the adapter table. TearDown then frees and unloads once more, so both
  // calls must cope with having nothing left to do.
  EngineShutdown();
  EXPECT_EQ(FindDeviceAt(0x30, 0, 1, 0), nullptr);
  EXPECT_EQ(HostAdapterCount(), 0);
}

// ---- Executing commands ----------------------------------------------------------------------

class Execute : public Bus {
 protected:
  // Built together with the fixture, before Bus::SetUp loads the library, and addressed at the one
  // device the bus adds.
  TestRecorder dev{At(0, 0)};
};

TEST_F(Execute, BusyAnswersAreRetriedTenSubmissionsAtMost) {
  const ScriptedAnswer targetBusy = ScriptedAnswer::Status(SS_ERR, 0, STATUS_BUSY);
  const ScriptedAnswer managerBusy = ScriptedAnswer::Status(SS_ASPI_IS_BUSY);
  const ScriptedAnswer deviceBusy = ScriptedAnswer::CheckCondition(9, 0, 0);
  struct Case {
    const char* what;
    ScriptedAnswer busy;
    int busyAnswers;
    int32_t result;
    size_t submissions;
  } cases[] = {
      {"three target busy, then done", targetBusy, 3, 0, 4},
      {"ten target busy", targetBusy, 10, -35, 10},
      {"ten manager busy", managerBusy, 10, -15, 10},
      {"ten device busy", deviceBusy, 10, -45, 10},
      {"nine busy, the tenth succeeds", deviceBusy, 9, 0, 10},
  };
  for (const Case& c : cases) {
    provider->ClearLog();
    clock.sleeps.clear();
    ScriptedAnswer busy = c.busy;
    // The queued answer repeats this many times; after that the device answers normally again.
    busy.times = c.busyAnswers;
    provider->Queue(0, 0, 0, busy);
    uint32_t before = dev.m_submissions;
    // The tenth submission is the last, and its result is returned even when it is busy. Ten busy
    // answers thus give the busy code, while nine give 0.
    EXPECT_EQ(dev.TestUnitReady(), c.result) << c.what;
    EXPECT_EQ(provider->Log().size(), c.submissions) << c.what;
    EXPECT_EQ(dev.m_submissions - before, c.submissions) << c.what;
    // One sleep of 100 ms lies between two submissions and none follows the last: four submissions
    // leave three sleeps, ten leave nine.
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>(c.submissions - 1, 100)) << c.what;
    // Eleven busy answers would leave one: drop it for the next case.
    dev.TestUnitReady();
  }
}

TEST_F(Execute, AResultIsKeptAsLastResultAndFailure) {
  provider->Queue(0, 0, 0, ScriptedAnswer::CheckCondition(3, 0x11, 0x05));
  EXPECT_EQ(dev.TestUnitReady(), -40);
  EXPECT_EQ(dev.m_lastResult, -40);
  EXPECT_EQ(dev.m_lastFailure, -40);
  // The order kept is request, adapter and target status, then sense key, additional code and
  // qualifier.
  const uint8_t status[6] = {SS_ERR, 0, STATUS_CHKCOND, 3, 0x11, 0x05};
  EXPECT_EQ(std::memcmp(dev.m_lastFailureStatus, status, 6), 0);
  EXPECT_EQ(dev.SenseKey(), 3);
  // Without a third argument the qualifier is not compared; with one it has to match as well.
  EXPECT_TRUE(dev.SenseIs(3, 0x11));
  EXPECT_TRUE(dev.SenseIs(3, 0x11, 0x05));
  EXPECT_FALSE(dev.SenseIs(3, 0x11, 0x04));

  EXPECT_EQ(dev.TestUnitReady(), 0);
  EXPECT_EQ(dev.m_lastResult, 0);
  EXPECT_EQ(dev.m_lastFailure, -40);  // the failure stays until the next one
  // Unlike the stored failure, the sense data belongs to the latest command, so a good one leaves
  // key 0.
  EXPECT_EQ(dev.SenseKey(), 0);
}

TEST_F(Execute, ATimedOutRequestIsAbortedAndTheDeviceStaysUsable) {
  ScriptedAnswer hang;
  hang.neverComplete = true;
  provider->Queue(0, 0, 0, hang);
  // With this clock the limit of 480000 ms passes without the test waiting eight minutes.
  platform::ManualClock manual;
  platform::SetClock(&manual);
  const uint64_t start = manual.NowMs();
  EXPECT_EQ(dev.TestUnitReady(), -21);
  EXPECT_GE(manual.NowMs() - start, 480000u);
  EXPECT_EQ(dev.m_lastFailure, -21);
  // The manual clock is a local that is gone before TearDown runs, so the global pointer has to
  // move back to the fixture's clock here.
  platform::SetClock(&clock);
  // The provider sees the abort (it may even start only after it).
  provider->WaitAborted(0);
  EXPECT_EQ(dev.TestUnitReady(), 0);
}

TEST_F(Execute, ALateCompletionNeverLandsInTheNextCommand) {
  // The first request ignores the abort and answers, once the next command
  // is under way, with a medium error and 0x77 bytes; the next command
  // answers only after that late answer was dropped.
  std::atomic_int calls{0};
  // The two promises fix the order of events: reached tells the test that the first request is
  // inside the handler, and release lets that request answer once the second one has arrived.
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Read before any request is made, so that waiting for one more than this number means waiting
  // for exactly this late answer.
  const uint64_t dropped = aspi::DroppedLateAnswers();
  provider->SetHandler([&, released](const aspi::ScsiRequest& rq, aspi::ScsiResult& result) {
    // The counter is atomic because the first call is still blocked in the handler when the second
    // one enters it.
    if (calls++ != 0) {
      release.set_value();
      aspi::WaitForDroppedLateAnswers(dropped + 1);
      // Returning false leaves the request to the queued answer; true means the handler has filled
      // in the result itself.
      return false;
    }
    reached.set_value();
    released.wait();
    std::memset(rq.data, 0x77, rq.length);
    result.transferred = rq.length;
    result.targetStatus = STATUS_CHKCOND;
    result.senseLength = 14;
    result.sense[2] = 3;
    return true;
  });
  uint8_t toc[12];
  platform::ManualClock manual;
  platform::SetClock(&manual);
  // The qualified name calls the base class version directly, past any override in the recorder
  // classes.
  EXPECT_EQ(dev.CScsiDevice::ReadToc(toc, 12, 0), -21);
  platform::SetClock(&clock);
  // The aborted request is still with the provider.
  reached.get_future().wait();
  ASSERT_EQ(calls, 1);

  ScriptedAnswer second = ScriptedAnswer::Good({0x00, 0x0A, 0x01, 0x02}, 0x43);
  provider->Queue(0, 0, 0, second);
  std::memset(toc, 0, sizeof toc);
  EXPECT_EQ(dev.CScsiDevice::ReadToc(toc, 12, 0), 0);
  EXPECT_EQ(Bytes(toc, toc + 4), (Bytes{0x00, 0x0A, 0x01, 0x02}));
  // A late answer written into this command would show as 0x77 here and as sense key 3 below.
  EXPECT_EQ(toc[4], 0x00);
  EXPECT_EQ(dev.SenseKey(), 0);
}

TEST_F(Execute, NoTimeLimitWaitsForTheDrive) {
  ScriptedAnswer slow = ScriptedAnswer::Good();
  // This delay is real time, so the request is still open while the manual clock jumps ahead.
  slow.delayMs = 50;
  provider->Queue(0, 0, 0, slow);
  platform::ManualClock manual;
  platform::SetClock(&manual);
  EXPECT_EQ(dev.Blank(1, false, 0), 0);  // a 480 s wait would have ended at once
  platform::SetClock(&clock);
}

TEST_F(Execute, TransferBufferRules) {
  // Through the device's buffer at most 65000 bytes; nothing is sent otherwise.
  std::vector<uint8_t> big(65536, 0xAA);
  // One byte over the limit is refused with -16 before anything is submitted; exactly 65000 bytes
  // pass below.
  EXPECT_EQ(dev.CScsiDevice::ReadToc(big.data(), 65001, 0), -16);
  EXPECT_EQ(dev.ModeSelect10(big.data(), 65001, true), -16);
  EXPECT_TRUE(provider->Log().empty());
  EXPECT_EQ(dev.CScsiDevice::ReadToc(big.data(), 65000, 0), 0);

  // Direct transfers go straight into the caller's buffer, also beyond 65000.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good(Bytes(65536, 0x3C)));
  std::fill(big.begin(), big.end(), 0);
  // 32 blocks of 2048 bytes are 65536, which is more than the device's buffer takes but just what
  // the adapter can move.
  EXPECT_EQ(dev.Read10(big.data(), 2048, 32, 0, 0), 0);
  EXPECT_EQ(big[65535], 0x3C);
  EXPECT_EQ(dev.m_transferBuffer == nullptr ? 0 : 1, 1);  // allocated by the earlier read

  // A failed read through the buffer leaves the caller's bytes alone.
  ScriptedAnswer failing = ScriptedAnswer::CheckCondition(5, 0x24, 0);
  // The failing answer carries data as well, so the check shows that the device's buffer is copied
  // to the caller only on success.
  failing.data = Bytes(12, 0x99);
  provider->Queue(0, 0, 0, failing);
  uint8_t toc[12];
  std::memset(toc, 0xAA, sizeof toc);
  EXPECT_EQ(dev.CScsiDevice::ReadToc(toc, 12, 0), -42);
  for (uint8_t b : toc) EXPECT_EQ(b, 0xAA);

  // A good one delivers the whole length, zeros past what the drive sent.
  provider->Queue(0, 0, 0, ScriptedAnswer::Good({1, 2, 3}));
  EXPECT_EQ(dev.CScsiDevice::ReadToc(toc, 12, 0), 0);
  // The caller's array still held 0xAA, so the nine zeros were delivered and not left over. This
  // also requires the shared buffer to be cleared before a read, or bytes of an earlier command
  // could show through.
  EXPECT_EQ(Bytes(toc, toc + 12), (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Execute, ATransferTheAdapterCannotMoveIsRefused) {
  std::vector<uint8_t> big(2352 * 28);
  // 2352 * 28 exceeds the 65536 bytes of the adapter by 320; 27 sectors, 63504 bytes, would fit.
  // The limit for direct transfers is the adapter's, not the 65000 of the device's buffer.
  EXPECT_EQ(dev.ReadCd(big.data(), 0, 2352, 28, 0), -16);  // 65856 bytes on a 64 KiB adapter
}

TEST_F(Execute, WithoutALoadedLibraryNothingIsSent) {
  UnloadAspi();
  // The code -102 comes from the engine before any submission, as the empty log confirms.
  EXPECT_EQ(dev.TestUnitReady(), -102);
  EXPECT_TRUE(provider->Log().empty());
  HostAdapterInfo info;
  EXPECT_NE(HostAdapterInquiry(0, &info), 0);
  // Loading again restores the state SetUp left, and shows that an unload does not prevent a later
  // load.
  EXPECT_EQ(LoadAspi(1), 0);
}

}  // namespace
