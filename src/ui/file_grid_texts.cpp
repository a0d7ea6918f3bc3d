/*
 * Formats the grid's cell texts from a node on demand; only the two separators taken from a
 * QLocale are stored. DateText and SizeText fill a fixed stack buffer of QChars and build the
 * QString from it once. CellText picks the formatter by column and leaves a side's date and size
 * empty when the node lacks that side.
 */
#include "ui/file_grid_texts.h"

#include <array>

#include "sync/file_node.h"
#include "ui/file_grid_columns.h"
#include "ui/qt_text.h"

namespace quillmar {
namespace {

// The first character between the fields of the locale's short time format ("HH:mm" gives
// ':', Finnish "H.mm" gives '.'); ':' when the format shows none.
QChar TimeSeparatorOf(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::ShortFormat);
  for (const QChar c : format) {
    // Letters, blanks and the quote around literal text belong to fields or quoting; the first
    // other character is taken, e.g. "h:mm AP" gives ':'.
    if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
      return c;
  }
  return QLatin1Char(':');
}

// value / 10 % 10 keeps only the tens digit of the last two, so 123 prints as "23"; DateText
// splits the year into two calls for this.
void AppendTwoDigits(QChar*& out, int value) {
  *out++ = QLatin1Char(static_cast<char>('0' + value / 10 % 10));
  *out++ = QLatin1Char(static_cast<char>('0' + value % 10));
}

}  // namespace

TGridTexts::TGridTexts(const QLocale& locale) {
  SetLocale(locale);
}

void TGridTexts::SetLocale(const QLocale& locale) {
  time_separator_ = TimeSeparatorOf(locale);
  // A locale that writes its numbers without grouping (the C locale) keeps them so here.
  group_separator_ = locale.numberOptions().testFlag(QLocale::OmitGroupSeparator)
                         ? QString()
                         : locale.groupSeparator();
}

QString TGridTexts::DateText(TDateTime value, bool with_time) const {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  // With the time, 20 characters are written (10 for the date, 2 for ", ", 8 for the time), within
  // the buffer's 24.
  std::array<QChar, 24> buffer;
  QChar* out = buffer.data();
  AppendTwoDigits(out, day);
  *out++ = QLatin1Char('.');
  AppendTwoDigits(out, month);
  *out++ = QLatin1Char('.');
  AppendTwoDigits(out, year / 100);
  AppendTwoDigits(out, year % 100);
  if (with_time) {
    DecodeTime(value, hour, minute, second, msec);
    *out++ = QLatin1Char(',');
    *out++ = QLatin1Char(' ');
    AppendTwoDigits(out, hour);
    *out++ = time_separator_;
    AppendTwoDigits(out, minute);
    *out++ = time_separator_;
    AppendTwoDigits(out, second);
  }
  return QString(buffer.data(), out - buffer.data());
}

QString TGridTexts::SizeText(std::int64_t size) const {
  // Digits from the right; 64 bits have at most 19 of them, plus a sign and the separators.
  std::array<QChar, 64> buffer;
  QChar* end = buffer.data() + buffer.size();
  QChar* out = end;
  // The magnitude is negated in unsigned arithmetic, so the most negative 64-bit value does not
  // overflow.
  std::uint64_t rest =
      size < 0 ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
  int digits = 0;
  do {
    // A separator goes before every fourth, seventh, … digit from the right, copied backwards;
    // e.g. 1234567 with '.' gives 1.234.567.
    if (digits > 0 && digits % 3 == 0) {
      for (qsizetype i = group_separator_.size(); i > 0; --i)
        *--out = group_separator_[i - 1];
    }
    *--out = QLatin1Char(static_cast<char>('0' + rest % 10));
    rest /= 10;
    ++digits;
  } while (rest != 0);
  if (size < 0)
    *--out = QLatin1Char('-');
  return QString(out, end - out);
}

QString TGridTexts::CellText(const TFileNode& node, int column) const {
  switch (column) {
    case kColAction:
      // This column shows the action's number; kColActionName shows its name, empty when
      // IsValidAction rejects it.
      return QString::number(static_cast<int>(node.Action));
    case kColPath:
      return ToQt(node.RelDir + node.Name);
    case kColLocalDate:
      return node.HasLocal() ? DateText(node.LocalDate, true) : QString();
    case kColLocalSize:
      return node.HasLocal() ? SizeText(node.LocalSize) : QString();
    case kColRemoteDate:
      // The remote date carries a time only when the node has one; the local date always does.
      return node.HasRemote() ? DateText(node.RemoteDate, node.HasTime) : QString();
    case kColRemoteSize:
      return node.HasRemote() ? SizeText(node.RemoteSize) : QString();
    case kColActionName:
      return IsValidAction(node.Action)
                 ? ToQt(std::string(ActionNames[static_cast<std::size_t>(node.Action)]))
                 : QString();
    case kColResult:
      return ToQt(node.ResultText);
    default:
      return {};
  }
}

}  // namespace quillmar
