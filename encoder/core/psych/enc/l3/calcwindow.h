// Window shapes of the psychoacoustic analysis.
#pragma once

#include <cstdint>

// Fills length coefficients of the window type: 0 and 2 are the sine-squared
// window w[i] = w[length - 1 - i] = sin^2(pi (i + 0.5) / length). Any other
// type is a program design failure (FatalError).
void CalculateWindow(float* coefficients, int32_t length, int32_t type);
