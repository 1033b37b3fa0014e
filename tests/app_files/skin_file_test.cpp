// Skin description files: field splitting, rectangles, the skin folder,
// the element sections and mask regions.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/core/skin_file.h"
#include "support/support.h"

namespace {

using testsupport::TempDir;

TEST(SkinFile, NextToken) {
  const struct {
    const char* value;
    const char* field;
    // This is what stays in the string after the call. Without a comma the string is left as it
    // was, so a further call returns the same field again. With one, the rest loses the blanks at
    // both ends while the field keeps its own.
    const char* rest;
  } cases[] = {
      {"first, second", "first", "second"},
      {"name ,10", "name ", "10"},
      {"whole", "whole", "whole"},
      {" kept blanks ", " kept blanks ", " kept blanks "},
      {"a,\t b ,c  ", "a", "b ,c"},
      {",x", "", "x"},
      {"a,", "a", ""},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    EXPECT_EQ(NextToken(v), c.field) << c.value;
    EXPECT_EQ(v, c.rest) << c.value;
  }
  // The field is cut to 255 characters but the string still moves on to behind the comma, so an
  // overlong field does not spoil the ones after it.
  std::string longField = std::string(300, 'x') + ",y";
  EXPECT_EQ(NextToken(longField), std::string(255, 'x'));
  EXPECT_EQ(longField, "y");
}

TEST(SkinFile, ParseRectAndFolder) {
  // The four fields are left, top, width and height, while SkinRect holds the right and bottom
  // edges: 10 + 30 = 40 and 20 + 40 = 60. The call uses up these fields and leaves the string at
  // the next one.
  std::string v = "10, 20, 30, 40, rest";
  EXPECT_EQ(ParseRect(v), (SkinRect{10, 20, 40, 60}));
  EXPECT_EQ(v, "rest");
  // A relative path is completed with the working folder, so the expected text has to be built at
  // run time. Each result keeps its final slash, and file names can be appended directly.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(GetPathFolder("Skin/Skin.INI"), std::string(cwd) + "/Skin/");
  EXPECT_EQ(GetPathFolder("/opt/Prog/Skin/PlayerSkin.INI"), "/opt/Prog/Skin/");
  EXPECT_EQ(GetPathFolder("/Skin.INI"), "/");
}

class SkinDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is set outside this object and holds a pointer to it. TearDown must take it back,
    // or a later debug line would be written into a fixture that no longer exists.
    SetSkinDebugSink([this](const std::string& line) { debug.push_back(line); });
  }
  void TearDown() override { SetSkinDebugSink(nullptr); }
  // The elements' file names are resolved against the folder of the description, so the expected
  // paths in the tests start with the path of the fixture's folder.
  SkinDescription Read(const std::string& text) {
    const std::string path = dir / "Skin.INI";
    EXPECT_TRUE(testsupport::WriteFileText(path, text));
    return ReadSkinDescription(path);
  }
  TempDir dir;
  std::vector<std::string> debug;
};

TEST_F(SkinDescriptionTest, ScreenImagesAndTheirDefaults) {
  const SkinDescription d = Read("[Screen]\nMain=main.bmp\nOver=sub/over.bmp\nDisabled=\n");
  const std::string f = dir.path() + "/";
  EXPECT_EQ(d.folder, f);
  EXPECT_EQ(d.main, f + "main.bmp");
  // A missing key and an empty one differ. Mask and Down are not in the file and fall back to the
  // main image, while the empty Disabled is joined to the folder and gives the folder alone.
  EXPECT_EQ(d.mask, f + "main.bmp");
  EXPECT_EQ(d.over, f + "sub/over.bmp");
  EXPECT_EQ(d.down, f + "main.bmp");
  EXPECT_EQ(d.disabled, f) << "an empty value names the folder";
}

TEST_F(SkinDescriptionTest, ButtonKeysAreCountedAndReadFromOne) {
  const SkinDescription d = Read(
      "[BUTTONINFO]\n1=B_ONE, 1, 2, 3, 4, Tip one, F\n2=name, 10, 20, 30, 40\n4=B_FOUR,0,0,1,1,x,T\n");
  // The section has three keys, so the numbers 1 to 3 are asked for. Number 3 does not exist and 4
  // is beyond the count, which leaves two buttons.
  ASSERT_EQ(d.buttons.size(), 2u);
  EXPECT_EQ(d.buttons[0].name, "B_ONE");
  EXPECT_EQ(d.buttons[0].rect, (SkinRect{1, 2, 4, 6}));
  EXPECT_EQ(d.buttons[0].tooltip, "Tip one");
  EXPECT_FALSE(d.buttons[0].fixedLook);
  EXPECT_EQ(d.buttons[1].rect, (SkinRect{10, 20, 40, 60}));
  // After the fourth number no comma is left, so NextToken hands out "40" once more for the
  // tooltip and again for the look, which is not true for such a text.
  EXPECT_EQ(d.buttons[1].tooltip, "40") << "the last field repeats";
  EXPECT_FALSE(d.buttons[1].fixedLook);
}

TEST_F(SkinDescriptionTest, FieldsOfEachSection) {
  const SkinDescription d = Read(
      "[BUTTONINFO]\n1=FIX ,0,0,5,5,tip,True\n"
      "[TEXTINFO]\n1=T1, DejaVu Sans, T, T, 14, 16711680, 5, 6, 100, 20, Hello, x\n"
      "2=T2, Face, F, F, 9, 255, 1, 1, 2, 2, Text with blanks , x\n"
      "[TRACKBARINFO]\n1=VOL, thumb.bmp, thumb2.bmp, 1, 2, 50, 10, H, 30, x\n2=V, a, b, 1, 1, 1, 1, V, 7\n"
      "[PROGRESSINFO]\n1=POS, Position, 0, 100, 200, 8, H\n2=P2, t, 0, 0, 1, 1, V\n");
  ASSERT_EQ(d.buttons.size(), 1u);
  EXPECT_EQ(d.buttons[0].name, "FIX ") << "the blank before the comma stays";
  EXPECT_TRUE(d.buttons[0].fixedLook);
  ASSERT_EQ(d.texts.size(), 2u);
  EXPECT_EQ(d.texts[0].fontFace, "DejaVu Sans");
  EXPECT_TRUE(d.texts[0].bold);
  // The italic field works the other way round from the bold field beside it: T clears it and F
  // sets it. Skin files depend on this, so the two must not be read alike.
  EXPECT_FALSE(d.texts[0].italic) << "'T' gives upright letters";
  EXPECT_EQ(d.texts[0].size, 14);
  // The colour is a decimal number: 16711680 = 255 x 65536 = 0xFF0000.
  EXPECT_EQ(d.texts[0].colour, 0xFF0000u);
  EXPECT_EQ(d.texts[0].rect, (SkinRect{5, 6, 105, 26}));
  EXPECT_EQ(d.texts[0].text, "Hello");
  EXPECT_FALSE(d.texts[1].bold);
  EXPECT_TRUE(d.texts[1].italic);
  EXPECT_EQ(d.texts[1].colour, 255u);
  // The last blank survives only because a field follows. At the end of the line it would be
  // trimmed with the rest of the string, as NextToken does with "c  ".
  EXPECT_EQ(d.texts[1].text, "Text with blanks ");
  ASSERT_EQ(d.trackbars.size(), 2u);
  EXPECT_EQ(d.trackbars[0].thumb, dir.path() + "/thumb.bmp");
  EXPECT_EQ(d.trackbars[0].thumbPressed, dir.path() + "/thumb2.bmp");
  EXPECT_TRUE(d.trackbars[0].horizontal);
  EXPECT_EQ(d.trackbars[0].position, 30);
  EXPECT_FALSE(d.trackbars[1].horizontal);
  // Here the position is the last field of the line, in the first trackbar another one follows.
  // Both forms have to be read.
  EXPECT_EQ(d.trackbars[1].position, 7);
  ASSERT_EQ(d.progressBars.size(), 2u);
  EXPECT_EQ(d.progressBars[0].tooltip, "Position");
  EXPECT_EQ(d.progressBars[0].rect, (SkinRect{0, 100, 200, 108}));
  // H sets this flag and V clears it, although in a trackbar H stands for horizontal. The letter
  // has its own meaning in each section.
  EXPECT_TRUE(d.progressBars[0].fillAlongHeight);
  EXPECT_FALSE(d.progressBars[1].fillAlongHeight);
  EXPECT_TRUE(debug.empty());
}

TEST_F(SkinDescriptionTest, LinesWithoutNumbersAreSkippedWithADebugLine) {
  const SkinDescription d = Read(
      "[BUTTONINFO]\n1=ONLY_NAME\n2=B, x, 1, 2, 3\n3=OK, 1, 2, 3, 4\n4=C, 99999999999, 1, 2147483647, 1\n"
      "[TEXTINFO]\n1=T, f, F, F, 9, 0, a, b, c, d\n");
  // Button 1 has no numbers, button 2 has "x" for one, and the left edge of button 4 does not fit
  // into an int. Only the third is kept and moves up to index 0.
  ASSERT_EQ(d.buttons.size(), 1u);
  EXPECT_EQ(d.buttons[0].name, "OK");
  EXPECT_TRUE(d.texts.empty());
  // One line for each element left out: buttons 1, 2 and 4 and the text. The first names the
  // section and the key, so the place in the skin file can be found.
  ASSERT_EQ(debug.size(), 4u);
  EXPECT_NE(debug[0].find("[BUTTONINFO] 1"), std::string::npos) << debug[0];
}

SkinImage Mask(int w, int h, uint32_t fill) {
  SkinImage m;
  m.width = w;
  m.height = h;
  // The pixels lie row by row, so (x, y) is at y * w + x, which the tests use to set single ones.
  // The cast comes before the multiplication so that the product is not formed as an int.
  m.pixels.assign(static_cast<size_t>(w) * h, fill);
  return m;
}

TEST(SkinRegion, RunsPerRow) {
  SkinImage m = Mask(12, 3, 0xFFFFFFFFu);
  // Right and bottom edges are exclusive, so the run of pixels 3 to 9 becomes {3, 0, 10, 1}.
  for (int x = 3; x <= 9; ++x) m.pixels[x] = 0xFF000000u;
  for (int x = 0; x < 12; ++x) m.pixels[12 + x] = 0xFF102030u;
  m.pixels[2 * 12 + 0] = 0xFFFEFFFFu;  // (254, 255, 255) is inside
  // This run touches the right edge and has no key pixel after it, so it must be closed by the end
  // of the row.
  m.pixels[2 * 12 + 11] = 0xFF00FF00u;
  const std::optional<SkinRegion> r = RegionFromBitmap(m, 0xFFFFFF, 0x101010);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rects, (std::vector<SkinRect>{{3, 0, 10, 1}, {0, 1, 12, 2}, {0, 2, 1, 3}, {11, 2, 12, 3}}));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Each pixel is compared with the mask itself, without the alpha byte, so a wrong rectangle
      // shows up even if the list above were changed along with it.
      EXPECT_EQ(r->Contains(x, y), (m.At(x, y) & 0xFFFFFF) != 0xFFFFFF) << x << "," << y;
    }
  }
  // An image without pixels gives no region at all, unlike an all-white one, which gives a region
  // without rectangles.
  EXPECT_FALSE(RegionFromBitmap(SkinImage{}, 0xFFFFFF, 0x101010));
}

TEST(SkinRegion, ToleranceCountsUpFromTheKey) {
  // Key (240, 240, 240): every pixel with all three channels in 240..255 is out.
  const struct {
    uint32_t argb;
    // A pixel is cut out only if all three channels are in the range. The last three rows each
    // have one channel at 239, a step below the key, and that is enough to keep the pixel.
    bool inside;
  } cases[] = {{0xFFF0F0F0u, false}, {0xFFFFFFFFu, false}, {0xFFF0FFF5u, false},
               {0xFFEFF0F0u, true},  {0xFFF0EFF0u, true},  {0xFFF0F0EFu, true}};
  for (const auto& c : cases) {
    // 0xF0 + 0x10 would be 256, so the upper end of each channel has to stop at 255 and not wrap
    // round to 0.
    const std::optional<SkinRegion> r = RegionFromBitmap(Mask(1, 1, c.argb), 0xF0F0F0, 0x101010);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Contains(0, 0), c.inside) << std::hex << c.argb;
  }
}

TEST(SkinRegion, BatchesAndRoom) {
  // 2000 runs: one flush at the 2000th rectangle and a last one without any.
  SkinImage m = Mask(4000, 1, 0xFFFFFFFFu);
  // Every second pixel is black, so no two runs can join and the row gives 2000 rectangles of one
  // pixel.
  for (int x = 0; x < 4000; x += 2) m.pixels[x] = 0xFF000000u;
  std::optional<SkinRegion> r = RegionFromBitmap(m, 0xFFFFFF, 0x101010);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rects.size(), 2000u);
  EXPECT_EQ(r->flushes, 2);
  // The room grows in steps of 100 and is just filled here: no further block is added until a
  // rectangle needs it.
  EXPECT_EQ(r->room, 2000);
  for (int x = 0; x < 4000; ++x) ASSERT_EQ(r->Contains(x, 0), x % 2 == 0) << x;
  // The 101st rectangle grows the block to room for 200.
  r = RegionFromBitmap(Mask(1, 101, 0xFF000000u), 0xFFFFFF, 0x101010);
  // A mask one pixel wide gives one rectangle for each of its 101 rows, since runs in neighbouring
  // rows are not joined.
  EXPECT_EQ(r->room, 200);
  // The size follows the room and not the rectangles in use: 32 bytes of header and 200 x 16 make
  // 3232, though only 101 are filled. With 100 rectangles it is 32 + 1600 = 1632.
  EXPECT_EQ(r->DataBytes(), 3232u);
  r = RegionFromBitmap(Mask(1, 100, 0xFF000000u), 0xFFFFFF, 0x101010);
  EXPECT_EQ(r->DataBytes(), 1632u);
  // All white: a region without rectangles.
  r = RegionFromBitmap(Mask(5, 5, 0xFFFFFFFFu), 0xFFFFFF, 0x101010);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rects.empty());
  // The last flush takes place even with nothing in the batch, which is how an all-white mask
  // still gets its empty region.
  EXPECT_EQ(r->flushes, 1);
}

}  // namespace
