/*
 * Splits 576 samples into 18 slots of 32 subbands by windowing a 512-sample history, folding it to
 * 64 sums and multiplying these by a cosine matrix.
 */
#include "encoder/core/psych/enc/l3/poly_ana.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "decoding/tables/mpa_tables.h"

namespace {

float gWindow[512];
float gMatrix[32][64];
std::once_flag gOnce;

void BuildTables() {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 512; ++i) gWindow[i] = static_cast<float>(mpa_analysis_window[i]);
  for (int k = 0; k < 32; ++k) {
    for (int i = 0; i < 64; ++i) gMatrix[k][i] = static_cast<float>(std::cos((2 * k + 1) * (i - 16) * pi / 64));
  }
}

}  // namespace

PolyPhaseAnalyseChannel* CreatePolyPhaseAnalyseChannel() {
  std::call_once(gOnce, BuildTables);
  return new (std::nothrow) PolyPhaseAnalyseChannel();
}

void DeletePolyPhaseAnalyseChannel(PolyPhaseAnalyseChannel* state) { delete state; }

// The history carries samples from call to call, so each signal needs its own state and its
// granules must arrive in order.
void PolyPhaseAnalyse(PolyPhaseAnalyseChannel* st, const float* input, float* output) {
  for (int block = 0; block < 18; ++block) {
    std::memmove(st->history + 32, st->history, 480 * sizeof(float));
    // Stored in reverse so that index 0 is the newest sample, the order in which the window is
    // applied.
    for (int i = 0; i < 32; ++i) st->history[31 - i] = input[32 * block + i];
    float y[64];
    for (int i = 0; i < 64; ++i) {
      float s = 0;
      for (int j = 0; j < 8; ++j) s += gWindow[i + 64 * j] * st->history[i + 64 * j];
      y[i] = s;
    }
    for (int k = 0; k < 32; ++k) {
      float s = 0;
      for (int i = 0; i < 64; ++i) s += gMatrix[k][i] * y[i];
      output[32 * block + k] = s;
    }
  }
}
