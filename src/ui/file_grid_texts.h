#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

#include "util/date_time.h"

namespace quillmar {

class TFileNode;

// The cell texts of the file grid, formatted from a node each time a cell is shown or measured.
// Separators come from the user's regional settings (a QLocale), never from the C library.
class TGridTexts {
 public:
  explicit TGridTexts(const QLocale& locale = QLocale());

  void SetLocale(const QLocale& locale);
  QChar TimeSeparator() const { return time_separator_; }
  const QString& GroupSeparator() const { return group_separator_; }

  // "DD.MM.YYYY, HH:NN:SS" with the regional time separator, or "DD.MM.YYYY" without the time.
  QString DateText(TDateTime value, bool with_time) const;
  // The size with the regional thousands separator between groups of three digits.
  QString SizeText(std::int64_t size) const;
  // The text of a grid column (0-based) for the node.
  QString CellText(const TFileNode& node, int column) const;

 private:
  QChar time_separator_ = QLatin1Char(':');
  QString group_separator_;
};

}  // namespace quillmar
