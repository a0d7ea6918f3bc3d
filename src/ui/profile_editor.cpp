#include "ui/profile_editor.h"

namespace quillmar {

TFrmProfile::TFrmProfile(QWidget* parent) : QDialog(parent) {}

int TFrmProfile::EditProfile(THomeProfile&) {
  return QDialog::Rejected;
}

}  // namespace quillmar
