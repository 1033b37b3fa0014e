/*
 * Builds the parameter set for one block kind: three tables are created, command-line options then
 * overwrite single words, and bandwidth and frequency limits are last turned into line numbers.
 * That order matters, because the line limits are derived from words the options may have changed.
 * AdjustLowpass works later on a finished long and short set together, moving their lowpass lines
 * to scalefactor-band borders and making them agree in frequency. It changes lowpassLine alone, so
 * the FFT line limits keep the values derived at creation.
 */
#include "encoder/core/psych/enc/common/psyparam.h"

#include <cfloat>
#include <cmath>

#include "encoder/core/cmdllib/uci.h"

namespace {

int32_t Near(double x) { return static_cast<int32_t>(x + 0.5); }

// name and help are indexed by block kind, 0 long and 1 short; range and target word are shared by
// both kinds.
struct FloatOption {
  const char* name[2];
  float min, max;
  int word;  // thrParam word, or 1000 + codParam word
  const char* help[2];
};

const FloatOption kFloatOptions[] = {
    {{"NMT", "NMT_S"}, 0, FLT_MAX, 86, {"Noise masking tone for long blocks", "Noise masking tone for short blocks"}},
    {{"TMN", "TMN_S"}, 0, FLT_MAX, 83, {"Tone masking noise for long blocks", "Tone masking noise for short blocks"}},
    {{"masklow", "masklow_S"}, 0, FLT_MAX, 54,
     {"slope of spreading function for low frequencies", "slope of spreading function for low frequencies"}},
    {{"maskhigh", "maskhigh_S"}, 0, FLT_MAX, 55,
     {"slope of spreading function for high frequencies", "slope of spreading function for high frequencies"}},
    {{"TONE_LIMIT_FREQ", "TONE_LIMIT_FREQ_S"}, 0, FLT_MAX, 0,
     {"Frequency limit for which tonality is computed", "Frequency limit for which tonality is computed"}},
    {{"TONE_COMB_LIMIT_FREQ", "TONE_COMB_LIMIT_FREQ_S"}, 0, FLT_MAX, 120,
     {"Frequency limit for which peak filter chaos method is calculated (only relevant for -CHAOS_METHOD 4)",
      "Frequency limit for which peak filter chaos method is calculated (only relevant for -CHAOS_METHOD_S 4)"}},
    {{"rpmin", "rpmin_s"}, 0, 1, 91,
     {"maximum preecho control impact (long blocks)", "maximum preecho control impact (short blocks)"}},
    {{"minBitSp", "minBitSp_s"}, 0, 10000, 1009,
     {"bitres tuning: minBitSpend long block ", "bitres tuning: minBitSpend  short block"}},
    {{"maxBitSp", "maxBitSp_s"}, 0, 10000, 1010,
     {"bitres tuning: maxBitSpend  long block", "bitres tuning: maxBitSpend short block"}},
};

const char kCbModeLong[] =
    "Normally, the mean threshold of all cb's, fitting into one sfb is used in the adapt-process. Under certain "
    "circumstances it makes sense to use the minimum instead in the low frequency region. This parameter controls "
    "the number of sfb's which do so.";

void ReadOptions(PsyParam* p, int kind, int fftLength) {
  float* thr = p->thrParam;
  float* cod = p->codParam;
  for (const FloatOption& o : kFloatOptions) {
    // Word 1009 selects cod[9], word 86 selects thr[86]. A new entry must stay below THR_WORDS, or
    // below 1000 + COD_WORDS.
    float* target = o.word >= 1000 ? &cod[o.word - 1000] : &thr[o.word];
    // The table value goes in as the start value and is written back, so it survives when the
    // option leaves v alone.
    float v = *target;
    uciGetFloat(o.name[kind], o.min, o.max, o.help[kind], "", &v);
    *target = v;
  }
  int32_t flag = 0;
  uciGetSwitch(kind == 0 ? "maskNoHole" : "maskNoHole_S",
               kind == 0 ? "no hole in spreading function for long blocks"
                         : "no hole in spreading function for short blocks",
               "disable the suspension hole in the spreading function", &flag);
  // The switch can set the word to 1 but not clear it: without the flag the table's own value
  // stays.
  if (flag) thr[53] = 1;
  // Integer settings live in float words, so they pass through an int32_t for the option call and
  // are stored back as float.
  int32_t iv = static_cast<int32_t>(thr[118]);
  uciGetInt(kind == 0 ? "CB_MODE" : "CB_MODE_S", 0, fftLength,
            kind == 0 ? "Number of sfb's where min. threshold is used in adapt (long)"
                      : "Number of sfb's where min. threshold is used in adapt (short)",
            kCbModeLong, &iv);
  thr[118] = static_cast<float>(iv);
  iv = static_cast<int32_t>(thr[119]);
  uciGetInt(kind == 0 ? "CHAOS_METHOD" : "CHAOS_METHOD_S", 0, 4,
            kind == 0 ? "chaos method for long blocks" : "chaos method for short blocks",
            kind == 0 ? "long block chaos method 0: euclidic dist., 1: fast euclidic dist., 2: peak filter, 3: fast "
                        "peak filter, 4: combination of 0 and 2"
                      : "short block chaos method 0: euclidic dist., 1: fast euclidic dist., 2: peak filter, 3: "
                        "fast peak filter, 4: combination of 0 and 2",
            &iv);
  thr[119] = static_cast<float>(iv);
  float rpre = 0;
  if (uciGetFloat(kind == 0 ? "rpre" : "rpre_s", 1, FLT_MAX,
                  kind == 0 ? "Preecho control ratio (long blocks)" : "Preecho control ratio (short blocks)", "",
                  &rpre) == UCI_OK) {
    // One ratio replaces the 25 separate words 92 to 116, and only on UCI_OK; otherwise the
    // individual table values must stay.
    for (int b = 0; b < 25; ++b) thr[92 + b] = rpre;
  }
  iv = static_cast<int32_t>(cod[1]);
  uciGetInt(kind == 0 ? "peMin" : "peMin_s", 0, 10000,
            kind == 0 ? "bitres tuning: pe Min long block " : "bitres tuning: pe Min short block ", "", &iv);
  cod[1] = static_cast<float>(iv);
  iv = static_cast<int32_t>(cod[2]);
  uciGetInt(kind == 0 ? "peMax" : "peMax_s", 0, 10000,
            kind == 0 ? "bitres tuning: pe Max long block " : "bitres tuning: pe Max short block ", "", &iv);
  cod[2] = static_cast<float>(iv);
  // The name has no short variant, so both block kinds read the same setting. AdjustLowpass aligns
  // the two kinds only when their bandwidths are equal.
  float bw = cod[0];
  uciGetFloat("bw", 0, 48000, "Encoder bandwidth", "", &bw);
  cod[0] = bw;
}

}  // namespace

// On success the caller owns *out and releases it with DeletePsyParam. After a failure past the
// null check *out is nullptr, and the returned error tells why.
ErrorInfo* CreatePsyParam(PsyParam** out, int32_t fftLength, int32_t granuleLines, float rate, int32_t bitrate,
                          int32_t stereo, int32_t blockType, int32_t complexMdct) {
  (void)complexMdct;
  (void)granuleLines;
  if (!out) return CreateError(__FILE__, __LINE__, "CreatePsyParam", "invalid function parameters");
  *out = nullptr;
  int kind;
  // Types 0, 1 and 3 share the long parameters. Mixed type 5 has no set of its own and ends in the
  // error branch; such blocks use the long and the short set side by side.
  if (blockType == 0 || blockType == 1 || blockType == 3) {
    kind = 0;
  } else if (blockType == 2) {
    kind = 1;
  } else {
    return CreateError(__FILE__, __LINE__, "CreatePsyParam", "invalid block type parameter");
  }
  PsyParam* p = static_cast<PsyParam*>(AlignedCalloc(1, sizeof(PsyParam), __FILE__, __LINE__));
  if (!p) return CreateError(__FILE__, __LINE__, "CreatePsyParam", "out of memory");
  p->sampleRate = rate;
  p->bitrate = bitrate;
  p->halfFftLength = fftLength / 2;
  p->sfbParam = CreateSfbParam(kind, rate);
  p->thrParam = CreateThrParam(kind, bitrate, stereo);
  // A negative bitrate would become a huge unsigned number in the cast, so it is treated as having
  // no parameter set.
  p->codParam = bitrate >= 0 ? CreateCodParam(kind, static_cast<uint32_t>(bitrate), rate, stereo) : nullptr;
  const char* message = nullptr;
  // All three tables are requested before this test, so the message names the first missing one
  // even if several failed.
  if (!p->sfbParam) {
    message = "error initializing sfbParam";
  } else if (!p->thrParam) {
    message = "error initializing thrParam";
  } else if (!p->codParam) {
    message =
        "error initializing codParam: no parameter set found for this combination of bit rate, sample rate and "
        "channel mode";
  }
  if (message) {
    DeletePsyParam(p);
    return CreateError(__FILE__, __LINE__, "CreatePsyParam", "%s", message);
  }
  ReadOptions(p, kind, fftLength);
  const int32_t L = p->sfbParam[SFB_LINES];
  const int32_t H = p->halfFftLength;
  const double bw = p->codParam[0];
  // Maps bandwidth to a block line, cutting down: 16000 Hz at a rate of 44100 with 576 lines is
  // 417.96, hence 417.
  p->lowpassLine = static_cast<int32_t>(L * 2.0 * bw / rate);
  if (p->lowpassLine > L) p->lowpassLine = L;
  // The upper limit is raised when the bandwidth reaches beyond it, at most to L, and is not
  // lowered for a smaller bandwidth.
  if (bw > p->sfbParam[SFB_UPPER] * (rate / 2.0) / L) {
    int32_t upper = Near(bw / (rate / 2.0) * L);
    p->sfbParam[SFB_UPPER] = upper > L ? L : upper;
  }
  const int32_t a = Near(static_cast<double>(p->sfbParam[SFB_UPPER]) * H / L);
  const int32_t b = Near(static_cast<double>(p->lowpassLine) * H / L);
  p->highestFftLine = a < b ? a : b;
  // Both tonality limits are frequencies in the table. They become FFT lines here and are capped
  // at highestFftLine, so no tonality range extends past the analysed spectrum.
  const int32_t tl = Near(p->thrParam[0] * 2.0 / rate * H);
  p->toneLimitLine = tl < p->highestFftLine ? tl : p->highestFftLine;
  const int32_t tc = Near(p->thrParam[120] * 2.0 / rate * H);
  p->toneCombLine = tc < p->highestFftLine ? tc : p->highestFftLine;
  *out = p;
  return nullptr;
}

// Accepts nullptr. The tables go first because their pointers are stored in the struct freed last.
void DeletePsyParam(PsyParam* param) {
  if (!param) return;
  AlignedFree(param->thrParam);
  AlignedFree(param->sfbParam);
  AlignedFree(param->codParam);
  AlignedFree(param);
}

// Returns an index into offsets, not a line. offsets must ascend and hold count + 1 entries, the
// last standing for rate / 2. A tie goes to the lower border: with offsets 0, 4, 8 and e = 6 the
// result is 1.
int32_t FindNearestSfbBorder(float frequency, float rate, int32_t count, const int32_t* offsets) {
  const int32_t e = Near(offsets[count] * 2.0 / rate * frequency);
  if (e >= offsets[count]) return count;
  int32_t i = 0;
  while (i + 1 < count && offsets[i + 1] <= e) ++i;
  return (offsets[i + 1] - e < e - offsets[i]) ? i + 1 : i;
}

// Takes the same table as FindNearestSfbBorder but does not round up to the next border: with
// offsets 0, 4, 8 and e = 7 it returns 1, where the nearest search returns 2.
int32_t FindSfbBorderBelow(float frequency, float rate, int32_t count, const int32_t* offsets) {
  const int32_t e = Near(offsets[count] * 2.0 / rate * frequency);
  if (e >= offsets[count]) return count;
  int32_t i = 0;
  while (i + 1 < count && offsets[i + 1] <= e) ++i;
  return i;
}

namespace {

// Relative distance between the line's frequency and bw; bw must not be zero.
double BorderError(int32_t line, double delta, double bw) { return std::fabs(line * delta - bw) / bw; }

// The border line chosen for frequency f, or -1; *error gets its error.
int32_t ChooseBorder(const PsyParam* p, double f, double bw, double limitNear, double limitBelow, double* error) {
  // Searched over every band including the one above the last sfb, so that
  // offsets[n] is the lines per block and frequencies map onto lines.
  const int32_t n = p->sfbParam[SFB_COUNT] + 1;
  const int32_t* off = p->sfbParam + SFB_OFFSETS;
  // Width of one line in Hz, for example 22050 / 576 = 38.28.
  const double delta = 0.5 * p->sampleRate / p->sfbParam[SFB_LINES];
  int32_t line = off[FindNearestSfbBorder(static_cast<float>(f), p->sampleRate, n, off)];
  double err = BorderError(line, delta, bw);
  // The nearest border has to meet the tighter limit. Failing that, the border below is tried
  // against the wider one, and -1 reports that neither fits.
  if (err > limitNear) {
    line = off[FindSfbBorderBelow(static_cast<float>(f), p->sampleRate, n, off)];
    err = BorderError(line, delta, bw);
    if (err > limitBelow) line = -1;
  }
  *error = err;
  return line;
}

}  // namespace

// Works in two steps: each set is first snapped to a border of its own, then the two lines are
// reconciled. Both sets must be complete.
void AdjustLowpass(float rate, PsyParam* longParam, PsyParam* shortParam) {
  (void)rate;
  PsyParam* kinds[2] = {longParam, shortParam};
  for (PsyParam* p : kinds) {
    const double bw = p->codParam[0];
    // BorderError divides by the bandwidth, so a set without a positive one ends the whole
    // adjustment.
    if (bw <= 0) return;
    double err = 0;
    const int32_t line = ChooseBorder(p, bw, bw, 0.025, 0.05, &err);
    // Without a border within 2.5 % (nearest) or 5 % (below), the line derived from the bandwidth
    // stays.
    if (line >= 0) p->lowpassLine = line;
  }
  const double bwl = longParam->codParam[0];
  const double bws = shortParam->codParam[0];
  if (bwl != bws) return;
  // One short line is three times as wide as a long one, which is why lines convert by a factor of
  // 3 below.
  const double dl = 0.5 * longParam->sampleRate / 576;
  const double ds = 0.5 * shortParam->sampleRate / 192;
  double ga = 0, gb = 0;
  // a: the short border nearest to the long lowpass frequency; b the reverse.
  const int32_t a = ChooseBorder(shortParam, longParam->lowpassLine * dl, bws, 0.025, 1e30, &ga);
  const int32_t b = ChooseBorder(longParam, shortParam->lowpassLine * ds, bwl, 0.025, 1e30, &gb);
  if (ga > gb) {
    longParam->lowpassLine = gb <= 0.05 ? b : 3 * shortParam->lowpassLine;
  } else {
    shortParam->lowpassLine = ga <= 0.05 ? a : longParam->lowpassLine / 3;
  }
}
