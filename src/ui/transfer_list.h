#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <vector>

#include "sync/host.h"

namespace quillmar {

// The transfers in flight of a run over several connections, one row each: the direction's
// picture, the name and the bytes so far of the file's size, over a pale bar of the same
// share. Asks for room for kVisibleRows rows and makes do with one; more scroll. A row's
// tool-tip gives the whole name and the exact bytes.
class TTransferList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kVisibleRows = 4;

  explicit TTransferList(QWidget* parent = nullptr);

  void ShowTransfers(const std::vector<TTransferView>& transfers);
  const std::vector<TTransferView>& Transfers() const { return transfers_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int RowHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void UpdateScrollRange();
  void PaintRow(QPainter& painter, const TTransferView& transfer, const QRect& row) const;

  std::vector<TTransferView> transfers_;
};

// "2,0 KB / 4,0 KB": the bytes so far of the file's size, in the units of the statistics, with
// the decimal point of the user's regional settings.
QString TransferBytesText(const TTransferView& transfer);

}  // namespace quillmar
