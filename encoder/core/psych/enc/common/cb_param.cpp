/*
 * Divides the FFT lines into partitions about a third of a Bark wide and precomputes their
 * parameters. CreateCbParam first fixes the partition borders, then reads the per-Bark words of
 * thrParam, builds the spreading rows and finally sets the tmn values; the later steps depend on
 * the final partition count and Bark positions. SpreadPartitions applies the finished rows to a
 * vector. Creation may also lower word 57 in the caller's PsyParam.
 */
#include "encoder/core/psych/enc/common/cb_param.h"

#include <cmath>
#include <new>

// Frequency in Hz to Bark; 1000 Hz gives about 8.7.
float BarkOfFrequency(float f) {
  const double a = std::atan(f / 7500.0);
  return static_cast<float>(13.3 * std::atan(0.00076 * f) + 3.5 * a * a);
}

float SpreadingFunction(float dz, const float* w) {
  double d = dz < 0 ? dz * w[54] : dz * w[55];
  double hole = 0;
  // An extra dip in dB for scaled distances from 0.5 to 2.5: zero at both ends and -8 at 1.5. A
  // nonzero w[53] turns it off.
  if (!(w[53] != 0 || d < 0.5 || d > 2.5)) hole = 8.0 * ((d - 0.5) * (d - 0.5) - 2.0 * (d - 0.5));
  // The level in dB; at distance 0 it is about 0, which makes the factor about 1.
  const double v = 15.811 + 7.5 * (d + 0.474) - 17.5 * std::sqrt(1.0 + (d + 0.474) * (d + 0.474));
  if (v <= -100) return 0.0f;
  return static_cast<float>(std::pow(10.0, 0.1 * (hole + v)));
}

namespace {

// Whole Bark number limited to 0 to 24, which keeps lookups inside the 25-word tables of thrParam.
int32_t BarkIndex(float bark) {
  int32_t b = static_cast<int32_t>(bark);
  return b < 0 ? 0 : (b > 24 ? 24 : b);
}

// Stores lines h to i - 1 as the next partition. Its Bark position is the middle of the two edges,
// or the lower edge for a single line, and is capped at 24.
void ClosePartition(CbParam* cb, int32_t h, int32_t i, float g, float t) {
  const int32_t n = cb->count;
  cb->start[n] = h;
  cb->width[n] = i - h;
  const float z = cb->width[n] == 1 ? g : (t + g) * 0.5f;
  cb->bark[n] = z < 24 ? z : 24;
  cb->count = n + 1;
}

}  // namespace

ErrorInfo* CreateCbParam(CbParam** out, PsyParam* param, int32_t complexMdct, int32_t nobmax) {
  (void)complexMdct;  // only the Bark partition is built
  if (!out || !param) return CreateError(__FILE__, __LINE__, "CreateCbParam", "invalid function parameters");
  *out = nullptr;
  CbParam* cb = new (std::nothrow) CbParam();
  if (!cb) return CreateError(__FILE__, __LINE__, "CreateCbParam", "out of memory");
  float* w = param->thrParam;
  const int32_t F = param->halfFftLength;
  const double delta = 0.5 * param->sampleRate / F;
  const int32_t highest = param->highestFftLine < F ? param->highestFftLine : F;
  float g = 0, t = 0;
  int32_t h = 0;
  for (int32_t i = 1; i <= highest && cb->count < MAX_CB; ++i) {
    t = BarkOfFrequency(static_cast<float>(i * delta));
    if (t - g > 1.0f / 3.0f) {
      ClosePartition(cb, h, i, g, t);
      g = t;
      h = i;
    }
  }
  // Lines left after the last border form one more partition, which may grow past the highest line
  // until it is a third of a Bark wide or reaches F.
  if (highest - h >= 1 && cb->count < MAX_CB) {
    int32_t i = highest;
    while (i < F) {
      t = BarkOfFrequency(static_cast<float>(i * delta));
      if (t - g > 1.0f / 3.0f) break;
      ++i;
    }
    ClosePartition(cb, h, i, g, t);
  }
  cb->start[cb->count] = F;
  int32_t end = 0;
  for (int32_t p = 0; p < cb->count; ++p) {
    end += cb->width[p];
    if (end >= param->toneLimitLine) break;
    cb->tonalCount = p + 1;
    cb->tonalLines = end;
  }
  end = 0;
  for (int32_t p = 0; p < cb->count; ++p) {
    if (end + cb->width[p] >= param->toneCombLine) break;
    end += cb->width[p];
  }
  cb->toneCombLines = end;
  cb->lowResCount = cb->count > 0 ? 1 : 0;
  for (int32_t p = 1; p < cb->count && cb->bark[p] - cb->bark[p - 1] > 0.333f; ++p) ++cb->lowResCount;
  if (w[57] > cb->count) w[57] = static_cast<float>(cb->count);
  for (int32_t p = 0; p < cb->count; ++p) {
    const int32_t b = BarkIndex(cb->bark[p]);
    cb->bmax[p] = nobmax ? 0.0f : w[27 + b];
    cb->rpre[p] = w[92 + b];
    // The dB value becomes an energy (10 dB more is a factor of 10) and is multiplied by the
    // width, giving a total for the partition.
    cb->quiet[p] = static_cast<float>(std::pow(10.0, (w[2 + b] - w[1]) * 0.1) * 16887.8008 * cb->width[p]);
    cb->percent[p] = w[58 + b] * 0.01f;
  }
  // Spreading rows: the contiguous run of significant maskers.
  for (int32_t i = 0; i < cb->count; ++i) {
    double sum = 0;
    float spread[MAX_CB];
    int32_t first = -1;
    for (int32_t j = 0; j < cb->count; ++j) {
      spread[j] = SpreadingFunction(cb->bark[i] - cb->bark[j], w);
      sum += spread[j];
      if (first < 0 && spread[j] > 1e-5f) first = j;
    }
    int32_t last = first;
    while (first >= 0 && last + 1 < cb->count && spread[last + 1] >= 1e-5f) ++last;
    // The sum covers all partitions, including the small values that the row leaves out and the
    // column zeroed below.
    cb->norm[i] = sum > 0 ? static_cast<float>(1.0 / sum) : 0.0f;
    SpreadRow& row = cb->rows[i];
    if (first < 0) continue;
    row.first = first;
    row.count = last - first + 1;
    row.values = new (std::nothrow) float[static_cast<size_t>(row.count)];
    if (!row.values) {
      // The structure starts zeroed, so rows not yet built hold null and can be deleted as well.
      DeleteCbParam(cb);
      return CreateError(__FILE__, __LINE__, "CreateCbParam", "out of memory");
    }
    for (int32_t k = 0; k < row.count; ++k) {
      const int32_t j = first + k;
      // Partition 0 spreads into no partition but itself; the zero keeps its place so the row
      // stays contiguous.
      row.values[k] = (i > 0 && j == 0) ? 0.0f : spread[j];
    }
  }
  int32_t tonal = static_cast<int32_t>(w[57]);
  // Negative values count back from the end: with 40 partitions, -1 gives 40 and -3 gives 38.
  if (tonal < 0) tonal += cb->count + 1;
  cb->tonalThrCount = tonal < 0 ? 0 : (tonal > cb->count ? cb->count : tonal);
  for (int32_t p = 0; p < cb->count; ++p) {
    float tmn = w[84] + w[85] * cb->bark[p];
    // The value of w[85] decides whether w[83] is an upper limit (up to 1) or a lower one (above
    // 1).
    if (w[85] <= 1) {
      tmn = tmn < w[83] ? tmn : w[83];
    } else {
      tmn = tmn > w[83] ? tmn : w[83];
    }
    cb->tmn[p] = tmn;
  }
  if (w[88] >= 0) {
    for (int32_t p = static_cast<int32_t>(w[88]); p < static_cast<int32_t>(w[89]) && p < cb->count; ++p) {
      cb->tmn[p] = w[90];
    }
  }
  *out = cb;
  return nullptr;
}

void DeleteCbParam(CbParam* cb) {
  if (!cb) return;
  for (SpreadRow& row : cb->rows) delete[] row.values;
  delete cb;
}

// The input and output must be separate arrays, because later rows read input entries whose output
// has already been written.
void SpreadPartitions(const CbParam* cb, const float* in, float* out) {
  for (int32_t i = 0; i < cb->count; ++i) {
    const SpreadRow& row = cb->rows[i];
    float s = 0;
    for (int32_t k = 0; k < row.count; ++k) s += row.values[k] * in[row.first + k];
    out[i] = s;
  }
}
