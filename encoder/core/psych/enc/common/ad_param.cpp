/*
 * Converts per-partition values into per-band values, with both divisions laid out on the FFT line
 * axis. CreateAdaptParam accumulates partition widths into start lines and derives the scale; the
 * mapping functions then take the bands in ascending order, BandRange giving the edges and Walk
 * the overlapping partitions. The partition cursor and the line offset carry over from band to
 * band, so bands cannot be skipped or reordered. The width and offset pointers lead into the
 * sfbParam data, which must outlive the AdaptParam.
 */
#include "encoder/core/psych/enc/common/ad_param.h"

#include <cfloat>
#include <cmath>
#include <new>

ErrorInfo* CreateAdaptParam(AdaptParam** out, const PsyParam* param, const CbParam* cb) {
  if (!out || !param || !cb) return CreateError(__FILE__, __LINE__, "CreateAdaptParam", "invalid function parameters");
  *out = nullptr;
  AdaptParam* ad = new (std::nothrow) AdaptParam();
  if (!ad) return CreateError(__FILE__, __LINE__, "CreateAdaptParam", "out of memory");
  ad->sfbCount = param->sfbParam[SFB_COUNT];
  ad->widths = param->sfbParam + SFB_WIDTHS;
  ad->offsets = param->sfbParam + SFB_OFFSETS;
  ad->partCount = cb->count;
  int32_t s = 0;
  for (int32_t p = 0; p < cb->count; ++p) {
    ad->partStart[p] = s;
    ad->partWidth[p] = cb->width[p];
    s += cb->width[p];
  }
  // The closing entry lets partStart[p + 1] serve as the end of the last partition too.
  ad->partStart[cb->count] = s;
  ad->halfFftLength = param->halfFftLength;
  ad->linesPerBlock = param->sfbParam[SFB_LINES];
  // For example, 512 FFT lines against 576 block lines give 0.889, so a band 9 lines wide spans 8
  // FFT lines.
  ad->scale = static_cast<float>(ad->halfFftLength) / static_cast<float>(ad->linesPerBlock);
  int32_t mode = static_cast<int32_t>(param->thrParam[118]);
  if (mode < 0) mode = 0;
  if (mode > ad->sfbCount + 1) mode = ad->sfbCount + 1;  // the result arrays hold sfbCount + 1 bands
  ad->cbMode = mode;
  *out = ad;
  return nullptr;
}

void DeleteAdaptParam(AdaptParam* ad) { delete ad; }

namespace {

// Calls f(partition, overlap) for every partition overlapping [lo, hi),
// walking on from *p; a partition reaching beyond hi stays for the next band.
template <class F>
void Walk(const AdaptParam* ad, int32_t* p, float lo, float hi, F f) {
  while (*p < ad->partCount) {
    const float start = static_cast<float>(ad->partStart[*p]);
    const float end = static_cast<float>(ad->partStart[*p + 1]);
    if (start >= hi) break;
    const float overlap = (end < hi ? end : hi) - (start > lo ? start : lo);
    if (overlap > 0) f(*p, overlap);
    if (end > hi) break;
    ++*p;
  }
}

// FFT-line range [lo, hi) of sfb s of the given widths; *offset moves on.
void BandRange(const AdaptParam* ad, const int32_t* widths, int32_t s, int32_t* offset, float* lo, float* hi) {
  *lo = *offset * ad->scale + 0.5f;
  *hi = (*offset + widths[s]) * ad->scale + 0.5f;
  *offset += widths[s];
}

}  // namespace

void AdaptToSfb(const AdaptParam* ad, const float* thresholds, const float* energies, const float* spectrum,
                const int32_t* widths, float* sfbThr, float* sfbEnergy, float* sfbRatio) {
  int32_t walk = 0;
  int32_t offset = 0;
  for (int32_t s = 0; s <= ad->sfbCount; ++s) {
    float lo, hi;
    BandRange(ad, widths, s, &offset, &lo, &hi);
    float thr, energy;
    // Minimum rule: the smallest per-line threshold among the partitions touching the band is
    // applied to each of its lines, and the energy is summed from the spectrum itself. The shared
    // cursor is still moved on, so the first band of the overlap rule starts at the right
    // partition.
    if (s < ad->cbMode) {
      thr = 0;
      energy = 0;
      int32_t p = 0;
      while (p < ad->partCount && ad->partStart[p + 1] < lo) ++p;
      float m = 1e30f;
      for (; p < ad->partCount && ad->partStart[p] < hi; ++p) {
        const float v = thresholds[p] / static_cast<float>(ad->partWidth[p]);
        if (v < m) m = v;
      }
      int32_t last = static_cast<int32_t>(std::ceil(hi));
      if (last > ad->halfFftLength) last = ad->halfFftLength;
      for (int32_t n = static_cast<int32_t>(std::floor(lo)); n < last; ++n) {
        thr += m;
        energy += spectrum[2 * n] * spectrum[2 * n] + spectrum[2 * n + 1] * spectrum[2 * n + 1];
      }
      while (walk < ad->partCount && ad->partStart[walk + 1] <= hi) ++walk;
    } else {
      // The small start value keeps a band that no partition reaches usable: its energy becomes
      // 1e-7 as well and its ratio 1.
      thr = 1e-7f;
      energy = 0;
      Walk(ad, &walk, lo, hi, [&](int32_t p, float overlap) {
        thr += thresholds[p] * overlap / static_cast<float>(ad->partWidth[p]);
        energy += energies[p] * overlap / static_cast<float>(ad->partWidth[p]);
      });
    }
    // Written as a negation so that a NaN energy is replaced too.
    if (!(energy > FLT_MIN)) energy = thr;
    sfbThr[s] = thr;
    sfbEnergy[s] = energy;
    sfbRatio[s] = energy > 0 ? thr / energy : 1.0f;
  }
}

void AverageToSfb(const AdaptParam* ad, const float* values, const int32_t* widths, float* out) {
  int32_t walk = 0;
  int32_t offset = 0;
  for (int32_t s = 0; s <= ad->sfbCount; ++s) {
    float lo, hi;
    BandRange(ad, widths, s, &offset, &lo, &hi);
    float sum = 0;
    Walk(ad, &walk, lo, hi, [&](int32_t p, float overlap) { sum += values[p] * overlap; });
    // Dividing by the full band width makes lines without a partition count as zero.
    out[s] = hi > lo ? sum / (hi - lo) : 0.0f;
  }
}

void DistributeToSfb(const AdaptParam* ad, const float* values, float* out) {
  int32_t walk = 0;
  int32_t offset = 0;
  for (int32_t s = 0; s <= ad->sfbCount; ++s) {
    float lo, hi;
    BandRange(ad, ad->widths, s, &offset, &lo, &hi);
    // A partition of 4 lines with value 8 gives 2 to a band that covers one of its lines.
    float sum = 0;
    Walk(ad, &walk, lo, hi,
         [&](int32_t p, float overlap) { sum += values[p] * overlap / static_cast<float>(ad->partWidth[p]); });
    out[s] = sum;
  }
}
