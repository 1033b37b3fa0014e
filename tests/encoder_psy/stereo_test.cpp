// Block-type synchronisation, mid/side hysteresis and intensity stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/l3/psymain.h"

namespace {

const double kPi = 3.14159265358979323846;

struct MainDeleter {
  void operator()(PsyMain* p) const { DeletePsyMain(p); }
};
using MainPtr = std::unique_ptr<PsyMain, MainDeleter>;

MainPtr MakeStereo(float rate, int32_t totalBitrate, int ms, int is) {
  PsyMain* p = nullptr;
  ErrorInfo* e = CreatePsyMain(&p, 2, rate > 24000 ? 2 : 1, rate, totalBitrate, ms, is);
  EXPECT_EQ(e, nullptr);
  DeleteError(e);
  return MainPtr(p);
}

// Feeds granule g of left/right sample generators.
template <class L, class R>
void Feed(PsyMain* p, int g, L left, R right) {
  std::vector<float> in(1152);
  for (int i = 0; i < 576; ++i) {
    const int64_t n = static_cast<int64_t>(g) * 576 + i;
    in[i] = left(n);
    in[576 + i] = right(n);
  }
  AdvancePsyMain(p, in.data());
}

std::vector<float> NoiseTrack(uint32_t seed, int samples, float amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> v(static_cast<size_t>(samples));
  for (float& x : v) x = d(rng);
  return v;
}

TEST(BlockTypeSync, TableOfProposals) {
  MainPtr p = MakeStereo(44100, 128000, 1, 0);
  ASSERT_TRUE(p);
  const int cases[][3] = {{0, 2, 2}, {0, 3, 3}, {1, 3, 2}, {3, 1, 2}, {3, 0, 3}, {1, 0, 1}, {0, 0, 0}, {2, 0, 2}};
  for (const auto& c : cases) {
    p->psy[0]->blockType = c[0];
    p->psy[1]->blockType = c[1];
    int32_t types[2] = {-1, -1};
    EXPECT_EQ(SyncBlockTypes(2, types, p->psy, 1), 1);
    EXPECT_EQ(types[0], c[2]) << c[0] << " " << c[1];
    EXPECT_EQ(types[1], c[2]);
    EXPECT_EQ(p->psy[0]->switchControl->rememberedType, c[2]);
    EXPECT_EQ(p->psy[1]->switchControl->rememberedType, c[2]);
  }
}

TEST(BlockTypeSync, MixedOptionCodesShortAsType5) {
  ASSERT_EQ(uciInit(), 0);
  uciSetOption("mixed", "");
  uciSetOption("blm", "2");
  MainPtr p = MakeStereo(44100, 128000, 1, 1);
  uciFree();
  ASSERT_TRUE(p);
  const auto noise = NoiseTrack(9, 576 * 6, 5000);
  for (int g = 0; g < 6; ++g) {
    Feed(p.get(), g, [&](int64_t n) { return noise[n]; }, [&](int64_t n) { return 0.5f * noise[n]; });
    EXPECT_EQ(p->blockType[0], 5);
    EXPECT_EQ(p->blockType[1], 5);
    for (int c = 0; c < 2; ++c) {
      for (int n = 0; n < 576; ++n) ASSERT_TRUE(std::isfinite(p->tra[c]->lines[n]));
    }
  }
}

TEST(MidSide, SecondGranuleKeepsTheFrameDecision) {
  MainPtr p = MakeStereo(44100, 128000, 1, 0);
  ASSERT_TRUE(p);
  // Identical channels choose mid/side, a silent right channel left/right.
  // The long analysis window of call g is centred on sample 576 g - 752, so
  // a right channel silent over samples 2880..4149 is seen as left/right by
  // call 8 (granule 0 of its frame) and as identical by call 9 (granule 1).
  const auto a = NoiseTrack(1, 576 * 10, 8000);
  auto right = [&](int64_t n) { return (n >= 2880 && n < 4150) ? 0.0f : a[n]; };
  for (int g = 0; g < 4; ++g) Feed(p.get(), g, [&](int64_t n) { return a[n]; }, right);
  ASSERT_EQ(p->granule, 1);
  ASSERT_EQ(p->ms->frameDecision, 1);
  for (int g = 4; g < 9; ++g) Feed(p.get(), g, [&](int64_t n) { return a[n]; }, right);
  ASSERT_EQ(p->granule, 0);
  ASSERT_EQ(p->ms->frameDecision, 0);
  Feed(p.get(), 9, [&](int64_t n) { return a[n]; }, right);
  EXPECT_EQ(p->granule, 1);
  EXPECT_EQ(p->ms->granuleDecision, 1);
  EXPECT_EQ(p->ms->frameDecision, 0);
  EXPECT_EQ(p->tra[0]->midSide, 0);
}

TEST(MidSide, IntensityOnlyDecidesButDoesNotMatrix) {
  MainPtr p = MakeStereo(44100, 256000, 0, 1);
  ASSERT_TRUE(p);
  const auto a = NoiseTrack(4, 576 * 6, 8000);
  for (int g = 0; g < 6; ++g) {
    Feed(p.get(), g, [&](int64_t n) { return a[n]; }, [&](int64_t n) { return a[n]; });
    EXPECT_EQ(p->tra[0]->midSide, 0);
    EXPECT_EQ(p->tra[1]->midSide, 0);
  }
  EXPECT_EQ(p->ms->frameDecision, 1);
}

// Intensity values of the long sfbs from the bound up to the lowpass (the
// bands above it carry no energy).
struct IsView {
  int bound;
  std::vector<int> positions;
};

IsView Intensity(const PsyMain* p) {
  IsView v{21, {}};
  const int32_t* r = p->tra[1]->intensity;
  if (!r) return v;
  v.bound = r[IS_LONG_BOUND];
  const int32_t* off = p->conf->psyParam[0]->sfbParam + SFB_OFFSETS;
  for (int s = v.bound; s < 21 && off[s + 1] <= p->conf->psyParam[0]->lowpassLine; ++s) {
    v.positions.push_back(r[IS_LONG_POS + s]);
  }
  return v;
}

TEST(Intensity, IdenticalChannelsAtMpeg1RatesGiveMiddlePosition) {
  MainPtr p = MakeStereo(44100, 64000, 0, 1);
  ASSERT_TRUE(p);
  const auto a = NoiseTrack(5, 576 * 8, 8000);
  for (int g = 0; g < 8; ++g) Feed(p.get(), g, [&](int64_t n) { return a[n]; }, [&](int64_t n) { return a[n]; });
  const IsView v = Intensity(p.get());
  ASSERT_LT(v.bound, 21);
  ASSERT_GE(v.bound, 9);
  ASSERT_FALSE(v.positions.empty());
  for (int pos : v.positions) EXPECT_EQ(pos, 3);
  for (size_t i = 0; i < v.positions.size(); ++i) EXPECT_NEAR(p->is->bands[0].k[v.bound + i], 1.0f, 1e-3f) << i;
  for (int n = p->conf->psyParam[0]->sfbParam[SFB_OFFSETS + v.bound]; n < 576; ++n) {
    ASSERT_EQ(p->tra[1]->lines[n], 0.0f);
  }
}

TEST(Intensity, WithinBudgetMpeg1KeepsTheResultMpeg2DropsIt) {
  struct Case {
    float rate;
    bool pointer;
  };
  for (const Case& c : {Case{44100, true}, Case{22050, false}}) {
    MainPtr p = MakeStereo(c.rate, 256000, 1, 1);
    ASSERT_TRUE(p);
    for (int g = 0; g < 4; ++g) Feed(p.get(), g, [](int64_t) { return 0.0f; }, [](int64_t) { return 0.0f; });
    EXPECT_EQ(p->tra[1]->intensity != nullptr, c.pointer) << c.rate;
    EXPECT_EQ(p->tra[0]->intensity, nullptr);
    EXPECT_EQ(p->is->result[IS_LONG_BOUND], 21);
    EXPECT_EQ(p->is->result[IS_LONG_COUNT], 0);
  }
}

TEST(Intensity, NoIntensityBandLeavesTheTopBandAlone) {
  // A tone at 18 kHz lies in the band above the last long sfb; with no
  // intensity sfb (bound 21) that band must keep both channels' lines.
  auto tone = [](int64_t n) { return static_cast<float>(8000 * std::sin(2 * kPi * 18000 * n / 44100)); };
  auto other = [](int64_t n) { return static_cast<float>(4000 * std::sin(2 * kPi * 18000 * n / 44100 + 1)); };
  MainPtr p = MakeStereo(44100, 320000, 0, 1);
  MainPtr plain = MakeStereo(44100, 320000, 0, 0);
  ASSERT_TRUE(p && plain);
  for (int g = 0; g < 6; ++g) {
    Feed(p.get(), g, tone, other);
    Feed(plain.get(), g, tone, other);
  }
  ASSERT_EQ(p->is->result[IS_LONG_BOUND], 21);
  double energy = 0;
  for (int n = 418; n < 576; ++n) {
    ASSERT_EQ(p->tra[0]->lines[n], plain->tra[0]->lines[n]) << n;
    ASSERT_EQ(p->tra[1]->lines[n], plain->tra[1]->lines[n]) << n;
    energy += plain->tra[0]->lines[n] * plain->tra[0]->lines[n];
  }
  EXPECT_GT(energy, 1e6);
}

TEST(Intensity, PannedSourceAtMpeg2RatesStepsTwicePerOctaveOfPower) {
  // E_L / E_R = 2.5: trunc(2 log2 2.5) = 2 gives position 4 (the natural
  // logarithm would give 6).
  MainPtr p = MakeStereo(22050, 32000, 0, 1);
  ASSERT_TRUE(p);
  const auto a = NoiseTrack(6, 576 * 8, 8000);
  const float g = 1.0f / std::sqrt(2.5f);
  for (int k = 0; k < 8; ++k) Feed(p.get(), k, [&](int64_t n) { return a[n]; }, [&](int64_t n) { return g * a[n]; });
  const IsView v = Intensity(p.get());
  ASSERT_FALSE(v.positions.empty());
  for (int pos : v.positions) EXPECT_EQ(pos, 4);
  // Panned to the right: the odd position of the same step.
  MainPtr q = MakeStereo(22050, 32000, 0, 1);
  for (int k = 0; k < 8; ++k) Feed(q.get(), k, [&](int64_t n) { return g * a[n]; }, [&](int64_t n) { return a[n]; });
  const IsView w = Intensity(q.get());
  ASSERT_FALSE(w.positions.empty());
  for (int pos : w.positions) EXPECT_EQ(pos, 3);
}

TEST(Intensity, SwitchedOffBandDropsOnlyItsOwnRightLines) {
  // A loud tone in opposite phase makes its band's scale large, so that band
  // is switched off; the in-phase noise bands above it stay on and must be
  // combined from both channels.
  const float rate = 22050;
  const auto a = NoiseTrack(7, 576 * 10, 3000);
  const double f = 3000;  // long sfb 14 at 22050 Hz
  auto left = [&](int64_t n) { return a[n] + static_cast<float>(20000 * std::sin(2 * kPi * f * n / rate)); };
  auto right = [&](int64_t n) { return a[n] - static_cast<float>(20000 * std::sin(2 * kPi * f * n / rate)); };
  MainPtr p = MakeStereo(rate, 32000, 0, 1);
  MainPtr plain = MakeStereo(rate, 32000, 0, 0);
  ASSERT_TRUE(p && plain);
  for (int g = 0; g < 10; ++g) {
    Feed(p.get(), g, left, right);
    Feed(plain.get(), g, left, right);
  }
  const IsView v = Intensity(p.get());
  ASSERT_LT(v.bound, 14);
  const int32_t* off = p->conf->psyParam[0]->sfbParam + SFB_OFFSETS;
  int offBand = -1;
  for (int s = v.bound; s < 21; ++s) {
    if (p->is->onOff[s] == 0 && offBand < 0) offBand = s;
  }
  ASSERT_GE(offBand, 0);
  int checked = 0;
  for (int s = offBand + 1; s < 21; ++s) {
    if (p->is->onOff[s] == 0) continue;
    const float k = p->is->bands[0].k[s];
    for (int n = off[s]; n < off[s + 1]; ++n) {
      // The coder channel's lowpass has zeroed the same lines in both runs.
      const float expect = k * (plain->tra[0]->lines[n] + plain->tra[1]->lines[n]);
      ASSERT_NEAR(p->tra[0]->lines[n], expect, 1e-3f * (std::fabs(expect) + 1)) << s << " " << n;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
