#pragma once

#include <QItemSelectionModel>
#include <QTableView>
#include <functional>
#include <vector>

#include "sync/file_node.h"
#include "ui/file_grid_opener.h"

class QTimer;

namespace quillmar {

class TFileList;
class TFileGridDelegate;
class TFileGridModel;
class TFileGridSelection;

// The file grid: one row per file-list node, eight columns, pictures in column 1, whole-row
// multi-selection. Rows are bound to nodes through a row-to-node vector that FillGrid rebuilds;
// texts are formatted from the node when a cell is shown. Rows are zero-based here; columns are
// counted 1..8 as the grid's headings are.
//
// The popup menu belongs to the window: set Qt::CustomContextMenu and connect
// customContextMenuRequested (viewport coordinates). A right click on a selected row keeps the
// selection, so the menu acts on all selected rows.
class TFileGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TFileGrid(TFileList& list, QWidget* parent = nullptr);
  ~TFileGrid() override;

  // Rebinds every row to the list in list order; the selection goes. With auto_size every
  // column is fitted to its texts (margin 4). Column 1 is 16 pixels wide afterwards.
  void FillGrid(bool auto_size);
  // Row count 0 (before a comparison, when the window is shown). Call it before the list frees
  // its nodes, or at once after, before any event is processed.
  void ClearGrid();
  // Fits a column to its heading and cell texts: each text's width + 6 + margin, at most the
  // grid's width − 40 while there are rows (never below the heading's own width).
  void AutoSizeColumn(int column, int margin);
  void AutoSizeAllColumns(int margin);
  // Widens column 8 to the node's result if needed (never narrows it) and repaints that cell.
  void FitResultColumn(const TFileNode& node, int row);
  void RepaintRow(int row);

  TFileNode* NodeAt(int row) const;

  // "Nur Änderungen": rows without an action are hidden. Refills at once; the selected files
  // that stay visible stay selected.
  void SetChangesOnly(bool on);
  bool ChangesOnly() const;
  // Rows the filter hides.
  int HiddenRowCount() const;
  // Between list positions (what the engine counts) and rows; -1 where there is none.
  int RowOfListIndex(int index) const;
  int ListIndexOfRow(int row) const;
  // Selects every row in `rel_dir` and the directories below it; other rows keep their state.
  void SelectDirectory(const std::string& rel_dir);
  // The text of a cell as shown (column 1: the action's digit, which is never drawn).
  QString CellText(int row, int column) const;

  std::vector<int> SelectedRows() const;  // ascending
  int SelectedRowCount() const;
  // Changes of single rows by the program are reported with one SelectionChanged when control
  // returns to the event loop, or at EndSelectionUpdate, so selecting 50,000 rows one by one
  // costs no 50,000 signals.
  void SetRowSelected(int row, bool selected);
  void SelectAllRows();
  void DeselectAllRows();
  // Between these, every change of the selection is reported once, at the end. They nest.
  void BeginSelectionUpdate();
  void EndSelectionUpdate();

  // The column the list was last ordered by; negative after a change of direction.
  int SortColumn() const;
  // Marks the column as the list's order; the heading shows the list's direction.
  void SetSortColumn(int column);
  // A click on the heading of a column (1..8): sorts the list by it ascending, or the other way
  // round when it is the column of the last order, and refills. Rows that tie stay in
  // ascending path order. The selected files stay selected.
  void HeadingClick(int column);
  // Heading clicks are ignored while this returns true (set by the window).
  std::function<bool()> IsBusy;

  // Opens the local file of the first selected row when it has a size above 0 (a double click).
  void OpenSelectedFile();
  // How OpenSelectedFile opens a file; tests replace its parts.
  TFileOpener Opener;

 Q_SIGNALS:
  // After every change of the selection.
  void SelectionChanged();
  // Space, plus and minus without modifiers (keypad or main keyboard): faNoAction, faPump,
  // faSuck.
  void ActionKey(TFileAction action);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  enum class TGridKey { None, DeselectAll, NoAction, Pump, Suck, SelectAll, AutoSizeAll };
  static TGridKey KeyOf(const QKeyEvent& event);

  void SetUpHeaders();
  void ShowSortIndicator(bool read_list = true);
  // Refills and selects again the rows of the nodes that were selected.
  void RefillKeepingSelection();
  void ApplyRowHeight();
  // The widest cell text of a column (0-based), in pixels.
  int WidestCellText(int column) const;
  // Repaints and reports a change; `deferred` waits for the event loop.
  void SelectionUpdated(bool deferred);
  void EmitSelectionChanged();

  TFileList& list_;
  TFileGridModel* model_;
  TFileGridSelection* selection_;
  TFileGridDelegate* delegate_;
  QTimer* selection_timer_;
  // Select or Deselect, chosen by the row under a click with Ctrl.
  mutable QItemSelectionModel::SelectionFlags ctrl_drag_command_ = QItemSelectionModel::Select;
  int sort_column_ = 0;
  Qt::SortOrder shown_order_ = Qt::AscendingOrder;
  int selection_batch_ = 0;
  bool selection_pending_ = false;
};

}  // namespace quillmar
