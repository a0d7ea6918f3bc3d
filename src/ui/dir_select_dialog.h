#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "ui/dir_select_icons.h"

class QAction;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;
class QTreeWidget;

namespace quillmar {

// "Ordner auswählen": a folder tree and the selected folder's other items.
class TFrmDirSelect : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmDirSelect(QWidget* parent = nullptr);
  ~TFrmDirSelect() override;

  // Selects the folder `path` in the tree, expanding its parents; false when it is no folder.
  bool SelectFolder(const QString& path);
  // The path of the folder selected in the tree; empty when nothing is selected.
  QString SelectedPath() const;
  // A non-empty caption replaces the prompt above the tree.
  void SetCaption(const QString& caption);
  void SetAllowNewFolder(bool allow);
  // Re-reads the tree and the list, keeping the selected folder.
  void Refresh();
  // The names the list shows, top to bottom.
  QStringList ListedItems() const;

  QLabel* LblCaption;
  QToolButton* BtnUpOneLevel;
  QTreeView* TrvDir;
  QSplitter* Splitter;
  QTreeWidget* LvwDir;
  // The selected folder's path; a path typed here is taken by OK.
  QLineEdit* EdtPath;
  QPushButton* BtnNewFolder;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;
  QMenu* PopTrv;
  QAction* ActOK;
  QAction* ActMakeDir;
  QAction* ActUpOneLevel;
  QAction* ActRefresh;

 private:
  void CreateControls();
  void CreateActions();
  void LayOutControls();
  void CreateModel();
  void RevealHome();
  QModelIndex SelectedIndex() const;
  void SelectIndex(const QModelIndex& index);
  void SelectionChanged();
  void FillList();
  bool HasSubFolders(const QString& path) const;
  bool CreateFolder(const QString& parent_path, const QString& name);

  void ActOKExecute();
  void ActMakeDirExecute();
  void ActUpOneLevelExecute();
  void TrvDirDblClick(const QModelIndex& index);
  void TrvDirContextMenu(const QPoint& pos);
  void KeepSelectionInView();

  // The model reads folders on a worker thread that uses these icons; the destructor ends the
  // model first.
  std::unique_ptr<TDirSelectIconProvider> icons_;
  QFileSystemModel* model_ = nullptr;
  // While true, late-arriving folder contents scroll the selected folder back into view; the
  // user's first own move in the tree ends it.
  bool follow_selection_ = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Lets the user choose (and, when allowed, create) a local folder. On OK sets `dir` to its path
// and returns true; otherwise leaves `dir` unchanged and returns false. A non-empty caption
// replaces the dialog's prompt.
bool SelectDirectory(std::string& dir, bool allow_new_folder, const std::string& caption,
                     QWidget* parent = nullptr);

}  // namespace quillmar
