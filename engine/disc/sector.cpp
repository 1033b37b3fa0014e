// Sector formatter: EDC, RSPC parity, scrambler and the CRC helpers.
#include "engine/disc/sector.h"

#include <cstring>


namespace {

// ---- GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1 ------------------------------------------
struct Gf {
  uint8_t exp[512];
  uint8_t log[256];
  uint8_t divBy3[256];  // x / (alpha + 1)

  Gf() {
    unsigned v = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(v);
      exp[i + 255] = static_cast<uint8_t>(v);
      log[v] = static_cast<uint8_t>(i);
      v <<= 1;
      if (v & 0x100) v ^= 0x11D;
    }
    exp[510] = exp[0];
    exp[511] = exp[1];
    log[0] = 0;
    const int log3 = log[3];
    divBy3[0] = 0;
    for (int x = 1; x < 256; ++x) divBy3[x] = exp[log[x] + 255 - log3];
  }
};

const Gf& Field() {
  static const Gf gf;
  return gf;
}

// Multiplies every byte of the word by alpha.
inline uint64_t MulAlpha8(uint64_t x) {
  const uint64_t hi = x & 0x8080808080808080ull;
  return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ ((hi >> 7) * 0x1D);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Two parity bytes of a code word whose check rows are all ones and the
// descending powers of alpha ending at 1, from the data's plain sum s0 and its
// Horner sum h (sum of d_i * alpha^(n-3-i)).
inline void ParityPair(const Gf& gf, uint8_t s0, uint8_t h, uint8_t* first, uint8_t* second) {
  uint64_t w = h;
  w = MulAlpha8(MulAlpha8(w));
  const uint8_t p0 = gf.divBy3[(s0 ^ static_cast<uint8_t>(w)) & 0xFF];
  *first = p0;
  *second = static_cast<uint8_t>(s0 ^ p0);
}

constexpr int kPColumns = 86;  // byte columns (43 word columns, two planes)
constexpr int kPRows = 24;
constexpr int kQPairs = 26;
constexpr int kQSteps = 43;
constexpr int kQSpan = 2236;  // data and P parity, in bytes from the header

// P parity of the byte columns [firstWord, lastWord) (word columns, 8 bytes
// at a time where possible).
void ComputeP(uint8_t* base, int firstPair, int pairCount) {
  const Gf& gf = Field();
  const int c0 = firstPair * 2;
  const int width = pairCount * 2;
  alignas(8) uint8_t sum[96] = {};
  alignas(8) uint8_t horner[96] = {};
  const int words = (width + 7) / 8;
  for (int r = 0; r < kPRows; ++r) {
    const uint8_t* row = base + r * kPColumns + c0;
    for (int k = 0; k < words; ++k) {
      // Reads past the last column stay inside the sector and are discarded.
      const uint64_t d = Load64(row + 8 * k);
      Store64(sum + 8 * k, Load64(sum + 8 * k) ^ d);
      Store64(horner + 8 * k, MulAlpha8(Load64(horner + 8 * k)) ^ d);
    }
  }
  uint8_t* p24 = base + kPRows * kPColumns + c0;
  uint8_t* p25 = p24 + kPColumns;
  for (int c = 0; c < width; ++c) ParityPair(gf, sum[c], horner[c], p24 + c, p25 + c);
}

// Q parity of the diagonal pairs in the list.
void ComputeQ(uint8_t* base, const uint8_t* pairs, int count) {
  const Gf& gf = Field();
  alignas(8) uint8_t sum[56] = {};
  alignas(8) uint8_t horner[56] = {};
  alignas(8) uint8_t row[56] = {};
  for (int m = 0; m < kQSteps; ++m) {
    for (int i = 0; i < count; ++i) {
      const int at = (88 * m + 86 * pairs[i]) % kQSpan;
      row[2 * i] = base[at];
      row[2 * i + 1] = base[at + 1];
    }
    for (int k = 0; k < (2 * count + 7) / 8; ++k) {
      const uint64_t d = Load64(row + 8 * k);
      Store64(sum + 8 * k, Load64(sum + 8 * k) ^ d);
      Store64(horner + 8 * k, MulAlpha8(Load64(horner + 8 * k)) ^ d);
    }
  }
  uint8_t* q43 = base + kQSpan;
  uint8_t* q44 = q43 + 2 * kQPairs;
  for (int i = 0; i < count; ++i) {
    for (int plane = 0; plane < 2; ++plane) {
      const int c = 2 * pairs[i] + plane;
      ParityPair(gf, sum[2 * i + plane], horner[2 * i + plane], q43 + c, q44 + c);
    }
  }
}

// ---- Scrambler --------------------------------------------------------------------------
struct Scrambler {
  alignas(8) uint8_t seq[CD_SECTOR_SIZE];
  Scrambler() {
    std::memset(seq, 0, 12);
    unsigned reg = 1;
    for (size_t i = 12; i < CD_SECTOR_SIZE; ++i) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        byte |= static_cast<uint8_t>((reg & 1) << bit);
        const unsigned feedback = (reg ^ (reg >> 1)) & 1;
        reg = (reg >> 1) | (feedback << 14);
      }
      seq[i] = byte;
    }
  }
};

const Scrambler& TheScrambler() {
  static const Scrambler s;
  return s;
}

// ---- CRC tables -------------------------------------------------------------------------
uint32_t Reflect(uint32_t value, int bits) {
  uint32_t out = 0;
  for (int i = 0; i < bits; ++i) {
    out = (out << 1) | (value & 1);
    value >>= 1;
  }
  return out;
}

// Slicing-by-8 tables of the EDC.
struct EdcSlices {
  uint32_t t[8][256];
  EdcSlices() {
    const Crc32Table& base = EdcTable();
    for (int i = 0; i < 256; ++i) t[0][i] = base.entry[i];
    for (int i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

const EdcSlices& Slices() {
  static const EdcSlices s;
  return s;
}

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// ---- Public CRC interface ---------------------------------------------------------------
void MakeCrc16Table(Crc16Table* table, uint16_t polynomial, bool reflected) {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc;
    if (reflected) {
      crc = i;
      for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    } else {
      crc = i << 8;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1;
    }
    table->entry[i] = static_cast<uint16_t>(crc);
  }
}

void MakeCrc32Table(Crc32Table* table, uint32_t polynomial, bool reflected) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc;
    if (reflected) {
      crc = i;
      for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
    } else {
      crc = i << 24;
      for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ polynomial : crc << 1;
    }
    table->entry[i] = crc;
  }
}

const Crc16Table& CcittTable() {
  static const Crc16Table t = [] {
    Crc16Table x;
    MakeCrc16Table(&x, 0x1021, false);
    return x;
  }();
  return t;
}

const Crc32Table& EdcTable() {
  // 0x8001801B reflected.
  static const Crc32Table t = [] {
    Crc32Table x;
    MakeCrc32Table(&x, 0xD8018001u, true);
    return x;
  }();
  return t;
}

const Crc32Table& StandardCrc32Table() {
  static const Crc32Table t = [] {
    Crc32Table x;
    MakeCrc32Table(&x, 0xEDB88320u, true);
    return x;
  }();
  return t;
}

uint16_t ComputeCrc16(const Crc16Table& table, const uint8_t* data, size_t length, uint16_t initial,
                      uint16_t finalXor, bool reflected, bool reflectInput, bool reflectResult) {
  uint16_t crc = initial;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    if (reflectInput) byte = static_cast<uint8_t>(Reflect(byte, 8));
    if (reflected) {
      crc = static_cast<uint16_t>((crc >> 8) ^ table.entry[(crc ^ byte) & 0xFF]);
    } else {
      crc = static_cast<uint16_t>((crc << 8) ^ table.entry[(byte ^ (crc >> 8)) & 0xFF]);
    }
  }
  if (reflectResult) crc = static_cast<uint16_t>(Reflect(crc, 16));
  return static_cast<uint16_t>(crc ^ finalXor);
}

uint32_t ComputeCrc32(const Crc32Table& table, const uint8_t* data, size_t length, uint32_t initial,
                      uint32_t finalXor, bool reflected, bool reflectInput, bool reflectResult) {
  uint32_t crc = initial;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    if (reflectInput) byte = static_cast<uint8_t>(Reflect(byte, 8));
    if (reflected) {
      crc = (crc >> 8) ^ table.entry[(crc ^ byte) & 0xFF];
    } else {
      crc = (crc << 8) ^ table.entry[((crc >> 24) ^ byte) & 0xFF];
    }
  }
  if (reflectResult) crc = Reflect(crc, 32);
  return crc ^ finalXor;
}

uint32_t EdcCrc(const uint8_t* data, size_t length) {
  const EdcSlices& s = Slices();
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, data + i, 4);
    std::memcpy(&hi, data + i + 4, 4);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    lo ^= crc;
    crc = s.t[7][lo & 0xFF] ^ s.t[6][(lo >> 8) & 0xFF] ^ s.t[5][(lo >> 16) & 0xFF] ^
          s.t[4][lo >> 24] ^ s.t[3][hi & 0xFF] ^ s.t[2][(hi >> 8) & 0xFF] ^
          s.t[1][(hi >> 16) & 0xFF] ^ s.t[0][hi >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ s.t[0][(crc ^ data[i]) & 0xFF];
  return crc;
}

// ---- Sector building --------------------------------------------------------------------
uint32_t ComputeEdc(uint8_t* sector, bool store) {
  size_t from = 0;
  size_t to = 0;
  switch (sector[15]) {
    case 1:
      from = 0;
      to = 2064;
      break;
    case 2:
      if (sector[18] & 0x20) {
        from = 16;
        to = 2348;
      } else {
        from = 16;
        to = 2072;
      }
      break;
    default:
      return 0;
  }
  const uint32_t edc = EdcCrc(sector + from, to - from);
  if (store) StoreLe32(sector + to, edc);
  return edc;
}

void ComputeEcc(uint8_t* sector, bool skipZeroColumns) {
  uint8_t* base = sector + 12;
  uint8_t header[4];
  const bool mode2 = sector[15] == 2;
  if (mode2) {
    std::memcpy(header, base, 4);
    std::memset(base, 0, 4);
  }
  static const uint8_t allQ[kQPairs] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  if (skipZeroColumns) {
    // The P pairs holding the header (0, 1) and the EDC (37, 38), then the
    // diagonals that cross those bytes or their parity.
    std::memset(base + kPRows * kPColumns, 0, 2 * kPColumns + 4 * kQPairs);
    ComputeP(base, 0, 2);
    ComputeP(base, 37, 2);
    static const uint8_t someQ[] = {0, 11, 12, 13, 14, 23, 24, 25};
    ComputeQ(base, someQ, sizeof(someQ));
  } else {
    ComputeP(base, 0, 43);
    ComputeQ(base, allQ, kQPairs);
  }
  if (mode2) std::memcpy(base, header, 4);
}

void TransformSector(uint8_t* sector, bool byteSwap, bool wordSwap, bool scramble) {
  if (byteSwap) {
    for (size_t i = 0; i + 1 < CD_SECTOR_SIZE; i += 2) {
      const uint8_t t = sector[i];
      sector[i] = sector[i + 1];
      sector[i + 1] = t;
    }
  }
  if (wordSwap) {
    for (size_t i = 0; i + 3 < CD_SECTOR_SIZE; i += 4) {
      uint8_t t[2] = {sector[i], sector[i + 1]};
      sector[i] = sector[i + 2];
      sector[i + 1] = sector[i + 3];
      sector[i + 2] = t[0];
      sector[i + 3] = t[1];
    }
  }
  if (scramble) {
    const uint8_t* seq = TheScrambler().seq;
    for (size_t i = 0; i < CD_SECTOR_SIZE; i += 8) Store64(sector + i, Load64(sector + i) ^ Load64(seq + i));
  }
}

const uint8_t* ScramblerSequence() { return TheScrambler().seq; }

bool CompareSectors(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, CD_SECTOR_SIZE) == 0;
}
