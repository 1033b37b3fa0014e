// Skin description files: the five images of "Screen" and the element lines
// of "BUTTONINFO", "TEXTINFO", "TRACKBARINFO" and "PROGRESSINFO"; the helpers
// that split the lines and turn a mask picture into a window region.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SkinRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const SkinRect&) const = default;
};

// Cuts the next comma-separated field off `value`: the field as written (at
// most 255 characters), the rest without its outer blanks. Without a comma
// the field is the whole value, which stays as it is.
std::string NextToken(std::string& value);
// Four fields x, y, w, h read with the C library's decimal rules.
SkinRect ParseRect(std::string& value);
// The folder of the path made absolute against the current directory, with
// exactly one '/' at its end.
std::string GetPathFolder(const std::string& path);

// Debug output of the skin code (standard error by default).
void SkinDebug(const std::string& line);
void SetSkinDebugSink(std::function<void(const std::string&)> sink);

struct SkinButtonLine {
  std::string name;
  SkinRect rect;
  std::string tooltip;
  bool fixedLook = false;  // Flag beginning with 'T'
};
struct SkinTextLine {
  std::string name;
  std::string fontFace;  // at most 31 characters
  bool bold = false;     // weight 700
  bool italic = false;   // Italic field beginning with 'F'
  int size = 0;          // character cell height in pixels
  uint32_t colour = 0;   // 0x00BBGGRR
  SkinRect rect;
  std::string text;
};
struct SkinTrackbarLine {
  std::string name;
  std::string thumb, thumbPressed;  // full paths
  SkinRect rect;
  bool horizontal = false;
  int position = 0;
};
struct SkinProgressLine {
  std::string name;
  std::string tooltip;
  SkinRect rect;
  bool fillAlongHeight = false;  // Orientation beginning with 'H'
};

struct SkinDescription {
  std::string folder;  // with '/' at its end
  std::string main, mask, over, down, disabled;  // full paths
  std::vector<SkinButtonLine> buttons;
  std::vector<SkinTextLine> texts;
  std::vector<SkinTrackbarLine> trackbars;
  std::vector<SkinProgressLine> progressBars;
};

// Reads the file (which must exist). Keys "1" to n are read, n being the
// number of keys of the section; empty values are skipped. A line whose
// coordinate fields are not numbers is skipped with a debug line.
SkinDescription ReadSkinDescription(const std::string& skinPath);

// A picture as 0xAARRGGBB pixels, rows from the top.
struct SkinImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  bool IsNull() const { return width <= 0 || height <= 0; }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// Whether the rectangle lies within a picture of that size (and is not
// inverted).
bool RectInside(const SkinRect& r, int width, int height);

// The opaque runs of a mask: every run of pixels in a row that are not of
// the key colour (each channel within [key, min(255, key + tolerance)])
// becomes one rectangle one pixel high. Colours are 0x00BBGGRR. The runs are
// gathered in batches of at most 2000 and the room grows by 100.
struct SkinRegion {
  std::vector<SkinRect> rects;
  int flushes = 0;  // batches turned into a region
  int room = 0;     // rectangles the data block has room for at the end
  size_t DataBytes() const { return 32 + 16 * static_cast<size_t>(room); }
  bool Contains(int x, int y) const;
};
std::optional<SkinRegion> RegionFromBitmap(const SkinImage& bitmap, uint32_t keyColour, uint32_t tolerance);
