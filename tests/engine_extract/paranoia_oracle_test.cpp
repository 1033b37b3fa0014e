// The engine's WAV rip of each track equals cd-paranoia's rip of the same
// disc image, byte for byte (header included), while the drive lands late.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/support.h"
#include "engine/core/audio_file.h"
#include "engine/core/file_ops.h"
#include "engine/extract/extract.h"
#include "engine_extract/swdrive_disc.h"

namespace {

// Builds a disc image of random audio, rips each of its four tracks to a WAV file through the
// software drive and again with cd-paranoia, then reads both files back and compares them. Both
// rips work from the same cue and bin, so they must agree in the header and every sample.
std::vector<uint8_t> ReadAll(const std::string& path) { return testsupport::ReadFileBytes(path); }

TEST(ParanoiaOracle, TrackRipsEqualCdParanoia) {
  REQUIRE_TOOL("cd-paranoia");
  swtest::Image im = swtest::MakeImage("paranoia", {300, 451, 137, 28}, 11);
  swdrive::DriveConfig cfg = swtest::ReaderConfig(im);
  // The first landing is exact, because the first read has no earlier sector to be aligned
  // against.
  cfg.faults.landing = {0, 15, 7, 20, 2, 0, 11};
  for (int track = 1; track <= 4; ++track) {
    SCOPED_TRACE(track);
    const std::string mine = im.dir + "/engine" + std::to_string(track) + ".wav";
    const std::string theirs = im.dir + "/paranoia" + std::to_string(track) + ".wav";
    {
      // A new bus for each track starts the landing script from its first entry again.
      swtest::Bus bus({cfg});
      HANDLE f = CreateFileForWrite(mine.c_str());
      ASSERT_NE(f, nullptr);
      uint8_t header[44];
      BuildWaveHeader(header, static_cast<uint32_t>(im.Length(track)) * 2352);
      ASSERT_TRUE(WriteFileBytes(f, header, sizeof header));
      ExtractToFile(bus.Reader(), f, 0, 2352, im.Start(track), im.Length(track), JITTER_ON, 0, 0,
                    0, 0);
      CloseFileHandle(f);
    }
    const std::string cmd = "cd '" + im.dir + "' && timeout 120 cd-paranoia -q -d disc.cue " +
                            std::to_string(track) + " '" + theirs + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> a = ReadAll(mine), b = ReadAll(theirs);
    // Header plus audio: track 4 has 28 sectors, so 44 + 28 x 2352 = 65900 bytes.
    ASSERT_EQ(a.size(), 44u + size_t(im.Length(track)) * 2352);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

}  // namespace
