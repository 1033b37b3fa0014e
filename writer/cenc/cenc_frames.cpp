// Frame sizes and the per-frame bitrate/padding chooser.
#include <cstdlib>

#include "decoding/tables/mpa_tables.h"
#include "writer/cenc/cenc_internal.h"

namespace cenc {

// Turns a sample rate and a bitrate into a table of frame sizes, then picks a size and padding
// frame by frame so that the running average meets the bitrate. CencSetupFrameLengths fills the
// table and, for a nonzero bitrate, has InitChooser reduce the wanted average to a fraction c/d of
// bits per frame. Each CencChooseFrameLength call stands for one frame and carries the error so
// far in chooser.deviation, so it needs a setup that returned 0 for a nonzero bitrate.
int VersionOf(int rate) { return rate < 16000 ? 2 : rate < 32000 ? 1 : 0; }

int SfbRateIndex(int rate) {
  switch (rate) {
    case 44100: return 0;
    case 48000: return 1;
    case 32000: return 2;
    case 22050: return 3;
    case 24000: return 4;
    case 16000: return 5;
    case 11025: return 6;
    case 12000: return 7;
    case 8000: return 8;
    default: return -1;
  }
}

}  // namespace cenc

int CencBitrateOfIndex(int version, int index) {
  if (index < 0 || index > 14) return 0;
  return mpa_bitrate_table[version == 0 ? 0 : 1][2][index] * 1000;
}

namespace {

constexpr int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19};

int InitChooser(CencFrameLengths* m, int64_t c, int64_t d, int mode) {
  for (int p : kPrimes)
    while (c % p == 0 && d % p == 0) {
      c /= p;
      d /= p;
    }
  CencFrameChooser& ch = m->chooser;
  ch = CencFrameChooser{};
  ch.c = static_cast<int32_t>(c);
  ch.d = static_cast<int32_t>(d);
  ch.mode = mode;
  int smallest = m->frameBits[1], largest = m->frameBits[14];
  // An average outside the range of the table, with one padding byte allowed on top, is refused:
  // no choice of frames could stop the deviation from growing.
  if (c < static_cast<int64_t>(smallest) * d || c > static_cast<int64_t>(largest + 8) * d) return 1;
  int lower = 1;
  for (int i = 1; i <= 14; ++i)
    if (static_cast<int64_t>(m->frameBits[i]) * d <= c) lower = i;
  int upper = lower;
  if (static_cast<int64_t>(m->frameBits[lower]) * d != c && lower < 14) upper = lower + 1;
  ch.lower = lower;
  ch.upper = upper;
  ch.lowerBits = m->frameBits[lower];
  ch.upperBits = m->frameBits[upper];
  return 0;
}

}  // namespace

int CencSetupFrameLengths(CencFrameLengths* m, int bitrate, int rate, int paddingMode) {
  if (!m || cenc::SfbRateIndex(rate) < 0 || paddingMode < 0 || paddingMode > 2) return 1;
  *m = CencFrameLengths{};
  m->version = cenc::VersionOf(rate);
  m->granules = m->version == 0 ? 2 : 1;
  const int g = m->granules;
  // Sizes are cut down to whole bytes: 128 kbit/s at 44100 Hz gives 3343 bits, stored as 3336 (417
  // bytes).
  for (int i = 0; i < 15; ++i)
    m->frameBits[i] = static_cast<int32_t>(static_cast<int64_t>(g) * CencBitrateOfIndex(m->version, i) * 576 / rate) & ~7;
  m->paddingPeriod = 1;
  m->bytesPerPeriod = 1;
  m->chosenIndex = 1;
  if (bitrate == 0) return 0;  // VBR: no chooser
  if (bitrate < 0) return 1;
  if (paddingMode == 0) return InitChooser(m, static_cast<int64_t>(g) * bitrate * 576, rate, 0);
  const int pad = paddingMode == 2 ? 1 : 0;
  int lo = -1, hi = -1;
  for (int i = 1; i <= 14; ++i) {
    int b = CencBitrateOfIndex(m->version, i);
    if (b <= bitrate) lo = i;
    if (b >= bitrate && hi < 0) hi = i;
  }
  if (lo < 0 || hi < 0) return 1;
  if (lo == hi) {
    m->paddingPeriod = 1;
    m->bytesPerPeriod = m->frameBits[lo] / 8 + pad;
    return InitChooser(m, m->frameBits[lo] + 8 * pad, 1, paddingMode);
  }
  // With padding fixed, the bitrate is met by mixing two neighbouring sizes, weighted by distance.
  // For 120 kbit/s at 44100 Hz without padding, 112 and 128 kbit/s frames (365 and 417 bytes)
  // alternate: the period is 2 and bytesPerPeriod is 782.
  const int64_t tlo = CencBitrateOfIndex(m->version, lo), thi = CencBitrateOfIndex(m->version, hi);
  const int64_t q1 = (m->frameBits[hi] / 8 + pad) * (bitrate - tlo) / 1000;
  const int64_t q2 = (m->frameBits[lo] / 8 + pad) * (thi - bitrate) / 1000;
  const int64_t den = (thi - tlo) / 1000;
  int64_t period = thi - tlo, share = thi - bitrate;
  for (int p : kPrimes)
    while (period % p == 0 && share % p == 0) {
      period /= p;
      share /= p;
    }
  m->paddingPeriod = static_cast<int32_t>(period);
  m->bytesPerPeriod = static_cast<int32_t>((8 * (q1 + q2) / den) * period / 8);
  return InitChooser(m, 8 * (q1 + q2), den, paddingMode);
}

void CencChooseFrameLength(CencFrameLengths* m) {
  CencFrameChooser& ch = m->chooser;
  // The deviation is kept in units of 1/d bit, so it stays exact. At 128 kbit/s and 44100 Hz, c/d
  // is 163840/49: the first unpadded frame would leave -376 and the padded one +16, so padding
  // wins and 16 carries over. On a tie the earlier candidate stays.
  const int64_t D = ch.deviation - ch.c;
  const int idx[4] = {ch.lower, ch.lower, ch.upper, ch.upper};
  const int bits[4] = {ch.lowerBits, ch.lowerBits + 8, ch.upperBits, ch.upperBits + 8};
  const int padded[4] = {0, 1, 0, 1};
  int best = -1;
  int64_t bestValue = 0;
  for (int k = 0; k < 4; ++k) {
    if (ch.mode == 1 && padded[k]) continue;
    if (ch.mode == 2 && !padded[k]) continue;
    int64_t v = std::llabs(D + static_cast<int64_t>(ch.d) * bits[k]);
    if (best < 0 || v < bestValue) {
      best = k;
      bestValue = v;
    }
  }
  ch.deviation = D + static_cast<int64_t>(ch.d) * bits[best];
  ch.useUpper = best >= 2;
  ch.lastPadding = padded[best];
  m->chosenIndex = idx[best];
  m->chosenPadding = padded[best];
}

// Gives the smallest frame that holds the bits. Index 14 is also the answer when nothing is large
// enough, so it does not prove that they fit.
int CencFrameIndexFor(const CencFrameLengths* m, int bits) {
  for (int i = 1; i <= 13; ++i)
    if (m->frameBits[i] >= bits) return i;
  return 14;
}
