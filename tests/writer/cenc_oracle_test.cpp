// Streams of the compact encoder decoded by the outside decoders.
#include <gtest/gtest.h>

#include "support/support.h"
#include "writer/cenc_harness.h"

using namespace writertest;

TEST(CencOracle, Smoke) {
  REQUIRE_TOOL("ffmpeg");
  testsupport::TempDir dir;
  const auto pcm = Program(44100, 2, 3.0);
  const Encoded e = EncodeAll(Params(44100, 2, 128000), pcm);
  ASSERT_EQ(e.createResult, 0);
  ASSERT_EQ(e.encodeError, 0);
  const std::string path = dir / "a.mp3";
  testsupport::WriteFileBytes(path, e.bytes.data(), e.bytes.size());
  testsupport::WriteFileBytes("/tmp/cenc_smoke.mp3", e.bytes.data(), e.bytes.size());
  EXPECT_EQ(OracleComplaints(path), "");
}
