/*
 * Wraps a flat QTreeWidget in calls that take row numbers and plain strings. Columns must be
 * inserted before cells beyond the first are filled, since SetItemText refuses a column the
 * control does not have. Mouse events go to the base class first and then out through two optional
 * callbacks.
 */
#include "app/program/list_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>

#include "app/ui/dialog_template.h"

CXListCtrl::CXListCtrl(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setContextMenuPolicy(Qt::PreventContextMenu);  // a right click on the list does nothing
  setItemsExpandable(false);
  setFont(ui::DialogFont());
  setColumnCount(0);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignCenter);
  header()->setStyleSheet(
      "QHeaderView::section { color: rgb(0,0,255); background: palette(button); border: 0px; "
      "border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); padding: 2px; }");
}

void CXListCtrl::InsertColumn(int column, const std::string& heading, int width) {
  QTreeWidgetItem* h = headerItem();
  // Grows only as far as needed: column 2 on an empty control makes three columns.
  if (columnCount() <= column) setColumnCount(column + 1);
  h->setText(column, QString::fromStdString(heading));
  h->setTextAlignment(column, Qt::AlignCenter);
  setColumnWidth(column, width);
}

int CXListCtrl::InsertItem(int index, const std::string& text) {
  const int n = GetItemCount();
  if (index < 0) index = 0;
  // With 3 rows, index 9 becomes 3 and the row is appended; the caller gets the row really used.
  if (index > n) index = n;
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromStdString(text));
  insertTopLevelItem(index, item);
  return index;
}

bool CXListCtrl::SetItemText(int row, int column, const std::string& text) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr || column < 0 || column >= columnCount()) return false;
  item->setText(column, QString::fromStdString(text));
  return true;
}

std::string CXListCtrl::GetItemText(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->text(column).toStdString() : std::string();
}

bool CXListCtrl::DeleteItem(int row) {
  // Taking the item out hands its ownership over, so it must be deleted here; a bad row gives
  // null, which delete ignores.
  QTreeWidgetItem* item = takeTopLevelItem(row);
  delete item;
  return item != nullptr;
}

void CXListCtrl::DeleteAllItems() { clear(); }

std::vector<int> CXListCtrl::GetSelectedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < GetItemCount(); ++i)
    if (topLevelItem(i)->isSelected()) rows.push_back(i);
  return rows;
}

bool CXListCtrl::IsSelected(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr && item->isSelected();
}

void CXListCtrl::SetSelected(int row, bool selected) {
  // Changes this row alone; the others keep their selection, so a caller that wants a single
  // selected row must use DeselectAll first.
  if (QTreeWidgetItem* item = topLevelItem(row)) item->setSelected(selected);
}

void CXListCtrl::SetFocusedRow(int row) {
  // NoUpdate moves the current row without changing which rows are selected.
  if (QTreeWidgetItem* item = topLevelItem(row))
    setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void CXListCtrl::DeselectAll() { clearSelection(); }

void CXListCtrl::mouseReleaseEvent(QMouseEvent* e) {
  // The base class handles the click first, so a callback that counts selected rows sees the new
  // state.
  QTreeWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && m_onClick) m_onClick();
}

void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeWidget::mouseDoubleClickEvent(e);
  if (e->button() != Qt::LeftButton || !m_onDoubleClick) return;
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  m_onDoubleClick(item != nullptr ? indexOfTopLevelItem(item) : -1);
}
