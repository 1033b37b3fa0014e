// Decoding speed of the decoder core against `mpg123 -t` on the same
// 5-minute files, side by side. BM_Corvane and BM_Mpg123 report the audio
// decoded per second of wall time ("realtime", seconds of audio per
// second). BM_Paired runs both in turn on one core, each timed by the
// processor time it used (the best of the runs), and reports the ratio
// "speed_vs_mpg123" (above 1: faster than mpg123).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoding/mpa/mpa_decoder.h"

namespace {

struct File {
  const char* name;
  const char* encode;  // command with %s for the wav and %s for the output
  std::string path{};
  std::vector<uint8_t> bytes{};
  double seconds = 0;  // audio length
};

File g_files[] = {
    {"layer2_192k", "twolame --quiet -b 192 %s %s"},
    {"layer3_128k", "lame --quiet -t -b 128 %s %s"},
    {"layer3_320k", "lame --quiet -t -b 320 %s %s"},
    {"layer3_vbr_v2", "lame --quiet -t -V 2 %s %s"},
};
constexpr int kFiles = sizeof g_files / sizeof g_files[0];

std::string dir() {
  const char* t = std::getenv("TMPDIR");
  return std::string(t ? t : "/tmp") + "/cvbench_" + std::to_string(getpid());
}

struct Source {
  const uint8_t* data;
  size_t size, pos;
  static int32_t read(void* user, void* buffer, uint32_t length) {
    auto* s = static_cast<Source*>(user);
    if (s->pos + length > s->size) return AFW_ERR_END_OF_INPUT;
    std::memcpy(buffer, s->data + s->pos, length);
    s->pos += length;
    return 0;
  }
};

// Decodes the whole file; returns samples per channel.
size_t decode_all(const std::vector<uint8_t>& bytes) {
  Source src{bytes.data(), bytes.size(), 0};
  mpa_frame_reader r;
  mpa_reader_create(&r, nullptr);
  mpa_reader_set_source(&r, Source::read, &src);
  synth_state* l = synth_create();
  synth_state* rt = synth_create();
  static mpa_decoder_state state;
  mpa_decoder_state_reset(&state);
  afw_codec_config cfg{0, 0, nullptr};
  int16_t pcm[MPA_MAX_FRAME_PCM_BYTES / 2];
  afw_output_format fmt{};
  fmt.pcm = pcm;
  fmt.pcm_bytes = sizeof pcm;
  size_t samples = 0;
  for (;;) {
    int32_t rc;
    try {
      rc = mpa_decode_frame(&r, l, rt, &cfg, &state, &fmt, nullptr);
    } catch (const afw_bitstream_escape&) {
      rc = 0;
    }
    if (rc < 0) break;
    samples += fmt.samples;
    benchmark::DoNotOptimize(pcm[0]);
  }
  synth_free(l);
  synth_free(rt);
  mpa_reader_free(&r);
  return samples;
}

bool prepare() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  const std::string d = dir();
  if (std::system(("mkdir -p " + d).c_str()) != 0) return false;
  // The files (a 50 MB WAV among them) go when the run ends.
  std::atexit([] { std::filesystem::remove_all(dir()); });
  const std::string wav = d + "/music.wav";
  // 5 minutes of stereo: a sweep and bursts of pink noise.
  const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + wav +
                           " synth 300 sine 60-18000 pinknoise tremolo 4 80 vol 0.5";
  if (std::system(make.c_str()) != 0) return false;
  for (File& f : g_files) {
    f.path = d + "/" + f.name + ".mpa";
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, f.encode, wav.c_str(), f.path.c_str());
    if (std::system(cmd) != 0) return false;
    std::ifstream in(f.path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    f.seconds = decode_all(f.bytes) / 44100.0;
  }
  ok = true;
  return ok;
}

void BM_Corvane(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("could not make the test files");
    return;
  }
  File& f = g_files[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(decode_all(f.bytes));
  state.SetLabel(f.name);
  state.counters["realtime"] =
      benchmark::Counter(f.seconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Mpg123(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("could not make the test files");
    return;
  }
  File& f = g_files[state.range(0)];
  const std::string cmd = "mpg123 -q -t " + f.path;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("mpg123 failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetLabel(f.name);
  state.counters["realtime"] =
      benchmark::Counter(f.seconds * state.iterations(), benchmark::Counter::kIsRate);
}

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Runs `mpg123 -q -t file`; the processor time of the child, or -1.
double mpg123_seconds(const std::string& path) {
  const char* argv[] = {"mpg123", "-q", "-t", path.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "mpg123", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return -1;
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto sec = [](const timeval& v) { return double(v.tv_sec) + v.tv_usec * 1e-6; };
  return sec(use.ru_utime) + sec(use.ru_stime);
}

void BM_Paired(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("could not make the test files");
    return;
  }
  // One core for both (mpg123 inherits the affinity).
  const int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  File& f = g_files[state.range(0)];
  double ours = 1e30, theirs = 1e30;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    benchmark::DoNotOptimize(decode_all(f.bytes));
    const double mine = thread_seconds() - t0;
    const double other = mpg123_seconds(f.path);
    if (other < 0) {
      state.SkipWithError("mpg123 failed");
      return;
    }
    ours = std::min(ours, mine);
    theirs = std::min(theirs, other);
    state.SetIterationTime(mine + other);
  }
  state.SetLabel(f.name);
  state.counters["corvane_s"] = ours;
  state.counters["mpg123_s"] = theirs;
  state.counters["speed_vs_mpg123"] = theirs / ours;
}

}  // namespace

BENCHMARK(BM_Corvane)->DenseRange(0, kFiles - 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123)->DenseRange(0, kFiles - 1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Paired)->DenseRange(0, kFiles - 1)->Iterations(9)->Unit(benchmark::kMillisecond)->UseManualTime();
