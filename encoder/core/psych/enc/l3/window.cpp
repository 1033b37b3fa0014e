/*
 * Builds a window's coefficients once and then multiplies them into sample blocks, with the record
 * and its coefficient array as two separate allocations that share one lifetime.
 */
#include "encoder/core/psych/enc/l3/window.h"

#include "encoder/core/psych/enc/l3/calcwindow.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace {
constexpr const char* kModule = "core/psych/enc/l3/window";
}

ErrorInfo* CreateAnalysisWindow(AnalysisWindow** out, int32_t type, int32_t length) {
  // On this error *out is left as it was, unlike the later failures, which leave it null.
  if (!out || length < 1) return CreateError(kModule, __LINE__, nullptr, "invalid function parameters");
  *out = nullptr;
  auto* w = static_cast<AnalysisWindow*>(AlignedCalloc(1, sizeof(AnalysisWindow), __FILE__, __LINE__));
  if (!w) return CreateError(kModule, __LINE__, nullptr, "out of memory");
  w->coefficients = static_cast<float*>(AlignedCalloc(static_cast<size_t>(length), sizeof(float), __FILE__, __LINE__));
  if (!w->coefficients) {
    AlignedFree(w);
    return CreateError(kModule, __LINE__, nullptr, "out of memory");
  }
  w->length = length;
  CalculateWindow(w->coefficients, length, type);
  *out = w;
  return nullptr;
}

void ApplyAnalysisWindow(const AnalysisWindow* window, float* data) {
  if (!window || !data) return;
  // Source and destination are the same array, which must hold at least length floats.
  vecMul(data, window->coefficients, data, window->length);
}

void DeleteAnalysisWindow(AnalysisWindow* window) {
  if (!window) return;
  // The array goes first because its pointer is stored in the record.
  AlignedFree(window->coefficients);
  AlignedFree(window);
}
