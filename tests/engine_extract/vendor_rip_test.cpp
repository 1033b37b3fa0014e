// Rips through the vendor reader families on the software drive playing
// each family's command set: bit-exact under the reader's own jitter
// setting, under landings of 20 and 300 frames either way, speed and block
// length accepted, and the Q field of 2368-byte reads in the standard layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/drivers/vendor_readers.h"
#include "engine/extract/extract.h"
#include "engine_extract/engine_fixture.h"
#include "engine_extract/swdrive_disc.h"

namespace {

using swtest::Rip;

struct Model {
  const char* product;
  uint8_t classId;
  bool jitterByDefault;
};

const Model kModels[] = {
    {"CD-ROM XM-3401TA", 166, true},  {"CD-ROM XM-5901TA", 167, true},
    {"CD-ROM PX-4XCE", 152, false},   {"CD-ROM PX-40CS", 158, false},
    {"CD-ROM CDU-76S", 160, false},   {"CD-ROM DRM-602X", 144, false},
    {"CD-ROM DR-U10X", 145, true},    {"CD-ROM DRIVE:500", 136, true},
    {"CD-ROM CR-508", 135, false},
};

class VendorRip : public EngineFixture {
 protected:
  Rip RipRange(CCdReader* reader, int32_t first, int32_t count, uint8_t jitterMode) {
    Rip r;
    ExtractSectors(reader, 0, 2352, first, count, Rip::Callback, reinterpret_cast<intptr_t>(&r),
                   jitterMode, 0, 0, 0, 0, 1);
    return r;
  }
  static swdrive::DriveConfig Config(const swtest::Image& im, const Model& m) {
    return swtest::ReaderConfig(im, m.product);
  }
};

TEST_F(VendorRip, ExactPositioningUnderTheReadersOwnSetting) {
  swtest::Image im = swtest::MakeImage("vendor-exact", {75, 400, 26}, 11);
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.product);
    swtest::Bus bus({Config(im, m)}, "AIC78XX");
    CCdReader* reader = bus.Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->m_classId, m.classId);
    EXPECT_EQ((reader->m_capabilities & 0x40) != 0, m.jitterByDefault);
    // The control asks for the maximum before ripping.
    EXPECT_EQ(reader->SetReadSpeed(255, 0), 0);
    for (int t = 1; t <= 3; ++t) {
      SCOPED_TRACE(t);
      Rip r = RipRange(reader, im.Start(t), im.Length(t), JITTER_BY_READER);
      ASSERT_TRUE(r.bytes == im.Sectors(im.Start(t), im.Length(t)));
    }
    // Data reading is set back after the rip, through the family's own form.
    EXPECT_EQ(reader->m_readSectorType, 1);
    EXPECT_EQ(reader->m_readBlockSize, 2048);
  }
}

TEST_F(VendorRip, LandingsOf20And300Frames) {
  swtest::Image im = swtest::MakeImage("vendor-landing", {500}, 12);
  const std::vector<std::vector<int>> landings = {
      {0, 20, 0, -20, 0}, {0, -20, 20, 0}, {0, 300, 0, -300, 0}, {0, -300, 300, 0, 0}};
  for (const Model& m : kModels) {
    for (const std::vector<int>& landing : landings) {
      SCOPED_TRACE(testing::Message() << m.product << " landing " << landing[1] << "," << landing[2]);
      swdrive::DriveConfig cfg = Config(im, m);
      cfg.faults.landing = landing;
      cfg.faults.landing.resize(64, 0);
      swtest::Bus bus({cfg}, "AIC78XX");
      CCdReader* reader = bus.Reader();
      ASSERT_NE(reader, nullptr);
      // Corrected when the reader corrects by default, and whenever asked to.
      for (uint8_t mode : {JITTER_BY_READER, JITTER_ON}) {
        if (mode == JITTER_BY_READER && !m.jitterByDefault) continue;
        Rip r = RipRange(reader, 150, 300, mode);
        ASSERT_TRUE(r.bytes == im.Sectors(150, 300)) << "mode " << int(mode);
      }
    }
  }
}

// 2368-byte reads hand out the Q field in the standard layout once the
// family's fix-up ran, equal to what an MMC reader returns for the disc.
TEST_F(VendorRip, QFieldMatchesTheMmcReader) {
  swtest::Image im = swtest::MakeImage("vendor-q", {40, 40}, 13);
  std::vector<uint8_t> want(5 * 2368);
  {
    swtest::Bus bus({swtest::ReaderConfig(im)});
    CCdReader* mmc = bus.Reader();
    ASSERT_NE(mmc, nullptr);
    ASSERT_EQ(mmc->SetReadParametersChecked(0, 2368, false), 0);
    ASSERT_EQ(mmc->ReadAudioChecked(want.data(), 2368, 5, 38, false), 0);
  }
  for (const Model& m : kModels) {
    if (m.classId == 136 || m.classId == 135) continue;  // 0xD4 reads 2352-byte blocks only
    SCOPED_TRACE(m.product);
    swtest::Bus bus({Config(im, m)}, "AIC78XX");
    CCdReader* reader = bus.Reader();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> got(5 * 2368, 0xEE);
    ASSERT_EQ(reader->SetReadParametersChecked(0, 2368, false), 0);
    ASSERT_EQ(reader->ReadAudioChecked(got.data(), 2368, 5, 38, false), 0);
    for (int s = 0; s < 5; ++s) {
      SCOPED_TRACE(s);
      const uint8_t* g = got.data() + s * 2368;
      const uint8_t* w = want.data() + s * 2368;
      EXPECT_TRUE(std::equal(g, g + 2352, w));
      // Control/ADR, track, index, times: the first ten Q bytes.
      EXPECT_EQ(std::vector<uint8_t>(g + 2352, g + 2362), std::vector<uint8_t>(w + 2352, w + 2362));
    }
  }
}

// The families refuse what their drives cannot do, before any command.
TEST_F(VendorRip, UnsupportedReadsFailCleanly) {
  swtest::Image im = swtest::MakeImage("vendor-refuse", {40}, 14);
  for (const char* product : {"CD-ROM DRIVE:500", "CD-ROM CR-508"}) {
    SCOPED_TRACE(product);
    swtest::Bus bus({swtest::ReaderConfig(im, product)}, "AIC78XX");
    CCdReader* reader = bus.Reader();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> b(2368 * 2);
    EXPECT_EQ(reader->ReadAudioSectors(b.data(), 2368, 2, 0), -143);
    EXPECT_EQ(reader->ReadAudioSectors(b.data(), 2352, 2, 0), 0);
  }
}

}  // namespace
