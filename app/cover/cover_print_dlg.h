// "Print CD Cover Now": the album title and the song lines on a background
// colour or picture, a square preview, fonts with colours, and printing of
// the preview's pixels enlarged to the printer's resolution.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <memory>

#include "app/cover/cover_layout.h"
#include "app/cover/cover_render.h"
#include "app/ui/message_loop.h"
#include "app/ui/styled_button.h"

namespace cover {

constexpr int IDD_COVER_PRINT = 131;
constexpr UINT_PTR COVER_TIMER_ID = 1;

// The preview control: shows the last drawn cover.
class CCoverPreview : public QWidget {
 public:
  explicit CCoverPreview(QWidget* parent);
  QImage m_image;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class CCoverPrintDlg : public QDialog {
 public:
  explicit CCoverPrintDlg(player::SongRows rows, QWidget* parent = nullptr);
  ~CCoverPrintDlg() override;

  void DrawPreview();
  // Prints the preview; every failure is told in a message box and leaves
  // the dialog open. True when pages went to the printer.
  bool PrintCover();
  // Redraws the preview just after the current event (timer 1 at 1 ms).
  void SchedulePreview();

  void OnTitleFont();
  void OnListFont();
  void OnBackImage();
  void OnBackColor();
  void OnClear();

  CoverDesign m_design;
  QLineEdit* m_edTitle;
  CCoverPreview* m_preview;
  ui::CFrameButton* m_btnPrint;
  ui::CFrameButton* m_btnExit;
  ui::CFrameButton* m_btnTitleFont;
  ui::CFrameButton* m_btnListFont;
  ui::CFrameButton* m_btnBack;
  ui::CFrameButton* m_btnBackColor;
  ui::CFrameButton* m_btnClear;
  HWND GetSafeHwnd() const { return m_window.GetSafeHwnd(); }
  const player::SongRows& Rows() const { return m_rows; }

 protected:
  // The dialogs this one opens; each answers false when cancelled.
  virtual bool ChooseFont(CoverFont& font, COLORREF& color);
  virtual bool ChooseColor(COLORREF& color);
  virtual bool ChooseImage(std::string& path);
  // The printer of the application's default settings (a PDF file when
  // there is no print system), or null.
  virtual std::unique_ptr<QPrinter> CreatePrinter();
  // The print dialog with pages 1 to n offered and chosen; from and to
  // receive the chosen range. False unless it ends with OK.
  virtual bool RunPrintDialog(QPrinter& printer, int pages, int* from, int* to);
  virtual void ShowMessage(const std::string& text);

  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  ui::CFrameButton* AddButton(int id, const char* text, int x, int y, const char* tip, int icon);

  player::SongRows m_rows;
  ui::MessageWindow m_window;
};

extern const char* const kCoverNoBitmapMessage;
extern const char* const kCoverNoPrinterMessage;
extern const char* const kCoverPrintErrorMessage;

}  // namespace cover
