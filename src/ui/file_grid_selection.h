#pragma once

#include <QItemSelectionModel>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillmar {

// The grid's selection of whole rows, one flag per row. QItemSelectionModel keeps ranges and
// merges and compares them on every change, which takes seconds to minutes once a large list
// holds thousands of scattered selected rows; here every gesture of the view (click, Shift,
// Ctrl, drag, keys) lands in the flags, and a row's state costs one look-up. The ranges of the
// base class stay empty: ask this class, not isSelected() or selectedRows().
class TFileGridSelection : public QItemSelectionModel {
  Q_OBJECT

 public:
  explicit TFileGridSelection(QAbstractItemModel* model, QObject* parent = nullptr);

  using QItemSelectionModel::select;
  // Applies the view's command to the rows of the ranges with the base class's meaning of
  // Clear, Select, Deselect, Toggle and Current; emits selectionChanged (with empty ranges)
  // when a row changed.
  void select(const QItemSelection& selection, SelectionFlags command) override;
  void clear() override;
  // After a model reset: no row selected, one flag per row of the model.
  void reset() override;

  int RowCount() const { return static_cast<int>(effective_.size()); }
  bool IsRowSelected(int row) const;
  int SelectedRowCount() const { return selected_count_; }
  // Ascending.
  std::vector<int> SelectedRows() const;
  // -1 when no row is selected.
  int FirstSelectedRow() const;

  // Changes made by the program; they emit nothing, the caller reports them. Each returns
  // whether a row changed.
  bool SetRowSelected(int row, bool selected);
  bool SetAllRows(bool selected);

 private:
  // Folds a gesture in progress (Current) into the committed flags.
  void Commit();
  // effective_ = committed_ with the gesture in progress applied.
  void Recompute();

  std::vector<std::uint8_t> committed_;
  std::vector<std::uint8_t> effective_;
  std::vector<std::uint8_t> before_;
  // Rows of the gesture in progress (inclusive ranges) and its command.
  std::vector<std::pair<int, int>> current_;
  SelectionFlags current_command_ = NoUpdate;
  int selected_count_ = 0;
};

}  // namespace quillmar
