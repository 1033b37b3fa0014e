// Vector routines and FFTs of the encoder core, scalar path (simd:0) against
// SSE path (simd:1), on 16-byte aligned arrays of the encoders' sizes.
#include <benchmark/benchmark.h>
#include "encoder/wrappers/enc/l3/encifc.h"

#include <cmath>

#include <algorithm>

#include <cstdlib>

#include <cstdio>

#include <string>

#include <cstdint>
#include <random>
#include <vector>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/sigproclib/fft/fft.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace {

// Owns n aligned floats, freed by the destructor, so it must not be copied. The generator is
// seeded with n: arrays of one length hold the same values in every run and on both paths. Values
// start at 1, which keeps zero out of the divisors of vecDiv.
struct Buffer {
  explicit Buffer(int32_t n) : p(static_cast<float*>(AlignedCalloc(static_cast<size_t>(n), sizeof(float), __FILE__, __LINE__))) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::uniform_real_distribution<float> u(1.0f, 32768.0f);
    for (int32_t i = 0; i < n; ++i) p[i] = u(rng);
  }
  ~Buffer() { AlignedFree(p); }
  float* p;
};

// Arguments: element count, SIMD switch.
void Setup(benchmark::State& state) { SimdEnabled = static_cast<int32_t>(state.range(1)); }

// Times f(x, y, z, n) with z as the output. The SIMD switch is a global, so it is set before the
// loop and put back to 0 afterwards, and no benchmark passes its setting on to the next.
template <typename F>
void RunBinary(benchmark::State& state, F f) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  Buffer x(n), y(n), z(n);
  for (auto _ : state) {
    f(x.p, y.p, z.p, n);
    // Makes the compiler treat memory as read here, so that the writes to z are not optimised
    // away.
    benchmark::ClobberMemory();
  }
  // Reports elements per second, which makes the rates of the two sizes comparable.
  state.SetItemsProcessed(state.iterations() * n);
  SimdEnabled = 0;
}

void BM_vecAdd(benchmark::State& s) { RunBinary(s, vecAdd); }
void BM_vecMul(benchmark::State& s) { RunBinary(s, vecMul); }
void BM_vecDiv(benchmark::State& s) { RunBinary(s, vecDiv); }
void BM_vecMax(benchmark::State& s) { RunBinary(s, vecMax); }
// The routines with other parameter lists are wrapped to the four-argument form of RunBinary, here
// and below.
void BM_vecScale(benchmark::State& s) {
  RunBinary(s, [](const float* x, const float*, float* z, int32_t n) { vecScale(0.5f, x, z, n); });
}
void BM_vecClamp(benchmark::State& s) {
  // The limits lie inside the buffer's 1..32768, so values below, between and above them can
  // occur.
  RunBinary(s, [](const float* x, const float*, float* z, int32_t n) { vecClamp(100.0f, 20000.0f, x, z, n); });
}
void BM_vecAbs(benchmark::State& s) {
  RunBinary(s, [](const float* x, const float*, float* z, int32_t n) { vecAbs(x, z, n); });
}
void BM_vecCopy(benchmark::State& s) {
  RunBinary(s, [](const float* x, const float*, float* z, int32_t n) { vecCopy(x, z, n); });
}
void BM_vecFill(benchmark::State& s) {
  RunBinary(s, [](const float*, const float*, float* z, int32_t n) { vecFill(1e20f, z, n); });
}
void BM_vecDot(benchmark::State& s) {
  // The result is stored in z[0] so that the call has an effect the compiler must keep.
  RunBinary(s, [](const float* x, const float* y, float* z, int32_t n) { z[0] = vecDot(x, y, n); });
}

// FFTs: argument 0 is the transform size (real samples for RealFft, complex
// points for the power-of-two transform).
void BM_RealFft(benchmark::State& state) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  Buffer src(n), data(n);
  for (auto _ : state) {
    // The transform works in place; without a new copy each round would transform the previous
    // round's output. The copy is part of the measured time.
    vecCopy(src.p, data.p, n);
    RealFft(data.p, n);
    benchmark::ClobberMemory();
  }
  SimdEnabled = 0;
}
void BM_PowerOfTwoFft(benchmark::State& state) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  // Each complex point takes two floats: 128 points need 256.
  Buffer src(2 * n), data(2 * n);
  for (auto _ : state) {
    vecCopy(src.p, data.p, 2 * n);
    PowerOfTwoFft(data.p, n);
    benchmark::ClobberMemory();
  }
  SimdEnabled = 0;
}

// Registers four runs: 576 and 1024 elements, each with the switch at 0 and 1. The order of the
// pair matters, since range(0) is read as the size and range(1) as the switch.
void VectorArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "simd"});
  for (int64_t n : {576, 1024}) {
    for (int64_t simd : {0, 1}) b->Args({n, simd});
  }
}

}  // namespace

// The encoder core at 128 kbit/s, stereo, 44100 Hz against `lame -b 128` on
// the same five-minute file, side by side (real time per whole file).
const std::vector<int16_t>& FiveMinutes() {
  // Built on the first call and then shared, so the core and LAME get the same samples; the fixed
  // seed repeats them in every run. 13,230,000 stereo frames take about 53 MB.
  static const std::vector<int16_t> pcm = [] {
    const size_t frames = 44100u * 300u;
    std::vector<int16_t> s(frames * 2);
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> noise(-500.0f, 500.0f);
    for (size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / 44100.0;
      // Two steady tones and a sweep that restarts every 5 seconds. The amplitudes add up to at
      // most 9000, and 9500 with the noise, so the casts to 16 bits cannot overflow.
      const double tone = 4000 * std::sin(2 * M_PI * 261.63 * t) + 3000 * std::sin(2 * M_PI * 392.0 * t) +
                          2000 * std::sin(2 * M_PI * (300 + 3000 * std::fmod(t, 5.0)) * t);
      s[2 * i] = static_cast<int16_t>(tone + noise(gen));
      // The right channel has the same tones, weaker, but its own noise, so the channels are alike
      // without being equal.
      s[2 * i + 1] = static_cast<int16_t>(0.7 * tone + noise(gen));
    }
    return s;
  }();
  return pcm;
}

// One encode of the five minutes at 128 kbit/s with the given quality.
void EncodeFiveMinutes(benchmark::State& state, int32_t quality) {
  // Fetched before the loop, so that making the signal is not timed.
  const auto& pcm = FiveMinutes();
  std::vector<uint8_t> out(1 << 16);
  size_t total = 0;
  for (auto _ : state) {
    InputFormat format{2, 44100.0f, 1, 32768.0f, nullptr};
    EncoderConfig config{};
    config.channels = 2;
    config.bitrate = 128000;
    EncoderParams* params = nullptr;
    FreeEncoderError(CreateEncoderParams(&params));
    FreeEncoderError(SetEncoderParam(params, ENC_PARAM_QUALITY, &quality));
    FreeEncoderError(CheckEncoderConfig(&format, &config, params));
    EncoderInstance* enc = nullptr;
    ErrorInfo* created = CreateEncoder(&enc, &format, &config, params);
    // Freed before the result is looked at, so the failure path needs no cleanup of its own.
    DeleteEncoderParams(params);
    if (ErrorInfo* e = created) {
      FreeEncoderError(e);
      state.SkipWithError("CreateEncoder failed");
      return;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t left = pcm.size() * 2;
    total = 0;
    for (;;) {
      // At most 32768 bytes, or 8192 stereo frames, are offered per call. When the input is used
      // up this becomes 0, and the calls go on to fetch what the encoder still holds.
      const int32_t bytes = static_cast<int32_t>(std::min<size_t>(left, 1 << 15));
      int32_t used = 0, written = 0;
      if (ErrorInfo* e = EncodeBuffer(enc, in, bytes, out.data(), static_cast<int32_t>(out.size()), &used, &written)) {
        FreeEncoderError(e);
        state.SkipWithError("EncodeBuffer failed");
        // Leaves only the inner loop, so that DeleteEncoder still runs.
        break;
      }
      in += used;
      // Moves on by what the encoder took, not by what was offered; the rest is offered again.
      left -= static_cast<size_t>(used);
      total += static_cast<size_t>(written);
      // The end needs both: no input left and nothing more written.
      if (bytes == 0 && written == 0) break;
    }
    DeleteEncoder(enc);
  }
  // The total restarts in each iteration, so this is the size of one encode; 300 seconds at 128
  // kbit/s are nominally 4,800,000 bytes.
  state.counters["bytes"] = static_cast<double>(total);
  state.counters["x_realtime"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The default quality (9: up to 400 outer loops) and quality 5 (14 loops).
void BM_EncoderCore128k(benchmark::State& state) { EncodeFiveMinutes(state, 9); }
void BM_EncoderCore128kQ5(benchmark::State& state) { EncodeFiveMinutes(state, 5); }

// The input file is written before the timed loop. Each iteration starts a process through the
// shell, so its time includes start-up and file access, which the core's runs do not have.
void BM_Lame128k(benchmark::State& state) {
  const std::string wav = "/tmp/corvane_encoder_bench_5min.wav";
  {
    const auto& pcm = FiveMinutes();
    FILE* f = std::fopen(wav.c_str(), "wb");
    if (!f) {
      state.SkipWithError("cannot write the input file");
      return;
    }
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    // The 44-byte WAV header as eleven 32-bit words in the machine's byte order, which must be
    // little-endian. The 36 + data is the file's length without its first 8 bytes, and 44100 * 4
    // the bytes per second of 16-bit stereo.
    const uint32_t header[] = {0x46464952u, 36 + data, 0x45564157u, 0x20746d66u, 16, 0x00020001u, 44100, 44100 * 4,
                               0x00100004u, 0x61746164u, data};
    std::fwrite(header, 4, 11, f);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    if (std::system(("lame --quiet -b 128 " + wav + " /tmp/corvane_encoder_bench_lame.mp3").c_str()) != 0) {
      state.SkipWithError("lame failed");
      // A break, not a return, so that the files are still removed below.
      break;
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(300.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  std::remove(wav.c_str());
  std::remove("/tmp/corvane_encoder_bench_lame.mp3");
}

// One iteration is a whole five-minute encode. Real time is used for all three because LAME works
// in a child process, whose processor time would not show up in this one.
BENCHMARK(BM_EncoderCore128k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EncoderCore128kQ5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Lame128k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(BM_vecAdd)->Apply(VectorArgs);
BENCHMARK(BM_vecMul)->Apply(VectorArgs);
BENCHMARK(BM_vecDiv)->Apply(VectorArgs);
BENCHMARK(BM_vecMax)->Apply(VectorArgs);
BENCHMARK(BM_vecScale)->Apply(VectorArgs);
BENCHMARK(BM_vecClamp)->Apply(VectorArgs);
BENCHMARK(BM_vecAbs)->Apply(VectorArgs);
BENCHMARK(BM_vecCopy)->Apply(VectorArgs);
BENCHMARK(BM_vecFill)->Apply(VectorArgs);
BENCHMARK(BM_vecDot)->Apply(VectorArgs);
BENCHMARK(BM_RealFft)->ArgNames({"n", "simd"})->Args({256, 0})->Args({256, 1})->Args({1024, 0})->Args({1024, 1});
BENCHMARK(BM_PowerOfTwoFft)->ArgNames({"n", "simd"})->Args({128, 0})->Args({128, 1})->Args({1024, 0})->Args({1024, 1});
