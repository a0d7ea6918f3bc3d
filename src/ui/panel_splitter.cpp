/*
 * A thin horizontal bar that resizes a neighbouring panel by dragging. Each requested height is
 * kept in wanted_, then clamped so the panel never drops below MinPanelHeight and the parent keeps
 * MinRemaining pixels beside the bar. The clamp is reapplied whenever the parent is resized.
 */
#include "ui/panel_splitter.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace quillmar {

TPanelSplitter::TPanelSplitter(QWidget* panel, QWidget* parent)
    : QWidget(parent), panel_(panel), wanted_(panel->height()) {
  setObjectName(QStringLiteral("Splitter1"));
  setFixedHeight(4);
  setCursor(Qt::SizeVerCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  parent->installEventFilter(this);
}

void TPanelSplitter::SetPanelHeight(int height) {
  wanted_ = height;
  Apply();
}

void TPanelSplitter::Apply() {
  // For example, a 400-pixel parent caps the panel at 396 minus MinRemaining, but never below
  // MinPanelHeight.
  int height = std::max(wanted_, MinPanelHeight);
  const QWidget* area = parentWidget();
  // Before the first layout the parent's height says nothing yet.
  if (area->testAttribute(Qt::WA_WState_Created) && area->isVisible() && area->height() > 0)
    height =
        std::min(height, std::max(area->height() - this->height() - MinRemaining, MinPanelHeight));
  // The check avoids setting the same fixed height again on every resize.
  if (panel_->height() != height || panel_->minimumHeight() != height)
    panel_->setFixedHeight(height);
}

bool TPanelSplitter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    Apply();
  return QWidget::eventFilter(watched, event);
}

void TPanelSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  // Global coordinates keep the drag steady while the bar itself moves.
  press_y_ = static_cast<int>(event->globalPosition().y());
  press_height_ = panel_->height();
}

void TPanelSplitter::mouseMoveEvent(QMouseEvent* event) {
  // A negative press_y_ means no drag is in progress.
  if (press_y_ < 0)
    return;
  SetPanelHeight(press_height_ + static_cast<int>(event->globalPosition().y()) - press_y_);
}

void TPanelSplitter::mouseReleaseEvent(QMouseEvent*) {
  press_y_ = -1;
}

void TPanelSplitter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  option.state |= QStyle::State_Horizontal;
  style()->drawControl(QStyle::CE_Splitter, &option, &painter, this);
}

}  // namespace quillmar
