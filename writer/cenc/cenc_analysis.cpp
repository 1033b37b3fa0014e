// Analysis: input FIFO, stereo width, polyphase filterbank, attack
// detector and block types, hybrid MDCT, masking thresholds, mid/side.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoding/tables/mpa_tables.h"
#include "writer/cenc/cenc_internal.h"

namespace cenc {
namespace {

// Turns input samples into spectral lines, band energies and masking thresholds for the quantiser.
// PushSamples fills a FIFO whose write position runs 144 pairs ahead of the read position, which
// gives the attack detector a short look ahead. AnalyseGranule takes 576 pairs through the
// filterbank, settles one block type for both channels, runs the MDCT, derives thresholds and
// decides on mid/side. Filter history, attack state, previous thresholds and the last stereo
// decision carry over, so granules must come in order and one at a time. The stereo width
// controller works on the FIFO before that step and takes its measurement from the result.
constexpr double kPi = 3.14159265358979323846;

// Constant tables shared by all encoders, built once and read-only afterwards.
struct Tables {
  float window[512];
  float matrix[32][32];        // cos((2i + 1) a pi / 64) on the folded sums
  float window36[4][36];       // per block type (2 unused)
  float dct4[18][18];          // 18-point DCT-IV, scaled for the 36-point MDCT
  float mdctShort[6][12];
  float cs[8], ca[8];
  Tables() {
    for (int i = 0; i < 512; ++i) window[i] = static_cast<float>(mpa_analysis_window[i]);
    for (int i = 0; i < 32; ++i)
      for (int k = 0; k < 32; ++k) matrix[i][k] = static_cast<float>(std::cos((2 * i + 1) * k * kPi / 64));
    float win[4][36];
    for (int i = 0; i < 36; ++i) win[0][i] = static_cast<float>(std::sin(kPi / 36 * (i + 0.5)));
    for (int i = 0; i < 36; ++i) {
      // Start window: a long rise, a flat top of 6, a short fall of 6, then zeros, so that its end
      // overlaps with a short block. Type 3 is the mirror image.
      win[1][i] = i < 18 ? win[0][i] : i < 24 ? 1.0f : i < 30 ? static_cast<float>(std::sin(kPi / 12 * (i - 18 + 0.5))) : 0.0f;
      win[3][i] = i < 6 ? 0.0f : i < 12 ? static_cast<float>(std::sin(kPi / 12 * (i - 6 + 0.5))) : i < 18 ? 1.0f : win[0][i];
    }
    // win[2] is never filled in, so row 2 is set to zero instead of being copied.
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 36; ++k) window36[t][k] = t == 2 ? 0.0f : win[t][k];
    for (int i = 0; i < 18; ++i)
      for (int n = 0; n < 18; ++n) dct4[i][n] = static_cast<float>(std::cos(kPi / 18 * (n + 0.5) * (i + 0.5)) / 9.0);
    // The sine window is already multiplied in, so Mdct applies no separate window to short
    // blocks.
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 12; ++k)
        mdctShort[i][k] = static_cast<float>(std::sin(kPi / 12 * (k + 0.5)) * std::cos(kPi / 24 * (2 * k + 1 + 6) * (2 * i + 1)) / 3.0);
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      // Each pair satisfies cs * cs + ca * ca = 1, which makes the butterflies rotations that keep
      // the energy: -0.6 gives 0.857 and -0.514.
      cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c[i] * c[i]));
      ca[i] = static_cast<float>(c[i] / std::sqrt(1.0 + c[i] * c[i]));
    }
  }
};

const Tables& T() {
  // Built on first use; InitAnalysis calls this so that the cost falls in the set-up and not in
  // the first granule.
  static const Tables t;
  return t;
}

// Frequency in Hz to the Bark scale of hearing; 1000 Hz comes out at about 8.7.
double Bark(double f) { return 13.3 * std::atan(0.00076 * f) + 3.5 * std::pow(std::atan(f / 7500.0), 2); }

void BuildBands(BandParams* p, const uint16_t* starts, int count, int lines, int rate, float lowpass, bool shortBlock) {
  p->count = count;
  p->windows = shortBlock ? 3 : 1;
  for (int i = 0; i <= count; ++i) p->start[i] = starts[i];
  // First line to be zeroed: 16000 Hz at 44100 Hz gives 417 of 576 long lines. The result is cut
  // to a whole line and limited to the line count.
  p->lowpassLine = std::min(lines, static_cast<int>(lowpass * 2.0f / static_cast<float>(rate) * static_cast<float>(lines)));
  p->n = 0;
  // Counts the bands that start below the lowpass; a band cut by it still belongs to them.
  for (int i = 0; i < count; ++i)
    if (p->start[i] < p->lowpassLine) p->n = i + 1;
  double z[23];
  for (int i = 0; i < count; ++i) {
    const double f0 = p->start[i] * (rate / 2.0) / lines, f1 = p->start[i + 1] * (rate / 2.0) / lines;
    z[i] = std::min(24.0, (Bark(f0) + Bark(f1)) / 2);
    p->z[i] = static_cast<float>(z[i] * 100);
  }
  for (int i = 0; i < count; ++i) {
    // Spreading falls by 15 dB per Bark towards higher bands and 30 dB per Bark towards lower
    // ones. For centres one Bark apart the factors are 0.032 and 0.001.
    p->up[i] = i > 0 ? static_cast<float>(std::pow(10.0, -1.5 * (z[i] - z[i - 1]))) : 0.0f;
    p->down[i] = i + 1 < count ? static_cast<float>(std::pow(10.0, -3.0 * (z[i + 1] - z[i]))) : 0.0f;
  }
  static const int athDb[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 20, 30};
  for (int i = 0; i < count; ++i) {
    const double zi = p->z[i];
    // The band's edges are taken as the midpoints between neighbouring centres, cut to whole Barks
    // to index the table; the end bands lack a neighbour and use their own centre.
    int u = static_cast<int>(i + 1 < count ? (zi + p->z[i + 1]) / 2 / 100 : zi / 100);
    int l = static_cast<int>(i > 0 ? (p->z[i - 1] + zi) / 2 / 100 : zi / 2 / 100);
    u = std::clamp(u, 0, 24);
    l = std::clamp(l, 0, 24);
    // The lower of the two edge values counts, so a wide band is judged by its more sensitive end.
    const double t = std::min(athDb[u], athDb[l]);
    p->ath[i] = static_cast<float>(std::pow(10.0, (t - 70) / 10) * (p->start[i + 1] - p->start[i]) * 16887.8);
  }
  p->cap = shortBlock ? 111.11f : 1000.0f;
}

void Filterbank(Analysis* a, int ch, const float* pairs, int stride) {
  const Tables& t = T();
  // The history is kept twice over, so that the 512 samples from the newest
  // one on are always contiguous.
  float* hist = a->hist[ch];
  for (int slot = 0; slot < 18; ++slot) {
    int pos = a->histPos[ch];
    for (int i = 0; i < 32; ++i) {
      // Steps back by one modulo 512, so the newest sample has the lowest index and x[k] is the
      // sample k steps old.
      pos = (pos + 511) & 511;
      hist[pos] = hist[pos + 512] = pairs[(slot * 32 + i) * stride];
    }
    a->histPos[ch] = pos;
    const float* x = hist + pos;
    float y[64];
    for (int k = 0; k < 64; ++k) y[k] = t.window[k] * x[k];
    for (int j = 1; j < 8; ++j)
      for (int k = 0; k < 64; ++k) y[k] += t.window[k + 64 * j] * x[k + 64 * j];
    // The matrix cos((2i + 1)(k - 16) pi / 64) is even about k = 16 and odd
    // about k = 48: fold the 64 sums into 32.
    float f[32];
    f[0] = y[16];
    for (int m = 1; m <= 16; ++m) f[m] = y[16 + m] + y[16 - m];
    // The term y[48] is left out because its cosine, at an odd multiple of pi / 2, is zero for
    // every subband.
    for (int m = 17; m < 32; ++m) f[m] = y[16 + m] - y[80 - m];
    for (int sb = 0; sb < 32; ++sb) {
      float s = 0;
      for (int m = 0; m < 32; ++m) s += t.matrix[sb][m] * f[m];
      // Odd subbands come out with their spectrum reversed; negating every second sample turns it
      // the right way round for the MDCT.
      if ((slot & 1) && (sb & 1)) s = -s;
      // New samples fill the upper half only. The caller must first have moved the previous
      // granule's 18 down, as the MDCT spans both.
      a->subband[ch][sb][18 + slot] = s;
    }
  }
}

bool DetectAttack(AttackState* st, const float* pairs, int stride) {
  float e[3];
  for (int b = 0; b < 3; ++b) {
    double sum = 0;
    for (int i = 0; i < 192; ++i) {
      const float x = pairs[(b * 192 + i) * stride];
      // A one-pole high-pass, so that strong bass does not hide an attack. Its state runs on
      // across blocks and granules.
      const float y = 0.7548f * (x - st->hpX) + 0.5095f * st->hpY;
      st->hpX = x;
      st->hpY = y;
      sum += static_cast<double>(y) * y;
    }
    e[b] = static_cast<float>(sum);
  }
  // After the shift, entries 1 and 2 are the last two blocks of the previous granule, which the
  // first new block is compared with.
  for (int i = 0; i < 3; ++i) st->energy[i] = st->energy[i + 3];
  for (int i = 0; i < 3; ++i) st->energy[3 + i] = e[i];
  const float em2 = st->energy[1], em1 = st->energy[2], e0 = e[0], e1 = e[1], e2 = e[2];
  constexpr float kMin = 4.711e7f;
  // A block is an attack when it has more than four times the energy of each of the two blocks
  // before it and is above the floor.
  bool attack = (e2 / 4 > e1 && e2 / 4 > e0 && e2 > kMin) || (e1 / 4 > e0 && e1 / 4 > em1 && e1 > kMin) ||
                (e0 / 4 > em1 && e0 / 4 > em2 && e0 > kMin);
  // Right after an attack, a drop to less than a quarter also counts, which keeps short blocks on
  // through a sharp decay.
  if (!attack && st->prevAttack) attack = (e0 > kMin && e0 / 4 > e1) || (em1 > kMin && em1 / 4 > e0);
  st->prevAttack = attack ? 1 : 0;
  // The type takes effect one granule after it is wished for, which leaves room for a start block.
  // One attack in a steady signal gives 1, 2, 3, 0.
  st->blockType = st->wish;
  st->wish = attack ? 2 : 0;
  if (attack) {
    if (st->blockType == 0) st->blockType = 1;
    else if (st->blockType == 3) st->blockType = 2;
  } else if (st->blockType == 2) {
    st->wish = 3;
  }
  return attack;
}

void Mdct(Analysis* a, int ch, int type, float* out) {
  const Tables& t = T();
  if (type != 2) {
    for (int sb = 0; sb < 32; ++sb) {
      const float* in = a->subband[ch][sb];
      float z[36], u[18];
      for (int k = 0; k < 36; ++k) z[k] = t.window36[type][k] * in[k];
      // The 36-point MDCT as an 18-point DCT-IV of the folded input.
      for (int n = 0; n < 9; ++n) u[n] = -z[26 - n] - z[27 + n];
      // Together with the loop above, this folds 36 windowed values into 18, so the transform
      // costs 18 x 18 products per subband and not 18 x 36.
      for (int n = 9; n < 18; ++n) u[n] = z[n - 9] - z[26 - n];
      for (int i = 0; i < 18; ++i) {
        float s = 0;
        for (int n = 0; n < 18; ++n) s += t.dct4[i][n] * u[n];
        out[sb * 18 + i] = s;
      }
    }
    // Reduces the aliasing between neighbouring subbands with eight butterflies at each border.
    // Short blocks go without it.
    for (int sb = 1; sb < 32; ++sb)
      for (int i = 0; i < 8; ++i) {
        float& lo = out[sb * 18 - 1 - i];
        float& hi = out[sb * 18 + i];
        const float l = lo, h = hi;
        lo = t.cs[i] * l + t.ca[i] * h;
        hi = t.cs[i] * h - t.ca[i] * l;
      }
  } else {
    // Three windows of 192 lines, line sb * 6 + k of window w.
    for (int sb = 0; sb < 32; ++sb) {
      const float* in = a->subband[ch][sb];
      for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 6; ++i) {
          float s = 0;
          // The three windows start at 6, 12 and 18 of the 36 samples, each overlapping the next
          // by half.
          for (int k = 0; k < 12; ++k) s += t.mdctShort[i][k] * in[6 + 6 * w + k];
          out[w * 192 + sb * 6 + i] = s;
        }
    }
  }
}

void Thresholds(Analysis* a, const BandParams& p, const float* lines, const int* start, int count, float* energy,
                float* thr, float* kept, int keptReset) {
  for (int i = 0; i < count; ++i) {
    double e = 0;
    if (i < p.n)
      for (int k = start[i]; k < start[i + 1]; ++k) e += static_cast<double>(lines[k]) * lines[k];
    energy[i] = static_cast<float>(e);
  }
  const int n = p.n;
  // Starts 29 dB below the band's own energy, with a ceiling for loud bands.
  for (int i = 0; i < n; ++i) thr[i] = std::min(energy[i] * 1.2589254e-3f, p.cap);
  // Works in place, so masking passes on from band to band; the next loop does the same downwards
  // from the raised values.
  for (int i = 1; i < n; ++i) thr[i] = std::max(thr[i], p.up[i] * thr[i - 1]);
  for (int i = n - 2; i >= 0; --i) thr[i] = std::max(thr[i], p.down[i] * thr[i + 1]);
  // Lowers a threshold that stands above both neighbours to the larger one, but not below a fifth
  // of itself. Between 2 and 3, a 10 becomes 3 and a 20 becomes 4.
  for (int i = 1; i + 1 < n; ++i)
    if (thr[i] > thr[i - 1] && thr[i] > thr[i + 1]) thr[i] = std::max(std::max(thr[i - 1], thr[i + 1]), 0.2f * thr[i]);
  for (int i = 0; i < n; ++i) thr[i] = std::max(thr[i], p.ath[i]);
  // A stop block follows short blocks, whose thresholds do not compare with long ones, so the
  // memory is cleared first. A start block clears it afterwards for the same reason.
  if (keptReset == 1)
    for (int i = 0; i < 22; ++i) kept[i] = 1e20f;
  for (int i = 0; i < n; ++i) {
    const float v = thr[i];
    // Holds the rise to three times the last granule's value, against noise spreading ahead of an
    // attack. With 10 kept and 100 now the result is 30; the unlimited 100 is kept, so the next
    // granule may reach 300.
    thr[i] = std::max(std::min(thr[i], 3.0f * kept[i]), 0.001f * thr[i]);
    kept[i] = v;
  }
  if (keptReset == 2)
    for (int i = 0; i < 22; ++i) kept[i] = 1e20f;
  (void)a;
  // Bands beyond the lowpass get a huge threshold, so they count as fully masked.
  for (int i = n; i < count; ++i) thr[i] = 1e20f;
}

}  // namespace

int InitAnalysis(Analysis* a, int rate, int bitrate, int channels, float lowpass, int noIntensity) {
  const int ri = SfbRateIndex(rate);
  if (ri < 0 || channels < 1 || channels > 2) return 1;
  (void)T();
  a->channels = channels;
  a->rate = rate;
  a->version = VersionOf(rate);
  a->fifo.assign((kFifoPairs + kFifoMirror) * 2, 0.0f);
  a->writePos = 144;
  a->readPos = 0;
  BuildBands(&a->longBands, mpa_sfb_long[ri], 22, 576, rate, lowpass, false);
  BuildBands(&a->shortBands, mpa_sfb_short[ri], 13, 192, rate, lowpass, true);
  // VBR passes a bitrate of 0 and so always has mid/side available for two channels.
  a->midSideEnabled = channels == 2 && bitrate < 160000;
  a->intensityEnabled = 0;  // intensity stereo is not produced
  (void)noIntensity;
  for (auto& c : a->kept)
    for (auto& w : c)
      for (float& v : w) v = 1e20f;
  for (int& v : a->prevIs) v = a->version == 0 ? 3 : 0;
  return 0;
}

void PushSamples(Analysis* a, const float* pairs, int count) {
  for (int i = 0; i < count; ++i) {
    float* d = &a->fifo[static_cast<size_t>(a->writePos) * 2];
    d[0] = pairs[2 * i];
    d[1] = pairs[2 * i + 1];
    if (a->writePos < kFifoMirror) {
      // The first pairs are repeated behind the end of the ring, so a reader starting near the end
      // can run on without wrapping.
      float* m = &a->fifo[static_cast<size_t>(a->writePos + kFifoPairs) * 2];
      m[0] = d[0];
      m[1] = d[1];
    }
    a->writePos = (a->writePos + 1) % kFifoPairs;
  }
}

// The pointer addresses the next granule only until AnalyseGranule moves the read position.
float* AnalysisInput(Analysis* a) { return &a->fifo[static_cast<size_t>(a->readPos) * 2]; }

void AnalyseGranule(Analysis* a, int granuleIndex, AnalysisResult* r) {
  float* in = AnalysisInput(a);
  const int nch = a->channels;
  for (int ch = 0; ch < nch; ++ch) {
    for (int sb = 0; sb < 32; ++sb)
      std::memmove(a->subband[ch][sb], a->subband[ch][sb] + 18, 18 * sizeof(float));
    Filterbank(a, ch, in + ch, 2);
    DetectAttack(&a->attack[ch], in + 144 * 2 + ch, 2);
  }
  if (nch == 2) {
    // Merges the two types so that both channels get the same windows: 0 with 1 gives 1, and a
    // start meeting a stop gives 2.
    static const int sync[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};
    const int t = sync[a->attack[0].blockType][a->attack[1].blockType];
    a->attack[0].blockType = a->attack[1].blockType = t;
  }
  for (int ch = 0; ch < nch; ++ch) {
    ChannelResult& c = r->ch[ch];
    const int type = a->attack[ch].blockType;
    c.blockType = type;
    alignas(16) float raw[kLines];
    Mdct(a, ch, type, raw);
    if (type != 2) {
      const BandParams& p = a->longBands;
      for (int k = p.lowpassLine; k < kLines; ++k) raw[k] = 0;
      std::memcpy(c.lines, raw, sizeof(raw));
      c.windows = 1;
      c.bandCount = 22;
      c.n = p.n;
      for (int i = 0; i <= 22; ++i) c.start[i] = p.start[i];
      for (int i = 0; i < 22; ++i) c.width[i] = p.start[i + 1] - p.start[i];
      Thresholds(a, p, c.lines, c.start, 22, c.energy, c.thr, a->kept[ch][0], type == 3 ? 1 : type == 1 ? 2 : 0);
    } else {
      const BandParams& p = a->shortBands;
      for (int w = 0; w < 3; ++w)
        for (int k = p.lowpassLine; k < 192; ++k) raw[w * 192 + k] = 0;
      // Reorder band by band, window by window within a band.
      int pos = 0, piece = 0;
      // The running piece index equals 3 * b + w, the layout the thresholds below are stored in.
      for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w) {
          const int width = p.start[b + 1] - p.start[b];
          c.start[piece] = pos;
          c.width[piece] = width;
          for (int k = 0; k < width; ++k) c.lines[pos + k] = raw[w * 192 + p.start[b] + k];
          pos += width;
          ++piece;
        }
      c.start[piece] = pos;
      c.windows = 3;
      c.bandCount = 39;
      c.n = p.n * 3;
      for (int w = 0; w < 3; ++w) {
        float e[13], t[13];
        // Works on the lines as they were before reordering, because each window needs its bands
        // next to each other.
        Thresholds(a, p, raw + w * 192, p.start, 13, e, t, a->kept[ch][w], 0);
        for (int b = 0; b < 13; ++b) {
          c.energy[b * 3 + w] = e[b];
          c.thr[b * 3 + w] = t[b];
        }
      }
    }
  }
  // Mid/side energies (computed whenever two channels exist: the stereo
  // width controller needs them) and the mid/side decision.
  r->intensity = 0;
  if (nch == 2) {
    ChannelResult& L = r->ch[0];
    ChannelResult& R = r->ch[1];
    const int same = L.blockType == R.blockType;
    for (int b = 0; b < L.bandCount; ++b) {
      double m = 0, s = 0;
      if (same && b < L.n)
        for (int k = L.start[b]; k < L.start[b + 1]; ++k) {
          const double l = L.lines[k], rr = R.lines[k];
          m += (l + rr) * (l + rr) / 2;
          s += (l - rr) * (l - rr) / 2;
        }
      L.msEnergy[0][b] = static_cast<float>(m);
      L.msEnergy[1][b] = static_cast<float>(s);
    }
    static int storedMs = 0;
    (void)storedMs;
    int decision = 0;
    if (a->midSideEnabled && same) {
      double plr = 1, pms = 1;
      int elr = 0, ems = 0;
      for (int b = 0; b < L.n; ++b) {
        const double thrMs = 1.5 * std::min(L.thr[b], R.thr[b]);
        plr *= std::max(1.0, L.energy[b] / static_cast<double>(L.thr[b])) * std::max(1.0, R.energy[b] / static_cast<double>(R.thr[b]));
        pms *= std::max(1.0, L.msEnergy[0][b] / thrMs) * std::max(1.0, L.msEnergy[1][b] / thrMs);
        // Divides by 2^58 and counts 58 in the exponent, so that the long product stays within the
        // range of a double.
        while (plr > 2.8823037615171174e17) { plr /= 2.8823037615171174e17; elr += 58; }
        while (pms > 2.8823037615171174e17) { pms /= 2.8823037615171174e17; ems += 58; }
      }
      // Hysteresis: if left/right comes to 100, mid/side must come in under 94 to be switched on
      // but stays on up to 114.
      const double f = a->prevMs ? 1.14 : 0.94;
      decision = (std::log2(pms) + ems) < f * (std::log2(plr) + elr) ? 1 : 0;
      a->prevMs = decision;
    }
    // The frame header has a single mid/side flag, so the first granule decides for the whole
    // frame.
    if (granuleIndex == 0) a->frameMs = decision;
    r->midSide = a->midSideEnabled && same ? a->frameMs : 0;
    if (granuleIndex != 0 && !same) r->midSide = 0;
    if (r->midSide) {
      for (int b = 0; b < L.n; ++b) {
        for (int k = L.start[b]; k < L.start[b + 1]; ++k) {
          const float l = L.lines[k], rr = R.lines[k];
          // With 1 / sqrt 2 the total energy is unchanged and agrees with msEnergy, which is
          // copied below without being measured again.
          L.lines[k] = (l + rr) * 0.70710677f;
          R.lines[k] = (l - rr) * 0.70710677f;
        }
        const float thrMs = 1.5f * std::min(L.thr[b], R.thr[b]);
        L.thr[b] = R.thr[b] = thrMs;
        L.energy[b] = L.msEnergy[0][b];
        R.energy[b] = L.msEnergy[1][b];
      }
    }
  } else {
    r->midSide = 0;
  }
  a->readPos = (a->readPos + 576) % kFifoPairs;
}

void InitStereoWidth(StereoWidth* w) {
  *w = StereoWidth{};
  for (int i = 0; i < 17; ++i) {
    // Step i lowers the side signal by i / 2 dB and leaves the mid alone, since a + b = 1 and a -
    // b = g. At 16 that is 8 dB, with a about 0.70 and b about 0.30.
    const double g = std::pow(10.0, -i / 40.0);
    w->a[i] = static_cast<float>((1 + g) / 2);
    w->b[i] = static_cast<float>((1 - g) / 2);
  }
}

void ApplyStereoWidth(StereoWidth* w, float* pairs, int count) {
  // The small addends make a silent granule read 0 dB instead of dividing by zero.
  const float ratio = static_cast<float>(10 * std::log10((w->mid + 1e-15) / (w->side + 1e-15)));
  if (w->historyCount == 10) {
    std::memmove(w->history, w->history + 1, 9 * sizeof(float));
    w->historyCount = 9;
  }
  w->history[w->historyCount++] = ratio;
  float mean = 0;
  for (int i = 0; i < w->historyCount; ++i) mean += w->history[i];
  mean /= static_cast<float>(w->historyCount);
  // A mean above 7.5 dB eases the narrowing slowly, one below it narrows faster: 17.5 dB moves the
  // index down by 0.4, 3.5 dB up by 0.5.
  if (mean >= 7.5f)
    w->index = std::max(0.0f, w->index - (mean - 7.5f) * 0.04f);
  else
    w->index = std::min(16.0f, w->index + (7.5f - mean) * 0.125f);
  const int i = static_cast<int>(w->index + 0.5f);
  if (i == 0) return;
  const float a = w->a[i], b = w->b[i];
  for (int k = 0; k < count; ++k) {
    const float l = pairs[2 * k], r = pairs[2 * k + 1];
    pairs[2 * k] = a * l + b * r;
    pairs[2 * k + 1] = b * l + a * r;
  }
}

void UpdateStereoWidth(const AnalysisResult* r, StereoWidth* w, int channels) {
  // msEnergy is formed before any mid/side rotation, so the sums do not depend on that decision.
  w->mid = w->side = 0;
  if (channels != 2) return;
  const ChannelResult& L = r->ch[0];
  for (int b = 0; b < L.bandCount; ++b) {
    w->mid += L.msEnergy[0][b];
    w->side += L.msEnergy[1][b];
  }
}

}  // namespace cenc
