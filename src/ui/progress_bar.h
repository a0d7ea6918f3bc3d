#pragma once

#include <QColor>
#include <QWidget>
#include <chrono>
#include <cstdint>

namespace quillmar {

enum class TTextAlign { abNone = 0, abLeft = 1, abRight = 2 };

// A light progress bar: sunken frame, raised bar in ForeColor, the percentage inside the bar.
// A value set within UpdateMsec of the last paint only schedules a repaint.
class TProgress : public QWidget {
  Q_OBJECT

 public:
  explicit TProgress(QWidget* parent = nullptr);

  int Min() const;
  void SetMin(int value);
  int Max() const;
  void SetMax(int value);
  int Progress() const;
  void SetProgress(int value);
  TTextAlign TextAlign() const;
  void SetTextAlign(TTextAlign value);
  QColor ForeColor() const;
  void SetForeColor(const QColor& value);
  std::uint32_t UpdateMsec() const;
  void SetUpdateMsec(std::uint32_t value);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  using TClock = std::chrono::steady_clock;

  int min_ = 0;
  int max_ = 100;
  int progress_ = 0;
  TTextAlign text_align_ = TTextAlign::abRight;
  QColor fore_color_{0, 0, 255};
  std::uint32_t update_msec_ = 100;
  // Before this moment a new value is only scheduled for painting.
  TClock::time_point next_paint_{};
};

}  // namespace quillmar
