#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <array>
#include <string_view>

namespace quillmar {

// Text widths in one font, for fitting grid columns to 100,000 rows and for the protocol pane's
// widest line. Laying out each text costs microseconds; this adds up the advances of its
// characters from a table instead, which gives the laid-out width or a pixel more (kerning only
// narrows Latin text). Texts with characters outside the table (combining marks, other scripts)
// are laid out in full.
class TTextWidths {
 public:
  explicit TTextWidths(const QFont& font);

  // In whole pixels, rounded up.
  int Width(const QString& text);
  // The same for UTF-8 text (two parts written one after the other), without converting it
  // when it is plain ASCII.
  int Width(std::string_view first, std::string_view second = {});
  // Laid out exactly.
  int ExactWidth(const QString& text) const;

 private:
  static constexpr int kTableSize = 0x0250;  // Latin-1 and Latin Extended-A and -B

  qreal Advance(char16_t c);
  // Adds the advances of ASCII text to `sum`; false at the first other byte.
  bool AddAscii(std::string_view text, qreal& sum);

  QFontMetricsF metrics_;
  std::array<qreal, kTableSize> advances_;
  std::array<bool, kTableSize> known_{};
};

}  // namespace quillmar
