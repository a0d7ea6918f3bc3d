#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/logger.h"
#include "ui/text_widths.h"

class QAction;
class QMenu;

namespace quillmar {

// The protocol pane: the newest log lines on black, each in the colour of its level (0 silver,
// 1 lime, 2 aqua, 3 red, 4 and 5 white). Holds at most MaxLines lines and cuts down to MinLines
// in one change. Follows the newest line while it is in view; a user who scrolled up to read
// keeps his place. Lines are selected with the mouse (Shift extends) and copied with Ctrl+C or
// the popup menu, which also copies all lines.
class TLogCtrl : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TLogCtrl(QWidget* parent = nullptr);

  void AddLine(int level, const std::string& text);
  void Clear();

  int MaxLines = 500;
  int MinLines = 450;

  int LineCount() const;
  int LineLevel(int index) const;
  const std::string& LineText(int index) const;

  // The selected lines (inclusive, in either order); -1 for none.
  void SelectLines(int anchor, int last);
  int SelectionFirst() const;
  int SelectionLast() const;
  // The lines as text, one per line.
  QString SelectedText() const;
  QString AllText() const;
  void CopySelected() const;
  void CopyAll() const;
  // The popup menu ("Kopieren", "Alles kopieren").
  QMenu* PopupMenu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct TLine {
    int Level;
    std::string Text;
    QString Shown;  // Text as drawn: one line, control characters as blanks
    int Width;      // of Shown in the current font, measured once
  };

  void MeasureFont();
  void UpdateScrollRanges();
  // `at_end`: the view showed the newest line before the change.
  void Relayout(bool at_end);
  bool AtEnd() const;
  int LineAt(int y) const;
  QString LinesText(int first, int last) const;

  std::deque<TLine> lines_;
  // Widths in the current font; a line's width only sets the horizontal scroll range.
  std::unique_ptr<TTextWidths> widths_;
  int widest_ = 0;
  int line_height_ = 1;
  int ascent_ = 0;
  std::chrono::steady_clock::time_point last_paint_{};
  int anchor_ = -1;
  int last_ = -1;
  QMenu* menu_ = nullptr;
  QAction* copy_ = nullptr;
};

// The logger that writes into a log view (not owned); no prefix, the colour takes its place.
class TCtrlLogger : public TLogger {
 public:
  explicit TCtrlLogger(TLogCtrl* ctrl) : Ctrl(ctrl) {}
  void WriteLine(int Level, std::string_view Line) override;

  TLogCtrl* Ctrl;
};

}  // namespace quillmar
