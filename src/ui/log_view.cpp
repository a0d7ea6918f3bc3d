#include "ui/log_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "ui/qt_text.h"

namespace quillmar {
namespace {

// A line is drawn as one line, whatever it holds: breaks and other control characters
// become blanks, so the words around them stay apart.
QString OneLine(const std::string& text) {
  QString shown = ToQt(text);
  for (QChar& c : shown) {
    if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  }
  return shown;
}

QColor LevelColor(int level) {
  // Levels without a colour of their own are shown like plain text.
  const TLogColor& c = level >= 0 && level < static_cast<int>(kLogColors.size())
                           ? kLogColors[static_cast<std::size_t>(level)]
                           : kLogColors[0];
  return QColor(c.Red, c.Green, c.Blue);
}

// A visible view shows new lines at once even when the caller processes no events for a
// while, but never paints more often than this: bulk logging would otherwise spend its time
// drawing.
constexpr std::chrono::milliseconds kImmediatePaintInterval(40);

}  // namespace

TLogCtrl::TLogCtrl(QWidget* parent) : QAbstractScrollArea(parent) {
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::black);
  palette.setColor(QPalette::Window, Qt::black);
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(true);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
  MeasureFont();
  UpdateScrollRanges();
}

void TLogCtrl::AddLine(int level, const std::string& text) {
  TLine line{level, text, OneLine(text), 0};
  line.Width = widths_->Width(line.Shown);
  widest_ = std::max(widest_, line.Width);
  lines_.push_back(std::move(line));

  if (static_cast<int>(lines_.size()) > MaxLines) {
    // One cut down to MinLines; the widest width is only searched again when it left.
    bool widest_removed = false;
    while (!lines_.empty() && static_cast<int>(lines_.size()) > MinLines) {
      widest_removed = widest_removed || lines_.front().Width == widest_;
      lines_.pop_front();
    }
    if (widest_removed) {
      widest_ = 0;
      for (const TLine& kept : lines_)
        widest_ = std::max(widest_, kept.Width);
    }
  }
  Relayout();
}

void TLogCtrl::Clear() {
  lines_.clear();
  widest_ = 0;
  Relayout();
}

int TLogCtrl::LineCount() const {
  return static_cast<int>(lines_.size());
}

int TLogCtrl::LineLevel(int index) const {
  return lines_.at(static_cast<std::size_t>(index)).Level;
}

const std::string& TLogCtrl::LineText(int index) const {
  return lines_.at(static_cast<std::size_t>(index)).Text;
}

void TLogCtrl::MeasureFont() {
  const QFontMetrics metrics = fontMetrics();
  // The height of a sample with an accent above and descenders below.
  line_height_ = std::max(1, metrics.size(Qt::TextSingleLine, QStringLiteral("ÄgyH")).height());
  ascent_ = metrics.ascent();
  widths_ = std::make_unique<TTextWidths>(font());
  widest_ = 0;
  for (TLine& line : lines_) {
    line.Width = widths_->Width(line.Shown);
    widest_ = std::max(widest_, line.Width);
  }
}

void TLogCtrl::UpdateScrollRanges() {
  const int height = line_height_;
  const QSize visible = viewport()->size();
  QScrollBar* vertical = verticalScrollBar();
  // The content is every line plus two pixels below the last one.
  vertical->setRange(0, std::max(0, LineCount() * height + 2 - visible.height()));
  vertical->setSingleStep(height);
  vertical->setPageStep(std::max(1, visible.height()));
  QScrollBar* horizontal = horizontalScrollBar();
  horizontal->setRange(0, std::max(0, widest_ - visible.width()));
  horizontal->setSingleStep(height);
  horizontal->setPageStep(std::max(1, visible.width()));
}

void TLogCtrl::Relayout() {
  UpdateScrollRanges();
  // The newest line is always in view, even when the user had scrolled away.
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  const auto now = std::chrono::steady_clock::now();
  if (viewport()->isVisible() && now - last_paint_ >= kImmediatePaintInterval)
    viewport()->repaint();
  else
    viewport()->update();
}

void TLogCtrl::paintEvent(QPaintEvent* event) {
  last_paint_ = std::chrono::steady_clock::now();
  QPainter painter(viewport());
  painter.setFont(font());
  const int height = line_height_;
  const int ascent = ascent_;
  const int v = verticalScrollBar()->value();
  const int x = -horizontalScrollBar()->value();
  const int bottom = std::min(viewport()->height(), event->rect().bottom() + 1);
  int top = -(v % height);
  for (int index = v / height; index < LineCount() && top < bottom; ++index, top += height) {
    if (top + height <= event->rect().top())
      continue;
    const TLine& line = lines_[static_cast<std::size_t>(index)];
    painter.setPen(LevelColor(line.Level));
    painter.drawText(x, top + ascent, line.Shown);
  }
}

void TLogCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A view that showed the newest line keeps showing it when its height changes.
  QScrollBar* vertical = verticalScrollBar();
  const bool at_end = vertical->value() == vertical->maximum();
  UpdateScrollRanges();
  if (at_end)
    vertical->setValue(vertical->maximum());
}

void TLogCtrl::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    MeasureFont();
    Relayout();
  }
}

void TCtrlLogger::WriteLine(int Level, std::string_view Line) {
  if (Ctrl != nullptr)
    Ctrl->AddLine(Level, std::string(Line));
}

}  // namespace quillmar
