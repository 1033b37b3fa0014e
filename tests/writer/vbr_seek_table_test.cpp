// VBR seek table: header-frame size, thinning, entries at frame starts.
#include <gtest/gtest.h>

#include "writer/cenc_harness.h"
#include "writer/vbr_seek_table.h"

using namespace writertest;

TEST(VbrSeekTable, HeaderFrameSizes) {
  struct Case {
    int rate, bytes, spf;
  };
  // The smallest frame above 458 bytes: 160 kbit/s at 44100 Hz (522 bytes).
  const Case cases[] = {{44100, 522, 1152}, {48000, 480, 1152}, {32000, 504, 1152}, {22050, 470, 576},
                        {16000, 504, 576},  {8000, 504, 576}};
  for (const Case& c : cases) {
    CVbrSeekTable* t = CreateVbrSeekTable(15, c.rate, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetHeaderBytes(), c.bytes) << c.rate;
    EXPECT_EQ(t->SamplesPerFrame(), c.spf);
    EXPECT_EQ(t->Quality(), 100);
    VbrSeekTableSetStreamInfo(t, 1201, 40);
    EXPECT_EQ(t->Delay(), 1201 + c.spf);
    EXPECT_EQ(t->Quality(), 40);
    DeleteVbrSeekTable(t);
  }
  EXPECT_EQ(CreateVbrSeekTable(15, 44000, 2), nullptr);
  EXPECT_EQ(CreateVbrSeekTable(0, 44100, 2), nullptr);
  EXPECT_EQ(CreateVbrSeekTable(15, 44100, 3), nullptr);
  DeleteVbrSeekTable(nullptr);
  VbrSeekTableAddFrame(nullptr, 0, 0);
  VbrSeekTableSetStreamInfo(nullptr, 0, 0);
}

TEST(VbrSeekTable, ThinningKeepsEvenSpacing) {
  CVbrSeekTable* t = CreateVbrSeekTable(15, 44100, 2);
  ASSERT_NE(t, nullptr);
  const uint32_t h = static_cast<uint32_t>(t->GetHeaderBytes());
  // Frames of 100 bytes: frame k starts at h + 100 k.
  uint32_t total = 0;
  for (int k = 0; k < 199; ++k, total += 100) VbrSeekTableAddFrame(t, total, 100);
  const CVbrFramePositions& p = t->Positions();
  EXPECT_EQ(p.Count(), 200);
  EXPECT_EQ(p.Step(), 2);
  EXPECT_EQ(p.Entry(0), 0u);
  EXPECT_EQ(p.Entry(1), h);
  EXPECT_EQ(p.Entry(199), h + 198 * 100);
  // Up to 300 entries come every second frame, then the list is thinned.
  for (int k = 199; k < 399; ++k, total += 100) VbrSeekTableAddFrame(t, total, 100);
  EXPECT_EQ(p.Count(), 200);
  EXPECT_EQ(p.Step(), 4);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(p.Entry(i), i == 0 ? 0u : h + (2 * i - 1) * 100u) << i;
  for (int k = 399; k < 5000; ++k, total += 100) VbrSeekTableAddFrame(t, total, 77);
  EXPECT_LE(p.Count(), 300);
  EXPECT_EQ(p.Entry(0), 0u);
  EXPECT_EQ(t->LastFrameSize(), 77);
  // Evenly spaced up to entry 200; entries after it come at the new step.
  const uint32_t spacing = p.Entry(2) - p.Entry(1);
  for (int i = 2; i < p.Count(); ++i) EXPECT_EQ(p.Entry(i) - p.Entry(i - 1), i <= 200 ? spacing : 2 * spacing) << i;
  EXPECT_EQ(spacing, static_cast<uint32_t>(p.Step() / 2 * 100));
  DeleteVbrSeekTable(t);
}

TEST(VbrSeekTable, EntriesPointAtFrameStartsOfAStream) {
  CencParams params = Params(44100, 2, 0);
  params.vbr = 1;
  params.vbrQuality = 60;
  params.noIntensity = 1;
  const Encoded e = EncodeAll(params, Program(44100, 2, 8.0));
  ASSERT_EQ(e.encodeError, 0);
  CVbrSeekTable* t = CreateVbrSeekTable(15, 44100, 2);
  ASSERT_NE(t, nullptr);
  uint32_t total = 0;
  for (int size : e.frameSizes) {
    VbrSeekTableAddFrame(t, total, size);
    total += static_cast<uint32_t>(size);
  }
  // Frame starts from the headers of the stream, as the file would hold it
  // behind a header frame.
  std::vector<uint32_t> starts;
  for (size_t pos = 0; pos + 4 <= e.bytes.size();) {
    ASSERT_EQ(e.bytes[pos], 0xFF);
    starts.push_back(static_cast<uint32_t>(pos) + static_cast<uint32_t>(t->GetHeaderBytes()));
    const int index = e.bytes[pos + 2] >> 4;
    pos += static_cast<size_t>(144 * CencBitrateOfIndex(0, index) / 44100);
  }
  const CVbrFramePositions& p = t->Positions();
  ASSERT_GT(p.Count(), 100);
  EXPECT_EQ(p.Entry(0), 0u);
  for (int i = 1; i < p.Count(); ++i)
    EXPECT_TRUE(std::find(starts.begin(), starts.end(), p.Entry(i)) != starts.end()) << i;
  DeleteVbrSeekTable(t);
}
