// Streams made by outside encoders, decoded here and by mpg123; the two
// outputs agree within 1 LSB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include <random>

#include "core_harness.h"
#include "decoding/tables/mpa_tables.h"
#include "encoder/core/cmdllib/uci.h"
#include "encoder/wrappers/enc/l3/encifc.h"
#include "layer1_writer.h"
#include "tests/support/support.h"

using namespace core_test;

namespace {

// A stereo test signal with a sweep on the left, bursts of pink noise on the
// right (transients give the encoders short blocks).
std::string make_wav(const std::string& tag, int rate, int channels) {
  const std::string wav = temp_path(tag + ".wav");
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "sox -q -n -r %d -c 2 -b 16 %s synth 2.5 sine 60-%d pinknoise tremolo 4 80 "
                "vol 0.5 remix %s",
                rate, wav.c_str(), rate * 9 / 20, channels == 1 ? "1,2" : "1 2");
  if (run(cmd) != 0) return {};
  return wav;
}

struct Outcome {
  Diff diff;
  size_t ours = 0, theirs = 0, nonzero = 0;
  int errors = 0;
};

Outcome against_mpg123(const std::string& stream) {
  Outcome o;
  const std::string raw = stream + ".raw";
  if (run("mpg123 -q --no-gapless -s " + stream + " > " + raw + " 2>/dev/null") != 0) return o;
  const std::vector<int16_t> ref = read_pcm(raw);
  const Decoded d = decode_bytes(read_file(stream));
  o.ours = d.pcm.size();
  o.theirs = ref.size();
  o.errors = d.errors;
  for (int16_t v : d.pcm) o.nonzero += v != 0;
  o.diff = compare(d.pcm.data(), ref.data(), std::min(d.pcm.size(), ref.size()));
  std::remove(raw.c_str());
  return o;
}

void expect_match(const std::string& what, const Outcome& o) {
  std::printf("[oracle] %-44s values %8zu / %8zu  rms %.4f  max %d\n", what.c_str(), o.ours,
              o.theirs, o.diff.rms, o.diff.max);
  EXPECT_GT(o.theirs, 0u) << what;
  EXPECT_EQ(o.ours, o.theirs) << what;
  EXPECT_LE(o.diff.max, 1) << what;
  EXPECT_EQ(o.errors, 0) << what;
  EXPECT_GT(o.nonzero, o.ours / 2) << what << ": mostly silence";
}

struct Case {
  const char* name;
  int rate;
  int channels;
  const char* options;
};

// Makes the signal for a case, encodes it with `encode(wav, out)` and
// compares both decoders on the result.
void encode_and_compare(const std::string& encoder, const Case& c, const char* ext,
                        const std::function<std::string(const std::string&, const std::string&)>& encode) {
  const std::string tag = encoder + "_" + c.name;
  const std::string wav = make_wav(tag, c.rate, c.channels);
  ASSERT_FALSE(wav.empty());
  const std::string out = temp_path(tag + ext);
  ASSERT_EQ(run(encode(wav, out)), 0) << tag;
  expect_match(encoder + " " + c.name, against_mpg123(out));
  std::remove(wav.c_str());
  std::remove(out.c_str());
}

// lame: all nine rates; mono, stereo and joint stereo (mid/side only);
// CBR, VBR and ABR; CRC; with and without the bit reservoir.
const Case kLame[] = {
    {"8k_mono_cbr", 8000, 1, "-m m -b 16"},
    {"8k_joint_vbr", 8000, 2, "-m j -V 4"},
    {"11k_stereo_cbr_crc", 11025, 2, "-m s -b 32 -p"},
    {"11k_mono_abr", 11025, 1, "-m m --abr 24"},
    {"12k_joint_cbr_nores", 12000, 2, "-m j -b 48 --nores"},
    {"16k_mono_vbr", 16000, 1, "-m m -V 2"},
    {"16k_stereo_cbr", 16000, 2, "-m s -b 64"},
    {"22k_joint_cbr_crc", 22050, 2, "-m j -b 64 -p"},
    {"22k_stereo_abr_nores", 22050, 2, "-m s --abr 80 --nores"},
    {"24k_joint_vbr", 24000, 2, "-m j -V 3"},
    {"24k_mono_cbr_crc", 24000, 1, "-m m -b 56 -p"},
    {"32k_stereo_cbr", 32000, 2, "-m s -b 128"},
    {"32k_joint_vbr_crc", 32000, 2, "-m j -V 5 -p"},
    {"44k_joint_cbr128", 44100, 2, "-m j -b 128"},
    {"44k_stereo_cbr320", 44100, 2, "-m s -b 320"},
    {"44k_mono_cbr_nores", 44100, 1, "-m m -b 96 --nores"},
    {"44k_joint_vbr0", 44100, 2, "-m j -V 0"},
    {"44k_joint_abr_crc", 44100, 2, "-m j --abr 160 -p"},
    {"44k_joint_cbr_crc_nores", 44100, 2, "-m j -b 192 -p --nores"},
    {"48k_stereo_vbr", 48000, 2, "-m s -V 2"},
    {"48k_mono_abr", 48000, 1, "-m m --abr 64"},
    {"48k_joint_cbr256", 48000, 2, "-m j -b 256"},
};

// Streams of this system's own encoder core at every rate, mono and stereo,
// with and without CRC: this decoder and mpg123 agree within 1 LSB.
struct CoreCase {
  const char* name;
  int rate, channels, bitrate, crc, quality;
  int mixed = 0;  // option "mixed"
  float bandwidth = 0;  // ENC_PARAM_BANDWIDTH when above 0
};
const CoreCase kCore[] = {
    {"8k_mono", 8000, 1, 16000, 0, 9},        {"11k_stereo_crc", 11025, 2, 32000, 1, 5},
    {"12k_mono", 12000, 1, 24000, 0, 0},      {"16k_stereo", 16000, 2, 48000, 0, 9},
    {"22k_mono_crc", 22050, 1, 40000, 1, 9},  {"24k_stereo", 24000, 2, 64000, 0, 5},
    {"32k_stereo_crc", 32000, 2, 96000, 1, 9}, {"44k_stereo", 44100, 2, 128000, 0, 9},
    {"44k_mono", 44100, 1, 64000, 0, 5},      {"48k_stereo_crc", 48000, 2, 192000, 1, 0},
    // Intensity stereo (the rows of these bitrates allow it).
    {"44k_intensity_64", 44100, 2, 64000, 0, 9}, {"44k_intensity_96", 44100, 2, 96000, 1, 9},
    {"48k_intensity_64", 48000, 2, 64000, 0, 5}, {"32k_intensity_64", 32000, 2, 64000, 0, 9},
    {"22k_intensity_32", 22050, 2, 32000, 0, 9}, {"24k_intensity_48", 24000, 2, 48000, 1, 9},
    {"16k_intensity_40", 16000, 2, 40000, 0, 9}, {"12k_intensity_32", 12000, 2, 32000, 0, 9},
    {"8k_intensity_20", 8000, 2, 20000, 0, 9},
    // Mixed blocks, with and without intensity.
    {"44k_mixed_128", 44100, 2, 128000, 0, 9, 1}, {"48k_mixed_intensity_64", 48000, 2, 64000, 0, 9, 1},
    {"32k_mixed_mono", 32000, 1, 96000, 1, 9, 1}, {"22k_mixed_intensity_48", 22050, 2, 48000, 0, 9, 1},
    {"24k_mixed_mono", 24000, 1, 64000, 0, 9, 1}, {"11k_mixed_intensity_24", 11025, 2, 24000, 0, 9, 1},
    // Intensity with the bandwidth over the top band (long band 21).
    {"44k_intensity_96_bw19k", 44100, 2, 96000, 0, 9, 0, 19000},
    {"8k_mixed_20", 8000, 2, 20000, 1, 9, 1},
};

class CoreStreams : public ::testing::TestWithParam<CoreCase> {};

// Encodes 16-bit interleaved PCM with the encoder core into `out`.
void encode_core(const CoreCase& c, const std::vector<uint8_t>& pcm, const std::string& out) {
  InputFormat format{c.channels, static_cast<float>(c.rate), 1, 32768.0f, nullptr};
  EncoderConfig config{};
  config.channels = c.channels;
  config.bitrate = c.bitrate;
  config.crc = c.crc;
  config.sampleRate = static_cast<float>(c.rate);
  EncoderParams* params = nullptr;
  ASSERT_EQ(CreateEncoderParams(&params), nullptr);
  ASSERT_EQ(SetEncoderParam(params, ENC_PARAM_QUALITY, &c.quality), nullptr);
  if (c.bandwidth > 0) {
    ASSERT_EQ(SetEncoderParam(params, ENC_PARAM_BANDWIDTH, &c.bandwidth), nullptr);
  }
  EncoderConfig checked = config;
  ASSERT_EQ(CheckEncoderConfig(&format, &checked, params), nullptr);
  checked.sampleRate = config.sampleRate;
  EncoderInstance* enc = nullptr;
  if (c.mixed) {
    ASSERT_EQ(SetEncoderParam(params, ENC_PARAM_CALLER_OPTIONS, nullptr), nullptr);
    uciInit();
    uciSetOption("mixed", "");
  }
  ErrorInfo* created = CreateEncoder(&enc, &format, &checked, params);
  if (c.mixed) uciFree();
  DeleteEncoderParams(params);
  ASSERT_EQ(created, nullptr);
  std::vector<uint8_t> mp3, buf(1 << 20);
  size_t off = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t bytes = static_cast<int32_t>(std::min<size_t>(pcm.size() - off, 1 << 16));
    int32_t used = 0, written = 0;
    ASSERT_EQ(EncodeBuffer(enc, pcm.data() + off, bytes, buf.data(), static_cast<int32_t>(buf.size()), &used,
                           &written),
              nullptr);
    off += static_cast<size_t>(used);
    mp3.insert(mp3.end(), buf.begin(), buf.begin() + written);
    if (bytes == 0 && written == 0) break;
  }
  DeleteEncoder(enc);
  FILE* f = std::fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(mp3.data(), 1, mp3.size(), f);
  std::fclose(f);
}

TEST_P(CoreStreams, EqualMpg123) {
  const CoreCase& c = GetParam();
  const std::string wav = make_wav(std::string("core_") + c.name, c.rate, c.channels);
  ASSERT_FALSE(wav.empty());
  std::vector<uint8_t> file = read_file(wav);
  std::remove(wav.c_str());
  const std::string tag = "data";
  auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
  ASSERT_NE(at, file.end());
  const std::vector<uint8_t> pcm(at + 8, file.end());
  const std::string out = temp_path(std::string("core_") + c.name + ".mp3");
  ASSERT_NO_FATAL_FAILURE(encode_core(c, pcm, out));
  expect_match(std::string("core ") + c.name, against_mpg123(out));
  std::remove(out.c_str());
}
INSTANTIATE_TEST_SUITE_P(Core, CoreStreams, ::testing::ValuesIn(kCore),
                         [](const ::testing::TestParamInfo<CoreCase>& i) { return std::string(i.param.name); });

// Intensity streams of the encoder core whose short windows keep right-channel
// lines in the top short band (12) over a coded band 11: tones with a
// centred or left-only tone in long band 21, and clicks for short (or
// mixed) blocks. A non-zero line in band 12 ends the window's intensity
// region, so those windows have no intensity band; this decoder and ffmpeg
// agree on them within 1 LSB. mpg123 1.31 does not count band-12 lines (it
// pans band 12 by band 11's scalefactor and drops its right lines) and
// differs in those granules; its figures are printed, not checked.
TEST(CoreIntensity, ShortTopBandLinesEqualFfmpeg) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  struct Trial {
    CoreCase c;
    bool centred;
  };
  const Trial trials[] = {{{"32k_intensity_short_top", 32000, 2, 96000, 0, 9, 0, 16000}, true},
                          {{"44k_intensity_mixed_top", 44100, 2, 96000, 0, 9, 1, 19000}, false},
                          {{"44k_intensity_mixed_top_centred", 44100, 2, 96000, 0, 9, 1, 19000}, true}};
  const int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  for (const Trial& t : trials) {
    const CoreCase& c = t.c;
    SCOPED_TRACE(c.name);
    const uint16_t* edges = mpa_sfb_long[std::find(rates, rates + 9, c.rate) - rates];
    const double lineHz = c.rate / 2.0 / 576.0;
    const double hz21 = (edges[21] + 0.25 * (576 - edges[21])) * lineHz;
    const double hz20 = (edges[20] + 0.5 * (edges[21] - edges[20])) * lineHz;
    const size_t n = static_cast<size_t>(3.0 * c.rate);
    const testsupport::Bytes noise = testsupport::RandomPcm(4 * n, 9);
    std::vector<uint8_t> pcm(4 * n);
    for (size_t i = 0; i < n; ++i) {
      const double s = static_cast<double>(i) / c.rate;
      const double low = 3000 * std::sin(2 * M_PI * 440 * s) + 2000 * std::sin(2 * M_PI * 1250 * s);
      const double top = 3000 * std::sin(2 * M_PI * hz21 * s);
      const double click = 0.8 * std::exp(-static_cast<double>(i % static_cast<size_t>(c.rate / 4)) / (0.003 * c.rate));
      int16_t nl, nr;
      std::memcpy(&nl, &noise[4 * i], 2);
      std::memcpy(&nr, &noise[4 * i + 2], 2);
      const double v[2] = {low + 2500 * std::sin(2 * M_PI * hz20 * s) + top + click * nl,
                           0.7 * low + 1500 * std::sin(2 * M_PI * hz20 * 1.01 * s + 1) + (t.centred ? top : 0) +
                               click * nr};
      for (int ch = 0; ch < 2; ++ch) {
        const int16_t x = static_cast<int16_t>(std::lround(std::clamp(v[ch], -32768.0, 32767.0)));
        std::memcpy(&pcm[4 * i + 2 * ch], &x, 2);
      }
    }
    const std::string out = temp_path(std::string("core_") + c.name + ".mp3");
    ASSERT_NO_FATAL_FAILURE(encode_core(c, pcm, out));
    const std::string raw = out + ".ffmpeg.raw";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i " + out + " -f s16le -acodec pcm_s16le " + raw), 0);
    const std::vector<int16_t> ff = read_pcm(raw);
    std::remove(raw.c_str());
    const Decoded d = decode_bytes(read_file(out));
    EXPECT_EQ(d.errors, 0);
    ASSERT_EQ(d.pcm.size(), ff.size());
    const Diff withFfmpeg = compare(d.pcm.data(), ff.data(), ff.size());
    const Outcome withMpg123 = against_mpg123(out);
    std::printf("[intensity top] %-32s ffmpeg: rms %.4f max %d; mpg123: rms %.4f max %d\n", c.name, withFfmpeg.rms,
                withFfmpeg.max, withMpg123.diff.rms, withMpg123.diff.max);
    EXPECT_LE(withFfmpeg.max, 1);
    EXPECT_EQ(withMpg123.ours, withMpg123.theirs);
    std::remove(out.c_str());
  }
}

class LameStreams : public ::testing::TestWithParam<Case> {};

TEST_P(LameStreams, EqualMpg123) {
  const Case& c = GetParam();
  char khz[16];
  std::snprintf(khz, sizeof khz, "%g", c.rate / 1000.0);
  encode_and_compare("lame", c, ".mp3", [&](const std::string& wav, const std::string& out) {
    return std::string("lame --quiet -t --resample ") + khz + " " + c.options + " " + wav + " " + out;
  });
}

INSTANTIATE_TEST_SUITE_P(Lame, LameStreams, ::testing::ValuesIn(kLame),
                         [](const auto& info) { return std::string(info.param.name); });

// Layer II from twolame (modes, CRC) and ffmpeg's mp2 encoder, at MPEG-1 and
// MPEG-2 rates. Joint stereo stays at rates where the bound fits sblimit.
const Case kTwolame[] = {
    {"32k_stereo_192", 32000, 2, "-m s -b 192"},
    {"32k_mono_48_crc", 32000, 1, "-m m -b 48 -p"},
    {"44k_joint_192_crc", 44100, 2, "-m j -b 192 -p"},
    {"44k_dual_256", 44100, 2, "-m d -b 256"},
    {"44k_mono_32", 44100, 1, "-m m -b 32"},
    {"44k_stereo_384_crc", 44100, 2, "-m s -b 384 -p"},
    {"48k_joint_128", 48000, 2, "-m j -b 128"},
    {"48k_mono_160", 48000, 1, "-m m -b 160"},
    {"48k_stereo_64", 48000, 2, "-m s -b 64"},
    {"16k_mono_32", 16000, 1, "-m m -b 32"},
    {"22k_joint_96_crc", 22050, 2, "-m j -b 96 -p"},
    {"24k_stereo_160", 24000, 2, "-m s -b 160"},
    {"24k_dual_64_crc", 24000, 2, "-m d -b 64 -p"},
};

class TwolameStreams : public ::testing::TestWithParam<Case> {};

TEST_P(TwolameStreams, EqualMpg123) {
  const Case& c = GetParam();
  encode_and_compare("twolame", c, ".mp2", [&](const std::string& wav, const std::string& out) {
    return std::string("twolame --quiet ") + c.options + " " + wav + " " + out;
  });
}

INSTANTIATE_TEST_SUITE_P(Twolame, TwolameStreams, ::testing::ValuesIn(kTwolame),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kFfmpeg[] = {
    {"32k_stereo_128", 32000, 2, "-b:a 128k"},
    {"44k_stereo_192", 44100, 2, "-b:a 192k"},
    {"44k_mono_64", 44100, 1, "-ac 1 -b:a 64k"},
    {"48k_stereo_320", 48000, 2, "-b:a 320k"},
    {"16k_mono_48", 16000, 1, "-ac 1 -b:a 48k"},
    {"22k_stereo_96", 22050, 2, "-b:a 96k"},
    {"24k_stereo_128", 24000, 2, "-b:a 128k"},
};

class FfmpegStreams : public ::testing::TestWithParam<Case> {};

TEST_P(FfmpegStreams, EqualMpg123) {
  const Case& c = GetParam();
  encode_and_compare("ffmpeg_mp2", c, ".mp2", [&](const std::string& wav, const std::string& out) {
    return "ffmpeg -nostdin -loglevel error -y -i " + wav + " -c:a mp2 " + c.options + " -f mp2 " + out;
  });
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegStreams, ::testing::ValuesIn(kFfmpeg),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Layer I streams from the writer in this folder, decoded here and by mpg123.
namespace {

struct Layer1Case {
  const char* name;
  int version, rate_index, bitrate_index, mode;
  bool crc;
};

const Layer1Case kLayer1[] = {
    {"44k_stereo_384", 1, 0, 12, 0, false},  {"48k_joint_448_crc", 1, 1, 14, 1, true},
    {"32k_dual_320", 1, 2, 10, 2, false},    {"44k_mono_192_crc", 1, 0, 6, 3, true},
    {"22k_stereo_256", 0, 0, 14, 0, false},  {"16k_joint_224_crc", 0, 2, 13, 1, true},
    {"24k_mono_128", 0, 1, 8, 3, false},
};

class Layer1Streams : public ::testing::TestWithParam<Layer1Case> {};

TEST_P(Layer1Streams, EqualMpg123) {
  const Layer1Case& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(c.bitrate_index * 31 + c.mode));
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 60; ++i) {
    Layer1Frame f;
    f.version = c.version;
    f.rate_index = c.rate_index;
    f.bitrate_index = c.bitrate_index;
    f.mode = c.mode;
    f.mode_extension = i % 4;  // the joint-stereo bound moves every frame
    f.crc = c.crc;
    randomize(f, rng);
    write_layer1(f, bytes);
  }
  const std::string path = temp_path(std::string("l1_") + c.name + ".mp1");
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  expect_match(std::string("layer I ") + c.name, against_mpg123(path));
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(LayerOne, Layer1Streams, ::testing::ValuesIn(kLayer1),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Layer III frames that no outside encoder writes, made here and decoded
// here and by mpg123.
namespace {

// n random pairs of big values 0 and 1 coded with table 1, signs included.
void put_table1_pairs(BitWriter& w, std::mt19937& rng, int n) {
  const mpa_huff_code_table& table1 = mpa_huff_codes[1];
  for (int p = 0; p < n; ++p) {
    const uint32_t x = rng() & 1, y = rng() & 1;
    const mpa_huff_code& c = table1.codes[x * table1.ylen + y];
    w.put(c.code, c.hlen);
    if (x) w.put(rng() & 1, 1);
    if (y) w.put(rng() & 1, 1);
  }
}

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temp_path(name);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return path;
}

// Mixed blocks at a lower sampling frequency: MPEG-2 mono frames with
// random scale factors (6 long bands, short bands from 3) and big values.

TEST(MixedBlocks, LowerSamplingFrequencyEqualMpg123) {
  std::mt19937 rng(2024);
  auto random = [&](int n) { return static_cast<uint32_t>(rng() % (1u << n)); };
  // MPEG-2, Layer III, no CRC, 64 kbit/s, 22050 Hz, mono.
  const uint32_t header = 0xFFF38000u | 0xC0u;
  mpa_header h;
  mpa_header_unpack(header, &h);
  const int frame_length = mpa_frame_length(&h, nullptr);
  ASSERT_GT(frame_length, 40);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 40; ++i) {
    // Main data first, to know part2_3_length: scalefac_compress 101 gives
    // slen 1, 1, 1, 1 and the partitions 6, 9, 9, 9 of a mixed block.
    BitWriter main;
    for (int k = 0; k < 6 + 9 + 9 + 9; ++k) main.put(random(1), 1);
    const int big_values = 8 + static_cast<int>(rng() % 40);
    put_table1_pairs(main, rng, big_values);
    const size_t part2_3 = main.bits();
    BitWriter f;
    f.put(header, 32);
    f.put(0, 8);  // main_data_begin
    f.put(0, 1);  // private bit
    f.put(static_cast<uint32_t>(part2_3), 12);
    f.put(static_cast<uint32_t>(big_values), 9);
    f.put(185 + random(3), 8);  // global_gain
    f.put(101, 9);              // scalefac_compress
    f.put(1, 1);                // window switching
    f.put(2, 2);                // short blocks
    f.put(1, 1);                // mixed
    f.put(1, 5);                // table_select, regions 0 and 1
    f.put(1, 5);
    for (int w = 0; w < 3; ++w) f.put(random(2), 3);  // subblock_gain
    f.put(random(1), 1);                              // scalefac_scale
    f.put(0, 1);                                      // count1table_select
    std::vector<uint8_t> frame = f.bytes();
    frame.insert(frame.end(), main.bytes().begin(), main.bytes().end());
    ASSERT_LE(frame.size(), size_t(frame_length));
    frame.resize(size_t(frame_length), 0);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  const std::string path = write_temp("mixed_lsf.mp3", bytes);
  ASSERT_FALSE(path.empty());
  expect_match("MPEG-2 mixed blocks", against_mpg123(path));
  std::remove(path.c_str());
}

// MPEG-2 Layer III frames at 22050 Hz and 160 kbit/s with long blocks and
// table 1 (big values 0 and 1): a left granule without scale-factor bits
// and, for joint stereo with intensity stereo, a right granule that codes
// 21 intensity positions of 2 bits (position 3 is the illegal one) and
// big values in its lowest lines only.
struct LsfIntensityStream {
  std::vector<uint8_t> stereo;  // joint stereo, intensity stereo on
  std::vector<uint8_t> left;    // the left granules alone, as mono frames
};

LsfIntensityStream lsf_intensity_stream(uint32_t seed, bool illegal_positions) {
  std::mt19937 rng(seed);
  auto random = [&](int n) { return static_cast<uint32_t>(rng() % (1u << n)); };
  auto granule = [&](BitWriter& f, size_t bits, int big, uint32_t gain, uint32_t sfc) {
    f.put(static_cast<uint32_t>(bits), 12);
    f.put(static_cast<uint32_t>(big), 9);
    f.put(gain, 8);
    f.put(sfc, 9);
    f.put(0, 1);  // long blocks
    for (int r = 0; r < 3; ++r) f.put(1, 5);
    f.put(7, 4);  // region0_count
    f.put(7, 3);  // region1_count
    f.put(0, 1);  // scalefac_scale
    f.put(0, 1);  // count1table_select
  };
  auto append = [](BitWriter& to, BitWriter& from) {
    for (size_t b = 0; b < from.bits(); ++b) to.put((from.bytes()[b / 8] >> (7 - b % 8)) & 1, 1);
  };
  auto finish = [](BitWriter& f, uint32_t header, std::vector<uint8_t>& out) {
    mpa_header h;
    mpa_header_unpack(header, &h);
    std::vector<uint8_t> frame = f.bytes();
    frame.resize(static_cast<size_t>(mpa_frame_length(&h, nullptr)), 0);
    out.insert(out.end(), frame.begin(), frame.end());
  };
  // MPEG-2, Layer III, no CRC, 160 kbit/s, 22050 Hz; joint stereo with
  // intensity stereo only, or mono.
  const uint32_t joint = 0xFFF3E050u, mono = 0xFFF3E0C0u;
  LsfIntensityStream s;
  for (int i = 0; i < 40; ++i) {
    BitWriter left, right;
    const int left_big = 60 + static_cast<int>(rng() % 60);
    put_table1_pairs(left, rng, left_big);
    // scalefac_compress 172 or 173: slen 2, 2, 2 for 7, 7, 7 bands,
    // intensity_scale 0 or 1.
    for (int k = 0; k < 21; ++k) right.put(illegal_positions ? 3 : rng() % 3, 2);
    const int right_big = 4 + static_cast<int>(rng() % 30);
    put_table1_pairs(right, rng, right_big);
    const uint32_t gain = 180 + random(3);

    BitWriter f;
    f.put(joint, 32);
    f.put(0, 8);  // main_data_begin
    f.put(0, 2);  // private bits
    granule(f, left.bits(), left_big, gain, 0);
    granule(f, right.bits(), right_big, 180, 172 + static_cast<uint32_t>(i & 1));
    append(f, left);
    append(f, right);
    finish(f, joint, s.stereo);

    BitWriter m;
    m.put(mono, 32);
    m.put(0, 8);  // main_data_begin
    m.put(0, 1);  // private bit
    granule(m, left.bits(), left_big, gain, 0);
    append(m, left);
    finish(m, mono, s.left);
  }
  return s;
}

// Legal positions: both decoders split the left lines alike.
TEST(IntensityStereo, LowerSamplingFrequencyEqualMpg123) {
  const std::string path = write_temp("intensity_lsf.mp3", lsf_intensity_stream(77, false).stereo);
  ASSERT_FALSE(path.empty());
  expect_match("MPEG-2 intensity stereo", against_mpg123(path));
  std::remove(path.c_str());
}

// A band whose position is the largest value its scale factors can hold is
// not intensity-coded: the left channel stays as decoded, the same as the
// left granules decoded alone (by mpg123, which takes every position as
// legal and so is no oracle for the stereo stream itself).
TEST(IntensityStereo, IllegalPositionsLeaveTheLeftChannel) {
  const LsfIntensityStream s = lsf_intensity_stream(78, true);
  const Decoded stereo = decode_bytes(s.stereo);
  const std::string path = write_temp("intensity_lsf_left.mp3", s.left);
  ASSERT_FALSE(path.empty());
  const std::string raw = path + ".raw";
  ASSERT_EQ(run("mpg123 -q --no-gapless -s " + path + " > " + raw + " 2>/dev/null"), 0);
  const std::vector<int16_t> ref = read_pcm(raw);
  std::remove(raw.c_str());
  std::remove(path.c_str());
  ASSERT_EQ(stereo.pcm.size(), 2 * ref.size());
  std::vector<int16_t> left(ref.size());
  for (size_t i = 0; i < left.size(); ++i) left[i] = stereo.pcm[2 * i];
  const Diff d = compare(left.data(), ref.data(), ref.size());
  size_t nonzero = 0;
  for (int16_t v : left) nonzero += v != 0;
  EXPECT_LE(d.max, 1);
  EXPECT_GT(nonzero, left.size() / 2);
  EXPECT_EQ(stereo.errors, 0);
}

}  // namespace
