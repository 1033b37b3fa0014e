// The cover's layout and print plan as arithmetic, its drawing into an
// image, the dialog's choices, and real prints into PDF files read back with
// pdfinfo and pdftoppm.
#include <gtest/gtest.h>

#include <QPageSize>
#include <QPainter>
#include <sstream>

#include "app/cover/cover_print_dlg.h"
#include "app/cover/font_color_dlg.h"
#include "support/support.h"

using namespace cover;

namespace {

player::SongRows ThreeSongs() {
  return {{"/a.mp3", "Alpha", "03:25", "1. Alpha - Ann"},
          {"/b.wav", "Beta", "04:10", "2. Beta - Bob"},
          {"/c.mp3", "Gamma", "02:01", "3. Gamma - Cid"}};
}

// Counts the pixels of the colour inside the box.
int CountColour(const QImage& img, const QRect& box, QRgb colour) {
  // QRect's right and bottom are the last pixels inside the box, hence the <= in both loops. Alpha
  // is masked out, as RGB32 images and qRgb values may only differ there. The box must lie within
  // the image.
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

}  // namespace

TEST(CoverLayout, TitleLinesAndTimes) {
  const CoverLayout l = LayoutCover(280, 280, 24, 12, 3);
  // Each line is one and a half times its font height: the title goes from 5 to 5 + 24 x 1.5 = 41,
  // and every list line adds 12 x 1.5 = 18, so the third ends at 95.
  EXPECT_EQ(l.title, (Box{5, 5, 280, 41}));
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_EQ(l.lines[0], (Box{5, 41, 280, 59}));
  EXPECT_EQ(l.lines[2], (Box{5, 77, 280, 95}));
  ASSERT_EQ(l.times.size(), 3u);
  // The times share the height of their line and take the last 60 columns, from 280 - 60 = 220.
  EXPECT_EQ(l.times[1], (Box{220, 59, 280, 77}));
  // Negative heights count as their size; a list font of 24 or more has no times.
  const CoverLayout big = LayoutCover(280, 280, -24, -24, 2);
  EXPECT_EQ(big.title, l.title);
  // With a list font of 24 a line is 36 high, so the second one runs from 41 + 36 = 77 to 113.
  EXPECT_EQ(big.lines[1], (Box{5, 77, 280, 113}));
  EXPECT_TRUE(big.times.empty());
  // 23 is the largest list font that still has its times.
  EXPECT_EQ(LayoutCover(280, 280, 24, 23, 1).times.size(), 1u);
}

TEST(CoverPrintPlan, PagesAndScales) {
  struct Case {
    const char* name;
    int w;
    // The values are the page's width and height in millimetres and the dots per inch across and
    // down. 210 / 25.4 x 600 = 4960.6 gives the 4960 expected for pw, and 50 mm give 1181.
    PrinterMetrics printer;
    bool ok;
    // On the narrow page the last part starts at column 2 x 1181 / 9.375 = 251.9, so 251. That
    // leaves 280 - 251 = 29 columns, which become 29 x 9.375 = 271.8, so 271 printer pixels.
    int pw, pages, lastSrcX, lastSrcW, lastDstW, dstH;
  } cases[] = {
      // 280 x 6.25 x 1.5 = 2625 printer pixels: one A4 page.
      {"worked example", 280, {210, 297, 600, 600}, true, 4960, 1, 0, 280, 2625, 2625},
      // A 50 mm wide page: three pages at one scale (pw / 9.375 = 125 columns each).
      {"narrow page", 280, {50, 297, 600, 600}, true, 1181, 3, 251, 29, 271, 2625},
      {"no width", 280, {0, 297, 600, 600}, false, 0, 0, 0, 0, 0, 0},
      {"no resolution", 280, {210, 297, 0, 0}, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const PrintPlan plan = PlanCoverPrint(c.w, 280, 96, 96, c.printer);
    EXPECT_EQ(plan.ok, c.ok) << c.name;
    // A plan that is not ok has no pages. The continue is needed, as back() on the empty list
    // further down would be undefined.
    if (!c.ok) {
      EXPECT_TRUE(plan.page.empty()) << c.name;
      EXPECT_TRUE(PagesToPrint(plan, 1, 1).empty()) << c.name;
      continue;
    }
    EXPECT_EQ(plan.pw, c.pw) << c.name;
    // 600 printer dots against 96 screen dots per inch give 6.25. The further factor of 1.5 is not
    // in sx but shows in the sizes, as 9.375.
    EXPECT_DOUBLE_EQ(plan.sx, 6.25) << c.name;
    ASSERT_EQ(plan.pages, c.pages) << c.name;
    const PrintPage& last = plan.page.back();
    EXPECT_EQ(last.srcX, c.lastSrcX) << c.name;
    EXPECT_EQ(last.srcW, c.lastSrcW) << c.name;
    EXPECT_EQ(last.dstW, c.lastDstW) << c.name;
    // The sizes are whole pixels, so the ratio may be a little off: 271 / 29 = 9.345 instead of
    // 9.375. A page stretched to fill its paper would miss by far more than the 0.1 allowed.
    for (const PrintPage& p : plan.page) {
      EXPECT_EQ(p.dstH, c.dstH) << c.name;
      // Every page is enlarged by the same factor.
      EXPECT_NEAR(static_cast<double>(p.dstW) / p.srcW, 9.375, 0.1) << c.name;
    }
    EXPECT_EQ(plan.labelX, static_cast<int>(plan.pw * 0.9)) << c.name;
  }
  const PrintPlan three = PlanCoverPrint(280, 280, 96, 96, {50, 297, 600, 600});
  // The range counts from 1 as a user sees it, the result from 0 as an index into the plan's
  // pages. 0 to 0 stands for all pages, an end beyond the last page is pulled back, and a start
  // beyond it gives nothing.
  EXPECT_EQ(PagesToPrint(three, 2, 3), (std::vector<int>{1, 2}));
  EXPECT_EQ(PagesToPrint(three, 0, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(PagesToPrint(three, 2, 9), (std::vector<int>{1, 2}));
  EXPECT_TRUE(PagesToPrint(three, 4, 5).empty());
  EXPECT_EQ(PageLabel(2, 3), "Page:2 of 3");
}

TEST(CoverRender, ColourTextsAndPictures) {
  testsupport::TempDir dir("cover-render");
  // Four quadrants, saved as a bitmap with a lower-case extension.
  QImage quad(2, 2, QImage::Format_RGB32);
  // One colour for each corner shows a picture that is flipped or has its channels swapped, which
  // a plain one would not.
  quad.setPixel(0, 0, qRgb(255, 0, 0));
  quad.setPixel(1, 0, qRgb(0, 255, 0));
  quad.setPixel(0, 1, qRgb(0, 0, 255));
  quad.setPixel(1, 1, qRgb(255, 255, 0));
  const std::string bmp = dir / "quad.bmp";
  ASSERT_TRUE(quad.save(QString::fromStdString(bmp), "BMP"));
  ASSERT_TRUE(testsupport::WriteFileText(dir / "broken.jpg", "not a picture"));
  EXPECT_TRUE(IsBitmapPath(bmp));
  EXPECT_TRUE(IsBitmapPath("X.BmP"));
  EXPECT_FALSE(IsBitmapPath("x.jpg"));

  struct Case {
    const char* name;
    std::string picture;
    // COLORREF keeps red in the low byte and QRgb keeps blue there, so the same colour is written
    // differently in the two columns: blue is 0xFF0000 here and qRgb(0, 0, 255) there.
    COLORREF back;
    QRgb topLeft, bottomRight;
  } cases[] = {
      {"default white", "", 0xFFFFFF, qRgb(255, 255, 255), qRgb(255, 255, 255)},
      {"colour", "", 0x00FF00 /* green */, qRgb(0, 255, 0), qRgb(0, 255, 0)},
      {"stretched bitmap", bmp, 0xFFFFFF, qRgb(255, 0, 0), qRgb(255, 255, 0)},
      {"picture that fails", dir / "broken.jpg", 0xFF0000 /* blue */, qRgb(0, 0, 255), qRgb(0, 0, 255)},
      {"missing picture", dir / "none.gif", 0x0000FF /* red */, qRgb(255, 0, 0), qRgb(255, 0, 0)},
  };
  for (const Case& c : cases) {
    CoverDesign d;
    d.backImage = c.picture;
    d.backColor = c.back;
    d.titleColor = 0x0000FF;  // red title
    QImage img(280, 280, QImage::Format_RGB32);
    // The image starts out magenta, a colour that no case draws. The later count of 0 proves that
    // RenderCover covers every pixel itself, also when the picture cannot be loaded.
    img.fill(Qt::magenta);
    RenderCover(img, d, ThreeSongs());
    // Both test points lie outside the text, which starts at 5, 5, so they show the background
    // alone. For the two pictures that fail to load this must be the background colour.
    EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, c.topLeft & 0xFFFFFF) << c.name;
    EXPECT_EQ(img.pixel(278, 278) & 0xFFFFFF, c.bottomRight & 0xFFFFFF) << c.name;
    EXPECT_EQ(CountColour(img, QRect(0, 0, 280, 280), qRgb(255, 0, 255)), 0) << c.name;
    // Text is counted only on the white cover, as the other backgrounds contain red themselves or
    // could hide the title.
    if (c.picture.empty() && c.back == 0xFFFFFF) {
      // Red title text only inside the title's box, black lines below it,
      // the times near the right edge.
      EXPECT_GT(CountColour(img, QRect(5, 5, 275, 36), qRgb(255, 0, 0)), 20);
      EXPECT_EQ(CountColour(img, QRect(0, 41, 280, 239), qRgb(255, 0, 0)), 0);
      EXPECT_GT(CountColour(img, QRect(5, 41, 100, 54), qRgb(0, 0, 0)), 10);
      EXPECT_GT(CountColour(img, QRect(220, 41, 60, 18), qRgb(0, 0, 0)), 10);
      // Three list lines of 18 end at 41 + 54 = 95, so from row 96 down no text may appear.
      EXPECT_EQ(CountColour(img, QRect(0, 96, 280, 184), qRgb(0, 0, 0)), 0);
    }
  }
  // A list font of 24: no times at the right edge.
  CoverDesign d;
  d.listFont.height = 24;
  QImage img(280, 280, QImage::Format_RGB32);
  // The row has a time but only a short text, so black pixels in the right part of its line could
  // only come from the time.
  RenderCover(img, d, {{"", "", "09:59", "x"}});
  EXPECT_EQ(CountColour(img, QRect(160, 41, 120, 36), qRgb(0, 0, 0)), 0);
}

namespace {

class TestCoverDlg : public CCoverPrintDlg {
 public:
  using CCoverPrintDlg::CCoverPrintDlg;
  // Answers of the dialogs this one opens (false: cancelled).
  bool fontOk = false, colorOk = false, imageOk = false, printOk = true;
  CoverFont font;
  COLORREF color = 0;
  std::string image;
  // The range answered to the print dialog counts from 1. The page count that the dialog was
  // offered is recorded, so a test can compare it with the plan.
  int from = 1, to = 1, offeredPages = 0;
  std::string pdf;
  QPageSize pageSize{QPageSize::A4};
  bool noPrinter = false;
  std::vector<std::string> messages;

 protected:
  bool ChooseFont(CoverFont& f, COLORREF& c) override {
    // The comma keeps both assignments under the if. A cancelled dialog must leave font and colour
    // as they were, and the false it returns tells the caller so.
    if (fontOk) f = font, c = color;
    return fontOk;
  }
  bool ChooseColor(COLORREF& c) override {
    if (colorOk) c = color;
    return colorOk;
  }
  bool ChooseImage(std::string& p) override {
    if (imageOk) p = image;
    return imageOk;
  }
  std::unique_ptr<QPrinter> CreatePrinter() override {
    // A null pointer is the way to say that there is no printer.
    if (noPrinter) return nullptr;
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    // The resolution is fixed so that the tests can work out the page plan for 600 dots per inch.
    // PDF output needs no printer on the machine.
    p->setResolution(600);
    p->setPageSize(pageSize);
    p->setOutputFileName(QString::fromStdString(pdf));
    return p;
  }
  bool RunPrintDialog(QPrinter&, int pages, int* f, int* t) override {
    offeredPages = pages;
    *f = from;
    *t = to;
    return printOk;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

std::string PdfInfo(const std::string& pdf, const std::string& key) {
  const auto r = testsupport::Run("pdfinfo " + testsupport::ShellQuote(pdf), false);
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  // The colon belongs to the comparison and the match must be at the start of the line, so "Pages"
  // is not taken for "Page size". pdfinfo lines up its values with blanks, which are skipped. An
  // unknown key gives an empty string.
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) {
      size_t at = key.size() + 1;
      while (at < line.size() && line[at] == ' ') ++at;
      return line.substr(at);
    }
  return std::string();
}

// The box of the non-white pixels of page 1 rendered at `dpi`, left of and
// above the page label.
QRect DrawnExtent(const std::string& pdf, int dpi, const std::string& png) {
  // pdftoppm appends .png itself, so the last four characters are taken off here and the name
  // passed in must end in .png. The -singlefile option keeps a page number out of the name.
  const auto r = testsupport::Run("pdftoppm -f 1 -l 1 -singlefile -png -r " + std::to_string(dpi) + " " +
                                  testsupport::ShellQuote(pdf) + " " +
                                  testsupport::ShellQuote(png.substr(0, png.size() - 4)));
  EXPECT_EQ(r.status, 0) << r.output;
  const QImage img(QString::fromStdString(png));
  EXPECT_FALSE(img.isNull());
  QRect box;
  // The page label starts at 90 percent of the page width, so a search that stops at 85 percent
  // cannot reach it.
  for (int y = 0; y < img.height() * 85 / 100; ++y)
    for (int x = 0; x < img.width() * 85 / 100; ++x)
      if (qGray(img.pixel(x, y)) < 200) box |= QRect(x, y, 1, 1);
  return box;
}

}  // namespace

TEST(CoverDialog, ColourFontAndPictureChoices) {
  TestCoverDlg d(ThreeSongs());
  EXPECT_EQ(d.m_edTitle->text(), "Dunmere Song List");
  EXPECT_EQ(d.m_design.titleFont.height, 24);
  EXPECT_EQ(d.m_design.titleFont.face, "Verdana");
  EXPECT_EQ(d.m_design.listFont.height, 12);
  EXPECT_EQ(d.m_design.backColor, 0xFFFFFFu);

  d.imageOk = true;
  d.image = "/pictures/back.jpg";
  d.m_btnBack->click();
  EXPECT_EQ(d.m_design.backImage, "/pictures/back.jpg");
  // Cancelled colour dialog: colour and picture stay.
  d.color = 0x123456;
  // The colour was set but colorOk is still false, so this click counts as cancelled. It must
  // neither take the colour nor drop the picture.
  d.m_btnBackColor->click();
  EXPECT_EQ(d.m_design.backImage, "/pictures/back.jpg");
  EXPECT_EQ(d.m_design.backColor, 0xFFFFFFu);
  // A cancelled picture choice keeps the picture too.
  d.imageOk = false;
  d.m_btnBack->click();
  EXPECT_EQ(d.m_design.backImage, "/pictures/back.jpg");
  // A chosen colour replaces the picture.
  d.colorOk = true;
  d.m_btnBackColor->click();
  EXPECT_EQ(d.m_design.backColor, 0x123456u);
  // Colour and picture exclude each other: choosing a colour has to remove the picture, or the new
  // colour would stay hidden behind it.
  EXPECT_TRUE(d.m_design.backImage.empty());
  d.m_btnClear->click();
  EXPECT_EQ(d.m_design.backColor, 0xFFFFFFu);

  d.font = {30, "DejaVu Serif", true, false};
  d.color = 0x00FF00;
  d.m_btnTitleFont->click();  // cancelled
  EXPECT_EQ(d.m_design.titleFont.height, 24);
  d.fontOk = true;
  // Font and colour arrive together from one dialog and must go to the list only. The title's font
  // is checked again to show that it was not touched.
  d.m_btnListFont->click();
  EXPECT_EQ(d.m_design.listFont.height, 30);
  EXPECT_EQ(d.m_design.listFont.face, "DejaVu Serif");
  EXPECT_EQ(d.m_design.listColor, 0x00FF00u);
  EXPECT_EQ(d.m_design.titleFont.height, 24);

  // An edit of the title redraws the preview on timer 1.
  d.m_edTitle->setText("My Disc");
  // Setting the text does not draw at once. The timer message is sent by hand, so the test does
  // not have to wait for the timer, and only then are the title taken over and the image made.
  EXPECT_TRUE(d.m_preview->m_image.isNull());
  SendMessage(d.GetSafeHwnd(), WM_TIMER, COVER_TIMER_ID, 0);
  EXPECT_EQ(d.m_design.title, "My Disc");
  EXPECT_EQ(d.m_preview->m_image.size(), d.m_preview->size());
}

TEST(CoverDialog, FontWithColourDialog) {
  CFontColorDlg dlg({24, "DejaVu Sans", false, true}, 0x0000FF);
  EXPECT_EQ(dlg.Font().height, 24);
  EXPECT_TRUE(dlg.Font().italic);
  // The getters follow the controls at once, before OK is clicked. The caller therefore has to
  // look at the dialog's result before it uses them.
  dlg.m_height->setValue(18);
  dlg.m_bold->setChecked(true);
  dlg.SetColor(0x00AA00);
  EXPECT_EQ(dlg.Font().height, 18);
  EXPECT_TRUE(dlg.Font().bold);
  EXPECT_EQ(dlg.Color(), 0x00AA00u);
  dlg.show();
  dlg.m_ok->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  CFontColorDlg cancelled({12, "DejaVu Sans"}, 0);
  cancelled.show();
  cancelled.reject();
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST(CoverDialog, PrintsThePreviewToPdfAt600Dpi) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  testsupport::TempDir dir("cover-pdf");
  TestCoverDlg d(ThreeSongs());
  // The fixed size makes the preview match the 280 x 280 given to PlanCoverPrint below, so the
  // test's plan and the dialog's own can be compared.
  d.m_preview->setFixedSize(280, 280);
  d.m_design.backColor = 0x808080;  // grey: the whole preview shows in the print
  // PrintCover prints the image that DrawPreview made, so the colour must be set before this call
  // and the call made before printing.
  d.DrawPreview();
  // The screen's resolution depends on the machine, so the plan is worked out from the real value.
  // The fixed 2625 further down holds for 96 dots per inch only.
  const int screen = d.m_preview->logicalDpiX();
  ASSERT_GT(screen, 0);
  const PrintPlan plan = PlanCoverPrint(280, 280, screen, d.m_preview->logicalDpiY(), {210, 297, 600, 600});
  d.pdf = dir / "cover.pdf";
  d.from = 1;
  d.to = plan.pages;
  ASSERT_TRUE(d.PrintCover());
  EXPECT_TRUE(d.messages.empty());
  EXPECT_EQ(d.offeredPages, plan.pages);
  EXPECT_EQ(PdfInfo(d.pdf, "Pages"), std::to_string(plan.pages));
  EXPECT_EQ(PdfInfo(d.pdf, "Page size"), "595 x 842 pts (A4)");

  // At 150 dpi the drawn cover is a quarter of its printer pixels wide.
  const QRect box = DrawnExtent(d.pdf, 150, dir / "cover.png");
  // 600 / 150 = 4 printer pixels fall on one pixel of the rendered page: 2625 would be 656 wide.
  // Two pixels are allowed for rounding and smoothed edges.
  const double want = plan.page[0].dstW / 4.0;
  EXPECT_NEAR(box.width(), want, 2.0) << box.width();
  EXPECT_NEAR(box.height(), plan.page[0].dstH / 4.0, 2.0);
  if (screen == 96) {
    EXPECT_EQ(plan.page[0].dstW, 2625);
  }
  // The first page beside the screenshots.
  testsupport::Run("cp " + testsupport::ShellQuote(dir / "cover.png") + " " +
                   testsupport::ShellQuote(std::string(CORVANE_BIN_DIR) + "/../screenshots/cover_pdf_page1.png"));
}

TEST(CoverDialog, PrintsOnlyTheChosenPages) {
  REQUIRE_TOOL("pdfinfo");
  testsupport::TempDir dir("cover-pages");
  TestCoverDlg d(ThreeSongs());
  d.m_preview->setFixedSize(280, 280);
  d.DrawPreview();
  // The narrow paper splits the cover over at least three pages, so that pages 2 and 3 exist and a
  // page 1 is there to be left out.
  d.pageSize = QPageSize(QSizeF(60, 297), QPageSize::Millimeter);
  d.pdf = dir / "pages.pdf";
  d.from = 2;
  d.to = 3;
  ASSERT_TRUE(d.PrintCover());
  EXPECT_GE(d.offeredPages, 3);
  EXPECT_EQ(PdfInfo(d.pdf, "Pages"), "2");
}

TEST(CoverDialog, CancelledPrintOrNoPrinterPrintsNothing) {
  testsupport::TempDir dir("cover-cancel");
  TestCoverDlg d(ThreeSongs());
  d.DrawPreview();
  d.pdf = dir / "never.pdf";
  d.printOk = false;
  // Cancelling is the user's own choice and gives no message, while a missing printer has to be
  // explained. Both return false.
  EXPECT_FALSE(d.PrintCover());
  EXPECT_TRUE(d.messages.empty());
  d.noPrinter = true;
  d.printOk = true;
  EXPECT_FALSE(d.PrintCover());
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0], kCoverNoPrinterMessage);
  // Neither attempt may write to the output file, so it has no bytes.
  EXPECT_TRUE(testsupport::ReadFileBytes(d.pdf).empty());
  // Nothing drawn yet: the bitmap message.
  TestCoverDlg fresh(ThreeSongs());
  // This dialog has a printer and an accepting print dialog, so the preview that was never drawn
  // is the one reason left for the failure.
  EXPECT_FALSE(fresh.PrintCover());
  ASSERT_EQ(fresh.messages.size(), 1u);
  EXPECT_EQ(fresh.messages[0], kCoverNoBitmapMessage);
}

namespace {
// Only the print dialog is replaced: the user picks a PDF file there.
class PdfChoosingDlg : public CCoverPrintDlg {
 public:
  using CCoverPrintDlg::CCoverPrintDlg;
  std::string pdf;
  std::vector<std::string> messages;

 protected:
  // The printer is changed while the dialog runs, after CreatePrinter has made it. PrintCover must
  // therefore keep using this same object and may start to paint only after the dialog has
  // returned.
  bool RunPrintDialog(QPrinter& printer, int pages, int* from, int* to) override {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    *from = 1;
    *to = pages;
    return true;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};
}  // namespace

TEST(CoverDialog, DefaultPrinterPrintsToAFileChosenInThePrintDialog) {
  REQUIRE_TOOL("pdfinfo");
  testsupport::TempDir dir("cover-default");
  PdfChoosingDlg d(ThreeSongs());
  // CreatePrinter is not replaced in this class, so the test also covers the printer that the
  // dialog makes by itself.
  d.DrawPreview();
  d.pdf = dir / "chosen.pdf";
  ASSERT_TRUE(d.PrintCover());
  EXPECT_TRUE(d.messages.empty());
  EXPECT_EQ(PdfInfo(d.pdf, "Pages"), "1");
}
