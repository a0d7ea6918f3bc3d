#include "ui/panel_splitter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace quillmar {

TPanelSplitter::TPanelSplitter(QWidget* panel, QWidget* parent) : QWidget(parent), panel_(panel) {
  setObjectName(QStringLiteral("Splitter1"));
  setFixedHeight(4);
  setCursor(Qt::SizeVerCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TPanelSplitter::SetPanelHeight(int height) {
  int upper = height;
  if (QWidget* area = parentWidget(); area != nullptr && area->height() > 0) {
    // The panel, this bar and the room below share the parent.
    upper = area->height() - this->height() - MinRemaining;
  }
  const int lower = std::max(MinPanelHeight, 1);
  panel_->setFixedHeight(std::max(lower, std::min(height, std::max(upper, lower))));
}

void TPanelSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  press_y_ = static_cast<int>(event->globalPosition().y());
  press_height_ = panel_->height();
}

void TPanelSplitter::mouseMoveEvent(QMouseEvent* event) {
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
