// The encoder interface end to end: PCM in, frames out, checked by outside
// decoders and by the decoded signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/wrappers/enc/l3/encifc.h"
#include "tests/support/support.h"

namespace {

struct Stream {
  int rate;
  int channels;
  int bitrate;
  int crc;
  int padding;
  int quality;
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
testsupport::Bytes Encode(const Stream& s, const std::vector<int16_t>& pcm, int32_t* delay = nullptr) {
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
  ErrorInfo* err = CheckEncoderConfig(&format, &config, params);
  EXPECT_EQ(err, nullptr) << Text(err);
  config.sampleRate = static_cast<float>(s.rate);
  EncoderInstance* enc = nullptr;
  err = CreateEncoder(&enc, &format, &config, params);
  DeleteEncoderParams(params);
  EXPECT_EQ(err, nullptr) << Describe(s) << ": " << Text(err);
  if (!enc) return {};
  EncoderInfo info{};
  GetEncoderInfo(enc, &info);
  if (delay) *delay = info.delay;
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

}  // namespace
