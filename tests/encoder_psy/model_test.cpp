// Behaviour of the whole psychoacoustic model, one call per granule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/common/p5/chaosmes.h"
#include "encoder/core/psych/enc/l3/psymain.h"

namespace {

const double kPi = 3.14159265358979323846;

struct MainDeleter {
  // A unique_ptr does not call its deleter for a null pointer, so a failed creation needs no extra
  // check here.
  void operator()(PsyMain* p) const { DeletePsyMain(p); }
};
using MainPtr = std::unique_ptr<PsyMain, MainDeleter>;

MainPtr MakeMain(int channels, float rate, int32_t totalBitrate, int ms, int is) {
  PsyMain* p = nullptr;
  // The bitrate is the total over all channels. The third argument is 2 only above 24000 Hz, so
  // 24000 itself gets 1.
  ErrorInfo* e = CreatePsyMain(&p, channels, rate > 24000 ? 2 : 1, rate, totalBitrate, ms, is);
  // A failure is recorded but does not stop the caller. MakeMain then returns a null pointer,
  // which is why the tests assert on the result before using it.
  EXPECT_EQ(e, nullptr);
  DeleteError(e);
  return MainPtr(p);
}

// Signal of one channel: sample value at absolute position n.
using Signal = std::function<float(int64_t n, int channel)>;

// Runs granules [0, count) and calls check after each.
void RunGranules(PsyMain* p, const Signal& s, int count, const std::function<void(int)>& check) {
  // There is room for two channels, with channel c starting at 576 * c. In a mono run the second
  // half stays zero.
  std::vector<float> in(1152);
  for (int g = 0; g < count; ++g) {
    for (int c = 0; c < p->channels; ++c) {
      // The position is absolute, so a signal continues without a break across granules. Channel 0
      // is generated completely before channel 1, which matters for signals that draw from a
      // shared generator: the channels then get different numbers.
      for (int i = 0; i < 576; ++i) in[576 * c + i] = s(static_cast<int64_t>(g) * 576 + i, c);
    }
    // A fatal assertion leaves only the function it stands in. A failure here ends RunGranules but
    // not the calling test, and one inside a check lambda ends only that call, so later granules
    // still run.
    ASSERT_EQ(AdvancePsyMain(p, in.data()), 0);
    check(g);
  }
}

Signal Sine(double freq, double rate, double amplitude) {
  // The parameters are captured by value because the returned function outlives this call.
  return [=](int64_t n, int) { return static_cast<float>(amplitude * std::sin(2 * kPi * freq * n / rate)); };
}

// White noise from a hash of position, channel and seed: the same value for
// the same sample, independent between the channels.
Signal Noise(uint32_t seed, double amplitude) {
  return [=](int64_t n, int channel) {
    // The arithmetic wraps modulo 2^32 on purpose, and multiplication binds tighter than the
    // exclusive or. The result depends on nothing but position, channel and seed, so no state is
    // kept between calls.
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u ^ (static_cast<uint32_t>(channel) + seed) * 0x9e3779b9u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    // The hash is mapped from 0 .. 2^32 - 1 to the range from -1 up to 1: 0 gives -amplitude and
    // 2147483648 gives 0.
    return static_cast<float>(amplitude * (h / 2147483648.0 - 1.0));
  };
}

bool AllFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

int ArgMax(const float* v, int n) {
  // The first element is read unconditionally, so n has to be at least 1. On equal maxima the
  // lowest index wins, because only a strictly greater value replaces it.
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
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failed
    // creation wrote it.
    PsyMain* p = reinterpret_cast<PsyMain*>(1);
    ErrorInfo* e = CreatePsyMain(&p, c.channels, 2, c.rate, c.bitrate, 1, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(p, nullptr);
    // Errors form a chain in which an entry may carry no message. The loop stops at the first one
    // that has text, and the chain is released only after the comparison because r points into it.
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
    // The granule index alternates between 0 and 1 at this rate, starting with 0 on the first
    // call.
    EXPECT_EQ(p->granule, g % 2);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(p->blockType[c], 0);
      const ThrChannel* t = p->thr[c];
      EXPECT_EQ(t->pe, 0.0f);
      const CbParam* cb = p->conf->cbParam[0];
      for (int i = 0; i < cb->count; ++i) {
        // Without energy the quiet threshold of each partition is what remains, so the result has
        // to follow the table and not drop to zero.
        EXPECT_FLOAT_EQ(t->thr[0][i], cb->quiet[i]);
        EXPECT_EQ(t->work[0].tone[i], 0.0f);  // defined tonality without energy
      }
      for (int s = 0; s < 21; ++s) EXPECT_EQ(p->cod[c]->allowedLong[s], 1.0f);
      // Mid/side is allowed here and the channels are identical, yet silence keeps it off. The
      // test with identical noise shows the opposite choice.
      EXPECT_EQ(p->tra[c]->midSide, 0);
    }
  });
}

TEST(PsyMainModel, SineGivesItsThresholdPeakInItsBand) {
  MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
  ASSERT_TRUE(p);
  // 1 kHz: MDCT line 1000 / (22050 / 576) = 26.1, long sfb 6 (lines 24..29).
  RunGranules(p.get(), Sine(1000, 44100, 10000), 8, [&](int g) {
    // The sine starts abruptly and the spectra kept from earlier calls begin as zeros, so the
    // first four granules are left out until the history holds only the tone.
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
    // For an offset of 120 the click starts at sample 6 * 576 + 120 = 3576 and lasts eight
    // samples.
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
    // The expected string is built from the case. Start granule 6 with two short granules gives
    // 00000012230000, and start granule 7 with one gives 00000001230000.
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
  // There is one value per time position, and the signal ignores the channel. Both channels are
  // therefore bit-identical, and the side signal can be required to be exactly zero rather than
  // merely small.
  std::vector<float> noise(576 * 10);
  for (float& v : noise) v = d(rng);
  RunGranules(p.get(), [&](int64_t n, int) { return noise[static_cast<size_t>(n)]; }, 10, [&](int g) {
    // The first two granules are skipped while the analysis history still contains the initial
    // zeros.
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
  // The signals that use c differ between the channels so that stereo decisions have work to do:
  // the square wave changes sign every 37 samples in channel 0 and every 48 in channel 1. The tiny
  // signal has squares near 1e-60, which underflow to zero in float.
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
        // The total passed on is this rate times the channel count: stereo at 8000 Hz asks for
        // 48000, and at 16000 Hz or more for 80000.
        const int32_t perChannel = rate < 16000 ? 24000 : 40000;
        MainPtr p = MakeMain(channels, rate, perChannel * channels, 1, 1);
        ASSERT_TRUE(p) << rate;
        RunGranules(p.get(), sig.second, 8, [&](int g) {
          for (int c = 0; c < channels; ++c) {
            // The trace is set inside the lambda because the loops compare many arrays, and an
            // assertion alone would not tell which signal, rate, channel or granule failed.
            SCOPED_TRACE(sig.first + " rate " + std::to_string(rate) + " channel " + std::to_string(c) +
                         " granule " + std::to_string(g));
            ASSERT_TRUE(AllFinite(p->tra[c]->lines, 576));
            ASSERT_TRUE(AllFinite(p->cod[c]->energyLong, 21));
            ASSERT_TRUE(AllFinite(p->cod[c]->allowedLong, 21));
            for (int w = 0; w < 3; ++w) {
              ASSERT_TRUE(AllFinite(p->cod[c]->energyShort[w], 12));
              ASSERT_TRUE(AllFinite(p->cod[c]->allowedShort[w], 12));
              // The threshold side is checked for one band more than the coder side, 13 against 12
              // short and 22 against 21 long.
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

namespace {

TEST(PsyMainModel, OutOfRangeSamplesGiveFiniteOutputs) {
  MainPtr p = MakeMain(2, 48000, 128000, 1, 1);
  ASSERT_TRUE(p);
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-45f};
  // Channel 0 holds each value for 7 samples and channel 1 for 8, so the two drift apart and
  // different special values meet. Squaring 3e38f, or adding two of them, overflows float.
  RunGranules(p.get(), [&](int64_t n, int c) { return values[(n / (7 + c)) % 6]; }, 8, [&](int) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_TRUE(AllFinite(p->tra[c]->lines, 576));
      ASSERT_TRUE(AllFinite(p->cod[c]->allowedLong, 21));
      ASSERT_TRUE(AllFinite(p->cod[c]->energyLong, 21));
      ASSERT_TRUE(std::isfinite(p->thr[c]->pe));
    }
  });
}

TEST(CoderChannel, LowpassSilentBandsAndShortLayout) {
  MainPtr p = MakeMain(2, 44100, 128000, 0, 0);
  ASSERT_TRUE(p);
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> d(-10000, 10000);
  RunGranules(p.get(), [&](int64_t, int) { return d(rng); }, 4, [&](int g) {
    if (g < 2) return;
    for (int n = 404; n < 576; ++n) ASSERT_EQ(p->tra[0]->lines[n], 0.0f) << n;
  });
  // A short granule: window 1's sfb 0 holds lines 1, 4, 7, 10.
  TraChannel* t = p->tra[0];
  ThrChannel* thr = p->thr[0];
  CodChannel* c = p->cod[0];
  for (int n = 0; n < 576; ++n) t->lines[n] = static_cast<float>(n % 7);
  t->blockType = 2;
  AdvanceCodChannel(c, t, thr);
  EXPECT_FLOAT_EQ(c->energyShort[1][0], 1 * 1 + 4 * 4 + 0 * 0 + 3 * 3);
  // A silent band may take any distortion.
  for (int n = 0; n < 576; ++n) t->lines[n] = 0;
  // The same channel is used again after the short granule, so this also shows that the long
  // results are computed anew and do not keep earlier values.
  t->blockType = 0;
  AdvanceCodChannel(c, t, thr);
  for (int s = 0; s < 21; ++s) EXPECT_EQ(c->allowedLong[s], 1.0f);
}

TEST(AnalysisChannel, BuffersAndPolyphaseBands) {
  FloatModuleBuffer* b = CreateFloatModuleBuffer(8);
  ASSERT_NE(b, nullptr);
  const float first[6] = {1, 2, 3, 4, 5, 6}, second[4] = {7, 8, 9, 10};
  WriteFloatModuleBuffer(b, first, 6);
  // Ten values go into a buffer of eight, so 1 and 2 are overwritten and the oldest one left is 3.
  WriteFloatModuleBuffer(b, second, 4);  // wraps
  float out[8];
  ReadFloatModuleBuffer(b, out, 8, 8);
  const float oldest[8] = {3, 4, 5, 6, 7, 8, 9, 10};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], oldest[i]);
  // The last argument says how far back to start and the one before it how many to read. The
  // newest five are 6 to 10, and the first three of them are 6, 7 and 8.
  ReadFloatModuleBuffer(b, out, 3, 5);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[2], 8);
  DeleteFloatModuleBuffer(b);

  FifoBuffer* f = nullptr;
  ASSERT_EQ(CreateFifoBuffer(&f, 3, 2), nullptr);
  EXPECT_EQ(GetFifoBuffer(f, 0), nullptr);
  const float v1[2] = {1, 1}, v2[2] = {2, 2};
  PushFifoBuffer(f, v1);
  PushFifoBuffer(f, v2);
  // Index 0 is the latest push and higher indices go back in time.
  EXPECT_EQ(GetFifoBuffer(f, 0)[0], 2);
  EXPECT_EQ(GetFifoBuffer(f, 1)[0], 1);
  // The FIFO was created for three entries but has received two, so the third is reported as null
  // instead of as unset memory.
  EXPECT_EQ(GetFifoBuffer(f, 2), nullptr);
  DeleteFifoBuffer(f);
  ErrorInfo* e = CreateFifoBuffer(&f, 0, 2);
  EXPECT_NE(e, nullptr);
  DeleteError(e);

  // 1 kHz at 44100 Hz lies in subband 1 (689..1378 Hz).
  PolyPhaseAnalyseChannel* poly = CreatePolyPhaseAnalyseChannel();
  ASSERT_NE(poly, nullptr);
  std::vector<float> in(576), sub(576);
  double energy[32] = {0};
  for (int g = 0; g < 4; ++g) {
    // The phase comes from the absolute position, which avoids a jump at each granule border that
    // would spread energy into other subbands.
    for (int i = 0; i < 576; ++i) in[i] = static_cast<float>(10000 * std::sin(2 * kPi * 1000 * (g * 576 + i) / 44100));
    PolyPhaseAnalyse(poly, in.data(), sub.data());
    if (g < 2) continue;
    // Output is stored slot by slot with 32 subbands each, so the index modulo 32 is the subband.
    // The first two granules are left out while the filter history fills.
    for (int i = 0; i < 576; ++i) energy[i % 32] += sub[i] * sub[i];
  }
  double total = 0;
  for (double e2 : energy) total += e2;
  EXPECT_GT(energy[1], 0.95 * total);
  DeletePolyPhaseAnalyseChannel(poly);

  // After creation the long FIFO holds three zero spectra.
  MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->psy[0]->longSpectra->filled, 3);
  EXPECT_EQ(p->psy[0]->shortSpectra->filled, 9);
}

TEST(ThresholdChannel, ToneIsTonalNoiseIsNot) {
  struct Case {
    const char* name;
    bool tone;
  };
  for (const Case& c : {Case{"tone", true}, Case{"noise", false}}) {
    MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
    ASSERT_TRUE(p);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> d(-10000, 10000);
    // 1 kHz falls in the long partition holding FFT line 23.
    RunGranules(p.get(), [&](int64_t n, int) {
      return c.tone ? static_cast<float>(10000 * std::sin(2 * kPi * 1000 * n / 44100)) : d(rng);
    }, 8, [](int) {});
    const CbParam* cb = p->conf->cbParam[0];
    // The search ends at the partition with start[part] <= 23 < start[part + 1], so start needs a
    // valid entry one past the partition found.
    int part = 0;
    while (cb->start[part + 1] <= 23) ++part;
    const float tone = p->thr[0]->work[0].tone[part];
    if (c.tone) {
      EXPECT_GT(tone, 0.8f) << c.name;
    } else {
      // Single noise lines can look like peaks; on average noise is not tonal.
      double mean = 0;
      // The mean runs over tonalCount partitions only, the divisor used below, and not over the
      // full count.
      for (int i = 0; i < cb->tonalCount; ++i) mean += p->thr[0]->work[0].tone[i];
      mean /= cb->tonalCount;
      EXPECT_LT(mean, 0.2) << c.name;
      EXPECT_LT(tone, 0.5f) << c.name;
    }
  }
}

TEST(ThresholdChannel, EntropyIsZeroAtOrBelowTheThresholds) {
  const float e[3] = {1, 2, 3}, thr[3] = {1, 5, 3};
  const int32_t widths[3] = {1, 2, 4};
  // Each energy is equal to or below its threshold (1 and 1, 2 and 5, 3 and 3), so equality has to
  // count as inaudible. Raising the first energy to 1000 is enough to make the result positive.
  EXPECT_EQ(PerceptualEntropy(e, thr, 3, widths), 0.0f);
  const float loud[3] = {1000, 2, 3};
  EXPECT_GT(PerceptualEntropy(loud, thr, 3, widths), 0.0f);
}

}  // namespace

namespace {

TEST(ChaosMeasure, EveryMethodStaysInRangeAndPredictsASteadyTone) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> d(-100, 100);
  const int lines = 64;
  std::vector<float> x[3];
  for (auto& v : x) {
    v.resize(2 * lines);
    for (float& s : v) s = d(rng);
  }
  // Line 20: a steady tone, constant magnitude and phase step.
  for (int k = 0; k < 3; ++k) {
    x[k][40] = static_cast<float>(5000 * std::cos(0.7 * (2 - k)));
    x[k][41] = static_cast<float>(5000 * std::sin(0.7 * (2 - k)));
  }
  for (int method = 0; method <= 4; ++method) {
    // The fill value lies outside the permitted range, so a line that a method leaves unwritten
    // fails the check.
    std::vector<float> chaos(lines, -1.0f);
    CalculateChaosMeasure(x[0].data(), x[1].data(), x[2].data(), lines, 30, 0.4f, method, chaos.data());
    for (int n = 0; n < lines; ++n) {
      ASSERT_GE(chaos[n], 0.0f) << method << " " << n;
      ASSERT_LE(chaos[n], 1.0f) << method << " " << n;
    }
    // Only these two methods have to recognise the steady tone. The others are checked for range
    // alone.
    if (method == 0 || method == 1) {
      EXPECT_LT(chaos[20], 1e-3f) << method;
    }
  }
  // Silent lines take the default chaos.
  std::vector<float> zero(2 * lines, 0.0f), chaos(lines);
  CalculateChaosMeasure(zero.data(), zero.data(), zero.data(), lines, 0, 0.4f, 0, chaos.data());
  for (float c : chaos) EXPECT_EQ(c, 0.4f);
}

TEST(ThresholdChannel, TestOnlyOptionsStayInBounds) {
  // Chaos method 4 with a large combination limit, the minimum rule on every
  // band, mixed blocks: all indices stay inside their arrays.
  ASSERT_EQ(uciInit(), 0);
  uciSetOption("CHAOS_METHOD", "4");
  uciSetOption("CHAOS_METHOD_S", "4");
  // The limit of 40000 lies far above 4000 Hz, half of the 8000 Hz sampling rate used here, so it
  // has to be cut down to the lines that exist.
  uciSetOption("TONE_COMB_LIMIT_FREQ", "40000");
  uciSetOption("CB_MODE", "1024");
  uciSetOption("CB_MODE_S", "256");
  uciSetOption("mixed", "");
  uciSetOption("cst", "");
  uciSetOption("starving", "");
  MainPtr p = MakeMain(2, 8000, 32000, 1, 1);
  // The options have to be in place while the model is created and are released right after it, so
  // they do not reach the next test.
  uciFree();
  ASSERT_TRUE(p);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> d(-20000, 20000);
  // Loud bursts of 40 samples in every 900, over noise a hundred times weaker, keep producing
  // attacks, so different block types get exercised.
  RunGranules(p.get(), [&](int64_t n, int) { return (n % 900) < 40 ? d(rng) : 0.01f * d(rng); }, 12, [&](int) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_TRUE(AllFinite(p->tra[c]->lines, 576));
      ASSERT_TRUE(AllFinite(p->cod[c]->allowedLong, 21));
    }
  });
}

}  // namespace

namespace {

TEST(PsyMainCreation, AnyFailedAllocationLeavesNothing) {
  int failures = 0;
  for (int k = 0; k < 400; ++k) {
    // The failure point moves one step further on each pass, so creation is interrupted at
    // successive stages and has to undo whatever it had built by then.
    SetAlignedAllocFailure(k);
    PsyMain* p = reinterpret_cast<PsyMain*>(1);
    ErrorInfo* e = CreatePsyMain(&p, 2, 2, 44100, 128000, 1, 1);
    // The hook is switched off before anything else runs, so that the checks, the clean-up and
    // later tests allocate normally.
    SetAlignedAllocFailure(-1);
    if (e) {
      EXPECT_EQ(p, nullptr) << k;
      ++failures;
      DeleteError(e);
    } else {
      ASSERT_NE(p, nullptr);
      DeletePsyMain(p);
      // The first success means the failure point lies beyond the last allocation, so larger
      // values would add nothing. The limit of 400 merely bounds the loop.
      break;
    }
  }
  // Without this check the test would pass even if the hook had no effect and the first creation
  // succeeded.
  EXPECT_GT(failures, 10);
}

}  // namespace

namespace {

TEST(BlockSwitching, ModesAndReleases) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> d(-20000, 20000);
  std::vector<float> noise(576 * 16);
  for (float& v : noise) v = d(rng);
  struct Case {
    const char* blm;  // null: automatic
    std::function<float(int64_t)> signal;
    const char* expect;
  };
  // Each string has one digit per granule for 16 granules. In the last case the noise starts at
  // sample 0, so the start window comes in the first granule, and it ends after sample 4607, at
  // the border between granules 7 and 8.
  const Case cases[] = {
      // Clicks every 2000 samples: only long blocks with mode 1, only short with mode 2.
      {"1", [](int64_t n) { return n % 2000 < 4 ? 30000.0f : 0.0f; }, "0000000000000000"},
      {"2", [](int64_t n) { return n % 2000 < 4 ? 30000.0f : 0.0f; }, "2222222222222222"},
      // Loud noise that stops: its onset switches, the release does not.
      {nullptr, [&](int64_t n) { return n < 576 * 8 ? noise[static_cast<size_t>(n)] : 0.0f; }, "1223000000000000"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(uciInit(), 0);
    // A null mode leaves the option unset, which is different from setting it to some default
    // text.
    if (c.blm) uciSetOption("blm", c.blm);
    MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
    uciFree();
    ASSERT_TRUE(p);
    std::string seq;
    bool released = false;
    RunGranules(p.get(), [&](int64_t n, int) { return c.signal(n); }, 16, [&](int) {
      seq += static_cast<char>('0' + p->blockType[0]);
      // The flags are collected over all granules because a release shows only briefly. Value 4
      // marks it, and the search covers entries 1 to 3.
      for (int w = 1; w <= 3; ++w) released = released || p->psy[0]->switchControl->flags[w] == 4;
    });
    EXPECT_EQ(seq, c.expect) << (c.blm ? c.blm : "auto");
    // The block types alone cannot show whether the release was detected and ignored or simply
    // missed. This check confirms that it was detected.
    if (!c.blm) {
      EXPECT_TRUE(released);
    }
  }
}

}  // namespace

namespace {

TEST(ThresholdChannel, PreEchoHistoryWithAndWithoutTonality) {
  for (bool noTone : {false, true}) {
    ASSERT_EQ(uciInit(), 0);
    if (noTone) uciSetOption("preNoTone", "");
    MainPtr p = MakeMain(1, 44100, 128000, 0, 0);
    uciFree();
    ASSERT_TRUE(p);
    RunGranules(p.get(), Sine(1000, 44100, 10000), 6, [](int) {});
    const ThrChannel* t = p->thr[0];
    const CbParam* cb = p->conf->cbParam[0];
    const float nmt = p->conf->psyParam[0]->thrParam[86];
    // Index 0 is the newest entry, pushed during the last granule, so it belongs to the tonality
    // and spread energy still held in work[0].
    const float* pushed = GetFifoBuffer(t->preEcho[0], 0);
    for (int i = 0; i < cb->tonalThrCount; ++i) {
      // Tonality blends two values in decibels: 1 gives tmn and 0 gives nmt. With tmn = 20, nmt =
      // 6 and tonality 0.5 the result is 13. With the option set, nmt is used regardless of
      // tonality.
      float snr = noTone ? nmt : t->work[0].tone[i] * cb->tmn[i] + (1 - t->work[0].tone[i]) * nmt;
      if (snr < cb->bmax[i]) snr = cb->bmax[i];
      // The constant is ln(10) / 10, so the exponential equals 10^(-snr / 10), and an snr of 10
      // lowers the threshold to a tenth of the normalised energy.
      float expect = t->work[0].es[i] * cb->norm[i] * std::exp(-0.23025851f * snr);
      // The floor comes last, after the reduction, so a partition with little energy ends at its
      // quiet threshold.
      if (expect < cb->quiet[i]) expect = cb->quiet[i];
      ASSERT_NEAR(pushed[i], expect, 1e-4f * expect) << noTone << " " << i;
    }
  }
}

}  // namespace
