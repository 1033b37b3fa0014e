// Option registry: typed getters, ranges and result codes, the registry's
// life cycle, and parsing that does not follow the process locale.
#include "encoder/core/cmdllib/uci.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// Opens the registry for one test and frees it afterwards.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(uciInit(), UCI_OK); }
  void TearDown() override { uciFree(); }
};

}  // namespace

TEST_F(Registry, IntegerGetterCasesAndCodes) {
  struct Case {
    const char* value;
    int32_t min, max;
    int32_t result;
    int32_t out;  // the output, starting at 400
  } cases[] = {
      {"2000", 1, 1000, UCI_RANGE_FAILED, 400},  // out of range: default kept
      {"0x20", 1, 1000, UCI_OK, 32},             // hexadecimal
      {"040", 1, 1000, UCI_OK, 32},              // octal
      {"-7", -10, 10, UCI_OK, -7},
      {"+9", 0, 10, UCI_OK, 9},
      {"14", 1, 1000, UCI_OK, 14},
      {"  14", 1, 1000, UCI_OK, 14},             // leading blanks: one number
      {"14  ", 1, 1000, UCI_OK, 14},
      {"12abc", 1, 1000, UCI_OK, 12},            // up to the first non-digit
      {"09", 0, 100, UCI_OK, 0},                 // octal stops at 9
      {"2 3", 0, 3, UCI_TOO_MANY, 2},            // the first piece is taken
      {"", 0, 3, UCI_TOO_FEW, 400},              // empty: nothing converted
      {"   ", 0, 3, UCI_TOO_FEW, 400},
      {"-5000000000", 0, 0, UCI_RANGE_FAILED, 400},  // no range, but no int32 either
      {"123456", 0, 0, UCI_OK, 123456},          // min == max: no range check
      {"99999999999999999999999", 1, 1000, UCI_RANGE_FAILED, 400},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "opt" + std::to_string(i++);
    ASSERT_EQ(uciSetOption(name.c_str(), c.value), UCI_OK);
    int32_t out = 400;
    EXPECT_EQ(uciGetInt(name.c_str(), c.min, c.max, "help", "long help", &out), c.result) << '"' << c.value << '"';
    EXPECT_EQ(out, c.out) << '"' << c.value << '"';
    if (i == 20) break;
  }
}

TEST_F(Registry, ARangeFailureMarksTheEntryForLaterReads) {
  ASSERT_EQ(uciSetOption("mol", "2000"), UCI_OK);
  int32_t mol = 400;
  EXPECT_EQ(uciGetIntArray("mol", 1, 1, 1000, "max outer loops", "", &mol), UCI_RANGE_FAILED);
  EXPECT_EQ(mol, 400);
  mol = 7;
  // Even a range that would admit the value: the entry stays failed.
  EXPECT_EQ(uciGetIntArray("mol", 1, 1, 5000, "max outer loops", "", &mol), UCI_RANGE_FAILED);
  EXPECT_EQ(mol, 7);
}

TEST_F(Registry, ArraysTakeTheirPiecesInOrder) {
  uciSetOption("three", "1 2 3");
  uciSetOption("two", "4 5");
  uciSetOption("bad", "1 99 3");
  int32_t v[3] = {-1, -1, -1};
  EXPECT_EQ(uciGetIntArray("three", 3, 0, 10, "", "", v), UCI_OK);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
  int32_t w[3] = {-1, -1, -1};
  EXPECT_EQ(uciGetIntArray("two", 3, 0, 10, "", "", w), UCI_TOO_FEW);
  EXPECT_EQ(w[0], 4);  // every piece present is taken
  EXPECT_EQ(w[1], 5);
  EXPECT_EQ(w[2], -1);
  int32_t b[3] = {-1, -1, -1};
  EXPECT_EQ(uciGetIntArray("bad", 3, 0, 10, "", "", b), UCI_RANGE_FAILED);
  EXPECT_EQ(b[0], 1);  // taken before the failure
  EXPECT_EQ(b[1], -1);
  EXPECT_EQ(b[2], -1);
  float f[2] = {0, 0};
  uciSetOption("pair", "0.5 0.25");
  EXPECT_EQ(uciGetFloatArray("pair", 2, 0.0f, 1.0f, "", "", f), UCI_OK);
  EXPECT_EQ(f[0], 0.5f);
  EXPECT_EQ(f[1], 0.25f);
}

TEST_F(Registry, FloatGetterCasesAndCodes) {
  struct Case {
    const char* value;
    float min, max;
    int32_t result;
    float out;  // starting at -1
  } cases[] = {
      {"16000", 0.0f, 48000.0f, UCI_OK, 16000.0f},
      {"1.5e3", 0.0f, FLT_MAX, UCI_OK, 1500.0f},
      {"  0.75", 0.0f, 1.0f, UCI_OK, 0.75f},
      {".5", 0.0f, 1.0f, UCI_OK, 0.5f},
      {"-0.25", -1.0f, 1.0f, UCI_OK, -0.25f},
      {"1.5x", 0.0f, 2.0f, UCI_OK, 1.5f},
      {"1,5", 0.0f, 2.0f, UCI_OK, 1.0f},   // a comma ends the number
      {"48001", 0.0f, 48000.0f, UCI_RANGE_FAILED, -1.0f},
      {"0.5", 1.0f, FLT_MAX, UCI_RANGE_FAILED, -1.0f},  // always range-checked
      {"nan", 0.0f, FLT_MAX, UCI_RANGE_FAILED, -1.0f},
      {"1e60", 0.0f, FLT_MAX, UCI_RANGE_FAILED, -1.0f},
      {"1e-60", 0.0f, FLT_MAX, UCI_OK, 0.0f},
      {"3 4", 0.0f, 10.0f, UCI_TOO_MANY, 3.0f},
      {"", 0.0f, 10.0f, UCI_TOO_FEW, -1.0f},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(i++);
    uciSetOption(name.c_str(), c.value);
    float out = -1.0f;
    EXPECT_EQ(uciGetFloat(name.c_str(), c.min, c.max, "", "", &out), c.result) << '"' << c.value << '"';
    EXPECT_EQ(out, c.out) << '"' << c.value << '"';
  }
}

TEST_F(Registry, SwitchesAndOptionsNeverSet) {
  uciSetOption("hfs", "");
  uciSetOption("mixed", "yes");
  int32_t flag = 7;
  EXPECT_EQ(uciGetSwitch("hfs", "huffman full search", "", &flag), UCI_OK);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(uciGetSwitch("mixed", "Use mixed blocks", "", &flag), UCI_TOO_MANY);
  EXPECT_EQ(flag, 1);  // on all the same
  EXPECT_EQ(uciGetSwitch("cst", "", "", &flag), UCI_NOT_SET);
  EXPECT_EQ(flag, 0);
  int32_t amp = 1;
  EXPECT_EQ(uciGetInt("amp", 0, 3, "amplify mode", "", &amp), UCI_NOT_SET);
  EXPECT_EQ(amp, 1);
  float bw = 3.0f;
  EXPECT_EQ(uciGetFloat("bw", 0.0f, 48000.0f, "Encoder bandwidth", "", &bw), UCI_NOT_SET);
  EXPECT_EQ(bw, 3.0f);
}

TEST_F(Registry, TheFirstOfTwoEntriesWinsAndNamesCompareOver100Characters) {
  uciSetOption("amp", "2");
  uciSetOption("amp", "3");
  int32_t amp = 0;
  EXPECT_EQ(uciGetInt("amp", 0, 3, "", "", &amp), UCI_OK);
  EXPECT_EQ(amp, 2);
  const std::string stem(100, 'n');
  uciSetOption((stem + "a").c_str(), "5");
  int32_t v = 0;
  EXPECT_EQ(uciGetInt((stem + "b").c_str(), 0, 10, "", "", &v), UCI_OK);
  EXPECT_EQ(v, 5);
}

TEST_F(Registry, The21stOptionIsIgnored) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(uciSetOption(("o" + std::to_string(i)).c_str(), "1"), UCI_OK);
  EXPECT_EQ(uciSetOption("late", "1"), UCI_OK);
  int32_t v = 0;
  EXPECT_EQ(uciGetInt("late", 0, 0, "", "", &v), UCI_NOT_SET);
  EXPECT_EQ(uciGetInt("o19", 0, 0, "", "", &v), UCI_OK);
  EXPECT_EQ(uciSetOption(nullptr, "1"), UCI_OK);  // ignored
}

TEST(RegistryLifecycle, ClosedRegistryFindsNothingAndDropsSettings) {
  int32_t v = 3;
  EXPECT_EQ(uciSetOption("amp", "1"), UCI_OK);  // dropped
  EXPECT_EQ(uciGetInt("amp", 0, 3, "", "", &v), UCI_NOT_SET);
  EXPECT_EQ(v, 3);
  int32_t flag = 1;
  EXPECT_EQ(uciGetSwitch("amp", "", "", &flag), UCI_NOT_SET);
  EXPECT_EQ(flag, 0);
  uciFree();  // closing a closed registry is harmless
}

TEST(RegistryLifecycle, OpeningAnOpenRegistryFreesAndClosesIt) {
  ASSERT_EQ(uciInit(), UCI_OK);
  uciSetOption("mol", "14");
  EXPECT_EQ(uciInit(), UCI_OUT_OF_MEMORY);
  int32_t mol = 400;
  EXPECT_EQ(uciGetInt("mol", 1, 1000, "", "", &mol), UCI_NOT_SET);  // nothing stale
  EXPECT_EQ(mol, 400);
  ASSERT_EQ(uciInit(), UCI_OK);  // closed: opens again, empty
  EXPECT_EQ(uciGetInt("mol", 1, 1000, "", "", &mol), UCI_NOT_SET);
  for (int i = 0; i < 20; ++i) uciSetOption(("o" + std::to_string(i)).c_str(), "1");
  uciFree();
  ASSERT_EQ(uciInit(), UCI_OK);  // a new lifetime counts its own 20
  EXPECT_EQ(uciSetOption("fresh", "2"), UCI_OK);
  EXPECT_EQ(uciGetInt("fresh", 0, 5, "", "", &mol), UCI_OK);
  EXPECT_EQ(mol, 2);
  uciFree();
}

TEST(RegistryLocale, NumbersReadTheSameUnderADecimalCommaLocale) {
  // scripts/install-deps.sh generates this locale.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 is not installed";
  // The locale is in force: the C library now reads a comma.
  EXPECT_EQ(std::strtod("0,5", nullptr), 0.5);
  ASSERT_EQ(uciInit(), UCI_OK);
  uciSetOption("rpmin", "0.5");
  uciSetOption("TMN", "29.5e0");
  uciSetOption("comma", "0,5");
  float rpmin = -1.0f, tmn = -1.0f, comma = -1.0f;
  EXPECT_EQ(uciGetFloat("rpmin", 0.0f, 1.0f, "", "", &rpmin), UCI_OK);
  EXPECT_EQ(uciGetFloat("TMN", 0.0f, FLT_MAX, "", "", &tmn), UCI_OK);
  EXPECT_EQ(uciGetFloat("comma", 0.0f, 1.0f, "", "", &comma), UCI_OK);
  uciFree();
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(rpmin, 0.5f);
  EXPECT_EQ(tmn, 29.5f);
  EXPECT_EQ(comma, 0.0f);  // the comma ends the number, as in any locale
}
