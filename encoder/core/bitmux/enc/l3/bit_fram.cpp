/*
 * Decides the size of each Layer III frame and keeps the account of the bit reservoir.
 * CreateBitFrame derives the fixed limits and picks one table bitrate, or two to alternate
 * between. For each frame GetFrameBits runs first and sets padding, index and the current
 * reservoir limit; UpdateReservoir follows once the bits used are known, and its new fill feeds
 * the next frame's mainDataBegin.
 */
#include "encoder/core/bitmux/enc/l3/bit_fram.h"

#include "encoder/core/cmdllib/uci.h"

namespace {

const int32_t kTables[3][16] = {
    {8000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
     -1},
    {4000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, -1},
    {4000, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 0, 0, 0, 0, 0, 0, -1},
};

}  // namespace

// At 128000 bit/s, 44100 Hz and 1152 samples, 18432000 / 44100 gives 417 bytes, and FrameRestAt
// gives the remainder 42300.
int32_t FrameBytesAt(const BitFrame* f, int32_t bitrate) {
  int64_t bits = static_cast<int64_t>(bitrate) * f->samplesPerFrame / 8;
  return static_cast<int32_t>(bits / f->sampleRate);
}

int32_t FrameRestAt(const BitFrame* f, int32_t bitrate) {
  int64_t bits = static_cast<int64_t>(bitrate) * f->samplesPerFrame / 8;
  return static_cast<int32_t>(bits % f->sampleRate);
}

ErrorInfo* CreateBitFrame(BitFrame** out, int32_t bitrate, int32_t sampleRate, int32_t version, int32_t mode) {
  *out = nullptr;
  if (version < 0 || version > 2 || sampleRate <= 0)
    return CreateError(__FILE__, __LINE__, "CreateBitFrame", "invalid samplerate");
  auto* f = static_cast<BitFrame*>(AlignedCalloc(1, sizeof(BitFrame), __FILE__, __LINE__));
  if (!f) return CreateError(__FILE__, __LINE__, "CreateBitFrame", "out of memory");
  int32_t padding = 0;
  uciGetInt("padding", 0, 2, "set the padding mode", "0 = iso, 1 = never, 2 = always", &padding);
  f->paddingMode = padding;
  f->bitrate = bitrate;
  f->sampleRate = sampleRate;
  f->version = version;
  f->samplesPerFrame = version == 0 ? 1152 : 576;
  for (int i = 0; i < 16; ++i) f->table[i] = kTables[version][i];

  int64_t frameBits = static_cast<int64_t>(bitrate) * 576 / sampleRate;
  if (version == 0) frameBits *= 2;
  int64_t rmax = 7680 - frameBits;
  // These are 511 and 255 bytes, the largest values the 9-bit and 8-bit mainDataBegin fields can
  // hold.
  int64_t cap = version == 0 ? 4088 : 2040;
  if (rmax < 0) rmax = 0;
  if (rmax > cap) rmax = cap;
  f->reservoirMax = static_cast<int32_t>((rmax + 7) / 8 * 8);

  f->bitrateMode = mode;
  f->targetIndex = -1;
  for (int i = 1; i < 15; ++i)
    if (f->table[i] == bitrate) f->targetIndex = i;
  if (f->targetIndex > 0) {
    f->bitrateMode = 0;
  } else {
    int32_t smallest = f->table[1], largest = 0;
    for (int i = 1; i < 15; ++i)
      if (f->table[i] > largest) largest = f->table[i];
    const char* fault = nullptr;
    if (mode != 1) fault = "bitrate not in the table";
    else if (bitrate < smallest) fault = "bitrate too low";
    else if (bitrate > largest) fault = "bitrate too high";
    if (fault) {
      AlignedFree(f);
      return CreateError(__FILE__, __LINE__, "CreateBitFrame", "%s", fault);
    }
    int i = 1;
    while (f->table[i + 1] > 0 && f->table[i + 1] < bitrate) ++i;
    f->lowerIndex = i;
    f->upperIndex = i + 1;
    f->mixStep = FrameBytesAt(f, bitrate) - FrameBytesAt(f, f->table[i]);
    f->mixBalance = 0;
  }
  f->fill = 0;
  f->limit = f->reservoirMax;
  f->surplus = 0;
  f->paddingRest = FrameRestAt(f, bitrate);
  *out = f;
  return nullptr;
}

void DeleteBitFrame(BitFrame* frame) { AlignedFree(frame); }

int32_t GetFrameBits(BitFrame* f) {
  f->mainDataBegin = f->surplus + f->fill / 8;
  int32_t target = FrameBytesAt(f, f->bitrate);
  switch (f->paddingMode) {
    case 0:
      // Spreads the fraction of a byte over the frames. With a rest of 42300 at 44100 Hz,
      // paddingRest starts at 42300 and falls to 0 without padding; the next frame goes below
      // zero, is padded and leaves 1800.
      f->paddingRest -= FrameRestAt(f, f->bitrate);
      f->padding = 0;
      if (f->paddingRest < 0) {
        f->paddingRest += f->sampleRate;
        f->padding = 1;
      }
      break;
    case 2:
      f->padding = 1;
      break;
    default:
      f->padding = 0;
      break;
  }
  if (f->bitrateMode == 0) {
    f->bitrateIndex = f->targetIndex;
  } else {
    // The lower bitrate is taken only when the balance covers its shortfall, so the balance does
    // not go negative. For 100000 bit/s at 44100 Hz the target is 326 bytes between 313 and 365
    // and mixStep is 13: one larger frame brings the balance to 39, then three smaller ones bring
    // it back to 0.
    f->bitrateIndex = f->mixBalance < f->mixStep ? f->upperIndex : f->lowerIndex;
    f->mixBalance += FrameBytesAt(f, f->table[f->bitrateIndex]) - target;
  }
  int32_t chosen = FrameBytesAt(f, f->table[f->bitrateIndex]);
  f->frameBytes = chosen + f->padding;
  f->surplus += chosen - target;
  f->limit = f->reservoirMax - 8 * f->surplus;
  if (f->limit < 0) f->limit = 0;
  f->reservoirFill = f->fill;
  f->reservoirLimit = f->limit;
  return (target + f->padding) * 8;
}

// Bits above the limit, or beyond a whole byte, become stuffing. With fill 0, mainBits 3000 and
// bitsUsed 2805, 195 bits remain: 192 are kept and 3 are stuffed.
int32_t UpdateReservoir(BitFrame* f, int32_t mainBits, int32_t bitsUsed) {
  int32_t next = f->fill + mainBits - bitsUsed;
  int32_t kept = next < f->limit ? next : f->limit;
  if (kept < 0) kept = 0;
  int32_t over = next > f->limit ? next - f->limit : 0;
  f->fill = kept - kept % 8;
  return over + kept % 8;
}
