#pragma once

#include <QDialog>

namespace quillmar {

// The information dialog: the program's picture, name, version, purpose and Qt version.
class TFrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmAbout(QWidget* parent = nullptr);
};

}  // namespace quillmar
