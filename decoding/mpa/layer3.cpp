// Layer III decoding: side information, scale factors, Huffman decoding
// with requantisation, mid/side stereo, alias reduction, IMDCT and
// frequency inversion. Stereo processing covers mid/side and intensity
// stereo in the MPEG-1 and the lower-sampling-frequency forms; a mixed
// block has long lines (and long transforms) in subbands 0 and 1, short ones
// above.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CV_L3_AVX 1
#endif

#include "decoding/mpa/mpa_decoder.h"

namespace {

// Largest scale factor: 5 bits (the intensity-stereo partitions of the lower
// sampling frequencies), plus pretab 3; largest short-block subblock gain 7.
constexpr int kMaxScalefac = 31;
constexpr int kGainMin = -255;
constexpr int kGainMax = 8 * 7 + ((kMaxScalefac + 3) << 2) + 2;
constexpr int kPowMax = 15 + (1 << 13) - 1;

const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};

// First 10 bits of a Huffman code looked up at once: a leaf value with its
// code length (value | length << 8), or kLongCode | the tree pair reached
// after 10 bits. Tables that share a tree share the lookup.
constexpr int kPeekBits = 10;
constexpr uint16_t kLongCode = 0x8000;
constexpr int kFastTrees = 17;

// Walks a tree; `bit(n)` gives the n-th bit. Returns the leaf value, or
// -(pair + 1) when `limit` bits are used up first; *used gets the bits read.
template <typename BitFn>
int walk_tree(const mpa_huff_tree& tree, int start, int limit, BitFn bit, int* used) {
  const uint16_t(*p)[2] = tree.pairs;
  int i = start, n = 0;
  while (p[i][0] != 0) {
    if (n == limit) {
      *used = n;
      return -(i + 1);
    }
    const uint32_t b = bit(n++);
    int off = p[i][b];
    if (off >= 250) {
      i += off;
      if (i >= tree.length) break;
      off = p[i][b];
    }
    i += off;
    if (i >= tree.length) break;
  }
  *used = n;
  return i < tree.length ? p[i][1] : 0;
}

struct Tables {
  uint16_t fast[kFastTrees][1 << kPeekBits];
  const uint16_t* fast_of[34];
  float gain[kGainMax - kGainMin + 1];
  float pow43[kPowMax + 1];
  // Count1 quadruples: for the flags v, w, x, y and the next four bits (the
  // sign bits, one per set flag in order) the four values 0, 1 or -1.
  float quad[16][16][4];
  float cs[8], ca[8];
  // 36-point IMDCT y[i] = sum X[k] cos(pi / 72 (2i + 19)(2k + 1)) has
  // y[17 - i] = -y[i] and y[53 - i] = y[i]: only y[0..8] and y[18..26] are
  // computed, by cosines stored k-major (cos36[k][j], j 0..8 then 18..26).
  alignas(32) float cos36[18][24];  // padded to whole vectors
  bool avx = false;
  // IMDCT windows of block types 0 to 3 for even and odd subbands; the odd
  // ones carry the frequency inversion (odd samples negated).
  float window[2][4][36];
  alignas(16) float imdct_short[6][12];  // [k][i]
  // Intensity-stereo factors {left, right}: MPEG-1 by position 0..6, the
  // lower sampling frequencies by intensity_scale and position.
  float is1[7][2];
  float is2[2][32][2];
  Tables() {
#if defined(CV_L3_AVX)
    __builtin_cpu_init();  // the tables may be built before main
    avx = __builtin_cpu_supports("avx");
#endif
    for (int p = 0; p < 7; ++p) {
      const double a = p * M_PI / 12, sn = std::sin(a), cs = std::cos(a);
      is1[p][0] = static_cast<float>(sn / (sn + cs));
      is1[p][1] = static_cast<float>(cs / (sn + cs));
    }
    for (int sc = 0; sc < 2; ++sc)
      for (int p = 0; p < 32; ++p) {
        const double io = std::pow(2.0, -0.25 * (sc + 1));
        double kl = 1.0, kr = 1.0;
        if (p & 1)
          kl = std::pow(io, (p + 1) / 2);
        else
          kr = std::pow(io, p / 2);
        is2[sc][p][0] = static_cast<float>(kl);
        is2[sc][p][1] = static_cast<float>(kr);
      }
    int trees = 0;
    for (int t = 0; t < 34; ++t) {
      const mpa_huff_tree& tree = mpa_huff_trees[t];
      fast_of[t] = nullptr;
      if (!tree.length) continue;
      for (int u = 0; u < t && !fast_of[t]; ++u)
        if (mpa_huff_trees[u].pairs == tree.pairs) fast_of[t] = fast_of[u];
      if (fast_of[t] || trees == kFastTrees) continue;
      uint16_t* f = fast[trees++];
      fast_of[t] = f;
      for (int code = 0; code < (1 << kPeekBits); ++code) {
        int used = 0;
        const int v = walk_tree(tree, 0, kPeekBits,
                                [&](int n) { return uint32_t(code >> (kPeekBits - 1 - n)) & 1; }, &used);
        f[code] = v < 0 ? static_cast<uint16_t>(kLongCode | (-v - 1))
                        : static_cast<uint16_t>((v & 0xFF) | (used << 8));
      }
    }
    for (int k = kGainMin; k <= kGainMax; ++k)
      gain[k - kGainMin] = static_cast<float>(std::pow(2.0, -(k + 210) / 4.0));
    for (int v = 0; v < 16; ++v)
      for (int bits = 0; bits < 16; ++bits) {
        int used = 0;
        for (int k = 0; k < 4; ++k) {
          quad[v][bits][k] = 0.0f;
          if (v & (8 >> k)) quad[v][bits][k] = (bits >> (3 - used++)) & 1 ? -1.0f : 1.0f;
        }
      }
    for (int n = 0; n <= kPowMax; ++n) pow43[n] = static_cast<float>(std::pow(double(n), 4.0 / 3.0));
    static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      const double s = std::sqrt(1.0 + c[i] * c[i]);
      cs[i] = static_cast<float>(1.0 / s);
      ca[i] = static_cast<float>(c[i] / s);
    }
    double win[4][36];
    for (int i = 0; i < 36; ++i) win[0][i] = std::sin(M_PI / 36 * (i + 0.5));
    for (int i = 0; i < 18; ++i) win[1][i] = std::sin(M_PI / 36 * (i + 0.5));
    for (int i = 18; i < 24; ++i) win[1][i] = 1.0;
    for (int i = 24; i < 30; ++i) win[1][i] = std::sin(M_PI / 12 * (i - 18 + 0.5));
    for (int i = 30; i < 36; ++i) win[1][i] = 0.0;
    for (int i = 0; i < 6; ++i) win[3][i] = 0.0;
    for (int i = 6; i < 12; ++i) win[3][i] = std::sin(M_PI / 12 * (i - 6 + 0.5));
    for (int i = 12; i < 18; ++i) win[3][i] = 1.0;
    for (int i = 18; i < 36; ++i) win[3][i] = std::sin(M_PI / 36 * (i + 0.5));
    for (int i = 0; i < 36; ++i) win[2][i] = 0.0;
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 36; ++i) {
        window[0][t][i] = static_cast<float>(win[t][i]);
        window[1][t][i] = static_cast<float>(i & 1 ? -win[t][i] : win[t][i]);
      }
    for (int k = 0; k < 18; ++k) {
      for (int j = 0; j < 18; ++j) {
        const int i = j < 9 ? j : j + 9;
        cos36[k][j] = static_cast<float>(std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1)));
      }
      for (int j = 18; j < 24; ++j) cos36[k][j] = 0.0f;
    }
    for (int i = 0; i < 12; ++i)
      for (int k = 0; k < 6; ++k)
        imdct_short[k][i] = static_cast<float>(std::sin(M_PI / 12 * (i + 0.5)) *
                                               std::cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

[[noreturn]] void fail(const layer3_state& s) { afw_raise_bitstream_error(s.pipeline); }

// N bytes of the frame buffer from `byte` on, big-endian; bytes past the
// buffer read as zeros.
template <typename Word>
inline Word load_be(const uint8_t* buf, uint32_t byte) {
  constexpr uint32_t n = sizeof(Word);
  Word w = 0;
  if (byte + n <= MPA_FRAME_BUFFER_BYTES) {
    std::memcpy(&w, buf + byte, n);
    if constexpr (n == 8)
      return __builtin_bswap64(w);
    else
      return __builtin_bswap32(w);
  }
  for (uint32_t i = 0; i < n; ++i) w = static_cast<Word>((w << 8) | (byte + i < MPA_FRAME_BUFFER_BYTES ? buf[byte + i] : 0u));
  return w;
}

// Bit reader over the assembled main data, bounded by the frame buffer.
struct Bits {
  const uint8_t* buf;
  uint32_t pos;
  // The next 32 bits, first bit the most significant.
  inline uint32_t peek32() const {
    const uint64_t w = load_be<uint64_t>(buf, pos >> 3);
    return static_cast<uint32_t>((w << (pos & 7)) >> 32);
  }
  inline uint32_t get(int n) {
    const uint32_t v = n > 0 ? peek32() >> (32 - n) : 0;
    pos += n;
    return v;
  }
  inline uint32_t get1() { return get(1); }
};

int rate_table_index(const mpa_header& h) {
  const int sri = static_cast<int>(h.sample_rate_index);
  if (h.version == MPA_VERSION_1) return sri;
  if (h.version == MPA_VERSION_2) return 3 + sri;
  return 6 + sri;
}

void read_side_info(mpa_frame_reader* r, layer3_state& s) {
  const mpa_header& h = s.header;
  const bool lsf = h.version != MPA_VERSION_1;
  const int nch = h.mode == MPA_MODE_MONO ? 1 : 2;
  const uint16_t* sfb = mpa_sfb_long[rate_table_index(h)];
  s.granules = lsf ? 1 : 2;
  s.mid_side = h.mode == MPA_MODE_JOINT && (h.mode_extension & 2);
  s.intensity = h.mode == MPA_MODE_JOINT && (h.mode_extension & 1);
  if (lsf) {
    s.main_data_begin = bits_get(r, 8);
    s.private_bits = bits_get(r, nch == 1 ? 1 : 2);
    s.scfsi[0] = s.scfsi[1] = 0;
  } else {
    s.main_data_begin = bits_get(r, 9);
    s.private_bits = bits_get(r, nch == 1 ? 5 : 3);
    for (int ch = 0; ch < nch; ++ch) s.scfsi[ch] = bits_get(r, 4);
  }
  s.part2_3_total = 0;
  for (int gr = 0; gr < s.granules; ++gr)
    for (int ch = 0; ch < nch; ++ch) {
      layer3_granule& g = s.granule[gr][ch];
      g.part2_3_length = bits_get(r, 12);
      g.big_values = bits_get(r, 9);
      g.global_gain = bits_get(r, 8);
      g.scalefac_compress = bits_get(r, lsf ? 9 : 4);
      g.window_switching = bits_get(r, 1);
      if (g.window_switching) {
        g.block_type = bits_get(r, 2);
        g.mixed_block = bits_get(r, 1);
        g.table_select[0] = bits_get(r, 5);
        g.table_select[1] = bits_get(r, 5);
        g.table_select[2] = 0;
        for (int w = 0; w < 3; ++w) g.subblock_gain[w] = bits_get(r, 3);
        // Three short bands, or eight long ones. This is 36 or 54 at every
        // rate but 8000 Hz, whose bands are twice as wide.
        const int ri = rate_table_index(h);
        g.region1_start = g.block_type == 2 ? 3 * mpa_sfb_short[ri][3] : mpa_sfb_long[ri][8];
        g.region2_start = 576;
        if (g.block_type == 0) fail(s);
      } else {
        g.block_type = 0;
        g.mixed_block = 0;
        for (int i = 0; i < 3; ++i) g.table_select[i] = bits_get(r, 5);
        g.subblock_gain[0] = g.subblock_gain[1] = g.subblock_gain[2] = 0;
        const uint32_t r0 = bits_get(r, 4);
        const uint32_t r1 = bits_get(r, 3);
        g.region1_start = sfb[r0 + 1];
        g.region2_start = r0 + r1 + 2 < 22 ? sfb[r0 + r1 + 2] : 576;
      }
      g.preflag = lsf ? 0 : bits_get(r, 1);
      g.scalefac_scale = bits_get(r, 1);
      g.count1table_select = bits_get(r, 1);
      if (g.big_values > 288) fail(s);
      s.part2_3_total += g.part2_3_length;
    }
}

// Scale factors of one granule and channel; returns the bits read.
uint32_t read_scalefactors(Bits& b, layer3_state& s, int gr, int ch) {
  layer3_granule& g = s.granule[gr][ch];
  const uint32_t start = b.pos;
  const bool shortb = g.window_switching && g.block_type == 2;
  const bool mixed = shortb && g.mixed_block;
  if (s.header.version == MPA_VERSION_1) {
    const int slen1 = kSlen[0][g.scalefac_compress & 15];
    const int slen2 = kSlen[1][g.scalefac_compress & 15];
    if (shortb) {
      std::memset(g.scalefac_short, 0, sizeof g.scalefac_short);
      std::memset(g.scalefac_long, 0, sizeof g.scalefac_long);
      int first = 0;
      if (mixed) {
        for (int sfb = 0; sfb < 8; ++sfb) g.scalefac_long[sfb] = static_cast<uint8_t>(b.get(slen1));
        first = 3;
      }
      for (int sfb = first; sfb < 12; ++sfb) {
        const int n = sfb < 6 ? slen1 : slen2;
        for (int w = 0; w < 3; ++w) g.scalefac_short[sfb][w] = static_cast<uint8_t>(n ? b.get(n) : 0);
      }
    } else {
      static const int group[5] = {0, 6, 11, 16, 21};
      for (int k = 0; k < 4; ++k) {
        const int n = k < 2 ? slen1 : slen2;
        const bool copy = gr == 1 && (s.scfsi[ch] & (8 >> k));
        for (int sfb = group[k]; sfb < group[k + 1]; ++sfb) {
          if (copy)
            g.scalefac_long[sfb] = s.granule[0][ch].scalefac_long[sfb];
          else
            g.scalefac_long[sfb] = static_cast<uint8_t>(n ? b.get(n) : 0);
        }
      }
      g.scalefac_long[21] = 0;
    }
    return b.pos - start;
  }
  // Lower sampling frequencies.
  std::memset(g.scalefac_short, 0, sizeof g.scalefac_short);
  std::memset(g.scalefac_long, 0, sizeof g.scalefac_long);
  std::memset(g.is_illegal_short, 0, sizeof g.is_illegal_short);
  std::memset(g.is_illegal_long, 0, sizeof g.is_illegal_long);
  int slen[4] = {0, 0, 0, 0};
  int row;
  uint32_t sfc = g.scalefac_compress;
  g.preflag = 0;
  if (s.intensity && ch == 1) {
    uint32_t isc = sfc >> 1;
    if (isc < 180) {
      slen[0] = isc / 36;
      slen[1] = (isc % 36) / 6;
      slen[2] = (isc % 36) % 6;
      row = 3;
    } else if (isc < 244) {
      isc -= 180;
      slen[0] = (isc % 64) >> 4;
      slen[1] = (isc % 16) >> 2;
      slen[2] = isc % 4;
      row = 4;
    } else {
      isc -= 244;
      slen[0] = isc / 3;
      slen[1] = isc % 3;
      row = 5;
    }
  } else if (sfc < 400) {
    slen[0] = (sfc >> 4) / 5;
    slen[1] = (sfc >> 4) % 5;
    slen[2] = (sfc & 15) >> 2;
    slen[3] = sfc & 3;
    row = 0;
  } else if (sfc < 500) {
    sfc -= 400;
    slen[0] = (sfc >> 2) / 5;
    slen[1] = (sfc >> 2) % 5;
    slen[2] = sfc & 3;
    row = 1;
  } else {
    sfc -= 500;
    slen[0] = sfc / 3;
    slen[1] = sfc % 3;
    row = 2;
    g.preflag = 1;
  }
  // Values in order: long bands (a mixed block's first 6), then short
  // bands by band and window (a mixed block's from band 3).
  const int kind = mixed ? 2 : shortb ? 1 : 0;
  const int nlong = mixed ? 6 : shortb ? 0 : 21;
  const int short0 = mixed ? 3 : 0;
  int count = 0;
  for (int p = 0; p < 4; ++p) {
    const int n = mpa_lsf_sfb_partitions[row][kind][p];
    const uint8_t illegal = static_cast<uint8_t>((1 << slen[p]) - 1);
    for (int i = 0; i < n; ++i, ++count) {
      const uint8_t v = static_cast<uint8_t>(slen[p] ? b.get(slen[p]) : 0);
      if (count < nlong) {
        g.scalefac_long[count] = v;
        g.is_illegal_long[count] = illegal;
      } else {
        const int k = count - nlong, band = short0 + k / 3;
        if (band >= 12) continue;
        g.scalefac_short[band][k % 3] = v;
        g.is_illegal_short[band] = illegal;
      }
    }
  }
  return b.pos - start;
}

// Long bands of a mixed block: the lines of subbands 0 and 1.
int mixed_long_bands(const mpa_header& h) { return h.version == MPA_VERSION_1 ? 8 : 6; }

// A run of spectral lines in bitstream order that share one scale.
struct Segment {
  int count;
  int pos;   // position of the first line
  int step;  // 1 long, 3 short
  float scale;
};

int build_segments(const layer3_state& s, const layer3_granule& g, Segment* seg) {
  const Tables& t = tables();
  const int ri = rate_table_index(s.header);
  const uint16_t* sl = mpa_sfb_long[ri];
  const uint16_t* ss = mpa_sfb_short[ri];
  const int shift = static_cast<int>(g.scalefac_scale) + 1;
  const int ms = s.mid_side ? 2 : 0;
  const int gg = static_cast<int>(g.global_gain);
  auto G = [&](int k) { return t.gain[k - kGainMin]; };
  int n = 0;
  const bool shortb = g.window_switching && g.block_type == 2;
  if (!shortb) {
    for (int b = 0; b < 22; ++b) {
      const int sf = g.scalefac_long[b] + (g.preflag ? mpa_pretab[b] : 0);
      seg[n++] = {sl[b + 1] - sl[b], sl[b], 1, G((sf << shift) - gg + ms)};
    }
    return n;
  }
  int first = 0;
  if (g.mixed_block) {
    for (int b = 0; b < mixed_long_bands(s.header); ++b) {
      const int sf = g.scalefac_long[b] + (g.preflag ? mpa_pretab[b] : 0);
      seg[n++] = {sl[b + 1] - sl[b], sl[b], 1, G((sf << shift) - gg + ms)};
    }
    first = 3;
  }
  for (int b = first; b < 13; ++b)
    for (int w = 0; w < 3; ++w) {
      const int k = 8 * static_cast<int>(g.subblock_gain[w]) + (g.scalefac_short[b][w] << shift) - gg + ms;
      seg[n++] = {ss[b + 1] - ss[b], 3 * ss[b] + w, 3, G(k)};
    }
  return n;
}

// Bit cache for the Huffman loops: the next bits left-aligned in a 64-bit
// word, at least 32 of them after refill(); bytes past the frame buffer
// read as zeros.
struct BitCache {
  const uint8_t* buf;
  uint32_t next;   // next byte to load
  uint64_t cache;
  int avail;       // valid bits in cache
  uint32_t pos;    // bit position of the cache's first bit
  BitCache(const uint8_t* b, uint32_t bit_pos) : buf(b), next(bit_pos >> 3), cache(0), avail(0), pos(bit_pos) {
    refill();
    const int skip = static_cast<int>(bit_pos & 7);
    cache <<= skip;
    avail -= skip;
    refill();
  }
  inline void refill() {
    if (avail >= 32) return;
    cache |= uint64_t(load_be<uint32_t>(buf, next)) << (32 - avail);
    avail += 32;
    next += 4;
  }
  inline uint32_t peek32() const { return static_cast<uint32_t>(cache >> 32); }
  inline void skip(int n) {
    cache <<= n;
    avail -= n;
    pos += n;
  }
  // n from 1 to 32, with refill() done.
  inline uint32_t take(int n) {
    const uint32_t v = static_cast<uint32_t>(cache >> (64 - n));
    skip(n);
    return v;
  }
};

// v, negated when sign is 1.
inline float with_sign(float v, uint32_t sign) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  u ^= sign << 31;
  std::memcpy(&v, &u, 4);
  return v;
}

// Decodes one code; needs 32 bits in the cache.
inline int huff_decode(BitCache& b, const mpa_huff_tree& tree, const uint16_t* fast) {
  const uint32_t w = b.peek32();
  const uint16_t e = fast[w >> (32 - kPeekBits)];
  if (!(e & kLongCode)) {
    b.skip(e >> 8);
    return e & 0xFF;
  }
  // A longer code: on from the pair reached, with the bits that follow.
  const uint32_t rest = w << kPeekBits;
  int used = 0;
  const int v = walk_tree(tree, e & 0x7FFF, 32 - kPeekBits,
                          [&](int n) { return (rest >> (31 - n)) & 1; }, &used);
  b.skip(kPeekBits + used);
  if (v >= 0) return v;
  return walk_tree(tree, -v - 1, 1 << 30, [&](int) {
    b.refill();
    return b.take(1);
  }, &used);
}

// Huffman decoding with requantisation and reordering into ch.lines.
void decode_spectrum(Bits& bits, layer3_state& s, int gr, int ch, uint32_t part2_bits,
                     uint32_t granule_start) {
  const Tables& t = tables();
  layer3_granule& g = s.granule[gr][ch];
  layer3_channel& c = s.channel[ch];
  float* xr = c.lines;
  std::memset(xr, 0, sizeof c.lines);
  c.zero_subbands = 0;
  const bool shortb = g.window_switching && g.block_type == 2;
  const uint32_t end = granule_start + g.part2_3_length;

  Segment seg[40];
  const int nseg = build_segments(s, g, seg);
  int si = 0, left_in_seg = seg[0].count, pos = seg[0].pos;
  auto advance = [&]() {
    pos += seg[si].step;
    if (--left_in_seg == 0 && si + 1 < nseg) {
      ++si;
      left_in_seg = seg[si].count;
      pos = seg[si].pos;
    }
  };

  int line = 0;
  const int big = static_cast<int>(g.big_values) * 2;
  const int r1 = static_cast<int>(g.region1_start);
  const int r2 = shortb ? 576 : static_cast<int>(g.region2_start);
  BitCache b(bits.buf, bits.pos);
  if (part2_bits <= g.part2_3_length) {
    while (line < big && b.pos < end) {
      const int region = line < r1 ? 0 : line < r2 ? 1 : 2;
      const int region_end = region == 0 ? r1 : region == 1 ? r2 : 576;
      const int run_end = big < region_end ? big : region_end;
      const uint32_t ts = g.table_select[region];
      if (ts == 4 || ts == 14) fail(s);
      const mpa_huff_tree& tree = mpa_huff_trees[ts];
      const uint16_t* fast = t.fast_of[ts];
      const int linbits = tree.linbits;
      // Pairs up to the region's end (at least one, as a region boundary
      // below the current line still leaves the pair in this region).
      do {
        int x = 0, y = 0;
        b.refill();
        if (fast) {
          const int v = huff_decode(b, tree, fast);
          x = v >> 4;
          y = v & 15;
        }
        // Up to 13 linbits and a sign bit per value: one refill covers both.
        b.refill();
        if (x == 15 && linbits) x += static_cast<int>(b.take(linbits));
        const uint32_t sx = (b.peek32() >> 31) & static_cast<uint32_t>(x != 0);
        b.skip(x != 0);
        if (pos < 576) xr[pos] = with_sign(t.pow43[x] * seg[si].scale, sx);
        advance();
        if (y == 15 && linbits) y += static_cast<int>(b.take(linbits));
        const uint32_t sy = (b.peek32() >> 31) & static_cast<uint32_t>(y != 0);
        b.skip(y != 0);
        if (pos < 576) xr[pos] = with_sign(t.pow43[y] * seg[si].scale, sy);
        advance();
        line += 2;
      } while (line < run_end && b.pos < end);
    }
    const mpa_huff_tree& qt = mpa_huff_trees[32 + g.count1table_select];
    const uint16_t* qfast = t.fast_of[32 + g.count1table_select];
    static const uint8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    while (line + 4 <= 576 && b.pos < end) {
      b.refill();
      const int v = huff_decode(b, qt, qfast);
      if (left_in_seg > 4) {
        // The quadruple lies inside one band: its sign bits at once.
        const int step = seg[si].step;
        if (v) {
          b.refill();
          const uint32_t signs = b.peek32() >> 28;
          b.skip(kOnes[v & 15]);
          if (b.pos > end) {
            line += 4;  // the last quadruple is dropped
            break;
          }
          const float sc = seg[si].scale;
          const float* m = t.quad[v & 15][signs];
          for (int k = 0; k < 4; ++k) xr[pos + k * step] = m[k] * sc;
        }
        pos += 4 * step;
        left_in_seg -= 4;
        line += 4;
        continue;
      }
      int qpos[4];
      float val[4];
      b.refill();
      for (int k = 0; k < 4; ++k) {
        val[k] = 0.0f;
        if (v & (8 >> k)) val[k] = b.take(1) ? -seg[si].scale : seg[si].scale;
        qpos[k] = pos;
        advance();
      }
      if (b.pos > end) {
        line += 4;  // the last quadruple is dropped
        break;
      }
      for (int k = 0; k < 4; ++k)
        if (val[k] != 0.0f && qpos[k] < 576) xr[qpos[k]] = val[k];
      line += 4;
    }
  }
  if (!shortb) {
    const int last = line < 576 ? line : 576;
    c.zero_subbands = (576 - last) / 18;
  }
  bits.pos = end;
}

// One band of intensity stereo: lines pos, pos + step, ... of the left
// channel carry the signal, split into both channels by the factors.
struct IsBand {
  int16_t pos, count, step;
  float kl, kr;
};

// Adds a band unless its position is illegal (the band then stays as
// decoded, mid/side if the frame has it). Under mid/side the left lines are
// scaled by 2^(-1/2), undone by the factors.
void intensity_band(const layer3_state& s, const layer3_granule& g, int pos, int count, int step,
                    int is_pos, int illegal, IsBand* out, int* n) {
  const Tables& t = tables();
  const float* k;
  if (s.header.version == MPA_VERSION_1) {
    if (is_pos >= 7) return;
    k = t.is1[is_pos];
  } else {
    if (is_pos == illegal) return;
    k = t.is2[g.scalefac_compress & 1][is_pos & 31];
  }
  const float f = s.mid_side ? static_cast<float>(M_SQRT2) : 1.0f;
  out[(*n)++] = {static_cast<int16_t>(pos), static_cast<int16_t>(count), static_cast<int16_t>(step),
                 k[0] * f, k[1] * f};
}

// The intensity bands of a granule, found before mid/side from the right
// channel as decoded: the bands above its last non-zero line, for short
// blocks per window, for a mixed block's long part only when no short
// window of the right channel holds data. The last band, which has no scale
// factor, takes the position of the band below it. Returns the count.
int intensity_bands(const layer3_state& s, int gr, IsBand* out) {
  const layer3_granule& g = s.granule[gr][1];
  const int ri = rate_table_index(s.header);
  const uint16_t* sl = mpa_sfb_long[ri];
  const uint16_t* ss = mpa_sfb_short[ri];
  const float* r = s.channel[1].lines;
  int n = 0;
  // First long band above the last non-zero line below `end`.
  auto first_free_long = [&](int end) {
    int last = end - 1;
    while (last >= 0 && r[last] == 0.0f) --last;
    int b = 0;
    while (sl[b + 1] <= last) ++b;
    return last >= 0 ? b + 1 : 0;
  };
  const bool shortb = g.window_switching && g.block_type == 2;
  if (!shortb) {
    for (int b = first_free_long(576); b < 22; ++b) {
      const int sb = b < 21 ? b : 20;
      intensity_band(s, g, sl[b], sl[b + 1] - sl[b], 1, g.scalefac_long[sb], g.is_illegal_long[sb],
                     out, &n);
    }
    return n;
  }
  const int nlong = g.mixed_block ? mixed_long_bands(s.header) : 0;
  const int first = g.mixed_block ? 3 : 0;
  bool short_data = false;
  for (int w = 0; w < 3; ++w) {
    int b = 12;
    for (; b >= first; --b) {
      bool any = false;
      for (int i = ss[b]; i < ss[b + 1] && !any; ++i) any = r[3 * i + w] != 0.0f;
      if (any) break;
    }
    if (b >= first) short_data = true;
    for (++b; b < 13; ++b) {
      const int sb = b < 12 ? b : 11;
      intensity_band(s, g, 3 * ss[b] + w, ss[b + 1] - ss[b], 3, g.scalefac_short[sb][w],
                     g.is_illegal_short[sb], out, &n);
    }
  }
  if (nlong && !short_data)
    for (int b = first_free_long(sl[nlong]); b < nlong; ++b)
      intensity_band(s, g, sl[b], sl[b + 1] - sl[b], 1, g.scalefac_long[b], g.is_illegal_long[b],
                     out, &n);
  return n;
}

// Mid/side and intensity stereo of a two-channel granule. The right
// channel's lines are zero in the intensity bands, so mid/side over all
// lines leaves the left lines there as they were.
void stereo(layer3_state& s, int gr) {
  layer3_channel& c0 = s.channel[0];
  layer3_channel& c1 = s.channel[1];
  if (!s.mid_side && !s.intensity) return;
  IsBand bands[22 + 3 * 13];
  const int nb = s.intensity ? intensity_bands(s, gr, bands) : 0;
  float* l = c0.lines;
  float* r = c1.lines;
  if (s.mid_side) {
    for (int i = 0; i < 576; ++i) {
      const float m = l[i], sd = r[i];
      l[i] = m + sd;
      r[i] = m - sd;
    }
  }
  for (int k = 0; k < nb; ++k) {
    const IsBand& b = bands[k];
    for (int i = 0, p = b.pos; i < b.count; ++i, p += b.step) {
      const float v = l[p];
      l[p] = v * b.kl;
      r[p] = v * b.kr;
    }
  }
  const int z = c0.zero_subbands < c1.zero_subbands ? c0.zero_subbands : c1.zero_subbands;
  c0.zero_subbands = c1.zero_subbands = z;
}

void alias_reduce(const layer3_state& s, const layer3_granule& g, layer3_channel& c) {
  const Tables& t = tables();
  const bool shortb = g.window_switching && g.block_type == 2;
  int bounds;
  if (shortb && !g.mixed_block) return;
  if (shortb) {
    bounds = 1;
  } else {
    bounds = 32 - c.zero_subbands;
    if (bounds > 31) bounds = 31;
  }
  (void)s;
  float* x = c.lines;
#if defined(__SSE2__)
  const __m128 cs0 = _mm_loadu_ps(t.cs), cs1 = _mm_loadu_ps(t.cs + 4);
  const __m128 ca0 = _mm_loadu_ps(t.ca), ca1 = _mm_loadu_ps(t.ca + 4);
  auto rev = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
  for (int sb = 1; sb <= bounds; ++sb) {
    float* m = x + 18 * sb;
    // a: the eight lines below the boundary, nearest first; b: above it.
    const __m128 a0 = rev(_mm_loadu_ps(m - 4)), a1 = rev(_mm_loadu_ps(m - 8));
    const __m128 b0 = _mm_loadu_ps(m), b1 = _mm_loadu_ps(m + 4);
    _mm_storeu_ps(m - 4, rev(_mm_sub_ps(_mm_mul_ps(a0, cs0), _mm_mul_ps(b0, ca0))));
    _mm_storeu_ps(m - 8, rev(_mm_sub_ps(_mm_mul_ps(a1, cs1), _mm_mul_ps(b1, ca1))));
    _mm_storeu_ps(m, _mm_add_ps(_mm_mul_ps(b0, cs0), _mm_mul_ps(a0, ca0)));
    _mm_storeu_ps(m + 4, _mm_add_ps(_mm_mul_ps(b1, cs1), _mm_mul_ps(a1, ca1)));
  }
#else
  for (int sb = 1; sb <= bounds; ++sb) {
    float* lo = x + 18 * sb - 1;
    float* hi = x + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      const float a = lo[-i], b = hi[i];
      lo[-i] = a * t.cs[i] - b * t.ca[i];
      hi[i] = b * t.cs[i] + a * t.ca[i];
    }
  }
#endif
}

// The 18 values y of the 36-point IMDCT of X[0..kend) (see cos36).
inline void imdct36(const float (*cos36)[24], const float* X, int kend, float* y) {
#if defined(__SSE2__)
  __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
  for (int k = 0; k < kend; ++k) {
    const __m128 xk = _mm_set1_ps(X[k]);
    const float* cc = cos36[k];
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(cc), xk));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(cc + 4), xk));
    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(cc + 8), xk));
    a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(cc + 12), xk));
    a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_load_ps(cc + 16), xk));
  }
  _mm_store_ps(y, a0);
  _mm_store_ps(y + 4, a1);
  _mm_store_ps(y + 8, a2);
  _mm_store_ps(y + 12, a3);
  _mm_store_ps(y + 16, a4);
#else
  for (int j = 0; j < 20; ++j) y[j] = 0.0f;
  for (int k = 0; k < kend; ++k) {
    const float xk = X[k];
    const float* cc = cos36[k];
    for (int j = 0; j < 18; ++j) y[j] += cc[j] * xk;
  }
#endif
}

#if defined(CV_L3_AVX)
// The same sums eight lanes at a time (each lane adds in the same order).
__attribute__((target("avx"))) void imdct36_avx(const float (*cos36)[24], const float* X, int kend,
                                                float* y) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0;
  for (int k = 0; k < kend; ++k) {
    const __m256 xk = _mm256_set1_ps(X[k]);
    const float* cc = cos36[k];
    a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_load_ps(cc), xk));
    a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_load_ps(cc + 8), xk));
    a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_load_ps(cc + 16), xk));
  }
  _mm256_store_ps(y, a0);
  _mm256_store_ps(y + 8, a1);
  _mm256_store_ps(y + 16, a2);
}
#endif

// The overlap of an odd subband is kept with the frequency inversion
// applied (odd samples negated), so that each output sample is one sum.
void hybrid(const layer3_state& s, const layer3_granule& g, layer3_channel& c) {
  const Tables& t = tables();
  int n = c.zero_subbands == 0 ? 32 : 33 - c.zero_subbands;
  if (n > 32) n = 32;
  const int lim = 32 >> s.rate_reduction;
  if (n > lim) n = lim;
  const bool shortb = g.window_switching && g.block_type == 2;
  const int type = g.window_switching && g.block_type != 2 ? static_cast<int>(g.block_type) : 0;
  // With the mixed flag subbands 0 and 1 use the normal window, whatever
  // the block type.
  const bool mixed = g.window_switching && g.mixed_block;
  const int first_short = !shortb ? 32 : mixed ? 2 : 0;
  for (int sb = 0; sb < n; ++sb) {
    const float* X = c.lines + 18 * sb;
    float* ov = c.overlap[sb];
    if (sb >= first_short) {
      float z[36];
      for (int i = 0; i < 36; ++i) z[i] = 0.0f;
      for (int w = 0; w < 3; ++w) {
#if defined(__SSE2__)
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0;
        for (int k = 0; k < 6; ++k) {
          const __m128 xk = _mm_set1_ps(X[3 * k + w]);
          const float* cc = t.imdct_short[k];
          a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(cc), xk));
          a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(cc + 4), xk));
          a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(cc + 8), xk));
        }
        float* zw = z + 6 + 6 * w;
        _mm_storeu_ps(zw, _mm_add_ps(_mm_loadu_ps(zw), a0));
        _mm_storeu_ps(zw + 4, _mm_add_ps(_mm_loadu_ps(zw + 4), a1));
        _mm_storeu_ps(zw + 8, _mm_add_ps(_mm_loadu_ps(zw + 8), a2));
#else
        for (int i = 0; i < 12; ++i) {
          float acc = 0.0f;
          for (int k = 0; k < 6; ++k) acc += t.imdct_short[k][i] * X[3 * k + w];
          z[6 + 6 * w + i] += acc;
        }
#endif
      }
      if (sb & 1)
        for (int i = 1; i < 36; i += 2) z[i] = -z[i];
      for (int i = 0; i < 18; ++i) {
        c.output[i][sb] = z[i] + ov[i];
        ov[i] = z[18 + i];
      }
      continue;
    }
    alignas(32) float y[24];
    // In the top subband, lines above the last non-zero one add nothing.
    int kend = 18;
    if (sb == n - 1)
      while (kend > 0 && X[kend - 1] == 0.0f) --kend;
#if defined(CV_L3_AVX)
    if (t.avx)
      imdct36_avx(t.cos36, X, kend, y);
    else
#endif
      imdct36(t.cos36, X, kend, y);
    // The 36 samples are w[i] y[i], -w[17-i] y[i], w[18+i] y[9+i] and
    // w[35-i] y[9+i] for i < 9.
    const float* w = t.window[sb & 1][mixed && sb < 2 ? 0 : type];
    for (int i = 0; i < 9; ++i) {
      c.output[i][sb] = w[i] * y[i] + ov[i];
      c.output[17 - i][sb] = ov[17 - i] - w[17 - i] * y[i];
    }
    for (int i = 0; i < 9; ++i) {
      ov[i] = w[18 + i] * y[9 + i];
      ov[17 - i] = w[35 - i] * y[9 + i];
    }
  }
  for (int sb = n; sb < 32; ++sb) {
    float* ov = c.overlap[sb];
    for (int i = 0; i < 18; ++i) c.output[i][sb] = ov[i];
    std::memset(ov, 0, 18 * sizeof(float));
  }
}

}  // namespace

void layer3_reset(layer3_state* s) {
  for (auto& c : s->channel) {
    std::memset(c.lines, 0, sizeof c.lines);
    std::memset(c.output, 0, sizeof c.output);
    std::memset(c.overlap, 0, sizeof c.overlap);
    c.zero_subbands = 0;
  }
}

void layer3_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right) {
  (void)tables();
  layer3_state& s = d->l3;
  s.header = d->header;
  const int nch = s.header.mode == MPA_MODE_MONO ? 1 : 2;
  read_side_info(r, s);

  if (!reservoir_fetch(r, s.main_data_begin, s.part2_3_total)) {
    for (int gr = 0; gr < s.granules; ++gr)
      for (int slot = 0; slot < 18; ++slot) {
        synth_silence_slot(left);
        synth_silence_slot(right);
      }
    layer3_reset(&s);
    return;
  }

  Bits b{r->frame, 0};
  for (int gr = 0; gr < s.granules; ++gr) {
    for (int ch = 0; ch < nch; ++ch) {
      const uint32_t start = b.pos;
      const uint32_t part2 = read_scalefactors(b, s, gr, ch);
      s.granule[gr][ch].part2_length = part2;
      decode_spectrum(b, s, gr, ch, part2, start);
    }
    if (nch == 2) stereo(s, gr);
    const bool want0 = nch == 1 || left != nullptr;
    const bool want1 = nch == 2 && (right != nullptr || d->mix);
    for (int ch = 0; ch < nch; ++ch) {
      const bool need = ch == 0 ? want0 : want1;
      alias_reduce(s, s.granule[gr][ch], s.channel[ch]);
      if (need) hybrid(s, s.granule[gr][ch], s.channel[ch]);
    }
    float buf[32];
    for (int slot = 0; slot < 18; ++slot) {
      if (left && right && nch == 2 && !d->mix) {
        left->input = s.channel[0].output[slot];
        right->input = s.channel[1].output[slot];
        synth_slot_pair(left, right);
        continue;
      }
      if (left) {
        if (d->mix && nch == 2) {
          const float* a = s.channel[0].output[slot];
          const float* c = s.channel[1].output[slot];
          for (int i = 0; i < 32; ++i) buf[i] = (a[i] + c[i]) * 0.5f;
          left->input = buf;
        } else {
          left->input = s.channel[0].output[slot];
        }
        synth_slot(left);
      }
      if (right && nch == 2) {
        right->input = s.channel[1].output[slot];
        synth_slot(right);
      }
    }
  }
}

void mpa_decoder_state_reset(mpa_decoder_state* d) {
  std::memset(&d->l1, 0, sizeof d->l1);
  std::memset(&d->l2, 0, sizeof d->l2);
  layer3_reset(&d->l3);
}
