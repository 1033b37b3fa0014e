// Decoding speed of the decoder core against `mpg123 -t` on the same files,
// side by side. Each benchmark reports the audio decoded per second of wall
// time ("realtime", in seconds of audio per second); the ratio of the two
// rows of a file is the relative speed.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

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
  const std::string wav = d + "/music.wav";
  // 60 seconds of stereo: a sweep and bursts of pink noise.
  const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + wav +
                           " synth 60 sine 60-18000 pinknoise tremolo 4 80 vol 0.5";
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

}  // namespace

BENCHMARK(BM_Corvane)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime();
