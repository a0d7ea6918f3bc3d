/*
 * Draws the log lines itself in a scroll area. Each added line keeps its raw text, a one-line
 * display copy and that copy's width, measured once, so painting and scroll ranges need no further
 * measuring. AddLine appends, trims the deque in one cut once it exceeds MaxLines, and calls
 * Relayout. Relayout resets the scroll ranges, keeps the view at the end if it was there, and
 * paints directly at most every 40 ms, otherwise scheduling an update. The selection is an anchor
 * and a last line index, shifted when lines are cut; mouse, key and menu handlers set it and copy
 * the raw texts.
 */
#include "ui/log_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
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
    // Code points below 0x20 cover tab, CR and LF; the two Unicode separators would break a line
    // as well.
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
  // Only the viewport is black, painted by auto-fill; the widget's own palette still supplies the
  // highlight colours paintEvent uses for the selection.
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::black);
  palette.setColor(QPalette::Window, Qt::black);
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(true);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  MeasureFont();
  UpdateScrollRanges();

  menu_ = new QMenu(this);
  // The shortcut is shown in the menu; keyPressEvent handles Ctrl+C in the view itself.
  copy_ = menu_->addAction(QStringLiteral("&Kopieren"), this, [this] { CopySelected(); });
  copy_->setShortcut(QKeySequence::Copy);
  copy_->setToolTip(QStringLiteral("Kopiert die markierten Zeilen in die Zwischenablage"));
  QAction* all = menu_->addAction(QStringLiteral("&Alles kopieren"), this, [this] { CopyAll(); });
  all->setToolTip(QStringLiteral("Kopiert alle Zeilen in die Zwischenablage"));
  menu_->setToolTipsVisible(true);
}

void TLogCtrl::AddLine(int level, const std::string& text) {
  // At-end is read before the line is added, because adding it raises the scroll maximum.
  const bool at_end = AtEnd();
  TLine line{level, text, OneLine(text), 0};
  line.Width = widths_->Width(line.Shown);
  widest_ = std::max(widest_, line.Width);
  lines_.push_back(std::move(line));

  if (static_cast<int>(lines_.size()) > MaxLines) {
    // One cut down to MinLines; the widest width is only searched again when it left.
    bool widest_removed = false;
    int removed = 0;
    // With MaxLines 500 and MinLines 450, the 501st line removes 51 lines at once, so the work
    // below runs once per 51 lines rather than per line.
    while (!lines_.empty() && static_cast<int>(lines_.size()) > MinLines) {
      widest_removed = widest_removed || lines_.front().Width == widest_;
      lines_.pop_front();
      ++removed;
    }
    // The selection and the place of a reader stay on their lines.
    if (anchor_ >= 0) {
      anchor_ -= removed;
      last_ -= removed;
      if (std::max(anchor_, last_) < 0) {
        anchor_ = last_ = -1;
      } else {
        anchor_ = std::max(anchor_, 0);
        last_ = std::max(last_, 0);
      }
    }
    // A reader's position moves up by the removed lines' pixels so the same lines stay in view; at
    // the end, Relayout moves to the new end instead.
    if (!at_end)
      verticalScrollBar()->setValue(
          std::max(0, verticalScrollBar()->value() - removed * line_height_));
    if (widest_removed) {
      widest_ = 0;
      for (const TLine& kept : lines_)
        widest_ = std::max(widest_, kept.Width);
    }
  }
  Relayout(at_end);
}

void TLogCtrl::Clear() {
  lines_.clear();
  widest_ = 0;
  anchor_ = last_ = -1;
  Relayout(true);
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

// line_height_ is kept at least 1 because LineAt and paintEvent divide by it.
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

bool TLogCtrl::AtEnd() const {
  const QScrollBar* vertical = verticalScrollBar();
  // Also true when everything fits and the maximum is 0.
  return vertical->value() >= vertical->maximum();
}

void TLogCtrl::Relayout(bool at_end) {
  UpdateScrollRanges();
  // The newest line stays in view unless the user scrolled away to read.
  if (at_end)
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  const auto now = std::chrono::steady_clock::now();
  // repaint() paints at once, even without a turn of the event loop; update() lets Qt merge
  // requests into a later paint.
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
    if (index >= SelectionFirst() && index <= SelectionLast() && SelectionFirst() >= 0) {
      painter.fillRect(0, top, viewport()->width(), height, palette().color(QPalette::Highlight));
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(LevelColor(line.Level));
    }
    painter.drawText(x, top + ascent, line.Shown);
  }
}

void TLogCtrl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A view that showed the newest line keeps showing it when its height changes.
  QScrollBar* vertical = verticalScrollBar();
  // At-end is judged before the ranges change for the new viewport height.
  const bool at_end = vertical->value() == vertical->maximum();
  UpdateScrollRanges();
  if (at_end)
    vertical->setValue(vertical->maximum());
}

void TLogCtrl::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    const bool at_end = AtEnd();
    MeasureFont();
    Relayout(at_end);
  }
}

int TLogCtrl::LineAt(int y) const {
  if (LineCount() == 0)
    return -1;
  // y above the view counts as 0 and lines past the end as the last line, so a drag out of the
  // view selects up to an end.
  const int line = (verticalScrollBar()->value() + std::max(0, y)) / line_height_;
  return std::min(line, LineCount() - 1);
}

void TLogCtrl::SelectLines(int anchor, int last) {
  if (anchor < 0 || anchor >= LineCount()) {
    anchor_ = last_ = -1;
  } else {
    anchor_ = anchor;
    // An anchor outside the lines clears the selection; the other end is clamped, e.g. (3, 99)
    // with 10 lines selects 3..9.
    last_ = std::clamp(last, 0, LineCount() - 1);
  }
  viewport()->update();
}

int TLogCtrl::SelectionFirst() const {
  return anchor_ < 0 ? -1 : std::min(anchor_, last_);
}

int TLogCtrl::SelectionLast() const {
  return anchor_ < 0 ? -1 : std::max(anchor_, last_);
}

QString TLogCtrl::LinesText(int first, int last) const {
  QString text;
  for (int index = std::max(first, 0); index <= last && index < LineCount(); ++index) {
    // Copies use the raw text, not the one-line display copy, each line ended by a newline.
    text += ToQt(lines_[static_cast<std::size_t>(index)].Text);
    text += QLatin1Char('\n');
  }
  return text;
}

QString TLogCtrl::SelectedText() const {
  return SelectionFirst() < 0 ? QString() : LinesText(SelectionFirst(), SelectionLast());
}

QString TLogCtrl::AllText() const {
  return LinesText(0, LineCount() - 1);
}

void TLogCtrl::CopySelected() const {
  if (SelectionFirst() >= 0)
    QApplication::clipboard()->setText(SelectedText());
}

void TLogCtrl::CopyAll() const {
  QApplication::clipboard()->setText(AllText());
}

void TLogCtrl::mousePressEvent(QMouseEvent* event) {
  const int line = LineAt(event->position().toPoint().y());
  if (event->button() == Qt::LeftButton) {
    // Shift extends from the existing anchor; without one a new selection starts at the clicked
    // line, which on an empty log is -1 and so clears it.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && anchor_ >= 0)
      SelectLines(anchor_, line);
    else
      SelectLines(line, line);
  } else if (event->button() == Qt::RightButton && line >= 0 &&
             (line < SelectionFirst() || line > SelectionLast())) {
    // A right click outside the selection picks its line, as lists do.
    SelectLines(line, line);
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void TLogCtrl::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons().testFlag(Qt::LeftButton) && anchor_ >= 0)
    SelectLines(anchor_, LineAt(event->position().toPoint().y()));
  QAbstractScrollArea::mouseMoveEvent(event);
}

void TLogCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelected();
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TLogCtrl::contextMenuEvent(QContextMenuEvent* event) {
  // "Kopieren" is enabled only with a selection; "Alles kopieren" always is.
  copy_->setEnabled(SelectionFirst() >= 0);
  menu_->popup(event->globalPos());
}

void TCtrlLogger::WriteLine(int Level, std::string_view Line) {
  // A logger without a view drops the line.
  if (Ctrl != nullptr)
    Ctrl->AddLine(Level, std::string(Line));
}

}  // namespace quillmar
