// A disc image (cue and bin of random audio) played by the software CD drive
// behind the engine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/engine.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"

namespace swtest {

// Collects the bytes an extraction delivers to its callback.
struct Rip {
  std::vector<uint8_t> bytes;
  static void Callback(intptr_t user, const uint8_t* data, uint32_t blockSize, uint32_t count) {
    auto* r = reinterpret_cast<Rip*>(user);
    r->bytes.insert(r->bytes.end(), data, data + size_t{blockSize} * count);
  }
};

struct Image {
  std::shared_ptr<testsupport::TempDir> folder;  // removed with the last copy
  std::string dir, cue, bin;
  std::vector<int32_t> starts;  // first sector of each track, then the lead-out
  std::vector<uint8_t> bytes;   // the whole program area

  int32_t Start(int track) const { return starts[track - 1]; }
  int32_t Length(int track) const { return starts[track] - starts[track - 1]; }
  // The bytes of sectors [first, first + count); zeros outside the disc.
  std::vector<uint8_t> Sectors(int64_t first, int64_t count) const { return Frames(first * 588, count * 588); }
  std::vector<uint8_t> Frames(int64_t firstFrame, int64_t frames) const {
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 4, 0);
    for (int64_t i = 0; i < frames; ++i) {
      int64_t f = firstFrame + i;
      if (f < 0 || (f + 1) * 4 > static_cast<int64_t>(bytes.size())) continue;
      std::copy_n(bytes.begin() + f * 4, 4, out.begin() + i * 4);
    }
    return out;
  }
};

// Tracks of the given sector counts, one after another from sector 0.
// A catalog number and ISRCs (by track, empty for none) are written when given.
inline Image MakeImage(const std::string& name, const std::vector<int32_t>& lengths, uint32_t seed,
                       const std::string& catalog = "", const std::vector<std::string>& isrcs = {}) {
  Image im;
  im.folder = std::make_shared<testsupport::TempDir>("cvrip-" + name);
  im.dir = im.folder->path();
  im.cue = im.dir + "/disc.cue";
  im.bin = im.dir + "/disc.bin";
  std::mt19937 rng(seed);
  int32_t at = 0;
  std::string cue = catalog.empty() ? "" : "CATALOG " + catalog + "\n";
  cue += "FILE \"disc.bin\" BINARY\n";
  for (size_t t = 0; t < lengths.size(); ++t) {
    im.starts.push_back(at);
    char line[96];
    std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\n    INDEX 01 %02d:%02d:%02d\n", t + 1,
                  at / 4500, at / 75 % 60, at % 75);
    cue += line;
    if (t < isrcs.size() && !isrcs[t].empty()) cue += "    ISRC " + isrcs[t] + "\n";
    at += lengths[t];
  }
  im.starts.push_back(at);
  im.bytes.resize(static_cast<size_t>(at) * 2352);
  for (size_t i = 0; i < im.bytes.size(); i += 4) {
    uint32_t v = rng();
    std::memcpy(&im.bytes[i], &v, 4);
  }
  std::ofstream(im.bin, std::ios::binary).write(reinterpret_cast<const char*>(im.bytes.data()),
                                                static_cast<std::streamsize>(im.bytes.size()));
  std::ofstream(im.cue) << cue;
  return im;
}

inline swdrive::DriveConfig ReaderConfig(const Image& im, const std::string& product = "DVD-ROM SD-M1201") {
  swdrive::DriveConfig c;
  c.kind = swdrive::DriveKind::Reader;
  c.product = product;
  c.medium.kind = swdrive::Medium::Image;
  c.medium.cue = im.cue;
  return c;
}

// Starts the engine over software drives; stops it on destruction.
class Bus {
 public:
  std::vector<std::shared_ptr<swdrive::Drive>> drives;

  explicit Bus(std::vector<swdrive::DriveConfig> configs, const std::string& adapterId = "ATAPI") {
    for (auto& c : configs) drives.push_back(std::make_shared<swdrive::Drive>(std::move(c)));
    aspi::InstallProviders({swdrive::MakeAspiProvider(drives, adapterId)});
    started_ = EngineInit(0, 0, 0) == 0;
    EXPECT_TRUE(started_);
  }
  ~Bus() {
    if (started_) EngineShutdown();
    aspi::ResetProviders();
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  CCdReader* Reader(int target = 0) {
    return dynamic_cast<CCdReader*>(FindDeviceAt(0x30, 0, static_cast<uint32_t>(target), 0));
  }

 private:
  bool started_ = false;
};

}  // namespace swtest
