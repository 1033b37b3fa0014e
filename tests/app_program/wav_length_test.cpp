// The playing time of WAV songs from their headers.
#include <gtest/gtest.h>

#include "app/core/wav_length.h"
#include "support/support.h"

namespace {

using testsupport::Bytes;

void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Le32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
Bytes Fmt(uint32_t byteRate) {
  Bytes f = {1, 0, 2, 0};
  Le32(f, 44100);
  Le32(f, byteRate);
  f.insert(f.end(), {4, 0, 16, 0});
  return f;
}
Bytes Riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) Chunk(b, id, body);
  return b;
}

TEST(WavLength, FromHeaders) {
  const Bytes tenSeconds(176400 * 10 + 100, 0);
  struct Case {
    const char* what;
    Bytes bytes;
    int64_t extraFileBytes;  // beyond the bytes given
    bool ok;
    int seconds;
  } cases[] = {
      {"canonical", Riff({{"fmt ", Fmt(176400)}, {"data", tenSeconds}}), 0, true, 10},
      {"odd chunk before fmt", Riff({{"LIST", Bytes(3, 1)}, {"fmt ", Fmt(176400)}, {"data", Bytes(176400, 0)}}), 0, true, 1},
      {"no fmt", Riff({{"data", Bytes(176400, 0)}}), 0, false, 0},
      {"zero byte rate", Riff({{"fmt ", Fmt(0)}, {"data", Bytes(176400, 0)}}), 0, false, 0},
      {"not RIFF", Bytes(64, 'x'), 0, false, 0},
      {"no data chunk", Riff({{"fmt ", Fmt(176400)}}), 0, false, 0},
      // An empty fmt chunk holds no byte rate (the bytes behind it are the next chunk's).
      {"empty fmt", Riff({{"fmt ", Bytes()}, {"data", Bytes(176400, 0)}}), 0, false, 0},
  };
  for (const Case& c : cases) {
    int s = -1;
    EXPECT_EQ(WavSecondsFromBytes(c.bytes.data(), c.bytes.size(), c.bytes.size() + c.extraFileBytes, &s), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.what;
    }
  }
  // A data chunk that claims more than the file holds counts what is there.
  Bytes claim = Riff({{"fmt ", Fmt(176400)}, {"data", Bytes(176400 * 2, 0)}});
  claim[40] = 0xFF;
  claim[41] = 0xFF;
  claim[42] = 0xFF;
  claim[43] = 0x7F;
  int s = -1;
  ASSERT_TRUE(WavSecondsFromBytes(claim.data(), 44, claim.size(), &s));
  EXPECT_EQ(s, 2);
  // A byte rate of 1 under a 4 GiB claim stays a positive count.
  Bytes huge = Riff({{"fmt ", Fmt(1)}, {"data", Bytes(8, 0)}});
  for (int i = 40; i < 44; ++i) huge[i] = 0xFF;
  ASSERT_TRUE(WavSecondsFromBytes(huge.data(), huge.size(), uint64_t(1) << 40, &s));
  EXPECT_EQ(s, INT32_MAX);
  // A file.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteWav(dir / "a.wav", testsupport::RandomPcm(176400 * 3 + 8, 2)));
  EXPECT_TRUE(WavSeconds(dir / "a.wav", &s));
  EXPECT_EQ(s, 3);
  EXPECT_FALSE(WavSeconds(dir / "missing.wav", &s));
}

}  // namespace
