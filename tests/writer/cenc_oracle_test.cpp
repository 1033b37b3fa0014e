// Streams of the compact encoder decoded by the outside decoders: every
// rate the set-up takes, mono and stereo, every table bitrate, VBR, CRC and
// the padding modes.
#include <gtest/gtest.h>

#include <algorithm>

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
  CencParams down = Params(22050, 2, 32000);
  down.outputChannels = 1;
  batch.Add(down, Mixed(22050, 2, 1.0));
  batch.Check();
}
