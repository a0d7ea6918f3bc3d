/*
 * Paints the transfer rows itself on the viewport of a scroll area. ShowTransfers copies the
 * views, recomputes the scroll range and schedules a paint. paintEvent draws only the rows that
 * overlap the viewport, each through PaintRow. viewportEvent answers tool-tip requests by mapping
 * the mouse's y position to a row. All three rely on RowHeight, so the rows drawn, the scroll
 * range and the row under the mouse agree. resizeEvent recomputes the range because the page size
 * follows the viewport's height.
 */
#include "ui/transfer_list.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "sync/statistics.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"

namespace quillmar {
namespace {

constexpr int kPictureSize = 16;
constexpr int kGap = 4;

// Zero and negative counts read "0 Bytes". Other counts use the statistics' format, with the last
// comma replaced by the locale's decimal point.
QString ReadableSize(std::int64_t bytes) {
  QString text = ToQt(bytes <= 0 ? std::string("0 Bytes") : FormatReadableSize(bytes));
  const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
  if (comma >= 0)
    text.replace(comma, 1, QLocale().decimalPoint());
  return text;
}

// The share of the file done, 0..1; a file of no bytes counts as done.
double DoneShare(const TTransferView& transfer) {
  // With Done 512 of Total 2048 the share is 0.25. Done above Total is clamped to 1, and a
  // negative Done to 0.
  if (transfer.Total <= 0)
    return 1.0;
  return std::clamp(static_cast<double>(transfer.Done) / static_cast<double>(transfer.Total), 0.0,
                    1.0);
}

}  // namespace

QString TransferBytesText(const TTransferView& transfer) {
  return ReadableSize(transfer.Done) + QStringLiteral(" / ") + ReadableSize(transfer.Total);
}

TTransferList::TTransferList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

int TTransferList::RowHeight() const {
  // The row is at least as tall as the 16-pixel picture, plus 2 pixels: a 13-pixel font gives
  // 18-pixel rows.
  return std::max(kPictureSize, fontMetrics().height()) + 2;
}

QSize TTransferList::sizeHint() const {
  const int frame = 2 * frameWidth();
  // With 18-pixel rows and a 1-pixel frame, the hint asks for 4 × 18 + 2 = 74 pixels.
  return {100, kVisibleRows * RowHeight() + frame};
}

QSize TTransferList::minimumSizeHint() const {
  return {40, RowHeight() + 2 * frameWidth()};
}

void TTransferList::ShowTransfers(const std::vector<TTransferView>& transfers) {
  transfers_ = transfers;
  UpdateScrollRange();
  viewport()->update();
}

void TTransferList::UpdateScrollRange() {
  const int content = static_cast<int>(transfers_.size()) * RowHeight();
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(RowHeight());
  bar->setPageStep(viewport()->height());
  // The maximum is the content's height minus the visible height, never below zero. Six 18-pixel
  // rows in a 60-pixel viewport give 108 − 60 = 48. Three rows give 0, and the bar, shown only as
  // needed, disappears.
  bar->setRange(0, std::max(0, content - viewport()->height()));
}

void TTransferList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRange();
}

void TTransferList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = RowHeight();
  // The rows start at minus the scroll value, so scrolling down moves them up.
  const int top = -verticalScrollBar()->value();
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    const QRect row(0, top + static_cast<int>(i) * height, viewport()->width(), height);
    if (row.bottom() >= 0 && row.top() < viewport()->height())
      PaintRow(painter, transfers_[i], row);
  }
}

void TTransferList::PaintRow(QPainter& painter, const TTransferView& transfer,
                             const QRect& row) const {
  // A pale bar behind the text shows the share done without hiding the name.
  const int done_width = static_cast<int>(DoneShare(transfer) * row.width());
  painter.fillRect(QRect(row.left(), row.top() + 1, done_width, row.height() - 2),
                   QColor(205, 220, 255));
  const QPixmap& picture = FilePixmap(transfer.Upload ? 0 : 1);
  painter.drawPixmap(row.left() + 2, row.top() + (row.height() - kPictureSize) / 2, picture);

  // The text starts after the 2-pixel margin, the picture and the gap, and stops 3 pixels short of
  // the right edge.
  const QRect text_area = row.adjusted(2 + kPictureSize + kGap, 0, -3, 0);
  const QString bytes = TransferBytesText(transfer);
  const int bytes_width = fontMetrics().horizontalAdvance(bytes);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(text_area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, bytes);
  // The bytes are drawn right-aligned first. The name gets the rest minus two gaps, never less
  // than 0: 200 − 70 − 8 = 122.
  const int name_width = std::max(0, text_area.width() - bytes_width - 2 * kGap);
  // The end of a path names the file; long paths lose their middle.
  const QString name = fontMetrics().elidedText(ToQt(transfer.Name), Qt::ElideMiddle, name_width);
  painter.drawText(QRect(text_area.left(), row.top(), name_width, row.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
}

bool TTransferList::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip)
    return QAbstractScrollArea::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  // Integer division maps the y position within the content to a row. A y of 40, scrolled by 20,
  // with 18-pixel rows gives (40 + 20) / 18 = row 3.
  const int index = (help->pos().y() + verticalScrollBar()->value()) / RowHeight();
  // Below the last row, any tip that is showing is hidden, and returning true ends the handling
  // here.
  if (index < 0 || index >= static_cast<int>(transfers_.size())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  const TTransferView& transfer = transfers_[static_cast<std::size_t>(index)];
  // The tip gives the direction ("Pumpen" or "Saugen"), the whole name and the exact byte counts,
  // grouped with the locale's separator.
  const std::string separator = FromQt(QLocale().groupSeparator());
  const QString tip = (transfer.Upload ? QStringLiteral("Pumpen: ") : QStringLiteral("Saugen: ")) +
                      ToQt(transfer.Name) + QLatin1Char('\n') +
                      ToQt(FormatByteCount(transfer.Done, separator) + " / " +
                           FormatByteCount(transfer.Total, separator) + " Bytes");
  QToolTip::showText(help->globalPos(), tip, viewport());
  return true;
}

}  // namespace quillmar
