#pragma once

#include <QDialog>
#include <string>

namespace quillmar {

// "Ordner auswählen": a folder tree and the selected folder's other items.
class TFrmDirSelect : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmDirSelect(QWidget* parent = nullptr);
};

// Lets the user choose (and, when allowed, create) a local folder. On OK sets `dir` to its path
// and returns true; otherwise leaves `dir` unchanged and returns false. A non-empty caption
// replaces the dialog's prompt.
bool SelectDirectory(std::string& dir, bool allow_new_folder, const std::string& caption,
                     QWidget* parent = nullptr);

}  // namespace quillmar
