#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "ui/file_grid_texts.h"

namespace quillmar {

class TFileList;
class TFileNode;

// The file list as a table: row n is the n-th node of the list as of the last Rebind. The model
// keeps only the row-to-node vector; every text is formatted from the node when asked for.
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
  TGridTexts texts_;
};

}  // namespace quillmar
