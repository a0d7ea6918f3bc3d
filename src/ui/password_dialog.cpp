#include "ui/password_dialog.h"

namespace quillmar {

TFrmPassword::TFrmPassword(QWidget* parent) : QDialog(parent) {}

std::string AskPassword(const std::string&, QWidget*) {
  return {};
}

}  // namespace quillmar
