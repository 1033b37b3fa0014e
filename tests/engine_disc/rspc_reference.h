// A slow, plain reference of the CD-ROM product code for the tests: GF(2^8)
// over x^8+x^4+x^3+x^2+1 by shift-and-add, and the syndromes of the P and Q
// code words as the check matrices of ECMA-130 define them
// (row one all ones, row two alpha^(n-1) ... alpha, 1).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rspc {

inline uint8_t Mul(uint8_t a, uint8_t b) {
  unsigned r = 0;
  unsigned x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}

inline uint8_t Pow(int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = Mul(r, 2);
  return r;
}

// Byte offsets (from sector byte 12) of P code word `column` (0..85): 24 data
// bytes, then the two parity bytes.
inline std::vector<int> PWord(int column) {
  std::vector<int> at;
  for (int i = 0; i < 26; ++i) at.push_back(86 * i + column);
  return at;
}

// Byte offsets of Q code word `diagonal` (0..51): 43 bytes stepping by 44
// words modulo 1118 words, then the two parity bytes.
inline std::vector<int> QWord(int diagonal) {
  const int pair = diagonal / 2;
  const int plane = diagonal % 2;
  std::vector<int> at;
  for (int m = 0; m < 43; ++m) at.push_back(2 * ((44 * m + 43 * pair) % 1118) + plane);
  at.push_back(2236 + 2 * pair + plane);
  at.push_back(2288 + 2 * pair + plane);
  return at;
}

struct Syndromes {
  uint8_t s0 = 0;
  uint8_t s1 = 0;
};

inline Syndromes Check(const uint8_t* base, const std::vector<int>& word) {
  Syndromes s;
  const int n = static_cast<int>(word.size());
  for (int i = 0; i < n; ++i) {
    s.s0 ^= base[word[i]];
    s.s1 ^= Mul(base[word[i]], Pow(n - 1 - i));
  }
  return s;
}

// Corrects a single wrong byte of the code word; returns its offset, or
// nothing when the syndromes are zero or do not point at one byte.
inline std::optional<int> CorrectOne(uint8_t* base, const std::vector<int>& word) {
  const Syndromes s = Check(base, word);
  if (s.s0 == 0 && s.s1 == 0) return std::nullopt;
  if (s.s0 == 0) return std::nullopt;
  const int n = static_cast<int>(word.size());
  for (int i = 0; i < n; ++i) {
    if (Mul(s.s0, Pow(n - 1 - i)) == s.s1) {
      base[word[i]] ^= s.s0;
      return word[i];
    }
  }
  return std::nullopt;
}

}  // namespace rspc
