/*
 * Computes where texts go on the cover and how the enlarged preview is cut into printer pages
 * lying side by side. PagesToPrint turns a chosen range into indices of the plan's page list and
 * gives nothing unless PlanCoverPrint has set ok, which happens after all pages are filled in.
 */
#include "app/cover/cover_layout.h"

#include <cstdio>
#include <cstdlib>

namespace cover {

CoverLayout LayoutCover(int w, int /*h*/, int titleHeight, int listHeight, int rows) {
  CoverLayout l;
  const int t = std::abs(titleHeight) * 3 / 2;
  l.title = {5, 5, w, 5 + t};
  const int s = std::abs(listHeight);
  for (int i = 0; i < rows; ++i) {
    // Multiplies before halving so that rounding does not add up: with s = 15 the first three rows
    // start at offsets 0, 22 and 45.
    const int top = 5 + t + (i * s * 3) / 2;
    const int bottom = 5 + t + (s * 3) / 2 + (i * s * 3) / 2;
    l.lines.push_back({5, top, w, bottom});
    if (s < 24) l.times.push_back({w - 5 * s, top, w, bottom});
  }
  return l;
}

PrintPlan PlanCoverPrint(int w, int h, int screenDpiX, int screenDpiY, const PrinterMetrics& printer) {
  PrintPlan plan;
  // The factor is inches per millimetre: 210 mm at 300 dpi give 2480 pixels.
  plan.pw = static_cast<int>(printer.widthMm * printer.dpiX * 0.03937007874015748);
  plan.ph = static_cast<int>(printer.heightMm * printer.dpiY * 0.03937007874015748);
  if (plan.pw <= 0 || plan.ph <= 0 || screenDpiX <= 0 || screenDpiY <= 0 || w <= 0 || h <= 0) return plan;
  plan.sx = static_cast<double>(printer.dpiX) / screenDpiX;
  plan.sy = static_cast<double>(printer.dpiY) / screenDpiY;
  plan.labelX = static_cast<int>(plan.pw * 0.9);
  plan.labelY = static_cast<int>(plan.ph * 0.99);
  // One scale counts the pages and prints every one of them.
  const double ex = plan.sx * kCoverPrintEnlargement;
  const double ey = plan.sy * kCoverPrintEnlargement;
  // Rounds up: 600 columns at scale 4.6875 need 2812.5 pixels, so with pw = 2480 there are two
  // pages.
  plan.pages = static_cast<int>((w * ex + plan.pw - 1.0) / plan.pw);
  if (plan.pages < 1) plan.pages = 1;
  const int perPage = static_cast<int>(plan.pw / ex);
  for (int p = 0; p < plan.pages; ++p) {
    PrintPage pg;
    // Taken from the page number, not from summed widths, so lost fractions do not build up. In
    // that example page two starts at column 529 and takes the remaining 71.
    pg.srcX = static_cast<int>(p * plan.pw / ex);
    pg.dstH = static_cast<int>(h * ey);
    if (p == plan.pages - 1) {
      pg.srcW = w - pg.srcX;
      pg.dstW = static_cast<int>(pg.srcW * ex);
    } else {
      pg.srcW = perPage;
      pg.dstW = plan.pw;
    }
    plan.page.push_back(pg);
  }
  plan.ok = true;
  return plan;
}

std::vector<int> PagesToPrint(const PrintPlan& plan, int fromPage, int toPage) {
  std::vector<int> pages;
  if (!plan.ok) return pages;
  if (fromPage < 1) fromPage = 1;
  // An end below 1 or past the last page means the last page: 2 to 9 of three pages gives 1 and 2.
  // A start past the end gives none.
  if (toPage < 1 || toPage > plan.pages) toPage = plan.pages;
  for (int p = fromPage; p <= toPage; ++p) pages.push_back(p - 1);
  return pages;
}

std::string PageLabel(int page, int pages) {
  char text[48];
  std::snprintf(text, sizeof text, "Page:%d of %d", page, pages);
  return text;
}

}  // namespace cover
