// The owner-drawn controls with Qt events on the offscreen platform: hover
// button looks and tooltips, position bar, bitmap slider, scrolling label,
// styled and frame buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QToolTip>

#include "app/ui/bitmap_controls.h"
#include "app/ui/dialog_template.h"
#include "app/ui/scroll_label.h"
#include "app/ui/styled_button.h"
#include "ui_events.h"

namespace {

using namespace uitest;
using ui::CHoverBitmapButton;

// Four different opaque colours, one for each look, so a single pixel tells which image was
// chosen.
const QRgb kNormal = 0xFF101010, kHover = 0xFF202020, kPressed = 0xFF303030, kDisabled = 0xFF404040;

// A 40x20 button in an activated window. Points with x up to 39 lie on the button; the tests use x
// = 60 as a point off it. The click counter shows whether a press and release counted as a click.
struct HoverFixture : ::testing::Test {
  void SetUp() override {
    top.resize(200, 100);
    // Owned by top, which deletes it at the end of each test.
    button = new CHoverBitmapButton(&top);
    button->setGeometry(10, 10, 40, 20);
    button->m_bmpNormal = Solid(40, 20, kNormal);
    button->m_bmpHover = Solid(40, 20, kHover);
    button->m_bmpPressed = Solid(40, 20, kPressed);
    button->m_bmpDisabled = Solid(40, 20, kDisabled);
    QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks; });
    // Hover begins only in an active window, so without this the hover tests would see the normal
    // look.
    Activate(&top);
  }
  QRgb Look() const { return button->CurrentImage().pixel(0, 0); }
  QWidget top;
  CHoverBitmapButton* button = nullptr;
  int clicks = 0;
};

// Walks one button through a whole gesture; each step depends on the state the step before left.
// The hover flag and the pressed look are separate: coming back with the mouse button held
// restores the pressed look but not the flag, which needs a move with no button down.
TEST_F(HoverFixture, LooksFollowPointerPressAndState) {
  EXPECT_EQ(Look(), kNormal);
  Move(button, {5, 5});
  EXPECT_TRUE(button->m_bHover);
  EXPECT_EQ(Look(), kHover);
  Press(button, {5, 5});
  EXPECT_EQ(Look(), kPressed) << "pressed wins over hover";
  Move(button, {60, 5}, Qt::LeftButton);
  EXPECT_FALSE(button->m_bHover);
  EXPECT_EQ(Look(), kNormal) << "held off the button: normal look";
  Move(button, {5, 5}, Qt::LeftButton);
  EXPECT_FALSE(button->m_bHover) << "no hover begins with the button down";
  EXPECT_EQ(Look(), kPressed) << "held over the button: pressed look";
  Move(button, {60, 5}, Qt::LeftButton);
  Release(button, {60, 5});
  EXPECT_EQ(clicks, 0) << "released outside: no click";
  Move(button, {5, 5});
  EXPECT_EQ(Look(), kHover) << "the hover look returns without a button down";
  Press(button, {5, 5});
  Release(button, {5, 5});
  EXPECT_EQ(clicks, 1);
}

// Checks the order in which the looks win: hover goes before disabled, the fixed look overrides
// hover and pressed, and a missing image falls back to the normal one.
TEST_F(HoverFixture, DisabledFixedAndEmptyLooks) {
  Move(button, {5, 5});
  button->setEnabled(false);
  EXPECT_EQ(Look(), kHover) << "a disabled button keeps its hover look until the flag goes";
  // Qt gives no mouse moves to a disabled widget, so the test sends the leave event itself to
  // clear the hover flag.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(Look(), kDisabled);
  button->setEnabled(true);
  button->m_bFixedLook = true;
  Move(button, {5, 5});
  Press(button, {5, 5});
  EXPECT_EQ(Look(), kNormal) << "fixed look";
  Release(button, {5, 5});
  button->m_bFixedLook = false;
  button->m_bmpHover = QImage();
  Move(button, {5, 5});
  EXPECT_EQ(Look(), kNormal) << "an empty look shows the normal image";
}

TEST_F(HoverFixture, HoverNeedsAnActiveWindowAndEndsWithTheFocus) {
  button->setFocus();
  Move(button, {5, 5});
  ASSERT_TRUE(button->m_bHover);
  button->clearFocus();
  EXPECT_FALSE(button->m_bHover);
  // Moves off the button first, so that the next move is a new entry and would start a hover if
  // the window were active.
  Move(button, {60, 5});
  QApplication::setActiveWindow(nullptr);
  Move(button, {5, 5});
  EXPECT_FALSE(button->m_bHover) << "no hover while the program is not active";
}

// The first call with a text creates the tool and fixes its rectangle; later calls change the text
// or switch it on and off. An empty text creates none.
TEST_F(HoverFixture, TooltipHasOneTool) {
  EXPECT_FALSE(ToolTipAt(button, {5, 5}));
  button->SetTooltipText("", true);
  EXPECT_FALSE(button->Tooltip().HasTool());
  button->SetTooltipText("First", true);
  button->resize(80, 30);
  button->SetTooltipText("Second", true);
  EXPECT_EQ(button->Tooltip().Text(), "Second");
  EXPECT_EQ(button->Tooltip().Rect(), QRect(0, 0, 40, 20)) << "the rectangle of the first call";
  EXPECT_TRUE(ToolTipAt(button, {5, 5}));
  EXPECT_EQ(QToolTip::text(), "Second");
  // The point is inside the button, now 80x30, but outside the 40x20 rectangle kept from before
  // the resize.
  EXPECT_FALSE(ToolTipAt(button, {60, 25})) << "outside the tool";
  button->SetTooltipText("Off", false);
  EXPECT_FALSE(ToolTipAt(button, {5, 5}));
  QToolTip::hideText();
}

// A 200x40 bar, so along the width one percent is 2 pixels and along the height 0.4 pixels.
struct BarFixture : ::testing::Test {
  void SetUp() override {
    top.resize(300, 100);
    bar = new ui::CBitmapPositionBar(&top);
    bar->setGeometry(0, 0, 200, 40);
    bar->m_bmpNormal = Solid(200, 40, kNormal);
    bar->m_bmpPressed = Solid(200, 40, kPressed);
    QObject::connect(bar, &QAbstractButton::clicked, [this] { ++clicks; });
    Activate(&top);
  }
  QWidget top;
  ui::CBitmapPositionBar* bar = nullptr;
  int clicks = 0;
};

// The percent is x * 100 / width, rounded down: 199 * 100 / 200 gives 99, so a click cannot quite
// reach 100 here. The case x = 100 comes last because the drawing check below needs the bar at 50
// percent.
TEST_F(BarFixture, ClicksSetThePercentAlongTheWidth) {
  const struct {
    int x;
    int percent;
  } cases[] = {{50, 25}, {199, 99}, {0, 0}, {100, 50}};
  for (const auto& c : cases) {
    Move(bar, {c.x, 5});
    Press(bar, {c.x, 5});
    Release(bar, {c.x, 5});
    EXPECT_EQ(bar->GetPercent(), c.percent) << c.x;
  }
  EXPECT_EQ(clicks, 0) << "the bar reports no click of its own";
  ui::RecordingCanvas canvas;
  bar->DrawItem(canvas);
  // The normal image is drawn whole, then the pressed image over it, cut to the percent: 50
  // percent of 200 is 100 columns.
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0], "image 0,0 200x40 from 0,0");
  EXPECT_EQ(canvas.calls[1], "image 0,0 100x40 from 0,0");
}

// The press and the fill use the height, but a drag uses the width in this mode too. Pressing at y
// = 10 of 40 gives 25 percent; dragging to x = 150 of 200 gives 75, though y is still 10.
TEST_F(BarFixture, FillAlongTheHeightAndDrags) {
  bar->m_bFillAlongHeight = true;
  Move(bar, {20, 10});
  Press(bar, {20, 10});
  EXPECT_EQ(bar->GetPercent(), 25);
  ui::RecordingCanvas canvas;
  bar->DrawItem(canvas);
  EXPECT_EQ(canvas.calls.back(), "image 0,0 200x10 from 0,0") << "the top 10 rows";
  Move(bar, {150, 10}, Qt::LeftButton);
  EXPECT_EQ(bar->GetPercent(), 75) << "a drag follows the width";
  Move(bar, {250, 10}, Qt::LeftButton);
  EXPECT_EQ(bar->GetPercent(), 75) << "leaving the bar stops the drag";
  Move(bar, {40, 10}, Qt::LeftButton);
  EXPECT_EQ(bar->GetPercent(), 75) << "coming back does not resume it";
  Release(bar, {40, 10});
  EXPECT_FALSE(bar->m_bDragging);
}

// The percent divides by the width or the height, depending on the fill direction, so both must
// cope with 0; the percent then stays 0.
TEST(PositionBar, ZeroSizeIsGuarded) {
  ui::CBitmapPositionBar bar;
  bar.resize(0, 0);
  Press(&bar, {0, 0});
  EXPECT_EQ(bar.GetPercent(), 0);
  bar.m_bFillAlongHeight = true;
  Press(&bar, {0, 0});
  EXPECT_EQ(bar.GetPercent(), 0);
}

// The bitmap is centred on the platform's thumb along the slider and starts at 0 across it.
// Horizontal: 40 + 10 / 2 - 12 / 2 = 39. Vertical: 50 + 10 / 2 - 12 / 2 = 49. For the thumb at y =
// 0 the sum is 0 + 3 - 6 = -3, which is raised to 0; the last row gives 0 + 2 - 6 = -4 and keeps
// it, as x has no limit.
TEST(BitmapSlider, ThumbRectangles) {
  const struct {
    QRect platform;
    bool vertical;
    QSize image;
    QRect expected;
  } cases[] = {
      {QRect(40, 3, 10, 14), false, QSize(12, 20), QRect(39, 0, 12, 20)},  // spans x 40..50, drawn 39..51
      {QRect(0, 0, 20, 6), true, QSize(20, 12), QRect(0, 0, 20, 12)},      // never above 0
      {QRect(2, 50, 16, 10), true, QSize(20, 12), QRect(0, 49, 20, 12)},
      {QRect(0, 0, 4, 10), false, QSize(12, 20), QRect(-4, 0, 12, 20)},    // no lower limit across x
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::BitmapThumbRect(c.platform, c.vertical, c.image), c.expected)
        << c.platform.x() << "," << c.platform.y();
  }
}

TEST(BitmapSlider, DragTheThumb) {
  QWidget top;
  top.resize(300, 100);
  ui::CBitmapSlider slider(Qt::Horizontal, &top);
  slider.setGeometry(0, 0, 200, 24);
  slider.m_bmpChannel = Solid(200, 24, kNormal);
  slider.m_bmpThumb = Solid(12, 20, kHover);
  slider.m_bmpThumbPressed = Solid(12, 20, kPressed);
  Activate(&top);
  EXPECT_EQ(slider.minimum(), 0);
  EXPECT_EQ(slider.maximum(), 100);
  // The press is aimed at the thumb the style reports, not at the bitmap, since its place and size
  // depend on the style.
  const QPoint thumb = slider.PlatformThumbRect().center();
  Press(&slider, thumb);
  EXPECT_TRUE(slider.m_bThumbPressed);
  ui::RecordingCanvas pressed;
  slider.DrawItem(pressed);
  // Image 0 is the channel and image 1 the thumb on top of it.
  ASSERT_EQ(pressed.images.size(), 2u);
  EXPECT_EQ(pressed.images[1].pixel(0, 0), kPressed);
  Move(&slider, thumb + QPoint(100, 0), Qt::LeftButton);
  // Half the width should give about half the range; the exact value depends on the style's thumb,
  // hence the loose limit.
  EXPECT_GT(slider.value(), 40);
  Release(&slider, thumb + QPoint(100, 0));
  EXPECT_FALSE(slider.m_bThumbPressed);
  ui::RecordingCanvas rest;
  slider.DrawItem(rest);
  EXPECT_EQ(rest.images[1].pixel(0, 0), kHover);
  const QRect drawn = slider.ThumbRect();
  EXPECT_EQ(rest.calls[1], "image " + std::to_string(drawn.x()) + ",0 12x20 from 0,0");
}

// A label width that holds `visible` characters by the estimate (twice the
// "W"s of the default font).
int LabelWidthFor(int visible) {
  // Rounding up keeps the estimate from losing a character. With c = 11 and 3 characters the width
  // is (33 + 1) / 2 = 17, and 2 * 17 / 11 is 3 again; a width of 16 would give only 2.
  const int c = QFontMetrics(ui::DefaultGuiFont()).horizontalAdvance(QStringLiteral("W"));
  return (visible * c + 1) / 2;
}

// Turns UTF-8 into code points, the unit in which the label counts and scrolls.
std::u32string U(const std::string& utf8) { return QString::fromStdString(utf8).toStdU32String(); }

// The label shows the text from the offset on. Once the rest is shorter than the visible count,
// three spaces and the whole text follow it, so the end runs into a new start. Offset 15 of 20
// leaves "PQRST", 5 characters against 12, and so gets the tail. Offset 20 shows only the gap and
// the text, and the step after it returns to 0: 21 steps a round.
TEST(ScrollLabel, StillAndScrolling) {
  ui::CScrollTextLabel label;
  label.resize(LabelWidthFor(12), 20);
  label.SetText("0123456789");
  ASSERT_EQ(label.VisibleCount(), 12);
  EXPECT_FALSE(label.IsScrolling());
  EXPECT_EQ(label.ShownText(), U("0123456789"));
  const std::string text = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
  label.SetText(text);
  EXPECT_TRUE(label.IsScrolling());
  EXPECT_EQ(label.ShownText(), U(text)) << "offset 0: the rest is longer than 12";
  for (int i = 0; i < 15; ++i) label.OnTimer();
  EXPECT_EQ(label.ShownText(), U("PQRST   " + text));
  for (int i = 0; i < 5; ++i) label.OnTimer();
  EXPECT_EQ(label.ScrollOffset(), 20);
  EXPECT_EQ(label.ShownText(), U("   " + text));
  label.OnTimer();
  EXPECT_EQ(label.ScrollOffset(), 0);
  EXPECT_EQ(label.ShownText(), U(text));
  ui::RecordingCanvas canvas;
  label.SetTextColor(0x0000FF);
  label.DrawItem(canvas);
  ASSERT_EQ(canvas.texts.size(), 1u);
  // The recorder prints the colour number as it was set, without swapping its bytes.
  EXPECT_EQ(canvas.calls.back(), "text 0,0 " + std::to_string(label.width()) + "x20 '" + text + "' #0000ff flags 0");
  label.SetText("");
  EXPECT_FALSE(label.IsScrolling()) << "an empty text never scrolls";
}

// A step by bytes or UTF-16 units would cut the note sign, which takes four bytes and two units,
// in half.
TEST(ScrollLabel, StepsByCodePoint) {
  ui::CScrollTextLabel label;
  label.resize(LabelWidthFor(4), 20);
  // The literals are split because a hex escape takes in every hex digit after it: "\x9f" directly
  // followed by "ab" would be read as one number.
  label.SetText("\xc3\xa7" "\xf0\x9f\x8e\xb5" "\xc4\x9f" "ab\xc3\xbc");  // ç 🎵 ğ a b ü: 6 code points
  ASSERT_EQ(label.Text().size(), 6u);
  EXPECT_TRUE(label.IsScrolling());
  label.OnTimer();
  EXPECT_EQ(label.ShownText(), U("\xf0\x9f\x8e\xb5" "\xc4\x9f" "ab\xc3\xbc"));
  label.OnTimer();
  EXPECT_EQ(label.ShownText(), U("\xc4\x9f" "ab\xc3\xbc"));
  // Two steps are done, so four more reach offset 6, the end of the text, where only the gap and
  // the restart are shown.
  for (int i = 0; i < 4; ++i) label.OnTimer();
  EXPECT_EQ(label.ShownText(), U("   \xc3\xa7" "\xf0\x9f\x8e\xb5" "\xc4\x9f" "ab\xc3\xbc"));
}

// The visible count is measured with the default font, so a 40 pixel font changes what is drawn
// but not when the text scrolls.
TEST(ScrollLabel, FontChangesKeepTheEstimate) {
  ui::CScrollTextLabel label;
  label.resize(LabelWidthFor(12), 20);
  label.SetText("some text");
  const int visible = label.VisibleCount();
  QFont big("DejaVu Sans");
  big.setPixelSize(40);
  label.SetTextFont(big);
  EXPECT_EQ(label.VisibleCount(), visible);
  EXPECT_EQ(label.TextFont().pixelSize(), 40);
  // At width 0 nothing fits, so even one character counts as too long and scrolls.
  label.resize(0, 20);
  label.SetText("x");
  EXPECT_EQ(label.VisibleCount(), 0);
  EXPECT_TRUE(label.IsScrolling());
}

// One shade is added to all three channels, first cut so that none leaves 0 to 255; this keeps the
// differences between them. For 0xF0F0F0 the room is 255 - 240 = 15, so 30 becomes 15. For (50,
// 200, 200) the lowest channel allows -50, so -100 gives (0, 150, 150). An index of 6 returns 3
// and a shade beyond 255 either way returns 5; the colour then stays as it was.
TEST(StyledButton, OffsetColor) {
  ui::CStyledButton b;
  const struct {
    int index;
    COLORREF colour;
    int shade;
    int result;
    COLORREF expected;
  } cases[] = {
      {0, 0xC8D0D4, 30, 0, 0xE6EEF2},    // (212, 208, 200) + 30
      {0, 0xF0F0F0, 30, 0, 0xFFFFFF},    // cut to 15
      {1, 0xC8C832, -100, 0, 0x969600},  // (50, 200, 200) - 50
      {6, 0x000000, 10, 3, 0x000000},
      {2, 0x101010, 256, 5, 0x101010},
      {2, 0x101010, -256, 5, 0x101010},
      {2, 0xFFFFFF, -255, 0, 0x000000},
  };
  for (const auto& c : cases) {
    // The row with index 6 has no colour behind it, so it checks the result code only.
    if (c.index <= 5) b.SetColor(c.index, c.colour);
    EXPECT_EQ(b.OffsetColor(c.index, c.shade, true), c.result) << c.index << " " << c.shade;
    if (c.index <= 5) {
      EXPECT_EQ(b.GetColor(c.index), c.expected) << std::hex << c.colour << " " << std::dec << c.shade;
    }
  }
}

// An 80x30 button with a different value in each colour, so a recorded call shows which one was
// used: 0 fills the face and 1 draws the caption under the pointer, 2 is the face at rest and 4
// the face at rest with the focus.
struct FrameFixture : ::testing::Test {
  void SetUp() override {
    top.resize(300, 100);
    button = new ui::CFrameButton(&top);
    button->setGeometry(10, 10, 80, 30);
    button->SetColor(0, 0x00FF00);
    button->SetColor(1, 0x0000FF);
    button->SetColor(2, 0x808080);
    button->SetColor(3, 0x111111);
    button->SetColor(4, 0x909090);
    button->SetRound(true, true);
    QObject::connect(button, &QAbstractButton::clicked, [this] { ++clicks; });
    Activate(&top);
  }
  // Each call paints into a new recorder, so the list holds one painting only and its indexes can
  // be relied on.
  std::vector<std::string> Draw() {
    ui::RecordingCanvas canvas;
    button->DrawItem(canvas);
    return canvas.calls;
  }
  QWidget top;
  ui::CFrameButton* button = nullptr;
  int clicks = 0;
};

// The icon is centred without a caption: (80 - 16) / 2 = 32 and (30 - 16) / 2 = 7. With a caption
// it moves to x = 3, and a press shifts it by 1 both ways, to 4,8, while the frame stays the same.
TEST_F(FrameFixture, FaceAtRestUnderThePointerAndPressed) {
  button->SetIcon(Solid(16, 16, kNormal));
  // Activating the window may have given the button the focus, which would change the face colour.
  button->clearFocus();
  std::vector<std::string> calls = Draw();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "fill 0,0 80x30 #808080") << "at rest only the face colour";
  EXPECT_EQ(calls[1], "icon 32,7 16x16") << "no caption: the icon is centred";
  button->setFocus();
  EXPECT_EQ(Draw()[0], "fill 0,0 80x30 #909090") << "at rest with the focus";
  button->setText("OK");
  Move(button, {5, 5});
  ASSERT_TRUE(button->IsMouseOn());
  calls = Draw();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "frame 0,0 80x30 #000000 #00ff00 round 8");
  EXPECT_EQ(calls[1], "icon 3,7 16x16") << "with a caption the icon is 3 pixels from the left";
  EXPECT_NE(calls[2].find("'OK' #0000ff"), std::string::npos) << calls[2];
  Press(button, {5, 5});
  const std::vector<std::string> pressed = Draw();
  EXPECT_EQ(pressed[0], calls[0]);
  EXPECT_EQ(pressed[1], "icon 4,8 16x16") << "pressed: shifted by one pixel";
  button->SetRound(false, false);
  EXPECT_EQ(Draw()[0], "frame 0,0 80x30 #000000 #00ff00 round 0");
  Release(button, {5, 5});
  EXPECT_EQ(clicks, 1);
}

TEST_F(FrameFixture, CaptionWrapsCentred) {
  button->setText("A caption far too long for one line");
  const std::vector<std::string> calls = Draw();
  ui::RecordingCanvas c;
  // The height is practically unlimited, so only the width of 80 makes the text wrap and the whole
  // block is measured.
  const QRect block = c.MeasureText(QRect(0, 0, 80, 0x3FFFFFFF), button->text(), button->font(), ui::kTextWordBreak | ui::kTextCenter);
  ASSERT_GT(block.height(), QFontMetrics(button->font()).height()) << "wraps";
  // The block is centred both ways in 80x30; one taller than 30 gets a negative top. Only the
  // start of the call is compared, up to the size.
  const std::string expected = "text " + std::to_string((80 - block.width()) / 2) + "," +
                               std::to_string((30 - block.height()) / 2) + " " + std::to_string(block.width()) + "x" +
                               std::to_string(block.height());
  EXPECT_EQ(calls.back().substr(0, expected.size()), expected) << calls.back();
}

// A single & is dropped and underlines the next character, && draws one &, and an & at the end
// vanishes. Positions count in the drawn text: "A&&&B" is A, a real &, then a marked B, so 'A&B'
// has its line at 2.
TEST_F(FrameFixture, CaptionMnemonics) {
  struct Case {
    const char* caption;
    const char* drawn;  // the recorded text and its underlined positions
  } cases[] = {
      {"&Print", "'Print' underline 0 "},
      {"E&xit", "'Exit' underline 1 "},
      {"Back &Color", "'Back Color' underline 5 "},
      {"Fish && Chips", "'Fish & Chips' "},
      {"A&&&B", "'A&B' underline 2 "},
      {"&A&B", "'AB' underline 0,1 "},
      {"Plain", "'Plain' "},
      {"End&", "'End' "},
  };
  for (const Case& c : cases) {
    button->setText(c.caption);
    const std::vector<std::string> calls = Draw();
    ASSERT_FALSE(calls.empty());
    EXPECT_NE(calls.back().find(c.drawn), std::string::npos) << c.caption << ": " << calls.back();
  }
  // The caption is centred by the width of what is shown, without the markers.
  button->setText("&Print");
  ui::RecordingCanvas c;
  const QRect big(0, 0, 200, 100);
  EXPECT_EQ(c.MeasureText(big, "&Print", button->font(), ui::kTextMnemonic).width(),
            c.MeasureText(big, "Print", button->font(), 0).width());
  // Drawn for real, only the mnemonic's letter has a line under it.
  QImage marked(120, 40, QImage::Format_RGB32), plain(120, 40, QImage::Format_RGB32);
  // The same word is drawn with and without the marker, so the plain image shows that the letters
  // alone leave nothing below the baseline.
  for (auto [image, text] : {std::pair{&marked, "&Print"}, std::pair{&plain, "Print"}}) {
    image->fill(Qt::white);
    QPainter p(image);
    ui::PainterCanvas canvas(p);
    canvas.DrawText(image->rect(), text, button->font(), 0x000000, ui::kTextMnemonic);
  }
  // Below the baseline ("Print" has no descenders) only the line is drawn.
  const QFontMetrics metrics(button->font());
  const int pWidth = metrics.horizontalAdvance("P");
  // Counts dark pixels in columns from up to but not including to, starting just below the
  // baseline. This relies on the text being drawn at the top left of the image.
  auto darkBelowBaseline = [&](const QImage& image, int from, int to) {
    int dark = 0;
    for (int y = metrics.ascent() + 1; y < image.height(); ++y)
      for (int x = from; x < to; ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
  };
  EXPECT_GT(darkBelowBaseline(marked, 0, pWidth), 0) << "the P is underlined";
  EXPECT_EQ(darkBelowBaseline(marked, pWidth + 1, 120), 0) << "nothing else is";
  EXPECT_EQ(darkBelowBaseline(plain, 0, 120), 0);
}

// Unlike CHoverBitmapButton, this button lights up on the enter event alone, whether or not its
// window is active.
TEST_F(FrameFixture, HighlightWithoutActiveWindowAndDoubleClicks) {
  QApplication::setActiveWindow(nullptr);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(button->mapToGlobal(QPoint(5, 5))));
  QApplication::sendEvent(button, &enter);
  EXPECT_TRUE(button->IsMouseOn()) << "the highlight shows while another program is active";
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->IsMouseOn());
  DoubleClick(button, {5, 5});
  EXPECT_EQ(clicks, 2) << "a double click gives two clicks";
}

TEST_F(FrameFixture, DisablingMovesTheFocusOn) {
  auto* other = new ui::CFrameButton(&top);
  auto* next = new ui::CFrameButton(&top);
  other->setGeometry(100, 10, 40, 20);
  next->setGeometry(150, 10, 40, 20);
  // Children added after the parent is shown stay hidden until shown themselves, and a hidden
  // widget cannot take the focus.
  other->show();
  next->show();
  // Puts next directly behind button, so the result can be told from the order of creation, in
  // which other comes first.
  QWidget::setTabOrder(button, next);
  other->setFocus();
  ASSERT_TRUE(other->hasFocus());
  button->setEnabled(false);
  EXPECT_TRUE(next->hasFocus()) << "the control after it in the tab order, also when another had the focus";
  next->setFocus();
  next->setEnabled(false);
  EXPECT_FALSE(next->hasFocus());
}

TEST_F(FrameFixture, TooltipAndIconResource) {
  button->SetTooltipText("Burn the list", true);
  EXPECT_TRUE(ToolTipAt(button, {5, 5}));
  EXPECT_EQ(QToolTip::text(), "Burn the list");
  QToolTip::hideText();
  ui::SetResourceFolder(CORVANE_BIN_DIR "/Res");
  // The return value is 0 for a found and for a missing picture alike, so only the number of
  // drawing calls tells them apart.
  EXPECT_EQ(button->SetIconResource(140), 0);
  button->setText("");
  EXPECT_EQ(Draw().size(), 2u) << "fill and icon";
  EXPECT_EQ(button->SetIconResource(99999), 0);
  EXPECT_EQ(Draw().size(), 1u) << "a missing resource leaves no icon";
}

}  // namespace
