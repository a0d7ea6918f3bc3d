#pragma once

#include <QWidget>

namespace quillmar {

// A thin horizontal bar below a top-aligned panel: dragging it changes the panel's height live,
// never below the panel's minimum and never so far that the widgets below lose their room.
class TPanelSplitter : public QWidget {
  Q_OBJECT

 public:
  TPanelSplitter(QWidget* panel, QWidget* parent = nullptr);

  // Sets the panel's height, bounded as a drag would be.
  void SetPanelHeight(int height);
  // The panel never gets lower than this.
  int MinPanelHeight = 1;
  // The room that stays for the widgets below the bar.
  int MinRemaining = 80;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* panel_;
  int press_y_ = -1;
  int press_height_ = 0;
};

}  // namespace quillmar
