/*
 * Answers the program's requests for file choices, message boxes, modal dialogs and opened
 * addresses with Qt's own dialogs and desktop services. Callers go through Seams(), which hands
 * out the installed object or, when there is none, a built-in one that lives as long as the
 * process. The pointer is looked up at each Seams() call, so a replacement takes effect from the
 * next call on.
 */
#include "app/program/seams.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

ProgramSeams* g_installed = nullptr;

// "Title[*.A *.B]|*.A;*.B|" as Qt's "Title (*.A *.B)" filters.
QString QtFilter(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  // "Songs[*.MP3]|*.MP3|" splits into three parts, the last one empty. Stepping by pairs with i +
  // 1 in range skips that tail and gives "Songs (*.MP3 *.mp3)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString title = parts[i];
    const int bracket = title.indexOf('[');
    if (bracket >= 0) title = title.left(bracket);
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // Both letter cases, as on a file system that ignores case.
    QStringList both;
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts)) both << p << p.toLower();
    out << QString("%1 (%2)").arg(title, both.join(' '));
  }
  return out.join(";;");
}

}  // namespace

std::vector<std::string> ProgramSeams::FileDialog(QWidget* owner, const FileDialogRequest& request) {
  std::vector<std::string> paths;
  const QString filter = QtFilter(request.filter);
  if (request.save) {
    const QString p = QFileDialog::getSaveFileName(owner, QString(), QString(), filter);
    if (!p.isEmpty()) paths.push_back(p.toStdString());
  } else if (request.multiple) {
    for (const QString& p : QFileDialog::getOpenFileNames(owner, QString(), QString(), filter))
      paths.push_back(p.toStdString());
  } else {
    const QString p = QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
    if (!p.isEmpty()) paths.push_back(p.toStdString());
  }
  return paths;
}

int ProgramSeams::MessageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  // The icon sits in the second hex digit and the buttons in the lowest: 0x34 gives 0x30, the
  // warning icon, and 0x4, Yes and No.
  switch (type & 0xF0u) {
    case PROGRAM_MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case PROGRAM_MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case PROGRAM_MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case PROGRAM_MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  if ((type & 0xFu) == PROGRAM_MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Whatever is not Yes counts as No, closing the box included.
    return box.exec() == QMessageBox::Yes ? PROGRAM_IDYES : PROGRAM_IDNO;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return PROGRAM_IDOK;
}

int ProgramSeams::RunModal(QDialog& dialog) { return dialog.exec(); }

bool ProgramSeams::OpenUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
}

ProgramSeams& Seams() {
  static ProgramSeams desktop;
  return g_installed != nullptr ? *g_installed : desktop;
}

// The object is not copied, so it must outlive its use here; null brings the built-in one back.
void InstallSeams(ProgramSeams* seams) { g_installed = seams; }
