// CXListCtrl: the song list's control, a report-view list of text cells in
// the window colours with a flat header whose texts are centred in blue.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

class CXListCtrl : public QTreeWidget {
 public:
  explicit CXListCtrl(QWidget* parent = nullptr);

  // Columns, left-aligned, with their widths in pixels.
  void InsertColumn(int column, const std::string& heading, int width);
  int GetItemCount() const { return topLevelItemCount(); }
  // Inserts a row at index (held within 0..count) with the column-0 text.
  int InsertItem(int index, const std::string& text);
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  bool DeleteItem(int row);
  void DeleteAllItems();
  // Selected rows in ascending order.
  std::vector<int> GetSelectedRows() const;
  bool IsSelected(int row) const;
  void SetSelected(int row, bool selected);
  void SetFocusedRow(int row);
  void DeselectAll();

  // A left click on the list (NM_CLICK) and a double click with the row
  // under the pointer, -1 for none (NM_DBLCLK).
  std::function<void()> m_onClick;
  std::function<void(int row)> m_onDoubleClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};
