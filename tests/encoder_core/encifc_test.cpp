// Encoder interface, first part: the parameter block, the configuration
// check with every row of both rate tables, the SIMD switch and the
// interface start.
#include "encoder/wrappers/enc/l3/encifc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "encoder_core/encoder_test_util.h"

namespace {

// The message of a returned chain ("" for success); frees the chain.
std::string Message(ErrorInfo* e) {
  // A null chain means success, so the empty string doubles as the passing value in the
  // comparisons below.
  if (!e) return "";
  std::string m = e->message ? e->message : "(no message)";
  // The text was copied into m first, because the chain owns the message and reading it after this
  // call would touch freed memory. The caller's pointer is dead from here on, so tests that need
  // other fields keep the chain themselves.
  FreeEncoderError(e);
  return m;
}

InputFormat Format(float rate) { return InputFormat{2, rate, 1, 32768.0f, nullptr}; }

// Expected outcome for one band of bitrates. A row holds from minBitrate to one below the next
// row's minBitrate, and the last row ends at 320000. lowest and highest are an inclusive range for
// rates derived from the input; def applies when none fits. intensity, midSide and fullSearch are
// 0 or 1.
struct Row {
  int32_t minBitrate;
  float lowest, def, highest;
  int32_t intensity, midSide, fullSearch;
};
// Rows must stay in ascending order of minBitrate, since the tests take the end of a row from the
// start of its successor. The last row covers the single bitrate 320000, so the row before it ends
// at 319999.
const Row kMono[] = {
    {8000, 8000, 8000, 11025, 0, 0, 1},    {16000, 11025, 16000, 16000, 0, 0, 1},
    {24000, 16000, 16000, 24000, 0, 0, 1}, {32000, 22050, 22050, 24000, 0, 0, 1},
    {40000, 22050, 22050, 24000, 0, 0, 1}, {48000, 22050, 32000, 44100, 0, 0, 0},
    {64000, 32000, 44100, 48000, 0, 0, 0}, {320000, 32000, 44100, 48000, 0, 0, 0},
};
// The same ordering rule holds here. Stereo starts at 20000, which is why the refusal test expects
// an error for 8000 and 19999 with two channels.
const Row kStereo[] = {
    {20000, 8000, 11025, 12000, 1, 1, 1},  {24000, 11025, 11025, 12000, 1, 1, 1},
    {32000, 11025, 16000, 16000, 1, 1, 1}, {40000, 22050, 22050, 24000, 1, 1, 1},
    {48000, 22050, 22050, 24000, 1, 1, 1}, {64000, 22050, 22050, 24000, 1, 1, 1},
    {80000, 22050, 22050, 32000, 1, 1, 0}, {96000, 32000, 32000, 44100, 1, 1, 0},
    {112000, 32000, 44100, 48000, 0, 1, 0}, {160000, 32000, 44100, 48000, 0, 0, 0},
    {320000, 32000, 48000, 48000, 0, 0, 0},
};

// The initializer is positional and depends on the member order of EncoderParams; only the two
// values under test are then set by name.
EncoderParams Params(int32_t quality, int32_t noIntensity = 0) {
  EncoderParams p{9, 0, 0.0f, 0, 0, 1, 0, 0};
  p.quality = quality;
  p.noIntensity = noIntensity;
  return p;
}

// Checks one row at its first and last bitrate.
void CheckRow(int32_t channels, const Row& row, int32_t lastBitrate) {
  for (int32_t bitrate : {row.minBitrate, lastBitrate}) {
    // These values sit on both sides of the limits for the Huffman search: below 3 it is off, from
    // 3 to 7 the row decides, and above 7 it is on.
    for (int32_t quality : {0, 2, 3, 5, 7, 8, 9}) {
      for (int32_t noIntensity : {0, 1}) {
        // An input rate no divisor maps into a table: the default rate stays.
        const InputFormat in = Format(44101.0f);
        EncoderConfig c{};
        c.channels = channels;
        c.bitrate = bitrate;
        // A flag is set beforehand so that the comparison below shows that the check replaces
        // stereoFlags and does not merely add bits.
        c.stereoFlags = STEREO_DUAL;
        const EncoderParams p = Params(quality, noIntensity);
        // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
        // row.
        ASSERT_EQ(Message(CheckEncoderConfig(&in, &c, &p)), "") << channels << " ch " << bitrate;
        EXPECT_EQ(c.sampleRate, row.def) << channels << " ch " << bitrate;
        // Bit 2 is intensity and bit 1 is mid/side. noIntensity masks the first only: the 96000
        // stereo row gives 3 without it and 1 with it.
        EXPECT_EQ(c.stereoFlags, (row.intensity && !noIntensity ? 2 : 0) | (row.midSide ? 1 : 0))
            << channels << " ch " << bitrate;
        EXPECT_EQ(c.fullHuffmanSearch, quality < 3 ? 0 : (quality <= 7 ? row.fullSearch : 1))
            << channels << " ch " << bitrate << " q" << quality;
        EXPECT_EQ(c.bitrate, bitrate);
        EXPECT_EQ(c.channels, channels);
      }
    }
    // The lowest and highest rates of the row are reached from inputs at
    // whole multiples of them (quality 6 and below).
    for (float target : {row.lowest, row.highest}) {
      // The products stay exact in a float, so dividing by d gives the target back without a
      // remainder.
      for (int32_t d : {1, 2, 3, 4}) {
        const InputFormat in = Format(target * d);
        EncoderConfig c{};
        c.channels = channels;
        c.bitrate = bitrate;
        // 6 is the highest quality at which the rate is still derived from the input; from 7 on
        // the default would hide the search.
        const EncoderParams p = Params(6);
        ASSERT_EQ(Message(CheckEncoderConfig(&in, &c, &p)), "");
        // The first divisor whose rate lies in the row's range wins.
        float expected = row.def;
        const float isoRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        // Divisors are tried upwards, so the highest fitting rate wins, which need not be the
        // target. In the 112000 stereo row, target 32000 with d = 3 gives an input of 96000;
        // divisor 2 already yields 48000, which is in range, so 48000 is expected.
        for (int32_t e = 1; e <= 6; ++e) {
          const float cand = std::trunc(target * d / e);
          bool iso = false;
          for (float r : isoRates) iso = iso || r == cand;
          // Multiplying back rejects divisions with a remainder: 32000 / 3 truncates to 10666, and
          // 3 * 10666 is 31998. The rate must also be in the row's range and in the list above.
          if (cand >= row.lowest && cand <= row.highest && e * cand == target * d && iso) {
            expected = cand;
            break;
          }
        }
        EXPECT_EQ(c.sampleRate, expected) << channels << " ch " << bitrate << " from " << target * d;
        // With d = 1 the input already is a rate of the row, so the result must be the target
        // itself, whatever the search above computed.
        if (d == 1) {
          EXPECT_EQ(c.sampleRate, target);
        }
      }
    }
  }
}

}  // namespace

TEST(CheckEncoderConfig, EveryMonoRow) {
  const size_t n = sizeof kMono / sizeof kMono[0];
  // The last bitrate of a row is one below the next row's start: the first row is checked at 8000
  // and 15999.
  for (size_t i = 0; i < n; ++i) CheckRow(1, kMono[i], i + 1 < n ? kMono[i + 1].minBitrate - 1 : 320000);
}

TEST(CheckEncoderConfig, EveryStereoRow) {
  const size_t n = sizeof kStereo / sizeof kStereo[0];
  for (size_t i = 0; i < n; ++i) CheckRow(2, kStereo[i], i + 1 < n ? kStereo[i + 1].minBitrate - 1 : 320000);
}

TEST(CheckEncoderConfig, OutputRateExamples) {
  // Fixed results that do not depend on the search in CheckRow. For example, stereo 64000 allows
  // 22050 to 24000, so an input of 48000 is halved to 24000 at quality 5, while quality 9 takes
  // the default 22050.
  struct Case {
    int32_t channels, bitrate;
    float input;
    int32_t quality;
    float rate;
  } cases[] = {
      {1, 16000, 44100, 6, 11025},   // 14700 is in range but no ISO rate; 11025 is
      {1, 16000, 44100, 7, 16000},   // above quality 6: the default
      {1, 16000, 44100, 0, 11025},
      {2, 128000, 44100, 5, 44100},
      {2, 128000, 96000, 5, 48000},
      {2, 64000, 44100, 5, 22050},
      {2, 64000, 48000, 5, 24000},
      {2, 64000, 48000, 9, 22050},
      {1, 8000, 32000, 0, 8000},
      {1, 8000, 44100, 4, 11025},
      {2, 320000, 44100, 0, 44100},  // within 32000..48000, though the default is 48000
      {2, 320000, 44100, 7, 48000},
      {2, 20000, 24000, 6, 12000},
  };
  for (const auto& c : cases) {
    const InputFormat in = Format(c.input);
    EncoderConfig cfg{};
    cfg.channels = c.channels;
    cfg.bitrate = c.bitrate;
    const EncoderParams p = Params(c.quality);
    ASSERT_EQ(Message(CheckEncoderConfig(&in, &cfg, &p)), "");
    EXPECT_EQ(cfg.sampleRate, c.rate) << c.channels << " ch " << c.bitrate << " from " << c.input << " q" << c.quality;
  }
  // Without a parameter block the defaults hold (quality 9).
  const InputFormat in = Format(44100);
  EncoderConfig cfg{};
  cfg.channels = 1;
  cfg.bitrate = 16000;
  ASSERT_EQ(Message(CheckEncoderConfig(&in, &cfg, nullptr)), "");
  // At quality 6 or below this input would give 11025, as in the table above, so 16000 shows that
  // a null block is not treated as a low quality.
  EXPECT_EQ(cfg.sampleRate, 16000.0f);
  EXPECT_EQ(cfg.fullHuffmanSearch, 1);
}

TEST(CheckEncoderConfig, Refusals) {
  // The limits 8000 and 320000 are themselves allowed, so the first cases lie just outside them.
  // Stereo at 8000 passes that limit but lies below the first stereo row, hence its different
  // message.
  struct Case {
    int32_t channels, bitrate;
    const char* message;
  } cases[] = {
      {2, 7999, "bitrates < 8000 not supported by ISO MPEG Layer-3"},
      {1, -5, "bitrates < 8000 not supported by ISO MPEG Layer-3"},
      {2, 320001, "bitrates > 320000 not supported by ISO MPEG Layer-3"},
      {2, 8000, "bitrate invalid for this mode"},
      {2, 19999, "bitrate invalid for this mode"},
      {3, 128000, "wrong number of channels on input"},
      {0, 128000, "wrong number of channels on input"},
  };
  for (const auto& c : cases) {
    const InputFormat in = Format(44100);
    EncoderConfig cfg{};
    cfg.channels = c.channels;
    cfg.bitrate = c.bitrate;
    EXPECT_EQ(Message(CheckEncoderConfig(&in, &cfg, nullptr)), c.message) << c.channels << " " << c.bitrate;
  }
  EncoderConfig cfg{};
  const InputFormat in = Format(44100);
  // The input format and the configuration are both required; only the parameter block may be
  // null.
  EXPECT_EQ(Message(CheckEncoderConfig(nullptr, &cfg, nullptr)), "invalid function parameter");
  EXPECT_EQ(Message(CheckEncoderConfig(&in, nullptr, nullptr)), "invalid function parameter");
  // Input rates that are no number keep the default rate.
  for (float bad : {NAN, INFINITY, -44100.0f, 0.0f}) {
    const InputFormat odd = Format(bad);
    EncoderConfig c{};
    c.channels = 2;
    c.bitrate = 128000;
    ASSERT_EQ(Message(CheckEncoderConfig(&odd, &c, nullptr)), "");
    EXPECT_EQ(c.sampleRate, 44100.0f);
  }
  // Errors carry the interface module.
  EncoderConfig c{};
  c.channels = 2;
  c.bitrate = 1;
  // The chain is kept instead of going through Message, because its file field is checked; it must
  // then be freed by hand.
  ErrorInfo* e = CheckEncoderConfig(&in, &c, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->file, "encifc");
  FreeEncoderError(e);
}

TEST(EncoderParams, DefaultsAndSettingById) {
  EncoderParams* p = nullptr;
  ASSERT_EQ(Message(CreateEncoderParams(&p)), "");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->quality, 9);
  EXPECT_EQ(p->noIntensity, 0);
  EXPECT_EQ(p->bandwidth, 0.0f);
  EXPECT_EQ(p->unused, 0);
  EXPECT_EQ(p->paddingMode, 0);
  EXPECT_EQ(p->useOptions, 1);
  EXPECT_EQ(p->headerFlags, 0);
  EXPECT_EQ(p->emphasis, 0);

  // Values are passed by address and the id decides the type that is read: a float for the
  // bandwidth, an int32_t for the others that read one.
  const int32_t five = 5, two = 2, six = 6, three = 3;
  const float bw = 15000.5f;
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_QUALITY, &five)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_PADDING, &two)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_HEADER_FLAGS, &six)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_EMPHASIS, &three)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_BANDWIDTH, &bw)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_NO_INTENSITY, nullptr)), "");   // stores 1, reads nothing
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_UNUSED, nullptr)), "");
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_CALLER_OPTIONS, &five)), "");  // stores 0
  // All fields are compared after the last call, so a setter that wrote into another one's field
  // would show.
  EXPECT_EQ(p->quality, 5);
  EXPECT_EQ(p->paddingMode, 2);
  EXPECT_EQ(p->headerFlags, 6);
  EXPECT_EQ(p->emphasis, 3);
  EXPECT_EQ(p->bandwidth, 15000.5f);
  EXPECT_EQ(p->noIntensity, 1);
  EXPECT_EQ(p->unused, 1);
  EXPECT_EQ(p->useOptions, 0);
  const int32_t wild = 1234;  // not range-checked here
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_QUALITY, &wild)), "");
  EXPECT_EQ(p->quality, 1234);

  // The value pointer is valid here, so the refusal comes from the id alone.
  for (int32_t id : {1, 9, 10, -1, 1000}) {
    EXPECT_EQ(Message(SetEncoderParam(p, id, &five)), "invalid function parameter") << id;
  }
  // Ids that read a value need a pointer, unlike ENC_PARAM_NO_INTENSITY above.
  EXPECT_EQ(Message(SetEncoderParam(p, ENC_PARAM_QUALITY, nullptr)), "invalid function parameter");
  EXPECT_EQ(Message(SetEncoderParam(nullptr, ENC_PARAM_QUALITY, &five)), "invalid function parameter");
  // The refused calls must leave the earlier value in place.
  EXPECT_EQ(p->quality, 1234);
  DeleteEncoderParams(p);
  DeleteEncoderParams(nullptr);
}

TEST(EncoderParams, NoIntensityClearsTheIntensityFlag) {
  const InputFormat in = Format(44100);
  EncoderConfig c{};
  c.channels = 2;
  c.bitrate = 96000;
  EncoderParams p = Params(9);
  ASSERT_EQ(Message(CheckEncoderConfig(&in, &c, &p)), "");
  EXPECT_EQ(c.stereoFlags, STEREO_MS | STEREO_INTENSITY);
  p.noIntensity = 1;
  // The same configuration is used again with both flags still set from the first call, so the
  // check has to work them out afresh.
  ASSERT_EQ(Message(CheckEncoderConfig(&in, &c, &p)), "");
  EXPECT_EQ(c.stereoFlags, STEREO_MS);
}

TEST(EncoderInterface, VersionCheckAndSimdSwitch) {
  // The calls below change the process-wide switch; the guard puts the old value back so that
  // later tests do not run with the 7 stored at the end.
  enctest::SimdScope keep(0);
  int32_t engine = 0;
  EXPECT_EQ(Message(InitEncoderInterface(0x01000000, &engine)),
            "mismatch between encoder interface version and client version");
  // The engine version is reported even when the client is refused, while the SIMD switch stays
  // untouched.
  EXPECT_EQ(engine, 0x02070001);
  EXPECT_EQ(SimdEnabled, 0);
  EXPECT_EQ(Message(InitEncoderInterface(0x02080000, nullptr)),
            "mismatch between encoder interface version and client version");
  // Only the upper half, 0x0207, has to match; the lower half may be anything from 0000 to FFFF in
  // these cases.
  for (int32_t client : {0x02070000, 0x02070001, 0x0207FFFF}) {
    // Cleared on each pass, so that the 1 below must come from this call.
    SimdEnabled = 0;
    EXPECT_EQ(Message(InitEncoderInterface(client, &engine)), "") << std::hex << client;
    EXPECT_EQ(SimdEnabled, 1);  // this machine runs SSE
  }
  EXPECT_EQ(Message(SetSimdUsage(0)), "");
  EXPECT_EQ(SimdEnabled, 0);
  EXPECT_EQ(Message(SetSimdUsage(7)), "");
  // The value is stored as given and not reduced to 1.
  EXPECT_EQ(SimdEnabled, 7);
}
