// Fuzz target: arbitrary value texts through every getter of the option
// registry. The first byte picks the element count.
#include <cfloat>
#include <cstdint>
#include <string>

#include "encoder/core/cmdllib/uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t count = 1 + data[0] % 4;
  const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  if (uciInit() != UCI_OK) return 0;
  uciSetOption("i", value.c_str());
  uciSetOption("f", value.c_str());
  uciSetOption("s", value.c_str());
  int32_t ints[4] = {};
  float floats[4] = {};
  int32_t flag = 0;
  uciGetIntArray("i", count, -100, 100, "", "", ints);
  uciGetIntArray("i", count, 0, 0, "", "", ints);
  uciGetFloatArray("f", count, 0.0f, FLT_MAX, "", "", floats);
  uciGetFloatArray("f", count, -1.0f, 1.0f, "", "", floats);
  uciGetSwitch("s", "", "", &flag);
  uciFree();
  return 0;
}
