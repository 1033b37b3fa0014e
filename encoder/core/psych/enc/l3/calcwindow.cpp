/*
 * Computes the first half of a symmetric window and mirrors it; null or empty input is left alone.
 */
#include "encoder/core/psych/enc/l3/calcwindow.h"

#include <cmath>

#include "encoder/core/errorhnd/errorhnd.h"

void CalculateWindow(float* coefficients, int32_t length, int32_t type) {
  if (type != 0 && type != 2) {
    FatalError("CalculateWindow() called with invalid window type", "core/psych/enc/l3/calcwindow", __LINE__);
  }
  if (!coefficients || length <= 0) return;
  constexpr double kPi = 3.14159265358979323846;
  // Rounding up includes the middle of an odd length: with 5, i = 2 writes element 2 twice.
  for (int32_t i = 0; i < (length + 1) / 2; ++i) {
    const double s = std::sin(kPi * (i + 0.5) / length);
    coefficients[i] = coefficients[length - 1 - i] = static_cast<float>(s * s);
  }
}
