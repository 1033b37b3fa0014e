// The encoder interface end to end: PCM in, frames out, checked by outside
// decoders and by the decoded signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/mpa/mpa_header.h"
#include "decoding/tables/mpa_tables.h"
#include "encoder/core/cmdllib/uci.h"
#include "encoder/wrappers/enc/l3/encifc.h"
#include "tests/support/audio_compare.h"
#include "tests/support/support.h"

namespace {

struct Stream {
  int rate;
  int channels;
  int bitrate;
  int crc;
  int padding;
  int quality;
  int noIntensity = 0;  // ENC_PARAM_NO_INTENSITY
  int mixed = 0;        // option "mixed"
  float bandwidth = 0;  // ENC_PARAM_BANDWIDTH when above 0
};

std::string Describe(const Stream& s) {
  return std::to_string(s.rate) + " Hz " + std::to_string(s.channels) + " ch " + std::to_string(s.bitrate) +
         " bit/s crc " + std::to_string(s.crc) + " padding " + std::to_string(s.padding) + " quality " +
         std::to_string(s.quality);
}

std::string Text(ErrorInfo* e) {
  std::string t;
  for (ErrorInfo* r = e; r; r = r->next)
    if (r->message) t += r->message;
  FreeEncoderError(e);
  return t;
}

// Encodes interleaved 16-bit PCM at the stream's rate; the output rate is
// the input rate (quality <= 6 picks it when the row allows).
testsupport::Bytes Encode(const Stream& s, const std::vector<int16_t>& pcm, int32_t* delay = nullptr,
                          float* bandwidth = nullptr) {
  InputFormat format{s.channels, static_cast<float>(s.rate), 1, 32768.0f, nullptr};
  EncoderConfig config{};
  config.channels = s.channels;
  config.bitrate = s.bitrate;
  config.crc = s.crc;
  EncoderParams* params = nullptr;
  EXPECT_EQ(CreateEncoderParams(&params), nullptr);
  const int32_t quality = s.quality, padding = s.padding;
  EXPECT_EQ(SetEncoderParam(params, ENC_PARAM_QUALITY, &quality), nullptr);
  EXPECT_EQ(SetEncoderParam(params, ENC_PARAM_PADDING, &padding), nullptr);
  if (s.noIntensity) {
    EXPECT_EQ(SetEncoderParam(params, ENC_PARAM_NO_INTENSITY, nullptr), nullptr);
  }
  if (s.bandwidth > 0) {
    EXPECT_EQ(SetEncoderParam(params, ENC_PARAM_BANDWIDTH, &s.bandwidth), nullptr);
  }
  ErrorInfo* err = CheckEncoderConfig(&format, &config, params);
  EXPECT_EQ(err, nullptr) << Text(err);
  config.sampleRate = static_cast<float>(s.rate);
  EncoderInstance* enc = nullptr;
  if (s.mixed) {
    // The caller's option registry carries "mixed".
    EXPECT_EQ(SetEncoderParam(params, ENC_PARAM_CALLER_OPTIONS, nullptr), nullptr);
    uciInit();
    uciSetOption("mixed", "");
  }
  err = CreateEncoder(&enc, &format, &config, params);
  if (s.mixed) uciFree();
  DeleteEncoderParams(params);
  EXPECT_EQ(err, nullptr) << Describe(s) << ": " << Text(err);
  if (!enc) return {};
  EncoderInfo info{};
  GetEncoderInfo(enc, &info);
  if (delay) *delay = info.delay;
  if (bandwidth) *bandwidth = info.bandwidth;
  testsupport::Bytes out;
  std::vector<uint8_t> buf(16384);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data());
  int32_t left = static_cast<int32_t>(pcm.size() * 2);
  while (left > 0) {
    const int32_t piece = std::min(left, 4000);  // not a whole number of granules
    int32_t used = 0, written = 0;
    err = EncodeBuffer(enc, in, piece, buf.data(), static_cast<int32_t>(buf.size()), &used, &written);
    EXPECT_EQ(err, nullptr) << Text(err);
    if (err || used == 0) break;
    in += used;
    left -= used;
    out.insert(out.end(), buf.begin(), buf.begin() + written);
  }
  for (int guard = 0; guard < 10000; ++guard) {
    int32_t used = 0, written = 0;
    err = EncodeBuffer(enc, nullptr, 0, buf.data(), static_cast<int32_t>(buf.size()), &used, &written);
    EXPECT_EQ(err, nullptr) << Text(err);
    if (err || written == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + written);
  }
  DeleteEncoder(enc);
  return out;
}

std::vector<int16_t> Sine(int rate, int channels, double seconds, double hz, double dbfs) {
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> pcm(n * channels);
  const double amp = 32767.0 * std::pow(10.0, dbfs / 20.0);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * (c + 1) * i / rate)));
  return pcm;
}

std::vector<int16_t> DecodeMpg123(const std::string& path, int channels) {
  const std::string raw = path + ".raw";
  auto r = testsupport::Run("mpg123 -q -s " + testsupport::ShellQuote(path) + " > " + testsupport::ShellQuote(raw),
                            false);
  EXPECT_EQ(r.status, 0);
  testsupport::Bytes b = testsupport::ReadFileBytes(raw);
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  (void)channels;
  return s;
}

// Frames of every rate, channel count, CRC and padding mode, several
// qualities and bitrates across the table decode without a single error.
TEST(EncoderStream, OutsideDecodersFindNoErrors) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  const Stream cases[] = {
      {44100, 2, 128000, 0, 0, 9}, {48000, 2, 320000, 1, 1, 5}, {32000, 2, 96000, 0, 2, 0},
      {44100, 1, 64000, 1, 0, 5},  {48000, 1, 160000, 0, 2, 9}, {32000, 1, 48000, 1, 1, 9},
      {22050, 2, 64000, 0, 0, 9},  {24000, 2, 80000, 1, 2, 5},  {16000, 2, 32000, 0, 1, 0},
      {22050, 1, 40000, 1, 1, 9},  {24000, 1, 48000, 0, 0, 0},  {16000, 1, 24000, 1, 2, 5},
      {11025, 2, 24000, 0, 0, 9},  {12000, 2, 20000, 1, 1, 5},  {8000, 2, 20000, 0, 2, 0},
      {11025, 1, 16000, 1, 0, 5},  {12000, 1, 8000, 0, 1, 9},   {8000, 1, 8000, 1, 2, 0},
      {44100, 2, 224000, 1, 0, 5}, {48000, 2, 136000, 0, 1, 9},
  };
  testsupport::TempDir dir;
  for (const Stream& s : cases) {
    std::vector<int16_t> pcm = Sine(s.rate, s.channels, 1.3, 440.0, -12.0);
    // Some noise so that the loops have work in every band.
    testsupport::Bytes noise = testsupport::RandomPcm(pcm.size() * 2, 7);
    for (size_t i = 0; i < pcm.size(); ++i) {
      int16_t n;
      std::memcpy(&n, &noise[2 * i], 2);
      pcm[i] = static_cast<int16_t>(pcm[i] / 2 + n / 8);
    }
    testsupport::Bytes mp3 = Encode(s, pcm);
    ASSERT_FALSE(mp3.empty()) << Describe(s);
    const std::string path = dir.path() + "/s.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    auto ff = testsupport::Run("ffmpeg -v error -xerror -i " + testsupport::ShellQuote(path) + " -f null -");
    EXPECT_EQ(ff.status, 0) << Describe(s) << ff.output;
    EXPECT_EQ(ff.output, "") << Describe(s);
    auto mp = testsupport::Run("mpg123 -q -t " + testsupport::ShellQuote(path));
    EXPECT_EQ(mp.status, 0) << Describe(s) << mp.output;
    EXPECT_EQ(mp.output, "") << Describe(s);
    auto mv = testsupport::Run("mp3val " + testsupport::ShellQuote(path));
    EXPECT_EQ(mv.status, 0) << Describe(s);
    // A stream without tags is no fault; a bitrate between two listed ones
    // mixes two frame sizes, which mp3val reports as VBR.
    const bool listed = s.bitrate != 136000 && s.bitrate != 20000;
    size_t from = 0;
    while ((from = mv.output.find('\n', from)) != std::string::npos) {
      const std::string line = mv.output.substr(from + 1, mv.output.find('\n', from + 1) - from - 1);
      ++from;
      if (line.rfind("WARNING", 0) != 0 && line.rfind("ERROR", 0) != 0) continue;
      const bool expected = line.find("No supported tags") != std::string::npos ||
                            (!listed && line.find("VBR detected, but no VBR header") != std::string::npos);
      EXPECT_TRUE(expected) << Describe(s) << ": " << line;
    }
  }
}

// A click lands exactly the reported delay later, and the decoded stream
// holds the input and the delay.
TEST(EncoderStream, ClickLandsAfterTheDelay) {
  REQUIRE_TOOL("mpg123");
  const Stream s{44100, 1, 128000, 0, 0, 9};
  std::vector<int16_t> pcm(44100, 0);
  const size_t at = 20000;
  pcm[at] = 30000;
  int32_t delay = 0;
  testsupport::Bytes mp3 = Encode(s, pcm, &delay);
  EXPECT_EQ(delay, 1633);
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/click.mp3";
  ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
  std::vector<int16_t> out = DecodeMpg123(path, 1);
  ASSERT_GE(out.size(), pcm.size() + delay);
  EXPECT_LT(out.size(), pcm.size() + delay + 3 * 1152);
  size_t peak = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
  EXPECT_EQ(peak, at + delay);
}

// A -20 dBFS sine keeps its level within 0.5 dB.
TEST(EncoderStream, SineLevelKept) {
  REQUIRE_TOOL("mpg123");
  const Stream cases[] = {{44100, 2, 128000, 0, 0, 9}, {48000, 1, 64000, 0, 0, 5}, {22050, 2, 64000, 1, 0, 9},
                          {8000, 1, 16000, 0, 0, 9}};
  testsupport::TempDir dir;
  for (const Stream& s : cases) {
    std::vector<int16_t> pcm = Sine(s.rate, s.channels, 2.0, 997.0 * s.rate / 44100.0 / 2, -20.0);
    testsupport::Bytes mp3 = Encode(s, pcm);
    const std::string path = dir.path() + "/sine.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    std::vector<int16_t> out = DecodeMpg123(path, s.channels);
    ASSERT_GE(out.size(), pcm.size()) << Describe(s);
    const size_t from = pcm.size() / 4, to = pcm.size() * 3 / 4;
    double ein = 0, eout = 0;
    for (size_t i = from; i < to; ++i) {
      ein += double(pcm[i]) * pcm[i];
      eout += double(out[i]) * out[i];
    }
    const double db = 10 * std::log10(eout / ein);
    EXPECT_NEAR(db, 0.0, 0.5) << Describe(s);
  }
}

// Channel layouts without a defined conversion are refused.
TEST(EncoderStream, RefusesUndefinedChannelLayouts) {
  struct Case {
    int input, output;
  };
  const Case cases[] = {{0, 1}, {3, 2}, {6, 1}, {1, 2}, {2, 3}, {-1, 1}};
  for (const Case& c : cases) {
    InputFormat format{c.input, 44100.0f, 1, 32768.0f, nullptr};
    EncoderConfig config{};
    config.channels = c.output;
    config.bitrate = 128000;
    config.sampleRate = 44100.0f;
    EncoderInstance* enc = reinterpret_cast<EncoderInstance*>(&config);
    ErrorInfo* err = CreateEncoder(&enc, &format, &config, nullptr);
    EXPECT_EQ(Text(err), "wrong number of channels on input") << c.input << " -> " << c.output;
    EXPECT_EQ(enc, nullptr);
  }
}

// Stereo input mixed to mono; a small output buffer does nothing; after the
// flush nothing more comes.
TEST(EncoderStream, MixSmallBufferAndAfterFlush) {
  InputFormat format{2, 44100.0f, 1, 32768.0f, nullptr};
  EncoderConfig config{};
  config.channels = 1;
  config.bitrate = 64000;
  ASSERT_EQ(CheckEncoderConfig(&format, &config, nullptr), nullptr);
  EncoderInstance* enc = nullptr;
  ASSERT_EQ(CreateEncoder(&enc, &format, &config, nullptr), nullptr);
  std::vector<int16_t> pcm = Sine(44100, 2, 0.5, 1000.0, -6.0);
  std::vector<uint8_t> buf(20000);
  int32_t used = -1, written = -1;
  ASSERT_EQ(EncodeBuffer(enc, pcm.data(), 4000, buf.data(), 5499, &used, &written), nullptr);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(written, 0);
  ASSERT_EQ(EncodeBuffer(enc, pcm.data(), static_cast<int32_t>(pcm.size() * 2), buf.data(), 20000, &used, &written),
            nullptr);
  EXPECT_GT(used, 0);
  int total = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(EncodeBuffer(enc, nullptr, 0, buf.data(), 20000, &used, &written), nullptr);
    if (written == 0) break;
    total += written;
  }
  EXPECT_GT(total, 0);
  ASSERT_EQ(EncodeBuffer(enc, nullptr, 0, buf.data(), 20000, &used, &written), nullptr);
  EXPECT_EQ(written, 0);
  DeleteEncoder(enc);
}

// Frame headers and the first granule's side information of channel 0 and
// channel 1 (block type with the mixed flag).
struct FrameFacts {
  int mode = 0, modeExtension = 0;
  bool mixed = false, shortBlock = false;
};

std::vector<FrameFacts> ParseFrames(const testsupport::Bytes& b) {
  std::vector<FrameFacts> frames;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    const uint32_t word = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 | b[pos + 3];
    mpa_header h;
    mpa_header_unpack(word, &h);
    if ((word >> 21) != 0x7FF || !mpa_header_valid(&h)) return {};
    int32_t side = 0;
    const int32_t length = mpa_frame_length(&h, &side);
    if (length <= 0 || pos + static_cast<size_t>(length) > b.size()) return {};
    FrameFacts f;
    f.mode = static_cast<int>(h.mode);
    f.modeExtension = static_cast<int>(h.mode_extension);
    // Bit reader over the side information.
    size_t bit = (pos + 4 + (h.protection == 0 ? 2 : 0)) * 8;
    auto get = [&](int n) {
      uint32_t v = 0;
      for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((b[bit / 8] >> (7 - bit % 8)) & 1);
      return v;
    };
    const bool mpeg1 = h.version == 1;
    const int channels = h.mode == 3 ? 1 : 2;
    get(mpeg1 ? 9 : 8);
    get(mpeg1 ? (channels == 1 ? 5 : 3) : channels);
    if (mpeg1) get(4 * channels);
    for (int ch = 0; ch < channels; ++ch) {
      get(12 + 9 + 8 + (mpeg1 ? 4 : 9));
      if (get(1)) {
        const uint32_t type = get(2);
        const uint32_t mixed = get(1);
        get(10 + 9);
        f.shortBlock |= type == 2;
        f.mixed |= mixed != 0;
      } else {
        get(15 + 7);
      }
      get(mpeg1 ? 3 : 2);
    }
    frames.push_back(f);
    pos += static_cast<size_t>(length);
  }
  return frames;
}

// Level of a tone in one channel of interleaved samples (from sample `from`).
double ToneLevel(const std::vector<float>& s, int channels, int channel, size_t from, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = from; (i + 1) * channels <= s.size(); ++i) {
    const double ph = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += s[i * channels + channel] * std::cos(ph);
    im += s[i * channels + channel] * std::sin(ph);
  }
  return std::sqrt(re * re + im * im);
}

double Rms(const std::vector<float>& s, int channels, int channel, size_t from) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; (i + 1) * channels <= s.size(); ++i, ++n) sum += double(s[i * channels + channel]) * s[i * channels + channel];
  return std::sqrt(sum / static_cast<double>(n ? n : 1));
}

int TableIndex(int rate) {
  const int rates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  for (int i = 0; i < 9; ++i)
    if (rates[i] == rate) return i;
  return 0;
}

// Independent noise in both channels (so that the bits run short) and two
// tones of equal level that share one long band, one per channel.
struct ToneSignal {
  std::vector<int16_t> pcm;
  double leftHz, rightHz;
};

ToneSignal TwoTones(int rate, double seconds, float bandwidth) {
  const uint16_t* edges = mpa_sfb_long[TableIndex(rate)];
  const double lineHz = rate / 2.0 / 576.0;
  // The highest band well within the bandwidth.
  int band = 9;
  while (band < 20 && edges[band + 2] * lineHz < 0.85 * bandwidth) ++band;
  ToneSignal t;
  t.leftHz = (edges[band] + 0.3 * (edges[band + 1] - edges[band])) * lineHz;
  t.rightHz = (edges[band] + 0.7 * (edges[band + 1] - edges[band])) * lineHz;
  const size_t n = static_cast<size_t>(seconds * rate);
  testsupport::Bytes noise = testsupport::RandomPcm(n * 4, 11);
  t.pcm.resize(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double ph = 2 * M_PI * static_cast<double>(i) / rate;
    for (int c = 0; c < 2; ++c) {
      int16_t v;
      std::memcpy(&v, &noise[4 * i + 2 * c], 2);
      const double tone = 6000 * std::sin(ph * (c == 0 ? t.leftHz : t.rightHz));
      t.pcm[2 * i + c] = static_cast<int16_t>(std::lround(v / 10.0 + tone));
    }
  }
  return t;
}

std::vector<float> DecodeFloats(const std::string& path) {
  std::vector<int16_t> s = DecodeMpg123(path, 2);
  return std::vector<float>(s.begin(), s.end());
}

// With intensity allowed at the low bitrates, every frame of MPEG-1 and
// the frames of the lower rates that code intensity carry the mode
// extension's intensity bit; the outside decoders find no error; and the
// intensity bands show: where the two channels' tones share a band, each
// decoded channel holds the other's tone, which coding without intensity
// keeps apart.
TEST(EncoderStream, IntensityStereoAtLowBitrates) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  struct Case {
    int rate, bitrate;
  };
  const Case cases[] = {{44100, 64000}, {44100, 96000}, {48000, 64000}, {48000, 96000}, {32000, 64000},
                        {32000, 96000}, {22050, 32000}, {22050, 48000}, {24000, 40000}, {16000, 32000},
                        {11025, 24000}, {12000, 32000}, {8000, 20000}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitrate << " bit/s");
    const Stream is{c.rate, 2, c.bitrate, 0, 0, 9};
    float bandwidth = 0;
    Encode(is, {}, nullptr, &bandwidth);
    const ToneSignal sig = TwoTones(c.rate, 3.0, bandwidth);
    Stream lr = is;
    lr.noIntensity = 1;
    const testsupport::Bytes withIs = Encode(is, sig.pcm);
    const testsupport::Bytes without = Encode(lr, sig.pcm);
    const std::vector<FrameFacts> frames = ParseFrames(withIs);
    ASSERT_FALSE(frames.empty());
    size_t flagged = 0;
    for (const FrameFacts& f : frames) flagged += f.mode == 1 && (f.modeExtension & 1);
    if (c.rate >= 32000)
      EXPECT_EQ(flagged, frames.size());
    else
      EXPECT_GT(flagged, frames.size() / 2);
    for (const FrameFacts& f : ParseFrames(without)) EXPECT_EQ(f.modeExtension & 1, 0);
    const std::string a = dir.path() + "/is.mp3", b = dir.path() + "/lr.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(a, withIs));
    ASSERT_TRUE(testsupport::WriteFileBytes(b, without));
    EXPECT_EQ(testsupport::OracleComplaints({a, b}), "");
    const std::vector<float> da = DecodeFloats(a), db = DecodeFloats(b);
    const size_t from = static_cast<size_t>(c.rate / 2);
    // The left tone in the right channel, against the right tone there.
    const double leakIs = 20 * std::log10(ToneLevel(da, 2, 1, from, sig.leftHz, c.rate) /
                                          ToneLevel(da, 2, 1, from, sig.rightHz, c.rate));
    const double leakLr = 20 * std::log10(ToneLevel(db, 2, 1, from, sig.leftHz, c.rate) /
                                          ToneLevel(db, 2, 1, from, sig.rightHz, c.rate));
    std::printf("[intensity] %5d Hz %6d bit/s, tones %.0f/%.0f Hz: %zu of %zu frames flagged, left tone in right "
                "%.1f dB (%.1f dB without)\n",
                c.rate, c.bitrate, sig.leftHz, sig.rightHz, flagged, frames.size(), leakIs, leakLr);
    EXPECT_GT(leakIs, -10.0);
    EXPECT_LT(leakLr, -20.0);
  }
}

// Identical channels at two levels keep their level ratio through
// intensity coding. MPEG-1: right 6 dB down, within 0.5 dB in both outside
// decoders. The lower rates' positions step by 1.5 dB toward the centre
// (up to 4.5 dB): right 3.76 dB down, within 1.6 dB in mpg123. (ffmpeg
// takes the illegal position 2^slen - 1 of the lower rates for a position,
// so its image of bands without one differs.)
TEST(EncoderStream, IntensityKeepsThePanning) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  const Stream cases[] = {{44100, 2, 64000, 0, 0, 9}, {32000, 2, 96000, 0, 0, 9}, {22050, 2, 40000, 0, 0, 9},
                          {16000, 2, 32000, 0, 0, 9},  {12000, 2, 32000, 0, 0, 9}, {11025, 2, 24000, 0, 0, 9}};
  testsupport::TempDir dir;
  for (const Stream& s : cases) {
    SCOPED_TRACE(Describe(s));
    const bool mpeg1 = s.rate >= 32000;
    const double pan = mpeg1 ? 2.0 : std::pow(2.0, 0.625);
    const double panDb = 20 * std::log10(pan);
    const testsupport::Bytes mono = testsupport::MusicPcm(s.rate, 1, 3.0, 5);
    const testsupport::Bytes noise = testsupport::RandomPcm(mono.size(), 3);
    std::vector<int16_t> pcm(mono.size());
    for (size_t i = 0; i < mono.size() / 2; ++i) {
      int16_t m, n;
      std::memcpy(&m, &mono[2 * i], 2);
      std::memcpy(&n, &noise[2 * i], 2);
      const double v = 0.7 * m + n / 12.0;
      pcm[2 * i] = static_cast<int16_t>(std::lround(v));
      pcm[2 * i + 1] = static_cast<int16_t>(std::lround(v / pan));
    }
    Stream plain = s;
    plain.noIntensity = 1;
    const testsupport::Bytes mp3 = Encode(s, pcm);
    const std::string path = dir.path() + "/pan.mp3", lr = dir.path() + "/lr.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    ASSERT_TRUE(testsupport::WriteFileBytes(lr, Encode(plain, pcm)));
    size_t flagged = 0;
    for (const FrameFacts& f : ParseFrames(mp3)) flagged += (f.modeExtension & 1) != 0;
    EXPECT_GT(flagged, 0u);
    const size_t from = static_cast<size_t>(s.rate / 2);
    const std::vector<float> mp = DecodeFloats(path), mpLr = DecodeFloats(lr);
    const double mpDb = 20 * std::log10(Rms(mp, 2, 0, from) / Rms(mp, 2, 1, from));
    const double lrDb = 20 * std::log10(Rms(mpLr, 2, 0, from) / Rms(mpLr, 2, 1, from));
    std::printf("[panning] %s: %.2f dB for %.2f dB (%.2f dB without intensity)\n", Describe(s).c_str(), mpDb, panDb,
                lrDb);
    EXPECT_NEAR(mpDb, panDb, mpeg1 ? 0.5 : 1.6);
    // At the lowest rates the side channel is coarse: intensity does not
    // make the image worse than coding without it.
    EXPECT_LE(std::fabs(mpDb - panDb), std::fabs(lrDb - panDb) + 0.25);
    if (mpeg1) {
      const std::vector<float> ff = testsupport::DecodeToFloats(path, 2);
      const double ffDb = 20 * std::log10(Rms(ff, 2, 0, from) / Rms(ff, 2, 1, from));
      EXPECT_NEAR(ffDb, panDb, 0.5);
    }
  }
}

// Option "mixed" on a signal with clicks: short granules are coded as
// mixed blocks, and the streams decode without an error.
TEST(EncoderStream, MixedBlocksDecodeCleanly) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  const Stream cases[] = {{44100, 2, 128000, 0, 0, 9, 0, 1}, {48000, 2, 64000, 1, 0, 9, 0, 1},
                          {32000, 1, 96000, 0, 0, 5, 0, 1},  {22050, 2, 48000, 0, 0, 9, 0, 1},
                          {24000, 1, 64000, 1, 0, 9, 0, 1},  {16000, 2, 32000, 0, 0, 9, 0, 1},
                          {11025, 2, 24000, 0, 0, 9, 0, 1},  {8000, 2, 20000, 0, 0, 9, 0, 1},
                          {8000, 1, 16000, 0, 0, 9, 0, 1}};
  testsupport::TempDir dir;
  for (const Stream& s : cases) {
    SCOPED_TRACE(Describe(s));
    std::vector<int16_t> pcm = Sine(s.rate, s.channels, 3.0, 330.0, -20.0);
    // Castanet-like clicks: short decaying noise bursts four times a second.
    testsupport::Bytes noise = testsupport::RandomPcm(pcm.size() * 2, 9);
    const size_t frames = pcm.size() / s.channels;
    for (size_t i = 0; i < frames; ++i) {
      const size_t since = i % static_cast<size_t>(s.rate / 4);
      const double env = std::exp(-static_cast<double>(since) / (0.003 * s.rate));
      for (int c = 0; c < s.channels; ++c) {
        int16_t n;
        std::memcpy(&n, &noise[2 * (i * s.channels + c)], 2);
        pcm[i * s.channels + c] = static_cast<int16_t>(std::lround(pcm[i * s.channels + c] + 0.8 * env * n));
      }
    }
    int32_t delay = 0;
    const testsupport::Bytes mp3 = Encode(s, pcm, &delay);
    const std::vector<FrameFacts> facts = ParseFrames(mp3);
    ASSERT_FALSE(facts.empty());
    size_t mixed = 0, pureShort = 0;
    for (const FrameFacts& f : facts) {
      mixed += f.mixed;
      pureShort += f.shortBlock && !f.mixed;
    }
    EXPECT_GT(mixed, 4u);
    EXPECT_EQ(pureShort, 0u);
    const std::string path = dir.path() + "/mixed.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    EXPECT_EQ(testsupport::OracleComplaints({path}), "");
    // The clicks and the tone keep their level.
    const std::vector<int16_t> out = DecodeMpg123(path, s.channels);
    ASSERT_GE(out.size(), pcm.size());
    double ein = 0, eout = 0;
    for (size_t i = pcm.size() / 4; i < pcm.size() * 3 / 4; ++i) {
      ein += double(pcm[i]) * pcm[i];
      const double v = out[i + static_cast<size_t>(delay) * s.channels];
      eout += v * v;
    }
    EXPECT_NEAR(10 * std::log10(eout / ein), 0.0, 1.0);
  }
}

// The band above the last scalefactor band (long band 21) inside the
// bandwidth at MPEG-1 rates, where every frame carries the intensity bit:
// a tone there only in the left channel, or in both, over tones in the
// lower bands and in band 20 that differ between the channels, so that the
// right channel codes band 20 with lines of its own while the granules have
// no intensity band. Both channels keep the tone's level as coding without
// intensity does (decoders used to pan it by band 20's scalefactor: the
// left-only tone moved to the right).
TEST(EncoderStream, TopBandKeepsItsImageUnderIntensity) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  struct Case {
    int rate, bitrate;
    float bandwidth;
    bool centred;
  };
  const Case cases[] = {{44100, 96000, 19000, false}, {44100, 96000, 19000, true}, {48000, 96000, 19000, false},
                        {32000, 96000, 16000, false}, {32000, 96000, 16000, true}};
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.bitrate << " bit/s " << (c.centred ? "centred" : "left"));
    const uint16_t* edges = mpa_sfb_long[TableIndex(c.rate)];
    const double lineHz = c.rate / 2.0 / 576.0;
    const double hz21 = (edges[21] + 0.25 * (576 - edges[21])) * lineHz;
    const double hz20 = (edges[20] + 0.5 * (edges[21] - edges[20])) * lineHz;
    const size_t n = static_cast<size_t>(3.0 * c.rate);
    std::vector<int16_t> pcm(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / c.rate;
      const double low = 3000 * std::sin(2 * M_PI * 440 * t) + 2000 * std::sin(2 * M_PI * 1250 * t);
      const double top = 3000 * std::sin(2 * M_PI * hz21 * t);
      pcm[2 * i] = static_cast<int16_t>(std::lround(low + 2500 * std::sin(2 * M_PI * hz20 * t) + top));
      pcm[2 * i + 1] = static_cast<int16_t>(
          std::lround(0.7 * low + 1500 * std::sin(2 * M_PI * hz20 * 1.01 * t + 1) + (c.centred ? top : 0)));
    }
    const std::vector<float> in(pcm.begin(), pcm.end());
    const size_t from = static_cast<size_t>(c.rate / 2);
    const double level = ToneLevel(in, 2, 0, from, hz21, c.rate);
    Stream s{c.rate, 2, c.bitrate, 0, 0, 9};
    s.bandwidth = c.bandwidth;
    Stream plain = s;
    plain.noIntensity = 1;
    const testsupport::Bytes mp3 = Encode(s, pcm);
    size_t flagged = 0;
    const std::vector<FrameFacts> frames = ParseFrames(mp3);
    for (const FrameFacts& f : frames) flagged += (f.modeExtension & 1) != 0;
    EXPECT_EQ(flagged, frames.size());
    const std::string path = dir.path() + "/top.mp3", lr = dir.path() + "/lr.mp3";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, mp3));
    ASSERT_TRUE(testsupport::WriteFileBytes(lr, Encode(plain, pcm)));
    EXPECT_EQ(testsupport::OracleComplaints({path}), "");
    const std::vector<float> decoded[3] = {DecodeFloats(path), testsupport::DecodeToFloats(path, 2), DecodeFloats(lr)};
    const char* names[3] = {"mpg123", "ffmpeg", "mpg123 without intensity"};
    for (int k = 0; k < 3; ++k) {
      const double l = 20 * std::log10(ToneLevel(decoded[k], 2, 0, from, hz21, c.rate) / level);
      const double r = 20 * std::log10(ToneLevel(decoded[k], 2, 1, from, hz21, c.rate) / level);
      std::printf("[top band] %5d Hz %6d bit/s, %s tone at %.0f Hz, %s: left %.2f dB, right %.2f dB\n", c.rate,
                  c.bitrate, c.centred ? "centred" : "left", hz21, names[k], l, r);
      EXPECT_NEAR(l, 0.0, 1.0) << names[k];
      if (c.centred) {
        EXPECT_NEAR(r, 0.0, 1.0) << names[k];
      } else {
        EXPECT_LT(r, -30.0) << names[k];
      }
    }
  }
}

}  // namespace
