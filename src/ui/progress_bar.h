#pragma once

#include <QColor>
#include <QWidget>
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
};

}  // namespace quillmar
