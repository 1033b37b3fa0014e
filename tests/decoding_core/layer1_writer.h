// A small Layer I bitstream writer: frames with chosen (or random)
// allocations, scale factors and sample codes, for decoders to agree on.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace core_test {

class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
      ++pos_;
    }
  }
  size_t bits() const { return pos_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

struct Layer1Frame {
  int version = 1;         // 1 MPEG-1, 0 MPEG-2
  int rate_index = 0;
  int bitrate_index = 12;  // 384 kbit/s at MPEG-1
  int mode = 0;            // 0 stereo, 1 joint, 2 dual, 3 mono
  int mode_extension = 0;
  bool crc = false;
  uint8_t allocation[2][32] = {};
  uint8_t scalefactor[2][32] = {};
  uint16_t codes[12][2][32] = {};  // per round, channel, subband
};

// CRC-16 (x^16 + x^15 + x^2 + 1, start 0xFFFF) over `bits` bits of data.
inline uint16_t crc16(const std::vector<uint8_t>& data, size_t first_bit, size_t bits,
                      uint16_t crc = 0xFFFF) {
  for (size_t i = first_bit; i < first_bit + bits; ++i) {
    const int bit = (data[i / 8] >> (7 - i % 8)) & 1;
    const int top = (crc >> 15) & 1;
    crc = static_cast<uint16_t>(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
  }
  return crc;
}

inline int frame_bytes(const Layer1Frame& f) {
  static const int br[2][16] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}};
  static const int fs[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  return (br[f.version][f.bitrate_index] * 12000 / fs[f.version][f.rate_index]) * 4;
}

// Appends one frame (no padding) to out.
inline void write_layer1(const Layer1Frame& f, std::vector<uint8_t>& out) {
  BitWriter w;
  w.put(0xFFF, 12);
  w.put(f.version, 1);
  w.put(3, 2);  // Layer I
  w.put(f.crc ? 0 : 1, 1);
  w.put(f.bitrate_index, 4);
  w.put(f.rate_index, 2);
  w.put(0, 1);  // padding
  w.put(0, 1);
  w.put(f.mode, 2);
  w.put(f.mode_extension, 2);
  w.put(0, 4);  // copyright, original, emphasis
  if (f.crc) w.put(0, 16);
  const int nch = f.mode == 3 ? 1 : 2;
  const int bound = f.mode == 1 ? 4 * (f.mode_extension + 1) : 32;
  const size_t alloc_start = w.bits();
  for (int sb = 0; sb < 32; ++sb) {
    if (sb < bound)
      for (int ch = 0; ch < nch; ++ch) w.put(f.allocation[ch][sb], 4);
    else
      w.put(f.allocation[0][sb], 4);
  }
  const size_t alloc_bits = w.bits() - alloc_start;
  auto alloc = [&](int ch, int sb) { return sb < bound ? f.allocation[ch][sb] : f.allocation[0][sb]; };
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc(ch, sb)) w.put(f.scalefactor[ch][sb], 6);
  for (int round = 0; round < 12; ++round)
    for (int sb = 0; sb < 32; ++sb) {
      if (sb < bound) {
        for (int ch = 0; ch < nch; ++ch)
          if (f.allocation[ch][sb]) w.put(f.codes[round][ch][sb], f.allocation[ch][sb] + 1);
      } else if (f.allocation[0][sb]) {
        w.put(f.codes[round][0][sb], f.allocation[0][sb] + 1);
      }
    }
  const size_t total = static_cast<size_t>(frame_bytes(f)) * 8;
  while (w.bits() < total) w.put(0, 1);
  std::vector<uint8_t>& b = w.bytes();
  b.resize(total / 8);
  if (f.crc) {
    uint16_t crc = crc16(b, 16, 16);
    crc = crc16(b, alloc_start, alloc_bits, crc);
    b[4] = static_cast<uint8_t>(crc >> 8);
    b[5] = static_cast<uint8_t>(crc);
  }
  out.insert(out.end(), b.begin(), b.end());
}

inline size_t payload_bits(const Layer1Frame& f) {
  const int nch = f.mode == 3 ? 1 : 2;
  const int bound = f.mode == 1 ? 4 * (f.mode_extension + 1) : 32;
  size_t bits = 32 + (f.crc ? 16 : 0);
  for (int sb = 0; sb < 32; ++sb) {
    const int coded = sb < bound ? nch : 1;
    bits += 4 * coded;
    for (int ch = 0; ch < coded; ++ch) {
      const int a = sb < bound ? f.allocation[ch][sb] : f.allocation[0][sb];
      if (a) bits += 12 * (a + 1);
    }
    for (int ch = 0; ch < nch; ++ch)
      if ((sb < bound ? f.allocation[ch][sb] : f.allocation[0][sb])) bits += 6;
  }
  return bits;
}

// Random content that stays clear of clipping: allocations 0..14, scale
// factors that keep each subband small, codes other than all ones.
inline void randomize(Layer1Frame& f, std::mt19937& rng) {
  std::uniform_int_distribution<int> alloc(0, 14), sf(18, 62), any(0, 65535);
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      f.allocation[ch][sb] = static_cast<uint8_t>(alloc(rng));
      f.scalefactor[ch][sb] = static_cast<uint8_t>(sf(rng));
    }
  for (int r = 0; r < 12; ++r)
    for (int ch = 0; ch < 2; ++ch)
      for (int sb = 0; sb < 32; ++sb) {
        const int nb = f.allocation[ch][sb] + 1;
        const int max = (1 << nb) - 2;  // all ones is not a code
        f.codes[r][ch][sb] = static_cast<uint16_t>(any(rng) % (max + 1));
      }
  // Lower the allocations from the top subband down until the frame fits;
  // the codes stay valid because they are masked to the new width.
  const size_t budget = static_cast<size_t>(frame_bytes(f)) * 8;
  for (int sb = 31; payload_bits(f) > budget; sb = sb == 0 ? 31 : sb - 1)
    for (int ch = 0; ch < 2; ++ch)
      if (f.allocation[ch][sb]) {
        --f.allocation[ch][sb];
        const int nb = f.allocation[ch][sb] + 1;
        for (int r = 0; r < 12; ++r)
          f.codes[r][ch][sb] = static_cast<uint16_t>(f.codes[r][ch][sb] % ((1 << nb) - 1));
      }
}

}  // namespace core_test
