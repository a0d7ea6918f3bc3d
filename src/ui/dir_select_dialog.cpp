/*
 * Implements a modal folder picker: a QTreeView over a QFileSystemModel that shows only folders, a
 * QTreeWidget listing the selected folder's files, a path edit, and buttons driven by QActions.
 * The constructor builds actions, controls, layout and model in that order, because controls copy
 * action texts and the model is attached to the existing tree. Every selection change updates the
 * Up action, the path edit and the file list through SelectionChanged. follow_selection_ is set
 * when home is revealed or a folder is selected, and cleared by the event filter on user input.
 * While it is set, folders that finish loading in the background scroll the target back into view.
 * SelectDirectory wraps the dialog for callers that use std::string paths.
 */
#include "ui/dir_select_dialog.h"

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/qt_text.h"
#include "util/collation.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

const char kNotAFolder[] =
    "Der ausgewählte Eintrag ist kein Ordner. Bitte wählen Sie einen Ordner aus.";
const char kNotAFolderForNew[] =
    "Der ausgewählte Eintrag ist kein Ordner. Bitte wählen Sie den Ordner aus, in dem der neue "
    "Ordner angelegt werden soll.";
const char kCannotCreate[] =
    "Der neue Ordner kann nicht angelegt werden. Bitte prüfen Sie, ob Sie einen korrekten Namen "
    "angegeben haben.";

// Starting width of the tree pane in pixels; the list gets the rest of the 584-pixel starting
// width used by the constructor.
constexpr int kTreeWidth = 273;
constexpr int kTreeColumns = 4;  // name, size, type, date: the tree shows only the name

bool IsFolder(const QString& path) {
  // An empty path is rejected before QFileInfo is asked, so the state with nothing selected
  // (SelectedPath() empty) never counts as a folder.
  return !path.isEmpty() && QFileInfo(path).isDir();
}

// Sorted by the program's one collation, ties by the stored bytes, so the order is stable.
void SortByName(QFileInfoList& items) {
  // Each name is converted to std::string once here, not on every comparison inside the sort.
  std::vector<std::pair<std::string, QFileInfo>> keyed;
  keyed.reserve(static_cast<size_t>(items.size()));
  for (const QFileInfo& info : items)
    keyed.emplace_back(FromQt(info.fileName()), info);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int order = CompareText(a.first, b.first);
    // std::sort is not stable, so names that CompareText ranks as equal fall back to byte order;
    // this keeps the order the same on every run.
    return order != 0 ? order < 0 : a.first < b.first;
  });
  items.clear();
  for (auto& [name, info] : keyed)
    items.append(info);
}

}  // namespace

TFrmDirSelect::TFrmDirSelect(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Ordner auswählen"));
  // Only these hints are given, so the frame offers a maximize button and a close button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  // The icon provider exists before CreateModel hands it to the model, and it must outlive the
  // model; see the destructor.
  icons_ = std::make_unique<TDirSelectIconProvider>();
  // EdtPath is created in LayOutControls, so that step must come before the first SelectionChanged
  // call, which writes the path into it.
  CreateActions();
  CreateControls();
  LayOutControls();
  CreateModel();
  RevealHome();
  SelectionChanged();
  resize(584, 465);
}

TFrmDirSelect::~TFrmDirSelect() {
  // The model is deleted here, in the destructor body, because its worker thread uses icons_. Left
  // to Qt's child cleanup, the model would be destroyed only after the member icons_.
  delete model_;
}

void TFrmDirSelect::CreateActions() {
  ActOK = new QAction(QStringLiteral("&OK"), this);
  ActMakeDir = new QAction(QStringLiteral("&Neuer Ordner..."), this);
  ActUpOneLevel = new QAction(style()->standardIcon(QStyle::SP_FileDialogToParent),
                              QStringLiteral("Aufwärts"), this);
  ActUpOneLevel->setToolTip(QStringLiteral("Aufwärts"));
  ActRefresh = new QAction(QStringLiteral("Aktualisieren"), this);
  // ActRefresh sits on no button or menu, so it is added to the dialog itself; with window scope,
  // F5 works wherever the focus is in the dialog.
  ActRefresh->setShortcut(QKeySequence(Qt::Key_F5));
  ActRefresh->setShortcutContext(Qt::WindowShortcut);
  addAction(ActRefresh);
  connect(ActOK, &QAction::triggered, this, &TFrmDirSelect::ActOKExecute);
  connect(ActMakeDir, &QAction::triggered, this, &TFrmDirSelect::ActMakeDirExecute);
  connect(ActUpOneLevel, &QAction::triggered, this, &TFrmDirSelect::ActUpOneLevelExecute);
  connect(ActRefresh, &QAction::triggered, this, &TFrmDirSelect::Refresh);
}

void TFrmDirSelect::CreateControls() {
  LblCaption = new QLabel(QStringLiteral("Bitte wählen Sie den Ordner aus:"), this);

  BtnUpOneLevel = new QToolButton(this);
  BtnUpOneLevel->setDefaultAction(ActUpOneLevel);
  BtnUpOneLevel->setAutoRaise(true);
  BtnUpOneLevel->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // The Up tool button takes no focus, so clicking it leaves keyboard focus where it was.
  BtnUpOneLevel->setFocusPolicy(Qt::NoFocus);

  TrvDir = new QTreeView(this);
  TrvDir->setHeaderHidden(true);
  TrvDir->setRootIsDecorated(false);
  TrvDir->setSelectionMode(QAbstractItemView::SingleSelection);
  TrvDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TrvDir->setContextMenuPolicy(Qt::CustomContextMenu);
  TrvDir->header()->setStretchLastSection(false);
  TrvDir->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Mouse presses and wheel turns arrive at the viewport or the scroll bar, while key presses
  // arrive at the tree, so all three are watched. Any of these events ends follow_selection_.
  TrvDir->viewport()->installEventFilter(this);
  TrvDir->verticalScrollBar()->installEventFilter(this);
  TrvDir->installEventFilter(this);
  connect(TrvDir, &QTreeView::doubleClicked, this, &TFrmDirSelect::TrvDirDblClick);
  connect(TrvDir, &QWidget::customContextMenuRequested, this, &TFrmDirSelect::TrvDirContextMenu);

  LvwDir = new QTreeWidget(this);
  LvwDir->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Größe"), QStringLiteral("Geändert am")});
  // Column 1 holds the size; its header is right-aligned like its cells.
  LvwDir->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  LvwDir->setRootIsDecorated(false);
  LvwDir->setUniformRowHeights(true);
  LvwDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LvwDir->setSelectionMode(QAbstractItemView::SingleSelection);
  LvwDir->header()->setStretchLastSection(false);
  LvwDir->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  LvwDir->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  LvwDir->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  QPalette grey = LvwDir->palette();
  // The list's base colour is set to the button colour, so its background differs from the tree's.
  grey.setColor(QPalette::Base, grey.color(QPalette::Button));
  LvwDir->setPalette(grey);

  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setHandleWidth(4);
  Splitter->setChildrenCollapsible(false);
  Splitter->addWidget(TrvDir);
  Splitter->addWidget(LvwDir);
  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({kTreeWidth, 584 - kTreeWidth});

  BtnNewFolder = new QPushButton(ActMakeDir->text(), this);
  connect(BtnNewFolder, &QPushButton::clicked, ActMakeDir, &QAction::trigger);
  // SetAllowNewFolder only changes the action's visibility, so this handler is what shows or hides
  // the push button, and also enables or disables it.
  connect(ActMakeDir, &QAction::changed, this, [this] {
    BtnNewFolder->setVisible(ActMakeDir->isVisible());
    BtnNewFolder->setEnabled(ActMakeDir->isEnabled());
  });
  BtnOK = new QPushButton(ActOK->text(), this);
  // As the default button, BtnOK answers Enter in the path edit, so a typed path goes through
  // ActOKExecute's checks.
  BtnOK->setDefault(true);
  connect(BtnOK, &QPushButton::clicked, ActOK, &QAction::trigger);
  BtnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  PopTrv = new QMenu(this);
  PopTrv->addAction(ActOK);
  PopTrv->addAction(ActMakeDir);
  // The default action is shown in bold in the menu.
  PopTrv->setDefaultAction(ActOK);
}

void TFrmDirSelect::LayOutControls() {
  auto* top = new QHBoxLayout;
  top->addWidget(LblCaption, 1);
  top->addWidget(BtnUpOneLevel);

  EdtPath = new QLineEdit(this);
  EdtPath->setObjectName(QStringLiteral("EdtPath"));
  EdtPath->setToolTip(QStringLiteral("Pfad des Ordners; ein eingetippter Pfad gilt mit OK"));
  auto* path_caption = new QLabel(QStringLiteral("&Pfad:"), this);
  path_caption->setBuddy(EdtPath);
  auto* path_row = new QHBoxLayout;
  path_row->addWidget(path_caption);
  path_row->addWidget(EdtPath, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtnNewFolder);
  buttons->addStretch(1);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);
  root->addLayout(top);
  root->addWidget(Splitter, 1);
  root->addLayout(path_row);
  root->addLayout(buttons);

  setTabOrder(TrvDir, LvwDir);
  setTabOrder(LvwDir, EdtPath);
  setTabOrder(EdtPath, BtnNewFolder);
  setTabOrder(BtnNewFolder, BtnOK);
  setTabOrder(BtnOK, BtnCancel);
  TrvDir->setFocus();
}

// A fresh model reads every folder anew. The model does not watch the disk: F5 re-reads, as
// with the rest of the program's lists.
void TFrmDirSelect::CreateModel() {
  // The old model and the old selection model are kept until the tree holds the new ones. setModel
  // does not delete the previous selection model, and deleting the old model first would leave the
  // tree pointing at a destroyed model.
  QFileSystemModel* old_model = model_;
  QItemSelectionModel* old_selection = TrvDir->selectionModel();
  model_ = new QFileSystemModel(this);
  model_->setOption(QFileSystemModel::DontWatchForChanges);
  model_->setIconProvider(icons_.get());
  model_->setReadOnly(true);
  // Only folders are shown, hidden ones included, with "." and ".." left out; files appear in the
  // list through FillList instead.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
  model_->setRootPath(QStringLiteral("/"));
  TrvDir->setModel(model_);
  // Columns 1 to 3 (size, type, date) are hidden, so the tree shows names only.
  for (int column = 1; column < kTreeColumns; ++column)
    TrvDir->setColumnHidden(column, true);
  delete old_selection;
  delete old_model;
  // Both connections are made anew for each model, because the old selection model and the old
  // model were deleted just above, and their connections went with them.
  connect(TrvDir->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TFrmDirSelect::SelectionChanged);
  connect(model_, &QFileSystemModel::directoryLoaded, this, &TFrmDirSelect::KeepSelectionInView);
  connect(model_, &QAbstractItemModel::layoutChanged, this, &TFrmDirSelect::KeepSelectionInView);
}

// The home folder is in view from the start, without being selected.
void TFrmDirSelect::RevealHome() {
  const QModelIndex home = model_->index(QDir::homePath());
  // Only the parents of home are expanded, not home itself, so home shows as a closed row. An
  // invalid index means nothing is expanded or scrolled.
  for (QModelIndex up = home.parent(); up.isValid(); up = up.parent())
    TrvDir->expand(up);
  if (home.isValid())
    TrvDir->scrollTo(home);
  // From here on, KeepSelectionInView brings home back into view as folders finish loading, until
  // the user acts.
  follow_selection_ = true;
}

bool TFrmDirSelect::SelectFolder(const QString& path) {
  if (!IsFolder(path))
    return false;
  // The model finds indexes by absolute path, so the path is made absolute and cleaned first. For
  // example, "docs/../tmp/" with /home/a as the working folder becomes "/home/a/tmp".
  const QModelIndex index = model_->index(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  if (!index.isValid())
    return false;
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
    TrvDir->expand(up);
  SelectIndex(index);
  follow_selection_ = true;
  return true;
}

QString TFrmDirSelect::SelectedPath() const {
  const QModelIndex index = SelectedIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}

void TFrmDirSelect::SetCaption(const QString& caption) {
  if (!caption.isEmpty())
    LblCaption->setText(caption);
}

void TFrmDirSelect::SetAllowNewFolder(bool allow) {
  ActMakeDir->setVisible(allow);
}

void TFrmDirSelect::Refresh() {
  // The path is read before CreateModel, because the old selection disappears with the old model.
  const QString path = SelectedPath();
  CreateModel();
  RevealHome();
  // A successful SelectFolder fires the selection signal, and that signal calls SelectionChanged.
  // When the folder is gone, nothing is selected, so SelectionChanged is called directly to clear
  // the path edit and the list.
  if (!SelectFolder(path))
    SelectionChanged();
}

QStringList TFrmDirSelect::ListedItems() const {
  QStringList names;
  // Reads column 0, the file name, in the order SortByName gave the rows.
  for (int row = 0; row < LvwDir->topLevelItemCount(); ++row)
    names << LvwDir->topLevelItem(row)->text(0);
  return names;
}

QModelIndex TFrmDirSelect::SelectedIndex() const {
  // selectedRows(0) counts a row only when its column 0 is selected. With single selection, at
  // most one row is returned.
  const QModelIndexList rows = TrvDir->selectionModel()->selectedRows(0);
  return rows.isEmpty() ? QModelIndex() : rows.first();
}

void TFrmDirSelect::SelectIndex(const QModelIndex& index) {
  // ClearAndSelect with Rows replaces any earlier selection and makes the index current. This
  // fires selectionChanged, and with it SelectionChanged.
  TrvDir->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  TrvDir->scrollTo(index);
}

void TFrmDirSelect::SelectionChanged() {
  // Up is disabled when nothing is selected and for a top-level entry, since both have an invalid
  // parent.
  ActUpOneLevel->setEnabled(SelectedIndex().parent().isValid());
  EdtPath->setText(SelectedPath());
  FillList();
}

// The list is read at once: a folder's file names are quick to list, and the list then always
// matches the folder selected.
void TFrmDirSelect::FillList() {
  LvwDir->clear();
  const QString path = SelectedPath();
  if (path.isEmpty())
    return;
  // Files only, with hidden and system entries included, because folders are shown in the tree.
  // NoSort is used because SortByName does the ordering.
  QFileInfoList items = QDir(path).entryInfoList(
      QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  SortByName(items);
  // Sizes get German digit grouping; for example, 1234567 bytes shows as "1.234.567".
  const QLocale german(QLocale::German, QLocale::Germany);

  QList<QTreeWidgetItem*> rows;
  rows.reserve(items.size());
  for (const QFileInfo& info : items) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, info.fileName());
    row->setIcon(0, icons_->icon(info));
    row->setText(1, german.toString(info.size()));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Two-digit day and month, a four-digit year and 24-hour time.
    row->setText(2, info.lastModified().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    rows.append(row);
  }
  LvwDir->addTopLevelItems(rows);
}

bool TFrmDirSelect::HasSubFolders(const QString& path) const {
  // Uses the tree's own filter without Drives, so the answer matches what the tree would show
  // below the folder, hidden folders included. hasNext stops at the first match.
  QDirIterator folders(path, model_->filter() & ~QDir::Drives);
  return folders.hasNext();
}

// One directory, without parents; the name is taken as typed.
bool TFrmDirSelect::CreateFolder(const QString& parent_path, const QString& name) {
  QString path = parent_path;
  // A separator is added only when one is missing, so "/" plus "neu" gives "/neu", not "//neu".
  if (!path.endsWith(QLatin1Char('/')))
    path += QLatin1Char('/');
  path += name;
  // The folder is selected only when mkdir succeeds. mkdir fails for a name that already exists;
  // an empty name leaves the parent's own path, which already exists and so is refused too.
  return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 &&
         SelectFolder(QDir::cleanPath(path));
}

void TFrmDirSelect::ActOKExecute() {
  QString typed = EdtPath->text().trimmed();
  // "~" alone, or a path starting with "~/", is expanded; for example, "~/Musik" becomes the home
  // path plus "/Musik". "~name" is left as typed.
  if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/")))
    typed = QDir::homePath() + typed.mid(1);
  // A typed path is acted on only when, after cleaning, it differs from the selection. For
  // example, "/tmp/" typed while "/tmp" is selected changes nothing.
  if (!typed.isEmpty() && QDir::cleanPath(typed) != QDir::cleanPath(SelectedPath())) {
    // Selecting the typed folder moves the tree to it, so the check below and accept() then apply
    // to that folder.
    if (!IsFolder(typed) || !SelectFolder(typed)) {
      MsgBox("Der Ordner \u201E" + FromQt(typed) + "\u201C existiert nicht.", kMbIconExclamation);
      EdtPath->setFocus();
      return;
    }
  }
  // This also catches the case where nothing is selected and nothing is typed, and a selected
  // folder that has been removed since it was read.
  if (!IsFolder(SelectedPath())) {
    MsgBox(kNotAFolder, kMbIconExclamation);
    TrvDir->setFocus();
    return;
  }
  // Folder names cannot be edited in the tree, so no edit can be cut short here.
  accept();
}

void TFrmDirSelect::ActMakeDirExecute() {
  const QString parent_path = SelectedPath();
  if (!IsFolder(parent_path)) {
    MsgBox(kNotAFolderForNew, kMbIconExclamation);
    TrvDir->setFocus();
    return;
  }
  QString name;
  // Repeats until a folder is created or the input is cancelled. name carries the last entry into
  // the next prompt, so a refused name can be corrected instead of retyped.
  for (;;) {
    QInputDialog input(this);
    input.setInputMode(QInputDialog::TextInput);
    input.setWindowTitle(QStringLiteral("Neuen Ordner anlegen"));
    input.setLabelText(QStringLiteral("Name des neuen Ordners:"));
    input.setOkButtonText(QStringLiteral("OK"));
    input.setCancelButtonText(QStringLiteral("Abbrechen"));
    input.setTextValue(name);
    // Room for a folder name of usual length.
    if (auto* edit = input.findChild<QLineEdit*>())
      edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
    if (input.exec() != QDialog::Accepted)
      return;
    name = input.textValue();
    if (CreateFolder(parent_path, name))
      return;
    MsgBox(kCannotCreate, kMbIconExclamation);
  }
}

void TFrmDirSelect::ActUpOneLevelExecute() {
  const QModelIndex parent = SelectedIndex().parent();
  // At a top-level entry the parent is invalid, and the selection stays as it is.
  if (parent.isValid())
    SelectIndex(parent);
}

void TFrmDirSelect::TrvDirDblClick(const QModelIndex&) {
  const QString path = SelectedPath();
  // A folder without subfolders is taken as the answer. The folder checked is the selected one,
  // which the click has already set; the index passed in is not used. A non-folder also goes to
  // ActOKExecute, which reports it.
  if (!IsFolder(path) || !HasSubFolders(path))
    ActOKExecute();
}

void TFrmDirSelect::TrvDirContextMenu(const QPoint& pos) {
  const QModelIndex index = TrvDir->indexAt(pos);
  // Right-clicking a row selects it first, so the menu's actions work on the row under the
  // pointer. On empty space they work on the current selection.
  if (index.isValid())
    SelectIndex(index.siblingAtColumn(0));
  PopTrv->popup(TrvDir->viewport()->mapToGlobal(pos));
}

// Folder contents arrive in the background and may push the selected folder (or, with none
// selected, the home folder) out of view.
void TFrmDirSelect::KeepSelectionInView() {
  // Does nothing once the user has clicked, scrolled or typed in the tree.
  if (!follow_selection_)
    return;
  QModelIndex index = SelectedIndex();
  if (!index.isValid())
    index = model_->index(QDir::homePath());
  if (index.isValid())
    TrvDir->scrollTo(index);
}

bool TFrmDirSelect::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
      // Only these user events end following; scrolling done by the code itself does not reach the
      // filter as these events. The event is passed on, never consumed.
      follow_selection_ = false;
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

bool SelectDirectory(std::string& dir, bool allow_new_folder, const std::string& caption,
                     QWidget* parent) {
  // The owner may go away while the dialog runs; the guard notices.
  QPointer<TFrmDirSelect> dialog =
      new TFrmDirSelect(parent != nullptr ? parent : QApplication::activeWindow());
  // A preselection that is no folder is ignored, and home stays in view.
  if (!dir.empty())
    dialog->SelectFolder(ToQt(dir));
  dialog->SetCaption(ToQt(caption));
  dialog->SetAllowNewFolder(allow_new_folder);
  const bool chosen = dialog->exec() == QDialog::Accepted;
  // If the dialog was destroyed along with its owner during exec, the guard is null, and nothing
  // is read from the dialog.
  if (dialog.isNull())
    return false;
  const QString path = dialog->SelectedPath();
  // The path is read before the dialog is deleted. dir changes only when OK was chosen and a path
  // is selected.
  delete dialog;
  if (!chosen || path.isEmpty())
    return false;
  dir = FromQt(path);
  return true;
}

}  // namespace quillmar
