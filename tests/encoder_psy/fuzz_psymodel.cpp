// Fuzz target: arbitrary sample data through the psychoacoustic model. The
// first bytes pick rate, channels, bitrate and stereo tools; the rest are
// raw floats, granule by granule. Every output must stay finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/core/psych/enc/l3/psymain.h"

namespace {

bool Finite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const float kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const float rate = kRates[data[0] % 9];
  const int channels = 1 + (data[1] & 1);
  const int ms = (data[1] >> 1) & 1, is = (data[1] >> 2) & 1;
  const int32_t perChannel = (rate < 16000 ? 16000 : 32000) + 8000 * (data[2] % 8);
  PsyMain* p = nullptr;
  ErrorInfo* e = CreatePsyMain(&p, channels, rate > 24000 ? 2 : 1, rate, perChannel * channels, ms, is);
  if (e) {
    DeleteError(e);
    return 0;
  }
  data += 3;
  size -= 3;
  std::vector<float> in(1152);
  const size_t perGranule = 576u * static_cast<size_t>(channels) * sizeof(float);
  for (int g = 0; g < 6 && size > 0; ++g) {
    std::memset(in.data(), 0, in.size() * sizeof(float));
    const size_t n = size < perGranule ? size : perGranule;
    std::memcpy(in.data(), data, n);
    data += n;
    size -= n;
    AdvancePsyMain(p, in.data());
    for (int c = 0; c < channels; ++c) {
      if (!Finite(p->tra[c]->lines, 576) || !Finite(p->cod[c]->allowedLong, 21) ||
          !Finite(p->cod[c]->energyLong, 21) || !std::isfinite(p->thr[c]->pe)) {
        std::abort();
      }
    }
  }
  DeletePsyMain(p);
  return 0;
}
