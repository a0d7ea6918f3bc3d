/*
 * Reads MLSD lines one at a time. Each line's facts are split at semicolons and matched by name,
 * and a file or directory is written into a TFtpFile with its size, its mode and an exact
 * modification time converted from UTC seconds. Lines are cut at CR, LF or CR LF and are not
 * trimmed.
 */
#include "ftp/mlsd_parser.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "ftp/ftp_file.h"
#include "util/date_time.h"

namespace quillmar {
namespace {

enum class TEntryType { kNone, kFile, kDir };

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i]))
      return false;
  }
  return true;
}

// Decimal digits only; nullopt for anything else or a value beyond 64 bits.
std::optional<std::int64_t> Digits(std::string_view text) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow a signed 64-bit value; longer
  // values are refused rather than checked.
  if (text.empty() || text.size() > 18)
    return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Octal permission bits ("0644", "755", "4755", and "0o644" as servers written in Python send
// it); -1 for anything else.
int OctalMode(std::string_view text) {
  // Up to five octal digits, then at most 07777: "04755" gives 2541, while "77777" gives 32767 and
  // is refused.
  if (text.starts_with("0o") || text.starts_with("0O"))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 5)
    return -1;
  int mode = 0;
  for (const char c : text) {
    if (c < '0' || c > '7')
      return -1;
    mode = mode * 8 + (c - '0');
  }
  return mode <= 07777 ? mode : -1;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March so the leap day falls at a year's end, and era is a 400-year
  // cycle of 146097 days. For the epoch day, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 × 146097 + 135080 − 719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "YYYYMMDDHHMMSS" with optional ".sss" (dropped), UTC, as POSIX seconds; nullopt when it is
// no such time.
std::optional<std::int64_t> ModifySeconds(std::string_view value) {
  const std::size_t dot = value.find('.');
  if (dot != std::string_view::npos) {
    // A fraction must be digits too; an empty one, as after a trailing dot, makes the whole value
    // invalid.
    if (!Digits(value.substr(dot + 1)))
      return std::nullopt;
    value = value.substr(0, dot);
  }
  if (value.size() != 14 || !Digits(value))
    return std::nullopt;
  auto part = [&](std::size_t pos, std::size_t len) {
    // Dereferencing cannot fail here because the whole value was already checked to be fourteen
    // digits.
    return static_cast<int>(*Digits(value.substr(pos, len)));
  };
  const int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  const int hour = part(8, 2), minute = part(10, 2), second = part(12, 2);
  TDateTime check = 0;
  // Second 60 is a leap second; it reads as the last whole second of its minute.
  if (year < 1 || !TryEncodeDate(year, month, day, check) || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
         (second == 60 ? 59 : second);
}

}  // namespace

bool ParseMlsdLine(std::string_view line, TFtpFile& file, bool utc) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos)
    return false;
  const std::string_view name = line.substr(blank + 1);
  if (name.empty())
    return false;
  std::string_view facts = line.substr(0, blank);

  TEntryType type = TEntryType::kNone;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;
  int mode = -1;
  while (!facts.empty()) {
    const std::size_t end = facts.find(';');
    const std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
    const std::size_t equals = fact.find('=');
    // A fact without '=' is skipped; a trailing ';' leaves facts empty and ends the loop.
    if (equals == std::string_view::npos)
      continue;
    const std::string_view key = fact.substr(0, equals);
    const std::string_view value = fact.substr(equals + 1);
    if (SameAscii(key, "type")) {
      type = SameAscii(value, "file")  ? TEntryType::kFile
             : SameAscii(value, "dir") ? TEntryType::kDir
                                       : TEntryType::kNone;  // cdir, pdir, links, devices
    } else if (SameAscii(key, "size")) {
      // A size that is not plain digits counts as 0; like every fact here, a later repeat
      // overrides an earlier one.
      size = Digits(value).value_or(0);
    } else if (SameAscii(key, "modify")) {
      modified = ModifySeconds(value);
    } else if (SameAscii(key, "unix.mode")) {
      mode = OctalMode(value);
    }
  }
  // Returning here, before any assignment, is what leaves `file` untouched on false.
  if (type == TEntryType::kNone)
    return false;

  file.Name = std::string(name);
  file.IsDir = type == TEntryType::kDir;
  file.Size = size;
  file.DateTime = 0;
  file.HasTime = false;
  file.ExactTime = false;
  file.Mode = mode;
  if (modified) {
    // Days from 1899-12-30 to 1970-01-01.
    constexpr double kUnixEpochDays = 25569.0;
    // With utc, each 86400 seconds add one day to the epoch's day number; otherwise the library
    // converter applies the local rules.
    const TDateTime time = utc ? static_cast<double>(*modified) / 86400.0 + kUnixEpochDays
                               : UnixToLocalDateTime(*modified);
    // A time that does not come out above zero is treated as no time at all.
    if (time > 0) {
      file.DateTime = time;
      file.HasTime = true;
      file.ExactTime = true;
    }
  }
  return true;
}

void ParseMlsdText(std::string_view text, TLinkList& list) {
  list.Clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size())
      pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    auto entry = std::make_unique<TFtpFile>();
    // A line that gives no entry frees its node when entry goes out of scope.
    if (ParseMlsdLine(line, *entry))
      list.Append(std::move(entry));
  }
}

}  // namespace quillmar
