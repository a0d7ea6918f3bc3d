#include "ui/progress_bar.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quillmar {
namespace {

void Fill(QPainter& painter, int x, int y, int width, int height, const QColor& colour) {
  if (width > 0 && height > 0)
    painter.fillRect(x, y, width, height, colour);
}

}  // namespace

TProgress::TProgress(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  QPalette text_palette = palette();
  text_palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(text_palette);
  resize(101, 21);
}

int TProgress::Min() const {
  return min_;
}

void TProgress::SetMin(int value) {
  if (value == min_)
    return;
  min_ = value;
  // The value stays inside the new range.
  progress_ = std::max(std::min(progress_, max_), min_);
  repaint();
}

int TProgress::Max() const {
  return max_;
}

void TProgress::SetMax(int value) {
  if (value == max_)
    return;
  max_ = value;
  progress_ = std::max(std::min(progress_, max_), min_);
  repaint();
}

int TProgress::Progress() const {
  return progress_;
}

void TProgress::SetProgress(int value) {
  if (value == progress_)
    return;
  progress_ = std::max(std::min(value, max_), min_);
  // Fast callers only schedule a paint; the event loop paints the latest value later.
  if (TClock::now() < next_paint_)
    update();
  else
    repaint();
}

TTextAlign TProgress::TextAlign() const {
  return text_align_;
}

void TProgress::SetTextAlign(TTextAlign value) {
  if (value == text_align_)
    return;
  text_align_ = value;
  repaint();
}

QColor TProgress::ForeColor() const {
  return fore_color_;
}

void TProgress::SetForeColor(const QColor& value) {
  if (value == fore_color_)
    return;
  fore_color_ = value;
  repaint();
}

std::uint32_t TProgress::UpdateMsec() const {
  return update_msec_;
}

void TProgress::SetUpdateMsec(std::uint32_t value) {
  update_msec_ = value;
}

QSize TProgress::sizeHint() const {
  return {101, 21};
}

void TProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  const QColor face = palette().color(QPalette::Button);
  const QColor shadow = palette().color(QPalette::Dark);
  const QColor highlight = palette().color(QPalette::Light);
  // An empty or reversed range shows an empty bar instead of dividing by zero.
  const double span = static_cast<double>(max_) - min_;
  const double done = span > 0 ? static_cast<double>(progress_) - min_ : 0;
  const int a = span > 0 ? static_cast<int>(done * (w - 2) / span) : 0;

  // The empty part, then the sunken frame: shadow left and top, highlight bottom and right.
  Fill(painter, a, 1, w - a, h - 1, face);
  Fill(painter, 0, 0, w, 1, shadow);
  Fill(painter, 0, 1, 1, h - 1, shadow);
  Fill(painter, 0, h - 1, w - 1, 1, highlight);
  Fill(painter, w - 1, 1, 1, h - 1, highlight);

  if (done > 0 && a > 0) {
    // The raised bar: highlight outline, shadow on its bottom two rows and its right edge.
    Fill(painter, 1, 1, a, h - 2, highlight);
    Fill(painter, 2, 2, a - 2, h - 4, fore_color_);
    Fill(painter, 1, h - 2, a - 1, 1, shadow);
    Fill(painter, a, 2, 1, h - 3, shadow);
    Fill(painter, 1, h - 3, a - 1, 1, shadow);

    if (text_align_ != TTextAlign::abNone) {
      const long percent = std::lround(done * 100 / span);
      const QString text = QString::number(percent) + QStringLiteral(" %");
      const int blank = fontMetrics().horizontalAdvance(QLatin1Char(' '));
      const bool right = text_align_ == TTextAlign::abRight;
      const QRect box = right ? QRect(QPoint(2, 2), QPoint(a - blank - 4, h - 4))
                              : QRect(QPoint(blank + 1, 2), QPoint(a - 2, h - 4));
      if (box.isValid()) {
        painter.save();
        painter.setClipRect(box);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(
            box, Qt::TextSingleLine | Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
            text);
        painter.restore();
      }
    }

    if (progress_ < max_) {
      // The end marks; at the very start they would fall onto the frame.
      if (a - 1 >= 1)
        Fill(painter, a - 1, 2, 1, h - 4, face);
      if (a - 2 >= 1)
        Fill(painter, a - 2, 2, 1, h - 4, highlight);
    }
  }
  next_paint_ = TClock::now() + std::chrono::milliseconds(update_msec_);
}

}  // namespace quillmar
