/*
 * Turns coded granules into a Layer III byte stream. AdvanceBitstreamEncoder collects each
 * granule's figures and, at the frame's last granule, fixes the frame format and splits its bits
 * into budgets. WriteBitstream relies on that result: it settles the reservoir, writes header and
 * side information into one FIFO and main data into another, and queues the frame's slot sizes.
 * Assemble merges both FIFOs into the output in queue order, and Emit hands out whole bytes.
 * FlushBitstreamEncoder fills the slots still open at the end.
 */
#include "encoder/core/bitmux/enc/l3/bit_enc.h"

#include <cmath>

#include "encoder/core/quant/enc/l3/huffman.h"

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// (clamp(v, lo, hi) - lo) / (hi - lo), 0 for an empty range.
float Ramp(float v, float lo, float hi) { return hi > lo ? (Clamp(v, lo, hi) - lo) / (hi - lo) : 0.0f; }

// Moves the centre of the range towards pe, and its half width towards their distance, by 5 to 8
// percent times weight. With peMin 400, peMax 800, pe 800, weight 1 and limit 4088, e and d are
// 200 and m is 0.08, so the centre goes from 600 to 616 and the range becomes 416 to 816.
void AdaptCurve(ReservoirCurve* c, float pe, float weight, int32_t limit) {
  float e = (c->peMax - c->peMin) / 2;
  float centre = c->peMin + e;
  float d = pe - centre;
  float h = e > 0 ? Clamp(0.03f * d / e, 0.0f, 0.03f) : (d > 0 ? 0.03f : 0.0f);
  float m = (h + 0.05f) * weight;
  float half = e + m * (std::fabs(d) - e);
  float most = std::trunc(0.05f * limit), least = std::trunc(0.01f * limit);
  if (half > most) half = most;
  if (half < least) half = least;
  float c2 = centre + m * d;
  if (half > 0.8f * c2) half = 0.8f * c2;
  // A range of at least one keeps the factor's ramp defined.
  if (half < 1.0f) half = 1.0f;
  c->peMin = std::trunc(c2 - half + 0.5f);
  c->peMax = std::trunc(c2 + half + 0.5f);
  if (c->peMax <= c->peMin) c->peMax = c->peMin + 1;
}

bool IsLong(int32_t t) { return t == 0 || t == 1 || t == 3 || t == 4 || t == 6; }

// A frame's overhead goes out whole or not at all, then main data from the head of its FIFO until
// the slot is full. That data may belong to a later frame, which is how main data comes to start
// before its own header. When data or room runs out, the entry keeps what it still lacks and the
// next call resumes there.
void Assemble(BitstreamEncoder* e) {
  while (e->fifoRead != e->fifoWrite) {
    FrameFifoEntry& f = e->fifo[e->fifoRead];
    if (f.overheadBits > 0) {
      if (e->output->held + f.overheadBits > e->output->size) return;
      MoveBits(e->header, e->output, f.overheadBits);
      f.overheadBits = 0;
    }
    int32_t k = f.mainBits < e->main->held ? f.mainBits : e->main->held;
    int32_t room = e->output->size - e->output->held;
    if (k > room) k = room;
    MoveBits(e->main, e->output, k);
    f.mainBits -= k;
    if (f.mainBits > 0) return;
    e->fifoRead = (e->fifoRead + 1) % 64;
  }
}

int32_t Emit(BitstreamEncoder* e, uint8_t* output, int32_t capacity) {
  int32_t n = 0;
  while (e->output->held >= 8 && n < capacity) output[n++] = static_cast<uint8_t>(ReadBits(e->output, 8));
  return n;
}

void WriteZeros(BitBuffer* b, int32_t bits) {
  while (bits > 0) {
    int32_t k = bits < 32 ? bits : 32;
    WriteBits(b, 0, k);
    bits -= k;
  }
}

// Takes 59 bits for version 0 and 63 otherwise. Both block branches write 22 bits, so the size
// does not depend on the block type; sideInfoBits counts on this.
void WriteGranuleInfo(BitstreamEncoder* e, const GranuleInfo& g) {
  BitBuffer* b = e->header;
  const HuffmanData& h = g.huffman;
  WriteBits(b, static_cast<uint32_t>(g.part2Bits + h.huffmanBits), 12);
  WriteBits(b, static_cast<uint32_t>(h.bigValues), 9);
  WriteBits(b, static_cast<uint32_t>(g.globalGain + 150), 8);
  WriteBits(b, static_cast<uint32_t>(g.scalefacCompress), e->version == 0 ? 4 : 9);
  WriteBits(b, g.blockType != 0, 1);
  if (g.blockType == 0) {
    for (int r = 0; r < 3; ++r) WriteBits(b, static_cast<uint32_t>(h.table[r]), 5);
    WriteBits(b, static_cast<uint32_t>(h.region0Count), 4);
    WriteBits(b, static_cast<uint32_t>(h.region1Count), 3);
  } else {
    static const uint32_t kSent[7] = {0, 1, 2, 3, 1, 2, 3};
    WriteBits(b, kSent[g.blockType > 0 && g.blockType < 7 ? g.blockType : 0], 2);
    WriteBits(b, g.blockType >= 4, 1);
    for (int r = 0; r < 2; ++r) WriteBits(b, static_cast<uint32_t>(h.table[r]), 5);
    for (int w = 0; w < 3; ++w) WriteBits(b, static_cast<uint32_t>(g.subblockGain[w]), 3);
  }
  if (e->version == 0) WriteBits(b, static_cast<uint32_t>(g.preflag), 1);
  WriteBits(b, static_cast<uint32_t>(g.scalefacScale), 1);
  WriteBits(b, static_cast<uint32_t>(h.count1Table), 1);
}

void WriteMainData(BitstreamEncoder* e, const GranuleInfo& g, const int32_t* lines) {
  int32_t k = 0;
  for (int p = 0; p < 4; ++p) {
    int32_t n = g.valuesPerPartition[p];
    if (g.slen[p] > 0 && !g.scfsi[p])
      for (int32_t i = 0; i < n && k + i < 39; ++i) WriteBits(e->main, static_cast<uint32_t>(g.scalefac[k + i]), g.slen[p]);
    k += n;
  }
  WriteHuffmanLines(lines, g.huffman, e->main);
}

}  // namespace

// Works from the most significant of the count bits, so a long field can be fed in pieces. From
// 0xFFFF a 1 bit gives 0xFFFE, while a 0 bit differs from the top bit and gives 0xFFFE ^ 0x8005 =
// 0x7FFB.
uint32_t UpdateCrc16(uint32_t crc, uint32_t bits, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    uint32_t in = (bits >> i) & 1u;
    uint32_t top = (crc >> 15) & 1u;
    crc = (crc << 1) & 0xFFFFu;
    if (top ^ in) crc ^= 0x8005u;
  }
  return crc;
}

ErrorInfo* CreateBitstreamEncoder(BitstreamEncoder** out, int32_t sampleRate, int32_t bitrate, int32_t extraBits,
                                  int32_t crc, int32_t privateBit, int32_t copyright, int32_t original,
                                  int32_t emphasis, int32_t stereoMode) {
  (void)extraBits;
  *out = nullptr;
  // Zeroed memory leaves members not yet created null when a failure below passes the half-built
  // encoder to DeleteBitstreamEncoder.
  auto* e = static_cast<BitstreamEncoder*>(AlignedCalloc(1, sizeof(BitstreamEncoder), __FILE__, __LINE__));
  if (!e) return CreateError(__FILE__, __LINE__, "CreateBitstreamEncoder", "out of memory");
  ErrorInfo* err = nullptr;
  if (CreateBitBuffer(&e->header, 8000) || CreateBitBuffer(&e->main, 64000) || CreateBitBuffer(&e->output, 64000)) {
    err = CreateError(__FILE__, __LINE__, "CreateBitstreamEncoder", "CreateBitBuffer failed()");
  }
  if (!err) {
    switch (sampleRate) {
      case 44100: case 48000: case 32000: e->version = 0; break;
      case 22050: case 24000: case 16000: e->version = 1; break;
      case 11025: case 12000: case 8000: e->version = 2; break;
      default: err = CreateError(__FILE__, __LINE__, "CreateBitstreamEncoder", "invalid samplerate");
    }
  }
  if (!err) {
    e->sampleRate = sampleRate;
    e->sampleRateIndex = (sampleRate == 44100 || sampleRate == 22050 || sampleRate == 11025) ? 0
                         : (sampleRate == 48000 || sampleRate == 24000 || sampleRate == 12000) ? 1 : 2;
    err = CreateBitFrame(&e->frame, bitrate, sampleRate, e->version, 1);
    if (err) err = AddErrorTrace(__FILE__, __LINE__, "CreateBitstreamEncoder", err);
  }
  if (!err && (stereoMode < 0 || stereoMode > 3))
    err = CreateError(__FILE__, __LINE__, "CreateBitstreamEncoder", "erroneous stereo mode");
  if (err) {
    DeleteBitstreamEncoder(e);
    return err;
  }
  e->stereoMode = stereoMode;
  e->crc = crc ? 1 : 0;
  e->channels = stereoMode == 3 ? 1 : 2;
  e->granules = e->version == 0 ? 2 : 1;
  e->headerBits = 32;
  e->crcBits = e->crc ? 16 : 0;
  // Must equal what WriteBitstream writes after the CRC: version 0 with two channels has 9 + 3 + 2
  // * 4 + 4 * 59 = 256 bits.
  e->sideInfoBits = e->version == 0 ? (e->channels == 2 ? 256 : 136) : (e->channels == 2 ? 136 : 72);
  e->overheadBits = e->headerBits + e->crcBits + e->sideInfoBits;
  e->privateBit = privateBit ? 1 : 0;
  e->copyright = copyright ? 1 : 0;
  e->original = original ? 1 : 0;
  e->emphasis = emphasis & 3;
  e->fifoRead = e->fifoWrite = 0;
  *out = e;
  return nullptr;
}

// Until this is called the curves are zero and the factor comes out as 0. A later call discards
// the ranges AdaptCurve has built up.
void SetReservoirCurves(BitstreamEncoder* e, const ReservoirCurve& longCurve, const ReservoirCurve& shortCurve) {
  e->curve[0] = longCurve;
  e->curve[1] = shortCurve;
}

void DeleteBitstreamEncoder(BitstreamEncoder* e) {
  if (!e) return;
  DeleteBitBuffer(e->header);
  DeleteBitBuffer(e->main);
  DeleteBitBuffer(e->output);
  DeleteBitFrame(e->frame);
  AlignedFree(e);
}

// Gives -A for a pe at or below peMin, B at or above peMax, and a straight line between. A fuller
// reservoir moves A from c6 to c5 and B from minBitSp to maxBitSp. With A 0.3, B 0.5 and pe
// halfway, the factor is -0.3 + 0.8 * 0.5 = 0.1. A call that passes the checks also adapts both
// curves, so the order and number of calls affect later results.
float GetReservoirFactor(BitstreamEncoder* e, int32_t fill, int32_t limit, int32_t pe, int32_t blockType) {
  if (limit <= 0) return 0.0f;
  if (blockType < 0 || blockType > 6) return 0.0f;
  int use = IsLong(blockType) ? 0 : 1;
  const ReservoirCurve& c = e->curve[use];
  float r = static_cast<float>(fill) / static_cast<float>(limit);
  float A = c.c6 - Ramp(r, c.c3, c.c4) * (c.c6 - c.c5);
  float B = c.minBitSp + Ramp(r, c.c7, c.c8) * (c.maxBitSp - c.minBitSp);
  float factor = -A + (A + B) * Ramp(static_cast<float>(pe), c.peMin, c.peMax);
  AdaptCurve(&e->curve[use], static_cast<float>(pe), 1.0f, limit);
  AdaptCurve(&e->curve[1 - use], static_cast<float>(pe), use == 0 ? 0.8f : 0.6f, limit);
  return factor;
}

// Call it for a frame's granules in order. Before the last one, the budgets handed back are still
// those of the previous frame, or zero in the first. When it returns 0, budget is untouched.
int32_t AdvanceBitstreamEncoder(BitstreamEncoder* e, const GranuleBudgetInput& in, int32_t ancillaryBytes,
                                int32_t budget[2][2]) {
  if (in.channels > e->channels || in.channels < 1) return 0;
  int32_t g = in.granule < 0 ? 0 : (in.granule >= e->granules ? e->granules - 1 : in.granule);
  if (g == 0) e->ancillaryBits = 8 * ancillaryBytes;
  for (int ch = 0; ch < e->channels; ++ch) {
    int src = ch < in.channels ? ch : in.channels - 1;
    e->blockType[g][ch] = in.blockType[src];
    e->pe[g][ch] = in.pe[src];
    e->midSide[g][ch] = in.midSide[src];
    e->intensity[g][ch] = in.intensity[src];
  }
  if (g == e->granules - 1) {
    e->modeExtension = 0;
    for (int gr = 0; gr < e->granules; ++gr)
      for (int ch = 0; ch < e->channels; ++ch)
        e->modeExtension |= (e->midSide[gr][ch] ? 2 : 0) | (e->intensity[gr][ch] ? 1 : 0);
    // GetFrameBits advances padding and bitrate alternation, so it has to run once per frame,
    // before frameBytes and the reservoir copies are read. Budgets build on the nominal size it
    // returns; frameBits is the size really sent.
    int32_t nominal = GetFrameBits(e->frame);
    e->frameBits = 8 * e->frame->frameBytes;
    e->mainBits = nominal - e->overheadBits;
    e->meanBits = e->mainBits - e->ancillaryBits;
    const int32_t fill = e->frame->reservoirFill, limit = e->frame->reservoirLimit;
    const int32_t share = e->granules * e->channels;
    int64_t sum = 0;
    for (int gr = 0; gr < e->granules; ++gr) {
      int n = 0;
      int32_t peSum = 0;
      for (int ch = 0; ch < e->channels; ++ch)
        if (e->midSide[gr][ch] || e->intensity[gr][ch]) {
          ++n;
          peSum += e->pe[gr][ch];
        }
      if (n > 0) {
        float f = GetReservoirFactor(e, fill, limit, peSum / n, e->blockType[gr][0]);
        for (int ch = 0; ch < n; ++ch) e->spending[gr][ch] = f;
      }
      for (int ch = n; ch < e->channels; ++ch)
        e->spending[gr][ch] = GetReservoirFactor(e, fill, limit, e->pe[gr][ch], e->blockType[gr][ch]);
      for (int ch = 0; ch < e->channels; ++ch) {
        // Both terms cover the whole frame and are divided by share below: meanBits 3000, mainBits
        // 3000, a factor of 0.1 and a share of 4 give 3300 / 4 = 825.
        float bits = static_cast<float>(e->meanBits) + static_cast<float>(e->mainBits) * e->spending[gr][ch];
        if (!(bits > 0)) bits = 0;
        e->budget[gr][ch] = static_cast<int32_t>(bits / static_cast<float>(share));
        sum += e->budget[gr][ch];
      }
    }
    // The budgets together may not exceed the frame's own bits plus the reservoir. With avail 3000
    // and a sum of 4000, a budget of 1000 shrinks to 750.
    int64_t avail = static_cast<int64_t>(e->meanBits) + fill;
    if (avail < 0) avail = 0;
    if (sum > avail)
      for (int gr = 0; gr < e->granules; ++gr)
        for (int ch = 0; ch < e->channels; ++ch)
          e->budget[gr][ch] = static_cast<int32_t>(static_cast<int64_t>(e->budget[gr][ch]) * avail / sum);
  }
  for (int gr = 0; gr < 2; ++gr)
    for (int ch = 0; ch < 2; ++ch) budget[gr][ch] = e->budget[gr][ch];
  return 1;
}

int32_t WriteBitstream(BitstreamEncoder* e, const CodedFrame& coded, const uint8_t* ancillary, int32_t ancillaryBytes,
                       int32_t* bytes, uint8_t* output, int32_t capacity) {
  if (!coded.frameReady) {
    *bytes = Emit(e, output, capacity);
    return 1;
  }
  // Equal indexes mean an empty queue, so one entry stays unused and at most 63 frames can wait.
  if ((e->fifoWrite + 1) % 64 == e->fifoRead) FatalError("frame queue full", __FILE__, __LINE__);
  e->bitsUsed = 8 * ancillaryBytes;
  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch)
      e->bitsUsed += coded.info[gr][ch]->part2Bits + coded.info[gr][ch]->huffman.huffmanBits;
  // Needs mainBits from this frame's last AdvanceBitstreamEncoder call. The mainDataBegin written
  // below was fixed in that call, so it describes the reservoir as the previous frame left it.
  e->stuffingBits = UpdateReservoir(e->frame, e->mainBits, e->bitsUsed);

  BitBuffer* h = e->header;
  const BitFrame* f = e->frame;
  const int32_t start = h->writePos;
  WriteBits(h, e->version == 2 ? 0xFFEu : 0xFFFu, 12);
  WriteBits(h, e->version == 0 ? 1u : 0u, 1);
  WriteBits(h, 1u, 2);
  WriteBits(h, e->crc ? 0u : 1u, 1);
  WriteBits(h, static_cast<uint32_t>(f->bitrateIndex), 4);
  WriteBits(h, static_cast<uint32_t>(e->sampleRateIndex), 2);
  WriteBits(h, static_cast<uint32_t>(f->padding), 1);
  WriteBits(h, static_cast<uint32_t>(e->privateBit), 1);
  WriteBits(h, static_cast<uint32_t>(e->stereoMode), 2);
  WriteBits(h, static_cast<uint32_t>(e->modeExtension), 2);
  WriteBits(h, static_cast<uint32_t>(e->copyright), 1);
  WriteBits(h, static_cast<uint32_t>(e->original), 1);
  WriteBits(h, static_cast<uint32_t>(e->emphasis), 2);
  if (e->crc) WriteBits(h, 0, 16);
  const int32_t side = h->writePos;
  WriteBits(h, static_cast<uint32_t>(f->mainDataBegin), e->version == 0 ? 9 : 8);
  WriteBits(h, 0, e->version == 0 ? (e->channels == 1 ? 5 : 3) : (e->channels == 1 ? 1 : 2));
  if (e->version == 0)
    for (int ch = 0; ch < e->channels; ++ch) WriteBits(h, 0, 4);
  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch) WriteGranuleInfo(e, *coded.info[gr][ch]);
  if (e->crc) {
    // The CRC covers the second half of the header and the side information, so it can replace its
    // zero placeholder only once both are written.
    uint32_t crc = UpdateCrc16(0xFFFF, PeekBitsAt(h, start + 16, 16), 16);
    for (int32_t done = 0; done < e->sideInfoBits;) {
      int32_t k = e->sideInfoBits - done < 32 ? e->sideInfoBits - done : 32;
      crc = UpdateCrc16(crc, PeekBitsAt(h, side + done, k), k);
      done += k;
    }
    PokeBitsAt(h, start + 32, crc, 16);
  }

  for (int gr = 0; gr < e->granules; ++gr)
    for (int ch = 0; ch < e->channels; ++ch) WriteMainData(e, *coded.info[gr][ch], coded.lines[gr][ch]);
  // Stuffing goes before the ancillary bytes, which are written backwards so that ancillary[0] is
  // the last byte of the frame's main data.
  WriteZeros(e->main, e->stuffingBits);
  for (int32_t i = ancillaryBytes - 1; i >= 0; --i) WriteBits(e->main, ancillary[i], 8);

  // The slot has the size really sent, not the nominal one, so a larger frame of an alternating
  // bitrate takes in more main data.
  e->fifo[e->fifoWrite] = {e->overheadBits, e->frameBits - e->overheadBits};
  e->fifoWrite = (e->fifoWrite + 1) % 64;
  Assemble(e);
  *bytes = Emit(e, output, capacity);
  return 1;
}

int32_t FlushBitstreamEncoder(BitstreamEncoder* e, int32_t* bytes, uint8_t* output, int32_t capacity) {
  // Every pending frame's slot is filled, also the bytes a larger frame of
  // an alternating bitrate sent beyond the nominal length.
  int64_t pending = 0;
  // Counts the main data the queued slots still lack. When the FIFO already holds enough, need is
  // zero or negative and nothing is added.
  for (int32_t i = e->fifoRead; i != e->fifoWrite; i = (i + 1) % 64) pending += e->fifo[i].mainBits;
  int64_t need = pending - e->main->held;
  uint32_t pattern = 0x20;
  // A need of 20 bits gives the bytes 0x20 and 0x00, then four zero bits.
  while (need > 8) {
    WriteBits(e->main, pattern, 8);
    pattern ^= 0x20;
    need -= 8;
  }
  if (need > 0) WriteBits(e->main, 0, static_cast<int32_t>(need));
  Assemble(e);
  *bytes = Emit(e, output, capacity);
  return 1;
}
