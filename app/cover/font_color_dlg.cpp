/*
 * Lets the user edit a copy of a font record together with a text colour. The constructor fills
 * the controls, the colour button updates m_color through SetColor, and after exec the caller
 * reads Font and Color. Nothing is written back to the caller's record, so a cancel needs no undo.
 */
#include "app/cover/font_color_dlg.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <cstdlib>

namespace cover {

CFontColorDlg::CFontColorDlg(const CoverFont& font, COLORREF color, QWidget* parent)
    : QDialog(parent), m_color(color) {
  setWindowTitle("Font");
  auto* form = new QFormLayout(this);
  m_face = new QFontComboBox(this);
  m_face->setCurrentFont(QFont(QString::fromStdString(font.face)));
  m_height = new QSpinBox(this);
  // Set before the value, since a spin box clamps to its current range: with Qt's default maximum
  // of 99, a height of 120 would become 99.
  m_height->setRange(1, 400);
  m_height->setValue(font.height != 0 ? std::abs(font.height) : 12);
  m_bold = new QCheckBox("Bold", this);
  m_bold->setChecked(font.bold);
  m_italic = new QCheckBox("Italic", this);
  m_italic->setChecked(font.italic);
  m_colorButton = new QPushButton(this);
  form->addRow("Font:", m_face);
  form->addRow("Height:", m_height);
  form->addRow(m_bold);
  form->addRow(m_italic);
  form->addRow("Colour:", m_colorButton);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = box->button(QDialogButtonBox::Ok);
  form->addRow(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_colorButton, &QPushButton::clicked, this, [this] {
    COLORREF c = m_color;
    if (ChooseColor(c)) SetColor(c);
  });
  // Comes after the button is created, because SetColor also paints the button.
  SetColor(color);
}

void CFontColorDlg::SetColor(COLORREF c) {
  m_color = c;
  m_colorButton->setStyleSheet(QString("background-color: %1").arg(ToQColor(c).name()));
}

bool CFontColorDlg::ChooseColor(COLORREF& c) {
  const QColor chosen = QColorDialog::getColor(ToQColor(c), this);
  if (!chosen.isValid()) return false;
  c = FromQColor(chosen);
  return true;
}

// Heights come back positive: a record of -24 returns as 24, and 0 as 12.
CoverFont CFontColorDlg::Font() const {
  CoverFont f;
  f.face = m_face->currentFont().family().toStdString();
  f.height = m_height->value();
  f.bold = m_bold->isChecked();
  f.italic = m_italic->isChecked();
  return f;
}

}  // namespace cover
