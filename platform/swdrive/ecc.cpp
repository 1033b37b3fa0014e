#include "platform/swdrive/ecc.h"

#include <array>
#include <cstring>

namespace swdrive {

namespace {

struct Tables {
  std::array<uint32_t, 256> edc{};
  std::array<uint8_t, 256> exp{}, log{};
};

const Tables& T() {
  static const Tables t = [] {
    Tables r;
    // 0x8001801B reflected.
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int b = 0; b < 8; ++b) v = v & 1 ? (v >> 1) ^ 0xD8018001u : v >> 1;
      r.edc[i] = v;
    }
    // GF(2^8) of x^8 + x^4 + x^3 + x^2 + 1, alpha = x.
    uint32_t x = 1;
    for (int i = 0; i < 255; ++i) {
      r.exp[size_t(i)] = uint8_t(x);
      r.log[x] = uint8_t(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    r.exp[255] = 1;
    return r;
  }();
  return t;
}

uint8_t Mul(uint8_t a, int alphaPower) {
  if (!a) return 0;
  const Tables& t = T();
  return t.exp[size_t((t.log[a] + alphaPower) % 255)];
}

uint8_t Div(uint8_t a, uint8_t b) {
  if (!a) return 0;
  const Tables& t = T();
  return t.exp[size_t((t.log[a] + 255 - t.log[b]) % 255)];
}

// The two parity symbols of a codeword of n symbols (data first) whose check
// rows are all ones and alpha^(n-1) ... alpha, 1.
void TwoParity(const uint8_t* const* v, int n, uint8_t& p0, uint8_t& p1) {
  uint8_t s0 = 0, s1 = 0;
  for (int i = 0; i < n - 2; ++i) {
    s0 ^= *v[i];
    s1 ^= Mul(*v[i], n - 1 - i);
  }
  // s0 + p0 + p1 = 0, s1 + alpha p0 + p1 = 0.
  p0 = Div(uint8_t(s0 ^ s1), uint8_t(1 ^ 2));
  p1 = uint8_t(s0 ^ p0);
}

// P and Q parity over bytes 12-2247 taken as two planes of 16-bit words.
void Parity(uint8_t* sector) {
  uint8_t* w = sector + 12;
  const uint8_t* v[45];
  for (int plane = 0; plane < 2; ++plane) {
    // P: 43 columns of 24 words, parity in rows 24 and 25.
    for (int c = 0; c < 43; ++c) {
      for (int r = 0; r < 24; ++r) v[r] = &w[2 * (43 * r + c) + plane];
      uint8_t p0, p1;
      TwoParity(v, 26, p0, p1);
      w[2 * (43 * 24 + c) + plane] = p0;
      w[2 * (43 * 25 + c) + plane] = p1;
    }
    // Q: 26 diagonals of 43 words over the 1118 words with P, parity after them.
    for (int d = 0; d < 26; ++d) {
      for (int k = 0; k < 43; ++k) v[k] = &w[2 * ((44 * k + 43 * d) % 1118) + plane];
      uint8_t q0, q1;
      TwoParity(v, 45, q0, q1);
      w[2 * (1118 + d) + plane] = q0;
      w[2 * (1118 + 26 + d) + plane] = q1;
    }
  }
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

uint32_t SectorEdc(const uint8_t* p, int n) {
  const Tables& t = T();
  uint32_t crc = 0;
  for (int i = 0; i < n; ++i) crc = t.edc[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void CompleteSector(uint8_t* sector) {
  if (sector[15] == 1) {
    PutLe32(sector + 2064, SectorEdc(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    Parity(sector);
  } else if (sector[15] == 2) {
    if (sector[18] & 0x20) {
      PutLe32(sector + 2348, SectorEdc(sector + 16, 2332));
      return;
    }
    PutLe32(sector + 2072, SectorEdc(sector + 16, 2056));
    // The header takes no part in the parity of Mode 2.
    uint8_t header[4];
    std::memcpy(header, sector + 12, 4);
    std::memset(sector + 12, 0, 4);
    Parity(sector);
    std::memcpy(sector + 12, header, 4);
  }
}

}  // namespace swdrive
