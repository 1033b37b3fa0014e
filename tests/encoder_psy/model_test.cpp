// Behaviour of the whole psychoacoustic model, one call per granule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/l3/psymain.h"

namespace {

const double kPi = 3.14159265358979323846;

struct MainDeleter {
  void operator()(PsyMain* p) const { DeletePsyMain(p); }
};
using MainPtr = std::unique_ptr<PsyMain, MainDeleter>;

MainPtr MakeMain(int channels, float rate, int32_t totalBitrate, int ms, int is) {
  PsyMain* p = nullptr;
  ErrorInfo* e = CreatePsyMain(&p, channels, rate > 24000 ? 2 : 1, rate, totalBitrate, ms, is);
  EXPECT_EQ(e, nullptr);
  DeleteError(e);
  return MainPtr(p);
}

// Signal of one channel: sample value at absolute position n.
using Signal = std::function<float(int64_t n, int channel)>;

// Runs granules [0, count) and calls check after each.
void RunGranules(PsyMain* p, const Signal& s, int count, const std::function<void(int)>& check) {
  std::vector<float> in(1152);
  for (int g = 0; g < count; ++g) {
    for (int c = 0; c < p->channels; ++c) {
      for (int i = 0; i < 576; ++i) in[576 * c + i] = s(static_cast<int64_t>(g) * 576 + i, c);
    }
    ASSERT_EQ(AdvancePsyMain(p, in.data()), 0);
    check(g);
  }
}

Signal Sine(double freq, double rate, double amplitude) {
  return [=](int64_t n, int) { return static_cast<float>(amplitude * std::sin(2 * kPi * freq * n / rate)); };
}

Signal Noise(uint32_t seed, double amplitude) {
  auto rng = std::make_shared<std::mt19937>(seed);
  auto last = std::make_shared<std::vector<float>>();
  return [=](int64_t, int channel) {
    std::uniform_real_distribution<float> d(static_cast<float>(-amplitude), static_cast<float>(amplitude));
    if (channel == 0 || last->empty()) {
      last->assign(1, d(*rng));
    }
    return channel == 0 ? (*last)[0] : (*last)[0];
  };
}

bool AllFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

int ArgMax(const float* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (v[i] > v[best]) best = i;
  }
  return best;
}

TEST(PsyMainCreation, RejectsBadArgumentsAndCleansUp) {
  struct Case {
    int channels;
    float rate;
    int32_t bitrate;
    const char* message;
  };
  const Case cases[] = {
      {3, 44100, 128000, "invalid procedure parameters"},
      {0, 44100, 128000, "only mono and stereo case implemented"},
      {2, 44000, 128000, "not a valid ISO sampling rate"},
      {1, 44100, 15000,
       "error initializing codParam: no parameter set found for this combination of bit rate, sample rate and "
       "channel mode"},
  };
  for (const Case& c : cases) {
    PsyMain* p = reinterpret_cast<PsyMain*>(1);
    ErrorInfo* e = CreatePsyMain(&p, c.channels, 2, c.rate, c.bitrate, 1, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(p, nullptr);
    const ErrorInfo* r = e;
    while (r && !r->message) r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, c.message);
    DeleteError(e);
  }
  // One channel: no stereo modules even when both are allowed.
  MainPtr mono = MakeMain(1, 44100, 64000, 1, 1);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->ms, nullptr);
  EXPECT_EQ(mono->is, nullptr);
  EXPECT_EQ(mono->midSideAllowed, 0);
}

TEST(PsyMainModel, SilenceGivesTheThresholdInQuietAndNoEntropy) {
  MainPtr p = MakeMain(2, 44100, 128000, 1, 0);
  ASSERT_TRUE(p);
  RunGranules(p.get(), [](int64_t, int) { return 0.0f; }, 6, [&](int g) {
    EXPECT_EQ(p->granule, g % 2);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(p->blockType[c], 0);
      const ThrChannel* t = p->thr[c];
      EXPECT_EQ(t->pe, 0.0f);
      const CbParam* cb = p->conf->cbParam[0];
      for (int i = 0; i < cb->count; ++i) EXPECT_FLOAT_EQ(t->thr[0][i], cb->quiet[i]);
      for (int s = 0; s < 21; ++s) EXPECT_EQ(p->cod[c]->allowedLong[s], 1.0f);
      EXPECT_EQ(p->tra[c]->midSide, 0);
    }
  });
}

TEST(PsyMainModel, SineGivesItsThresholdPeakInItsBand) {
  MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
  ASSERT_TRUE(p);
  // 1 kHz: MDCT line 1000 / (22050 / 576) = 26.1, long sfb 6 (lines 24..29).
  RunGranules(p.get(), Sine(1000, 44100, 10000), 8, [&](int g) {
    if (g < 4) return;
    EXPECT_EQ(p->blockType[0], 0);
    EXPECT_EQ(ArgMax(p->thr[0]->sfbThrLong, 21), 6);
    EXPECT_EQ(ArgMax(p->cod[0]->energyLong, 21), 6);
    EXPECT_EQ(ArgMax(p->thr[0]->sfbEnergyLong, 21), 6);
    EXPECT_GT(p->thr[0]->pe, 0.0f);
  });
}

TEST(PsyMainModel, ClickSwitchesToShortBlocksAtItsGranule) {
  struct Case {
    float rate;
    int offset;       // click position within granule 6
    int startGranule; // granule coded with the start window
    int shorts;       // short granules that follow
  };
  // Position 120 lies in the second short window of the look-ahead, 300 only
  // in the third: at 22050 Hz that one counts a granule later. Above 24000 Hz
  // an attack late in a granule is carried into the next one, which holds
  // the short blocks a granule longer.
  const Case cases[] = {{44100, 120, 6, 2}, {44100, 300, 6, 2}, {22050, 120, 6, 1}, {22050, 300, 7, 1}};
  for (const Case& c : cases) {
    MainPtr p = MakeMain(1, c.rate, c.rate > 24000 ? 128000 : 32000, 0, 0);
    ASSERT_TRUE(p);
    const int64_t at = 6 * 576 + c.offset;
    std::vector<int> types;
    RunGranules(p.get(), [&](int64_t n, int) { return (n >= at && n < at + 8) ? 30000.0f : 0.0f; }, 14,
                [&](int) { types.push_back(p->blockType[0]); });
    std::string seq;
    for (int t : types) seq += static_cast<char>('0' + t);
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.offset) + ": " + seq);
    // The transform reads the subband samples of the previous call, so the
    // click is transformed in the call after the one that analysed it.
    std::string expect(14, '0');
    expect[c.startGranule] = '1';
    for (int k = 1; k <= c.shorts; ++k) expect[c.startGranule + k] = '2';
    expect[c.startGranule + c.shorts + 1] = '3';
    EXPECT_EQ(seq, expect);
  }
}

TEST(PsyMainModel, IdenticalChannelsGiveMidSideWithZeroSide) {
  MainPtr p = MakeMain(2, 44100, 128000, 1, 0);
  ASSERT_TRUE(p);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-8000, 8000);
  std::vector<float> noise(576 * 10);
  for (float& v : noise) v = d(rng);
  RunGranules(p.get(), [&](int64_t n, int) { return noise[static_cast<size_t>(n)]; }, 10, [&](int g) {
    if (g < 2) return;
    ASSERT_EQ(p->tra[0]->midSide, 1);
    ASSERT_EQ(p->tra[1]->midSide, 1);
    for (int n = 0; n < 576; ++n) ASSERT_EQ(p->tra[1]->lines[n], 0.0f) << n;
    EXPECT_EQ(p->ms->pe[0][1], 0.0f);
  });
}

// Every output of the model is finite for hard signals at all rates.
TEST(PsyMainModel, OutputsAreFiniteForEveryRateAndSignal) {
  const float rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const std::vector<std::pair<std::string, Signal>> signals = {
      {"silence", [](int64_t, int) { return 0.0f; }},
      {"square", [](int64_t n, int c) { return ((n / (37 + 11 * c)) & 1) ? 32767.0f : -32768.0f; }},
      {"noise", Noise(5, 32767)},
      {"clicks", [](int64_t n, int c) { return (n % 1500) < 3 + c ? 32767.0f : 0.0f; }},
      {"sine", [](int64_t n, int c) { return static_cast<float>(20000 * std::sin(0.05 * n + c)); }},
      {"tiny", [](int64_t n, int) { return (n & 1) ? 1e-30f : -1e-30f; }},
  };
  for (float rate : rates) {
    for (int channels = 1; channels <= 2; ++channels) {
      for (const auto& sig : signals) {
        const int32_t perChannel = rate < 16000 ? 24000 : 40000;
        MainPtr p = MakeMain(channels, rate, perChannel * channels, 1, 1);
        ASSERT_TRUE(p) << rate;
        RunGranules(p.get(), sig.second, 8, [&](int g) {
          for (int c = 0; c < channels; ++c) {
            SCOPED_TRACE(sig.first + " rate " + std::to_string(rate) + " channel " + std::to_string(c) +
                         " granule " + std::to_string(g));
            ASSERT_TRUE(AllFinite(p->tra[c]->lines, 576));
            ASSERT_TRUE(AllFinite(p->cod[c]->energyLong, 21));
            ASSERT_TRUE(AllFinite(p->cod[c]->allowedLong, 21));
            for (int w = 0; w < 3; ++w) {
              ASSERT_TRUE(AllFinite(p->cod[c]->energyShort[w], 12));
              ASSERT_TRUE(AllFinite(p->cod[c]->allowedShort[w], 12));
              ASSERT_TRUE(AllFinite(p->thr[c]->sfbThrShort[w], 13));
              ASSERT_TRUE(AllFinite(p->thr[c]->sfbRatioShort[w], 13));
            }
            ASSERT_TRUE(AllFinite(p->thr[c]->sfbThrLong, 22));
            ASSERT_TRUE(AllFinite(p->thr[c]->sfbRatioLong, 22));
            ASSERT_TRUE(AllFinite(p->thr[c]->work[0].tone, p->conf->cbParam[0]->count));
            ASSERT_TRUE(std::isfinite(p->thr[c]->pe));
            ASSERT_GE(p->blockType[c], 0);
            ASSERT_LE(p->blockType[c], 3);
          }
        });
      }
    }
  }
}

}  // namespace
