// Sector formatter: EDC, RSPC parity, scrambler and the CRC helpers.
#include "engine/disc/sector.h"

#include <cstring>

#include "engine/core/disc_time.h"

namespace {

// ---- GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1 ------------------------------------------
struct Gf {
  // Twice the 255-step cycle, so that a sum of two logarithms can index it without a modulo.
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
      // Reduces by the field polynomial when the shift leaves eight bits: 0x80 becomes 0x100, then
      // 0x1D, which is exp[8].
      if (v & 0x100) v ^= 0x11D;
    }
    exp[510] = exp[0];
    exp[511] = exp[1];
    // Zero has no logarithm; this entry is only a filler, which is why divBy3[0] is set by hand
    // and the loop below starts at 1.
    log[0] = 0;
    const int log3 = log[3];
    divBy3[0] = 0;
    // Division is a subtraction of logarithms, and alpha + 1 is the value 3. Adding 255 keeps the
    // index from going negative: for x = 3 it is exp[255], which is 1.
    for (int x = 1; x < 256; ++x) divBy3[x] = exp[log[x] + 255 - log3];
  }
};

const Gf& Field() {
  static const Gf gf;
  return gf;
}

// Multiplies every byte of the word by alpha.
inline uint64_t MulAlpha8(uint64_t x) {
  // The top bits are taken out first so that the shift cannot carry into the neighbouring byte.
  // Each one then adds 0x1D to its own byte, and since 0x1D fits in eight bits the multiplication
  // does not carry either: 0x80 becomes 0x1D.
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
  // Two more steps move the Horner sum past the two parity places. The checks p0 + p1 = s0 and
  // alpha * p0 + p1 = w then add up to (alpha + 1) * p0 = s0 + w. With a last data byte of 1 and
  // zeros before it, s0 = 1 and w = 4, so p0 = 5 / 3 = 3 and p1 = 2.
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
// 26 rows of 86 bytes: 24 of header, data and EDC, then the two P rows. Q parity starts right
// behind, at sector byte 12 + 2236 = 2248, and its 104 bytes end the sector.
constexpr int kQSpan = 2236;  // data and P parity, in bytes from the header

// P parity of `pairCount` word columns from `firstPair` (both byte planes),
// eight byte columns at a time.
void ComputeP(uint8_t* base, int firstPair, int pairCount) {
  const Gf& gf = Field();
  const int c0 = firstPair * 2;
  const int width = pairCount * 2;
  alignas(8) uint8_t sum[96] = {};
  alignas(8) uint8_t horner[96] = {};
  // Rounded up to whole words: all 86 columns take 11 words, or 88 bytes, which the 96-byte sums
  // can hold.
  const int words = (width + 7) / 8;
  for (int r = 0; r < kPRows; ++r) {
    const uint8_t* row = base + r * kPColumns + c0;
    for (int k = 0; k < words; ++k) {
      // Reads past the last column stay inside the sector and are discarded.
      const uint64_t d = Load64(row + 8 * k);
      Store64(sum + 8 * k, Load64(sum + 8 * k) ^ d);
      // One multiplication per row gives row 0 the power alpha^23 and row 23 the power 1, as
      // ParityPair expects for 24 data bytes.
      Store64(horner + 8 * k, MulAlpha8(Load64(horner + 8 * k)) ^ d);
    }
  }
  uint8_t* p24 = base + kPRows * kPColumns + c0;
  uint8_t* p25 = p24 + kPColumns;
  for (int c = 0; c < width; ++c) ParityPair(gf, sum[c], horner[c], p24 + c, p25 + c);
}

// 26 pairs need 7 lanes, which is 28 places; the last two are padding.
constexpr int kQLanes = (kQPairs + 3) / 4;  // four pairs to a 64-bit word

// Byte offsets of every Q step of every diagonal pair, padded to whole lanes.
struct QOffsets {
  uint16_t at[kQSteps][kQLanes * 4];
  QOffsets() {
    for (int m = 0; m < kQSteps; ++m) {
      for (int p = 0; p < kQLanes * 4; ++p) {
        // Each step goes one row down and one word to the right, 86 + 2 bytes, and wraps at the
        // end of the P rows. Pair 25 starts at 2150 and its next step is 2238 - 2236 = 2, word
        // column 1 of row 0. Padding places point at offset 0, a valid address whose value
        // ComputeQ masks away.
        at[m][p] = p < kQPairs ? static_cast<uint16_t>((88 * m + 86 * p) % kQSpan) : 0;
      }
    }
  }
};

const QOffsets& TheQOffsets() {
  static const QOffsets q;
  return q;
}

inline uint64_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t Gather4(const uint8_t* base, const uint16_t* o) {
  return Load16(base + o[0]) | (Load16(base + o[1]) << 16) | (Load16(base + o[2]) << 32) |
         (Load16(base + o[3]) << 48);
}

// Q parity of the diagonal pairs in the list (nullptr: all 26). Both bytes of
// a pair go together, four pairs to a lane word built in a register.
void ComputeQ(uint8_t* base, const uint8_t* pairs, int count) {
  // The diagonals run through the P rows, so ComputeP must have finished for every column they
  // touch. Without a list, `count` is ignored and replaced by 26.
  const Gf& gf = Field();
  const QOffsets& q = TheQOffsets();
  uint64_t sum[kQLanes] = {};
  uint64_t horner[kQLanes] = {};
  if (!pairs) {
    count = kQPairs;
    for (int m = 0; m < kQSteps; ++m) {
      const uint16_t* o = q.at[m];
      for (int k = 0; k < kQLanes; ++k) {
        uint64_t d = Gather4(base, o + 4 * k);
        if (k == kQLanes - 1) d &= 0xFFFFFFFFull;  // the two padding pairs
        sum[k] ^= d;
        horner[k] = MulAlpha8(horner[k]) ^ d;
      }
    }
  } else {
    for (int m = 0; m < kQSteps; ++m) {
      for (int i = 0; i < count; ++i) {
        // Lanes are packed by position in the list, not by pair number: if pair 11 is second in
        // the list, it uses bits 16 to 31 of lane 0.
        const uint64_t d = Load16(base + q.at[m][pairs[i]]) << (16 * (i % 4));
        sum[i / 4] ^= d;
      }
      // The lane word is put together completely before it is folded in, because MulAlpha8 must
      // act on the lane exactly once per step.
      for (int k = 0; k < (count + 3) / 4; ++k) {
        uint64_t d = 0;
        for (int i = 4 * k; i < count && i < 4 * k + 4; ++i) {
          d |= Load16(base + q.at[m][pairs[i]]) << (16 * (i % 4));
        }
        horner[k] = MulAlpha8(horner[k]) ^ d;
      }
    }
  }
  uint8_t* q43 = base + kQSpan;
  uint8_t* q44 = q43 + 2 * kQPairs;
  for (int i = 0; i < count; ++i) {
    // The lane position tells where the sums are, the pair number where the parity goes, so a
    // partial list still writes to the right columns.
    const int pair = pairs ? pairs[i] : i;
    for (int plane = 0; plane < 2; ++plane) {
      const int c = 2 * pair + plane;
      const int shift = 16 * (i % 4) + 8 * plane;
      ParityPair(gf, static_cast<uint8_t>(sum[i / 4] >> shift),
                 static_cast<uint8_t>(horner[i / 4] >> shift), q43 + c, q44 + c);
    }
  }
}

// ---- Scrambler --------------------------------------------------------------------------
struct Scrambler {
  alignas(8) uint8_t seq[CD_SECTOR_SIZE];
  Scrambler() {
    // Zeros under the sync pattern, so XORing the sequence over a whole sector leaves those 12
    // bytes as they are.
    std::memset(seq, 0, 12);
    unsigned reg = 1;
    for (size_t i = 12; i < CD_SECTOR_SIZE; ++i) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit) {
        byte |= static_cast<uint8_t>((reg & 1) << bit);
        // A 15-bit shift register started at 1: bit 0 goes out, lowest bit of the byte first, and
        // the XOR of bits 0 and 1 comes back in at bit 14. The first two bytes are therefore 0x01
        // and 0x80.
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
      // t[k][i] is the effect of byte i with k zero bytes after it, made by pushing one more zero
      // byte through the previous table. EdcCrc needs this to take eight bytes in one step.
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

const EdcSlices& Slices() {
  static const EdcSlices s;
  return s;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void WriteHeader(uint8_t* sector, int32_t lba, uint8_t mode, bool leadInSide) {
  std::memcpy(sector, CD_SYNC_PATTERN, sizeof CD_SYNC_PATTERN);
  uint8_t msf[3];
  LbaToMsf(lba, msf);
  uint8_t minute = BinaryToBcd(msf[0]);
  // The subtraction works on the BCD byte, not on the minute number: minute 90 is 0x90 and is
  // stored as 0x30.
  if (leadInSide) minute = static_cast<uint8_t>(minute - 0x60);
  sector[12] = minute;
  sector[13] = BinaryToBcd(msf[1]);
  sector[14] = BinaryToBcd(msf[2]);
  sector[15] = mode;
}

}  // namespace

// ---- Public CRC interface ---------------------------------------------------------------
namespace {

// One table entry of a CRC of `bits` bits, plain or reflected.
template <class T, int bits>
T CrcEntry(unsigned index, T polynomial, bool reflected) {
  constexpr T top = static_cast<T>(T{1} << (bits - 1));
  // The plain form works from the top bit down, so the index starts in the highest byte; the
  // reflected form starts in the lowest and needs a polynomial that is already bit-reversed. With
  // 0x1021, index 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth gives
  // 0x1021.
  T crc = reflected ? static_cast<T>(index) : static_cast<T>(static_cast<T>(index) << (bits - 8));
  for (int b = 0; b < 8; ++b) {
    if (reflected) {
      crc = static_cast<T>((crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1);
    } else {
      crc = static_cast<T>((crc & top) ? static_cast<T>(crc << 1) ^ polynomial : crc << 1);
    }
  }
  return crc;
}

// One built table per polynomial and form.
template <class Table, class T, int bits, T polynomial, bool reflected>
const Table& MadeTable() {
  // Each set of template arguments has its own static, filled on first use and shared by later
  // callers.
  static const Table t = [] {
    Table x;
    for (unsigned i = 0; i < 256; ++i) x.entry[i] = CrcEntry<T, bits>(i, polynomial, reflected);
    return x;
  }();
  return t;
}

}  // namespace

void MakeCrc16Table(Crc16Table* table, uint16_t polynomial, bool reflected) {
  for (unsigned i = 0; i < 256; ++i) table->entry[i] = CrcEntry<uint16_t, 16>(i, polynomial, reflected);
}

void MakeCrc32Table(Crc32Table* table, uint32_t polynomial, bool reflected) {
  for (unsigned i = 0; i < 256; ++i) table->entry[i] = CrcEntry<uint32_t, 32>(i, polynomial, reflected);
}

const Crc16Table& CcittTable() { return MadeTable<Crc16Table, uint16_t, 16, 0x1021, false>(); }

// 0x8001801B reflected.
const Crc32Table& EdcTable() { return MadeTable<Crc32Table, uint32_t, 32, 0xD8018001u, true>(); }

const Crc32Table& StandardCrc32Table() {
  return MadeTable<Crc32Table, uint32_t, 32, 0xEDB88320u, true>();
}

namespace {

template <class T, int bits, class Table>
T ComputeCrc(const Table& table, const uint8_t* data, size_t length, T initial, T finalXor,
             bool reflected, bool reflectInput, bool reflectResult) {
  // `reflected` must match the form the table was built in, since it selects which end of the
  // register meets the next byte. `reflectInput` and `reflectResult` are independent bit reversals
  // of each byte and of the final register, the latter done before the closing XOR.
  T crc = initial;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    if (reflectInput) byte = static_cast<uint8_t>(Reflect(byte, 8));
    if (reflected) {
      crc = static_cast<T>((crc >> 8) ^ table.entry[(crc ^ byte) & 0xFF]);
    } else {
      crc = static_cast<T>(static_cast<T>(crc << 8) ^ table.entry[((crc >> (bits - 8)) ^ byte) & 0xFF]);
    }
  }
  if (reflectResult) crc = static_cast<T>(Reflect(crc, bits));
  return static_cast<T>(crc ^ finalXor);
}

}  // namespace

uint16_t ComputeCrc16(const Crc16Table& table, const uint8_t* data, size_t length, uint16_t initial,
                      uint16_t finalXor, bool reflected, bool reflectInput, bool reflectResult) {
  return ComputeCrc<uint16_t, 16>(table, data, length, initial, finalXor, reflected, reflectInput,
                                  reflectResult);
}

uint32_t ComputeCrc32(const Crc32Table& table, const uint8_t* data, size_t length, uint32_t initial,
                      uint32_t finalXor, bool reflected, bool reflectInput, bool reflectResult) {
  return ComputeCrc<uint32_t, 32>(table, data, length, initial, finalXor, reflected, reflectInput,
                                  reflectResult);
}

uint32_t EdcCrc(const uint8_t* data, size_t length) {
  const EdcSlices& s = Slices();
  // Starts at zero and has no closing XOR, so a range of zero bytes has an EDC of zero.
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, data + i, 4);
    std::memcpy(&hi, data + i + 4, 4);
    // The tables expect the first byte in memory in the low eight bits, hence the swap on
    // big-endian machines.
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // The running CRC only touches the first four bytes. The first byte has seven more behind it
    // and uses t[7]; the last has none and uses t[0].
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
  // The range depends on bytes already in the sector, so the header's mode byte and, for Mode 2,
  // the subheader must be written first. `to` is both the end of the range and the place of the
  // stored EDC. Other modes return 0 and store nothing.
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
  // Mode 2 parity is computed as if the four header bytes were zero, so it does not depend on the
  // sector's address. They are put back at the end.
  if (mode2) {
    std::memcpy(header, base, 4);
    std::memset(base, 0, 4);
  }
  if (skipZeroColumns) {
    // The P pairs holding the header (0, 1) and the EDC (37, 38), then the
    // diagonals that cross those bytes or their parity.
    std::memset(base + kPRows * kPColumns, 0, 2 * kPColumns + 4 * kQPairs);
    ComputeP(base, 0, 2);
    ComputeP(base, 37, 2);
    // Word column c of row r lies on diagonal (r - c) mod 26. The EDC word in row 23, column 37
    // gives -14, so pair 12; the header word in row 0, column 1 gives pair 25. The P words of
    // columns 0, 1, 37 and 38 supply the remaining numbers.
    static const uint8_t someQ[] = {0, 11, 12, 13, 14, 23, 24, 25};
    ComputeQ(base, someQ, sizeof(someQ));
  } else {
    ComputeP(base, 0, 43);
    ComputeQ(base, nullptr, kQPairs);
  }
  if (mode2) std::memcpy(base, header, 4);
}

void TransformSector(uint8_t* sector, bool byteSwap, bool wordSwap, bool scramble) {
  // The swaps come before the scrambling, so the sequence is applied to the bytes in their final
  // order. Both swaps together reverse each group of four: ABCD becomes BADC, then DCBA.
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
    // 2352 is a multiple of 8, so no tail is left. XOR is its own inverse: a second pass restores
    // the sector.
    for (size_t i = 0; i < CD_SECTOR_SIZE; i += 8) Store64(sector + i, Load64(sector + i) ^ Load64(seq + i));
  }
}

const uint8_t* ScramblerSequence() { return TheScrambler().seq; }

int32_t BuildSector(uint8_t* sector, int32_t kind, int32_t lba, const uint8_t* subheader,
                    const uint8_t* data, bool computeForm2Edc, bool leadInSide, bool scramble) {
  // Raw data is passed through unchanged: the address, the subheader and even `scramble` have no
  // effect here.
  if (kind == SECTOR_RAW) {
    if (data) {
      std::memcpy(sector, data, CD_SECTOR_SIZE);
    } else {
      std::memset(sector, 0, CD_SECTOR_SIZE);
    }
    return 0;
  }
  if (kind < SECTOR_MODE0 || kind > SECTOR_MODE2_FORM2) {
    std::memset(sector, 0, CD_SECTOR_SIZE);
    return -144;
  }
  const uint8_t mode = kind == SECTOR_MODE0 ? 0 : kind == SECTOR_MODE1 ? 1 : 2;
  WriteHeader(sector, lba, mode, leadInSide);
  // An empty Form 1 sector keeps its Mode 2 header and gets the zero body of
  // a Mode 0 sector.
  if (kind == SECTOR_MODE2_FORM1 && !data) kind = SECTOR_MODE0;
  uint8_t* body = sector + 16;
  static const uint8_t noSubheader[4] = {0, 0, 0, 0};
  const uint8_t* sub = subheader ? subheader : noSubheader;
  switch (kind) {
    case SECTOR_MODE0:
      std::memset(body, 0, 2336);
      break;
    case SECTOR_MODE1:
      if (data) {
        std::memcpy(body, data, 2048);
      } else {
        std::memset(body, 0, 2048);
      }
      // The eight bytes between the EDC (2064 to 2067) and the P parity (from 2076) are covered by
      // the parity, so they must be cleared before ComputeEcc. The EDC must also be in place by
      // then.
      std::memset(sector + 2068, 0, 8);
      ComputeEdc(sector, true);
      ComputeEcc(sector, data == nullptr);
      break;
    case SECTOR_MODE2:
      if (data) {
        std::memcpy(body, data, 2336);
      } else {
        std::memset(body, 0, 2336);
      }
      break;
    case SECTOR_MODE2_FORM1:
      // The subheader is stored twice and goes in before the EDC, which covers both copies.
      // ComputeEdc reads the form from bit 0x20 of its third byte, so a Form 1 caller must leave
      // that bit clear.
      std::memcpy(sector + 16, sub, 4);
      std::memcpy(sector + 20, sub, 4);
      std::memcpy(sector + 24, data, 2048);
      ComputeEdc(sector, true);
      ComputeEcc(sector, false);
      break;
    case SECTOR_MODE2_FORM2:
      if (data) {
        std::memcpy(sector + 16, sub, 4);
        std::memcpy(sector + 20, sub, 4);
        std::memcpy(sector + 24, data, 2324);
        if (computeForm2Edc) {
          // The EDC range follows the form bit: make sure it says Form 2.
          const uint8_t saved = sector[18];
          sector[18] |= 0x20;
          const uint32_t edc = EdcCrc(sector + 16, 2332);
          sector[18] = saved;
          StoreLe32(sector + 2348, edc);
        } else {
          StoreLe32(sector + 2348, 0);
        }
      } else {
        std::memset(body, 0, 2336);
        // An empty Form 2 sector marks the form in both subheader copies and keeps a zero EDC
        // field, whatever `subheader` and `computeForm2Edc` say.
        sector[18] = 0x20;
        sector[22] = 0x20;
      }
      break;
  }
  if (scramble) TransformSector(sector, false, false, true);
  return 0;
}

// ---- Reader helpers ---------------------------------------------------------------------
int32_t BuildGapSector(uint8_t* out, int32_t dataType, uint16_t blockSize, int32_t lba, bool form2,
                       bool leadInSide) {
  switch (blockSize) {
    case 2048:
    case 2336:
    case 2352:
    case 2368:
    case 2448:
      break;
    default:
      return -143;
  }
  // A 2048-byte block has no room for header or parity, so its gap is plain zeros for any data
  // type, as is an audio gap.
  if (dataType == 0 || blockSize == 2048) {
    std::memset(out, 0, blockSize);
    return 0;
  }
  if (dataType != 1 && dataType != 2) return -144;
  uint8_t sector[CD_SECTOR_SIZE];
  const int32_t kind = dataType == 1 ? SECTOR_MODE1 : (form2 ? SECTOR_MODE2_FORM2 : SECTOR_MODE2);
  // Built without data or scrambling. A Mode 1 gap still gets a real header, EDC and parity
  // through the short path of ComputeEcc.
  BuildSector(sector, kind, lba, nullptr, nullptr, false, leadInSide, false);
  // 2336-byte blocks start after the 12 sync and 4 header bytes.
  if (blockSize == 2336) {
    std::memcpy(out, sector + 16, 2336);
    return 0;
  }
  std::memcpy(out, sector, CD_SECTOR_SIZE);
  // Clears the subcode area behind the sector: 16 bytes for 2368, 96 for 2448, none for 2352.
  std::memset(out + CD_SECTOR_SIZE, 0, blockSize - CD_SECTOR_SIZE);
  return 0;
}

void FixQSubcodeBcd(uint8_t* buffer, uint16_t blockSize, uint32_t count) {
  if (blockSize != 2368) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Q: control/ADR, track, index, relative M S F, zero, absolute M S F, CRC.
    uint8_t* q = buffer + static_cast<size_t>(i) * 2368 + CD_SECTOR_SIZE;
    // Control (0), the zero byte (6) and the CRC (10 and 11) are left alone. The conversion is in
    // place and must run once only: 12 becomes 0x12, which a second pass would read as 18.
    static const int fields[] = {1, 2, 3, 4, 5, 7, 8, 9};
    for (int f : fields) q[f] = BinaryToBcd(q[f]);
  }
}

bool CompareSectors(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, CD_SECTOR_SIZE) == 0;
}
