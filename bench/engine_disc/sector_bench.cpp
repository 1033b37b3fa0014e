// Mode 1 sector encoding (header, EDC, P and Q parity, scrambling) on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/disc/sector.h"

namespace {

// Each iteration encodes the same 64 sectors of seeded random data into one reused buffer, so
// neither random generation nor allocation is timed. The sector address is declared outside the
// loop and keeps rising, so the second iteration starts at 64.
void BM_Mode1Encode(benchmark::State& state) {
  constexpr int kSectors = 64;
  std::vector<uint8_t> data(static_cast<size_t>(kSectors) * 2048);
  std::mt19937 rng(1);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out(static_cast<size_t>(kSectors) * CD_SECTOR_SIZE);
  int32_t lba = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSectors; ++i) {
      BuildSector(out.data() + static_cast<size_t>(i) * CD_SECTOR_SIZE, SECTOR_MODE1, lba++,
                  nullptr, data.data() + static_cast<size_t>(i) * 2048, false, false, true);
    }
    // Nothing reads the encoded sectors, so these two calls stop the compiler from dropping the
    // writes.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Throughput in user data bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
  state.counters["sectors/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSectors, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mode1Encode);

}  // namespace
