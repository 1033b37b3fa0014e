// Scalefactor-band tables of the encoder, taken from the shared MPEG tables.
#include "decoding/tables/mpa_tables.h"
#include "encoder/core/psych/enc/common/psyparam.h"

namespace {

// Rate order of the shared tables.
const int32_t kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
// The shared tables and both upper-limit arrays are indexed in the order of kRates, so entries
// must be added or moved in all of them together.
const int32_t kUpperLong[9] = {524, 482, 550, 522, 540, 522, 522, 522, 574};
const int32_t kUpperShort[9] = {180, 162, 186, 174, 184, 174, 174, 174, 166};

}  // namespace

int32_t* CreateSfbParam(int32_t blockKind, float rate) {
  if (blockKind < 0 || blockKind > 1) return nullptr;
  int idx = -1;
  for (int i = 0; i < 9; ++i) {
    // The comparison is exact: a rate such as 44099.5 matches no entry and the call returns null.
    if (rate == static_cast<float>(kRates[i])) idx = i;
  }
  if (idx < 0) return nullptr;
  int32_t* w = static_cast<int32_t*>(AlignedCalloc(SFB_WORDS, sizeof(int32_t), __FILE__, __LINE__));
  if (!w) return nullptr;
  const int32_t count = blockKind == 0 ? 21 : 12;
  const uint16_t* bounds = blockKind == 0 ? mpa_sfb_long[idx] : mpa_sfb_short[idx];
  w[SFB_LINES] = blockKind == 0 ? 576 : 192;
  w[SFB_COUNT] = count;
  w[SFB_UPPER] = blockKind == 0 ? kUpperLong[idx] : kUpperShort[idx];
  // i == count is included, so one width beyond the counted bands is stored, 22 for long and 13
  // for short blocks, and bounds must hold count + 2 entries.
  for (int i = 0; i <= count; ++i) w[SFB_WIDTHS + i] = bounds[i + 1] - bounds[i];
  w[SFB_OFFSETS] = 0;
  for (int i = 0; i <= count; ++i) w[SFB_OFFSETS + i + 1] = w[SFB_OFFSETS + i] + w[SFB_WIDTHS + i];
  return w;
}
