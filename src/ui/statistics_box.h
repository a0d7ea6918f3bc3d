#pragma once

#include <QGroupBox>
#include <array>

#include "sync/host.h"

class QLabel;

namespace quillmar {

// "Statistik": per action the number of entries and their bytes, the totals of both sides and
// the number of files. Shows what the engine computed; every value "---" until it has one.
// Sizes read in units ("321,0 MB"), their tool-tips give the bytes. A click on an action's row
// asks for its rows to be selected.
class TStatisticsBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TStatisticsBox(QWidget* parent = nullptr);

  void ShowStatistics(const TStatisticsView& view);

  // Indexed by TFileAction.
  std::array<QLabel*, 6> LblCount{};
  std::array<QLabel*, 6> LblBytes{};
  QLabel* LblFilesLocal = nullptr;
  QLabel* LblBytesLocal = nullptr;
  QLabel* LblFilesRemote = nullptr;
  QLabel* LblBytesRemote = nullptr;
  QLabel* LblFiles = nullptr;
  // How many local directories the filters left out: a row of its own, shown when there are.
  QLabel* LblSkippedDirsCaption = nullptr;
  QLabel* LblSkippedDirs = nullptr;
  // The captions of the action rows, by TFileAction.
  std::array<QLabel*, 6> LblCaption{};

 Q_SIGNALS:
  // A click on the row of `action`; `add` with Ctrl.
  void ActionRowClicked(int action, bool add);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// A navy, right-aligned value label that reads "---" until it has a value.
QLabel* NewValueLabel(QWidget* parent, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter);

}  // namespace quillmar
