// The MP3 track source over a Layer I compliance stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoding/mp3source/mp3_file_source.h"
#include "engine/core/audio_file.h"
#include "engine/core/mp3_seam.h"
#include "engine/engine.h"
#include "support/mp3_files.h"

namespace {

TEST(Mp3Source, LayerIFramesGiveTheirOwn1536Bytes) {
  const std::string dir = std::string(CORVANE_SHARED_DIR) + "/testdata/mpeg-conformance/";
  const std::string stream = dir + "l1-fl2.bit";
  const std::vector<uint8_t> ref_bytes = scan_test::read_all(dir + "l1-fl2.pcm");
  ASSERT_FALSE(ref_bytes.empty());
  const int16_t* ref = reinterpret_cast<const int16_t*>(ref_bytes.data());
  // The probe counts Layer I frames at 384 samples.
  RegisterMp3Decoding();
  int64_t offset = -1, length = -1;
  ASSERT_EQ(ProbeAudioFile(stream.c_str(), FILE_KIND_MP3, &offset, &length), 0);
  RegisterMp3Support(nullptr);
  ASSERT_EQ(length, 49 * 1536);  // all 49 frames
  // The loop below indexes ref up to got.size().
  ASSERT_LE(static_cast<size_t>(length), ref_bytes.size());
  CMp3FileSource s(stream.c_str(), 0, length);
  std::vector<int16_t> got(static_cast<size_t>(length) / 2);
  ASSERT_EQ(s.Read(got.data(), static_cast<uint32_t>(length)), 1);
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - ref[i]));
  EXPECT_LE(worst, 2);
}

}  // namespace
