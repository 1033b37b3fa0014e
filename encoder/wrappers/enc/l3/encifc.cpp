/*
 * Turns a wanted bitrate and channel count into an output rate, stereo flags and a search flag,
 * and manages parameter blocks and the process-wide SIMD switch. CheckEncoderConfig rejects what
 * the rate tables cannot serve, picks one row by bitrate, then lets the quality setting decide how
 * far the input rate and the row's tools count. A parameter block starts from defaults and is
 * changed one field at a time by id. The version check also switches SIMD on.
 */
#include "encoder/wrappers/enc/l3/encifc.h"

#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

constexpr const char* kModule = "wrappers/enc/l3/encifc";

// One row of the output-rate tables: from this bitrate on, the rates a
// stream may have and the coding tools it may use.
struct RateRow {
  int32_t minBitrate;
  float lowestRate, defaultRate, highestRate;
  int32_t intensity, midSide, fullSearch;
};

const RateRow kMonoRows[] = {
    {8000, 8000, 8000, 11025, 0, 0, 1},      {16000, 11025, 16000, 16000, 0, 0, 1},
    {24000, 16000, 16000, 24000, 0, 0, 1},   {32000, 22050, 22050, 24000, 0, 0, 1},
    {40000, 22050, 22050, 24000, 0, 0, 1},   {48000, 22050, 32000, 44100, 0, 0, 0},
    {64000, 32000, 44100, 48000, 0, 0, 0},   {320000, 32000, 44100, 48000, 0, 0, 0},
    {320001, 0, 0, 0, 0, 0, 0},
};
// Rows ascend by minBitrate, as PickRow needs. The zero default rate in the first row makes stereo
// from 8000 to 19999 bit/s invalid; the last row lies above the 320000 limit that
// CheckEncoderConfig tests first.
const RateRow kStereoRows[] = {
    {8000, 0, 0, 0, 0, 0, 0},                {20000, 8000, 11025, 12000, 1, 1, 1},
    {24000, 11025, 11025, 12000, 1, 1, 1},   {32000, 11025, 16000, 16000, 1, 1, 1},
    {40000, 22050, 22050, 24000, 1, 1, 1},   {48000, 22050, 22050, 24000, 1, 1, 1},
    {64000, 22050, 22050, 24000, 1, 1, 1},   {80000, 22050, 22050, 32000, 1, 1, 0},
    {96000, 32000, 32000, 44100, 1, 1, 0},   {112000, 32000, 44100, 48000, 0, 1, 0},
    {160000, 32000, 44100, 48000, 0, 0, 0},  {320000, 32000, 48000, 48000, 0, 0, 0},
    {320001, 0, 0, 0, 0, 0, 0},
};

const float kIsoRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// CreateEncoder holds its own copy of these values for null params, so a changed default has to be
// changed in both places.
const EncoderParams kDefaultParams = {9, 0, 0.0f, 0, 0, 1, 0, 0};

bool IsIsoRate(float rate) {
  for (float r : kIsoRates) {
    if (rate == r) return true;
  }
  return false;
}

template <size_t N>
const RateRow& PickRow(const RateRow (&rows)[N], int32_t bitrate) {
  size_t pick = 0;
  // The last row starting at or below the bitrate wins: stereo at 128000 takes the 112000 row,
  // which gives mid/side without intensity and a default of 44100.
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].minBitrate <= bitrate) pick = i;
  }
  return rows[pick];
}

bool ProcessorHasSse() {
#if defined(__SSE__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("sse");
#else
  return false;
#endif
}

}  // namespace

ErrorInfo* InitEncoderInterface(int32_t clientVersion, int32_t* engineVersion) {
  // Written before the check, so a refused client still learns the engine's version.
  if (engineVersion) *engineVersion = kEncoderEngineVersion;
  if (clientVersion < 0x02070000 || clientVersion > 0x0207FFFF) {
    return CreateError(kModule, __LINE__, nullptr, "mismatch between encoder interface version and client version");
  }
  // A processor without SSE is no failure here: the error is dropped and the switch stays as it
  // was.
  DeleteError(SetSimdUsage(1));
  return nullptr;
}

ErrorInfo* SetSimdUsage(int32_t on) {
  if (on == 0) {
    SimdEnabled = 0;
    return nullptr;
  }
  if (!ProcessorHasSse()) return CreateError(kModule, __LINE__, nullptr, "no Pentium III in this system");
  SimdEnabled = on;
  return nullptr;
}

ErrorInfo* CreateEncoderParams(EncoderParams** out) {
  if (!out) return CreateError(kModule, __LINE__, nullptr, "invalid function parameter");
  *out = static_cast<EncoderParams*>(AlignedMalloc(sizeof(EncoderParams), __FILE__, __LINE__));
  if (!*out) return CreateError(kModule, __LINE__, nullptr, "out of memory");
  **out = kDefaultParams;
  return nullptr;
}

void DeleteEncoderParams(EncoderParams* params) { AlignedFree(params); }

ErrorInfo* SetEncoderParam(EncoderParams* params, int32_t id, const void* value) {
  const bool reads = id == 0 || id == 4 || id == 6 || id == 7 || id == 8;
  const bool known = reads || id == 2 || id == 3 || id == 5;
  if (!params || !known || (reads && !value)) {
    return CreateError(kModule, __LINE__, nullptr, "invalid function parameter");
  }
  int32_t word = 0;
  // For id 8 these four bytes are float bits that go unused; the switch copies value again into
  // the float field.
  if (reads) std::memcpy(&word, value, sizeof word);
  switch (id) {
    case ENC_PARAM_QUALITY: params->quality = word; break;
    case ENC_PARAM_NO_INTENSITY: params->noIntensity = 1; break;
    case ENC_PARAM_UNUSED: params->unused = 1; break;
    case ENC_PARAM_PADDING: params->paddingMode = word; break;
    case ENC_PARAM_CALLER_OPTIONS: params->useOptions = 0; break;
    case ENC_PARAM_HEADER_FLAGS: params->headerFlags = word; break;
    case ENC_PARAM_EMPHASIS: params->emphasis = word; break;
    case ENC_PARAM_BANDWIDTH: std::memcpy(&params->bandwidth, value, sizeof params->bandwidth); break;
  }
  return nullptr;
}

ErrorInfo* CheckEncoderConfig(const InputFormat* format, EncoderConfig* config, const EncoderParams* params) {
  if (!format || !config) return CreateError(kModule, __LINE__, nullptr, "invalid function parameter");
  const EncoderParams& p = params ? *params : kDefaultParams;
  if (config->bitrate < 8000) {
    return CreateError(kModule, __LINE__, nullptr, "bitrates < 8000 not supported by ISO MPEG Layer-3");
  }
  if (config->bitrate > 320000) {
    return CreateError(kModule, __LINE__, nullptr, "bitrates > 320000 not supported by ISO MPEG Layer-3");
  }
  // Tables exist for one and two output channels only.
  if (config->channels != 1 && config->channels != 2) {
    return CreateError(kModule, __LINE__, nullptr, "wrong number of channels on input");
  }
  const RateRow& row =
      config->channels == 1 ? PickRow(kMonoRows, config->bitrate) : PickRow(kStereoRows, config->bitrate);
  if (row.defaultRate == 0.0f) return CreateError(kModule, __LINE__, nullptr, "bitrate invalid for this mode");
  float rate = row.defaultRate;
  const float input = format->sampleRate;
  // With the default quality of 9 this search is skipped and the row's default rate stands.
  if (p.quality <= 6 && std::isfinite(input) && input >= 1.0f && input <= 1e7f) {
    // A whole fraction of the input rate within the row's range avoids a
    // fractional resampling ratio.
    for (int d = 1; d <= 6; ++d) {
      const float c = std::trunc(input / static_cast<float>(d));
      // Input 96000 with stereo at 128000 bit/s: d = 1 gives 96000, above the row's 48000; d = 2
      // gives 48000, which fits and ends the search. The product test drops input rates that are
      // not exactly d times a whole number.
      if (c >= row.lowestRate && c <= row.highestRate && static_cast<float>(d) * c == input && IsIsoRate(c)) {
        rate = c;
        break;
      }
    }
  }
  // config is written only from here on, so a refused call leaves it untouched. The stereo flags
  // are replaced as a whole and never include STEREO_DUAL; a caller who wants it adds it
  // afterwards.
  config->sampleRate = rate;
  config->stereoFlags = ((row.intensity && p.noIntensity == 0) ? STEREO_INTENSITY : 0) | (row.midSide ? STEREO_MS : 0);
  // Quality below 3 turns the full search off, 3 to 7 follows the row, and 8 or more turns it on.
  config->fullHuffmanSearch = p.quality < 3 ? 0 : (p.quality <= 7 ? row.fullSearch : 1);
  return nullptr;
}

void FreeEncoderError(ErrorInfo* error) { DeleteError(error); }
