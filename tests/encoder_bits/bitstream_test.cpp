/*
 * Exercises the MP3 frame writer from the size of single frames up to whole streams. The BitFrame
 * tests step the frame-size and reservoir bookkeeping by hand against closed formulas. The stream
 * tests ask the encoder for each granule's budget, fill the granules within it (hand-made ones,
 * loop channels or the loop kernel), write the frame and flush at the end. The bytes are then
 * walked header by header and given to external decoders. Options live in a global store that is
 * opened, filled and freed around each creation, so they must be set before the object is created.
 */
#include "encoder/core/bitmux/enc/l3/bit_enc.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decoding/tables/mpa_tables.h"
#include "encoder/core/cmdllib/uci.h"
#include "encoder/core/quant/enc/l3/huffman.h"
#include "encoder/core/quant/enc/l3/lop_chan.h"
#include "encoder/core/quant/enc/l3/loopmain.h"
#include "support/support.h"

namespace {

// The result selects the row of the scalefactor band tables, so the order of the rates here must
// match theirs. A rate not in the list yields 0, the same as 44100.
int RateIndex9(int rate) {
  const int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  for (int i = 0; i < 9; ++i)
    if (rates[i] == rate) return i;
  return 0;
}

// The padding option has to be in the store before CreateBitFrame runs, and the store is gone when
// the frame is used. A failed creation is only a non-fatal expectation and gives null, so callers
// assert on the pointer. The caller deletes the frame.
BitFrame* MakeFrame(int bitrate, int rate, int version, int padding) {
  uciInit();
  uciSetOption("padding", std::to_string(padding).c_str());
  BitFrame* f = nullptr;
  ErrorInfo* err = CreateBitFrame(&f, bitrate, rate, version, 1);
  uciFree();
  EXPECT_EQ(err, nullptr);
  DeleteError(err);
  return f;
}

// One stream to build. padding takes 0 for ISO padding, 1 for never and 2 for always; bitrate is
// in bit/s and may lie between two table entries, in which case frames alternate.
struct StreamSpec {
  int rate;
  int channels;
  int crc;
  int padding;
  int bitrate;
  int frames;
};

std::string Describe(const StreamSpec& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch crc " + std::to_string(s.crc) +
         " padding " + std::to_string(s.padding) + " " + std::to_string(s.bitrate) + " bit/s";
}

// A granule whose lines, from a fixed random pattern, fill at most `target`
// bits with scalefactors and Huffman codes; all zero for a target below 0.
void MakeGranule(std::mt19937& rng, int version, int blockType, int rateIndex, int target, GranuleInfo* g,
                 std::vector<int32_t>* lines) {
  *g = GranuleInfo{};
  // Versions 1 and 2, the half-rate and quarter-rate families, share the same scalefactor layout;
  // only version 0 takes the other branch below.
  g->mpeg2 = version > 0;
  g->blockType = blockType;
  g->globalGain = 20;
  lines->assign(576, 0);
  const bool isShort = blockType == 2;
  // Scalefactors per partition: 4 x 9 = 36 for short blocks, 6 + 5 + 5 + 5 = 21 for the other
  // block types.
  const int32_t counts[4] = {isShort ? 9 : 6, isShort ? 9 : 5, isShort ? 9 : 5, isShort ? 9 : 5};
  if (version == 0) {
    g->scalefacCompress = 15;  // slen 4 and 3
    const int32_t slen[4] = {4, 4, 3, 3};
    for (int p = 0; p < 4; ++p) g->slen[p] = slen[p];
  } else {
    g->scalefacCompress = 180;  // 80 x 2 + 16 x 1 + 4 x 1 + 0
    const int32_t slen[4] = {2, 1, 1, 0};
    for (int p = 0; p < 4; ++p) g->slen[p] = slen[p];
  }
  int k = 0;
  for (int p = 0; p < 4; ++p) {
    g->valuesPerPartition[p] = counts[p];
    // k runs on across the partitions, so scalefac is one flat list in writing order. Each value
    // fits its slen bits; with slen 0 the modulus is 1 and the value is 0.
    for (int i = 0; i < counts[p]; ++i) g->scalefac[k++] = static_cast<int32_t>(rng() % (1u << g->slen[p]));
    // For a long block of version 0 this adds up to 6 x 4 + 5 x 4 + 5 x 3 + 5 x 3 = 74 bits, for a
    // long block of the other versions to 12 + 5 + 5 + 0 = 22.
    g->part2Bits += counts[p] * g->slen[p];
  }
  // Values 0 to 7 fill the three-bit field, which the side information carries only for block
  // types other than 0.
  if (blockType != 0)
    for (int w = 0; w < 3; ++w) g->subblockGain[w] = static_cast<int32_t>(rng() % 8);
  HuffmanBands bands{mpa_sfb_long[rateIndex], mpa_sfb_short[rateIndex]};
  std::vector<int32_t> pattern(576), mag(576);
  for (int i = 0; i < 576; ++i) {
    int amp = i < 100 ? 60 : (i < 300 ? 15 : 3);
    int v = static_cast<int>(rng() % (amp + 1));
    pattern[i] = (rng() & 1) ? -v : v;
  }
  // A target of -1 always ends up here, since part2Bits is never negative. A positive target too
  // small for the scalefactors does as well.
  if (target < g->part2Bits) {
    // Silence with no scalefactors at all.
    for (int p = 0; p < 4; ++p) g->slen[p] = 0;
    g->scalefacCompress = 0;
    g->part2Bits = 0;
    // Counting zero lines still fills g->huffman, which the writer reads for silent granules too.
    // The lines themselves are already zero from the assign above.
    CountHuffmanBits(lines->data(), 0, blockType, bands, 0, &g->huffman);
    return;
  }
  // Counts the first n lines of the pattern, the rest taken as zero. Each call overwrites
  // g->huffman, so the granule describes whichever n was tried last.
  auto bitsFor = [&](int n) {
    for (int i = 0; i < 576; ++i) mag[i] = i < n ? std::abs(pattern[i]) : 0;
    return CountHuffmanBits(mag.data(), n, blockType, bands, 0, &g->huffman);
  };
  // Searches for the largest number of line pairs that fits; 288 pairs are all 576 lines.
  // Throughout, lo is 0 or a count that was tried and fitted.
  int lo = 0, hi = 288;
  while (lo < hi) {
    // Rounding up keeps the search moving: with lo 5 and hi 6, mid is 6, whereas rounding down
    // would give 5 again and never end.
    int mid = (lo + hi + 1) / 2;
    if (bitsFor(2 * mid) + g->part2Bits <= target) lo = mid;
    else hi = mid - 1;
  }
  while (lo > 0 && bitsFor(2 * lo) + g->part2Bits > target) --lo;
  // Makes g->huffman match the lines copied below. When lo is 0 the loop above makes no call, and
  // the counts of the last rejected size would otherwise remain.
  bitsFor(2 * lo);
  // Counting worked on magnitudes; the lines handed to the writer get their signs back.
  for (int i = 0; i < 2 * lo; ++i) (*lines)[i] = pattern[i];
}

// An encoder for the stream (mono: mode 3), padding mode set.
BitstreamEncoder* OpenEncoder(const StreamSpec& s) {
  uciInit();
  uciSetOption("padding", std::to_string(s.padding).c_str());
  BitstreamEncoder* e = nullptr;
  // If creation fails the test is marked as failed but goes on, so callers have to cope with a
  // null encoder.
  ErrorInfo* err = CreateBitstreamEncoder(&e, s.rate, s.bitrate, 0, s.crc, 0, 0, 1, 0, s.channels == 1 ? 3 : 0);
  uciFree();
  EXPECT_EQ(err, nullptr) << Describe(s);
  DeleteError(err);
  return e;
}

// The budget step of every granule of a frame, for granules without
// perceptual entropy or stereo coding.
void AdvanceFrame(BitstreamEncoder* e, int32_t budget[2][2]) {
  // Granules are advanced in order into one shared budget array, so after the loop it holds the
  // shares of the whole frame. This must happen once per frame, before the frame is filled and
  // written.
  for (int gr = 0; gr < e->granules; ++gr) {
    GranuleBudgetInput in{};
    in.granule = gr;
    in.channels = e->channels;
    EXPECT_EQ(AdvanceBitstreamEncoder(e, in, 0, budget), 1);
  }
}

// Writes a coded frame and appends the bytes that are ready.
void AppendFrame(BitstreamEncoder* e, const CodedFrame& coded, testsupport::Bytes* stream) {
  // n is what this call released, not necessarily the frame just coded. What has not come out by
  // the last frame is collected by AppendFlush.
  std::vector<uint8_t> chunk(1 << 16);
  int32_t n = 0;
  EXPECT_EQ(WriteBitstream(e, coded, nullptr, 0, &n, chunk.data(), static_cast<int32_t>(chunk.size())), 1);
  stream->insert(stream->end(), chunk.begin(), chunk.begin() + n);
}

// Must follow the last AppendFrame and precede the encoder's deletion. If bytes were left inside,
// the last header would promise more than the stream holds and FrameLengths would return an empty
// list.
void AppendFlush(BitstreamEncoder* e, testsupport::Bytes* stream) {
  std::vector<uint8_t> chunk(1 << 16);
  int32_t n = 0;
  EXPECT_EQ(FlushBitstreamEncoder(e, &n, chunk.data(), static_cast<int32_t>(chunk.size())), 1);
  stream->insert(stream->end(), chunk.begin(), chunk.begin() + n);
}

// Frames from hand-made granules: silent ones, light ones with a few lines,
// and every fourth frame heavy, spending the reservoir.
testsupport::Bytes BuildStream(const StreamSpec& s, std::vector<int>* frameBytes = nullptr) {
  // The optional frameBytes receives each frame's length as the encoder chose it, for comparison
  // with the lengths read back from the headers. With no encoder the stream is empty.
  BitstreamEncoder* e = OpenEncoder(s);
  testsupport::Bytes out;
  if (!e) return out;
  // The seed comes from the settings, so a failing stream is built identically on the next run.
  std::mt19937 rng(static_cast<uint32_t>(s.rate + 7 * s.channels + 31 * s.crc + 101 * s.padding));
  GranuleInfo info[2][2];
  std::vector<int32_t> lines[2][2];
  // The legal window order start, short, stop, normal. It is used for frames 8 to 11, one step per
  // frame, with all granules of a frame sharing the type; other frames have type 0.
  const int blockCycle[4] = {1, 2, 3, 0};
  int bt = 0;
  bool borrowed = false, reachedBack = false;
  for (int frame = 0; frame < s.frames; ++frame) {
    int32_t budget[2][2] = {};
    AdvanceFrame(e, budget);
    const int share = e->granules * e->channels;
    const bool heavy = frame % 4 == 3;
    // An equal share of the frame's own bits and everything saved so far, less 8 bits of margin
    // for each granule. For instance 3000 mean bits and a fill of 4088 over four granules give
    // 7088 / 4 - 8 = 1764. The cap at 4000 stays below 4095, the most a 12-bit length field can
    // hold.
    int heavyTarget = (e->meanBits + e->frame->reservoirFill) / share - 8;
    if (heavyTarget > 4000) heavyTarget = 4000;
    for (int gr = 0; gr < e->granules; ++gr)
      for (int ch = 0; ch < e->channels; ++ch) {
        // Silence wins over heaviness: frame 7 is both 1 mod 3 and 3 mod 4 and stays silent, while
        // frames 3, 11 and 15 are heavy. The remaining frames use a third of their budget, which
        // fills the reservoir for the heavy ones.
        int target = frame % 3 == 1 ? -1 : (heavy ? heavyTarget : budget[gr][ch] / 3);
        int blockType = frame >= 8 && frame < 12 ? blockCycle[bt % 4] : 0;
        MakeGranule(rng, e->version, blockType, RateIndex9(s.rate), target, &info[gr][ch], &lines[gr][ch]);
        EXPECT_LE(info[gr][ch].part2Bits + info[gr][ch].huffman.huffmanBits, heavy ? heavyTarget : budget[gr][ch]);
      }
    if (frame >= 8 && frame < 12) ++bt;
    CodedFrame coded{};
    coded.frameReady = 1;
    for (int gr = 0; gr < 2; ++gr)
      for (int ch = 0; ch < 2; ++ch) {
        coded.info[gr][ch] = &info[gr][ch];
        coded.lines[gr][ch] = lines[gr][ch].data();
      }
    // Taken after the budget step has settled this frame's size and before the next frame changes
    // it.
    if (frameBytes) frameBytes->push_back(e->frame->frameBytes);
    AppendFrame(e, coded, &out);
    // Records that some frame used more than its own main data space and that some frame's data
    // began in an earlier one. The expectations after the loop need both, or the stream would not
    // have tested the reservoir.
    borrowed |= e->bitsUsed > e->mainBits;
    reachedBack |= e->frame->mainDataBegin > 0;
  }
  EXPECT_TRUE(borrowed) << Describe(s);
  EXPECT_TRUE(reachedBack) << Describe(s);
  AppendFlush(e, &out);
  DeleteBitstreamEncoder(e);
  return out;
}

// Walks the frame headers; returns the frame lengths, empty on a bad header.
std::vector<int> FrameLengths(const testsupport::Bytes& s) {
  // Each length is computed from the header alone and leads to the next header, so a frame that is
  // one byte off breaks the walk at the following sync check.
  std::vector<int> lengths;
  size_t pos = 0;
  while (pos + 4 <= s.size()) {
    if (s[pos] != 0xFF || (s[pos + 1] & 0xE0) != 0xE0) return {};
    int versionBits = (s[pos + 1] >> 3) & 3;
    int brIndex = s[pos + 2] >> 4, rateIndex = (s[pos + 2] >> 2) & 3, pad = (s[pos + 2] >> 1) & 1;
    // Header bits 3 mean MPEG-1, 2 MPEG-2 and 0 MPEG-2.5; the rate table holds them in rows 1, 0
    // and 2. The bitrate table only separates MPEG-1 from the rest, and its middle index 2 is
    // Layer III.
    int v = versionBits == 3 ? 1 : (versionBits == 2 ? 0 : 2);
    uint32_t rate = mpa_sample_rate_table[v][rateIndex];
    int kbit = mpa_bitrate_table[versionBits == 3 ? 0 : 1][2][brIndex];
    int spf = versionBits == 3 ? 1152 : 576;
    // At 128 kbit/s and 44100 Hz: 128000 x 1152 / 8 / 44100 = 417.96, cut to 417, plus one byte if
    // padded.
    int len = static_cast<int>(static_cast<int64_t>(kbit) * 1000 * spf / 8 / rate) + pad;
    lengths.push_back(len);
    pos += static_cast<size_t>(len);
  }
  // Catches a last frame that is cut short, where pos runs past the end, as well as one to three
  // stray bytes after it.
  if (pos != s.size()) return {};
  return lengths;
}

// Three independent judges. Both decoders are told to print errors only, so any output at all
// fails the check, even with exit status 0. The temporary directory has to outlive the three
// commands.
void ExpectCleanDecode(const testsupport::Bytes& stream, const std::string& what) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/s.mp3";
  ASSERT_TRUE(testsupport::WriteFileBytes(path, stream));
  const std::string q = testsupport::ShellQuote(path);
  // -xerror turns a decoding error into a failing exit status, and crccheck makes ffmpeg verify
  // the frame checksums of streams that carry them.
  auto ff = testsupport::Run("ffmpeg -nostdin -v error -xerror -err_detect crccheck -i " + q + " -f null - 2>&1");
  EXPECT_EQ(ff.status, 0) << what << ": " << ff.output;
  EXPECT_EQ(ff.output, "") << what;
  auto mp = testsupport::Run("mpg123 -q -t " + q + " 2>&1");
  EXPECT_EQ(mp.status, 0) << what << ": " << mp.output;
  EXPECT_EQ(mp.output, "") << what;
  auto mv = testsupport::Run("mp3val " + q + " 2>&1");
  EXPECT_EQ(mv.status, 0) << what;
  // A bare stream has no tags, and an alternating bitrate no VBR header:
  // mp3val notes both; any other warning is a fault of the stream.
  std::istringstream text(mv.output);
  for (std::string line; std::getline(text, line);) {
    if (line.find("No supported tags") != std::string::npos) continue;
    if (line.find("VBR detected, but no VBR header") != std::string::npos) continue;
    EXPECT_EQ(line.find("WARNING"), std::string::npos) << what << ": " << line;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << what << ": " << line;
  }
}

// The frames of a hand-made stream follow each other with the lengths
// their encoder chose, and the stream decodes cleanly.
void ExpectFramedCleanStream(const StreamSpec& s) {
  std::vector<int> sizes;
  testsupport::Bytes stream = BuildStream(s, &sizes);
  // Compares both the number and the order of the lengths, so a padding bit that disagrees with
  // the bytes written shows up at its frame.
  EXPECT_EQ(FrameLengths(stream), sizes) << Describe(s);
  ExpectCleanDecode(stream, Describe(s));
}

}  // namespace

TEST(BitFrame, IsoPaddingAt128kbit44k) {
  BitFrame* f = MakeFrame(128000, 44100, 0, 0);
  ASSERT_NE(f, nullptr);
  // 8 x 511: the back pointer to the main data has nine bits and counts bytes.
  EXPECT_EQ(f->reservoirMax, 4088);
  EXPECT_EQ(f->bitrateMode, 0);
  int64_t total = 0;
  for (int k = 1; k <= 2000; ++k) {
    const int32_t nominal = GetFrameBits(f);
    EXPECT_EQ(nominal, 8 * (417 + f->padding));
    ASSERT_TRUE(f->frameBytes == 417 || f->frameBytes == 418);
    // The sequence starts with an unpadded frame; the 42300 left over from it makes the second one
    // padded.
    if (k == 1) {
      EXPECT_EQ(f->frameBytes, 417);
    }
    if (k == 2) {
      EXPECT_EQ(f->frameBytes, 418);
    }
    total += f->frameBytes;
    // rest = 18432000 mod 44100 = 42300: frame k is the P(k)-th padded one,
    // P(k) = ceil((k - 1) x 42300 / 44100).
    const int64_t padded = (static_cast<int64_t>(k - 1) * 42300 + 44099) / 44100;
    // Adding 44099 before dividing rounds up. For k = 2 that is 86399 / 44100 = 1 padded frame,
    // for k = 2000 it is 1918, so 835918 bytes in total.
    ASSERT_EQ(total, 417 * int64_t{k} + padded) << k;
    EXPECT_EQ(f->surplus, 0);
  }
  DeleteBitFrame(f);
}

TEST(BitFrame, PaddingNeverAndAlways) {
  struct Case {
    int padding, bitrate, rate, version, bytes, padded;
  };
  // 64000 bit/s at 48000 Hz gives exactly 192 bytes, and mode 2 still pads it to 193. 32000 at
  // 22050 Hz gives 104.49, and mode 1 stays at 104.
  const Case cases[] = {{1, 128000, 44100, 0, 417, 0}, {2, 128000, 44100, 0, 417, 1}, {2, 64000, 48000, 0, 192, 1},
                        {1, 32000, 22050, 1, 104, 0}, {2, 8000, 8000, 2, 72, 1}};
  for (const Case& c : cases) {
    BitFrame* f = MakeFrame(c.bitrate, c.rate, c.version, c.padding);
    ASSERT_NE(f, nullptr);
    for (int k = 0; k < 50; ++k) {
      GetFrameBits(f);
      ASSERT_EQ(f->frameBytes, c.bytes + c.padded) << c.bitrate << " " << c.rate;
      ASSERT_EQ(f->padding, c.padded);
    }
    DeleteBitFrame(f);
  }
}

TEST(BitFrame, AlternatingBitrateAveragesTheTarget) {
  struct Case {
    int bitrate, rate, version, lower, upper;
  };
  // lower and upper are the bitrate indices on either side of the target: 136000 lies between
  // 128000 (9) and 160000 (10).
  const Case cases[] = {{136000, 48000, 0, 9, 10}, {20000, 8000, 2, 2, 3}, {100000, 22050, 1, 10, 11}};
  for (const Case& c : cases) {
    BitFrame* f = MakeFrame(c.bitrate, c.rate, c.version, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->bitrateMode, 1);
    const int target = FrameBytesAt(f, c.bitrate);
    // For 136000 at 48000 Hz the target is 408 bytes and the choices are 384 and 480, so step is
    // 96. One upper frame and three lower ones bring the surplus to 72, 48, 24 and 0.
    const int step = FrameBytesAt(f, f->table[c.upper]) - FrameBytesAt(f, f->table[c.lower]);
    int64_t sent = 0;
    bool sawLower = false, sawUpper = false;
    for (int k = 1; k <= 500; ++k) {
      // Has to be read before GetFrameBits moves it on: this frame's data starts behind by the
      // bytes sent ahead of the target up to now, plus the reservoir.
      const int surplusBefore = f->surplus;
      GetFrameBits(f);
      EXPECT_EQ(f->mainDataBegin, surplusBefore + f->fill / 8);
      ASSERT_TRUE(f->bitrateIndex == c.lower || f->bitrateIndex == c.upper);
      sawLower |= f->bitrateIndex == c.lower;
      sawUpper |= f->bitrateIndex == c.upper;
      sent += f->frameBytes;
      // The stream is never behind the target rate and never ahead of it by more than one step.
      ASSERT_GE(sent - int64_t{k} * target, 0) << c.bitrate;
      ASSERT_LE(sent - int64_t{k} * target, step) << c.bitrate;
      ASSERT_EQ(f->surplus, sent - int64_t{k} * target);
      // Surplus bytes and reservoir share the reach of the back pointer, so the surplus is taken
      // off the reservoir's limit. With a reservoirMax of 4088, a surplus of 72 bytes leaves 4088
      // - 576 = 3512 bits.
      ASSERT_EQ(f->limit, std::max(f->reservoirMax - 8 * f->surplus, 0));
    }
    EXPECT_TRUE(sawLower && sawUpper);
    DeleteBitFrame(f);
  }
}

TEST(BitFrame, RefusesBitratesOutsideTheTable) {
  struct Case {
    int bitrate, rate, version;
    const char* message;
  };
  // The ceiling depends on the kind of stream: 70000 is refused at 8000 Hz, while the test above
  // gets 100000 accepted at 22050 Hz.
  const Case cases[] = {{16000, 44100, 0, "bitrate too low"}, {330000, 48000, 0, "bitrate too high"},
                        {70000, 8000, 2, "bitrate too high"}, {3000, 22050, 1, "bitrate too low"}};
  for (const Case& c : cases) {
    uciInit();
    BitFrame* f = nullptr;
    ErrorInfo* err = CreateBitFrame(&f, c.bitrate, c.rate, c.version, 1);
    uciFree();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->message, c.message);
    // A refused creation leaves the pointer null, so only the error has to be freed.
    EXPECT_EQ(f, nullptr);
    DeleteError(err);
  }
}

TEST(BitFrame, ReservoirKeepsWholeBytesWithinTheLimit) {
  BitFrame* f = MakeFrame(128000, 44100, 0, 0);
  ASSERT_NE(f, nullptr);
  GetFrameBits(f);
  // 100 bits unused of 3000: 96 kept, 4 stuffed.
  EXPECT_EQ(UpdateReservoir(f, 3000, 2900), 4);
  EXPECT_EQ(f->fill, 96);
  // Far more than the limit unused: the rest is stuffing.
  GetFrameBits(f);
  // The 96 bits kept before and the 8000 new ones make 8096; 4088 stay and the other 4008 are
  // returned as stuffing.
  EXPECT_EQ(UpdateReservoir(f, 8000, 0), 96 + 8000 - 4088);
  EXPECT_EQ(f->fill, 4088);
  // Borrowing the whole reservoir.
  GetFrameBits(f);
  // The frame uses its 3000 bits and all 4088 saved ones, which empties the reservoir exactly and
  // leaves nothing to stuff.
  EXPECT_EQ(UpdateReservoir(f, 3000, 3000 + 4088), 0);
  EXPECT_EQ(f->fill, 0);
  DeleteBitFrame(f);
}

TEST(BitstreamEncoder, SideInformationSizes) {
  struct Case {
    int rate, mode, sideBytes;
  };
  // Mode 3 is mono and the other modes have two channels. Rates from 32000 Hz up need 17 or 32
  // bytes, the lower ones 9 or 17, as their frames have one granule.
  const Case cases[] = {{44100, 3, 17}, {44100, 0, 32}, {22050, 0, 17}, {22050, 3, 9}, {8000, 1, 17}, {11025, 3, 9}};
  for (const Case& c : cases)
    for (int crc : {0, 1}) {
      uciInit();
      BitstreamEncoder* e = nullptr;
      ErrorInfo* err = CreateBitstreamEncoder(&e, c.rate, 64000, 0, crc, 0, 0, 0, 0, c.mode);
      uciFree();
      ASSERT_EQ(err, nullptr);
      EXPECT_EQ(e->sideInfoBits, 8 * c.sideBytes);
      // Header, optional checksum and side information: stereo at 44100 Hz with CRC takes 32 + 16
      // + 256 = 304 bits.
      EXPECT_EQ(e->overheadBits, 32 + 16 * crc + 8 * c.sideBytes);
      DeleteBitstreamEncoder(e);
    }
}

TEST(BitstreamEncoder, RefusesBadSettings) {
  struct Case {
    int rate, bitrate, mode;
    const char* message;
  };
  const Case cases[] = {{44000, 128000, 0, "invalid samplerate"},
                        {44100, 128000, 4, "erroneous stereo mode"},
                        {44100, 400000, 0, "bitrate too high"}};
  for (const Case& c : cases) {
    uciInit();
    BitstreamEncoder* e = nullptr;
    ErrorInfo* err = CreateBitstreamEncoder(&e, c.rate, c.bitrate, 0, 0, 0, 0, 0, 0, c.mode);
    uciFree();
    ASSERT_NE(err, nullptr);
    // Errors form a chain whose first links may carry no message of their own, so the text is
    // taken from the first link that has one.
    const ErrorInfo* r = err;
    while (r && !r->message) r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, c.message);
    EXPECT_EQ(e, nullptr);
    DeleteError(err);
  }
}

TEST(BitstreamEncoder, Crc16OfTheStandard) {
  // Generator 0x8005, preset 0xFFFF, not reflected: the check value of the
  // bytes "123456789" is 0xAEE7.
  uint32_t crc = 0xFFFF;
  for (char c : std::string("123456789")) crc = UpdateCrc16(crc, static_cast<uint8_t>(c), 8);
  EXPECT_EQ(crc, 0xAEE7u);
}

// Every rate, mono and stereo, CRC on and off, each padding mode: the
// frames follow each other exactly and decode without a single error.
TEST(BitstreamEncoder, StreamsDecodeCleanly) {
  // 9 rates x 2 x 2 x 3 make 108 streams. Their 24 frames are enough to run through the block type
  // cycle at frames 8 to 11 and several heavy frames.
  for (int rate : {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000})
    for (int channels : {1, 2})
      for (int crc : {0, 1})
        for (int padding : {0, 1, 2}) {
          ExpectFramedCleanStream(StreamSpec{rate, channels, crc, padding, rate >= 32000 ? 128000 : 32000, 24});
        }
}

// Targets between two table bitrates: frames alternate and still decode.
TEST(BitstreamEncoder, AlternatingBitrateStreamsDecodeCleanly) {
  // The targets fall between 128 and 160, 96 and 112, 16 and 24, and 80 and 96 kbit/s, each
  // combined with a different mix of CRC and padding.
  const StreamSpec specs[] = {{48000, 2, 0, 1, 136000, 40}, {44100, 1, 1, 0, 100000, 40},
                              {8000, 1, 0, 0, 20000, 40},   {22050, 2, 1, 2, 90000, 40}};
  for (const StreamSpec& s : specs) ExpectFramedCleanStream(s);
}

// Noise spectra through the loop channels' rate control into frames: the
// coded granules keep their budgets and the stream decodes cleanly.
TEST(BitstreamEncoder, RateControlledGranulesDecodeCleanly) {
  const StreamSpec specs[] = {{44100, 2, 1, 0, 128000, 30}, {22050, 1, 0, 0, 40000, 30}, {8000, 2, 1, 2, 16000, 30},
                              {48000, 2, 0, 1, 136000, 30}};
  for (const StreamSpec& s : specs) {
    BitstreamEncoder* e = OpenEncoder(s);
    ASSERT_NE(e, nullptr) << Describe(s);
    LoopChannel* ch[2][2];
    for (auto& row : ch)
      for (auto& c : row) {
        // All four channels are created even for mono or one-granule streams, so the clean-up can
        // delete them without looking at the encoder.
        c = CreateLoopChannel();
        ASSERT_NE(c, nullptr);
      }
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> spectrum(576), allowed(40, 2000.0f);
    std::vector<int32_t> lines[2][2];
    testsupport::Bytes stream;
    const int rateIndex = RateIndex9(s.rate);
    for (int frame = 0; frame < s.frames; ++frame) {
      int32_t budget[2][2] = {};
      AdvanceFrame(e, budget);
      QuantiserRounding rounding;
      CodedFrame coded{};
      coded.frameReady = 1;
      for (int gr = 0; gr < e->granules; ++gr) {
        const int blockType = frame % 5 == 2 ? 2 : 0;
        for (int c = 0; c < e->channels; ++c) {
          // The level halves over four frames and starts again, with silence in frames 3, 10, 17
          // and 24, so budgets meet both loud and empty granules.
          const float level = (frame % 7 == 3) ? 0.0f : 32768.0f * std::pow(0.5f, static_cast<float>(frame % 4));
          for (int i = 0; i < 576; ++i) spectrum[i] = i < 400 ? level * u(rng) : 0.0f;
          LoopChannelInput in{spectrum.data(), blockType, e->version > 0, {mpa_sfb_long[rateIndex], mpa_sfb_short[rateIndex]},
                              allowed.data(), allowed.data()};
          StartLoopChannel(ch[gr][c], in);
        }
        // The channels of a granule are raised to the highest starting gain among them, so
        // DistributeLoopBits begins from one common value.
        int32_t start = -150;
        for (int c = 0; c < e->channels; ++c) start = std::max(start, ch[gr][c]->info.globalGain);
        for (int c = 0; c < e->channels; ++c) ch[gr][c]->info.globalGain = start;
        ASSERT_EQ(DistributeLoopBits(ch[gr], e->channels, budget[gr]), 1) << Describe(s) << " frame " << frame;
        int32_t used = 0;
        for (int c = 0; c < e->channels; ++c) {
          lines[gr][c].assign(576, 0);
          used += FinishLoopChannel(ch[gr][c], frame & 1, lines[gr][c].data());
          coded.info[gr][c] = &ch[gr][c]->info;
          coded.lines[gr][c] = lines[gr][c].data();
        }
        // The limit holds for the granule as a whole: one channel may exceed its own share if the
        // other uses less.
        EXPECT_LE(used, budget[gr][0] + (e->channels == 2 ? budget[gr][1] : 0));
      }
      // With one granule per frame, row 1 of the coded frame borrows the pointers of the first
      // granule instead of staying null; the next loop does the same for a missing second channel.
      for (int gr = e->granules; gr < 2; ++gr)
        for (int c = 0; c < 2; ++c) coded.info[gr][c] = coded.info[0][0], coded.lines[gr][c] = coded.lines[0][0];
      for (int c = e->channels; c < 2; ++c) coded.info[0][c] = coded.info[0][0], coded.lines[0][c] = coded.lines[0][0];
      AppendFrame(e, coded, &stream);
    }
    AppendFlush(e, &stream);
    EXPECT_EQ(FrameLengths(stream).size(), static_cast<size_t>(s.frames)) << Describe(s);
    ExpectCleanDecode(stream, Describe(s));
    for (auto& row : ch)
      for (auto& c : row) DeleteLoopChannel(c);
    DeleteBitstreamEncoder(e);
  }
}

// The loop kernel codes whole frames of noise within the budgets, for every
// grouping and amplify mode, and its frames decode cleanly.
TEST(LoopKernel, FramesWithinBudgetsDecodeCleanly) {
  struct Case {
    const char* itm;
    const char* amp;
    const char* mol;
    int hfs;
    StreamSpec s;
  };
  const Case cases[] = {{"0", "0", "400", 0, {44100, 2, 1, 0, 128000, 16}},
                        {"1", "1", "400", 1, {48000, 2, 0, 1, 96000, 16}},
                        {"2", "2", "20", 0, {22050, 2, 1, 2, 64000, 16}},
                        {"3", "3", "400", 1, {8000, 1, 0, 0, 24000, 16}},
                        {"4", "1", "1", 0, {32000, 1, 1, 0, 64000, 16}}};
  for (const Case& k : cases) {
    BitstreamEncoder* e = OpenEncoder(k.s);
    ASSERT_NE(e, nullptr);
    // The kernel's options get a store of their own, opened only after OpenEncoder has freed the
    // one it used. The kernel must be created before this store is freed.
    uciInit();
    uciSetOption("itm", k.itm);
    uciSetOption("amp", k.amp);
    uciSetOption("mol", k.mol);
    if (k.hfs) uciSetOption("hfs", "");
    LoopKernel* kernel = CreateLoopKernel(e->channels, e->granules);
    uciFree();
    ASSERT_NE(kernel, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> spectrum(576), allowed(40);
    testsupport::Bytes stream;
    const int rateIndex = RateIndex9(k.s.rate);
    for (int frame = 0; frame < k.s.frames; ++frame) {
      int32_t budget[2][2] = {};
      for (int gr = 0; gr < e->granules; ++gr) {
        for (int c = 0; c < e->channels; ++c) {
          // The second channel is one step further in the decay than the first: 20000 and 6000 in
          // frame 0. The allowed noise follows at one hundredth of the squared level, 4000000 for
          // a level of 20000.
          const float level = 20000.0f * std::pow(0.3f, static_cast<float>((frame + c) % 5));
          for (int i = 0; i < 576; ++i) spectrum[i] = i < 450 ? level * u(rng) : 0.0f;
          for (float& a : allowed) a = level * level * 0.01f;
          const int blockType = frame % 6 == 4 ? 2 : 0;
          LoopChannelInput in{spectrum.data(), blockType, e->version > 0,
                              {mpa_sfb_long[rateIndex], mpa_sfb_short[rateIndex]}, allowed.data(), allowed.data()};
          // spectrum and allowed are refilled for the next channel before AdvanceLoopKernel runs,
          // so a kernel that merely kept these pointers would work on the wrong channel's data.
          StartLoopGranule(kernel, gr, c, in);
        }
        GranuleBudgetInput bin{};
        bin.granule = gr;
        bin.channels = e->channels;
        // The order within a granule matters: all channels are started, then the encoder grants
        // the budget, then the kernel spends it.
        ASSERT_EQ(AdvanceBitstreamEncoder(e, bin, 0, budget), 1);
        ASSERT_EQ(AdvanceLoopKernel(kernel, gr, budget), 1) << k.itm << " frame " << frame;
      }
      ASSERT_EQ(kernel->frameReady, 1);
      int64_t used = 0, granted = 0;
      CodedFrame coded{};
      coded.frameReady = 1;
      for (int gr = 0; gr < 2; ++gr)
        for (int c = 0; c < 2; ++c) {
          // Slots beyond the stream's granules or channels fall back to index 0, so the coded
          // frame has no null entry; the checks below skip them to avoid counting bits twice.
          const int g2 = gr < e->granules ? gr : 0, c2 = c < e->channels ? c : 0;
          coded.info[gr][c] = &kernel->channel[g2][c2]->info;
          coded.lines[gr][c] = kernel->lines[g2][c2];
          if (gr < e->granules && c < e->channels) {
            // The side information stores this length, scalefactors and Huffman codes together, in
            // 12 bits.
            EXPECT_LE(kernel->part23[gr][c], 4095);
            EXPECT_EQ(kernel->part23[gr][c], coded.info[gr][c]->part2Bits + coded.info[gr][c]->huffman.huffmanBits);
            used += kernel->part23[gr][c];
            granted += budget[gr][c];
          }
        }
      // Compared over the whole frame, so bits may move between its granules and channels.
      EXPECT_LE(used, granted) << k.itm;
      AppendFrame(e, coded, &stream);
    }
    AppendFlush(e, &stream);
    EXPECT_EQ(FrameLengths(stream).size(), static_cast<size_t>(k.s.frames));
    ExpectCleanDecode(stream, Describe(k.s) + " itm " + k.itm);
    DeleteLoopKernel(kernel);
    DeleteBitstreamEncoder(e);
  }
}
