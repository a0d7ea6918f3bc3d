#include "ui/dir_select_dialog.h"

namespace quillmar {

TFrmDirSelect::TFrmDirSelect(QWidget* parent) : QDialog(parent) {}

bool SelectDirectory(std::string&, bool, const std::string&, QWidget*) {
  return false;
}

}  // namespace quillmar
