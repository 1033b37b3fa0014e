/*
 * Builds a frameless dialog from a skin description: the main picture gives its size and face, the
 * mask its outline, and each accepted element line a child widget. A child reports mouse events to
 * its parent dialog by index, and the dialog looks up the element's name and passes it to a
 * handler that does nothing by default. The index is the place in the list of that kind, so the
 * lists grow at the end and are emptied as a whole. A handler may replace the skin while an
 * element's event is still running, which is why elements are deleted later.
 */
#include "app/ui/skin_dialog.h"

#include <sys/stat.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include "app/ui/dialog_template.h"

namespace ui {

namespace {

// Null when the widget has no parent or the parent is another kind of widget; the callers then
// report nothing.
CSkinDialog* ParentDialog(QWidget* w) { return dynamic_cast<CSkinDialog*>(w->parentWidget()); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether an element line's rectangle lies within the face; a line that
// does not is skipped with a debug line.
bool Placeable(const char* section, const std::string& name, const SkinRect& r, const QSize& bounds) {
  if (RectInside(r, bounds.width(), bounds.height())) return true;
  SkinDebug(std::string("skin: [") + section + "] element " + name + " skipped: its rectangle lies outside the " +
            std::to_string(bounds.width()) + "x" + std::to_string(bounds.height()) + " face");
  return false;
}

}  // namespace

// ---- Elements ------------------------------------------------------------------

void CSkinButton::SetSkinImages(const QRect& r, const QImage& main, const QImage& over, const QImage& down,
                                const QImage& disabled) {
  // The same rectangle is cut from all four pictures, so they must share the main picture's
  // layout. A picture that was not loaded gives a null image for that state.
  m_bmpNormal = CopyBitmapRect(main, r);
  m_bmpHover = CopyBitmapRect(over, r);
  m_bmpPressed = CopyBitmapRect(down, r);
  m_bmpDisabled = CopyBitmapRect(disabled, r);
  setFocusPolicy(Qt::NoFocus);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    // The hover look is dropped before the dialog is told, so that a handler running a nested loop
    // does not leave the button drawn as hovered.
    m_bHover = false;
    update();
    // Becomes null if the handler deletes the button, for instance along with the dialog; no
    // member or base class call may follow then.
    QPointer<CSkinButton> self(this);
    if (CSkinDialog* d = ParentDialog(this)) d->OnButtonIndex(m_nIndex);
    if (!self) return;
  }
  CHoverBitmapButton::mouseReleaseEvent(e);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  QPointer<CSkinButton> self(this);
  // The position is relative to the element, not to the dialog.
  if (CSkinDialog* d = ParentDialog(this)) d->OnElementHover(m_strName, p.x(), p.y());
  if (self) CHoverBitmapButton::mouseMoveEvent(e);
}

void CSkinText::SetBackground(const QRect& r, const QImage& main) { CScrollTextLabel::SetBackground(CopyBitmapRect(main, r)); }

void CSkinText::mouseReleaseEvent(QMouseEvent* e) {
  CScrollTextLabel::mouseReleaseEvent(e);
  if (e->button() != Qt::LeftButton) return;
  // Last statement on purpose: nothing touches the element after the handler, so no guard is
  // needed.
  if (CSkinDialog* d = ParentDialog(this)) d->OnTextIndex(m_nIndex);
}

void CSkinText::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (CSkinDialog* d = ParentDialog(this)) d->OnElementHover(m_strName, p.x(), p.y());
}

// The bar has two looks, cut at the same place from the main and the pressed picture.
void CSkinProgress::SetSkinImages(const QRect& r, const QImage& main, const QImage& down) {
  m_bmpNormal = CopyBitmapRect(main, r);
  m_bmpPressed = CopyBitmapRect(down, r);
  setFocusPolicy(Qt::NoFocus);
}

void CSkinProgress::mouseReleaseEvent(QMouseEvent* e) {
  CBitmapPositionBar::mouseReleaseEvent(e);
  update();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    if (CSkinDialog* d = ParentDialog(this)) d->OnProgressIndex(m_nIndex);
  }
}

void CSkinProgress::mouseMoveEvent(QMouseEvent* e) {
  CBitmapPositionBar::mouseMoveEvent(e);
  const QPoint p = e->position().toPoint();
  if (CSkinDialog* d = ParentDialog(this)) d->OnElementHover(m_strName, p.x(), p.y());
}

void CSkinTrackbar::SetSkinImages(const QRect& r, const QImage& main, const std::string& thumb,
                                  const std::string& thumbPressed) {
  m_bmpChannel = CopyBitmapRect(main, r);
  // The thumbs are whole picture files of their own, while the channel is a cut of the face. A
  // file that fails to load leaves a null image.
  LoadImageFile(thumb, &m_bmpThumb, nullptr);
  LoadImageFile(thumbPressed, &m_bmpThumbPressed, nullptr);
  setFocusPolicy(Qt::NoFocus);
  m_bDragging = false;
}

void CSkinTrackbar::mousePressEvent(QMouseEvent* e) {
  CBitmapSlider::mousePressEvent(e);
  if (e->button() == Qt::LeftButton) m_bDragging = true;
}

void CSkinTrackbar::mouseMoveEvent(QMouseEvent* e) {
  // The base class goes first, so that value() below already reflects this move.
  CBitmapSlider::mouseMoveEvent(e);
  CSkinDialog* d = ParentDialog(this);
  if (d == nullptr) return;
  // During a drag each move reports the value; otherwise it counts as hovering.
  if (m_bDragging) {
    d->OnTrackbarIndex(m_nIndex, TB_THUMBPOSITION, value());
  } else {
    const QPoint p = e->position().toPoint();
    d->OnElementHover(m_strName, p.x(), p.y());
  }
}

void CSkinTrackbar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // The drag ends before the handler runs, so moves arriving in a nested loop there are reported
    // as hovering. The end of the track is sent before the base class sees the release.
    m_bDragging = false;
    QPointer<CSkinTrackbar> self(this);
    if (CSkinDialog* d = ParentDialog(this)) d->OnTrackbarIndex(m_nIndex, TB_ENDTRACK, value());
    if (!self) return;
  }
  CBitmapSlider::mouseReleaseEvent(e);
}

// ---- The dialog ----------------------------------------------------------------

CSkinDialog::CSkinDialog(int templateId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_window([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }) {
  // An unknown template number is no error: the dialog keeps Qt's default size and an empty title.
  if (const DialogTemplate* t = FindDialogTemplate(templateId)) {
    resize(DialogUnitsToPixels(0, 0, t->cx, t->cy).size());
    setWindowTitle(QString::fromStdString(t->caption));
  }
  setFont(DialogFont());
  // Without tracking, moves would arrive only while a button is held and hovering over the face
  // would go unnoticed.
  setMouseTracking(true);
}

CSkinDialog::~CSkinDialog() {
  // The platform window goes first, so that no message reaches WindowProc while the dialog is
  // being taken apart.
  m_window.Destroy();
  FreeSkin();
}

void CSkinDialog::EnsureInitialized() {
  if (m_bInitialized) return;
  // Set before the call, so that initialization that leads back here, say by showing the dialog,
  // does not load the skin twice.
  m_bInitialized = true;
  OnInitDialog();
}

void CSkinDialog::showEvent(QShowEvent* e) {
  EnsureInitialized();
  QDialog::showEvent(e);
}

bool CSkinDialog::OnInitDialog() {
  // Without a skin file the dialog keeps its template size and has no elements.
  if (FileExists(m_strSkinPath)) LoadSkin();
  return true;
}

void CSkinDialog::OnProgressClicked(const std::string&) {}
void CSkinDialog::OnButtonClicked(const std::string&) {}
void CSkinDialog::OnTrackbarChanged(const std::string&, int, int) {}
void CSkinDialog::OnTextClicked(const std::string&) {}
void CSkinDialog::OnElementHover(const std::string&, int, int) {}

void CSkinDialog::OnButtonIndex(int index) {
  // Between FreeSkin and the next load the lists are empty, so a report from an element still
  // waiting for its deletion is dropped here.
  if (index >= 0 && index < static_cast<int>(m_aButtons.size())) OnButtonClicked(m_aButtons[index]->m_strName);
}

void CSkinDialog::OnTrackbarIndex(int index, int code, int position) {
  if (index >= 0 && index < static_cast<int>(m_aTrackbars.size())) {
    OnTrackbarChanged(m_aTrackbars[index]->m_strName, code, position);
  }
}

void CSkinDialog::OnTextIndex(int index) {
  if (index >= 0 && index < static_cast<int>(m_aTexts.size())) OnTextClicked(m_aTexts[index]->m_strName);
}

void CSkinDialog::OnProgressIndex(int index) {
  if (index >= 0 && index < static_cast<int>(m_aProgressBars.size())) {
    OnProgressClicked(m_aProgressBars[index]->m_strName);
  }
}

LRESULT CSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(GetSafeHwnd(), message, wParam, lParam);
}

void CSkinDialog::FreeSkin() {
  m_bmpMain = m_bmpOver = m_bmpDown = m_bmpDisabled = QImage();
  // An element may be the one whose event is running: it goes once that
  // event is over.
  const auto drop = [](auto& elements) {
    for (QWidget* w : elements) {
      // Hidden at once, because the deletion waits for the event loop and the old element would
      // stay visible over the new face.
      w->hide();
      w->deleteLater();
    }
    elements.clear();
  };
  drop(m_aButtons);
  drop(m_aTrackbars);
  drop(m_aTexts);
  drop(m_aProgressBars);
}

// The order matters: the old skin goes first so that none of its pictures remain, the main picture
// gives the bounds that the element lines are checked against, and all state pictures must be
// there before the buttons cut their looks from them.
void CSkinDialog::LoadSkin() {
  FreeSkin();
  const SkinDescription d = ReadSkinDescription(m_strSkinPath);
  QSize size;
  const bool haveMain = LoadImageFile(d.main, &m_bmpMain, &size);
  if (haveMain) {
    setFixedSize(size);  // the top-left corner stays
    raise();
  } else {
    SkinDebug("skin: the main image " + d.main + " could not be loaded; the window keeps its template size and outline");
  }
  QImage mask;
  LoadImageFile(d.mask, &mask, nullptr);
  LoadImageFile(d.over, &m_bmpOver, nullptr);
  LoadImageFile(d.down, &m_bmpDown, nullptr);
  LoadImageFile(d.disabled, &m_bmpDisabled, nullptr);
  if (haveMain) SetSkinRegion(&mask);
  // Without a main picture the element lines are checked against the dialog's present size.
  const QSize bounds = haveMain ? size : this->size();
  LoadButtons(d, bounds);
  LoadTexts(d, bounds);
  LoadTrackbars(d, bounds);
  LoadProgressBars(d, bounds);
  update();
}

// A null pointer, a failed conversion and an empty region all end in the second branch, which
// makes the dialog rectangular again and tells the user.
void CSkinDialog::SetSkinRegion(const QImage* mask) {
  const std::optional<SkinRegion> region =
      mask != nullptr ? RegionFromBitmap(ToSkinImage(*mask), 0xFFFFFF, 0x101010) : std::nullopt;
  // A mask that is white all over gives no outline rather than no window.
  if (region && !region->rects.empty()) {
    std::vector<QRect> rects;
    rects.reserve(region->rects.size());
    for (const SkinRect& r : region->rects) rects.push_back(ToQRect(r));
    QRegion q;
    // QRegion takes the list as it is and expects rectangles that do not overlap, sorted from top
    // to bottom and then from left to right; that order has to come from RegionFromBitmap.
    q.setRects(rects.data(), static_cast<int>(rects.size()));
    m_region = q;
    m_bHasRegion = true;
    setMask(q);
  } else {
    m_region = QRegion();
    m_bHasRegion = false;
    clearMask();
    MessageBox(GetSafeHwnd(), "Resimden Region Olu\xc5\x9fturulamad\xc4\xb1\"", "Hata", MB_OK);
  }
  update();
}

// The index is taken before the element is appended, so it equals its place in the list: the third
// button gets 2. The explicit show is needed because Qt does not show children added to a parent
// that is already visible.
template <class Element>
void CSkinDialog::AddElement(std::vector<Element*>& elements, Element* e, const std::string& name, const QRect& r) {
  e->setGeometry(r);
  e->m_strName = name;
  e->m_nIndex = static_cast<int>(elements.size());
  e->show();
  elements.push_back(e);
}

void CSkinDialog::LoadButtons(const SkinDescription& d, const QSize& bounds) {
  for (const SkinButtonLine& line : d.buttons) {
    // A skipped line uses up no index: if the second of three lines lies outside, the first and
    // third get 0 and 1.
    if (!Placeable("BUTTONINFO", line.name, line.rect, bounds)) continue;
    const QRect r = ToQRect(line.rect);
    auto* b = new CSkinButton(this);
    b->resize(r.size());  // the tooltip's tool is the client rectangle
    b->SetSkinImages(r, m_bmpMain, m_bmpOver, m_bmpDown, m_bmpDisabled);
    b->SetTooltipText(QString::fromStdString(line.tooltip), true);
    b->m_bFixedLook = line.fixedLook;
    AddElement(m_aButtons, b, line.name, r);
  }
}

void CSkinDialog::LoadTexts(const SkinDescription& d, const QSize& bounds) {
  for (const SkinTextLine& line : d.texts) {
    if (!Placeable("TEXTINFO", line.name, line.rect, bounds)) continue;
    const QRect r = ToQRect(line.rect);
    auto* t = new CSkinText(this);
    t->resize(r.size());  // the layout of the text needs the size
    t->SetBackground(r, m_bmpMain);
    t->SetText(line.text);
    t->SetTextColor(line.colour);
    QFont font(QString::fromStdString(line.fontFace));
    // Zero or a negative size keeps the default size of QFont.
    if (line.size > 0) font.setPixelSize(line.size);
    font.setWeight(line.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(line.italic);
    // Lays the text out again and so restarts any scrolling that SetText began.
    t->SetTextFont(font);
    AddElement(m_aTexts, t, line.name, r);
  }
}

void CSkinDialog::LoadTrackbars(const SkinDescription& d, const QSize& bounds) {
  for (const SkinTrackbarLine& line : d.trackbars) {
    if (!Placeable("TRACKBARINFO", line.name, line.rect, bounds)) continue;
    const QRect r = ToQRect(line.rect);
    auto* t = new CSkinTrackbar(line.horizontal ? Qt::Horizontal : Qt::Vertical, this);
    t->SetSkinImages(r, m_bmpMain, line.thumb, line.thumbPressed);
    t->setValue(line.position);
    AddElement(m_aTrackbars, t, line.name, r);
  }
}

void CSkinDialog::LoadProgressBars(const SkinDescription& d, const QSize& bounds) {
  for (const SkinProgressLine& line : d.progressBars) {
    if (!Placeable("PROGRESSINFO", line.name, line.rect, bounds)) continue;
    const QRect r = ToQRect(line.rect);
    auto* p = new CSkinProgress(this);
    p->resize(r.size());  // the tooltip's tool is the client rectangle
    p->SetSkinImages(r, m_bmpMain, m_bmpDown);
    p->SetTooltipText(QString::fromStdString(line.tooltip), true);
    p->m_bFillAlongHeight = line.fillAlongHeight;
    AddElement(m_aProgressBars, p, line.name, r);
  }
}

// Changes the first text of that name; later duplicates stay as they are, and an unknown name is
// ignored.
void CSkinDialog::SetElementText(const std::string& name, const std::string& text) {
  for (CSkinText* t : m_aTexts) {
    if (t->m_strName == name) {
      t->SetText(text);
      return;
    }
  }
}

// Follows the same rule as the texts: first match only, unknown names ignored.
void CSkinDialog::EnableSkinButton(const std::string& name, bool enable) {
  for (CSkinButton* b : m_aButtons) {
    if (b->m_strName == name) {
      b->setEnabled(enable);
      return;
    }
  }
}

void CSkinDialog::OnPaint(Canvas& canvas) { canvas.DrawImage(0, 0, m_bmpMain); }

void CSkinDialog::paintEvent(QPaintEvent* e) {
  // With no main picture, Qt paints the plain dialog background.
  if (m_bmpMain.isNull()) {
    QDialog::paintEvent(e);
    return;
  }
  QPainter p(this);
  PainterCanvas canvas(p);
  OnPaint(canvas);
}

void CSkinDialog::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // Dragged like by a caption from any point of the face; where the
    // window system cannot move it, the dialog follows the pointer itself.
    QWindow* w = windowHandle();
    // When the window system takes over the move, the dragging flag stays unset, so the dialog is
    // not moved twice.
    if (w == nullptr || !w->startSystemMove()) {
      m_bDragging = true;
      // The pointer's distance from the dialog's corner stays constant while dragging. Pressed at
      // (500, 300) with the dialog at (420, 250), the offset is (80, 50); a move to (510, 300)
      // puts the dialog at (430, 250).
      m_dragOffset = e->globalPosition().toPoint() - pos();
    }
  }
  QDialog::mousePressEvent(e);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* e) {
  QDialog::mouseMoveEvent(e);
  // The button state is tested too, so that a release that never arrived here does not leave the
  // dialog stuck to the pointer.
  if (m_bDragging && (e->buttons() & Qt::LeftButton) != 0) move(e->globalPosition().toPoint() - m_dragOffset);
  const QPoint p = e->position().toPoint();
  // The empty name stands for the face itself, outside the elements.
  OnElementHover("", p.x(), p.y());
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_bDragging = false;
  QDialog::mouseReleaseEvent(e);
}

}  // namespace ui
