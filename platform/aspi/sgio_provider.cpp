/*
 * Serves ASPI requests by passing each CDB to a Linux device node with a blocking SG_IO ioctl. The
 * constructor enumerates the nodes, opens those that accept SG_IO and stores each descriptor under
 * slot adapter * 8 + target; the destructor closes them. Execute looks up the slot, runs the ioctl
 * and leaves the translation of its result to MapSgIoOutcome. The device map is filled only during
 * construction, so drives that appear later are not picked up.
 */
#include "platform/aspi/sgio_provider.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "platform/aspi/sgio_map.h"
#include "platform/aspi/wnaspi32.h"
#include "platform/kernel.h"

namespace aspi {
namespace {

constexpr int kSlots = 32;
// Blanking a whole disc at single speed takes over an hour.
constexpr unsigned kIoctlTimeoutMs = 4u * 3600u * 1000u;

// "sr12" with prefix "sr" -> 12; -1 when the name is not of that form.
int NodeNumber(const char* name, const char* prefix) {
  // At least one digit must follow the prefix and nothing else may, so "sr" and "sr1a" both give
  // -1.
  size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0 || name[n] == 0) return -1;
  int value = 0;
  for (const char* p = name + n; *p; ++p) {
    // The limit is tested before multiplying, so value never exceeds 1000009 and cannot overflow
    // an int.
    if (*p < '0' || *p > '9' || value > 100000) return -1;
    value = value * 10 + (*p - '0');
  }
  return value;
}

std::vector<int> Numbered(const std::string& dir, const char* prefix) {
  std::vector<int> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int n = NodeNumber(e->d_name, prefix);
    if (n >= 0) out.push_back(n);
  }
  closedir(d);
  // readdir returns names in no fixed order; sorting makes the slots handed to sg nodes
  // repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// A missing or unreadable type file counts as not a CD. An sr name listed in sysfs disqualifies
// the sg node only if that sr node also exists in devDir; otherwise the sg node is the remaining
// way to reach the drive.
bool SgIsCdWithoutSr(const std::string& devDir, const std::string& sysDir, int sg) {
  std::string base = sysDir + "/class/scsi_generic/sg" + std::to_string(sg) + "/device";
  std::ifstream typeFile(base + "/type");
  int type = -1;
  if (!(typeFile >> type) || type != 5) return false;
  for (int sr : Numbered(base + "/block", "sr")) {
    if (access((devDir + "/sr" + std::to_string(sr)).c_str(), F_OK) == 0) return false;
  }
  return true;
}

class SgIoProvider : public Provider {
 public:
  explicit SgIoProvider(const std::string& devDir) {
    for (const CdNode& node : EnumerateCdNodes(devDir, "/sys")) {
      // O_NONBLOCK lets a CD device be opened with no disc in it. Read-only access is tried only
      // when permissions or a read-only file system refuse writing.
      int fd = open(node.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = open(node.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
      if (fd < 0) {
        std::string why = std::strerror(errno);
        OutputDebugString(("ASPI: " + node.path + " cannot be opened (" + why + "), skipped\n").c_str());
        continue;
      }
      int version = 0;
      // Serves as a probe only: the version number itself is not used, and a node that rejects the
      // call is closed and gets no slot.
      if (ioctl(fd, SG_GET_VERSION_NUM, &version) < 0) {
        OutputDebugString(("ASPI: " + node.path + " does not take SG_IO, skipped\n").c_str());
        close(fd);
        continue;
      }
      devices_[node.adapter * 8 + node.target] = fd;
      // Follows the highest adapter in use, so a lone sr9 (adapter 1, target 1) gives a count of 2
      // although adapter 0 is empty.
      adapters_ = std::max(adapters_, node.adapter + 1);
    }
  }
  ~SgIoProvider() override {
    for (auto& [slot, fd] : devices_) close(fd);
  }

  std::string Name() const override { return "sgio"; }
  int AdapterCount() override { return adapters_; }
  AdapterInfo Adapter(int) override {
    AdapterInfo info;
    info.adapterId = "ATAPI";
    return info;
  }
  bool HasDevice(int adapter, int target, int lun) override {
    // The target range matters because slots are flattened: adapter 0 target 9 would otherwise
    // find adapter 1 target 1.
    return lun == 0 && adapter >= 0 && target >= 0 && target < 8 && devices_.count(adapter * 8 + target);
  }

  // Blocks until the ioctl returns. The abort token is not consulted, and the outcome is Completed
  // even for failures, which are reported through the result.
  Outcome Execute(const ScsiRequest& rq, ScsiResult& result, const AbortToken&) override {
    auto it = devices_.find(rq.adapter * 8 + rq.target);
    if (it == devices_.end()) {
      result.requestStatus = SS_NO_DEVICE;
      return Outcome::Completed;
    }
    uint8_t cdb[16];
    std::memcpy(cdb, rq.cdb, sizeof cdb);
    uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmd_len = rq.cdbLength;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = kIoctlTimeoutMs;
    io.dxfer_direction = rq.direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                         : rq.direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                              : SG_DXFER_NONE;
    if (rq.direction != DataDirection::None && rq.length > 0) {
      io.dxferp = rq.data;
      io.dxfer_len = rq.length;
    }
    SgIoOutcome outcome;
    if (ioctl(it->second, SG_IO, &io) < 0) {
      // After a failed ioctl only errno is passed on, as MapSgIoOutcome looks at nothing else when
      // it is nonzero.
      outcome.ioctlErrno = errno;
    } else {
      outcome.status = io.status;
      outcome.hostStatus = io.host_status;
      outcome.driverStatus = io.driver_status;
      outcome.senseWritten = io.sb_len_wr;
      outcome.sense = sense;
      outcome.requested = io.dxfer_len;
      outcome.residual = io.resid;
    }
    MapSgIoOutcome(outcome, result);
    return Outcome::Completed;
  }

 private:
  std::map<int, int> devices_;  // slot -> open descriptor
  int adapters_ = 0;
};

}  // namespace

std::vector<CdNode> EnumerateCdNodes(const std::string& devDir, const std::string& sysDir) {
  // An empty string marks a free slot. The sr nodes are placed first so that sg nodes can only
  // fill gaps: with sr0, sr2 and a qualifying sg5, sg5 lands in slot 1.
  std::vector<std::string> slots(kSlots);
  for (int sr : Numbered(devDir, "sr")) {
    if (sr < kSlots) slots[sr] = devDir + "/sr" + std::to_string(sr);
  }
  for (int sg : Numbered(devDir, "sg")) {
    if (!SgIsCdWithoutSr(devDir, sysDir, sg)) continue;
    auto free = std::find(slots.begin(), slots.end(), std::string());
    if (free == slots.end()) break;
    *free = devDir + "/sg" + std::to_string(sg);
  }
  std::vector<CdNode> out;
  for (int i = 0; i < kSlots; ++i) {
    // Slot 13 becomes adapter 1, target 5; the constructor's map key reverses this split.
    if (!slots[i].empty()) out.push_back({slots[i], i / 8, i % 8});
  }
  return out;
}

// A non-empty config replaces only the device directory; sysfs is still read from /sys.
std::shared_ptr<Provider> CreateSgIoProvider(const std::string& config) {
  return std::make_shared<SgIoProvider>(config.empty() ? std::string("/dev") : config);
}

}  // namespace aspi
