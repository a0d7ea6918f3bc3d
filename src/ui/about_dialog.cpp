#include "ui/about_dialog.h"

namespace quillmar {

TFrmAbout::TFrmAbout(QWidget* parent) : QDialog(parent) {}

}  // namespace quillmar
