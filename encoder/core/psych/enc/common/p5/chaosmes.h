// Chaos (unpredictability) measure per FFT line and the perceptual entropy.
#pragma once

#include <cstdint>

// x2, x1, x0: the oldest, previous and current spectrum as (re, im) pairs.
// chaos receives lineCount values in [0, 1]. Methods 0..4; another method is
// a program design failure.
void CalculateChaosMeasure(const float* x2, const float* x1, const float* x0, int32_t lineCount,
                           int32_t toneCombLines, float defaultChaos, int32_t method, float* chaos);
float PerceptualEntropy(const float* energies, const float* thresholds, int32_t partitions, const int32_t* widths);
