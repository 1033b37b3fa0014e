// Parameter sets, partitions, spreading and the sfb mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/psych/enc/l3/psy_conf.h"

namespace {

// Builds psychoacoustic configurations for chosen sample rates, bitrates and stereo flags, and
// compares the derived tables with numbers worked out by hand. A configuration holds one parameter
// set for long blocks at index 0 and one for short blocks at index 1; the partition tests check
// the layout and spreading made from them, and the sfb tests push energies and thresholds through
// the mapping. Options act while a configuration is being created, so they are set after uciInit
// and before MakeConf. ConfPtr releases each configuration, while raw threshold arrays and error
// chains are freed by hand.
struct ConfDeleter {
  void operator()(PsyConf* c) const { DeletePsyConf(c); }
};
using ConfPtr = std::unique_ptr<PsyConf, ConfDeleter>;

// A failed creation is recorded here without stopping the test, so callers assert the returned
// pointer before they dereference it.
ConfPtr MakeConf(float rate, int32_t bitratePerChannel, int32_t stereo) {
  PsyConf* c = nullptr;
  ErrorInfo* e = CreatePsyConf(&c, rate, bitratePerChannel, stereo);
  EXPECT_EQ(e, nullptr) << (e && e->message ? e->message : "");
  DeleteError(e);
  return ConfPtr(c);
}

// Skips chain entries without text and returns the first message found. A null chain gives an
// empty string, so an unexpected success fails the comparison instead of crashing.
std::string ChainMessage(const ErrorInfo* e) {
  for (; e; e = e->next) {
    if (e->message) return e->message;
  }
  return "";
}

TEST(PsyParameters, WorkedBandwidthsAndLines) {
  struct Case {
    float rate;
    int32_t bitrate;
    int32_t stereo;
    float bandwidth;
    int32_t lowpass;  // long, -1 not checked
    int32_t upper;
  };
  // 60000 lies halfway between 56000 and 64000, and its bandwidth halfway between 14200 and 15500,
  // which pins linear interpolation. The lowpass line is the bandwidth on a 576-line scale,
  // rounded down: 15500 x 1152 / 44100 = 404.9 gives 404.
  const Case cases[] = {
      {44100, 64000, 1, 15500, 404, 524},
      {44100, 56000, 1, 14200, -1, 524},
      {44100, 60000, 1, 14850, -1, 524},
      {8000, 12000, 0, 3500, -1, 574},
  };
  for (const Case& c : cases) {
    ConfPtr conf = MakeConf(c.rate, c.bitrate, c.stereo);
    ASSERT_TRUE(conf);
    const PsyParam* p = conf->psyParam[0];
    EXPECT_FLOAT_EQ(p->codParam[0], c.bandwidth) << c.rate << " " << c.bitrate;
    EXPECT_FLOAT_EQ(conf->psyParam[1]->codParam[0], c.bandwidth);
    if (c.lowpass >= 0) {
      EXPECT_EQ(p->lowpassLine, c.lowpass);
    }
    EXPECT_EQ(p->sfbParam[SFB_UPPER], c.upper);
    EXPECT_EQ(p->sfbParam[SFB_OFFSETS + 22], 576);
    EXPECT_EQ(conf->psyParam[1]->sfbParam[SFB_OFFSETS + 13], 192);
  }
}

TEST(PsyParameters, ThresholdSetLookupAndStereoBmax) {
  float* a = CreateThrParam(0, 44200, 0);  // the overlap of two rows takes the first
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a[0], 6800);
  EXPECT_FLOAT_EQ(a[117], 12);
  EXPECT_FLOAT_EQ(a[27], 20);
  float* s = CreateThrParam(0, 44200, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s[27], 35);
  EXPECT_FLOAT_EQ(s[33], a[33]);
  float* m = CreateThrParam(1, 60000, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[119], 0);  // the 52001..72000 sets measure chaos by Euclidean distance
  float* d = CreateThrParam(0, 100000, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[119], 3);
  // One step outside either end of the bitrate range yields null, so there is nothing to free.
  EXPECT_EQ(CreateThrParam(0, 7999, 0), nullptr);
  EXPECT_EQ(CreateThrParam(0, 320001, 0), nullptr);
  AlignedFree(a);
  AlignedFree(s);
  AlignedFree(m);
  AlignedFree(d);
}

TEST(PsyParameters, MissingSetsAreReported) {
  PsyConf* c = nullptr;
  ErrorInfo* e = CreatePsyConf(&c, 44100, 15000, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ChainMessage(e),
            "error initializing codParam: no parameter set found for this combination of bit rate, sample rate and "
            "channel mode");
  DeleteError(e);
  // The bitrate is one that works at 44100, so the unsupported sample rate alone causes this
  // failure.
  e = CreatePsyConf(&c, 44000, 64000, 1);
  EXPECT_EQ(ChainMessage(e), "error initializing sfbParam");
  DeleteError(e);
}

TEST(PsyParameters, BandwidthOptionRaisesTheUpperLine) {
  ASSERT_EQ(uciInit(), 0);
  uciSetOption("bw", "22050");
  ConfPtr conf = MakeConf(44100, 128000, 1);
  // ASSERT_TRUE leaves the test on failure, so the options are released first and cannot leak into
  // later tests.
  uciFree();
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->psyParam[0]->sfbParam[SFB_UPPER], 576);
  EXPECT_EQ(conf->psyParam[0]->lowpassLine, 576);
}

TEST(PsyParameters, LowpassAdjustmentAndComplexMdctDefault) {
  {
    ConfPtr conf = MakeConf(44100, 64000, 1);
    ASSERT_TRUE(conf);
    // Short blocks have 192 lines: 15500 x 384 / 44100 = 134.97, rounded down.
    EXPECT_EQ(conf->psyParam[1]->lowpassLine, 134);
    EXPECT_EQ(conf->complexMdct, 0);  // absent option: off
  }
  ASSERT_EQ(uciInit(), 0);
  uciSetOption("lp-adjust", "");
  ConfPtr conf = MakeConf(44100, 64000, 1);
  uciFree();
  ASSERT_TRUE(conf);
  // 15500 Hz: no long border within 5 %, the short border at line 136 within 2.5 %.
  EXPECT_EQ(conf->psyParam[0]->lowpassLine, 404);
  EXPECT_EQ(conf->psyParam[1]->lowpassLine, 136);
}

TEST(Partitions, OneLinePartitionsAtTheBottomAndWidthSums) {
  ConfPtr conf = MakeConf(44100, 64000, 1);
  ASSERT_TRUE(conf);
  for (int kind = 0; kind < 2; ++kind) {
    const CbParam* cb = conf->cbParam[kind];
    for (int i = 0; i < 17; ++i) EXPECT_EQ(cb->width[i], 1) << kind << " " << i;
    EXPECT_EQ(cb->width[17], 2);
    int32_t sum = 0;
    for (int i = 0; i < cb->count; ++i) {
      // Each partition starts where the previous one ended, so there are no gaps or overlaps.
      EXPECT_EQ(cb->start[i], sum);
      EXPECT_GE(cb->width[i], 1);
      EXPECT_LE(cb->bark[i], 24.0f);
      sum += cb->width[i];
    }
    // Together the partitions must reach the highest FFT line in use without running past half the
    // FFT.
    EXPECT_LE(sum, conf->psyParam[kind]->halfFftLength);
    EXPECT_GE(sum, conf->psyParam[kind]->highestFftLine);
    EXPECT_LE(cb->count, MAX_CB);
    EXPECT_LE(cb->tonalLines, conf->psyParam[kind]->toneLimitLine);
  }
}

TEST(Partitions, SpreadingFunctionShapeAndNormalisation) {
  ConfPtr conf = MakeConf(44100, 64000, 1);
  ASSERT_TRUE(conf);
  const float* w = conf->psyParam[0]->thrParam;
  EXPECT_NEAR(SpreadingFunction(0, w), 1.0f, 0.01f);
  // The suspension dip between scaled distances 0.5 and 2.5.
  float noHole[121];
  for (int i = 0; i < 121; ++i) noHole[i] = w[i];
  noHole[53] = 1;
  // Dividing by w[55] turns a scaled distance into the function's argument: 1.5 falls inside the
  // dip, while 3.0 below lies outside it and must not change.
  EXPECT_LT(SpreadingFunction(1.5f / w[55], w), SpreadingFunction(1.5f / w[55], noHole));
  EXPECT_FLOAT_EQ(SpreadingFunction(3.0f / w[55], w), SpreadingFunction(3.0f / w[55], noHole));
  const CbParam* cb = conf->cbParam[0];
  for (int i = 0; i < cb->count; ++i) {
    double sum = 0;
    for (int j = 0; j < cb->count; ++j) sum += SpreadingFunction(cb->bark[i] - cb->bark[j], w);
    // The norm is the reciprocal of the summed spreading weights, so equal energy in all
    // partitions keeps its level.
    EXPECT_NEAR(cb->norm[i] * sum, 1.0, 1e-5);
    const SpreadRow& row = cb->rows[i];
    ASSERT_GE(row.count, 1);
    EXPECT_LE(row.first, i);
    // A row stores a contiguous window of partitions, which must include the partition itself.
    EXPECT_GE(row.first + row.count - 1, i);
    // Partition 0 may lie inside another partition's window, but its weight there must be exactly
    // zero.
    if (i > 0 && row.first == 0) {
      EXPECT_EQ(row.values[0], 0.0f);
    }
  }
}

TEST(SfbMapping, EnergyIsConservedAndSingleBandRule) {
  ConfPtr conf = MakeConf(44100, 64000, 1);
  ASSERT_TRUE(conf);
  for (int kind = 0; kind < 2; ++kind) {
    const AdaptParam* ad = conf->adaptParam[kind];
    float energy[MAX_CB], out[22];
    // Energy per line cycles through 1 to 5, so partition 7 gets three times its width; a flat
    // level could hide lines credited to the wrong partition.
    for (int p = 0; p < ad->partCount; ++p) energy[p] = static_cast<float>(ad->partWidth[p]) * (p % 5 + 1);
    DistributeToSfb(ad, energy, out);
    double total = 0, expect = 0;
    // The loop includes sfbCount because the band above the last sfb also receives energy.
    for (int s = 0; s <= ad->sfbCount; ++s) total += out[s];
    for (int p = 0; p < ad->partCount; ++p) expect += energy[p];
    // The first band starts half an FFT line in: partition 0 keeps half its energy.
    expect -= 0.5 * energy[0];
    EXPECT_NEAR(total, expect, 1e-3 * expect) << kind;
  }
  // Mean rule inside one partition: threshold x overlap / width + 1e-7; a silent band has ratio 1.
  AdaptParam ad = *conf->adaptParam[0];
  // Selects the mean rule on a copy, leaving the mode stored in conf as it was built.
  ad.cbMode = 0;
  float thr[MAX_CB], en[MAX_CB], spectrum[1024] = {0};
  for (int p = 0; p < ad.partCount; ++p) {
    thr[p] = 8.0f;
    en[p] = 0;
  }
  float st[22], se[22], sr[22];
  AdaptToSfb(&ad, thr, en, spectrum, ad.widths, st, se, sr);
  for (int s = 0; s <= ad.sfbCount; ++s) EXPECT_FLOAT_EQ(sr[s], 1.0f);
  // Long sfb 0 covers FFT lines [0.5, 4 x 512 / 576 + 0.5); partitions 0..4 are one line wide.
  const float hi = 4.0f * 512.0f / 576.0f + 0.5f;
  // Half of partition 0 gives 4, partitions 1 to 3 give 24, and the 0.0556 of partition 4 below hi
  // gives 0.444, about 28.444 in total.
  EXPECT_NEAR(st[0], 1e-7f + 8.0f * 0.5f + 8.0f * 3.0f + 8.0f * (hi - 4.0f), 1e-4);
}

TEST(SfbMapping, LargeMinimumRuleCountIsBounded) {
  ASSERT_EQ(uciInit(), 0);
  uciSetOption("CB_MODE", "1024");
  uciSetOption("CB_MODE_S", "256");
  ConfPtr conf = MakeConf(44100, 64000, 1);
  uciFree();
  ASSERT_TRUE(conf);
  // The requested counts are cut to the number of bands, 22 long and 13 short, including the one
  // above the last sfb.
  EXPECT_EQ(conf->adaptParam[0]->cbMode, 22);
  EXPECT_EQ(conf->adaptParam[1]->cbMode, 13);
}

}  // namespace
