/*
 * Shows the splash picture, the About box and the notice about a song that cannot be used, with
 * sizes taken from dialog templates and converted to pixels. The splash and the About box read
 * their pictures while they are constructed, so the image folder has to be set before that. The
 * splash closes itself: showing it starts a timer, the first tick stops that timer, and a single
 * shot ends the dialog. The other two wait for the user.
 */
#include "app/program/small_dialogs.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QTimerEvent>

#include "app/core/song_list_file.h"
#include "app/ui/dialog_template.h"

namespace {

std::string g_imageFolder = "Res";

QRect Units(int x, int y, int cx, int cy) { return ui::DialogUnitsToPixels(x, y, cx, cy); }

QLabel* Text(QWidget* parent, const QString& text, QRect r) {
  auto* l = new QLabel(text, parent);
  l->setFont(ui::DialogFont());
  l->setGeometry(r);
  return l;
}

// Without a template the dialog keeps Qt's size and title; an empty caption leaves the title alone
// too.
void SizeToTemplate(QDialog* d, int id) {
  const ui::DialogTemplate* t = ui::FindDialogTemplate(id);
  if (t == nullptr) return;
  const QRect r = Units(0, 0, t->cx, t->cy);
  d->setFixedSize(r.size());
  if (!t->caption.empty()) d->setWindowTitle(QString::fromStdString(t->caption));
}

}  // namespace

void SetImageResourceFolder(const std::string& folder) { g_imageFolder = folder; }

bool CPictureImage::LoadFromResource(int id) {
  for (const char* ext : {".jpg", ".png"}) {
    const std::string path = g_imageFolder + "/" + std::to_string(id) + ext;
    // The .png is tried only when the .jpg is turned down here. With the default folder, id 139
    // means Res/139.jpg, then Res/139.png.
    if (!CanOpenForReading(path)) continue;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    return LoadFromBytes(f.readAll());
  }
  return false;
}

bool CPictureImage::LoadFromFile(const std::string& path) {
  if (!CanOpenForReading(path)) return false;
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  return LoadFromBytes(f.readAll());
}

bool CPictureImage::LoadFromBytes(const QByteArray& bytes) {
  // Bytes that are no picture leave a null image, so an earlier picture does not survive them and
  // Render paints nothing.
  m_picture = QImage();
  m_picture.loadFromData(bytes);
  return true;
}

void CPictureImage::Render(QPainter& painter, QRect rect) const {
  if (m_picture.isNull()) return;
  // A null QRect has no width and no height, whatever its corner, so it draws at the origin. A
  // rectangle with a size stretches the picture to fill it.
  if (rect.isNull() || (rect.x() == 0 && rect.y() == 0 && rect.width() == 0 && rect.height() == 0))
    rect = QRect(QPoint(0, 0), m_picture.size());
  painter.drawImage(rect, m_picture);
}

// ---- Splash ------------------------------------------------------------------------

CSplashDlg::CSplashDlg(QWidget* parent) : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  SizeToTemplate(this, 138);
  m_picture.LoadFromResource(139);
}

void CSplashDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can be shown more than once; the two checks keep a second timer from starting while
  // one runs or once closing has begun.
  if (m_nTimer == 0 && !m_bClosing) m_nTimer = startTimer(1);
}

void CSplashDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_nTimer) OnTimer(1);
}

void CSplashDlg::OnTimer(int id) {
  // The 1 is the dialog's own timer number, not the Qt id in m_nTimer, which timerEvent has
  // already compared.
  if (id != 1 || m_bClosing) return;
  // Qt timers repeat, so this one is stopped before the wait, and m_bClosing keeps done() from
  // being scheduled twice.
  if (m_nTimer != 0) killTimer(m_nTimer);
  m_nTimer = 0;
  m_bClosing = true;
  // The half second runs on the loop, so the main dialog stays responsive.
  QTimer::singleShot(500, this, [this] { done(QDialog::Accepted); });
}

void CSplashDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_picture.IsEmpty()) p.fillRect(rect(), palette().window());
  m_picture.Render(p, QRect());
}

// ---- About -------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  SizeToTemplate(this, 100);
  setFont(ui::DialogFont());
  const ui::DialogTemplate* t = ui::FindDialogTemplate(100);
  for (const ui::DialogControl& c : t->controls) {
    const QRect r = Units(c.x, c.y, c.cx, c.cy);
    if (c.windowClass == "Icon") {
      auto* icon = new QLabel(this);
      icon->setGeometry(r);
      icon->setPixmap(QPixmap(QString::fromStdString(g_imageFolder + "/128.png")).scaled(r.size(), Qt::KeepAspectRatio,
                                                                                        Qt::SmoothTransformation));
    } else if (c.windowClass == "Static") {
      Text(this, QString::fromStdString(c.text), r);
    } else if (c.windowClass == "Button") {
      auto* ok = new ui::CFrameButton(this);
      ok->setText(QString::fromStdString(c.text));
      ok->setGeometry(r);
      ok->setDefault(true);
      connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
  }
}

// ---- Missing file ------------------------------------------------------------------

CFileMissingDlg::CFileMissingDlg(const std::string& path, QWidget* parent, Reason reason)
    : QDialog(parent), m_strPath(path) {
  SizeToTemplate(this, 132);
  setFont(ui::DialogFont());
  // This has to follow SizeToTemplate, which would otherwise overwrite the title with the
  // template's caption.
  if (reason == kRefused) setWindowTitle("Audio File Not Supported");
  Text(this, "The audio file in the .BFL file", Units(7, 7, 255, 8));
  m_pathLabel = Text(this, QString::fromStdString(path), Units(7, 20, 255, 8));
  m_pathLabel->setObjectName("path");
  m_reasonLabel = Text(this,
                       reason == kMissing ? "does not exist, please check it."
                                          : "is not a supported song (16-bit 44,100HZ stereo WAV, or MP3).",
                       Units(7, 33, 255, 8));
  m_btnOk = new ui::CFrameButton(this);
  m_btnOk->setText("OK");
  m_btnOk->setGeometry(Units(109, 57, 50, 18));
  m_btnOk->SetIconResource(140);
  m_btnOk->OffsetColor(0, 30, false);
  m_btnOk->SetRound(true, false);
  m_btnOk->setDefault(true);
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
}
