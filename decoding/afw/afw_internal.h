// Helpers shared by the pipeline's source files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoding/afw/afw.h"

namespace afw_detail {

// Reports a wrong state or a missing operation and gives AFW_ERR_INTERNAL.
inline int32_t internal_error(afw_pipeline* p, const char* message) {
  if (p->reporter.report) p->reporter.report(p->reporter.user, 0, 0, "internal error", message);
  return AFW_ERR_INTERNAL;
}

inline bool version_ok(uint32_t version) {
  return ((version >> 8) & 0xFFFFu) == ((AFW_API_VERSION >> 8) & 0xFFFFu);
}

// A malloc'd copy, or null when memory runs out.
inline char* copy_name(const char* name) {
  const size_t n = std::strlen(name);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, name, n + 1);
  return copy;
}

}  // namespace afw_detail
