// The splash window, the picture it paints, the About box and the dialog
// that reports a song of a song list file that is missing or refused.
#pragma once

#include <QDialog>
#include <QImage>
#include <QSize>
#include <string>

#include "app/ui/styled_button.h"

class QLabel;

// One picture or none. Pictures are the program's "IMAGE" resources
// (Res/<id>.jpg or .png beside the program) or files.
class CPictureImage {
 public:
  // False when the resource is missing or cannot be read.
  bool LoadFromResource(int id);
  // False when the file cannot be opened; true otherwise, also when it
  // holds no picture (nothing to paint then).
  bool LoadFromFile(const std::string& path);
  // An empty rectangle (all 0) draws the picture at its natural size at (0, 0).
  void Render(QPainter& painter, QRect rect) const;
  QSize GetSize() const { return m_picture.size(); }
  bool IsEmpty() const { return m_picture.isNull(); }

 private:
  bool LoadFromBytes(const QByteArray& bytes);
  QImage m_picture;
};

// Where the program's "IMAGE" resources lie (the folder of Res/).
void SetImageResourceFolder(const std::string& folder);

class CSplashDlg : public QDialog {
 public:
  explicit CSplashDlg(QWidget* parent = nullptr);
  // The first timer tick in a running loop hides the splash half a second
  // later (a single-shot wait on the loop, not a sleep).
  void OnTimer(int id);
  CPictureImage m_picture;

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  int m_nTimer = 0;
  bool m_bClosing = false;
};

class CAboutDlg : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CFileMissingDlg : public QDialog {
 public:
  enum Reason { kMissing, kRefused };
  CFileMissingDlg(const std::string& path, QWidget* parent, Reason reason = kMissing);
  std::string m_strPath;
  QLabel* m_pathLabel;
  QLabel* m_reasonLabel;
  ui::CFrameButton* m_btnOk;
};
