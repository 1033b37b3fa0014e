#include "encoder/core/quant/enc/l3/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoding/tables/mpa_tables.h"
#include "encoder/core/psych/enc/l3/is_chan.h"
#include "encoder/core/quant/enc/l3/lop_chan.h"
#include "encoder/core/quant/enc/l3/scf_code.h"
#include "encoder/core/sigproclib/vecops/vecops.h"

namespace {

// The decoder's dequantisation in the encoder's sample scale (x 32768):
// ix^(4/3) 2^((global_gain - 210) / 4) 2^(-step / 4).
double Dequantise(int32_t ix, int32_t sentGain, int32_t step) {
  return std::pow(static_cast<double>(ix), 4.0 / 3.0) * std::pow(2.0, (sentGain - 210) / 4.0) *
         std::pow(2.0, -step / 4.0) * 32768.0;
}

LoopChannelInput Input(const std::vector<float>& spectrum, int blockType, const std::vector<float>& allowed) {
  LoopChannelInput in{};
  in.spectrum = spectrum.data();
  in.blockType = blockType;
  in.mpeg2 = 0;
  in.edges = {mpa_sfb_long[0], mpa_sfb_short[0]};
  in.allowed = allowed.data();
  in.energy = allowed.data();
  return in;
}

std::vector<float> Noise(uint32_t seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> s(576);
  for (float& v : s) v = scale * u(rng);
  return s;
}

}  // namespace

// Quantised then reconstructed lines match the decoder's formula, at gains
// and offsets across the fields' ranges (short blocks with subblock gain 7
// and scalefactors 15 at scale 1 included).
TEST(Quantiser, RoundTripAgainstTheDecoderFormula) {
  QuantiserRounding rounding;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> mag(0.0f, 40000.0f);
  struct Case {
    int blockType, scale, sf, sbg, gain;
  };
  const Case cases[] = {{0, 0, 0, 0, 0},   {0, 1, 15, 0, 40},  {2, 1, 15, 7, 105}, {2, 0, 3, 2, -20},
                        {0, 0, 7, 0, -60}, {2, 1, 15, 7, -150}, {0, 1, 15, 0, 105}};
  for (const Case& c : cases) {
    GranuleInfo g{};
    g.blockType = c.blockType;
    g.scalefacScale = c.scale;
    for (int b = 0; b < 39; ++b) g.scalefac[b] = c.sf;
    for (int w = 0; w < 3; ++w) g.subblockGain[w] = c.sbg;
    g.globalGain = c.gain;
    ComputeStep(&g);
    std::vector<LoopBand> bands;
    const int n = c.blockType == 2 ? 36 : 22;
    for (int b = 0; b < n; ++b) bands.push_back(LoopBand{b * 16, 16, 1.0f, 1.0f, 1.0f, 0.0f});
    std::vector<float> x(576), x34(576), recon(576);
    std::vector<int32_t> ix(576);
    for (int i = 0; i < 576; ++i) {
      x[i] = mag(rng) * std::pow(2.0f, -static_cast<float>(rng() % 24));
      x34[i] = std::pow(x[i], 0.75f);
    }
    QuantiseGranule(bands.data(), n, x34.data(), g, ix.data());
    g.huffman.zeroLines = 576 - 16 * n;
    ReconstructGranule(bands.data(), n, ix.data(), g, recon.data());
    for (int b = 0; b < n; ++b)
      for (int i = 16 * b; i < 16 * b + 16; ++i) {
        const double d = c.gain - g.step[b];
        const double exact = std::pow(2.0, -3.0 * d / 16.0) * x34[i] + 0.4054;
        if (std::fabs(exact - std::round(exact)) > 1e-6 * exact + 1e-3) {
          ASSERT_EQ(ix[i], static_cast<int32_t>(std::floor(exact)));
        }
        const double want = Dequantise(ix[i], c.gain + 150, g.step[b]);
        ASSERT_NEAR(recon[i], want, 1e-5 * want + 1e-30) << "line " << i;
      }
  }
}

TEST(Quantiser, RoundingModeIsRestored) {
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    {
      QuantiserRounding rounding;
      EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    }
    EXPECT_EQ(std::fegetround(), mode);
  }
  std::fesetround(FE_TONEAREST);
}

// Every offset a gain and a short block's step can give, without a table
// read past its end.
TEST(Quantiser, FactorsAtEveryOffset) {
  for (int d = -150 - 128 - 8; d <= 105 + 8; ++d) {
    const double want = std::pow(2.0, -3.0 * d / 16.0);
    ASSERT_NEAR(QuantiserFactor(d), want, 1e-6 * want) << d;
  }
  for (int ix : {0, 1, 2, 100, 8191, 8192, 8206, 20000})
    EXPECT_NEAR(PowFourThirds(ix), std::pow(ix, 4.0 / 3.0), 1e-6 * std::pow(ix, 4.0 / 3.0) + 1e-9) << ix;
}

TEST(Quantiser, StartGainWithinTheField) {
  EXPECT_EQ(StartGain(0.0f), 0);
  // The gain is the field's: tiny lines clamp at -150, huge ones at 105.
  EXPECT_EQ(StartGain(1e-30f), -150);
  EXPECT_EQ(StartGain(1e30f), 105);
  QuantiserRounding rounding;
  for (float m : {1.0f, 30.0f, 5000.0f, 2e5f, 1e7f}) {
    const int32_t g = StartGain(m);
    ASSERT_GE(g, -150);
    ASSERT_LE(g, 105);
    const float ix = std::floor(QuantiserFactor(g) * m + 0.4054f);
    EXPECT_LE(ix, 8206.0f) << m;
    EXPECT_GT(QuantiserFactor(g - 1) * m, 4000.0f) << m;
  }
}

TEST(LoopChannel, SilentGranule) {
  LoopChannel* c = CreateLoopChannel();
  ASSERT_NE(c, nullptr);
  std::vector<float> spectrum(576, 0.0f), allowed(40, 1.0f);
  StartLoopChannel(c, Input(spectrum, 0, allowed));
  EXPECT_EQ(c->lineCount, 0);
  EXPECT_EQ(c->bandCount, 0);
  EXPECT_EQ(c->info.globalGain, 0);
  QuantiserRounding rounding;
  const int32_t budget[1] = {0};
  LoopChannel* members[1] = {c};
  EXPECT_EQ(DistributeLoopBits(members, 1, budget), 1);
  std::vector<int32_t> out(576, 1);
  EXPECT_EQ(FinishLoopChannel(c, 0, out.data()), 0);
  for (int32_t v : out) ASSERT_EQ(v, 0);
  DeleteLoopChannel(c);
}

// Full-scale noise, long and short blocks, one or two channels sharing a
// budget: the loop ends with the group within its budget, every gain within
// the field and every channel within 4095 bits; the lines it codes are the
// signed quantised spectrum.
TEST(LoopChannel, RateControlEndsWithinItsBounds) {
  struct Case {
    int blockType, channels, budget;
    float scale;
  };
  const Case cases[] = {{0, 1, 1500, 32768.0f}, {0, 2, 800, 1e5f},   {2, 1, 3000, 32768.0f},
                        {2, 2, 200, 1e5f},      {0, 1, 4095, 1e6f},  {0, 2, 10, 32768.0f},
                        {0, 1, 0, 32768.0f}};
  QuantiserRounding rounding;
  uint32_t seed = 1;
  for (const Case& k : cases) {
    std::vector<LoopChannel*> m;
    std::vector<std::vector<float>> spectra;
    std::vector<float> allowed(40, 100.0f);
    std::vector<int32_t> budgets(k.channels, k.budget);
    for (int ch = 0; ch < k.channels; ++ch) {
      spectra.push_back(Noise(seed++, k.scale));
      m.push_back(CreateLoopChannel());
      ASSERT_NE(m.back(), nullptr);
      StartLoopChannel(m.back(), Input(spectra.back(), k.blockType, allowed));
      EXPECT_EQ(m.back()->lineCount, 576);
    }
    int32_t start = -1000;
    for (LoopChannel* c : m) start = std::max(start, c->info.globalGain);
    for (LoopChannel* c : m) c->info.globalGain = start;
    ASSERT_EQ(DistributeLoopBits(m.data(), k.channels, budgets.data()), 1) << k.budget;
    int64_t total = 0;
    for (LoopChannel* c : m) {
      EXPECT_GE(c->info.globalGain, start);
      EXPECT_LE(c->info.globalGain, 105);
      EXPECT_EQ(c->info.globalGain, m[0]->info.globalGain);
      std::vector<int32_t> out(576);
      const int32_t bits = FinishLoopChannel(c, 0, out.data());
      EXPECT_LE(bits, 4095);
      total += bits;
      for (int i = 0; i < 576; ++i)
        ASSERT_EQ(std::abs(out[i]), c->ix[i]) << i;
    }
    EXPECT_LE(total, int64_t{k.budget} * k.channels) << k.budget;
    for (LoopChannel* c : m) DeleteLoopChannel(c);
  }
}

// Lines no gain can bring under a budget of 0: rate control reports it.
TEST(LoopChannel, RateControlFailsAtTheTopGain) {
  QuantiserRounding rounding;
  std::vector<float> spectrum = Noise(3, 1e12f), allowed(40, 1.0f);
  LoopChannel* c = CreateLoopChannel();
  ASSERT_NE(c, nullptr);
  StartLoopChannel(c, Input(spectrum, 0, allowed));
  const int32_t budget[1] = {0};
  LoopChannel* members[1] = {c};
  EXPECT_EQ(DistributeLoopBits(members, 1, budget), 0);
  EXPECT_EQ(c->info.globalGain, 105);
  DeleteLoopChannel(c);
}

// Scalefactor coding picks the cheapest layout that holds the values.
TEST(Scalefactors, LayoutAndCompress) {
  struct Case {
    int mpeg2, blockType, preflag;
    int sf[4];  // one value per partition (MPEG-1 long layout 6, 5, 5, 5)
    int compress, part2;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 0}, 0, 0},           {0, 0, 0, {15, 0, 7, 0}, 15, 6 * 4 + 5 * 4 + 10 * 3},
      {0, 0, 0, {1, 1, 1, 1}, 5, 21},          {0, 2, 0, {8, 0, 0, 3}, 14, 18 * 4 + 18 * 2},
      {1, 0, 0, {3, 1, 1, 0}, 80 * 2 + 16 + 4, 6 * 2 + 5 + 5},
  };
  for (const Case& c : cases) {
    GranuleInfo g{};
    g.mpeg2 = c.mpeg2;
    g.blockType = c.blockType;
    g.preflag = c.preflag;
    const int counts[4] = {c.blockType == 2 ? 9 : 6, c.blockType == 2 ? 9 : 5, c.blockType == 2 ? 9 : 5,
                           c.blockType == 2 ? 9 : 5};
    int k = 0;
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < counts[p]; ++i) g.scalefac[k++] = c.sf[p];
    std::vector<LoopBand> bands;
    for (int b = 0; b < 39; ++b) bands.push_back(LoopBand{b * 4, 4, 1, 1, 1, 0});
    std::vector<int32_t> ix(576, 1);
    EXPECT_EQ(CountScalefactorBitsOnly(k, bands.data(), ix.data(), g), c.part2);
    EXPECT_EQ(CountScalefactorBits(k, bands.data(), ix.data(), &g), c.part2);
    EXPECT_EQ(g.scalefacCompress, c.compress);
  }
}

namespace {

struct AmpFixture {
  GranuleInfo g{};
  std::vector<LoopBand> bands;
  std::vector<float> x34 = std::vector<float>(576, 1.0f);
  explicit AmpFixture(int blockType, int n) {
    g.blockType = blockType;
    g.globalGain = 0;
    g.longBandsInMixed = 8;
    for (int b = 0; b < n; ++b) bands.push_back(LoopBand{b * 8, 8, 1, 1, 1, 0});
  }
};

}  // namespace

TEST(Scalefactors, AmplifyOneStepPerPass) {
  // amp 0: only the bands at NMR 1.0 or above rise, by one step.
  AmpFixture a(0, 21);
  for (int b = 0; b < 21; ++b) a.g.nmr[b] = b % 3 == 0 ? 30.0f : 0.5f;
  a.g.scalefac[1] = 2;
  ASSERT_EQ(AmplifyScalefactors(21, a.bands.data(), a.x34.data(), 0, &a.g), 1);
  for (int b = 0; b < 21; ++b) EXPECT_EQ(a.g.scalefac[b], (b % 3 == 0 ? 1 : 0) + (b == 1 ? 2 : 0)) << b;
  EXPECT_EQ(a.g.globalGain, 0);

  // amp 3: every band rises, and the common step moves into the gain.
  AmpFixture c(0, 21);
  ASSERT_EQ(AmplifyScalefactors(21, c.bands.data(), c.x34.data(), 3, &c.g), 1);
  for (int b = 0; b < 21; ++b) EXPECT_EQ(c.g.scalefac[b], 0) << b;
  EXPECT_EQ(c.g.globalGain, -2);
}

TEST(Scalefactors, AmplifySwitchesToPreflag) {
  // First four bands zero, the last two raised: preflag with the pretab
  // bands' scalefactors cleared.
  AmpFixture a(0, 21);
  a.g.nmr[19] = a.g.nmr[20] = 5.0f;
  a.g.scalefac[5] = 3;
  ASSERT_EQ(AmplifyScalefactors(21, a.bands.data(), a.x34.data(), 0, &a.g), 1);
  EXPECT_EQ(a.g.preflag, 1);
  for (int b = 11; b < 21; ++b) EXPECT_EQ(a.g.scalefac[b], 0) << b;
  EXPECT_EQ(a.g.scalefac[5], 3);
}

TEST(Scalefactors, AmplifyKeepsScalefactorsCodable) {
  // 16 in MPEG-1 partition 0 switches to scale 1 and halves.
  AmpFixture a(0, 21);
  a.g.scalefac[0] = 15;
  a.g.nmr[0] = 9.0f;
  ASSERT_EQ(AmplifyScalefactors(21, a.bands.data(), a.x34.data(), 0, &a.g), 1);
  EXPECT_EQ(a.g.scalefacScale, 1);
  EXPECT_EQ(a.g.scalefac[0], 8);

  // Below the gain field: no amplification, the state unchanged.
  AmpFixture b(0, 21);
  b.g.globalGain = -149;
  const GranuleInfo before = b.g;
  EXPECT_EQ(AmplifyScalefactors(21, b.bands.data(), b.x34.data(), 3, &b.g), 0);
  EXPECT_EQ(b.g.globalGain, before.globalGain);
  EXPECT_EQ(b.g.scalefac[0], before.scalefac[0]);

  // A line that would quantise above 8191 at the new step refuses too.
  AmpFixture c(0, 21);
  c.g.globalGain = -100;
  c.g.nmr[3] = 2.0f;
  c.x34[3 * 8] = 8000.0f * QuantiserFactor(0) / QuantiserFactor(-100);
  EXPECT_EQ(AmplifyScalefactors(21, c.bands.data(), c.x34.data(), 0, &c.g), 0);
  EXPECT_EQ(c.g.scalefac[3], 0);
}

TEST(Scalefactors, AmplifyMovesShortBlockSteps) {
  // Window 1 at scalefactor 5 after the pass (t = 60 over 12 entries): its
  // subblock gain rises by (3 x 60 / 12 x 2) >> 3 = 3 and its scalefactors
  // drop by 4 x 3 (not below 0); window 0's mean is too small to move.
  AmpFixture a(2, 36);
  for (int i = 1; i < 36; i += 3) a.g.scalefac[i] = 4;
  for (int i = 1; i < 36; i += 3) a.g.nmr[i] = 3.0f;
  a.g.scalefac[0] = 1;
  ASSERT_EQ(AmplifyScalefactors(36, a.bands.data(), a.x34.data(), 0, &a.g), 1);
  EXPECT_EQ(a.g.subblockGain[0], 0);
  EXPECT_EQ(a.g.subblockGain[1], 3);
  EXPECT_EQ(a.g.subblockGain[2], 0);
  EXPECT_EQ(a.g.scalefac[0], 1);
  for (int i = 1; i < 36; i += 3) EXPECT_EQ(a.g.scalefac[i], 0) << i;
}

namespace {

// Everything the loop derives from one spectrum with SimdEnabled set to
// `simd`: magnitudes, signs, x^0.75, and per gain the quantised lines, the
// reconstruction and the distortion.
struct KernelResults {
  std::vector<float> absx, x34, recon;
  std::vector<int32_t> sign, ix;
  std::vector<float> noise, nmr;
  std::vector<float> summary;  // max, mean, mean over 1.0
  std::vector<int32_t> counts;
};

KernelResults RunKernels(const std::vector<float>& spectrum, int blockType, int32_t simd,
                         const std::vector<int32_t>& gains) {
  const int32_t saved = SimdEnabled;
  SimdEnabled = simd;
  KernelResults r;
  std::vector<float> allowed(40);
  for (size_t b = 0; b < allowed.size(); ++b) allowed[b] = 0.5f + static_cast<float>(b * b);
  LoopChannel* c = CreateLoopChannel();
  StartLoopChannel(c, Input(spectrum, blockType, allowed));
  r.absx.assign(c->absx, c->absx + 576);
  r.x34.assign(c->x34, c->x34 + 576);
  r.sign.assign(c->sign, c->sign + 576);
  r.counts.push_back(c->info.globalGain);
  {
    QuantiserRounding rounding;
    GranuleInfo& g = c->info;
    g.scalefacScale = 1;
    for (int b = 0; b < 39; ++b) g.scalefac[b] = b % 4;  // runs of equal and unequal offsets
    for (int w = 0; w < 3; ++w) g.subblockGain[w] = 2 * w;
    ComputeStep(&g);
    for (int32_t gain : gains) {
      g.globalGain = gain;
      QuantiseGranule(c->bands, c->bandCount, c->x34, g, c->ix);
      g.huffman.zeroLines = 576 - c->lineCount + (c->lineCount >= 6 ? 6 : 0);  // a zero top inside a band
      ReconstructGranule(c->bands, c->bandCount, c->ix, g, c->recon);
      CalculateDistortion(c->bands, c->bandCount < 36 ? c->bandCount : 36, c->absx, c->recon, &g);
      r.ix.insert(r.ix.end(), c->ix, c->ix + 576);
      r.recon.insert(r.recon.end(), c->recon, c->recon + 576);
      r.noise.insert(r.noise.end(), g.noise, g.noise + 39);
      r.nmr.insert(r.nmr.end(), g.nmr, g.nmr + 39);
      r.summary.insert(r.summary.end(), {g.maxNmr, g.meanNmr, g.meanNmrOverOne, g.maxNmrCopy});
      r.counts.insert(r.counts.end(), {g.bandCount, g.bandsOverAllowed, g.bandsOverOne});
    }
  }
  DeleteLoopChannel(c);
  SimdEnabled = saved;
  return r;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

// The SSE forms of the magnitude step, the quantiser, the reconstruction and
// the distortion give the plain forms' results to the bit: long and short
// blocks, spectra of every scale with non-finite lines and an odd top, gains
// from the field's bottom (lines clamped at the huge value) to its top.
TEST(Quantiser, SseFormsEqualPlainForms) {
  std::mt19937 rng(99);
  const std::vector<int32_t> gains = {-150, -120, -60, -10, 0, 7, 33, 60, 105};
  for (int blockType : {0, 2}) {
    for (float scale : {1.0f, 300.0f, 32768.0f, 1e6f, 1e12f}) {
      std::vector<float> spectrum = Noise(rng(), scale);
      spectrum[5] = INFINITY;
      spectrum[9] = -INFINITY;
      spectrum[13] = NAN;
      spectrum[17] = -0.0f;
      const int32_t top = 2 * static_cast<int32_t>(rng() % 288) + 2;
      for (int32_t i = top; i < 576; ++i) spectrum[i] = 0;
      spectrum[top - 1] = scale;  // the last line below the top is the largest
      const KernelResults plain = RunKernels(spectrum, blockType, 0, gains);
      const KernelResults sse = RunKernels(spectrum, blockType, 1, gains);
      const std::string where = "block type " + std::to_string(blockType) + " scale " + std::to_string(scale);
      EXPECT_TRUE(SameBits(plain.absx, sse.absx)) << where;
      EXPECT_TRUE(SameBits(plain.x34, sse.x34)) << where;
      EXPECT_TRUE(SameBits(plain.sign, sse.sign)) << where;
      EXPECT_TRUE(SameBits(plain.ix, sse.ix)) << where;
      EXPECT_TRUE(SameBits(plain.recon, sse.recon)) << where;
      EXPECT_TRUE(SameBits(plain.noise, sse.noise)) << where;
      EXPECT_TRUE(SameBits(plain.nmr, sse.nmr)) << where;
      EXPECT_TRUE(SameBits(plain.summary, sse.summary)) << where;
      EXPECT_EQ(plain.counts, sse.counts) << where;
    }
  }
}

// A loop channel that is counted and evaluated again and again, with its
// gain, scalefactors and subblock gains moving, sometimes not at all, gives
// at every step the lines, bits and distortion that a fresh quantisation,
// count, reconstruction and distortion give.
TEST(LoopChannel, RepeatedCountsEqualFreshOnes) {
  QuantiserRounding rounding;
  std::mt19937 rng(31);
  for (int blockType : {0, 2}) {
    const std::vector<float> spectrum = Noise(rng(), 20000.0f);
    std::vector<float> allowed(40, 3000.0f);
    LoopChannel* c = CreateLoopChannel();
    ASSERT_NE(c, nullptr);
    StartLoopChannel(c, Input(spectrum, blockType, allowed));
    const int32_t evaluated = std::min(c->bandCount, blockType == 2 ? 36 : 21);
    for (int step = 0; step < 300; ++step) {
      GranuleInfo& g = c->info;
      switch (rng() % 5) {
        case 0: g.globalGain += static_cast<int32_t>(rng() % 7) - 3; break;
        case 1: ++g.scalefac[rng() % 21]; break;
        case 2: g.subblockGain[rng() % 3] = static_cast<int32_t>(rng() % 8); break;
        case 3: g.scalefacScale ^= 1; break;
        default: break;  // unchanged
      }
      const int32_t bits = CountLoopChannel(c);
      EvaluateLoopChannel(c, evaluated);

      GranuleInfo fresh = c->info;
      ComputeStep(&fresh);
      std::vector<int32_t> ix(576, 0);
      std::vector<float> recon(576, 0.0f);
      QuantiseGranule(c->bands, c->bandCount, c->x34, fresh, ix.data());
      const int32_t freshBits =
          CountHuffmanBits(ix.data(), c->lineCount, blockType, c->edges, 0, &fresh.huffman) +
          CountScalefactorBitsOnly(c->bandCount, c->bands, ix.data(), fresh);
      ReconstructGranule(c->bands, c->bandCount, ix.data(), fresh, recon.data());
      CalculateDistortion(c->bands, evaluated, c->absx, recon.data(), &fresh);
      ASSERT_EQ(bits, freshBits) << "step " << step;
      ASSERT_TRUE(std::equal(ix.begin(), ix.end(), c->ix)) << "step " << step;
      ASSERT_EQ(std::memcmp(&fresh.huffman, &g.huffman, sizeof fresh.huffman), 0) << "step " << step;
      ASSERT_EQ(std::memcmp(fresh.noise, g.noise, sizeof fresh.noise), 0) << "step " << step;
      ASSERT_EQ(std::memcmp(fresh.nmr, g.nmr, sizeof fresh.nmr), 0) << "step " << step;
      ASSERT_EQ(fresh.maxNmr, g.maxNmr);
      ASSERT_EQ(fresh.meanNmr, g.meanNmr);
      ASSERT_EQ(fresh.meanNmrOverOne, g.meanNmrOverOne);
      ASSERT_EQ(fresh.bandsOverOne, g.bandsOverOne);
      ASSERT_EQ(fresh.bandsOverAllowed, g.bandsOverAllowed);
    }
    DeleteLoopChannel(c);
  }
}

namespace {

// A granule for scalefactor coding: `entries` bands of four lines each,
// band k quantised to all zeros unless coded[k]; an intensity right channel
// when bound >= 0.
struct ScfFixture {
  GranuleInfo g{};
  std::vector<LoopBand> bands;
  std::vector<int32_t> ix = std::vector<int32_t>(576, 0);
  ScfFixture(int mpeg2, int blockType, int entries) {
    g.mpeg2 = mpeg2;
    g.blockType = blockType;
    g.longBandsInMixed = mpeg2 ? 6 : 8;
    for (int k = 0; k < entries; ++k) bands.push_back(LoopBand{4 * k, 4, 1, 1, 1, 0});
  }
  void Coded(int k, int scalefac) {
    ix[4 * k + 1] = 1;
    g.scalefac[k] = scalefac;
  }
  int32_t Count() {
    const int32_t counted = CountScalefactorBitsOnly(static_cast<int32_t>(bands.size()), bands.data(), ix.data(), g);
    const int32_t coded = CountScalefactorBits(static_cast<int32_t>(bands.size()), bands.data(), ix.data(), &g);
    EXPECT_EQ(counted, coded);
    // What the writer sends: every partition's values at its slen, each
    // value within its width.
    int32_t written = 0, k = 0;
    for (int p = 0; p < 4; ++p) {
      written += g.slen[p] * g.valuesPerPartition[p];
      for (int32_t i = 0; i < g.valuesPerPartition[p]; ++i, ++k) EXPECT_LT(g.scalefac[k], 1 << g.slen[p]) << k;
    }
    EXPECT_EQ(written, coded);
    return coded;
  }
};

}  // namespace

// MPEG-1 long block of an intensity right channel: positions from the
// start, the all-zero bands below it down to the last coded one sent as 7.
TEST(Scalefactors, IntensityLongMpeg1) {
  ScfFixture f(0, 0, 22);
  for (int b = 0; b < 6; ++b) f.Coded(b, 2);
  f.g.intensity = 1;
  f.g.intensityBound[0] = 12;
  f.g.intensityCount[0] = 9;
  for (int b = 12; b < 21; ++b) f.g.intensityPos[b] = 3;
  // Widths 2, 3 | 3, 3: scalefac_compress 13 (slen 3 and 3).
  EXPECT_EQ(f.Count(), 21 * 3);
  EXPECT_EQ(f.g.scalefacCompress, 13);
  for (int b = 0; b < 21; ++b) {
    const int kind = b < 6 ? 0 : b < 12 ? 2 : 1;
    EXPECT_EQ(f.g.bandKind[b], kind) << b;
    EXPECT_EQ(f.g.scalefac[b], kind == 0 ? 2 : kind == 2 ? 7 : 3) << b;
  }
}

// The lower rates: the intensity rows 3 to 5, the cheapest that holds the
// values, sent as 2 x formula + intensity_scale.
TEST(Scalefactors, IntensityRowsMpeg2) {
  {
    // Row 3 (7, 7, 7, 0), widths 3, 3, 3: 2 x (36 x 3 + 6 x 3 + 3) + 1.
    ScfFixture f(1, 0, 22);
    for (int b = 0; b < 6; ++b) f.Coded(b, 2);
    f.g.intensity = 1;
    f.g.intensityScale = 1;
    f.g.intensityBound[0] = 12;
    for (int b = 12; b < 21; ++b) f.g.intensityPos[b] = 3;
    EXPECT_EQ(f.Count(), 63);
    EXPECT_EQ(f.g.scalefacCompress, 2 * (36 * 3 + 6 * 3 + 3) + 1);
    EXPECT_EQ(f.g.valuesPerPartition[0], 7);
    for (int b = 6; b < 12; ++b) EXPECT_EQ(f.g.scalefac[b], 7) << b;
  }
  {
    // No intensity band, every band coded, one scalefactor of 1: row 4
    // (6, 6, 6, 3) costs 6 bits, rows 3 and 5 cost 7 and 8.
    ScfFixture f(1, 0, 22);
    for (int b = 0; b < 22; ++b) f.Coded(b, b == 0 ? 1 : 0);
    f.g.intensity = 1;
    f.g.intensityBound[0] = 21;
    EXPECT_EQ(f.Count(), 6);
    EXPECT_EQ(f.g.scalefacCompress, 2 * (180 + 16 * 1));
  }
  {
    // Without intensity the ordinary rows: row 0 of 80 s1 + 16 s2 + 4 s3 + s4.
    ScfFixture f(1, 0, 22);
    for (int b = 0; b < 22; ++b) f.Coded(b, b == 0 ? 1 : 0);
    EXPECT_EQ(f.Count(), 6);
    EXPECT_EQ(f.g.scalefacCompress, 80);
  }
}

// Short blocks: each window has its own start; window 1 without an
// intensity band still sends its all-zero bands as 7.
TEST(Scalefactors, IntensityShortWindows) {
  ScfFixture f(0, 2, 39);
  for (int b = 0; b < 4; ++b)
    for (int w = 0; w < 3; ++w) f.Coded(3 * b + w, 1);
  f.g.intensity = 1;
  const int start[3] = {6, 12, 9}, pos[3] = {1, 0, 5};
  for (int w = 0; w < 3; ++w) {
    f.g.intensityBound[1 + w] = start[w];
    for (int b = start[w]; b < 12; ++b) f.g.intensityPos[3 * b + w] = pos[w];
  }
  f.Count();
  for (int b = 0; b < 12; ++b)
    for (int w = 0; w < 3; ++w) {
      const int k = 3 * b + w;
      const int kind = b < 4 ? 0 : b < start[w] ? 2 : 1;
      EXPECT_EQ(f.g.bandKind[k], kind) << b << "/" << w;
      EXPECT_EQ(f.g.scalefac[k], kind == 0 ? 1 : kind == 2 ? 7 : pos[w]) << b << "/" << w;
    }
}

// Mixed blocks: the long part joins the intensity region only when no
// short window holds a coded line.
TEST(Scalefactors, IntensityMixedLongPart) {
  for (int shortData = 0; shortData < 2; ++shortData) {
    SCOPED_TRACE(shortData);
    ScfFixture f(0, 5, 8 + 30);
    for (int b = 0; b < 4; ++b) f.Coded(b, 1);
    f.g.intensity = 1;
    for (int w = 0; w < 3; ++w) {
      const int start = shortData && w == 1 ? 6 : 3;
      f.g.intensityBound[1 + w] = start;
      for (int b = start; b < 12; ++b) f.g.intensityPos[8 + 3 * (b - 3) + w] = 2;
    }
    if (shortData) f.Coded(8 + 3 * (5 - 3) + 1, 1);  // short band 5, window 1
    f.Count();
    for (int b = 4; b < 8; ++b) EXPECT_EQ(f.g.bandKind[b], shortData ? 0 : 2) << b;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(f.g.bandKind[b], 0) << b;
    EXPECT_EQ(f.g.bandKind[8 + 3 * (4 - 3) + 1], shortData ? 0 : 1);  // below the coded band 5
    EXPECT_EQ(f.g.bandKind[8 + 3 * (6 - 3) + 1], 1);
    EXPECT_EQ(f.g.scalefac[8 + 3 * (6 - 3) + 1], 2);
  }
}

// Band 12 of short and mixed blocks has no scalefactor, but decoders apply
// its window's subblock gain: the quantiser's offset carries it.
TEST(Scalefactors, BandTwelveTakesTheSubblockGain) {
  for (int blockType : {2, 5}) {
    GranuleInfo g{};
    g.blockType = blockType;
    g.longBandsInMixed = 8;
    g.subblockGain[0] = 1;
    g.subblockGain[1] = 2;
    g.subblockGain[2] = 3;
    for (int k = 0; k < 39; ++k) g.scalefac[k] = 1;
    ComputeStep(&g);
    const int band12 = blockType == 2 ? 36 : 8 + 27;
    for (int w = 0; w < 3; ++w) {
      EXPECT_EQ(g.step[band12 + w], 8 * (w + 1)) << blockType;
      EXPECT_EQ(g.step[band12 - 3 + w], 2 + 8 * (w + 1)) << blockType;
    }
  }
}

// An intensity right channel of the lower rates is codable with values up
// to 31 in its second partition (row 3): no switch to scalefac_scale 1.
TEST(Scalefactors, AmplifyIntensityChannelAgainstRowThree) {
  for (int intensity = 0; intensity < 2; ++intensity) {
    AmpFixture a(0, 21);
    a.g.mpeg2 = 1;
    a.g.intensity = intensity;
    a.g.globalGain = 60;
    for (int b = 0; b < 21; ++b) a.g.nmr[b] = b == 8 ? 30.0f : 0.5f;
    a.g.scalefac[8] = 19;
    a.g.scalefac[0] = 1;
    ASSERT_EQ(AmplifyScalefactors(21, a.bands.data(), a.x34.data(), 0, &a.g), 1);
    EXPECT_EQ(a.g.scalefacScale, intensity ? 0 : 1);
    EXPECT_EQ(a.g.scalefac[8], intensity ? 20 : 10);
  }
}

// An intensity right channel without an intensity band in its long block
// (bound 21) or short window (bound 12): decoders count the bands above the
// last non-zero line as intensity bands and give the top band, which has no
// scalefactor, the position of the band below it, an ordinary scalefactor
// when that band holds lines. So at every gain either the top band keeps a
// line or the band below it is all zero; the lines so kept are the top
// band's largest ones sent as 1, counted as written, and gone again when
// the gain no longer calls for them. A channel without intensity, or one
// whose bound takes in the band below, is coded as it quantises.
TEST(LoopChannel, TopBandStaysOutOfTheIntensityRegion) {
  QuantiserRounding rounding;
  const uint16_t* L = mpa_sfb_long[0];
  const uint16_t* S = mpa_sfb_short[0];
  struct Case {
    int blockType;
    int bound;  // long bound, or every window's
    bool intensity;
    bool raises;  // some gain keeps a top line
  };
  const Case cases[] = {{0, 21, true, true},  {2, 12, true, true},   {0, 20, true, false},
                        {2, 11, true, false}, {0, 21, false, false}, {2, 12, false, false}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "block type " << t.blockType << " bound " << t.bound
                                    << (t.intensity ? "" : " without intensity"));
    const bool shortb = t.blockType == 2;
    std::vector<float> spectrum = Noise(77, 20000.0f);
    // Quiet top band (every short window); with bounds 20 and 11 the band
    // below is in the intensity region and arrives empty.
    for (int i = 0; i < 576; ++i) {
      const int line = shortb ? i / 3 : i;
      const bool top = shortb ? line >= S[12] : line >= L[21];
      const bool below = shortb ? line >= S[11] && line < S[12] : line >= L[20] && line < L[21];
      if (top) spectrum[i] *= 0.01f;
      if (below && (shortb ? t.bound <= 11 : t.bound <= 20)) spectrum[i] = 0;
    }
    int32_t result[IS_RESULT_WORDS] = {};
    result[IS_LONG_BOUND] = shortb ? 21 : t.bound;
    result[IS_LONG_COUNT] = shortb ? 0 : 21 - t.bound;
    for (int w = 0; w < 3; ++w) {
      result[IS_SHORT_BOUND + w] = shortb ? t.bound : 12;
      result[IS_SHORT_COUNT + w] = shortb ? 12 - t.bound : 0;
    }
    for (int s = 0; s < 22; ++s) result[IS_LONG_POS + s] = 3;
    for (int s = 0; s < 39; ++s) result[IS_SHORT_POS + s] = 3;
    std::vector<float> allowed(40, 3000.0f);
    LoopChannelInput in = Input(spectrum, t.blockType, allowed);
    if (t.intensity) in.intensity = result;
    LoopChannel* c = CreateLoopChannel();
    ASSERT_NE(c, nullptr);
    StartLoopChannel(c, in);
    // Band entries of the top band and the one below, per window.
    const int windows = shortb ? 3 : 1;
    auto entryOf = [&](int band, int w) { return shortb ? 3 * band + w : band; };
    const int32_t start = c->info.globalGain;
    int raised = 0, plain = 0;
    for (int32_t gain = start; gain <= start + 60; gain += 2) {
      c->info.globalGain = gain;
      const int32_t counted = CountLoopChannel(c);
      GranuleInfo fresh = c->info;
      ComputeStep(&fresh);
      std::vector<int32_t> ix(576, 0);
      QuantiseGranule(c->bands, c->bandCount, c->x34, fresh, ix.data());
      bool kept = false;
      for (int w = 0; w < windows; ++w) {
        const LoopBand& top = c->bands[entryOf(shortb ? 12 : 21, w)];
        const LoopBand& below = c->bands[entryOf(shortb ? 11 : 20, w)];
        auto any = [](const int32_t* v, const LoopBand& b) {
          return std::any_of(v + b.first, v + b.first + b.width, [](int32_t x) { return x != 0; });
        };
        if (t.intensity && t.raises) {
          EXPECT_TRUE(any(c->ix, top) || !any(c->ix, below)) << "gain " << gain;
        }
        if (any(c->ix, top) && !any(ix.data(), top)) {
          // One line, the largest, sent as 1.
          kept = true;
          const float* largest = std::max_element(c->x34 + top.first, c->x34 + top.first + top.width);
          const int32_t line = static_cast<int32_t>(largest - c->x34);
          EXPECT_EQ(c->ix[line], 1);
          ix[line] = 1;
        }
      }
      ASSERT_TRUE(std::equal(ix.begin(), ix.end(), c->ix)) << "gain " << gain;
      const int32_t freshBits = CountHuffmanBits(ix.data(), c->lineCount, t.blockType, c->edges, 0, &fresh.huffman) +
                                CountScalefactorBitsOnly(c->bandCount, c->bands, ix.data(), fresh);
      EXPECT_EQ(counted, freshBits) << "gain " << gain;
      EvaluateLoopChannel(c, shortb ? 36 : 21);
      // The final coding writes what was counted.
      GranuleInfo kept_state = c->info;
      int32_t out[576];
      const int32_t written = FinishLoopChannel(c, 0, out);
      for (int i = 0; i < 576; ++i) EXPECT_EQ(std::abs(out[i]), i < c->lineCount ? ix[i] : 0) << i;
      EXPECT_EQ(written, counted) << "gain " << gain;
      c->info = kept_state;
      (kept ? raised : plain) += 1;
    }
    EXPECT_EQ(raised > 0, t.raises);
    EXPECT_GT(plain, 0);
    DeleteLoopChannel(c);
  }
}
