/*
 * Measures text by adding up per-character advances, which are cached in two tables and filled on
 * first use. Any character outside the table makes the whole text go through a full layout
 * instead. The UTF-8 overload first tries both parts as plain ASCII and converts them to a QString
 * only when a byte is not plain ASCII.
 */
#include "ui/text_widths.h"

#include <cmath>

namespace quillmar {

TTextWidths::TTextWidths(const QFont& font) : metrics_(font) {}

qreal TTextWidths::Advance(char16_t c) {
  // Each character is measured once. known_ starts all false.
  if (!known_[c]) {
    advances_[c] = metrics_.horizontalAdvance(QChar(c));
    known_[c] = true;
  }
  return advances_[c];
}

int TTextWidths::Width(const QString& text) {
  qreal sum = 0;
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    // Control characters and code points at kTableSize or above send the whole text to ExactWidth,
    // and the partial sum is dropped.
    if (code >= kTableSize || code < 0x20)
      return ExactWidth(text);
    sum += Advance(code);
  }
  // The sum is rounded up: 7.2 + 7.2 = 14.4 gives 15.
  return static_cast<int>(std::ceil(sum));
}

bool TTextWidths::AddAscii(std::string_view text, qreal& sum) {
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code >= 0x80 || code < 0x20)
      return false;
    sum += Advance(code);
  }
  return true;
}

int TTextWidths::Width(std::string_view first, std::string_view second) {
  qreal sum = 0;
  if (AddAscii(first, sum) && AddAscii(second, sum))
    return static_cast<int>(std::ceil(sum));
  QString text = QString::fromUtf8(first.data(), static_cast<qsizetype>(first.size()));
  text += QString::fromUtf8(second.data(), static_cast<qsizetype>(second.size()));
  return Width(text);
}

int TTextWidths::ExactWidth(const QString& text) const {
  return static_cast<int>(std::ceil(metrics_.horizontalAdvance(text)));
}

}  // namespace quillmar
