// Where the cover's texts go in the preview, and how the preview's pixels
// are spread over printer pages: pure arithmetic, no drawing.
#pragma once

#include <string>
#include <vector>

namespace cover {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Box& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

struct CoverLayout {
  Box title;                // drawn at its top-left, clipped to it
  std::vector<Box> lines;   // one per song row
  std::vector<Box> times;   // one per song row when shown, else empty
};

// w x h preview; font heights as in the font records (the sign is ignored).
CoverLayout LayoutCover(int w, int h, int titleHeight, int listHeight, int rows);

struct PrinterMetrics {
  int widthMm = 0, heightMm = 0;  // printable area
  int dpiX = 0, dpiY = 0;
};

struct PrintPage {
  int srcX = 0, srcW = 0;  // columns of the preview
  int dstW = 0, dstH = 0;  // printer pixels, at the page's top-left corner
};

// The preview is enlarged by the resolution ratio and then by half again.
constexpr double kCoverPrintEnlargement = 1.5;

struct PrintPlan {
  bool ok = false;  // false: no usable printer metrics, nothing to print
  int pw = 0, ph = 0;
  double sx = 0, sy = 0;  // printer / screen resolution
  int labelX = 0, labelY = 0;
  int pages = 0;
  std::vector<PrintPage> page;  // all pages, 0 to pages - 1
};

// w x h preview pixels at the screen's resolution onto the printer.
PrintPlan PlanCoverPrint(int w, int h, int screenDpiX, int screenDpiY, const PrinterMetrics& printer);

// The pages (0-based) to print for a chosen range from..to (1-based),
// held within the plan's pages.
std::vector<int> PagesToPrint(const PrintPlan& plan, int fromPage, int toPage);

// "Page:%d of %d".
std::string PageLabel(int page, int pages);

}  // namespace cover
