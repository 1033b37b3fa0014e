// The SG_IO provider: its status mapping on synthetic ioctl outcomes, and the
// device enumeration on a fake /dev and /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/aspi/provider.h"
#include "platform/aspi/sgio_map.h"
#include "platform/aspi/sgio_provider.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"

namespace fs = std::filesystem;
using aspi::MapSgIoOutcome;
using aspi::ScsiResult;
using aspi::SgIoOutcome;

namespace {

// Feeds made-up ioctl outcomes to MapSgIoOutcome and checks the ASPI status bytes, the sense and
// the transferred count that come back, with no device involved. The enumeration tests build a
// small dev and sys tree in the temporary directory and hand its paths to the provider code, so
// the machine's own nodes play no part. The last test goes the whole way instead: it installs the
// provider behind SendASPI32Command and sends an INQUIRY to each drive found, or skips itself
// where there is none.
const uint8_t kSense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05};

// The outcomes are filled in by position: errno of the ioctl, SCSI status, host code, driver code.
// So {0, 0x28} is an ioctl that worked with target status 0x28, which must be folded into
// STATUS_BUSY, while {0, 0x40} keeps its raw target status.
TEST(SgIoMapping, OutcomesBecomeAspiStatuses) {
  struct Case {
    const char* what;
    SgIoOutcome in;
    uint8_t request, adapter, target;
  } cases[] = {
      {"good", {}, SS_COMP, 0, 0},
      {"condition met", {0, 0x04}, SS_COMP, 0, 0},
      {"busy", {0, 0x08}, SS_ERR, 0, STATUS_BUSY},
      {"task set full is busy", {0, 0x28}, SS_ERR, 0, STATUS_BUSY},
      {"reservation conflict", {0, 0x18}, SS_ERR, 0, STATUS_RESCONF},
      {"task aborted", {0, 0x40}, SS_ERR, 0, 0x40},
      {"no connection", {0, 0, 0x01}, SS_ERR, HASTAT_SEL_TO, 0},
      {"bad target", {0, 0, 0x04}, SS_ERR, HASTAT_SEL_TO, 0},
      {"bus busy is retried", {0, 0, 0x02}, SS_ASPI_IS_BUSY, 0, 0},
      {"requeue is retried", {0, 0, 0x0D}, SS_ASPI_IS_BUSY, 0, 0},
      {"host time-out", {0, 0, 0x03}, SS_ERR, HASTAT_TIMEOUT, 0},
      {"host abort", {0, 0, 0x05}, SS_ABORTED, 0, 0},
      {"parity", {0, 0, 0x06}, SS_ERR, HASTAT_PARITY_ERROR, 0},
      {"bus reset", {0, 0, 0x08}, SS_ERR, HASTAT_BUS_RESET, 0},
      {"host error", {0, 0, 0x07}, SS_ERR, HASTAT_PHASE_ERR, 0},
      {"unknown host code", {0, 0, 0x55}, SS_ERR, 0xFF, 0},
      {"driver time-out", {0, 0, 0, 0x06}, SS_ERR, HASTAT_TIMEOUT, 0},
      {"driver busy", {0, 0, 0, 0x01}, SS_ASPI_IS_BUSY, 0, 0},
      {"driver error", {0, 0, 0, 0x04}, SS_ERR, HASTAT_PHASE_ERR, 0},
      {"check condition without sense", {0, 0x02}, SS_ERR, HASTAT_REQUEST_SENSE_FAILED, 0},
      {"permission", {EACCES}, SS_INVALID_CMD, 0, 0},
      {"device gone", {ENODEV}, SS_NO_DEVICE, 0, 0},
      {"no memory", {ENOMEM}, SS_INSUFFICIENT_RESOURCES, 0, 0},
      {"ioctl busy", {EBUSY}, SS_ASPI_IS_BUSY, 0, 0},
      {"ioctl refused the request", {EINVAL}, SS_INVALID_SRB, 0, 0},
      {"other ioctl failure", {EIO}, SS_ERR, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh result for each row, so that a status byte the mapping leaves alone cannot be
    // carried over from the row before.
    ScsiResult out;
    MapSgIoOutcome(c.in, out);
    EXPECT_EQ(out.requestStatus, c.request) << c.what;
    EXPECT_EQ(out.adapterStatus, c.adapter) << c.what;
    EXPECT_EQ(out.targetStatus, c.target) << c.what;
  }
}

TEST(SgIoMapping, CheckConditionCarriesItsSense) {
  // With the status byte, and with only the driver's sense flag.
  for (uint8_t status : {uint8_t{0x02}, uint8_t{0x00}}) {
    SgIoOutcome in;
    in.status = status;
    // On the second pass the SCSI status is 0 and this flag alone has to produce STATUS_CHKCOND.
    in.driverStatus = 0x08;
    in.sense = kSense;
    in.senseWritten = sizeof kSense;
    ScsiResult out;
    MapSgIoOutcome(in, out);
    EXPECT_EQ(out.requestStatus, SS_ERR);
    EXPECT_EQ(out.targetStatus, STATUS_CHKCOND);
    ASSERT_EQ(out.senseLength, sizeof kSense);
    // Fixed-format sense: the key is in byte 2, the additional code and its qualifier are in bytes
    // 12 and 13.
    EXPECT_EQ(out.sense[2], 0x03);
    EXPECT_EQ(out.sense[12], 0x11);
    EXPECT_EQ(out.sense[13], 0x05);
  }
  // A sense longer than the request block's area is cut to it.
  uint8_t longSense[64] = {0x70, 0, 0x05};
  SgIoOutcome in;
  in.status = 0x02;
  in.sense = longSense;
  in.senseWritten = sizeof longSense;
  ScsiResult out;
  MapSgIoOutcome(in, out);
  EXPECT_EQ(out.senseLength, 32);
}

// The count is requested minus residual, held between 0 and requested: 44 - 8 gives 36, 44 - 100
// would be negative and gives 0, and a residual of -5 would give 49 and is held at 44. A short
// transfer is still SS_COMP.
TEST(SgIoMapping, ResidualGivesTheTransferredCount) {
  struct Case {
    uint32_t requested;
    int32_t residual;
    uint32_t transferred;
  } cases[] = {{2352, 0, 2352}, {44, 8, 36}, {44, 44, 0}, {44, 100, 0}, {44, -5, 44}};
  for (const Case& c : cases) {
    SgIoOutcome in;
    in.requested = c.requested;
    in.residual = c.residual;
    ScsiResult out;
    MapSgIoOutcome(in, out);
    EXPECT_EQ(out.requestStatus, SS_COMP);
    EXPECT_EQ(out.transferred, c.transferred) << c.requested << " " << c.residual;
  }
}

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's tree; a
    // leftover with the same id is removed first.
    root = fs::temp_directory_path() / ("cv-sgio-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dev");
  }
  void TearDown() override { fs::remove_all(root); }
  // An empty plain file is enough, because enumeration goes by the name and does not open the
  // node.
  void Node(const std::string& name) { std::ofstream(root / "dev" / name) << ""; }
  // Writes the SCSI type where the enumeration looks it up. A block entry named after an sr node
  // ties the generic node to it; with an empty srBlock the block directory exists but holds
  // nothing.
  void Generic(int sg, int type, const std::string& srBlock) {
    fs::path dev = root / "sys/class/scsi_generic" / ("sg" + std::to_string(sg)) / "device";
    fs::create_directories(dev / "block");
    std::ofstream(dev / "type") << type << "\n";
    if (!srBlock.empty()) fs::create_directories(dev / "block" / srBlock);
    Node("sg" + std::to_string(sg));
  }
  fs::path root;
};

TEST_F(FakeTree, NodesKeepTheirNumberAsAddress) {
  for (const char* n : {"sr0", "sr1", "sr9", "sr40", "srx", "sda", "sr"}) Node(n);
  Generic(2, 5, "");     // a CD device without an sr node
  Generic(3, 5, "sr1");  // the generic node of sr1
  Generic(4, 0, "");     // a disk
  auto nodes = aspi::EnumerateCdNodes((root / "dev").string(), (root / "sys").string());
  // Eight targets make an adapter: sr9 becomes 9 / 8 = 1 and 9 % 8 = 1. The order is by address,
  // so sg2 stands between sr1 and sr9. sg3 is left out because sr1 already stands for the same
  // device, sg4 because its type is not 5.
  struct Want {
    const char* name;
    int adapter, target;
  } want[] = {{"sr0", 0, 0}, {"sr1", 0, 1}, {"sg2", 0, 2}, {"sr9", 1, 1}};
  ASSERT_EQ(nodes.size(), std::size(want));
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].path, (root / "dev" / want[i].name).string());
    EXPECT_EQ(nodes[i].adapter, want[i].adapter);
    EXPECT_EQ(nodes[i].target, want[i].target);
  }
}

TEST_F(FakeTree, NodesThatCannotBeUsedAreSkippedWithADebugLine) {
  Node("sr0");  // a plain file: opens (or not, without permission) but takes no SG_IO
  Node("sr1");
  // An ordinary user fails to open this one; root opens it and then meets a plain file, as with
  // sr0. Either way one debug line is due.
  fs::permissions(root / "dev/sr1", fs::perms::none);
  std::vector<std::string> lines;
  platform::SetDebugSink([&](const std::string& text) { lines.push_back(text); });
  auto provider = aspi::CreateSgIoProvider((root / "dev").string());
  // The sink writes into a local vector, so it must be gone before the vector is. The nodes are
  // probed during creation, so both lines are in by now.
  platform::SetDebugSink(nullptr);
  EXPECT_EQ(provider->AdapterCount(), 0);
  EXPECT_FALSE(provider->HasDevice(0, 0, 0));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find((root / "dev/sr0").string()), std::string::npos);
  EXPECT_NE(lines[1].find((root / "dev/sr1").string()), std::string::npos);
  EXPECT_EQ(provider->Adapter(0).adapterId, "ATAPI");
}

}  // namespace

namespace {

// Runs only where the machine has a CD/DVD drive the user may open.
TEST(SgIoRealDrive, FindsTheDrivesAndReadsTheirInquiry) {
  auto provider = aspi::CreateSgIoProvider("");
  if (provider->AdapterCount() == 0) GTEST_SKIP() << "no usable CD/DVD drive";
  // As the only provider installed, its adapter numbers are also the host adapter numbers used in
  // the requests below.
  aspi::InstallProviders({provider});
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int found = 0;
  for (int a = 0; a < provider->AdapterCount(); ++a) {
    for (int t = 0; t < 8; ++t) {
      if (!provider->HasDevice(a, t, 0)) continue;
      uint8_t data[44] = {};
      SRB_ExecSCSICmd srb{};
      srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
      srb.SRB_HaId = static_cast<BYTE>(a);
      srb.SRB_Target = static_cast<BYTE>(t);
      srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
      srb.SRB_BufLen = sizeof data;
      srb.SRB_BufPointer = data;
      srb.SRB_SenseLen = SENSE_LEN;
      srb.SRB_CDBLen = 6;
      // INQUIRY, with the allocation length in CDB byte 4 matching the buffer.
      srb.CDBByte[0] = 0x12;
      srb.CDBByte[4] = sizeof data;
      srb.SRB_PostProc = event;
      ResetEvent(event);
      if (SendASPI32Command(&srb) == SS_PENDING) {
        // The request block and its buffer are locals of this loop pass, so the command has to end
        // before the next pass.
        ASSERT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
      }
      EXPECT_EQ(srb.SRB_Status, SS_COMP) << a << ":" << t;
      // The low five bits of the first INQUIRY byte are the device type; 5 is a CD/DVD drive.
      EXPECT_EQ(data[0] & 0x1F, 5) << a << ":" << t;
      // The INQUIRY texts have fixed widths and no terminating zero, hence the precisions.
      std::printf("%d:%d:0 %.8s %.16s %.4s\n", a, t, data + 8, data + 16, data + 32);
      ++found;
    }
  }
  CloseHandle(event);
  aspi::InstallProviders({});
  EXPECT_GT(found, 0);
}

}  // namespace
