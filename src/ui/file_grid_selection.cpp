/*
 * Keeps the row selection as one byte flag per row in three vectors. committed_ holds what
 * finished gestures left, current_ lists the ranges of the gesture under way with its command, and
 * effective_ is committed_ with those ranges applied, rebuilt by Recompute. select() receives the
 * view's gestures: it clears or commits first, records the new ranges, recomputes, and signals
 * only when effective_ differs from the copy in before_. reset() must follow every model reset,
 * since all flag vectors are sized from the model's row count there.
 */
#include "ui/file_grid_selection.h"

#include <algorithm>

namespace quillmar {

TFileGridSelection::TFileGridSelection(QAbstractItemModel* model, QObject* parent)
    : QItemSelectionModel(model, parent) {
  reset();
}

bool TFileGridSelection::IsRowSelected(int row) const {
  return row >= 0 && row < RowCount() && effective_[static_cast<std::size_t>(row)] != 0;
}

std::vector<int> TFileGridSelection::SelectedRows() const {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(selected_count_));
  // The scan stops once selected_count_ rows were found, so a few selected rows near the top end
  // it early.
  for (int row = 0; row < RowCount() && static_cast<int>(rows.size()) < selected_count_; ++row) {
    if (effective_[static_cast<std::size_t>(row)] != 0)
      rows.push_back(row);
  }
  return rows;
}

int TFileGridSelection::FirstSelectedRow() const {
  const auto found = std::find(effective_.begin(), effective_.end(), std::uint8_t{1});
  return found == effective_.end() ? -1 : static_cast<int>(found - effective_.begin());
}

void TFileGridSelection::select(const QItemSelection& selection, SelectionFlags command) {
  if (command == NoUpdate)
    return;
  before_ = effective_;
  // A command without Current starts a new gesture: the previous one is folded in first, so
  // Ctrl+click keeps earlier rows. With Current, the new ranges replace those of the gesture under
  // way, as a drag sends its whole extent each time.
  if (command.testFlag(Clear)) {
    std::fill(committed_.begin(), committed_.end(), std::uint8_t{0});
    current_.clear();
  } else if (!command.testFlag(Current)) {
    Commit();
  }
  if (command & (Select | Deselect | Toggle)) {
    current_command_ = command;
    current_.clear();
    const int last = RowCount() - 1;
    for (const QItemSelectionRange& range : selection) {
      // Ranges are clamped to the flags; e.g. 3..9 with 6 rows becomes 3..5, and a range wholly
      // outside is dropped.
      const int top = std::max(range.top(), 0);
      const int bottom = std::min(range.bottom(), last);
      if (range.isValid() && top <= bottom)
        current_.emplace_back(top, bottom);
    }
  }
  Recompute();
  if (effective_ != before_)
    Q_EMIT selectionChanged(QItemSelection(), QItemSelection());
}

void TFileGridSelection::clear() {
  if (SetAllRows(false))
    Q_EMIT selectionChanged(QItemSelection(), QItemSelection());
  QItemSelectionModel::clear();
}

void TFileGridSelection::reset() {
  QItemSelectionModel::reset();
  const auto rows = static_cast<std::size_t>(model() != nullptr ? model()->rowCount() : 0);
  committed_.assign(rows, 0);
  effective_.assign(rows, 0);
  current_.clear();
  current_command_ = NoUpdate;
  selected_count_ = 0;
}

bool TFileGridSelection::SetRowSelected(int row, bool selected) {
  if (row < 0 || row >= RowCount())
    return false;
  Commit();
  auto& flag = effective_[static_cast<std::size_t>(row)];
  if ((flag != 0) == selected)
    return false;
  flag = selected ? 1 : 0;
  committed_[static_cast<std::size_t>(row)] = flag;
  selected_count_ += selected ? 1 : -1;
  return true;
}

bool TFileGridSelection::SetAllRows(bool selected) {
  Commit();
  const int wanted = selected ? RowCount() : 0;
  if (selected_count_ == wanted)
    return false;
  std::fill(effective_.begin(), effective_.end(), static_cast<std::uint8_t>(selected ? 1 : 0));
  committed_ = effective_;
  selected_count_ = wanted;
  return true;
}

void TFileGridSelection::Commit() {
  if (current_.empty())
    return;
  committed_ = effective_;
  current_.clear();
}

void TFileGridSelection::Recompute() {
  effective_ = committed_;
  for (const auto& [top, bottom] : current_) {
    for (int row = top; row <= bottom; ++row) {
      const auto i = static_cast<std::size_t>(row);
      // Toggle flips against committed_, not effective_, so a drag that re-sends the same rows
      // does not flip them back.
      if (current_command_.testFlag(Toggle))
        effective_[i] = committed_[i] != 0 ? 0 : 1;
      else if (current_command_.testFlag(Deselect))
        effective_[i] = 0;
      else
        effective_[i] = 1;
    }
  }
  selected_count_ = static_cast<int>(std::count(effective_.begin(), effective_.end(), 1));
}

}  // namespace quillmar
