// A font dialog that also picks the text's colour.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QFontComboBox>
#include <QPushButton>
#include <QSpinBox>

#include "app/cover/cover_render.h"

namespace cover {

class CFontColorDlg : public QDialog {
 public:
  CFontColorDlg(const CoverFont& font, COLORREF color, QWidget* parent = nullptr);
  CoverFont Font() const;
  COLORREF Color() const { return m_color; }
  void SetColor(COLORREF c);

  QFontComboBox* m_face;
  QSpinBox* m_height;
  QCheckBox* m_bold;
  QCheckBox* m_italic;
  QPushButton* m_colorButton;
  QPushButton* m_ok;

 protected:
  // The colour dialog; false when it is cancelled.
  virtual bool ChooseColor(COLORREF& c);

 private:
  COLORREF m_color;
};

}  // namespace cover
