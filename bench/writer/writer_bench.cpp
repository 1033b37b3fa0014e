// The compact encoder at 128 kbit/s, stereo, 44100 Hz against `lame -b 128`
// on the same five-minute file, side by side (real time per whole file).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "writer/cenc/cenc.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 300;

// Five minutes of 16-bit stereo: chords, a sweep, noise and a few clicks.
const std::vector<int16_t>& Pcm() {
  static const std::vector<int16_t> pcm = [] {
    // 44100 * 300 * 2 gives 26,460,000 interleaved samples, left at even indexes and right at odd
    // ones.
    std::vector<int16_t> s(static_cast<size_t>(kRate) * kSeconds * 2);
    std::mt19937 gen(5);
    std::normal_distribution<double> nd(0, 1);
    const double notes[4] = {220, 277.18, 329.63, 440};
    for (size_t i = 0; i < s.size() / 2; ++i) {
      const double t = static_cast<double>(i) / kRate;
      double chord = 0;
      for (double f : notes) chord += std::sin(2 * M_PI * f * t) + 0.3 * std::sin(2 * M_PI * 3 * f * t);
      const double sweep = std::sin(2 * M_PI * (200 + 2000 * std::fmod(t, 4.0)) * t);
      const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
      // A click falls every 22050 frames, twice a second, and goes to the left channel only.
      const double click = i % 22050 == 0 ? 20000 : 0;
      const double n = 600 * nd(gen);
      // The sum can pass the 16-bit range: at full envelope the chord may reach 13000 and the
      // sweep 3000, and a click adds 20000. Converting an out-of-range double to int16_t is
      // undefined, so the clamp must come before the cast.
      s[2 * i] = static_cast<int16_t>(std::clamp(env * (2500 * chord + 3000 * sweep) + n + click, -32768.0, 32767.0));
      s[2 * i + 1] = static_cast<int16_t>(std::clamp(env * (2500 * chord - 1500 * sweep) + n, -32768.0, 32767.0));
    }
    return s;
  }();
  return pcm;
}

std::string WavPath() {
  static const std::string path = [] {
    const std::string p = "/tmp/corvane_writer_bench_5min.wav";
    const auto& pcm = Pcm();
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return p;
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    // Fields go out in the machine's own byte order, which matches the little-endian WAV format on
    // a little-endian host.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus
    // 52,920,000 bytes of samples.
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

// An iteration covers the encoder's whole life: create, encode, drain and delete. The samples are
// made before the loop and are not timed.
void BM_CompactEncoder128k(benchmark::State& state) {
  const auto& pcm = Pcm();
  CencParams p{};
  p.sampleRate = kRate;
  p.bitrate = 128000;
  p.inputChannels = p.outputChannels = 2;
  p.stereoWidth = 1;
  size_t bytes = 0;
  for (auto _ : state) {
    CencEncoder* e = nullptr;
    if (CencCreate(&e, &p) != 0) {
      state.SkipWithError("CencCreate failed");
      return;
    }
    CencInfo info{};
    CencGetInfo(e, &info);
    std::vector<uint8_t> out(static_cast<size_t>(info.minOutputBytes));
    float granule[1152];
    // Reset for each pass, so the counter reports the size of one encoded file and not the sum
    // over the iterations.
    bytes = 0;
    int written = 0;
    for (size_t pos = 0; pos < pcm.size(); pos += 1152) {
      // 1152 counts both channels, so a full granule holds 576 frames. The last of the 22,969
      // calls gets the remaining 864 samples.
      const size_t n = std::min<size_t>(1152, pcm.size() - pos);
      // Samples become floats without scaling and keep their 16-bit range.
      for (size_t i = 0; i < n; ++i) granule[i] = pcm[pos + i];
      CencEncodeGranule(e, granule, static_cast<int>(n), out.data(), static_cast<int>(out.size()), &written);
      bytes += static_cast<size_t>(written);
    }
    // Calls without input drain what the encoder still holds, until one returns no bytes.
    do {
      CencEncodeGranule(e, nullptr, 0, out.data(), static_cast<int>(out.size()), &written);
      bytes += static_cast<size_t>(written);
    } while (written > 0);
    CencDelete(e);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // The rate divides audio seconds by elapsed time: three passes are 900 seconds of audio, so 15
  // seconds of work shows as 60.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_Lame128k(benchmark::State& state) {
  // Building the path also writes the WAV file on first use, so it has to happen before the timed
  // loop.
  const std::string wav = WavPath();
  const std::string cmd = "lame --quiet -b 128 " + wav + " /tmp/corvane_writer_bench_lame.mp3";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("lame failed");
      return;
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_CompactEncoder128k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// lame runs in a child process whose CPU time is not charged to this one, so only wall-clock time
// compares the two encoders fairly.
BENCHMARK(BM_Lame128k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
