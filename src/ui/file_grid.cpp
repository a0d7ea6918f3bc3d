/*
 * Shows a TFileList as a table whose rows point at list nodes through a TFileGridModel, whose
 * selection lives in a TFileGridSelection that replaces the view's own selection model, and whose
 * cells a TFileGridDelegate paints from both. FillGrid and ClearGrid rebind the model, and
 * RefillKeepingSelection carries the selected and current nodes across a rebind by pointer. Every
 * selection change passes through SelectionUpdated, which emits SelectionChanged at once, on a
 * zero-interval timer, or at the outermost EndSelectionUpdate. Heading clicks sort the list itself
 * and refill. KeyOf classifies keys for both shortcut overriding and key presses.
 */
#include "ui/file_grid.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_set>

#include "sync/file_list.h"
#include "ui/file_grid_columns.h"
#include "ui/file_grid_delegate.h"
#include "ui/file_grid_model.h"
#include "ui/file_grid_selection.h"
#include "ui/qt_text.h"
#include "ui/text_widths.h"
#include "util/collation.h"

namespace quillmar {
namespace {

// After every fill, column 0 is set back to this width, the size of the 16-pixel action picture
// that the delegate draws at the cell's left edge.
constexpr int kPictureColumnWidth = 16;
// Floor for the row height, so the pictures are not clipped even with a small font.
constexpr int kMinimumRowHeight = 16;
constexpr int kFillMargin = 4;
// Pixels that FitResultColumn adds to the measured result text.
constexpr int kResultExtra = 10;
// While there are rows, AutoSizeColumn caps a column at the grid's width minus these pixels.
constexpr int kWidthBoundReserve = 40;
// This is 6 pixels: the delegate insets text by kCellPadding on each side, so a column needs this
// much beyond the text's own width.
constexpr int kCellExtra = 2 * TFileGridDelegate::kCellPadding;

// Suspends painting for a bulk change and resumes it on every way out.
class TUpdatesSuspended {
 public:
  // Records the previous state, so nested suspensions (AutoSizeAllColumns inside FillGrid) leave
  // painting off until the outermost one ends.
  explicit TUpdatesSuspended(QWidget* widget)
      : widget_(widget), was_enabled_(widget->updatesEnabled()) {
    widget_->setUpdatesEnabled(false);
  }
  // Restores the recorded state rather than simply true, which is what lets suspensions nest.
  ~TUpdatesSuspended() { widget_->setUpdatesEnabled(was_enabled_); }
  TUpdatesSuspended(const TUpdatesSuspended&) = delete;
  TUpdatesSuspended& operator=(const TUpdatesSuspended&) = delete;

 private:
  QWidget* widget_;
  bool was_enabled_;
};

}  // namespace

// Members are built in declaration order, which this list follows: the selection needs the model,
// and the delegate needs both. All of them are children of the grid.
TFileGrid::TFileGrid(TFileList& list, QWidget* parent)
    : QTableView(parent),
      list_(list),
      model_(new TFileGridModel(list, this)),
      selection_(new TFileGridSelection(model_, this)),
      delegate_(new TFileGridDelegate(*model_, *selection_, this)),
      selection_timer_(new QTimer(this)) {
  // The model formats its texts with the grid's locale, so the locale is set before the view first
  // asks for texts.
  model_->Texts().SetLocale(locale());
  setModel(model_);
  // setModel created a default selection model, and setSelectionModel does not delete the one it
  // replaces, so it is deleted here after the swap.
  QItemSelectionModel* standard = selectionModel();
  setSelectionModel(selection_);
  delete standard;
  setItemDelegate(delegate_);

  setShowGrid(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setDragEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  SetUpHeaders();
  ApplyRowHeight();

  // A single-shot timer with interval 0 fires once control returns to the event loop. Restarting
  // it while it waits merges many deferred changes into one signal.
  selection_timer_->setSingleShot(true);
  selection_timer_->setInterval(0);
  connect(selection_timer_, &QTimer::timeout, this, &TFileGrid::EmitSelectionChanged);
  connect(selection_, &QItemSelectionModel::selectionChanged, this,
          [this] { SelectionUpdated(false); });
  // Header sections count from 0, HeadingClick from 1.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { HeadingClick(section + 1); });
  connect(this, &QAbstractItemView::doubleClicked, this, [this] { OpenSelectedFile(); });
}

TFileGrid::~TFileGrid() = default;

// Sections cannot move, so section numbers stay aligned with kGridHeadings, kGridDesignWidths and
// kGridSortKeys. Minimum sizes of 1 let the picture column be 16 pixels wide and let rows take
// whatever height ApplyRowHeight computes.
void TFileGrid::SetUpHeaders() {
  QHeaderView* columns = horizontalHeader();
  columns->setSectionsClickable(true);
  columns->setSectionsMovable(false);
  columns->setHighlightSections(false);
  columns->setSortIndicatorShown(false);
  columns->setStretchLastSection(false);
  columns->setMinimumSectionSize(1);
  columns->setSectionResizeMode(QHeaderView::Interactive);
  for (int column = 0; column < kGridColumnCount; ++column)
    columns->resizeSection(column, kGridDesignWidths[static_cast<std::size_t>(column)]);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
}

// As tall as the font's cell with its internal and external leading, at least 16 pixels for
// the pictures.
void TFileGrid::ApplyRowHeight() {
  const QFontMetrics metrics(font());
  const int internal_leading = std::max(0, metrics.height() - QFontInfo(font()).pixelSize());
  // Example: metrics height 12, pixel size 11 and leading 0 give 12 + 1 + 0 = 13, which is raised
  // to 16. Height 17 with pixel size 13 gives 17 + 4 = 21.
  const int height = std::max(
      {kMinimumRowHeight, metrics.height() + internal_leading + std::max(0, metrics.leading())});
  // Set only when it differs, so a fill with an unchanged font does not lay out every row again.
  if (verticalHeader()->defaultSectionSize() != height)
    verticalHeader()->setDefaultSectionSize(height);
}

void TFileGrid::FillGrid(bool auto_size) {
  // Read before the rebind drops the rows, so a lost selection, or a report still waiting on the
  // timer or a batch, is reported once the grid is refilled.
  const bool had_selection = selection_->SelectedRowCount() > 0 || selection_pending_;
  {
    // The scope ends before SelectionUpdated, so painting is back on when it repaints and reports.
    TUpdatesSuspended suspended(this);
    ApplyRowHeight();
    model_->Texts().SetLocale(locale());
    model_->Rebind();
    // Sizing follows the rebind because widths are measured from the new rows.
    if (auto_size)
      AutoSizeAllColumns(kFillMargin);
    // Auto-sizing fits column 0 to action texts it never draws, so the column is set back to the
    // picture's width.
    setColumnWidth(kColAction, kPictureColumnWidth);
  }
  if (had_selection)
    SelectionUpdated(false);
}

void TFileGrid::ClearGrid() {
  const bool had_selection = selection_->SelectedRowCount() > 0 || selection_pending_;
  // The model holds raw node pointers; unbinding drops them before the list can free its nodes.
  model_->Unbind();
  if (had_selection)
    SelectionUpdated(false);
}

void TFileGrid::AutoSizeColumn(int column, int margin) {
  // Columns count from 1 here; anything outside 1..8 is ignored.
  if (column < 1 || column > kGridColumnCount)
    return;
  const int index = column - 1;
  const QString heading = QString::fromUtf8(kGridHeadings[static_cast<std::size_t>(index)]);
  const int heading_width =
      horizontalHeader()->fontMetrics().horizontalAdvance(heading) + kCellExtra + margin;
  // Example with margin 4: a heading 70 wide gives 80, and a widest cell of 300 gives 310. A grid
  // 250 wide caps that at max(210, 80) = 210. With no rows the column takes the heading's 80.
  int width = heading_width;
  if (model_->RowCount() > 0) {
    const int widest = WidestCellText(index) + kCellExtra + margin;
    const int bound = std::max(this->width() - kWidthBoundReserve, heading_width);
    width = std::min(std::max(width, widest), bound);
  }
  setColumnWidth(index, width);
}

void TFileGrid::AutoSizeAllColumns(int margin) {
  // One suspension covers all eight columns, so the grid is laid out once at the end.
  TUpdatesSuspended suspended(this);
  for (int column = 1; column <= kGridColumnCount; ++column)
    AutoSizeColumn(column, margin);
}

// Columns count from 0 here, unlike in AutoSizeColumn.
int TFileGrid::WidestCellText(int column) const {
  TTextWidths widths(font());
  const TGridTexts& texts = model_->Texts();
  // The picture and action columns have six texts: measure each once.
  std::array<int, kActionCount> action_widths{};
  // A sample node that carries only the action stands in for every row with that action, so rows
  // look their width up instead of measuring again.
  if (column == kColAction || column == kColActionName) {
    for (int action = 0; action < kActionCount; ++action) {
      TFileNode sample;
      sample.Action = static_cast<TFileAction>(action);
      action_widths[static_cast<std::size_t>(action)] =
          widths.Width(texts.CellText(sample, column));
    }
  }
  int widest = 0;
  for (int row = 0; row < model_->RowCount(); ++row) {
    const TFileNode& node = *model_->NodeAt(row);
    int width = 0;
    switch (column) {
      case kColAction:
      case kColActionName:
        // Actions outside the valid range count as 0, which also keeps the array index in bounds.
        width =
            IsValidAction(node.Action) ? action_widths[static_cast<std::size_t>(node.Action)] : 0;
        break;
      case kColPath:
        // The path is measured from its two parts directly, without formatting a cell text for
        // each row.
        width = widths.Width(node.RelDir, node.Name);
        break;
      case kColResult:
        width = widths.Width(node.ResultText);
        break;
      default:
        // Other columns are formatted per row with the model's texts, as the delegate shows them.
        width = widths.Width(texts.CellText(node, column));
        break;
    }
    widest = std::max(widest, width);
  }
  return widest;
}

void TFileGrid::FitResultColumn(const TFileNode& node, int row) {
  // Uses the grid's font metrics plus 10 pixels. The column only grows, so a shorter result never
  // narrows it.
  const int needed = fontMetrics().horizontalAdvance(ToQt(node.ResultText)) + kResultExtra;
  if (columnWidth(kColResult) < needed)
    setColumnWidth(kColResult, needed);
  // An out-of-range row still widens the column but repaints nothing.
  if (row >= 0 && row < model_->RowCount())
    viewport()->update(visualRect(model_->index(row, kColResult)));
}

void TFileGrid::RepaintRow(int row) {
  if (row < 0 || row >= model_->RowCount())
    return;
  // A full-width strip at the row's viewport position, repainted only when it lies inside the
  // viewport.
  const QRect area(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
  if (area.intersects(viewport()->rect()))
    viewport()->update(area);
}

TFileNode* TFileGrid::NodeAt(int row) const {
  return model_->NodeAt(row);
}

void TFileGrid::SetChangesOnly(bool on) {
  if (model_->ChangesOnly() == on)
    return;
  model_->SetChangesOnly(on);
  // Before a comparison there is nothing to filter.
  if (model_->RowCount() > 0 || model_->HiddenCount() > 0)
    RefillKeepingSelection();
}

bool TFileGrid::ChangesOnly() const {
  return model_->ChangesOnly();
}

int TFileGrid::HiddenRowCount() const {
  return model_->HiddenCount();
}

int TFileGrid::RowOfListIndex(int index) const {
  return model_->RowOfListIndex(index);
}

int TFileGrid::ListIndexOfRow(int row) const {
  return model_->ListIndexOfRow(row);
}

void TFileGrid::SelectDirectory(const std::string& rel_dir) {
  bool changed = false;
  for (int row = 0; row < model_->RowCount(); ++row) {
    const TFileNode* node = model_->NodeAt(row);
    // The local and the server's spelling of a directory may differ in letter case.
    if (StartsWithText(node->RelDir, rel_dir))
      changed = selection_->SetRowSelected(row, true) || changed;
  }
  // One report for the whole directory, and none when every matching row was already selected.
  if (changed)
    SelectionUpdated(false);
}

void TFileGrid::RefillKeepingSelection() {
  // Rows are rebound on refill, so the selection and the current row are remembered by node
  // pointer.
  std::unordered_set<const TFileNode*> selected;
  for (const int row : selection_->SelectedRows())
    selected.insert(model_->NodeAt(row));
  // Without a current index the row is -1 and NodeAt gives nullptr, so no row becomes current. The
  // invalid column -1 becomes 0.
  const TFileNode* current = model_->NodeAt(currentIndex().row());
  const int current_column = std::max(currentIndex().column(), 0);
  // No auto-size, so column widths the user set survive a sort or a filter change.
  FillGrid(false);
  for (int row = 0; row < model_->RowCount(); ++row) {
    const TFileNode* node = model_->NodeAt(row);
    // Nodes the filter now hides have no row and drop out of the selection.
    if (!selected.empty() && selected.count(node) != 0)
      selection_->SetRowSelected(row, true);
    if (node == current && current != nullptr) {
      // NoUpdate moves the cursor without changing the restored selection; scrollTo keeps that row
      // in view.
      selection_->setCurrentIndex(model_->index(row, current_column),
                                  QItemSelectionModel::NoUpdate);
      scrollTo(model_->index(row, current_column));
    }
  }
  if (!selected.empty())
    SelectionUpdated(false);
}

QString TFileGrid::CellText(int row, int column) const {
  return model_->CellText(row, column - 1);
}

std::vector<int> TFileGrid::SelectedRows() const {
  return selection_->SelectedRows();
}

int TFileGrid::SelectedRowCount() const {
  return selection_->SelectedRowCount();
}

void TFileGrid::SetRowSelected(int row, bool selected) {
  // Reported only when the row's state really changed, and deferred, so a loop over many rows
  // yields one signal.
  if (selection_->SetRowSelected(row, selected))
    SelectionUpdated(true);
}

void TFileGrid::SelectAllRows() {
  if (selection_->SetAllRows(true))
    SelectionUpdated(false);
}

void TFileGrid::DeselectAllRows() {
  if (selection_->SetAllRows(false))
    SelectionUpdated(false);
}

void TFileGrid::BeginSelectionUpdate() {
  ++selection_batch_;
}

void TFileGrid::EndSelectionUpdate() {
  // An unbalanced End leaves the count at 0. Only the outermost End emits, and only if something
  // changed inside the batch.
  if (selection_batch_ > 0 && --selection_batch_ == 0 && selection_pending_)
    EmitSelectionChanged();
}

void TFileGrid::SelectionUpdated(bool deferred) {
  // The whole viewport repaints because the delegate draws highlights from the selection's own row
  // flags.
  viewport()->update();
  // Marked pending first, so a batch end or the timer knows a report is owed.
  selection_pending_ = true;
  if (selection_batch_ > 0)
    return;
  if (deferred)
    selection_timer_->start();
  else
    EmitSelectionChanged();
}

void TFileGrid::EmitSelectionChanged() {
  // Stopping the timer keeps a waiting deferred report from firing a second signal after this one.
  selection_timer_->stop();
  selection_pending_ = false;
  Q_EMIT SelectionChanged();
}

int TFileGrid::SortColumn() const {
  return sort_column_;
}

void TFileGrid::SetSortColumn(int column) {
  sort_column_ = column;
  ShowSortIndicator();
}

void TFileGrid::ShowSortIndicator(bool read_list) {
  QHeaderView* header = horizontalHeader();
  // The sign only records a change of direction. A value of 0, or anything outside 1..8, hides the
  // arrow.
  const int column = std::abs(sort_column_);
  if (column < 1 || column > kGridColumnCount) {
    header->setSortIndicatorShown(false);
    return;
  }
  // During an operation the engine's thread may be writing the list: the arrow shown last
  // stands for its order.
  if (read_list)
    shown_order_ = list_.SortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
  header->setSortIndicatorShown(true);
  header->setSortIndicator(column - 1, shown_order_);
}

void TFileGrid::HeadingClick(int column) {
  if (column < 1 || column > kGridColumnCount)
    return;
  // A run walks the list in its order: it is never reordered under it. The heading may have
  // turned its arrow on the click: it shows the list's order again.
  if (IsBusy && IsBusy()) {
    // Passing false reuses shown_order_ rather than reading SortDescending.
    ShowSortIndicator(false);
    return;
  }

  // Columns 1 and 7 share skAction, so a click on the other of the two starts a new ascending
  // order rather than reversing.
  const TFileSortKey key = kGridSortKeys[static_cast<std::size_t>(column - 1)];
  // Example: after sorting by column 3, a second click on 3 gives -3 and descending, and a third
  // gives 3 and ascending. If the list's key has changed meanwhile, the click starts ascending.
  if (column == std::abs(sort_column_) && list_.SortKey == key) {
    // Sorting the other way, not reversing, keeps tied rows in ascending path order.
    sort_column_ = -sort_column_;
    list_.SortDescending = !list_.SortDescending;
  } else {
    sort_column_ = column;
    list_.SortKey = key;
    list_.SortDescending = false;
  }
  // The list is sorted in place; the rows point at nodes in the old order until the refill.
  list_.Sort();
  ShowSortIndicator();
  // The files the user chose stay chosen in their new rows.
  RefillKeepingSelection();
}

void TFileGrid::OpenSelectedFile() {
  // NodeAt gives nullptr for any row out of range, so an out-of-range first selected row opens
  // nothing.
  const TFileNode* node = model_->NodeAt(selection_->FirstSelectedRow());
  // A file only on the server, or an empty one, has nothing to show.
  if (node == nullptr || node->LocalSize <= 0)
    return;
  Opener.Open(ToQt(list_.LocalRoot + node->RelDir + node->Name));
}

// Static and without side effects, so event and keyPressEvent classify a key the same way.
TFileGrid::TGridKey TFileGrid::KeyOf(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  const int key = event.key();
  // With Ctrl, only A and the keypad plus count; every other Ctrl key goes to the view.
  if (modifiers.testFlag(Qt::ControlModifier)) {
    if (key == Qt::Key_A)
      return TGridKey::SelectAll;
    if (key == Qt::Key_Plus && keypad)
      return TGridKey::AutoSizeAll;
    return TGridKey::None;
  }
  // "+" needs Shift on many layouts: Shift does not make it another key.
  const Qt::KeyboardModifiers blocking =
      key == Qt::Key_Plus ? (Qt::AltModifier | Qt::MetaModifier)
                          : (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  // A key pressed while a mouse button is held, as during a drag, is left to the view.
  const bool plain = (modifiers & blocking) == 0 && QGuiApplication::mouseButtons() == Qt::NoButton;
  if (!plain)
    return TGridKey::None;
  switch (key) {
    case Qt::Key_Escape:
      return TGridKey::DeselectAll;
    case Qt::Key_Space:
      return TGridKey::NoAction;
    // Laptops have no keypad: the keys of the main keyboard act alike.
    case Qt::Key_Plus:
      // KeypadModifier is not among the blocking modifiers, so plus and minus from the keypad and
      // from the main keyboard both arrive here.
      return TGridKey::Pump;
    case Qt::Key_Minus:
      return TGridKey::Suck;
    default:
      return TGridKey::None;
  }
}

bool TFileGrid::event(QEvent* event) {
  // The grid's keys win over window shortcuts on the same keys while the grid has the focus.
  if (event->type() == QEvent::ShortcutOverride &&
      KeyOf(*static_cast<QKeyEvent*>(event)) != TGridKey::None) {
    // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing a window
    // shortcut on it.
    event->accept();
    return true;
  }
  return QTableView::event(event);
}

// The keys are handled here and not passed on: the view's own handling of them would search
// for a row starting with "+" or collapse the selection the action key has just changed.
void TFileGrid::keyPressEvent(QKeyEvent* event) {
  // Keys that KeyOf does not map go to the view; mapped ones are accepted below.
  switch (KeyOf(*event)) {
    case TGridKey::None:
      QTableView::keyPressEvent(event);
      return;
    case TGridKey::DeselectAll:
      DeselectAllRows();
      break;
    case TGridKey::NoAction:
      Q_EMIT ActionKey(faNoAction);
      break;
    case TGridKey::Pump:
      Q_EMIT ActionKey(faPump);
      break;
    case TGridKey::Suck:
      Q_EMIT ActionKey(faSuck);
      break;
    case TGridKey::SelectAll:
      SelectAllRows();
      break;
    case TGridKey::AutoSizeAll:
      AutoSizeAllColumns(kFillMargin);
      break;
  }
  event->accept();
}

void TFileGrid::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // A new font changes the row height. The base class is still called, so the view updates
    // itself.
    ApplyRowHeight();
  } else if (event->type() == QEvent::LocaleChange) {
    // A new locale changes the formatted texts, so the visible cells repaint with them.
    model_->Texts().SetLocale(locale());
    viewport()->update();
  }
  QTableView::changeEvent(event);
}

QItemSelectionModel::SelectionFlags TFileGrid::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const {
  // The base class asks its own ranges, which stay empty, whether the row is selected: the
  // answers that depend on it come from the grid's selection instead.
  if (event != nullptr && event->type() == QEvent::MouseButtonPress && index.isValid()) {
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    const bool selected = selection_->IsRowSelected(index.row());
    // A right click on a selected row keeps the selection for the popup menu.
    if (mouse->button() == Qt::RightButton && selected)
      return QItemSelectionModel::NoUpdate;
    // Ctrl and a click turn the row's state around; dragging on gives the rows passed the
    // same new state.
    if (mouse->button() == Qt::LeftButton &&
        (mouse->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == Qt::ControlModifier) {
      // Stored in a mutable member because this method is const; the following moves with Ctrl
      // reuse it.
      ctrl_drag_command_ = selected ? QItemSelectionModel::Deselect : QItemSelectionModel::Select;
      return ctrl_drag_command_ | QItemSelectionModel::Rows;
    }
  }
  // A move with Ctrl, the drag after such a click, applies the press's command to the rows passed.
  // Current makes it update the range of this drag.
  if (event != nullptr && event->type() == QEvent::MouseMove &&
      static_cast<const QMouseEvent*>(event)->modifiers().testFlag(Qt::ControlModifier))
    return ctrl_drag_command_ | QItemSelectionModel::Current | QItemSelectionModel::Rows;
  return QTableView::selectionCommand(index, event);
}

}  // namespace quillmar
