// Coder parameter sets by bitrate per channel and sample rate.
#include "encoder/core/psych/enc/common/psyparam.h"

namespace {

// A row covers bitrates from <= x < to and sample rates rateLo to rateHi inclusive. Its bandwidths
// hold at from; those at to are read from the following row.
struct CodRow {
  uint32_t from, to;
  float rateLo, rateHi;
  float stereoBw, monoBw;
  int32_t peMin, peMax;
};

// Rows of one sample-rate group must stay together in ascending bitrate order. Each group ends
// with a row whose empty bitrate range cannot match and which just supplies the end point for
// interpolation.
const CodRow kRows[38] = {
    {8000, 16000, 8000, 8000, 3500, 3000, 400, 800},
    {16000, 320001, 8000, 8000, 4000, 4000, 600, 1000},
    {320001, 320001, 8000, 8000, 4000, 4000, 600, 1000},
    {8000, 16000, 11025, 12000, 3500, 2900, 400, 800},
    {16000, 24000, 11025, 12000, 5200, 4300, 600, 1000},
    {24000, 320001, 11025, 12000, 6000, 6000, 800, 1400},
    {320001, 320000, 11025, 12000, 6000, 6000, 800, 1400},
    {8000, 16000, 16000, 16000, 3500, 3000, 400, 800},
    {16000, 24000, 16000, 16000, 5300, 4100, 400, 800},
    {24000, 32000, 16000, 16000, 7500, 6500, 400, 800},
    {32000, 320001, 16000, 16000, 8000, 8000, 600, 1000},
    {320001, 320001, 16000, 16000, 8000, 8000, 600, 1000},
    {8000, 16000, 22050, 24000, 3500, 3000, 400, 800},
    {16000, 24000, 22050, 24000, 5500, 4000, 600, 1000},
    {24000, 32000, 22050, 24000, 7500, 6500, 800, 1200},
    {32000, 40000, 22050, 24000, 10500, 8000, 900, 1200},
    {40000, 48000, 22050, 24000, 12000, 9500, 1000, 1800},
    {48000, 56000, 22050, 24000, 12000, 11000, 1000, 1800},
    {56000, 320001, 22050, 24000, 12000, 12000, 1200, 2000},
    {320001, 320001, 22050, 24000, 12000, 12000, 1200, 2000},
    {16000, 24000, 32000, 32000, 5000, 4000, 400, 800},
    {24000, 32000, 32000, 32000, 7500, 6500, 400, 800},
    {32000, 40000, 32000, 32000, 10000, 8000, 600, 1000},
    {40000, 48000, 32000, 32000, 12000, 9500, 700, 1200},
    {48000, 56000, 32000, 32000, 14000, 11000, 800, 1500},
    {56000, 80000, 32000, 32000, 14500, 14000, 1000, 1800},
    {80000, 320001, 32000, 32000, 16000, 16000, 1000, 1800},
    {320001, 320001, 32000, 32000, 16000, 16000, 1000, 1800},
    {16000, 24000, 44100, 48000, 5000, 4000, 400, 800},
    {24000, 32000, 44100, 48000, 7500, 6500, 400, 800},
    {32000, 40000, 44100, 48000, 10000, 8000, 400, 800},
    {40000, 48000, 44100, 48000, 11500, 9500, 550, 1000},
    {48000, 56000, 44100, 48000, 13500, 11000, 750, 1500},
    {56000, 64000, 44100, 48000, 14200, 12300, 800, 1500},
    {64000, 80000, 44100, 48000, 15500, 13000, 800, 1500},
    {80000, 256000, 44100, 48000, 20000, 16000, 1000, 1800},
    {256000, 320001, 44100, 48000, 24000, 24000, 1200, 2000},
    {320001, 320001, 44100, 48000, 24000, 24000, 1200, 2000},
};

const float kReservoir[2][6] = {{0.25f, 0.9f, 0.05f, 0.25f, 0.2f, 0.9f}, {0.02f, 0.35f, -0.2f, 0.03f, 0.02f, 0.6f}};
const float kMinBitSp[2] = {-0.1f, -0.01f};
const float kMaxBitSp[2] = {0.4f, 1.3f};

}  // namespace

// The caller owns the returned words. nullptr means a bad block kind, no memory or no matching
// row: a rate of 40000 lies between groups, and 8000 bit/s has no row at 44100.
float* CreateCodParam(int32_t blockKind, uint32_t bitrate, float rate, int32_t stereo) {
  if (blockKind < 0 || blockKind > 1) return nullptr;
  int row = -1;
  for (int r = 0; r < 37; ++r) {  // the last row only closes its group
    const CodRow& c = kRows[r];
    if (c.from <= bitrate && bitrate < c.to && c.rateLo <= rate && rate <= c.rateHi) {
      row = r;
      break;
    }
  }
  if (row < 0) return nullptr;
  float* w = static_cast<float*>(AlignedCalloc(COD_WORDS, sizeof(float), __FILE__, __LINE__));
  if (!w) return nullptr;
  const CodRow& c = kRows[row];
  const CodRow& n = kRows[row + 1];
  const double base = stereo ? c.stereoBw : c.monoBw;
  const double next = stereo ? n.stereoBw : n.monoBw;
  // Linear between this row and the next: 60000 bit/s stereo at 44100 is halfway from 56000 to
  // 64000, so 14200 and 15500 give 14850 Hz.
  double bw = base + (static_cast<double>(bitrate) - c.from) * (next - base) / (static_cast<double>(c.to) - c.from);
  // The table may exceed half the sample rate: 24000 Hz at a rate of 44100 is cut to 22050.
  if (bw > rate / 2) bw = rate / 2;
  w[0] = static_cast<float>(bw);
  w[1] = static_cast<float>(c.peMin);
  w[2] = static_cast<float>(c.peMax);
  // Words 3 to 10 depend on the block kind alone, unlike words 0 to 2, which come from the row.
  // Words 11 and 12 keep the zero of the allocation.
  for (int i = 0; i < 6; ++i) w[3 + i] = kReservoir[blockKind][i];
  w[9] = kMinBitSp[blockKind];
  w[10] = kMaxBitSp[blockKind];
  return w;
}
