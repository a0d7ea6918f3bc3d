#pragma once

#include <QWidget>

namespace quillmar {

// A thin horizontal bar below a top-aligned panel: dragging it changes the panel's height live.
// The panel keeps the height asked for as far as its parent has room: never below
// MinPanelHeight, never so high that the widgets below get less than MinRemaining.
class TPanelSplitter : public QWidget {
  Q_OBJECT

 public:
  TPanelSplitter(QWidget* panel, QWidget* parent);

  void SetPanelHeight(int height);
  int MinPanelHeight = 1;
  int MinRemaining = 80;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Apply();

  QWidget* panel_;
  int wanted_ = 0;
  int press_y_ = -1;
  int press_height_ = 0;
};

}  // namespace quillmar
