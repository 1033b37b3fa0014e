// Fourier transforms of the psychoacoustic analysis: the real FFT and the two
// complex transforms behind it. Complex data are interleaved (re, im); no
// transform scales its result.
#pragma once

#include <cstdint>

// In place on n real samples (n even, at least 2): afterwards the array holds
// X[k] = sum x[j] e^(-2 pi i j k / n) for k = 0 .. n/2 - 1 as (re, im)
// pairs, with slot 1 (the imaginary part of X[0]) set to 0: the Nyquist value
// is not kept. n/2 = 1024 or 128 runs the power-of-two transform, other sizes
// the mixed-radix one. Returns 1, or 0 for a size it refuses (data untouched).
int32_t RealFft(float* data, int32_t n);

// Singleton-style mixed-radix transform, in place, output in natural order.
// Transforms the dimension of length n whose elements lie span / n complex
// elements apart, for all total / span outer and span / n inner repetitions
// of it; complex element k is (re[k |sign|], im[k |sign|]). A negative sign is
// the forward transform (negative exponent), a positive one the inverse.
// Returns 1, or 0 (data untouched) for a size needing more than 11 factors or
// inconsistent arguments.
int32_t MixedRadixFft(float* re, float* im, int32_t total, int32_t n, int32_t span, int32_t sign);

// Forward transform of n interleaved complex values (n = 1024 or 128), in
// place. With SimdEnabled set and data 16-byte aligned the butterflies run on
// SSE with the same results. Returns 1, or 0 for another size.
int32_t PowerOfTwoFft(float* data, int32_t n);
