// The skinned windows' base: face, outline and clickable elements come from
// a skin description file; the elements' clicks, drags and mouse moves
// arrive as virtual events that carry the element's name.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/skin_file.h"
#include "app/ui/bitmap_controls.h"
#include "app/ui/message_loop.h"
#include "app/ui/scroll_label.h"

namespace ui {

class CSkinDialog;

// Trackbar notification codes.
constexpr int TB_THUMBPOSITION = 4;
constexpr int TB_ENDTRACK = 8;

// What every element adds to its control: the name of its skin line and its
// place in the dialog's array of its kind.
struct SkinElement {
  std::string m_strName;
  int m_nIndex = 0;
};

class CSkinButton : public CHoverBitmapButton, public SkinElement {
 public:
  explicit CSkinButton(QWidget* parent) : CHoverBitmapButton(parent) { setCursor(Qt::PointingHandCursor); }
  void SetSkinImages(const QRect& r, const QImage& main, const QImage& over, const QImage& down, const QImage& disabled);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

class CSkinText : public CScrollTextLabel, public SkinElement {
 public:
  explicit CSkinText(QWidget* parent) : CScrollTextLabel(parent) {}
  void SetBackground(const QRect& r, const QImage& main);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

class CSkinProgress : public CBitmapPositionBar, public SkinElement {
 public:
  explicit CSkinProgress(QWidget* parent) : CBitmapPositionBar(parent) {}
  void SetSkinImages(const QRect& r, const QImage& main, const QImage& down);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

class CSkinTrackbar : public CBitmapSlider, public SkinElement {
 public:
  CSkinTrackbar(Qt::Orientation o, QWidget* parent) : CBitmapSlider(o, parent) {}
  void SetSkinImages(const QRect& r, const QImage& main, const std::string& thumb, const std::string& thumbPressed);
  bool m_bDragging = false;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

class CSkinDialog : public QDialog {
 public:
  // The template (in dialog units) gives the size until a skin replaces it.
  CSkinDialog(int templateId, QWidget* parent);
  ~CSkinDialog() override;

  void SetSkinPath(const std::string& path) { m_strSkinPath = path; }
  const std::string& GetSkinPath() const { return m_strSkinPath; }
  // Runs OnInitDialog once; the first show does it too.
  void EnsureInitialized();
  // The platform window of the dialog: the handle given to the control.
  HWND GetSafeHwnd() const { return m_window.GetSafeHwnd(); }

  virtual bool OnInitDialog();
  virtual void OnProgressClicked(const std::string& name);
  virtual void OnButtonClicked(const std::string& name);
  virtual void OnButtonIndex(int index);
  virtual void OnTrackbarChanged(const std::string& name, int code, int position);
  virtual void OnTrackbarIndex(int index, int code, int position);
  virtual void OnTextClicked(const std::string& name);
  virtual void OnTextIndex(int index);
  virtual void OnElementHover(const std::string& name, int x, int y);
  virtual void SetSkinRegion(const QImage* mask);
  virtual void LoadSkin();
  // Platform messages sent or posted to GetSafeHwnd().
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  void OnProgressIndex(int index);
  void FreeSkin();
  void SetElementText(const std::string& name, const std::string& text);
  void EnableSkinButton(const std::string& name, bool enable);

  // The face; what OnPaint copies into the client area.
  virtual void OnPaint(Canvas& canvas);
  bool HasRegion() const { return m_bHasRegion; }
  const QRegion& Region() const { return m_region; }

  std::vector<CSkinButton*> m_aButtons;
  std::vector<CSkinTrackbar*> m_aTrackbars;
  std::vector<CSkinText*> m_aTexts;
  std::vector<CSkinProgress*> m_aProgressBars;
  std::string m_strSkinPath;
  QImage m_bmpMain, m_bmpOver, m_bmpDown, m_bmpDisabled;

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void LoadButtons(const SkinDescription& d, const QSize& bounds);
  void LoadTexts(const SkinDescription& d, const QSize& bounds);
  void LoadTrackbars(const SkinDescription& d, const QSize& bounds);
  void LoadProgressBars(const SkinDescription& d, const QSize& bounds);
  // Places a new element at its line's rectangle and appends it.
  template <class Element>
  void AddElement(std::vector<Element*>& elements, Element* e, const std::string& name, const QRect& r);

  MessageWindow m_window;
  bool m_bInitialized = false;
  bool m_bHasRegion = false;
  QRegion m_region;
  bool m_bDragging = false;
  QPoint m_dragOffset;
};

}  // namespace ui
