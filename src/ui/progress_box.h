#pragma once

#include <QGroupBox>
#include <string>

#include "sync/host.h"

class QLabel;
class QPushButton;

namespace quillmar {

class TProgress;
class TTransferList;

// "Fortschritt": the file in hand, a bar for it, the transfers in flight, one bar for the whole
// run with the files done of the files to do, the bytes moved, the elapsed and the remaining
// time, the speed, and the cancel button "Abbruch".
class TProgressBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TProgressBox(QWidget* parent = nullptr);

  void ShowProgress(const TProgressView& view);
  void ShowCurrentFile(const std::string& text);

  QLabel* LblCurFilename = nullptr;
  TProgress* PrgCurrent = nullptr;
  TTransferList* LstTransfers = nullptr;
  TProgress* PrgAll = nullptr;
  QLabel* LblBytesXferred = nullptr;
  QLabel* LblTimeElapsed = nullptr;
  QLabel* LblSpeed = nullptr;
  QLabel* LblFiles = nullptr;
  QLabel* LblRemaining = nullptr;
  QPushButton* BtnCancelTransfer = nullptr;
};

// The engine writes the speed with a decimal comma; shown with the decimal point of the user's
// regional settings.
QString LocalisedSpeed(const std::string& speed);

}  // namespace quillmar
