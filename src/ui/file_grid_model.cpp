/*
 * Binds a TFileList to Qt's table model through a vector of node pointers that Rebind rebuilds in
 * list order. With the changes-only filter, nodes whose action is faNoAction are skipped and
 * counted, and two vectors translate between list index and row. Without the filter, row and list
 * index are the same. The translations read filtered_, the filter's state at the last Rebind, so
 * they match the bound rows even after changes_only_ changes.
 */
#include "ui/file_grid_model.h"

#include "sync/file_list.h"
#include "ui/file_grid_columns.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"

namespace quillmar {

TFileGridModel::TFileGridModel(const TFileList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list) {}

void TFileGridModel::Rebind() {
  // The reset brackets the whole rebuild, so views drop every cached index before the vectors
  // change.
  beginResetModel();
  rows_.clear();
  list_index_.clear();
  row_of_index_.clear();
  hidden_count_ = 0;
  filtered_ = changes_only_;
  rows_.reserve(static_cast<std::size_t>(list_.Count));
  if (changes_only_)
    row_of_index_.assign(static_cast<std::size_t>(list_.Count), -1);
  TFileNode* node;
  std::int32_t index = 0;
  list_.StartIteration(node);
  // Example, filtered, with actions none, pump, none, suck: rows_ holds nodes 1 and 3, list_index_
  // is [1, 3], row_of_index_ is [-1, 0, -1, 1], and hidden_count_ is 2.
  while (list_.IterateIndexed(node, index)) {
    if (changes_only_) {
      if (node->Action == faNoAction) {
        ++hidden_count_;
        continue;
      }
      row_of_index_[static_cast<std::size_t>(index)] = static_cast<int>(rows_.size());
      list_index_.push_back(index);
    }
    rows_.push_back(node);
  }
  endResetModel();
}

// Reads nothing from the list, so it can run after the list has freed its nodes.
void TFileGridModel::Unbind() {
  beginResetModel();
  rows_.clear();
  list_index_.clear();
  row_of_index_.clear();
  hidden_count_ = 0;
  filtered_ = false;
  endResetModel();
}

int TFileGridModel::RowOfListIndex(int index) const {
  if (index < 0)
    return -1;
  // Unfiltered, row and list index coincide up to the row count.
  if (!filtered_)
    return index < RowCount() ? index : -1;
  return index < static_cast<int>(row_of_index_.size())
             ? row_of_index_[static_cast<std::size_t>(index)]
             : -1;
}

int TFileGridModel::ListIndexOfRow(int row) const {
  if (row < 0 || row >= RowCount())
    return -1;
  return filtered_ ? list_index_[static_cast<std::size_t>(row)] : row;
}

TFileNode* TFileGridModel::NodeAt(int row) const {
  // Out-of-range rows, including -1 from an invalid index, give nullptr, which CellText and data
  // turn into an empty value.
  if (row < 0 || row >= RowCount())
    return nullptr;
  return rows_[static_cast<std::size_t>(row)];
}

QString TFileGridModel::CellText(int row, int column) const {
  const TFileNode* node = NodeAt(row);
  return node != nullptr ? texts_.CellText(*node, column) : QString();
}

int TFileGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int TFileGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kGridColumnCount;
}

QVariant TFileGridModel::data(const QModelIndex& index, int role) const {
  const TFileNode* node = NodeAt(index.row());
  if (node == nullptr)
    return {};
  switch (role) {
    case Qt::DisplayRole:
      return texts_.CellText(*node, index.column());
    case Qt::TextAlignmentRole:
      return static_cast<int>(GridColumnAlignment(index.column()));
    case Qt::DecorationRole:
      if (index.column() == kColAction)
        return FilePixmap(ActionPictureIndex(node->Action));
      return {};
    case Qt::ToolTipRole:
      // The picture column has no text of its own: its tip names the action.
      if (index.column() == kColAction)
        return texts_.CellText(*node, kColActionName);
      return {};
    default:
      return {};
  }
}

QVariant TFileGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kGridColumnCount)
    return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromUtf8(kGridHeadings[static_cast<std::size_t>(section)]);
    case Qt::TextAlignmentRole:
      return static_cast<int>(GridColumnAlignment(section));
    default:
      return {};
  }
}

Qt::ItemFlags TFileGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  // Rows can be selected but never edited.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace quillmar
