// Layer I and Layer II decoding.
#include <cmath>
#include <cstring>

#include "decoding/mpa/mpa_decoder.h"

namespace {

// Lookup tables shared by both layers. The grouping pointers in quant lead into the group arrays
// of the same object, so a copy would still point into the original.
struct Tables {
  float scale[64];  // 2 * 2^(-i/3); 63 gives 0
  // Quantisation classes by level count: 3, 5, 7, 9, 15, 31, ... 65535.
  layer2_quant quant[17];
  float group3[32 * 3];
  float group5[128 * 3];
  float group9[1024 * 3];
  Tables() {
    // Three steps halve the value: entry 0 is 2, entry 3 is 1, entry 6 is 0.5.
    for (int i = 0; i < 63; ++i) scale[i] = static_cast<float>(2.0 * std::pow(2.0, -i / 3.0));
    scale[63] = 0.0f;
    static const int levels[17] = {3,    5,    7,    9,    15,    31,    63,    127,  255,
                                   511,  1023, 2047, 4095, 8191, 16383, 32767, 65535};
    for (int q = 0; q < 17; ++q) {
      const int L = levels[q];
      layer2_quant& c = quant[q];
      c.levels = L;
      c.factor = static_cast<float>(2.0 / L);
      // A code c becomes (c - offset) * factor, symmetric around zero: with 3 levels, codes 0, 1,
      // 2 give -2/3, 0, 2/3.
      c.offset = static_cast<float>((L - 1) / 2.0);
      c.grouping = nullptr;
      c.bits = 0;
      float* g = L == 3 ? group3 : L == 5 ? group5 : L == 9 ? group9 : nullptr;
      if (g) {
        const int bits = L == 3 ? 5 : L == 5 ? 7 : 10;
        c.bits = bits;
        // One code packs three samples as base-L digits, the first sample lowest: for L = 3, code
        // 14 splits into 2, 1, 1. All 32, 128 or 1024 codes get an entry, also those from L * L *
        // L up, so whatever bits are read index inside the table.
        for (int code = 0; code < (1 << bits); ++code) {
          const int v[3] = {code % L, (code / L) % L, code / (L * L)};
          for (int k = 0; k < 3; ++k) g[code * 3 + k] = (v[k] - c.offset) * c.factor;
        }
        c.grouping = g;
      } else {
        // Finds the smallest width with 2^b >= L + 1: 3 bits for 7 levels, 16 for 65535.
        int b = 0;
        while ((1 << b) < L + 1) ++b;
        c.bits = b;
      }
    }
  }
};

// Built on the first call and kept in one place from then on, which the pointers inside it need.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Does not return, and callers rely on that to keep bad values away from the table lookups after
// it. The pipeline is taken from the Layer III state, so that must be set for these layers too.
[[noreturn]] void fail(mpa_decoder_state* d) { afw_raise_bitstream_error(d->l3.pipeline); }

// The frame's bits read inline for Layer II, as bits_get reads
// them (bytes past the frame buffer give zeros); bits_seek puts the
// position back.
struct SampleBits {
  const uint8_t* frame;
  uint32_t pos;
  // Loads four bytes as a big-endian word, shifts out the pos & 7 bits already used and keeps the
  // top n. At pos 13, n = 4 that is byte 1, left by 5, right by 28. It holds for n up to 25, as 7
  // + 25 fills the word. n = 0 is kept out because a shift by 32 is undefined.
  inline uint32_t get(int n) {
    const uint32_t byte = pos >> 3;
    uint32_t v = 0;
    if (n > 0 && byte < MPA_FRAME_BUFFER_BYTES) {
      uint32_t w;
      std::memcpy(&w, frame + byte, 4);
      v = (__builtin_bswap32(w) << (pos & 7)) >> (32 - n);
    }
    pos += n > 0 ? n : 0;
    return v;
  }
};

// Feeds one slot of both channels' subband samples to the synthesis; the
// subbands from `limit` on are cleared in place first.
void feed_slot(const mpa_decoder_state* d, float* ch0, float* ch1, int limit, synth_state* left,
               synth_state* right) {
  // The sample arrays live on in the decoder state, so subbands not written for this frame may
  // hold old values.
  for (int i = limit; i < 32; ++i) {
    ch0[i] = 0.0f;
    if (ch1) ch1[i] = 0.0f;
  }
  float buf[32];
  if (left && right && ch1 && !d->mix) {
    left->input = ch0;
    right->input = ch1;
    synth_slot_pair(left, right);
    return;
  }
  if (left) {
    // Mixing averages both channels into buf, which exists only during this call; left->input must
    // be set again before the next slot.
    if (d->mix && ch1) {
      for (int i = 0; i < 32; ++i) buf[i] = (ch0[i] + ch1[i]) * 0.5f;
      left->input = buf;
    } else {
      left->input = ch0;
    }
    synth_slot(left);
  }
  if (right && ch1) {
    right->input = ch1;
    synth_slot(right);
  }
}

// Each step of rate reduction halves the usable subbands: a sblimit of 27 stays 27 at reduction 0
// and becomes 16 at 1. The left synthesis decides when both are given.
int synth_limit(const synth_state* left, const synth_state* right, int sblimit) {
  const synth_state* s = left ? left : right;
  const int r = s ? s->rate_reduction : 0;
  const int lim = 32 >> r;
  return sblimit < lim ? sblimit : lim;
}

// One Layer I sample of allocation a (nb = a + 1 bits), before scaling.
inline float layer1_sample(mpa_frame_reader* r, int a) {
  // For a = 1 the code has 2 bits, the factor is 2/3 and the offset -1, so codes 0, 1, 2 give
  // -2/3, 0, 2/3. Allocation 0 means no bits at all and must be handled by the caller.
  const int nb = a + 1;
  const uint32_t code = bits_get(r, nb);
  const float factor = 2.0f / static_cast<float>((1 << nb) - 1);
  const float offset = -static_cast<float>((1 << (nb - 1)) - 1);
  return (static_cast<float>(code) + offset) * factor;
}

}  // namespace

// Reads allocations, scalefactors and samples in the order they lie in the stream, so the sections
// cannot be swapped. Twelve rounds of 32 subbands make 384 samples per channel. Both checks that
// call fail come before the first feed_slot, so a frame they reject does not reach the synthesis.
void layer1_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right) {
  const Tables& t = tables();
  layer1_state& s = d->l1;
  const mpa_header& h = d->header;
  const int nch = h.mode == MPA_MODE_MONO ? 1 : 2;
  int bound = 32;
  // Joint stereo shares the subbands from bound on; mode_extension 0 to 3 gives 4, 8, 12 or 16.
  if (h.mode == MPA_MODE_JOINT) bound = 4 * (static_cast<int>(h.mode_extension) + 1);
  s.bound = h.mode == MPA_MODE_JOINT ? bound : 0;

  for (int sb = 0; sb < 32; ++sb) {
    if (sb < bound) {
      for (int ch = 0; ch < nch; ++ch) s.allocation[ch][sb] = static_cast<uint8_t>(bits_get(r, 4));
    } else {
      s.allocation[0][sb] = s.allocation[1][sb] = static_cast<uint8_t>(bits_get(r, 4));
    }
    for (int ch = 0; ch < nch; ++ch)
      if (s.allocation[ch][sb] == 15) fail(d);
  }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      s.scalefactor[ch][sb] = 0;
      if (s.allocation[ch][sb]) {
        s.scalefactor[ch][sb] = static_cast<uint8_t>(bits_get(r, 6));
        if (s.scalefactor[ch][sb] == 63) fail(d);
      }
    }
  for (int round = 0; round < 12; ++round) {
    for (int sb = 0; sb < 32; ++sb) {
      if (sb < bound) {
        for (int ch = 0; ch < nch; ++ch) {
          const int a = s.allocation[ch][sb];
          s.samples[ch][round][sb] = a ? layer1_sample(r, a) * t.scale[s.scalefactor[ch][sb]] : 0.0f;
        }
      } else {
        const int a = s.allocation[0][sb];
        if (a) {
          // The shared sample is read once, then scaled with each channel's own scalefactor.
          const float q = layer1_sample(r, a);
          for (int ch = 0; ch < nch; ++ch) s.samples[ch][round][sb] = q * t.scale[s.scalefactor[ch][sb]];
        } else {
          for (int ch = 0; ch < nch; ++ch) s.samples[ch][round][sb] = 0.0f;
        }
      }
    }
  }
  const int limit = synth_limit(left, right, 32);
  for (int round = 0; round < 12; ++round)
    feed_slot(d, s.samples[0][round], nch == 2 ? s.samples[1][round] : nullptr, limit, left,
              right);
}

// Works in stream order like Layer I, but takes three samples per code step and up to three
// scalefactors per subband. The calls to fail come before any bits are read here.
void layer2_decode(mpa_frame_reader* r, mpa_decoder_state* d, synth_state* left,
                   synth_state* right) {
  const Tables& t = tables();
  layer2_state& s = d->l2;
  const mpa_header& h = d->header;
  const int nch = h.mode == MPA_MODE_MONO ? 1 : 2;

  // Allocation table.
  int table;
  if (h.version == MPA_VERSION_1) {
    static const uint8_t choice[3][11] = {
        {1, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1},
        {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1},
    };
    int idx = static_cast<int>(h.bitrate_index);
    // Columns go by the bitrate of one channel, so stereo indices are mapped to the mono index of
    // half the rate: 4 (64 kbit/s) becomes 1 (32), 8 (128) becomes 4 (64). Stereo indices 1 to 3
    // turn negative and are refused below.
    if (nch == 2) idx = idx == 4 ? 1 : idx - 4;
    if (idx < 0 || idx > 10 || h.sample_rate_index > 2) fail(d);
    table = choice[h.sample_rate_index][idx];
  } else {
    table = 4;
  }
  const mpa_alloc_table& at = mpa_alloc_tables[table];
  s.table = &at;
  s.sblimit = at.sblimit;
  int bound = s.sblimit;
  s.bound = 0;
  if (h.mode == MPA_MODE_JOINT) {
    bound = 4 * (static_cast<int>(h.mode_extension) + 1);
    if (bound > s.sblimit) fail(d);
    s.bound = bound;
  }
  const int sblimit = s.sblimit;

  // Works on its own copy of the position; r stands still until bits_seek, so nothing in between
  // may read through r.
  SampleBits sbits{r->frame, bits_position(r)};
  for (int sb = 0; sb < sblimit; ++sb) {
    const int nbal = at.subband[sb].nbal;
    if (sb < bound) {
      for (int ch = 0; ch < nch; ++ch) s.allocation[ch][sb] = static_cast<uint8_t>(sbits.get(nbal));
    } else {
      s.allocation[0][sb] = s.allocation[1][sb] = static_cast<uint8_t>(sbits.get(nbal));
    }
    for (int ch = 0; ch < nch; ++ch) {
      const int a = s.allocation[ch][sb];
      // A null quantiser marks a subband without sample bits; the sample loop tests this pointer.
      s.quant[ch][sb] = a ? &t.quant[at.subband[sb].entry[a].quant] : nullptr;
    }
  }
  // The selectors of all subbands come before the first scalefactor, hence a loop of their own.
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      s.scfsi[ch][sb] = s.allocation[ch][sb] ? static_cast<uint8_t>(sbits.get(2)) : 0;
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      uint8_t* sf = s.scalefactor[ch][sb];
      if (!s.allocation[ch][sb]) {
        sf[0] = sf[1] = sf[2] = 63;
        continue;
      }
      // The selector tells which thirds of the frame share a scalefactor: 0 reads three, 1 shares
      // the first two, 2 reads one for all, 3 shares the last two.
      switch (s.scfsi[ch][sb]) {
        case 0:
          sf[0] = static_cast<uint8_t>(sbits.get(6));
          sf[1] = static_cast<uint8_t>(sbits.get(6));
          sf[2] = static_cast<uint8_t>(sbits.get(6));
          break;
        case 1:
          sf[0] = sf[1] = static_cast<uint8_t>(sbits.get(6));
          sf[2] = static_cast<uint8_t>(sbits.get(6));
          break;
        case 2:
          sf[0] = sf[1] = sf[2] = static_cast<uint8_t>(sbits.get(6));
          break;
        default:
          sf[0] = static_cast<uint8_t>(sbits.get(6));
          sf[1] = sf[2] = static_cast<uint8_t>(sbits.get(6));
          break;
      }
    }

  // Fetches three successive samples of one subband, from one grouped code or from three single
  // ones. With 7 levels, code 5 gives (5 - 3) * 2/7, about 0.57.
  auto read3 = [&](const layer2_quant* q, float* v) {
    if (q->grouping) {
      const float* g = q->grouping + sbits.get(q->bits) * 3;
      v[0] = g[0];
      v[1] = g[1];
      v[2] = g[2];
    } else {
      for (int k = 0; k < 3; ++k)
        v[k] = (static_cast<float>(sbits.get(q->bits)) - q->offset) * q->factor;
    }
  };
  for (int round = 0; round < 12; ++round) {
    // Four rounds of three slots share a scalefactor: round 5 fills slots 15 to 17 with part 1.
    const int part = round >> 2;
    for (int sb = 0; sb < sblimit; ++sb) {
      float v[3];
      if (sb < bound) {
        for (int ch = 0; ch < nch; ++ch) {
          const layer2_quant* q = s.quant[ch][sb];
          if (q) {
            read3(q, v);
            const float f = t.scale[s.scalefactor[ch][sb][part]];
            for (int k = 0; k < 3; ++k) s.samples[ch][round * 3 + k][sb] = v[k] * f;
          } else {
            for (int k = 0; k < 3; ++k) s.samples[ch][round * 3 + k][sb] = 0.0f;
          }
        }
      } else {
        const layer2_quant* q = s.quant[0][sb];
        if (q) {
          read3(q, v);
          for (int ch = 0; ch < nch; ++ch) {
            const float f = t.scale[s.scalefactor[ch][sb][part]];
            for (int k = 0; k < 3; ++k) s.samples[ch][round * 3 + k][sb] = v[k] * f;
          }
        } else {
          for (int ch = 0; ch < nch; ++ch)
            for (int k = 0; k < 3; ++k) s.samples[ch][round * 3 + k][sb] = 0.0f;
        }
      }
    }
  }
  // Hands the bits consumed by sbits back to the reader.
  bits_seek(r, sbits.pos);
  // Only subbands below sblimit were written above, so the limit must not exceed it; feed_slot
  // clears the rest.
  const int limit = synth_limit(left, right, sblimit);
  for (int slot = 0; slot < 36; ++slot)
    feed_slot(d, s.samples[0][slot], nch == 2 ? s.samples[1][slot] : nullptr, limit, left, right);
}
