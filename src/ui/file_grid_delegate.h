#pragma once

#include <QStyledItemDelegate>

namespace quillmar {

class TFileGridModel;
class TFileGridSelection;

// Paints the grid's cells: the action's picture in column 1 (never its digits), the other texts
// on one line, cut with "…" when the column is too narrow, and the row selection from the
// grid's own selection flags. Asks the model for texts directly, without the item roles.
class TFileGridDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Text keeps this distance from both cell edges; a column fits a text at its width + 6.
  static constexpr int kCellPadding = 3;

  TFileGridDelegate(const TFileGridModel& model, const TFileGridSelection& selection,
                    QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void PaintFocusFrame(QPainter* painter, const QStyleOptionViewItem& option, int row, int column,
                       bool selected) const;

  const TFileGridModel& model_;
  const TFileGridSelection& selection_;
};

}  // namespace quillmar
