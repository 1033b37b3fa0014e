// Header rules, frame reader, synthesis and layer-decoder edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core_harness.h"
#include "decoding/tables/mpa_tables.h"
#include "layer1_writer.h"

using namespace core_test;

namespace {

// Header word from its fields; version given as its two stream bits.
uint32_t word(uint32_t version_bits, uint32_t layer_code, uint32_t bitrate, uint32_t rate,
              uint32_t padding, uint32_t mode, uint32_t protection = 1) {
  // The top 11 bits are the sync, and the low six bits stay zero. With the default protection of 1
  // no checksum follows the header. For example, word(V1, L3, 9, 0, 0, 0) is 0xFFFB9000.
  return 0xFFE00000u | (version_bits << 19) | (layer_code << 17) | (protection << 16) |
         (bitrate << 12) | (rate << 10) | (padding << 9) | (mode << 6);
}
constexpr uint32_t V1 = 3, V2 = 2, V25 = 0, VRES = 1;
constexpr uint32_t L1 = 3, L2 = 2, L3 = 1;

struct HeaderCase {
  const char* what;
  uint32_t word;
  int valid;
  int length;  // when valid
};

const HeaderCase kHeaders[] = {
    {"MPEG-1 L3 128k 44.1k", word(V1, L3, 9, 0, 0, 0), 1, 417},
    {"MPEG-1 L3 128k 44.1k padded", word(V1, L3, 9, 0, 1, 0), 1, 418},
    {"MPEG-1 L3 48k padded", word(V1, L3, 9, 1, 1, 0), 0, 0},
    {"MPEG-1 L3 32k padded", word(V1, L3, 9, 2, 1, 0), 0, 0},
    {"MPEG-2 L3 64k 22.05k", word(V2, L3, 8, 0, 0, 0), 1, 208},
    {"MPEG-2.5 L3 8k 8000 mono", word(V25, L3, 1, 2, 0, 3), 1, 72},
    {"MPEG-1 L1 384k 44.1k", word(V1, L1, 12, 0, 0, 0), 1, 416},
    {"MPEG-1 L1 384k 44.1k padded", word(V1, L1, 12, 0, 1, 0), 1, 420},
    {"MPEG-1 L2 64k mono", word(V1, L2, 4, 0, 0, 3), 1, 208},
    {"MPEG-1 L2 32k stereo", word(V1, L2, 1, 0, 0, 0), 0, 0},
    {"MPEG-1 L2 80k joint", word(V1, L2, 5, 1, 0, 1), 0, 0},
    {"MPEG-1 L2 224k mono", word(V1, L2, 11, 1, 0, 3), 0, 0},
    {"MPEG-1 L2 384k stereo", word(V1, L2, 14, 1, 0, 0), 1, 1152},
    {"MPEG-2 L2 8k 16000 stereo (no mode rule)", word(V2, L2, 1, 2, 0, 0), 1, 72},
    {"MPEG-2.5 L2", word(V25, L2, 8, 0, 0, 0), 0, 0},
    {"MPEG-2.5 L1", word(V25, L1, 8, 0, 0, 0), 0, 0},
    {"reserved version", word(VRES, L3, 9, 0, 0, 0), 0, 0},
    {"free format", word(V1, L3, 0, 0, 0, 0), 0, 0},
    {"bitrate index 15", word(V1, L3, 15, 0, 0, 0), 0, 0},
    {"layer code 0", word(V1, 0, 9, 0, 0, 0), 0, 0},
    {"rate index 3", word(V1, L3, 9, 3, 0, 0), 0, 0},
};

TEST(HeaderRules, ValidityAndFrameLength) {
  for (const HeaderCase& c : kHeaders) {
    mpa_header h;
    mpa_header_unpack(c.word, &h);
    EXPECT_EQ(mpa_header_valid(&h), c.valid) << c.what;
    // The length is only defined for a valid header, so the refused rows carry 0 and are not
    // compared.
    if (c.valid) {
      EXPECT_EQ(mpa_frame_length(&h, nullptr), c.length) << c.what;
    }
  }
}

TEST(HeaderRules, DescriptionAndSideInfo) {
  struct {
    uint32_t w;
    mpa_description d;
    int side;
  } cases[] = {
      {word(V1, L3, 9, 0, 0, 1), {1, 3, 128, 44100, 1}, 32},
      {word(V1, L3, 9, 1, 0, 3), {1, 3, 128, 48000, 3}, 17},
      {word(V2, L3, 8, 1, 0, 0), {2, 3, 64, 24000, 0}, 17},
      {word(V25, L3, 8, 2, 0, 3), {0, 3, 64, 8000, 3}, 9},
      {word(V2, L1, 14, 2, 0, 2), {2, 1, 256, 16000, 2}, 0},
  };
  for (const auto& c : cases) {
    mpa_header h;
    mpa_header_unpack(c.w, &h);
    mpa_description d;
    mpa_header_describe(&h, &d);
    EXPECT_EQ(d.level, c.d.level);
    EXPECT_EQ(d.layer, c.d.layer);
    EXPECT_EQ(d.bitrate, c.d.bitrate);
    EXPECT_EQ(d.sample_rate, c.d.sample_rate);
    EXPECT_EQ(d.mode, c.d.mode);
    // Starting from -1 shows that the call really writes the size, even when the answer is 0.
    int side = -1;
    mpa_frame_length(&h, &side);
    EXPECT_EQ(side, c.side);
  }
}

std::vector<uint8_t> first_frame_with_tag(uint32_t w, size_t offset, const char* tag,
                                          uint32_t flags, uint32_t frames) {
  // 152 bytes is exactly enough for a Xing tag at offset 36: its TOC starts at 36 + 16 = 52 and
  // its 100 entries end at byte 151.
  std::vector<uint8_t> b(152, 0);
  b[0] = w >> 24;
  b[1] = w >> 16;
  b[2] = w >> 8;
  b[3] = w;
  if (offset + 12 > b.size()) return b;
  std::memcpy(&b[offset], tag, 4);
  auto put32 = [&](size_t at, uint32_t v) {
    b[at] = v >> 24;
    b[at + 1] = v >> 16;
    b[at + 2] = v >> 8;
    b[at + 3] = v;
  };
  // The two tag kinds keep the frame count in different places: 14 bytes after the start of a VBRI
  // tag, 8 after that of a Xing or Lame tag.
  if (std::strcmp(tag, "VBRI") == 0) {
    put32(offset + 14, frames);
  } else {
    put32(offset + 4, flags);
    put32(offset + 8, frames);
    // The TOC is filled in whatever the flags say, so a parser that ignores them would return a
    // table in the cases that expect none. Entry 99 holds 198, the value checked later.
    for (int i = 0; i < 100 && offset + 16 + i < b.size(); ++i)
      b[offset + 16 + i] = static_cast<uint8_t>(i * 2);
  }
  return b;
}

TEST(VbrHeader, XingLameAndVbri) {
  const uint32_t stereo44 = word(V1, L3, 9, 0, 0, 0);
  const uint32_t mono22 = word(V2, L3, 8, 0, 0, 3);
  // Offset 36 is the 4-byte header plus 32 bytes of side information, and 13 is 4 plus 9 for
  // MPEG-2 mono. Durations are in milliseconds: 1000 frames * 1152 / 44100 gives 26122. The "no
  // tag" row does contain the word Xing, but at 140, where it must not be found; its duration
  // comes from the header's bitrate, 160000 * 8 / 128 = 10000.
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t size;
    int vbr;
    uint32_t duration;
    uint32_t bitrate;
    bool toc;
  } cases[] = {
      {"Xing 1000 frames", first_frame_with_tag(stereo44, 36, "Xing", 1, 1000), 4000000, 1, 26122,
       4000000u * 8 / 26122, false},
      {"Xing with TOC", first_frame_with_tag(stereo44, 36, "Xing", 7, 1000), 4000000, 1, 26122,
       4000000u * 8 / 26122, true},
      {"Lame tag", first_frame_with_tag(stereo44, 36, "Lame", 1, 500), 1000000, 1, 13061,
       1000000u * 8 / 13061, false},
      {"VBRI in MPEG-2 mono", first_frame_with_tag(mono22, 13, "VBRI", 0, 2205), 500000, 1, 57600,
       500000u * 8 / 57600, false},
      {"no tag", first_frame_with_tag(stereo44, 140, "Xing", 1, 1000), 160000, 0, 10000, 128,
       false},
  };
  for (auto& c : cases) {
    mpa_description d{};
    uint8_t* toc = nullptr;
    uint32_t duration = 0;
    int32_t vbr = -1;
    EXPECT_EQ(vbr_header_parse(c.size, c.bytes.data(), 152, &d, &toc, &duration, &vbr), 1)
        << c.what;
    EXPECT_EQ(vbr, c.vbr) << c.what;
    EXPECT_EQ(duration, c.duration) << c.what;
    EXPECT_EQ(d.bitrate, c.bitrate) << c.what;
    EXPECT_EQ(toc != nullptr, c.toc) << c.what;
    if (toc) {
      EXPECT_EQ(toc[99], 198) << c.what;
    }
    // The table belongs to the caller and is released with free, which accepts the null left by
    // the cases without a TOC.
    std::free(toc);
  }
  // Not a frame, or too short to hold the tag.
  mpa_description d{};
  uint8_t* toc = nullptr;
  uint32_t duration = 0;
  int32_t vbr = 0;
  std::vector<uint8_t> junk(152, 0x41);
  EXPECT_EQ(vbr_header_parse(1000, junk.data(), 152, &d, &toc, &duration, &vbr), 0);
  auto xing = first_frame_with_tag(stereo44, 36, "Xing", 7, 1000);
  // 40 bytes end right after the tag word at 36 to 39, before the flags. In the next call 100
  // bytes reach flags and frame count but cut the TOC, which would run to byte 151.
  EXPECT_EQ(vbr_header_parse(1000, xing.data(), 40, &d, &toc, &duration, &vbr), 0);
  EXPECT_EQ(vbr_header_parse(1000, xing.data(), 100, &d, &toc, &duration, &vbr), 0)
      << "TOC past the bytes given";
  EXPECT_EQ(toc, nullptr);
}

// ---- Synthesis --------------------------------------------------------------------

// Direct double-precision form: V shift, matrixing with cos((16 + i)(2k + 1) pi / 64),
// the U vector and the window D.
struct DirectSynthesis {
  // Sixteen slots of 64 values, newest first. They start at zero and persist between calls, so one
  // instance must see the slots in the same order as the decoder.
  double v[1024] = {};
  void slot(const float* s, double* out) {
    // Moves 15 slots up by one and drops the oldest. Source and destination overlap, so memcpy
    // would not do.
    std::memmove(v + 64, v, sizeof(double) * 960);
    for (int i = 0; i < 64; ++i) {
      double acc = 0;
      for (int k = 0; k < 32; ++k) acc += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
      v[i] = acc;
    }
    double u[512];
    // Each pass takes 64 values out of two neighbouring slots: the first half of one and the
    // second half of the next. For i = 1 these are v[128..159] and v[224..255].
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        u[i * 64 + j] = v[i * 128 + j];
        u[i * 64 + 32 + j] = v[i * 128 + 96 + j];
      }
    for (int j = 0; j < 32; ++j) {
      double acc = 0;
      for (int i = 0; i < 16; ++i) acc += u[j + 32 * i] * mpa_synthesis_window[j + 32 * i];
      // Each output sample sums 16 windowed values, spaced 32 apart, and is scaled from the range
      // of -1 to 1 up to 16 bits.
      out[j] = acc * 32768.0;
    }
  }
};

TEST(Synthesis, MatchesDirectDoubleForm) {
  synth_state* s = synth_create();
  ASSERT_NE(s, nullptr);
  DirectSynthesis ref;
  std::mt19937 rng(3);
  std::normal_distribution<float> n(0.0f, 0.15f);
  int16_t out[32];
  int differ = 0, total = 0;
  double worst = 0;
  for (int slot = 0; slot < 400; ++slot) {
    float in[32];
    // Every fiftieth slot is silent, so its output comes from the filter history alone.
    for (float& x : in) x = slot % 50 == 49 ? 0.0f : n(rng);
    // The pointers are set again for each slot because synth_slot moves out forward past what it
    // wrote.
    s->input = in;
    s->out = out;
    s->stride = 1;
    synth_slot(s);
    double r[32];
    ref.slot(in, r);
    for (int j = 0; j < 32; ++j) {
      const double clipped = std::max(-32768.0, std::min(32767.0, r[j]));
      worst = std::max(worst, std::fabs(out[j] - clipped));
      // Halfway cases and float precision may round the other way, so fewer than 1% of the 12800
      // samples may differ, and the limit above holds each of them to less than one step.
      if (out[j] != static_cast<int16_t>(std::nearbyint(clipped))) ++differ;
      ++total;
    }
  }
  EXPECT_LT(worst, 1.0);
  EXPECT_LT(differ, total / 100) << "rounding should match nearly everywhere";
  synth_free(s);
}

TEST(Synthesis, ZerosClippingAndReducedRate) {
  synth_state* s = synth_create();
  int16_t out[64];
  float zero[32] = {};
  s->input = zero;
  s->out = out;
  synth_slot(s);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], 0);

  // A loud DC slot drives the filter far past 16 bits in both directions.
  for (float sign : {1.0f, -1.0f}) {
    // The reset clears the history of the previous pass, so the negative run does not start with
    // the positive signal still in the filter.
    synth_reset(s);
    float loud[32];
    for (float& x : loud) x = 0.0f;
    loud[0] = 40.0f * sign;
    int16_t peak = 0;
    // Sixteen slots fill the whole filter history, so the output has time to reach its peak.
    for (int k = 0; k < 16; ++k) {
      s->input = loud;
      s->out = out;
      synth_slot(s);
      for (int j = 0; j < 32; ++j) {
        if (sign > 0) {
          EXPECT_GE(out[j], -32768);
        }
        if (std::abs(out[j]) > std::abs(peak)) peak = out[j];
      }
    }
    // Both limits must be reached exactly; a conversion that wrapped would give the peak the wrong
    // sign.
    EXPECT_EQ(peak, sign > 0 ? 32767 : -32768);
  }

  // Quarter rate with a stride of 2: 8 samples on even positions.
  synth_reset(s);
  // A reduction of 2 shifts the 32 samples per slot down to 32 >> 2 = 8.
  s->rate_reduction = 2;
  // The marker value shows up any write to the odd positions, which belong to the other channel,
  // or beyond the slot.
  for (auto& x : out) x = 0x5555;
  float in[32] = {0.3f, 0.2f, 0.1f};
  for (int k = 0; k < 4; ++k) {
    s->input = in;
    s->out = out;
    s->stride = 2;
    synth_slot(s);
  }
  // 8 samples at a stride of 2 advance the pointer by 16. Each round starts again at out, so only
  // the first 16 positions are touched.
  EXPECT_EQ(s->out, out + 16);
  for (int j = 1; j < 64; j += 2) EXPECT_EQ(out[j], 0x5555);
  for (int j = 16; j < 64; ++j) EXPECT_EQ(out[j], 0x5555);
  // A null state must be accepted. The next call uses the stride and reduction still set, so it
  // clears the 8 even positions.
  synth_silence_slot(nullptr);
  s->out = out;
  synth_silence_slot(s);
  for (int j = 0; j < 16; j += 2) EXPECT_EQ(out[j], 0);
  synth_free(s);
}

TEST(Synthesis, EqualizerBytesRoundTrip) {
  synth_state* l = synth_create();
  synth_state* r = synth_create();
  int8_t in[64], back[64];
  // 37 is odd, so the 64 products differ modulo 256 and the bytes spread over both signs. The
  // first three are then replaced by values with known gains: 32 doubles, -32 halves and 0 leaves
  // the level alone.
  for (int i = 0; i < 64; ++i) in[i] = static_cast<int8_t>((i * 37) % 256 - 128);
  in[0] = 32;
  in[1] = -32;
  in[2] = 0;
  ASSERT_EQ(synth_set_equalizer(l, r, in), 0);
  EXPECT_FLOAT_EQ(l->gains[0], 2.0f);
  EXPECT_FLOAT_EQ(l->gains[1], 0.5f);
  EXPECT_FLOAT_EQ(l->gains[2], 1.0f);
  ASSERT_EQ(synth_get_equalizer(l, r, back), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], in[i]) << i;
  ASSERT_EQ(synth_set_equalizer(l, r, nullptr), 0);
  // A null table removes the equalizer. Reading it back then reports failure but still fills the
  // buffer with zeros, replacing the values from the earlier call.
  EXPECT_EQ(synth_get_equalizer(l, r, back), AFW_ERR_FAIL);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], 0);
  synth_free(l);
  synth_free(r);
}

// ---- Layer decoders ---------------------------------------------------------------

TEST(LayerOne, ForbiddenValuesFailThatFrameOnly) {
  struct {
    const char* what;
    void (*spoil)(Layer1Frame&);
  } cases[] = {
      {"allocation 15", [](Layer1Frame& f) { f.allocation[0][7] = 15; }},
      {"scale factor 63", [](Layer1Frame& f) {
         // A scale factor is only present in the stream for a subband with a nonzero allocation,
         // so the allocation is set first.
         f.allocation[1][3] = 4;
         f.scalefactor[1][3] = 63;
       }},
      {"shared allocation 15 above the bound", [](Layer1Frame& f) {
         // Joint stereo with mode extension 0 puts the bound at subband 4. Subband 20 lies above
         // it, where both channels share one allocation, so setting channel 0 is enough.
         f.mode = 1;
         f.mode_extension = 0;
         f.allocation[0][20] = 15;
       }},
  };
  for (const auto& c : cases) {
    // Seeding inside the loop gives every case the same five frames, which then differ only in the
    // spoiled third one.
    std::mt19937 rng(5);
    std::vector<uint8_t> b;
    for (int i = 0; i < 5; ++i) {
      Layer1Frame f;
      randomize(f, rng);
      if (i == 2) c.spoil(f);
      write_layer1(f, b);
    }
    const Decoded d = decode_bytes(b);
    ASSERT_EQ(d.frames.size(), 5u) << c.what;
    EXPECT_EQ(d.errors, 1) << c.what;
    EXPECT_TRUE(d.frames[2].error) << c.what;
    // Frame 2 covers the values from 1536 up to 2304, at 384 samples for each of two channels.
    for (size_t i = 384 * 2 * 2; i < 384 * 2 * 3; ++i) ASSERT_EQ(d.pcm[i], 0) << c.what;
    bool sound = false;
    for (size_t i = 384 * 2 * 3; i < d.pcm.size(); ++i) sound |= d.pcm[i] != 0;
    EXPECT_TRUE(sound) << c.what << ": decoding goes on after the failed frame";
  }
}

// At 48 kHz and 48 kbit/s per channel Layer II codes 8 subbands; a joint
// stereo bound beyond them is a bitstream error, one at 8 is not.
TEST(LayerTwo, JointStereoBoundAboveSblimit) {
  const std::string wav = temp_path("bound.wav"), mp2 = temp_path("bound.mp2");
  // This test needs sox and twolame to be found by the shell, and it fails here if either cannot
  // run.
  ASSERT_EQ(run("sox -q -n -r 48000 -c 2 -b 16 " + wav + " synth 1 sine 300 sine 500"), 0);
  ASSERT_EQ(run("twolame --quiet -m s -b 96 " + wav + " " + mp2), 0);
  const std::vector<uint8_t> clean = read_file(mp2);
  std::remove(wav.c_str());
  std::remove(mp2.c_str());
  const size_t frame = 96 * 144000 / 48000;  // 288 bytes
  ASSERT_GT(clean.size(), frame * 8);
  // The bound is 4 * (extension + 1): 16 for extension 3, 12 for 2 and 8 for 1. Only the last
  // stays within the 8 coded subbands.
  for (const auto& [ext, fails] : {std::pair{3, true}, std::pair{2, true}, std::pair{1, false}}) {
    std::vector<uint8_t> b = clean;
    // Keeps the low four bits of the fourth header byte, sets the mode to 01 for joint stereo and
    // places the extension below it. Extension 3 gives 0x70 in the upper half. Bitrate and
    // sampling rate lie in the byte before, so the frame length is unchanged.
    b[frame * 4 + 3] = static_cast<uint8_t>((b[frame * 4 + 3] & 0x0F) | 0x40 | (ext << 4));
    const Decoded d = decode_bytes(b);
    ASSERT_GT(d.frames.size(), 5u);
    EXPECT_EQ(d.frames[4].error, fails) << "mode extension " << ext;
    EXPECT_EQ(d.errors, fails ? 1 : 0) << "mode extension " << ext;
  }
}

}  // namespace
