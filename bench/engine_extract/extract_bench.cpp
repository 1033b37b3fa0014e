// Audio extraction throughput through the software CD drive, with jitter
// correction off and on (exact landings, and a drive that lands up to 20
// frames off on every read).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/extract/extract.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"

namespace {

constexpr int32_t kSectors = 4500;  // one minute of audio

const std::string& ImageCue() {
  // The initialiser of a function-local static runs once, so the three benchmarks share one image.
  // The process id in the directory name keeps runs at the same time from overwriting each other's
  // files.
  static const std::string cue = [] {
    std::string dir = "/tmp/corvane_extract_bench_" + std::to_string(getpid());
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0) std::abort();
    // 4500 * 2352 is 10,584,000 bytes, a multiple of 4, so the four-byte copies below end exactly
    // at the end of the buffer.
    std::vector<uint8_t> bytes(size_t{kSectors} * 2352);
    std::mt19937 rng(5);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t v = rng();
      std::memcpy(&bytes[i], &v, 4);
    }
    // The stream is a temporary that closes at the end of the statement, so the data is written
    // out before a drive opens the image.
    std::ofstream(dir + "/disc.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir + "/disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    return dir + "/disc.cue";
  }();
  return cue;
}

void Discard(intptr_t, const uint8_t* data, uint32_t, uint32_t) { benchmark::DoNotOptimize(data); }

void Rip(benchmark::State& state, uint8_t jitterMode, int spread) {
  swdrive::DriveConfig cfg;
  cfg.kind = swdrive::DriveKind::Reader;
  cfg.product = "DVD-ROM SD-M1201";
  cfg.medium.kind = swdrive::Medium::Image;
  cfg.medium.cue = ImageCue();
  if (spread) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> j(-spread, spread);
    // One exact landing and 255 draws make a list of 256. The seed is fixed, so each run meets the
    // same offsets.
    cfg.faults.landing.push_back(0);
    for (int i = 0; i < 255; ++i) cfg.faults.landing.push_back(j(rng));
  }
  std::vector<std::shared_ptr<swdrive::Drive>> drives{std::make_shared<swdrive::Drive>(cfg)};
  aspi::InstallProviders({swdrive::MakeAspiProvider(drives, "ATAPI")});
  if (EngineInit(0, 0, 0) != 0) {
    state.SkipWithError("engine start failed");
    return;
  }
  // The cast gives null both when no device is found and when the device is not a CCdReader, so
  // one test covers both.
  auto* reader = dynamic_cast<CCdReader*>(FindDeviceAt(0x30, 0, 0, 0));
  if (!reader) {
    state.SkipWithError("no reader");
  } else {
    for (auto _ : state) {
      try {
        // Stop short of the end so that early landings never meet the disc's edge.
        ExtractSectors(reader, 0, 2352, 0, kSectors - 2, Discard, 0, jitterMode, 0, 0, 0, 0, 0);
      } catch (MSGVEC* e) {
        state.SkipWithError("rip failed");
        // Engine errors are thrown as pointers, and the catcher has to free them. The break still
        // leads to the shutdown below.
        FreeEngineError(e);
        break;
      }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kSectors - 2} * 2352);
  }
  // This is also reached after a missing reader or a failed rip. The engine stops first, while the
  // providers it was started on are still installed.
  EngineShutdown();
  aspi::ResetProviders();
}

void BM_RipPlain(benchmark::State& s) { Rip(s, JITTER_OFF, 0); }
void BM_RipCorrected(benchmark::State& s) { Rip(s, JITTER_ON, 0); }
void BM_RipCorrectedJitter20(benchmark::State& s) { Rip(s, JITTER_ON, 20); }
BENCHMARK(BM_RipPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipCorrected)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipCorrectedJitter20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
