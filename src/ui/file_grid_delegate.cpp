/*
 * Paints every cell itself. The highlight comes from TFileGridSelection's row flags, not the
 * option's state. Column 0 gets the action's picture, centred vertically. Other columns get one
 * line of text inset by kCellPadding and elided when too wide. The current row of a focused view
 * gets a dotted frame. sizeHint measures with the same text and padding that painting uses.
 */
#include "ui/file_grid_delegate.h"

#include <QAbstractItemView>
#include <QPainter>

#include "sync/file_node.h"
#include "ui/file_grid_columns.h"
#include "ui/file_grid_model.h"
#include "ui/file_grid_selection.h"
#include "ui/pictures.h"

namespace quillmar {
namespace {

// Pictures are square; painting and sizeHint both use this size.
constexpr int kPictureSize = 16;

// Disabled wins over active or inactive, so highlights dim when the window loses focus and grey
// out when the view is disabled.
QPalette::ColorGroup ColorGroupOf(const QStyleOptionViewItem& option) {
  if (!option.state.testFlag(QStyle::State_Enabled))
    return QPalette::Disabled;
  return option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

}  // namespace

TFileGridDelegate::TFileGridDelegate(const TFileGridModel& model,
                                     const TFileGridSelection& selection, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), selection_(selection) {}

void TFileGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const int row = index.row();
  const int column = index.column();
  // The option's own selected state is not used; highlighting follows the grid's row flags only.
  const bool selected = selection_.IsRowSelected(row);
  const QPalette::ColorGroup group = ColorGroupOf(option);
  if (selected)
    painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));

  if (column == kColAction) {
    if (const TFileNode* node = model_.NodeAt(row)) {
      // Example: a 21-pixel row puts the picture (21 - 16) / 2 = 2 pixels below the top; a row
      // under 16 pixels clamps the offset to 0.
      const int top = option.rect.top() + std::max(0, (option.rect.height() - kPictureSize) / 2);
      painter->drawPixmap(option.rect.left(), top, FilePixmap(ActionPictureIndex(node->Action)));
    }
  } else {
    QString text = model_.CellText(row, column);
    if (!text.isEmpty()) {
      const QRect area = option.rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
      // Elided only when too wide, so text that fits is drawn as it is.
      if (option.fontMetrics.horizontalAdvance(text) > area.width())
        text = option.fontMetrics.elidedText(text, Qt::ElideRight, area.width());
      painter->setFont(option.font);
      // The text colour follows the highlight, so selected text stays readable on it.
      painter->setPen(
          option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
      painter->drawText(area, static_cast<int>(GridColumnAlignment(column)) | Qt::TextSingleLine,
                        text);
    }
  }
  PaintFocusFrame(painter, option, row, column, selected);
}

// The row that has the keyboard focus gets a dotted frame across all its cells, so the cursor
// shows also on a row that is not selected.
void TFileGridDelegate::PaintFocusFrame(QPainter* painter, const QStyleOptionViewItem& option,
                                        int row, int column, bool selected) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  if (view == nullptr || !view->hasFocus())
    return;
  const QModelIndex current = view->currentIndex();
  if (!current.isValid() || current.row() != row)
    return;
  const QRect r = option.rect;
  QPen pen(option.palette.color(ColorGroupOf(option),
                                selected ? QPalette::HighlightedText : QPalette::Text));
  pen.setStyle(Qt::DotLine);
  // Width 0 gives a cosmetic one-pixel pen, whatever the painter's transform.
  pen.setWidth(0);
  // Saved and restored so the dotted pen does not carry over into the painting of later cells.
  painter->save();
  painter->setPen(pen);
  painter->drawLine(r.topLeft(), r.topRight());
  painter->drawLine(r.bottomLeft(), r.bottomRight());
  // Only the first and last columns draw their outer side, so the frames of a row's cells join
  // into one rectangle.
  if (column == kColAction)
    painter->drawLine(r.topLeft(), r.bottomLeft());
  if (column == kGridColumnCount - 1)
    painter->drawLine(r.topRight(), r.bottomRight());
  painter->restore();
}

QSize TFileGridDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // The picture column asks for exactly the picture. Text columns ask for the text plus padding on
  // both sides, one line high.
  if (index.column() == kColAction)
    return {kPictureSize, kPictureSize};
  const QString text = model_.CellText(index.row(), index.column());
  return {option.fontMetrics.horizontalAdvance(text) + 2 * kCellPadding,
          option.fontMetrics.height()};
}

}  // namespace quillmar
