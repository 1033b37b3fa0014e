// Frame formatter: header, CRC, side information, main data placed with the
// bit reservoir; Huffman coding and bit counting.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoding/tables/mpa_tables.h"
#include "writer/cenc/cenc_internal.h"

namespace cenc {

// Packs quantised granules into Layer III frames and hands them out once they are complete.
// FormatFrame writes header and side information to one bit stream and main data to another, then
// queues the two sizes. ReleaseFrames joins them again: a frame's slot takes the next main-data
// bytes, whichever granule they belong to, and that is how the bit reservoir works. The counting
// functions let bits be known before anything is written, and they must agree with the functions
// that write the codes.
void BitStream::Put(uint32_t value, int n) {
  // Bits are appended most significant first; the buffer grows in bytes.
  while (n > 0) {
    const int bitInByte = static_cast<int>(written & 7);
    const int take = std::min(8 - bitInByte, n);
    // Takes the highest remaining bits first. Writing 101 with two bits free in the byte puts 10
    // there and the last 1 at the top of the next byte.
    const uint32_t bits = (value >> (n - take)) & ((1u << take) - 1);
    const size_t byteIndex = static_cast<size_t>(written >> 3);
    if (byteIndex >= buf.size()) buf.push_back(0);
    buf[byteIndex] |= static_cast<uint8_t>(bits << (8 - bitInByte - take));
    written += take;
    n -= take;
  }
}

int BitStream::GetByte() {
  // Only whole bytes are handed out; a partial one stays until more bits arrive.
  if (Held() < 8) return -1;
  const int value = buf[static_cast<size_t>(read >> 3)];
  read += 8;
  // Drop what has been read once it is a large part of the buffer.
  if (read >= 65536 && (read & 7) == 0) {
    const size_t drop = static_cast<size_t>(read >> 3);
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(drop));
    // Both positions move back by the same amount, so the distance between them is unchanged.
    read -= drop * 8;
    written -= drop * 8;
  }
  return value;
}

namespace {

const int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Tables that can code values up to limit; -1 marks an unused place.
struct Group {
  int limit;
  int tables[3];
};
// Must stay in ascending order of limit, because ChooseTable stops at the first group that fits.
// With escapes the limit is 15 plus the largest linbits value, such as 15 + 15 = 30 for 4 bits.
const Group kGroups[] = {
    {0, {0, -1, -1}},     {1, {1, -1, -1}},     {2, {2, 3, -1}},      {3, {5, 6, -1}},
    {5, {7, 8, 9}},       {7, {10, 11, 12}},    {15, {13, 15, -1}},   {16, {16, 24, -1}},
    {18, {17, 24, -1}},   {22, {18, 24, -1}},   {30, {19, 24, -1}},   {46, {20, 25, -1}},
    {78, {20, 26, -1}},   {142, {21, 27, -1}},  {270, {21, 28, -1}},  {526, {22, 29, -1}},
    {1038, {22, 30, -1}}, {2062, {23, 30, -1}}, {8206, {23, 31, -1}},
};

void PutPair(BitStream& s, int x, int y, int table) {
  if (table == 0) return;
  const mpa_huff_code_table& t = mpa_huff_codes[table];
  const int ax = std::abs(x), ay = std::abs(y);
  // Values from 15 up share code 15, and tables with linbits send the rest separately. For -18 and
  // 3 in table 17: the code for (15, 3), then 3 in two bits, sign 1, and sign 0 for the 3.
  const int cx = std::min(ax, 15), cy = std::min(ay, 15);
  const mpa_huff_code& c = t.codes[cx * t.ylen + cy];
  s.Put(c.code, c.hlen);
  const int lin = kLinbits[table];
  if (lin && cx == 15) s.Put(static_cast<uint32_t>(ax - 15), lin);
  if (x) s.Put(x < 0 ? 1 : 0, 1);
  if (lin && cy == 15) s.Put(static_cast<uint32_t>(ay - 15), lin);
  if (y) s.Put(y < 0 ? 1 : 0, 1);
}

void PutQuad(BitStream& s, const int* v, int table) {
  const mpa_huff_code_table& t = mpa_huff_codes[32 + table];
  const int index = (v[0] ? 8 : 0) | (v[1] ? 4 : 0) | (v[2] ? 2 : 0) | (v[3] ? 1 : 0);
  s.Put(t.codes[index].code, t.codes[index].hlen);
  for (int i = 0; i < 4; ++i)
    if (v[i]) s.Put(v[i] < 0 ? 1 : 0, 1);
}

// Polynomial 0x8005, highest bit first. The running value goes in and out, so ranges that are not
// adjacent can be chained.
uint16_t Crc16(const uint8_t* bytes, int count, uint16_t crc) {
  for (int i = 0; i < count; ++i) {
    for (int b = 7; b >= 0; --b) {
      const int bit = (bytes[i] >> b) & 1;
      const int top = (crc >> 15) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top ^ bit) crc ^= 0x8005;
    }
  }
  return crc;
}

}  // namespace

// Has to give exactly the bits PutPair writes, since part23 rests on such counts and FormatFrame
// fills up to it.
int CountPairs(const int* ix, int begin, int end, int table) {
  if (table == 0) return 0;
  const mpa_huff_code_table& t = mpa_huff_codes[table];
  const int lin = kLinbits[table];
  int bits = 0;
  for (int i = begin; i + 1 < end + 1 && i < end; i += 2) {
    const int ax = std::abs(ix[i]), ay = std::abs(ix[i + 1]);
    const int cx = std::min(ax, 15), cy = std::min(ay, 15);
    bits += t.codes[cx * t.ylen + cy].hlen + (ax ? 1 : 0) + (ay ? 1 : 0);
    if (cx == 15) bits += lin;
    if (cy == 15) bits += lin;
  }
  return bits;
}

int CountQuads(const int* ix, int begin, int end, int table) {
  const mpa_huff_code_table& t = mpa_huff_codes[32 + table];
  int bits = 0;
  for (int i = begin; i < end; i += 4) {
    const int index = (ix[i] ? 8 : 0) | (ix[i + 1] ? 4 : 0) | (ix[i + 2] ? 2 : 0) | (ix[i + 3] ? 1 : 0);
    bits += t.codes[index].hlen + (ix[i] ? 1 : 0) + (ix[i + 1] ? 1 : 0) + (ix[i + 2] ? 1 : 0) + (ix[i + 3] ? 1 : 0);
  }
  return bits;
}

int ChooseTable(const int* ix, int begin, int end, int* bits) {
  int m = 0;
  for (int i = begin; i < end; ++i) m = std::max(m, std::abs(ix[i]));
  for (const Group& g : kGroups) {
    // The first group that reaches the maximum wins, and only its tables are compared; on a tie
    // the earlier one stays. An all-zero range gives table 0 and no bits.
    if (g.limit < m) continue;
    int best = g.tables[0];
    int bestBits = CountPairs(ix, begin, end, best);
    for (int k = 1; k < 3 && g.tables[k] >= 0; ++k) {
      const int b = CountPairs(ix, begin, end, g.tables[k]);
      if (b < bestBits) {
        bestBits = b;
        best = g.tables[k];
      }
    }
    *bits = bestBits;
    return best;
  }
  *bits = 1 << 20;  // values beyond every table: the caller must not code them
  return 31;
}

int InitFormatter(Formatter* f, int mode, int bitrate, int rate, int crc, int priv, int copyright, int original) {
  if (SfbRateIndex(rate) < 0 || mode < 0 || mode > 3) return 1;
  f->mode = mode;
  f->bitrate = bitrate;
  f->rate = rate;
  f->crc = crc ? 1 : 0;
  f->priv = priv ? 1 : 0;
  f->copyright = copyright ? 1 : 0;
  f->original = original ? 1 : 0;
  f->channels = mode == 3 ? 1 : 2;
  f->version = rate > 24000 ? 0 : rate > 12000 ? 1 : 2;
  f->sfIndex = (rate == 44100 || rate == 22050 || rate == 11025) ? 0 : (rate == 48000 || rate == 24000 || rate == 12000) ? 1 : 2;
  f->granules = f->version == 0 ? 2 : 1;
  if (f->version == 0)
    f->sideInfoBits = f->channels == 2 ? 256 : 136;
  else
    f->sideInfoBits = f->channels == 2 ? 136 : 72;
  f->crcBits = f->crc ? 16 : 0;
  // Whole bytes in every layout, which lets ReleaseFrames copy the side information by bytes.
  f->sideBits = f->headerBits + f->crcBits + f->sideInfoBits;
  f->resvBytes = 0;
  f->head = f->tail = 0;
  f->emitted[0] = 0;
  return 0;
}

int FormatFrame(Formatter* f, Granule* granules, int bitrateIndex, int padding, int modeExt) {
  const int k = f->version == 0 ? 144 : 72;
  // Cut to whole bytes before padding: 144 * 128000 / 44100 gives 417 bytes, so 3336 bits, or 3344
  // when padded.
  const int F = 8 * (k * CencBitrateOfIndex(f->version, bitrateIndex) / f->rate) + 8 * padding;
  const int slot = F - f->sideBits;
  // The largest back pointer that the 9-bit or 8-bit field can hold.
  int maxBegin = f->version == 0 ? 511 : 255;
  if (F + 8 * maxBegin > 7680) maxBegin = std::max(0, (7680 - F) / 8);
  int mainBits = 0;
  for (int g = 0; g < f->granules; ++g)
    for (int c = 0; c < f->channels; ++c) mainBits += granules[g].ch[c].part23;
  // Bits the reservoir could not carry on after this frame. With 500 bytes held, a maximum of 511,
  // a slot of 3048 and 2000 used: -88 + 3048 - 2000 = 960 to be used up now.
  int h = 8 * (f->resvBytes - maxBegin) + slot - mainBits;
  int extra[2][2] = {};
  if (h > 0) {
    int o = f->sideBits;
    for (int g = 0; g < f->granules; ++g)
      for (int c = 0; c < f->channels; ++c) {
        Granule::Ch& ch = granules[g].ch[c];
        // The excess is first added to the channels' part23, within its 12-bit field and the
        // 7680-bit limit, in steps of four bits. What does not fit stays in h and follows the main
        // data as zeros.
        int u = std::min({h, 4092 - ch.part23, 7680 - ch.part23 - o});
        u = std::max(0, u & ~3);
        ch.part23 += u;
        extra[g][c] = u;
        h -= u;
        mainBits += u;
        o += ch.part23;
      }
  } else {
    // No excess, so h only completes the last byte: 2001 main bits need 7 more. In the other
    // branch h + mainBits is already a whole number of bytes.
    h = (8 - (mainBits & 7)) & 7;
  }

  // Header and side information.
  BitStream& s = f->side;
  s.Put(f->version == 2 ? 0xFFE : 0xFFF, 12);
  s.Put(f->version == 0 ? 1 : 0, 1);
  s.Put(1, 2);
  s.Put(f->crc ? 0 : 1, 1);
  s.Put(static_cast<uint32_t>(bitrateIndex), 4);
  s.Put(static_cast<uint32_t>(f->sfIndex), 2);
  s.Put(static_cast<uint32_t>(padding), 1);
  s.Put(static_cast<uint32_t>(f->priv), 1);
  s.Put(static_cast<uint32_t>(f->mode), 2);
  s.Put(static_cast<uint32_t>(f->mode == 1 ? modeExt : 0), 2);
  s.Put(static_cast<uint32_t>(f->copyright), 1);
  s.Put(static_cast<uint32_t>(f->original), 1);
  s.Put(0, 2);
  // Holds the place of the CRC, which ReleaseFrames works out once the bytes are lined up.
  if (f->crc) s.Put(0, 16);
  // How far back this frame's main data begins, so it must be written before resvBytes is updated
  // below.
  s.Put(static_cast<uint32_t>(f->resvBytes), f->version == 0 ? 9 : 8);
  if (f->version == 0) {
    s.Put(0, f->channels == 1 ? 5 : 3);
    // No scale factors are shared between granules, which is why the main data below carries them
    // for both.
    s.Put(0, 4 * f->channels);
  } else {
    s.Put(0, f->channels == 1 ? 1 : 2);
  }
  for (int g = 0; g < f->granules; ++g)
    for (int c = 0; c < f->channels; ++c) {
      const Granule::Ch& ch = granules[g].ch[c];
      s.Put(static_cast<uint32_t>(ch.part23), 12);
      s.Put(static_cast<uint32_t>(ch.bigValues), 9);
      s.Put(static_cast<uint32_t>(ch.gain + 150), 8);
      s.Put(static_cast<uint32_t>(ch.sfCompress), f->version == 0 ? 4 : 9);
      // Block types other than 0 send two table numbers and the subblock gains in place of the
      // three tables and region lengths.
      if (ch.blockType != 0) {
        s.Put(1, 1);
        s.Put(static_cast<uint32_t>(ch.blockType), 2);
        s.Put(0, 1);
        s.Put(static_cast<uint32_t>(ch.tableSelect[0]), 5);
        s.Put(static_cast<uint32_t>(ch.tableSelect[1]), 5);
        for (int w = 0; w < 3; ++w) s.Put(static_cast<uint32_t>(ch.subGain[w]), 3);
      } else {
        s.Put(0, 1);
        for (int r = 0; r < 3; ++r) s.Put(static_cast<uint32_t>(ch.tableSelect[r]), 5);
        s.Put(static_cast<uint32_t>(ch.region0), 4);
        s.Put(static_cast<uint32_t>(ch.region1), 3);
      }
      if (f->version == 0) s.Put(static_cast<uint32_t>(ch.preflag), 1);
      s.Put(static_cast<uint32_t>(ch.sfScale), 1);
      s.Put(static_cast<uint32_t>(ch.count1Table), 1);
    }

  // Main data.
  BitStream& m = f->main;
  for (int g = 0; g < f->granules; ++g)
    for (int c = 0; c < f->channels; ++c) {
      const Granule::Ch& ch = granules[g].ch[c];
      const uint64_t begin = m.written;
      int sfi = 0;
      for (int p = 0; p < 4; ++p)
        for (int i = 0; i < ch.partSize[p]; ++i, ++sfi)
          if (ch.slen[p]) m.Put(static_cast<uint32_t>(ch.sf[sfi]), ch.slen[p]);
      int line = 0;
      for (int r = 0; r < 3; ++r) {
        const int end = std::min(ch.regionEnd[r], 2 * ch.bigValues);
        for (; line < end; line += 2) PutPair(m, ch.ix[line], ch.ix[line + 1], ch.tableSelect[r]);
      }
      line = 2 * ch.bigValues;
      for (int q = 0; q < ch.count1; ++q, line += 4) PutQuad(m, ch.ix + line, ch.count1Table);
      // Fills up to the announced length with ones; a decoder finds the next channel by part23, so
      // a shortfall would shift all that follows.
      int fill = ch.part23 - static_cast<int>(m.written - begin);
      while (fill >= 16) {
        m.Put(0xFFFF, 16);
        fill -= 16;
      }
      if (fill > 0) m.Put((1u << fill) - 1, fill);
      (void)extra;
    }
  // The reservoir gains the slot and loses the bytes used, the same change the encoder makes to
  // quant.level in bits.
  f->resvBytes += slot / 8 - (h + mainBits) / 8;
  for (int left = h; left > 0; left -= std::min(left, 16)) m.Put(0, std::min(left, 16));

  f->queue[f->head] = QueuedFrame{f->sideBits, slot};
  // Equal head and tail mean an empty queue, so at most 63 frames can wait.
  f->head = (f->head + 1) % 64;
  return f->sideBits + mainBits + std::max(h, 0);
}

int ReleaseFrames(Formatter* f, uint8_t* out, int outSize, bool all, bool* stuck) {
  int written = 0;
  *stuck = false;
  while (f->tail != f->head) {
    const QueuedFrame& q = f->queue[f->tail];
    // A frame may leave only when enough main data exists to fill its slot, and part of that may
    // come from later frames.
    if (!all && f->main.Held() < static_cast<uint64_t>(q.slotBits)) break;
    const int bytes = (q.sideBits + q.slotBits) / 8;
    // Nothing has been read from the streams yet, so the frame can be tried again unchanged with a
    // new buffer.
    if (bytes > outSize - written) {
      *stuck = true;
      break;
    }
    uint8_t* p = out + written;
    const int sideBytes = q.sideBits / 8;
    for (int i = 0; i < sideBytes; ++i) p[i] = static_cast<uint8_t>(f->side.GetByte());
    if (f->crc) {
      uint16_t crc = Crc16(p + 2, 2, 0xFFFF);
      // Covers header bytes 2 and 3 and the side information, skipping the CRC's own bytes 4 and
      // 5.
      crc = Crc16(p + 6, sideBytes - 6, crc);
      p[4] = static_cast<uint8_t>(crc >> 8);
      p[5] = static_cast<uint8_t>(crc);
    }
    for (int i = 0; i < q.slotBits / 8; ++i) {
      const int b = f->main.GetByte();
      // On a final release the main data can run out before the slot is full; the rest becomes
      // zeros so that the frame keeps its length.
      p[sideBytes + i] = static_cast<uint8_t>(b < 0 ? 0 : b);
    }
    written += bytes;
    // Frames past the 64th are still written but no longer listed.
    if (f->emitted[0] < 64) f->emitted[1 + f->emitted[0]++] = bytes;
    f->tail = (f->tail + 1) % 64;
  }
  return written;
}

}  // namespace cenc
