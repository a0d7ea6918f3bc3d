#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillmar {

// The information dialog: the program's picture, name, version, purpose and Qt version.
class TFrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmAbout(QWidget* parent = nullptr);

  QLabel* ImgProgram;
  QLabel* LblName;
  QLabel* LblVersion;
  QLabel* LblPurpose;
  QLabel* LblQtVersion;
  QPushButton* BtnOK;
};

}  // namespace quillmar
