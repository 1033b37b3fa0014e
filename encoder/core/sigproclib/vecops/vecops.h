// Element-wise routines on 32-bit float (and a few int32) arrays, shared by
// both MP3 encoders. A routine with a vector path takes it only when
// SimdEnabled is non-zero and every array of the call lies on a 16-byte
// boundary (vecFill: its destination); otherwise the scalar path runs for the
// whole call. Nothing allocates; destination and sources are the same array
// or disjoint. Strided forms take a stride in elements per array.
#pragma once

#include <cstdint>

// Non-zero: the processor runs SSE and the vector paths may be taken.
// Written only by SetSimdUsage (encoder interface).
extern int32_t SimdEnabled;

void vecAdd(const float* x, const float* y, float* z, int32_t n);                // z = x + y
void vecAddStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n);
void vecMul(const float* x, const float* y, float* z, int32_t n);                // z = x * y
// z = x / y; the vector path multiplies by a refined reciprocal (last bits differ).
void vecDiv(const float* x, const float* y, float* z, int32_t n);
void vecCopy(const float* src, float* dst, int32_t n);
void vecCopyInt(const int32_t* src, int32_t* dst, int32_t n);
// dst[k ds] = src[k ss] for 32-bit words; returns n.
int32_t vecCopyStrided(const float* src, int32_t ss, float* dst, int32_t ds, int32_t n);
void vecScale(float a, const float* x, float* y, int32_t n);                     // y = a x
void vecScaleStrided(float a, const float* x, int32_t xs, float* y, int32_t ys, int32_t n);
void vecScaleInPlace(float a, float* x, int32_t n);
// z = y where y < x, else x.
void vecMin(const float* x, const float* y, float* z, int32_t n);
void vecMinStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n);
// z = y where y > x, else x.
void vecMax(const float* x, const float* y, float* z, int32_t n);
void vecMaxStrided(const float* x, int32_t xs, const float* y, int32_t ys, float* z, int32_t zs, int32_t n);
void vecAbs(const float* x, float* y, int32_t n);
void vecAbsInt(const int32_t* x, int32_t* y, int32_t n);
// y = lo where x < lo, hi where x > hi, else x.
void vecClamp(float lo, float hi, const float* x, float* y, int32_t n);
void vecExp(const float* x, float* y, int32_t n);                                // y = e^x
void vecLog(float a, float b, const float* x, float* y, int32_t n);              // y = a ln(b x)
void vecSqrt(const float* x, float* y, int32_t n);
// Sum of x[i] y[i]; the vector path adds in four-lane partial sums.
float vecDot(const float* x, const float* y, int32_t n);
// Sum of squares, accumulated and returned in double precision; 0 for n = 0.
double vecEnergy(const float* x, int32_t n);
// y[i] = re^2 + im^2 of n interleaved (re, im) pairs.
void vecPowerSpectrum(const float* pairs, float* y, int32_t n);
void vecFill(float value, float* dst, int32_t n);
void vecFillInt(int32_t value, int32_t* dst, int32_t n);  // nothing for n <= 0
