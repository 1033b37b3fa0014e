// Fuzz target: arbitrary bytes as a file the host explains the refusal of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/fuzz_input.h"
#include "tools/corvane-host/refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const testsupport::FuzzInputFile file("host-refusal");
  if (!file.Write(data, size)) return 0;
  if (RefusalReason(file.path).empty()) std::abort();  // always a reason in words
  return 0;
}
