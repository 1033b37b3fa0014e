// Hybrid filterbank: the table form against a direct double-precision form,
// and perfect reconstruction through the standard's inverse (IMDCT, alias
// butterflies, overlap-add) for block-type sequences with switches.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "encoder/core/psych/enc/l3/mdct_ana.h"

namespace {

const double kPi = 3.14159265358979323846;
// Each coefficient c gives a rotation with cosine 1 / sqrt(1 + c c) and sine c / sqrt(1 + c c).
// For -0.6 these are about 0.857 and -0.514.
const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// The standard's window of a block type (0 normal, 1 start, 2 short, 3 stop).
double Window(int type, int n) {
  const double normal = std::sin(kPi / 36 * (n + 0.5));
  switch (type) {
    case 1:
      // The start window rises like the long one, stays at 1 for n = 18 to 23, falls along half a
      // short window until 29, and is zero from 30 on. The stop window below is its mirror image.
      return n < 18 ? normal : n < 24 ? 1.0 : n < 30 ? std::sin(kPi / 12 * (n - 18 + 0.5)) : 0.0;
    case 3:
      return n < 6 ? 0.0 : n < 12 ? std::sin(kPi / 12 * (n - 6 + 0.5)) : n < 18 ? 1.0 : normal;
    case 2:
      return std::sin(kPi / 12 * (n + 0.5));
    default:
      return normal;
  }
}

// Base type of a subband: mixed blocks use the normal window below the boundary.
int SubbandType(int blockType, int sb, int mixedSubbands) {
  // Types 4, 5 and 6 are the mixed forms of 1, 2 and 3. With two mixed subbands, type 5 gives
  // subband 1 the normal window and subband 2 the short one.
  if (blockType >= 4) return sb < mixedSubbands ? 0 : blockType - 3;
  return blockType;
}

// Direct forward transform with the 1/9 and 1/3 scales, in double precision.
std::vector<double> DirectMdct(const std::vector<double>& z36, int type) {
  std::vector<double> out(18);
  if (type == 2) {
    for (int w = 0; w < 3; ++w) {
      for (int k = 0; k < 6; ++k) {
        double s = 0;
        for (int n = 0; n < 12; ++n) {
          // The three short windows start at samples 6, 12 and 18, so they overlap by half and
          // leave the first and last six samples unused.
          s += z36[6 + 6 * w + n] * Window(2, n) * std::cos(kPi / 24 * (2 * n + 1 + 6) * (2 * k + 1));
        }
        // Lines of the three windows are interleaved: frequency 2 of window 1 goes to position 7.
        // The synthesis reads them back in the same layout.
        out[3 * k + w] = s / 3;
      }
    }
  } else {
    for (int k = 0; k < 18; ++k) {
      double s = 0;
      for (int n = 0; n < 36; ++n) s += z36[n] * Window(type, n) * std::cos(kPi / 72 * (2 * n + 1 + 18) * (2 * k + 1));
      // The unscaled inverse with overlap-add gains a factor of 9 for 18 lines and 3 for 6 lines,
      // which these forward scales cancel.
      out[k] = s / 9;
    }
  }
  return out;
}

struct Reference {
  // For each subband this holds 36 samples, the previous granule's 18 followed by the current 18.
  // The zeros stand for silence before the first call.
  std::vector<double> overlap = std::vector<double>(32 * 36, 0.0);

  std::vector<double> Analyse(int blockType, const std::vector<float>& sub, int mixedSubbands) {
    std::vector<double> lines(576);
    for (int sb = 0; sb < 32; ++sb) {
      double* z = &overlap[36 * sb];
      // The newer half has to move down before the next loop overwrites it.
      for (int i = 0; i < 18; ++i) z[i] = z[i + 18];
      // Odd time slots of odd subbands are negated, which undoes the frequency inversion in those
      // subbands. The synthesis applies the same sign again at its end.
      for (int s = 0; s < 18; ++s) z[18 + s] = ((s & 1) && (sb & 1)) ? -sub[32 * s + sb] : sub[32 * s + sb];
      const auto x = DirectMdct(std::vector<double>(z, z + 36), SubbandType(blockType, sb, mixedSubbands));
      for (int k = 0; k < 18; ++k) lines[18 * sb + k] = x[k];
    }
    const int longSubbands = blockType == 2 ? 0 : blockType == 5 ? mixedSubbands : 32;
    for (int sb = 1; sb < longSubbands; ++sb) {
      for (int i = 0; i < 8; ++i) {
        const double d = std::sqrt(1 + kC[i] * kC[i]);
        const double l = lines[18 * sb - 1 - i], u = lines[18 * sb + i];
        lines[18 * sb - 1 - i] = l / d + u * kC[i] / d;
        lines[18 * sb + i] = u / d - l * kC[i] / d;
      }
    }
    return lines;
  }
};

// The standard's synthesis side: alias butterflies, IMDCT, window, overlap-add
// and frequency inversion. Returns 18 x 32 subband samples, slot-major.
struct Synthesis {
  std::vector<double> saved = std::vector<double>(32 * 18, 0.0);

  std::vector<double> Run(int blockType, std::vector<double> lines, int mixedSubbands) {
    const int longSubbands = blockType == 2 ? 0 : blockType == 5 ? mixedSubbands : 32;
    for (int sb = 1; sb < longSubbands; ++sb) {
      for (int i = 0; i < 8; ++i) {
        const double d = std::sqrt(1 + kC[i] * kC[i]);
        const double l = lines[18 * sb - 1 - i], u = lines[18 * sb + i];
        // The signs are opposite to those in Analyse. Squared sine and cosine add up to one, so
        // this rotation undoes the forward one up to rounding.
        lines[18 * sb - 1 - i] = l / d - u * kC[i] / d;
        lines[18 * sb + i] = u / d + l * kC[i] / d;
      }
    }
    std::vector<double> out(576);
    for (int sb = 0; sb < 32; ++sb) {
      const int type = SubbandType(blockType, sb, mixedSubbands);
      // The short windows add into positions 6 to 29, overlapping each other, so the buffer has to
      // start at zero and its ends stay zero.
      double y[36] = {0};
      if (type == 2) {
        for (int w = 0; w < 3; ++w) {
          for (int i = 0; i < 12; ++i) {
            double s = 0;
            for (int k = 0; k < 6; ++k) {
              s += lines[18 * sb + 3 * k + w] * std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
            }
            y[6 + 6 * w + i] += s * Window(2, i);
          }
        }
      } else {
        for (int i = 0; i < 36; ++i) {
          double s = 0;
          for (int k = 0; k < 18; ++k) s += lines[18 * sb + k] * std::cos(kPi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
          y[i] = s * Window(type, i);
        }
      }
      for (int i = 0; i < 18; ++i) {
        // The old tail is used before the next line replaces it. The sign change comes after the
        // addition because the saved halves are stored without it.
        double v = y[i] + saved[18 * sb + i];
        saved[18 * sb + i] = y[18 + i];
        if ((i & 1) && (sb & 1)) v = -v;
        out[32 * i + sb] = v;
      }
    }
    return out;
  }
};

std::vector<float> RandomSubbands(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  std::vector<float> v(576);
  for (float& x : v) x = d(rng);
  return v;
}

const int32_t kOffsets44100[23] = {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                                   74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};

TEST(HybridFilterbank, TableFormMatchesDirectDoubleForm) {
  MdctAnalysis* m = CreateMdctAnalysis(0, kOffsets44100);
  ASSERT_NE(m, nullptr);
  Reference ref;
  std::mt19937 rng(7);
  // All seven types occur, some in orders that would not reconstruct, such as 0 directly to 2.
  // That does not matter here: both forms see the same history and only their lines are compared.
  const int sequence[] = {0, 1, 2, 3, 0, 4, 5, 6, 0, 2, 5, 0};
  std::vector<float> lines(576);
  for (int type : sequence) {
    const auto sub = RandomSubbands(rng);
    MdctAnalyse(m, type, sub.data(), lines.data());
    const auto expect = ref.Analyse(type, sub, m->mixedSubbands);
    for (int n = 0; n < 576; ++n) ASSERT_NEAR(lines[n], expect[n], 2e-3) << "type " << type << " line " << n;
  }
  DeleteMdctAnalysis(m);
}

TEST(HybridFilterbank, ReconstructsThroughTheStandardInverse) {
  // In each sequence the second half of one window matches the first half of the next: a start
  // type precedes short blocks and a stop type follows them. Without that the time aliasing would
  // not cancel.
  const std::vector<std::vector<int>> sequences = {
      {0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 0}, {0, 1, 2, 2, 2, 3, 0}, {2, 2, 2, 3, 1, 2, 3},
      {0, 4, 5, 6, 0, 0}, {0, 4, 5, 5, 6, 1, 2, 3, 0}};
  for (const auto& seq : sequences) {
    MdctAnalysis* m = CreateMdctAnalysis(0, kOffsets44100);
    ASSERT_NE(m, nullptr);
    Synthesis syn;
    std::mt19937 rng(11);
    std::vector<std::vector<float>> inputs;
    std::vector<float> lines(576);
    for (size_t g = 0; g < seq.size(); ++g) {
      inputs.push_back(RandomSubbands(rng));
      MdctAnalyse(m, seq[g], inputs.back().data(), lines.data());
      const auto out = syn.Run(seq[g], std::vector<double>(lines.begin(), lines.end()), m->mixedSubbands);
      // The first output belongs to the silence before granule 0 and has no input to compare with.
      // Likewise the last granule of a sequence is analysed but not checked.
      if (g == 0) continue;
      // Overlap-add completes the previous granule's subband samples.
      for (int n = 0; n < 576; ++n) {
        ASSERT_NEAR(out[n], inputs[g - 1][n], 0.05) << "granule " << g << " sample " << n;
      }
    }
    DeleteMdctAnalysis(m);
  }
}

TEST(HybridFilterbank, MixedBlockBoundaryFollowsTheRate) {
  const int32_t offsets8000[23] = {0,   12,  24,  36,  48,  60,  72,  88,  108, 132, 160, 192,
                                   232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576};
  EXPECT_EQ(MixedBlockBoundary(0, kOffsets44100), 36);
  // The boundary of 72 lines spans four subbands of 18, against two for the 36 lines above, so the
  // cap on mixedSubbands checked below really takes effect.
  EXPECT_EQ(MixedBlockBoundary(2, offsets8000), 72);
  MdctAnalysis* m = CreateMdctAnalysis(2, offsets8000);
  ASSERT_NE(m, nullptr);
  // The long scalefactor bands reach line 72, but decoders window only the
  // two lowest subbands as long ones.
  EXPECT_EQ(m->mixedSubbands, 2);
  EXPECT_EQ(m->mixedBoundary, 72);
  DeleteMdctAnalysis(m);
}

}  // namespace
