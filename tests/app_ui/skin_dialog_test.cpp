// The skinned dialog: loading a skin, the outline from the mask, element
// events by name, changes by name, reloading, damaged skins and the
// default skins the build makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QImage>

#include "app/core/profile_file.h"
#include "app/ui/dialog_template.h"
#include "app/ui/skin_dialog.h"
#include "support/support.h"
#include "ui_events.h"

namespace {

using namespace uitest;
using testsupport::TempDir;
using ui::CSkinDialog;

// The tests hand CSkinDialog a skin path, let EnsureInitialized() or Activate() bring the window
// up, and check what was built from the INI file and its bitmaps. The fixture paints each source
// image in one plain colour, so a single pixel tells which image a button's look was cut from.
// Debug lines and message boxes are caught by hooks set outside the dialog, and RecordingDialog
// turns the virtual callbacks into strings whose order can be compared. The DefaultSkins tests do
// without the fixture and read the files under CORVANE_BIN_DIR, which must therefore exist before
// they run.
const QRgb kFace = qRgb(10, 20, 30), kOver = qRgb(40, 50, 60), kDown = qRgb(70, 80, 90), kDis = qRgb(100, 110, 120);

// Clicks and trackbar changes share one list, so their order is kept across kinds; code 4 at
// position 30 on VOL becomes "trackbar VOL 4 30". Hovers go to a list of their own, because mouse
// moves made during a click or drag would otherwise break up the expected sequences.
class RecordingDialog : public CSkinDialog {
 public:
  RecordingDialog() : CSkinDialog(170, nullptr) {}
  void OnButtonClicked(const std::string& name) override { events.push_back("button " + name); }
  void OnTextClicked(const std::string& name) override { events.push_back("text " + name); }
  void OnProgressClicked(const std::string& name) override { events.push_back("progress " + name); }
  void OnTrackbarChanged(const std::string& name, int code, int position) override {
    events.push_back("trackbar " + name + " " + std::to_string(code) + " " + std::to_string(position));
  }
  void OnElementHover(const std::string& name, int x, int y) override {
    hovers.push_back(name + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::vector<std::string> events;
  std::vector<std::string> hovers;
};

struct SkinFixture : ::testing::Test {
  void SetUp() override {
    SetSkinDebugSink([this](const std::string& l) { debug.push_back(l); });
    platform::SetMessageBoxHook([this](HWND, const std::string& text, const std::string& caption, UINT) {
      boxes.push_back(caption + ": " + text);
      // Answering at once keeps a box from opening and waiting for a user.
      return IDOK;
    });
    Save(Solid(120, 80, kFace), "main.bmp");
    Save(Solid(120, 80, kOver), "over.bmp");
    Save(Solid(120, 80, kDown), "down.bmp");
    Save(Solid(120, 80, kDis), "dis.bmp");
    mask = Solid(120, 80, qRgb(0, 0, 0));
    // The mask is black except for holes in pure white: this 5 by 5 corner and the single pixel at
    // 60,40. That makes 26 holes among 9600 pixels.
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) mask.setPixel(x, y, qRgb(255, 255, 255));
    }
    mask.setPixel(60, 40, qRgb(255, 255, 255));
    // One red level short of white, right beside a real hole: it must stay inside the outline,
    // which shows that only exact white is cut out. BMP stores the value without loss.
    mask.setPixel(61, 40, qRgb(254, 255, 255));
    Save(mask, "mask.bmp");
    Save(Solid(12, 14, qRgb(200, 0, 0)), "thumb.bmp");
    Save(Solid(12, 14, qRgb(0, 200, 0)), "thumb2.bmp");
  }
  void TearDown() override {
    // Both hooks capture the fixture, so they have to go before it does.
    SetSkinDebugSink(nullptr);
    platform::SetMessageBoxHook(nullptr);
  }
  void Save(const QImage& image, const std::string& name) { ASSERT_TRUE(image.save(QString::fromStdString(dir / name), "BMP")); }
  // Only the [Screen] part can be varied; the elements stay the same. Each call overwrites the
  // same Skin.INI, so a dialog must load its skin before the next call.
  std::string Skin(const std::string& screen = "Main=main.bmp\nMask=mask.bmp\nOver=over.bmp\nDown=down.bmp\nDisabled=dis.bmp\n") {
    const std::string path = dir / "Skin.INI";
    // OUT starts at 100,70 and measures 30 by 30, so it ends at 130,100, beyond the 120 by 80
    // face. Two texts share the name INFO on purpose, for the lookup by name.
    EXPECT_TRUE(testsupport::WriteFileText(
        path, "[Screen]\n" + screen +
                  "[BUTTONINFO]\n1=PLAY, 10, 10, 30, 20, Play it, F\n2=FIX, 50, 10, 20, 20, tip, T\n"
                  "3=OUT, 100, 70, 30, 30, x, F\n"
                  "[TEXTINFO]\n1=INFO, DejaVu Sans, T, F, 12, 255, 10, 40, 60, 14, Hello, x\n"
                  "2=INFO, DejaVu Sans, F, F, 12, 0, 10, 56, 60, 14, Second, x\n"
                  "[TRACKBARINFO]\n1=VOL, thumb.bmp, thumb2.bmp, 10, 62, 100, 16, H, 30, x\n"
                  "[PROGRESSINFO]\n1=POS, Position, 75, 10, 40, 8, V\n"));
    return path;
  }
  TempDir dir;
  QImage mask;
  std::vector<std::string> debug;
  std::vector<std::string> boxes;
};

TEST_F(SkinFixture, LoadsFaceElementsAndOutline) {
  RecordingDialog d;
  // Taken before any skin is set: until then the window has the size of its template, 166 by 61
  // dialog units.
  const QSize templateSize = d.size();
  EXPECT_EQ(templateSize, ui::DialogUnitsToPixels(0, 0, 166, 61).size());
  d.SetSkinPath(Skin());
  d.EnsureInitialized();
  EXPECT_EQ(d.size(), QSize(120, 80)) << "the window takes the main image's size";
  ASSERT_TRUE(d.HasRegion());
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      // Every pixel is compared, so both neighbours count: 60,40 must be outside the region and
      // 61,40 inside.
      ASSERT_EQ(d.Region().contains(QPoint(x, y)), mask.pixel(x, y) != qRgb(255, 255, 255)) << x << "," << y;
    }
  }
  EXPECT_EQ(d.mask(), d.Region());
  ASSERT_EQ(d.m_aButtons.size(), 2u);
  EXPECT_EQ(d.m_aButtons[0]->m_strName, "PLAY");
  // Indexes count from 0 in the vector, while the INI keys count from 1: key 2, FIX, has index 1.
  EXPECT_EQ(d.m_aButtons[1]->m_nIndex, 1);
  // Comes from the closing T of FIX's entry; PLAY ends in F.
  EXPECT_TRUE(d.m_aButtons[1]->m_bFixedLook);
  EXPECT_EQ(d.m_aButtons[0]->geometry(), QRect(10, 10, 30, 20));
  // A button's looks are pieces of the full-size images, cut at its own rectangle: the hover look
  // carries the colour of over.bmp, and the pressed one measures 30 by 20, not 120 by 80.
  EXPECT_EQ(d.m_aButtons[0]->m_bmpHover.pixel(0, 0), kOver);
  EXPECT_EQ(d.m_aButtons[0]->m_bmpPressed.size(), QSize(30, 20));
  EXPECT_EQ(d.m_aButtons[0]->Tooltip().Text(), "Play it");
  ASSERT_EQ(debug.size(), 1u) << "the button outside the face is skipped";
  EXPECT_NE(debug[0].find("OUT"), std::string::npos);
  ASSERT_EQ(d.m_aTexts.size(), 2u);
  EXPECT_EQ(d.m_aTexts[0]->TextColor(), 255u);
  // The first flag after the font name sets the weight, T for bold; the second text has F there
  // and stays normal.
  EXPECT_EQ(d.m_aTexts[0]->TextFont().weight(), QFont::Bold);
  EXPECT_TRUE(d.m_aTexts[0]->TextFont().italic()) << "Italic 'F' gives italic letters";
  EXPECT_EQ(d.m_aTexts[1]->TextFont().weight(), QFont::Normal);
  EXPECT_EQ(d.m_aTexts[0]->text(), "Hello");
  ASSERT_EQ(d.m_aTrackbars.size(), 1u);
  EXPECT_EQ(d.m_aTrackbars[0]->value(), 30);
  EXPECT_EQ(d.m_aTrackbars[0]->orientation(), Qt::Horizontal);
  EXPECT_EQ(d.m_aTrackbars[0]->m_bmpThumb.size(), QSize(12, 14));
  ASSERT_EQ(d.m_aProgressBars.size(), 1u);
  // The entry's closing V leads to false here, so the letter must not be taken for filling along
  // the height.
  EXPECT_FALSE(d.m_aProgressBars[0]->m_bFillAlongHeight);
  EXPECT_TRUE(boxes.empty());
  ui::RecordingCanvas face;
  d.OnPaint(face);
  // The dialog paints nothing but its face, in one call; the elements are child widgets and paint
  // themselves.
  ASSERT_EQ(face.calls.size(), 1u);
  EXPECT_EQ(face.calls[0], "image 0,0 120x80 from 0,0");
}

TEST_F(SkinFixture, ElementEventsByName) {
  RecordingDialog d;
  d.SetSkinPath(Skin());
  Activate(&d);
  CSkinDialog& base = d;
  ASSERT_EQ(base.m_aButtons.size(), 2u);
  QWidget* play = base.m_aButtons[0];
  Move(play, {3, 4});
  // Positions are relative to the element: PLAY lies at 10,10 in the window, yet the report says
  // 3,4 and not 13,14.
  EXPECT_EQ(d.hovers.back(), "PLAY 3,4");
  Press(play, {3, 4});
  Release(play, {3, 4});
  Press(play, {3, 4});
  // PLAY is 30 wide, so letting go at x 50 is outside it and the second press gives no click.
  Move(play, {50, 4}, Qt::LeftButton);
  Release(play, {50, 4});
  QWidget* second = base.m_aTexts[1];
  Press(second, {2, 2});
  // Released far outside, and the text still reports its click, unlike buttons and progress bars.
  Release(second, {300, 300});
  QWidget* bar = base.m_aProgressBars[0];
  Press(bar, {20, 4});
  Release(bar, {20, 4});
  Press(bar, {20, 4});
  // The bar is 40 wide: a release at 20 counts, one at 90 does not.
  Release(bar, {90, 4});
  // Five gestures, three events: the button and the bar each drop the one released outside.
  EXPECT_EQ(d.events, (std::vector<std::string>{"button PLAY", "text INFO", "progress POS"}));
  d.events.clear();
  ui::CSkinTrackbar* volume = base.m_aTrackbars[0];
  // Asked from the control, since the thumb's place depends on the value 30 and on how the groove
  // is laid out.
  const QPoint thumb = volume->PlatformThumbRect().center();
  Press(volume, thumb);
  Move(volume, thumb + QPoint(20, 0), Qt::LeftButton);
  // Noted after each move, because the exact value depends on the thumb's geometry; the expected
  // strings below are built from these readings.
  const int afterFirst = volume->value();
  Move(volume, thumb + QPoint(40, 0), Qt::LeftButton);
  const int afterSecond = volume->value();
  Release(volume, thumb + QPoint(40, 0));
  EXPECT_GT(afterSecond, afterFirst);
  EXPECT_GT(afterFirst, 30);
  // Each move reports code 4 with its new position; the release adds a single code 8 that repeats
  // the last one.
  EXPECT_EQ(d.events, (std::vector<std::string>{"trackbar VOL 4 " + std::to_string(afterFirst),
                                                "trackbar VOL 4 " + std::to_string(afterSecond),
                                                "trackbar VOL 8 " + std::to_string(afterSecond)}));
  Move(&d, {90, 70});
  EXPECT_EQ(d.hovers.back(), " 90,70") << "the face reports an empty name";
}

TEST_F(SkinFixture, ChangesByName) {
  RecordingDialog d;
  d.SetSkinPath(Skin());
  d.EnsureInitialized();
  d.SetElementText("INFO", "Changed");
  EXPECT_EQ(d.m_aTexts[0]->text(), "Changed");
  EXPECT_EQ(d.m_aTexts[1]->text(), "Second") << "only the first of the name";
  d.SetElementText("info", "case counts");
  EXPECT_EQ(d.m_aTexts[0]->text(), "Changed");
  d.EnableSkinButton("PLAY", false);
  EXPECT_FALSE(d.m_aButtons[0]->isEnabled());
  d.EnableSkinButton("PLAY", true);
  EXPECT_TRUE(d.m_aButtons[0]->isEnabled());
  // An unknown name is ignored; coming back from the call is all that is asked here.
  d.EnableSkinButton("NONE", false);
}

TEST_F(SkinFixture, LoadingTwiceReplacesTheElements) {
  RecordingDialog d;
  d.SetSkinPath(Skin());
  d.EnsureInitialized();
  // A QPointer turns null when its widget is deleted, which the plain pointers in the vector
  // cannot show.
  QPointer<QWidget> old = d.m_aButtons[0];
  d.LoadSkin();
  // Deferred deletions wait for an event loop and none runs here, so they are delivered by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(d.m_aButtons.size(), 2u);
  // Numbering starts over at 0 on a reload instead of going on from the old elements.
  EXPECT_EQ(d.m_aButtons[0]->m_nIndex, 0);
  int buttons = 0;
  // Counts the window's real children, since the vector alone would not reveal old buttons still
  // attached to it.
  for (QObject* o : d.children()) buttons += dynamic_cast<ui::CSkinButton*>(o) != nullptr;
  EXPECT_EQ(buttons, 2);
}

TEST_F(SkinFixture, DraggedByTheFace) {
  RecordingDialog d;
  d.SetSkinPath(Skin());
  Activate(&d);
  d.move(100, 100);
  // Read back rather than assumed to be 100,100, so only the distance moved is tested.
  const QPoint start = d.pos();
  Press(&d, {90, 70});
  Move(&d, {110, 75}, Qt::LeftButton);
  Release(&d, {110, 75});
  // The pointer went from 90,70 to 110,75, so the window follows by 20,5.
  EXPECT_EQ(d.pos(), start + QPoint(20, 5));
}

TEST_F(SkinFixture, DamagedAndMissingSkins) {
  {
    RecordingDialog d;  // no file: the template's window
    d.SetSkinPath(dir / "none.INI");
    d.EnsureInitialized();
    EXPECT_EQ(d.size(), ui::DialogUnitsToPixels(0, 0, 166, 61).size());
    EXPECT_TRUE(d.m_aButtons.empty());
  }
  {
    // No Mask key: the face is the mask, its pure white pixels are holes.
    QImage face = Solid(120, 80, kFace);
    face.setPixel(7, 7, qRgb(255, 255, 255));
    // Replaces the fixture's main.bmp for the rest of this test; the block with the white mask
    // loads this one too.
    Save(face, "main.bmp");
    RecordingDialog d;
    d.SetSkinPath(Skin("Main=main.bmp\n"));
    d.EnsureInitialized();
    ASSERT_TRUE(d.HasRegion());
    EXPECT_FALSE(d.Region().contains(QPoint(7, 7)));
    EXPECT_TRUE(d.Region().contains(QPoint(8, 7)));
    EXPECT_EQ(d.m_aButtons[0]->m_bmpHover.pixel(0, 0), kFace) << "the looks come from Main";
  }
  // Neither a missing skin file nor a missing Mask key brings up a box.
  EXPECT_TRUE(boxes.empty());
  {
    // With every pixel white the region would be empty, and a window shaped by it could not be
    // seen.
    Save(Solid(120, 80, qRgb(255, 255, 255)), "white.bmp");
    RecordingDialog d;
    // Opening a pipe for reading normally blocks until someone writes to it, so a loader that
    // tried would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    d.SetSkinPath(Skin("Main=main.bmp\nMask=white.bmp\nOver=pipe.bmp\n"));
    d.EnsureInitialized();
    EXPECT_FALSE(d.HasRegion()) << "no outline rather than an empty window";
    EXPECT_TRUE(d.mask().isEmpty());
    EXPECT_TRUE(d.m_bmpOver.isNull()) << "a pipe is no picture (and is not read)";
    // Exactly one box, for the mask; the pipe adds none. The fixture joins caption and text with
    // ": ", and the escaped bytes are the UTF-8 form of the message's letters.
    EXPECT_EQ(boxes, (std::vector<std::string>{"Hata: Resimden Region Olu\xc5\x9fturulamad\xc4\xb1\""}));
  }
  // The fixture's lists run on through the whole test, so they are emptied to make the next counts
  // belong to one dialog.
  boxes.clear();
  debug.clear();
  {
    // The file begins with the two letters of a BMP but has no valid header, so looking at the
    // signature alone would not reject it.
    ASSERT_TRUE(testsupport::WriteFileText(dir / "broken.bmp", "BM not a picture"));
    RecordingDialog d;
    d.SetSkinPath(Skin("Main=broken.bmp\nMask=mask.bmp\n"));
    d.EnsureInitialized();
    EXPECT_EQ(d.size(), ui::DialogUnitsToPixels(0, 0, 166, 61).size()) << "the template size stays";
    // The mask file is intact here; without a main image it still gives no outline.
    EXPECT_FALSE(d.HasRegion());
    EXPECT_TRUE(boxes.empty());
    // Stops the test before debug[0] is read from an empty list.
    ASSERT_GE(debug.size(), 1u);
    EXPECT_NE(debug[0].find("broken.bmp"), std::string::npos);
    size_t mentions = 0;
    for (const std::string& l : debug) mentions += l.find("main image") != std::string::npos;
    EXPECT_EQ(mentions, 1u) << "said once";
    // OUT is back: the limit is now the template's size, which has room for its far corner at
    // 130,100.
    EXPECT_EQ(d.m_aButtons.size(), 3u) << "the elements within the template's size are there, without looks";
    EXPECT_TRUE(d.m_aButtons[0]->m_bmpNormal.isNull());
  }
}

// ---- The default skins --------------------------------------------------------

std::vector<std::string> Names(const std::vector<ui::CSkinButton*>& v) {
  // Keeps the vector's order, which the player skin's test compares.
  std::vector<std::string> n;
  for (auto* b : v) n.push_back(b->m_strName);
  return n;
}

TEST(DefaultSkins, MainSkinOffersTheProgramsElements) {
  std::vector<std::string> debug;
  SetSkinDebugSink([&](const std::string& l) { debug.push_back(l); });
  CSkinDialog d(102, nullptr);
  const std::string path = CORVANE_BIN_DIR "/Skin/Skin.INI";
  d.SetSkinPath(path);
  d.EnsureInitialized();
  // Cleared before the checks, because the sink refers to the local list.
  SetSkinDebugSink(nullptr);
  // The streamed part is evaluated only on failure, when the list has a first entry.
  EXPECT_TRUE(debug.empty()) << debug.front();
  EXPECT_TRUE(d.HasRegion());
  EXPECT_EQ(d.size(), ui::DialogUnitsToPixels(0, 0, 321, 274).size()) << "the face is the template's size";
  const std::vector<std::string> names = Names(d.m_aButtons);
  // Only presence is asked for, so the skin may hold more buttons in another order; the texts
  // below must match exactly, order included.
  for (const char* name : {"SKIN_BUTTON_NEW", "SKIN_BUTTON_OPEN", "SKIN_BUTTON_BURN", "SKIN_BUTTON_SAVE",
                           "SKIN_BUTTON_PRINT", "SKIN_BUTTON_ADD", "SKIN_BUTTON_PLAY", "SKIN_BUTTON_DEL",
                           "SKIN_BUTTON_MIN", "SKIN_BUTTON_EXIT", "SKIN_BUTTON_HELP", "SKIN_BUTTON_TOP", "SKIN_BUTTON_UP",
                           "SKIN_BUTTON_DOWN", "SKIN_BUTTON_BOTTOM", "SKIN_BUTTON_HOMEPAGE", "BUTTON_CHECK_FOR_UPDATE"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  std::vector<std::string> texts;
  for (auto* t : d.m_aTexts) texts.push_back(t->m_strName);
  EXPECT_EQ(texts, (std::vector<std::string>{"CDR_INFO", "TIME_INFO"}));
  // The song list child sits in the well drawn for it, and no element
  // covers it.
  const QRect list = ui::DialogUnitsToPixels(21, 65, 279, 171);
  // The rectangle stands in an INI comment, which is no key to look up, so the file is searched as
  // text. A change to the template's list or to the unit conversion makes the two disagree.
  const std::string ini = testsupport::ReadFileText(path);
  const std::string expected = "; the song list's child window: " + std::to_string(list.x()) + "," +
                               std::to_string(list.y()) + " " + std::to_string(list.width()) + "x" +
                               std::to_string(list.height()) + " pixels";
  EXPECT_NE(ini.find(expected), std::string::npos) << expected;
  for (QWidget* w : d.findChildren<QWidget*>()) {
    // Only buttons and texts are held to this; other child widgets are passed over.
    if (dynamic_cast<ui::CSkinButton*>(w) || dynamic_cast<ui::CSkinText*>(w)) {
      EXPECT_FALSE(w->geometry().intersects(list)) << w->geometry().x() << "," << w->geometry().y();
    }
  }
  EXPECT_TRUE(d.Region().contains(list));
}

TEST(DefaultSkins, PlayerSkinOffersThePlayersElements) {
  CSkinDialog d(170, nullptr);
  d.SetSkinPath(CORVANE_BIN_DIR "/Skin/PlayerSkin.INI");
  d.EnsureInitialized();
  EXPECT_TRUE(d.HasRegion());
  // Unlike the main skin, the full list in its order is fixed here, so adding or moving a button
  // in the skin means changing this test.
  EXPECT_EQ(Names(d.m_aButtons),
            (std::vector<std::string>{"BUTTON_PREVIOUS", "BUTTON_REWIND", "BUTTON_PLAY", "BUTTON_PAUSE", "BUTTON_STOP",
                                      "BUTTON_FORWARD", "BUTTON_NEXT", "BUTTON_EXIT"}));
  std::vector<std::string> texts;
  for (auto* t : d.m_aTexts) texts.push_back(t->m_strName);
  EXPECT_EQ(texts, (std::vector<std::string>{"AUDIO_FILE_INFO", "TIME_INFO"}));
  for (int id : {128, 140}) {
    // A null image stands for a missing file as well as one that cannot be decoded, so this checks
    // both.
    EXPECT_FALSE(QImage(QString::fromStdString(CORVANE_BIN_DIR "/Res/" + std::to_string(id) + ".png")).isNull()) << id;
  }
  EXPECT_FALSE(QImage(CORVANE_BIN_DIR "/Res/139.jpg").isNull());
  EXPECT_FALSE(QImage(CORVANE_BIN_DIR "/Res/130.bmp").isNull());
}

}  // namespace
