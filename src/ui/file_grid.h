#pragma once

#include <QTableView>
#include <functional>
#include <vector>

#include "sync/file_node.h"

namespace quillmar {

class TFileList;
class TFileGridModel;

// The file grid: one row per file-list node, eight columns, pictures in column 1, whole-row
// multi-selection. Rows are bound to nodes through a row-to-node vector that FillGrid rebuilds;
// texts are formatted from the node when a cell is shown. Rows are zero-based here; columns are
// counted 1..8 as the grid's headings are.
class TFileGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TFileGrid(TFileList& list, QWidget* parent = nullptr);
  ~TFileGrid() override;

  void FillGrid(bool auto_size);
  // Row count 0 (before a comparison, when the window is shown).
  void ClearGrid();
  void AutoSizeColumn(int column, int margin);
  void AutoSizeAllColumns(int margin);
  void FitResultColumn(const TFileNode& node, int row);
  void RepaintRow(int row);

  TFileNode* NodeAt(int row) const;
  std::vector<int> SelectedRows() const;  // ascending
  void SetRowSelected(int row, bool selected);
  void SelectAllRows();
  void DeselectAllRows();

  // The column the list was last ordered by; negative after a reversal.
  int SortColumn() const;
  void SetSortColumn(int column);
  // Heading clicks are ignored while this returns true (set by the window).
  std::function<bool()> IsBusy;

 Q_SIGNALS:
  // After every change of the selection.
  void SelectionChanged();
  // Space, keypad plus and keypad minus without modifiers: faNoAction, faPump, faSuck.
  void ActionKey(TFileAction action);
};

}  // namespace quillmar
