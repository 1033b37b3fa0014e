// Vector routines and FFTs of the encoder core, scalar path (simd:0) against
// SSE path (simd:1), on 16-byte aligned arrays of the encoders' sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "encoder/core/errorhnd/errorhnd.h"
#include "encoder/core/sigproclib/fft/fft.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace {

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

template <typename F>
void RunBinary(benchmark::State& state, F f) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  Buffer x(n), y(n), z(n);
  for (auto _ : state) {
    f(x.p, y.p, z.p, n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  SimdEnabled = 0;
}

void BM_vecAdd(benchmark::State& s) { RunBinary(s, vecAdd); }
void BM_vecMul(benchmark::State& s) { RunBinary(s, vecMul); }
void BM_vecDiv(benchmark::State& s) { RunBinary(s, vecDiv); }
void BM_vecMax(benchmark::State& s) { RunBinary(s, vecMax); }
void BM_vecScale(benchmark::State& s) {
  RunBinary(s, [](const float* x, const float*, float* z, int32_t n) { vecScale(0.5f, x, z, n); });
}
void BM_vecClamp(benchmark::State& s) {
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
  RunBinary(s, [](const float* x, const float* y, float* z, int32_t n) { z[0] = vecDot(x, y, n); });
}

// FFTs: argument 0 is the transform size (real samples for RealFft, complex
// points for the power-of-two transform).
void BM_RealFft(benchmark::State& state) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  Buffer src(n), data(n);
  for (auto _ : state) {
    vecCopy(src.p, data.p, n);
    RealFft(data.p, n);
    benchmark::ClobberMemory();
  }
  SimdEnabled = 0;
}
void BM_PowerOfTwoFft(benchmark::State& state) {
  Setup(state);
  const int32_t n = static_cast<int32_t>(state.range(0));
  Buffer src(2 * n), data(2 * n);
  for (auto _ : state) {
    vecCopy(src.p, data.p, 2 * n);
    PowerOfTwoFft(data.p, n);
    benchmark::ClobberMemory();
  }
  SimdEnabled = 0;
}

void VectorArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "simd"});
  for (int64_t n : {576, 1024}) {
    for (int64_t simd : {0, 1}) b->Args({n, simd});
  }
}

}  // namespace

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
