/*
 * Edits a cover design, shows it in a square preview and prints that same picture. A change goes
 * into m_design or the title box and then arms a timer through SchedulePreview; the timer message
 * reaches WindowProc, which calls DrawPreview to render a new image into the preview control.
 * PrintCover does not render again: it takes the image the preview holds, plans how to spread it
 * over the paper, asks for a page range and paints strips of it. The steps that talk to the user
 * or pick a printer are virtual, so a subclass can replace them.
 */
#include "app/cover/cover_print_dlg.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinterInfo>

#include "app/cover/font_color_dlg.h"
#include "app/ui/dialog_template.h"

namespace cover {

const char* const kCoverNoBitmapMessage =
    "Not enough resource for the bitmap. Either reduce the bitmap dimension or \nswitch to lower screen setting "
    "(e.g. 256-color mode), and try again.";
const char* const kCoverNoPrinterMessage = "Can not find printer. Please check installed/default printers.";
const char* const kCoverPrintErrorMessage = "Printing error occured. Unable to find printer.";

namespace {
const char* const kAppName = "Halvetta";
}

CCoverPreview::CCoverPreview(QWidget* parent) : QWidget(parent) {
  // Qt does not erase the widget before painting, so paintEvent has to cover the area itself:
  // white until the first image exists, then an image DrawPreview made in the widget's own size.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CCoverPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_image.isNull())
    p.fillRect(rect(), Qt::white);
  else
    p.drawImage(0, 0, m_image);
}

// The message window's callback captures this, and the timer behind SchedulePreview needs that
// window's handle, so m_window is built before the body runs.
CCoverPrintDlg::CCoverPrintDlg(player::SongRows rows, QWidget* parent)
    : QDialog(parent),
      m_rows(std::move(rows)),
      m_window([this](UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }) {
  setWindowTitle("Print CD Cover Now");
  setFont(ui::DialogFont());
  resize(ui::DialogUnitsToPixels(0, 0, 263, 221).size());
  auto* label = new QLabel("Album Title:", this);
  label->setGeometry(ui::DialogUnitsToPixels(7, 13, 40, 8));
  m_edTitle = new QLineEdit(QString::fromStdString(m_design.title), this);
  m_edTitle->setGeometry(ui::DialogUnitsToPixels(53, 7, 141, 14));
  // Connected after the initial text is set. The handler ignores the new text, because DrawPreview
  // reads it from the box.
  connect(m_edTitle, &QLineEdit::textChanged, this, [this] { SchedulePreview(); });
  m_preview = new CCoverPreview(this);
  m_preview->setGeometry(ui::DialogUnitsToPixels(7, 27, 187, 187));
  m_btnTitleFont = AddButton(5, "&Title Font", 206, 7, "Change title font", 168);
  m_btnListFont = AddButton(6, "&List Font", 206, 33, "Change list font", 168);
  m_btnBack = AddButton(7, "&Back", 206, 59, "Change background image", 165);
  m_btnBackColor = AddButton(8, "Back &Color", 206, 85, "Change backgound color", 167);
  m_btnClear = AddButton(9, "Cl&ear", 206, 111, "Clear backgound image or color", 144);
  m_btnPrint = AddButton(1, "&Print", 206, 173, "Print CD cover now", 173);
  m_btnExit = AddButton(2, "E&xit", 206, 196, nullptr, 143);
  // Pressing Enter in the dialog triggers the default button, so it starts printing.
  m_btnPrint->setDefault(true);
  connect(m_btnTitleFont, &QPushButton::clicked, this, [this] { OnTitleFont(); });
  connect(m_btnListFont, &QPushButton::clicked, this, [this] { OnListFont(); });
  connect(m_btnBack, &QPushButton::clicked, this, [this] { OnBackImage(); });
  connect(m_btnBackColor, &QPushButton::clicked, this, [this] { OnBackColor(); });
  connect(m_btnClear, &QPushButton::clicked, this, [this] { OnClear(); });
  connect(m_btnPrint, &QPushButton::clicked, this, [this] { PrintCover(); });
  connect(m_btnExit, &QPushButton::clicked, this, [this] { reject(); });
  SchedulePreview();
}

CCoverPrintDlg::~CCoverPrintDlg() {
  // The timer is addressed by the window's handle, so it is stopped while the window still exists.
  KillTimer(GetSafeHwnd(), COVER_TIMER_ID);
  m_window.Destroy();
}

// Positions are in dialog units, and the size is fixed at 50 by 18. The id becomes the object
// name, by which the button can be looked up. The dialog owns the button as its Qt parent; a null
// tip leaves the tooltip unset.
ui::CFrameButton* CCoverPrintDlg::AddButton(int id, const char* text, int x, int y, const char* tip, int icon) {
  auto* b = new ui::CFrameButton(this);
  b->setObjectName(QString::number(id));
  b->setText(text);
  b->setGeometry(ui::DialogUnitsToPixels(x, y, 50, 18));
  b->SetIconResource(icon);
  b->OffsetColor(0, 30, false);
  b->SetRound(true, false);
  if (tip) b->SetTooltipText(tip, true);
  return b;
}

// Setting a timer again with the same window and id replaces the pending one, so a burst of
// changes, such as fast typing, ends in one redraw.
void CCoverPrintDlg::SchedulePreview() { SetTimer(GetSafeHwnd(), COVER_TIMER_ID, 1, nullptr); }

void CCoverPrintDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  SchedulePreview();
}

void CCoverPrintDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  SchedulePreview();
}

LRESULT CCoverPrintDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == COVER_TIMER_ID) {
    // A window timer repeats until killed, so this makes it fire once. Killing it before drawing
    // keeps a redraw requested during DrawPreview alive.
    KillTimer(GetSafeHwnd(), COVER_TIMER_ID);
    DrawPreview();
    return 0;
  }
  return DefWindowProc(GetSafeHwnd(), message, wParam, lParam);
}

void CCoverPrintDlg::DrawPreview() {
  // The typed title enters the design here, so m_design.title lags behind the box until the next
  // redraw.
  m_design.title = m_edTitle->text().toStdString();
  QImage image(m_preview->width(), m_preview->height(), QImage::Format_RGB32);
  // A zero size or failed allocation gives a null image. The old preview then stays, and
  // PrintCover compares its size with the control's before using it.
  if (image.isNull()) return;
  RenderCover(image, m_design, m_rows);
  m_preview->m_image = image;
  m_preview->update();
}

// Both references are written after OK and left alone on cancel, so font and colour change
// together or not at all.
bool CCoverPrintDlg::ChooseFont(CoverFont& font, COLORREF& color) {
  CFontColorDlg dlg(font, color, this);
  if (dlg.exec() != QDialog::Accepted) return false;
  font = dlg.Font();
  color = dlg.Color();
  return true;
}

bool CCoverPrintDlg::ChooseColor(COLORREF& color) {
  const QColor c = QColorDialog::getColor(ToQColor(color), this);
  // QColorDialog reports a cancel as an invalid colour.
  if (!c.isValid()) return false;
  color = FromQColor(c);
  return true;
}

bool CCoverPrintDlg::ChooseImage(std::string& path) {
  const QString file = QFileDialog::getOpenFileName(
      this, QString(), QString(),
      "All supported graphic formats (*.JPG *.BMP *.GIF *.jpg *.bmp *.gif);;JPG Files (*.JPG *.jpg);;"
      "BMP Files (*.BMP *.bmp);;GIF Files (*.GIF *.gif)");
  if (file.isEmpty()) return false;
  path = file.toStdString();
  return true;
}

void CCoverPrintDlg::OnTitleFont() {
  if (ChooseFont(m_design.titleFont, m_design.titleColor)) SchedulePreview();
}

void CCoverPrintDlg::OnListFont() {
  if (ChooseFont(m_design.listFont, m_design.listColor)) SchedulePreview();
}

// The picture is painted over the background colour, so backColor is kept and shows again if the
// picture fails to load. A cancel keeps the old path.
void CCoverPrintDlg::OnBackImage() {
  std::string path;
  if (ChooseImage(path)) m_design.backImage = path;
  SchedulePreview();
}

void CCoverPrintDlg::OnBackColor() {
  COLORREF c = m_design.backColor;
  if (!ChooseColor(c)) return;
  m_design.backColor = c;
  // A remaining picture would hide the newly chosen colour.
  m_design.backImage.clear();
  SchedulePreview();
}

void CCoverPrintDlg::OnClear() {
  m_design.backImage.clear();
  // White, the same value a new CoverDesign starts with. Title and fonts are left as they are.
  m_design.backColor = 0xFFFFFF;
  SchedulePreview();
}

std::unique_ptr<QPrinter> CCoverPrintDlg::CreatePrinter() {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (!info.isNull()) return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
  // No print system: a PDF file, which the print dialog lets the user place.
  auto pdf = std::make_unique<QPrinter>(QPrinter::HighResolution);
  pdf->setOutputFormat(QPrinter::PdfFormat);
  pdf->setOutputFileName(QDir::home().filePath("Halvetta cover.pdf"));
  return pdf;
}

// Page numbers count from 1 here. With 3 pages the dialog starts at 1 to 3, and a print range
// other than PageRange also yields 1 to 3. On cancel, from and to are not touched.
bool CCoverPrintDlg::RunPrintDialog(QPrinter& printer, int pages, int* from, int* to) {
  QPrintDialog dlg(&printer, this);
  dlg.setPrintRange(QAbstractPrintDialog::PageRange);
  dlg.setMinMax(1, pages);
  dlg.setFromTo(1, pages);
  if (dlg.exec() != QDialog::Accepted) return false;
  if (dlg.printRange() == QAbstractPrintDialog::PageRange) {
    *from = dlg.fromPage();
    *to = dlg.toPage();
  } else {
    *from = 1;
    *to = pages;
  }
  return true;
}

void CCoverPrintDlg::ShowMessage(const std::string& text) { MessageBox(GetSafeHwnd(), text.c_str(), kAppName, MB_OK); }

namespace {
// Takes a snapshot of paper size and resolution, so it must be called again once the user may have
// switched printers.
PrinterMetrics MetricsOf(QPrinter& p) {
  return PrinterMetrics{p.widthMM(), p.heightMM(), p.logicalDpiX(), p.logicalDpiY()};
}
}  // namespace

// Plans twice: first with the initial printer, to know how many pages the dialog can offer, then
// with whatever printer the dialog left set. A cancelled dialog returns false without a message.
bool CCoverPrintDlg::PrintCover() {
  // The print dialog runs an event loop in which a timer may replace the preview's image. This
  // copy keeps the pixels and size the plan is based on.
  const QImage image = m_preview->m_image;
  // Fails when nothing has been drawn yet, or when the last drawing does not match the control's
  // present size.
  if (image.isNull() || image.width() != m_preview->width() || image.height() != m_preview->height()) {
    ShowMessage(kCoverNoBitmapMessage);
    return false;
  }
  std::unique_ptr<QPrinter> printer = CreatePrinter();
  if (!printer || !printer->isValid()) {
    ShowMessage(kCoverNoPrinterMessage);
    return false;
  }
  const int screenX = m_preview->logicalDpiX(), screenY = m_preview->logicalDpiY();
  PrintPlan plan = PlanCoverPrint(image.width(), image.height(), screenX, screenY, MetricsOf(*printer));
  if (!plan.ok) {
    ShowMessage(kCoverNoPrinterMessage);
    return false;
  }
  int from = 1, to = plan.pages;
  if (!RunPrintDialog(*printer, plan.pages, &from, &to)) return false;
  // The printer chosen in the dialog may have another page or resolution.
  plan = PlanCoverPrint(image.width(), image.height(), screenX, screenY, MetricsOf(*printer));
  // The range counts from 1, but the resulting entries are indexes from 0 into plan.page: index 1
  // is the page labelled as number 2.
  const std::vector<int> pages = PagesToPrint(plan, from, to);
  if (!plan.ok || pages.empty()) {
    ShowMessage(kCoverNoPrinterMessage);
    return false;
  }
  // The name belongs to the print job, so it is set before painter.begin opens the job.
  printer->setDocName(kAppName);
  QPainter painter;
  if (!painter.begin(printer.get())) {
    ShowMessage(kCoverPrintErrorMessage);
    return false;
  }
  bool first = true;
  for (int p : pages) {
    // begin has already opened the first page, so newPage is called just between pages: for
    // indexes 0 and 1 it runs once. Calling it for the first would put out a blank sheet.
    if (!first && !printer->newPage()) {
      // Ends painting before the modal message, so the printer is not held open while the box
      // waits.
      painter.end();
      ShowMessage(kCoverPrintErrorMessage);
      return false;
    }
    first = false;
    const PrintPage& pg = plan.page[p];
    // Takes a full-height vertical strip, srcW columns from srcX, and stretches it to dstW by dstH
    // at the page's origin. Neighbouring strips make up a cover that is wider than the paper.
    painter.drawImage(QRect(0, 0, pg.dstW, pg.dstH), image, QRect(pg.srcX, 0, pg.srcW, image.height()));
    painter.setFont(QFont());
    painter.setPen(Qt::black);
    // Drawn after the strip, so the label stays visible where they overlap. labelY is the text's
    // baseline, not its top.
    painter.drawText(plan.labelX, plan.labelY, QString::fromStdString(PageLabel(p + 1, plan.pages)));
  }
  painter.end();
  return true;
}

}  // namespace cover
