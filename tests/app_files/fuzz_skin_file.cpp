// libFuzzer target: skin description files of arbitrary contents, and the
// mask region of a picture made from the same bytes.
#include "app/core/skin_file.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::FuzzInputFile file("fuzz_skin_file.INI");
  // The comma expression installs the empty sink once, on the first input, as a side effect of
  // initialising the static.
  static const bool quiet = (SetSkinDebugSink([](const std::string&) {}), true);
  (void)quiet;
  if (!file.Write(data, size)) return 0;
  const SkinDescription d = ReadSkinDescription(file.path);
  for (const SkinTextLine& t : d.texts) {
    if (t.fontFace.size() > 31 || t.name.size() > 255) __builtin_trap();
  }
  SkinImage image;
  image.width = size > 0 ? 1 + data[0] % 16 : 0;
  // Whole rows only. With 110 bytes and a first byte of 4, the width is 5 and the height 110 / 4 /
  // 5 = 5; the loop then stops at 25 pixels though the bytes would give 27. Inputs under 4 bytes
  // have height 0.
  image.height = image.width > 0 ? static_cast<int>(size / 4 / static_cast<size_t>(image.width)) : 0;
  for (size_t i = 0; i + 3 < size && image.pixels.size() < static_cast<size_t>(image.width * image.height); i += 4) {
    image.pixels.push_back(uint32_t{data[i]} << 24 | uint32_t{data[i + 1]} << 16 | uint32_t{data[i + 2]} << 8 | data[i + 3]);
  }
  if (const std::optional<SkinRegion> r = RegionFromBitmap(image, 0xFFFFFF, 0x101010)) {
    for (const SkinRect& rect : r->rects) {
      if (!RectInside(rect, image.width, image.height)) __builtin_trap();
    }
  }
  return 0;
}
