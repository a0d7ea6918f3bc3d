#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "ui/file_grid_texts.h"

namespace quillmar {

class TFileList;
class TFileNode;

// The file list as a table: row n is the n-th node of the list as of the last Rebind, or of the
// nodes with an action when only changes are shown. The model keeps only the row-to-node vector
// and the rows' list positions; every text is formatted from the node when asked for.
class TFileGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TFileGridModel(const TFileList& list, QObject* parent = nullptr);

  // Binds the rows to the list's nodes in list order, as a model reset.
  void Rebind();
  // No rows, as a model reset; call it before the list frees its nodes.
  void Unbind();

  TFileNode* NodeAt(int row) const;
  int RowCount() const { return static_cast<int>(rows_.size()); }

  // Rows without an action are left out at the next Rebind. A row whose action changes later
  // stays until then, so that a change can be taken back where it was made.
  void SetChangesOnly(bool on) { changes_only_ = on; }
  bool ChangesOnly() const { return changes_only_; }
  // The nodes the last Rebind left out.
  int HiddenCount() const { return hidden_count_; }
  // The row of the node at a list position; -1 when it is hidden or beyond the rows.
  int RowOfListIndex(int index) const;
  // The list position of a row's node; -1 for no row.
  int ListIndexOfRow(int row) const;
  // The text of a cell; empty for a row without node.
  QString CellText(int row, int column) const;

  TGridTexts& Texts() { return texts_; }
  const TGridTexts& Texts() const { return texts_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const TFileList& list_;
  std::vector<TFileNode*> rows_;
  // Empty while every node has its row (row = list position).
  std::vector<int> list_index_;
  std::vector<int> row_of_index_;
  bool changes_only_ = false;
  // Whether the rows as bound leave nodes out.
  bool filtered_ = false;
  int hidden_count_ = 0;
  TGridTexts texts_;
};

}  // namespace quillmar
