/*
 * Turns one granule of subband samples into 576 MDCT lines, keeping the previous granule of each
 * subband so that successive transforms overlap by half. Window, cosine and scale are multiplied
 * into shared tables, filled once before the first state is created. The analysis shifts the
 * overlap, picks a long or short transform by block type, then runs butterflies across the borders
 * between long-transformed subbands. Calls must come in granule order.
 */
#include "encoder/core/psych/enc/l3/mdct_ana.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Window x cosine x scale, per window kind: 0 normal, 1 start, 2 stop (36 x 18),
// and the short transform (12 x 6).
float gLong[3][18][36];
float gShort[6][12];
float gCs[8], gCa[8];
std::once_flag gOnce;

// The start window falls over n = 24 to 29 and is zero from 30, so its tail fits the rise of the
// first short window in the next granule; the stop window is its mirror image.
double LongWindow(int kind, int n) {
  const double pi = 3.14159265358979323846;
  const double normal = std::sin(pi / 36 * (n + 0.5));
  if (kind == 0) return normal;
  if (kind == 1) {
    if (n < 18) return normal;
    if (n < 24) return 1.0;
    if (n < 30) return std::sin(pi / 12 * (n - 18 + 0.5));
    return 0.0;
  }
  if (n < 6) return 0.0;
  if (n < 12) return std::sin(pi / 12 * (n - 6 + 0.5));
  if (n < 18) return 1.0;
  return normal;
}

void BuildTables() {
  const double pi = 3.14159265358979323846;
  for (int kind = 0; kind < 3; ++kind) {
    for (int k = 0; k < 18; ++k) {
      for (int n = 0; n < 36; ++n) {
        gLong[kind][k][n] =
            static_cast<float>(LongWindow(kind, n) * std::cos(pi / 72 * (2 * n + 1 + 18) * (2 * k + 1)) / 9.0);
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    for (int n = 0; n < 12; ++n) {
      gShort[k][n] = static_cast<float>(std::sin(pi / 12 * (n + 0.5)) *
                                        std::cos(pi / 24 * (2 * n + 1 + 6) * (2 * k + 1)) / 3.0);
    }
  }
  // The two factors satisfy cs * cs + ca * ca = 1, so a butterfly is a rotation and keeps energy;
  // for -0.6 they are about 0.857 and -0.514.
  const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
  for (int i = 0; i < 8; ++i) {
    const double d = std::sqrt(1.0 + c[i] * c[i]);
    gCs[i] = static_cast<float>(1.0 / d);
    gCa[i] = static_cast<float>(c[i] / d);
  }
}

void LongTransform(const float* z, int kind, float* out) {
  for (int k = 0; k < 18; ++k) {
    float s = 0;
    for (int n = 0; n < 36; ++n) s += z[n] * gLong[kind][k][n];
    out[k] = s;
  }
}

void ShortTransform(const float* z, float* out) {
  for (int w = 0; w < 3; ++w) {
    const float* x = z + 6 + 6 * w;
    for (int k = 0; k < 6; ++k) {
      float s = 0;
      for (int n = 0; n < 12; ++n) s += x[n] * gShort[k][n];
      out[3 * k + w] = s;
    }
  }
}

}  // namespace

int32_t MixedBlockBoundary(int32_t rateClass, const int32_t* longSfbOffsets) {
  return longSfbOffsets[rateClass == 0 ? 8 : 6];
}

MdctAnalysis* CreateMdctAnalysis(int32_t rateClass, const int32_t* longSfbOffsets) {
  std::call_once(gOnce, BuildTables);
  MdctAnalysis* m = new (std::nothrow) MdctAnalysis();
  if (!m) return nullptr;
  m->mixedBoundary = longSfbOffsets ? MixedBlockBoundary(rateClass, longSfbOffsets) : 36;
  if (m->mixedBoundary < 18 || m->mixedBoundary > 576) m->mixedBoundary = 36;
  // Decoders run the normal window over the two lowest subbands of a mixed
  // block at every rate, also at 8000 Hz where the long scalefactor bands
  // reach line 72.
  m->mixedSubbands = 2;
  return m;
}

void DeleteMdctAnalysis(MdctAnalysis* state) { delete state; }

int32_t MdctAnalyse(MdctAnalysis* m, int32_t blockType, const float* subband, float* lines) {
  const bool mixed = blockType >= 4 && blockType <= 6;
  const int32_t base = mixed ? blockType - 3 : blockType;  // 0..3
  const int32_t longSubbands = !mixed ? (base == 2 ? 0 : 32) : (base == 2 ? m->mixedSubbands : 32);
  for (int sb = 0; sb < 32; ++sb) {
    float* z = m->overlap[sb];
    std::memmove(z, z + 18, 18 * sizeof(float));
    for (int s = 0; s < 18; ++s) {
      const float v = subband[32 * s + sb];
      // Odd subbands leave the polyphase filterbank with their spectrum reversed; negating their
      // odd time slots turns it back.
      z[18 + s] = ((s & 1) && (sb & 1)) ? -v : v;
    }
    float* out = lines + 18 * sb;
    int kind;
    if (mixed && sb < m->mixedSubbands) {
      kind = 0;
    } else if (base == 2) {
      ShortTransform(z, out);
      continue;
    } else {
      kind = base == 1 ? 1 : (base == 3 ? 2 : 0);
    }
    LongTransform(z, kind, out);
  }
  for (int sb = 1; sb < longSubbands; ++sb) {
    for (int i = 0; i < 8; ++i) {
      float& lo = lines[18 * sb - 1 - i];
      float& up = lines[18 * sb + i];
      // Both inputs are copied first because lo is overwritten before up is computed.
      const float l = lo, u = up;
      lo = l * gCs[i] + u * gCa[i];
      up = u * gCs[i] - l * gCa[i];
    }
  }
  return 1;
}
