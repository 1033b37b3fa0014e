// A 74-minute audio disc burnt onto the software CD drive (no speed model)
// against copying the same WAV bytes with cp: the engine's own cost per
// byte on top of moving the data. Besides the whole burn, the counters give
// the data path alone (from the first WRITE sent to the last one answered)
// and the fixed waits around it (loading the disc, finishing polls), so that
// the ratio to cp says what the engine costs on the data.
// CORVANE_BENCH_DIR puts the files elsewhere (a disk instead of tmpfs).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/audio_file.h"
#include "engine/disc/cuesheet.h"
#include "engine/engine.h"
#include "engine/record/record.h"
#include "engine/scsi/aspi_transport.h"
#include "engine/scsi/scsi_device.h"
#include "platform/aspi/provider.h"
#include "platform/swdrive/aspi_provider.h"
#include "platform/swdrive/swdrive.h"

namespace {

constexpr int kTracks = 20;
// 74 minutes of disc: the lead-out at 74:00:00, the blank's capacity.
constexpr int32_t kDiscSectors = 332850;
constexpr int32_t kTrackSectors = (kDiscSectors - (kTracks - 1) * 150) / kTracks;

struct Files {
  std::string dir;
  std::vector<std::string> wavs;
  int64_t bytes = 0;

  // In memory where the machine has a tmpfs, so that both sides measure
  // their own work rather than the disk's write-back.
  Files() {
    const char* base = std::getenv("CORVANE_BENCH_DIR");
    std::filesystem::path root = base ? base : std::filesystem::is_directory("/dev/shm")
                                                   ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
    std::string t = (root / "cvburnbench-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    dir = t;
    std::vector<uint8_t> file(WAVE_HEADER_SIZE + size_t(kTrackSectors) * 2352);
    BuildWaveHeader(file.data(), uint32_t(file.size() - WAVE_HEADER_SIZE));
    uint32_t x = 1;
    for (size_t i = WAVE_HEADER_SIZE; i < file.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      file[i] = uint8_t(x >> 24);
    }
    for (int t = 0; t < kTracks; ++t) {
      wavs.push_back(dir + "/t" + std::to_string(t) + ".wav");
      std::ofstream(wavs.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
      bytes += int64_t(file.size());
    }
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Passes every command to the drive and notes when the first WRITE went out
// and the last one came back.
class WriteClock : public aspi::Provider {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WriteClock(std::shared_ptr<aspi::Provider> inner) : inner_(std::move(inner)) {}
  std::string Name() const override { return inner_->Name(); }
  int AdapterCount() override { return inner_->AdapterCount(); }
  aspi::AdapterInfo Adapter(int a) override { return inner_->Adapter(a); }
  bool HasDevice(int a, int t, int l) override { return inner_->HasDevice(a, t, l); }
  bool CompletesAtOnce(const aspi::ScsiRequest& rq) override { return inner_->CompletesAtOnce(rq); }
  aspi::Outcome Execute(const aspi::ScsiRequest& rq, aspi::ScsiResult& result,
                        const aspi::AbortToken& abort) override {
    const bool write = rq.cdb[0] == 0x2A || rq.cdb[0] == 0xAA;
    if (write && writes_++ == 0) first_ = Clock::now();
    aspi::Outcome o = inner_->Execute(rq, result, abort);
    if (write) last_ = Clock::now();
    return o;
  }
  // Only read once the burn has returned.
  double DataSeconds() const { return writes_ ? std::chrono::duration<double>(last_ - first_).count() : 0; }
  Clock::time_point first_, last_;

 private:
  std::shared_ptr<aspi::Provider> inner_;
  std::atomic<int64_t> writes_{0};
};

Files& TheFiles() {
  static Files files;
  return files;
}

// cp alone, or cp with the copies flushed to the disk as the drive flushes
// its image at the end of a burn.
double CopySeconds(bool flush = false) {
  Files& f = TheFiles();
  const std::string out = f.dir + "/copy";
  std::filesystem::create_directories(out);
  std::string cmd = "cp";
  for (const auto& w : f.wavs) cmd += " '" + w + "'";
  cmd += " '" + out + "/'";
  if (flush) cmd += " && sync '" + out + "'/*";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::abort();
  const auto t1 = std::chrono::steady_clock::now();
  std::filesystem::remove_all(out);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_CopyWithCp(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CopySeconds());
  state.SetBytesProcessed(int64_t(state.iterations()) * TheFiles().bytes);
}
BENCHMARK(BM_CopyWithCp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CopyWithCpAndSync(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CopySeconds(true));
  state.SetBytesProcessed(int64_t(state.iterations()) * TheFiles().bytes);
}
BENCHMARK(BM_CopyWithCpAndSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One burn per iteration onto a fresh blank disc; the drive writes its image
// file as a real drive would write the disc.
void BM_Burn74Minutes(benchmark::State& state) {
  Files& f = TheFiles();
  auto list = std::make_unique<DiscTrackList>();
  list->trackCount = kTracks;
  for (int t = 0; t < kTracks; ++t) {
    list->entries[t].path = f.wavs[size_t(t)];
    list->entries[t].pregapFrames = t ? 150 : 0;
  }
  CompiledCueSheet sheet;
  try {
    CompileCueSheet(&sheet, *list, false);
  } catch (MSGVEC* e) {
    state.SkipWithError("compile failed");
    FreeEngineError(e);
    return;
  }
  double burnSeconds = 0, dataSeconds = 0, setupSeconds = 0, finishSeconds = 0;
  for (auto _ : state) {
    swdrive::DriveConfig cfg;
    cfg.product = "CR-4802TE";  // flushes without polling
    cfg.imageBase = f.dir + "/burn";
    std::vector<std::shared_ptr<swdrive::Drive>> drives{std::make_shared<swdrive::Drive>(cfg)};
    auto clock = std::make_shared<WriteClock>(swdrive::MakeAspiProvider(drives, "ATAPI"));
    aspi::InstallProviders({clock});
    if (EngineInit(0, 0, 0) != 0) {
      state.SkipWithError("engine start failed");
      break;
    }
    CCdRecorder* r = dynamic_cast<CCdRecorder*>(FindDeviceAt(1u << DEVICE_KIND_RECORDER, 0, 0, 0));
    RecordOptions o;
    o.cuePoints = sheet.cuePoints.get();
    o.files = sheet.files.get();
    o.fileCount = sheet.fileCount;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      RecordDisc(r, &o);
    } catch (MSGVEC* e) {
      static char why[64];
      std::snprintf(why, sizeof why, "burn failed: %d (%d)", e->code, e->innerCode);
      state.SkipWithError(why);
      FreeEngineError(e);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    burnSeconds += s;
    dataSeconds += clock->DataSeconds();
    setupSeconds += std::chrono::duration<double>(clock->first_ - t0).count();
    finishSeconds += std::chrono::duration<double>(t1 - clock->last_).count();
    EngineShutdown();
    aspi::ResetProviders();
    std::filesystem::remove(f.dir + "/burn.bin");
    std::filesystem::remove(f.dir + "/burn.q");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.bytes);
  double copy = 0, copySync = 0;
  for (int i = 0; i < 3; ++i) copy += CopySeconds();
  for (int i = 0; i < 3; ++i) copySync += CopySeconds(true);
  if (state.iterations() > 0) {
    const double n = double(state.iterations()), cp = copy / 3;
    state.counters["cp_s"] = cp;
    // The drive flushes its image before the disc counts as finished.
    state.counters["x_cp_sync"] = (burnSeconds / n) / (copySync / 3);
    state.counters["total_s"] = burnSeconds / n;
    state.counters["data_s"] = dataSeconds / n;
    state.counters["setup_s"] = setupSeconds / n;
    state.counters["finish_s"] = finishSeconds / n;
    state.counters["x_cp"] = (burnSeconds / n) / cp;
    state.counters["x_cp_data"] = (dataSeconds / n) / cp;
  }
}
BENCHMARK(BM_Burn74Minutes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
