/*
 * Routes ASPI requests to software CD drives picked by adapter and target number. The factory at
 * the end reads a configuration, builds the drives and hands them to the provider, which shares
 * their ownership with whoever else holds them. Execute turns a request into a drive command, runs
 * it with a wait that an abort can end, and copies status, sense and byte count back.
 * CompletesAtOnce predicts from the same drive's settings whether that run may wait.
 */
#include "platform/swdrive/aspi_provider.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/swdrive/trace.h"

namespace swdrive {
namespace {

class SwDriveProvider : public aspi::Provider {
 public:
  SwDriveProvider(std::vector<std::shared_ptr<Drive>> drives, std::string adapterId)
      : drives_(std::move(drives)), adapterId_(std::move(adapterId)) {}

  std::string Name() const override { return "swdrive"; }

  // One more than the highest adapter number, so gaps count too: drives on adapters 0 and 2 give
  // 3, and no drives give 0.
  int AdapterCount() override {
    int n = 0;
    for (const auto& d : drives_) n = std::max(n, d->Config().adapter + 1);
    return n;
  }

  aspi::AdapterInfo Adapter(int) override {
    aspi::AdapterInfo info;
    info.adapterId = adapterId_;
    return info;
  }

  bool HasDevice(int adapter, int target, int lun) override { return lun == 0 && Find(adapter, target); }

  // The drive waits only when it paces sectors at the set speed or when the
  // command's opcode is made to hang; everything else answers at once.
  bool CompletesAtOnce(const aspi::ScsiRequest& request) override {
    Drive* d = Find(request.adapter, request.target);
    // A missing device gets its selection time-out from Execute without waiting.
    if (!d) return true;
    if (d->Config().realTime) return false;
    // An empty command has no opcode to look up among the hanging ones.
    return request.cdbLength == 0 || !d->MutableFaults().hang.count(request.cdb[0]);
  }

  aspi::Outcome Execute(const aspi::ScsiRequest& request, aspi::ScsiResult& result,
                        const aspi::AbortToken& abort) override {
    Drive* d = Find(request.adapter, request.target);
    if (!d || request.lun != 0) {
      result.adapterStatus = 0x11;  // selection time-out
      // The request itself completed; the failure to reach a device is told by adapterStatus.
      return aspi::Outcome::Completed;
    }
    Command c;
    c.cdb = request.cdb;
    c.cdbLength = request.cdbLength;
    c.direction = request.direction == aspi::DataDirection::In    ? Direction::In
                  : request.direction == aspi::DataDirection::Out ? Direction::Out
                                                                  : Direction::None;
    c.data = request.data;
    // Without a buffer the length is forced to 0, whatever the request says.
    c.length = request.data ? request.length : 0;
    Response r = d->Execute(c, [&abort](uint32_t ms) { return abort.WaitAborted(ms); });
    TraceCommand(c, r);
    if (r.aborted) return aspi::Outcome::Aborted;
    result.targetStatus = r.status;
    // Sense data is cut to the room in the result before the copy.
    result.senseLength = uint8_t(std::min<size_t>(sizeof result.sense, r.senseLength));
    std::memcpy(result.sense, r.sense, result.senseLength);
    result.transferred = r.transferred;
    return aspi::Outcome::Completed;
  }

 private:
  Drive* Find(int adapter, int target) {
    for (const auto& d : drives_) {
      if (d->Config().adapter == adapter && d->Config().target == target) return d.get();
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<Drive>> drives_;
  std::string adapterId_;
};

}  // namespace

std::shared_ptr<aspi::Provider> MakeAspiProvider(std::vector<std::shared_ptr<Drive>> drives, std::string adapterId) {
  return std::make_shared<SwDriveProvider>(std::move(drives), std::move(adapterId));
}

}  // namespace swdrive

namespace aspi {

// An explicit path wins over the environment variable; with neither, one default drive is made.
std::shared_ptr<Provider> CreateSwDriveProvider(const std::string& config) {
  std::string path = config;
  if (path.empty()) {
    const char* env = std::getenv("CORVANE_SWDRIVE_CONFIG");
    if (env) path = env;
  }
  std::vector<swdrive::DriveConfig> configs;
  std::string adapterId = "ATAPI", error;
  if (path.empty()) {
    configs.emplace_back();  // one recorder with a blank 74-minute CD-R at 0:0
  } else if (!swdrive::LoadConfigFile(path, configs, adapterId, &error)) {
    std::fprintf(stderr, "swdrive: %s: %s\n", path.c_str(), error.c_str());
    // A configuration that fails to load gives a provider without drives, not the default one, and
    // drops entries read before the error.
    configs.clear();
  }
  std::vector<std::shared_ptr<swdrive::Drive>> drives;
  for (auto& c : configs) drives.push_back(std::make_shared<swdrive::Drive>(std::move(c)));
  return swdrive::MakeAspiProvider(std::move(drives), adapterId);
}

}  // namespace aspi
