/*
 * Rates how unpredictable each spectral line is, from 0 for tonal to 1 for noisy, and separately
 * estimates the perceptual entropy of a block. The rating either predicts a line from the two
 * preceding spectra and measures the miss, or compares its magnitude with neighbours in the
 * current spectrum. The method number selects the variant, and method 4 uses neighbours for the
 * low lines and prediction for the rest. Lines that cannot be judged take the caller's default.
 */
#include "encoder/core/psych/enc/common/p5/chaosmes.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "encoder/core/errorhnd/errorhnd.h"

namespace {

float Clamp01(float v) {
  if (!(v >= 0)) return 0.0f;  // also NaN
  return v > 1 ? 1.0f : v;
}

float Ratio(float num, float den, float fallback) { return den > FLT_MIN ? Clamp01(num / den) : fallback; }

void Euclidean(const float* x2, const float* x1, const float* x0, int32_t from, int32_t to, float def, bool fast,
               float* chaos) {
  for (int32_t n = from; n < to; ++n) {
    const double r0 = x0[2 * n], i0 = x0[2 * n + 1];
    const double r1 = x1[2 * n], i1 = x1[2 * n + 1];
    const double r2 = x2[2 * n], i2 = x2[2 * n + 1];
    const double e0 = r0 * r0 + i0 * i0, e1 = r1 * r1 + i1 * i1, e2 = r2 * r2 + i2 * i2;
    // With almost no energy in one of the three spectra there is no meaningful prediction, and e1
    // and e2 are divisors below.
    if (e0 < 1e-6 || e1 < 1e-6 || e2 < 1e-6) {
      chaos[n] = def;
      continue;
    }
    double pr, pi;
    if (!fast) {
      // Continues phase and magnitude linearly: h mirrors X2 about X1, which repeats the phase
      // step, and g sets the length to 2|X1| - |X2|. Magnitudes 3 then 4 at 10 and 30 degrees
      // predict 5 at 50 degrees.
      const double h = 2 * (r1 * r2 + i1 * i2) / e1;
      const double g = 2 * std::sqrt(e1) / std::sqrt(e2) - 1;
      pr = g * (h * r1 - r2);
      pi = g * (h * i1 - i2);
    } else {
      // X1^2 conj(X2) / |X2|^2
      const double sr = r1 * r1 - i1 * i1, si = 2 * r1 * i1;
      // The phase is the same as above but the magnitude continues as a ratio: 3 then 4 predict
      // 16/3.
      pr = (sr * r2 + si * i2) / e2;
      pi = (si * r2 - sr * i2) / e2;
    }
    const double dr = r0 - pr, di = i0 - pi;
    const double num = std::sqrt(dr * dr + di * di);
    // The distance cannot exceed the sum of both magnitudes, so the ratio runs from 0 for a
    // perfect prediction to 1 for an opposite one.
    const double den = std::sqrt(e0) + std::sqrt(pr * pr + pi * pi);
    chaos[n] = Ratio(static_cast<float>(num), static_cast<float>(den), def);
  }
}

void FillEdges(int32_t count, float* chaos) {
  // The filter needs neighbours two lines away, so the edges are filled from inner values. The low
  // end goes first, because with 7 lines the mean below reads chaos[1].
  chaos[0] = chaos[1] = chaos[2];
  const float mean = (chaos[count - 6] + chaos[count - 5] + chaos[count - 4]) / 3.0f;
  chaos[count - 3] = chaos[count - 2] = chaos[count - 1] = mean;
}

void PeakFilter(const float* x0, int32_t count, float def, bool fast, float* chaos) {
  if (count < 7) {
    for (int32_t n = 0; n < count; ++n) chaos[n] = def;
    return;
  }
  std::vector<float> m(static_cast<size_t>(count));
  for (int32_t n = 0; n < count; ++n) m[n] = std::sqrt(x0[2 * n] * x0[2 * n] + x0[2 * n + 1] * x0[2 * n + 1]);
  if (!fast) {
    for (int32_t n = 2; n <= count - 4; ++n) {
      const float mn = m[n] > FLT_MIN ? m[n] : FLT_MIN;
      // How far the line rises above the mean of its neighbours, relative to itself: 10 between 2
      // and 2 gives 0.8 and a chaos of 0.04, while a flat spectrum gives 0 and 1.
      float r = (m[n] - 0.5f * (m[n - 2] + m[n + 2])) / mn;
      if (r < 0) r = 0;
      chaos[n] = Clamp01((r - 1) * (r - 1));
    }
  } else {
    for (int32_t n = 2; n <= count - 3; ++n) {
      // A silent line would divide by zero and is rated as noise.
      if (m[n] == 0) {
        chaos[n] = 1;
        continue;
      }
      const float r = m[n] - 0.5f * (m[n - 2] + m[n + 2]);
      chaos[n] = r < 0 ? 1.0f : Clamp01((1 - r / m[n]) * (1 - r / m[n]));
    }
  }
  FillEdges(count, chaos);
}

}  // namespace

void CalculateChaosMeasure(const float* x2, const float* x1, const float* x0, int32_t lineCount,
                           int32_t toneCombLines, float defaultChaos, int32_t method, float* chaos) {
  if (lineCount <= 0) return;
  switch (method) {
    case 0:
      Euclidean(x2, x1, x0, 0, lineCount, defaultChaos, false, chaos);
      break;
    case 1:
      Euclidean(x2, x1, x0, 0, lineCount, defaultChaos, true, chaos);
      break;
    case 2:
      PeakFilter(x0, lineCount, defaultChaos, false, chaos);
      break;
    case 3:
      PeakFilter(x0, lineCount, defaultChaos, true, chaos);
      break;
    case 4: {
      // Limited to the line count so neither part leaves the arrays; a low part of 1 to 6 lines
      // takes the default throughout.
      const int32_t split = toneCombLines < 0 ? 0 : (toneCombLines > lineCount ? lineCount : toneCombLines);
      PeakFilter(x0, split, defaultChaos, false, chaos);
      Euclidean(x2, x1, x0, split, lineCount, defaultChaos, false, chaos);
      break;
    }
    default:
      FatalError("CalculateChaosMeasure() called with unknown chaos method", __FILE__, __LINE__);
  }
}

float PerceptualEntropy(const float* e, const float* thr, int32_t partitions, const int32_t* widths) {
  double sum = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < partitions; ++i) {
    if (e[i] > thr[i]) {
      const double t = thr[i] > FLT_MIN ? thr[i] : FLT_MIN;
      sum += widths[i] * std::log(t / (e[i] + 0.1));
      ++n;
    }
  }
  // The factor 1.442695 turns natural logarithms into base 2. One partition of width 4 with energy
  // 800 and threshold 100 gives 4 * 3 - 2.32, about 9.68.
  const double pe = -(sum * 1.442695 + 2.32 * n);
  return pe > 0 ? static_cast<float>(pe) : 0.0f;
}
