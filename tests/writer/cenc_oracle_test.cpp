// Streams of the compact encoder decoded by the outside decoders: every
// rate the set-up takes, mono and stereo, every table bitrate, VBR, CRC and
// the padding modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/support.h"
#include "writer/cenc_harness.h"

using namespace writertest;

namespace {

const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Program material with clicks (short blocks) and a loud noise burst.
std::vector<float> Mixed(int rate, int channels, double seconds) {
  auto s = Program(rate, channels, seconds);
  const auto noise = Noise(rate, channels, seconds, 30000, 3);
  const size_t frames = s.size() / static_cast<size_t>(channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      float& v = s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
      if (i % static_cast<size_t>(rate / 3) == 100) v = 32767;
      if (i > frames * 2 / 3 && i < frames * 2 / 3 + static_cast<size_t>(rate / 10))
        v = noise[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
  return s;
}

// Encodes into a new file of the batch; the oracles run once per batch.
struct Batch {
  explicit Batch(const testsupport::TempDir& d) : dir(d) {}
  void Add(const CencParams& p, const std::vector<float>& pcm) {
    SCOPED_TRACE(testing::Message() << p.sampleRate << " Hz, " << p.outputChannels << " ch, " << p.bitrate
                                    << " bit/s, vbr " << p.vbr << "/" << p.vbrQuality << ", crc " << p.crc
                                    << ", padding " << p.paddingMode);
    const Encoded e = EncodeAll(p, pcm);
    ASSERT_EQ(e.createResult, 0);
    ASSERT_EQ(e.encodeError, 0);
    ASSERT_FALSE(e.bytes.empty());
    const std::string path = dir / ("s" + std::to_string(paths.size()) + "_" + std::to_string(p.sampleRate) + "_" +
                                    std::to_string(p.outputChannels) + "_" + std::to_string(p.bitrate) + ".mp3");
    testsupport::WriteFileBytes(path, e.bytes.data(), e.bytes.size());
    paths.push_back(path);
  }
  void Check() {
    EXPECT_EQ(OracleComplaints(paths), "");
    paths.clear();
  }
  const testsupport::TempDir& dir;
  std::vector<std::string> paths;
};

}  // namespace

TEST(CencOracle, EveryRateChannelsAndTableBitrate) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("mpg123");
  REQUIRE_TOOL("mp3val");
  testsupport::TempDir dir;
  Batch batch(dir);
  for (int rate : kRates) {
    const int version = rate < 16000 ? 2 : rate < 32000 ? 1 : 0;
    for (int channels = 1; channels <= 2; ++channels) {
      const auto pcm = Mixed(rate, channels, 0.8);
      for (int index = 1; index <= 14; ++index) {
        const int bitrate = CencBitrateOfIndex(version, index);
        CencParams p = Params(rate, channels, bitrate);
        CencEncoder* probe = nullptr;
        if (CencCreate(&probe, &p) != 0) continue;  // outside the set-up's range
        CencDelete(probe);
        batch.Add(p, pcm);
      }
    }
    batch.Check();
  }
}

TEST(CencOracle, VbrCrcPaddingAndDownmix) {
  REQUIRE_TOOL("ffmpeg");
  testsupport::TempDir dir;
  Batch batch(dir);
  for (int rate : {16000, 22050, 32000, 44100, 48000})
    for (int quality : {0, 30, 70, 100}) {
      CencParams p = Params(rate, 2, 0);
      p.vbr = 1;
      p.vbrQuality = quality;
      p.noIntensity = 1;
      batch.Add(p, Mixed(rate, 2, 1.0));
    }
  for (int padding : {0, 1, 2})
    for (int crc : {0, 1}) {
      CencParams p = Params(44100, 2, 100000);
      p.paddingMode = padding;
      p.crc = crc;
      p.privateBit = p.copyrightBit = p.originalBit = 1;
      batch.Add(p, Mixed(44100, 2, 1.0));
    }
  // Levels 1 and 2 search the region split.
  for (int rate : {44100, 22050, 11025}) {
    CencParams p = Params(rate, 2, rate == 44100 ? 128000 : 48000);
    p.levelFlag = 1;
    batch.Add(p, Mixed(rate, 2, 1.0));
  }
  CencParams down = Params(22050, 2, 32000);
  down.outputChannels = 1;
  batch.Add(down, Mixed(22050, 2, 1.0));
  batch.Check();
}

namespace {

// scalefac_compress of every MPEG-2/2.5 granule channel that does not carry
// intensity positions (channel 1 of an intensity frame is left out).
std::vector<int> LsfScalefacCompress(const std::vector<uint8_t>& bytes) {
  std::vector<int> out;
  for (const FrameHeader& f : ParseFrameHeaders(bytes)) {
    if (f.version == 0) continue;
    const bool crc = !(bytes[f.offset + 1] & 1);
    size_t bit = (f.offset + 4 + (crc ? 2 : 0)) * 8;
    auto get = [&](int n) {
      int v = 0;
      for (int i = 0; i < n; ++i, ++bit) v = v << 1 | (bytes[bit / 8] >> (7 - bit % 8) & 1);
      return v;
    };
    const int channels = f.mode == 3 ? 1 : 2;
    get(8 + channels);
    for (int ch = 0; ch < channels; ++ch) {
      get(12 + 9 + 8);
      const int sfc = get(9);
      if (!(ch == 1 && f.mode == 1 && (f.modeExt & 1))) out.push_back(sfc);
      get(1) ? get(2 + 1 + 10 + 9) : get(15 + 4 + 3);
      get(2);  // scalefac_scale, count1table_select
    }
  }
  return out;
}

}  // namespace

// The lower rates code their scalefactors with every table that carries
// them, the preflag table (codes 500 and up) included, and the streams stay
// clean in the outside decoders.
TEST(CencOracle, LowerRatesUseThePreflagTable) {
  testsupport::TempDir dir;
  Batch batch(dir);
  struct Case {
    int rate, channels, bitrate;
  };
  const Case cases[] = {{22050, 1, 56000}, {22050, 2, 64000}, {24000, 2, 96000}, {16000, 1, 24000}, {16000, 2, 48000},
                        {11025, 1, 16000}, {11025, 2, 32000}, {12000, 2, 24000}, {8000, 1, 8000},  {8000, 2, 16000}};
  int withPreflag = 0, total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
    const auto pcm = Mixed(c.rate, c.channels, 3.0);
    const Encoded e = EncodeAll(Params(c.rate, c.channels, c.bitrate), pcm);
    ASSERT_EQ(e.encodeError, 0);
    for (int sfc : LsfScalefacCompress(e.bytes)) {
      EXPECT_LT(sfc, 512);
      withPreflag += sfc >= 500;
      ++total;
    }
    // A decoder adds the pretab back: the decoded level is the source's
    // (program material below the low-pass).
    const auto music = Program(c.rate, c.channels, 3.0);
    const Encoded m = EncodeAll(Params(c.rate, c.channels, c.bitrate), music);
    const std::string path = dir / "level.mp3";
    testsupport::WriteFileBytes(path, m.bytes.data(), m.bytes.size());
    for (int sfc : LsfScalefacCompress(m.bytes)) withPreflag += sfc >= 500;
    const auto dec = DecodeWithFfmpeg(path, c.channels);
    double src = 0, got = 0;
    for (float v : music) src += static_cast<double>(v) * v;
    for (float v : dec) got += static_cast<double>(v) * v * 32768.0 * 32768.0;
    EXPECT_NEAR(10 * std::log10(got / src), 0.0, 0.5);
    batch.Add(Params(c.rate, c.channels, c.bitrate), pcm);
  }
  EXPECT_GT(withPreflag, 0) << total;
  std::printf("preflag table in %d of %d granule channels\n", withPreflag, total);
  batch.Check();
}
