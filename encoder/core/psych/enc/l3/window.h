// Analysis window object: the coefficients of one window shape and length,
// 16-byte aligned, applied in place to a block of samples.
#pragma once

#include <cstdint>

#include "encoder/core/errorhnd/errorhnd.h"

struct AnalysisWindow {
  float* coefficients;  // length floats, 16-byte aligned
  int32_t length;
};

// Allocates and fills a window (CalculateWindow). "out of memory" when an
// allocation fails (nothing stays allocated); "invalid function parameters"
// for a null out or a length below 1.
ErrorInfo* CreateAnalysisWindow(AnalysisWindow** out, int32_t type, int32_t length);
// data[i] *= coefficients[i] for the window's length.
void ApplyAnalysisWindow(const AnalysisWindow* window, float* data);
// Frees coefficients and record; null is ignored.
void DeleteAnalysisWindow(AnalysisWindow* window);
