/*
 * Small string helpers that count positions from 1 and answer 0 for "not found". The search and
 * field functions treat their text as ending at its first NUL. GetFieldInt chains GetField, Trim
 * and TryStrToInt to read a number from one field. FormatGrouped builds on FormatFixed, which
 * rounds halves away from zero, prints without the C library's locale and then swaps in the
 * caller's decimal character. No state is shared: every function works on its arguments alone.
 */
#include "util/strings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillmar {
namespace {

// Buffers end at their first NUL.
std::string_view UpToNul(std::string_view s) {
  // Text after the first NUL is ignored, so "ab\0cd" is searched as "ab"; a view without a NUL is
  // used whole.
  const std::size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Only the space counts as blank, so Trim leaves tabs and line breaks in place.
bool IsBlank(char c) {
  return c == ' ';
}

}  // namespace

// Every occurrence is replaced, not just the first; the input view is left as it is.
std::string ReplaceChar(std::string_view s, char old_char, char new_char) {
  std::string out(s);
  for (char& c : out) {
    if (c == old_char)
      c = new_char;
  }
  return out;
}

// Drops each character of s that occurs anywhere in chars; an empty chars gives s unchanged.
std::string DeleteChars(std::string_view s, std::string_view chars) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (chars.find(c) == std::string_view::npos)
      out += c;
  }
  return out;
}

// left and right choose which ends are trimmed. The second loop stops at begin, so a string made
// only of trimmed characters comes back empty instead of the ends crossing.
std::string TrimChars(std::string_view s, std::string_view chars, bool left, bool right) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  if (left) {
    while (begin < end && chars.find(s[begin]) != std::string_view::npos)
      ++begin;
  }
  if (right) {
    while (end > begin && chars.find(s[end - 1]) != std::string_view::npos)
      --end;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string Trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsBlank(s[begin]))
    ++begin;
  while (end > begin && IsBlank(s[end - 1]))
    --end;
  return std::string(s.substr(begin, end - begin));
}

// position counts from 1: CopyTail("abcdef", 3) gives "cdef". A position of 0 or below acts as 1,
// and one past the end gives an empty string.
std::string CopyTail(std::string_view s, int position) {
  if (position < 1)
    position = 1;
  const auto start = static_cast<std::size_t>(position - 1);
  if (start >= s.size())
    return {};
  return std::string(s.substr(start));
}

// An empty path becomes a lone backslash, whereas IncludeSlash below leaves an empty path empty.
std::string IncludeBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '\\')
    out += '\\';
  return out;
}

std::string IncludeSlash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/')
    out += '/';
  return out;
}

// Gives the 1-based position of the first match, or 0: SearchText("abcabc", "ca") gives 3. An
// empty sub counts as found just past the end, at length + 1.
int SearchText(std::string_view buffer, std::string_view sub) {
  buffer = UpToNul(buffer);
  if (sub.empty())
    return static_cast<int>(buffer.size()) + 1;
  const std::size_t pos = buffer.find(sub);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

// Same rule as SearchText; searching for NUL itself gives length + 1, where the terminator stands.
int SearchChar(std::string_view buffer, char ch) {
  buffer = UpToNul(buffer);
  if (ch == '\0')
    return static_cast<int>(buffer.size()) + 1;
  const std::size_t pos = buffer.find(ch);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

// Fields count from 1 and split at every occurrence of separator, so empty fields count:
// GetField("a;b;;c", ";", 3) is empty, index 4 gives "c", and index 5 also gives an empty string.
std::string GetField(std::string_view s, std::string_view separator, int index) {
  s = UpToNul(s);
  if (index < 1)
    return {};
  if (separator.empty())
    return index == 1 ? std::string(s) : std::string();
  std::size_t pos = 0;
  for (int field = 1;; ++field) {
    const std::size_t found = s.find(separator, pos);
    if (field == index) {
      // The last field has no separator after it and runs to the end of s.
      return std::string(
          s.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    }
    if (found == std::string_view::npos)
      return {};
    pos = found + separator.size();
  }
}

// CountFields("a;b;;c", ";") is 4 and "a;" gives 2, counting the empty field after the separator;
// an empty text has no fields at all.
int CountFields(std::string_view s, std::string_view separator) {
  s = UpToNul(s);
  if (s.empty())
    return 0;
  if (separator.empty())
    return 1;
  int count = 1;
  for (std::size_t pos = s.find(separator); pos != std::string_view::npos;
       pos = s.find(separator, pos + separator.size())) {
    ++count;
  }
  return count;
}

// Takes an optional sign and then decimal digits only. Blanks, an empty string or a lone sign
// fail, and value is written only on success.
bool TryStrToInt(std::string_view s, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+'))
    negative = s[i++] == '-';
  if (i == s.size())
    return false;
  std::uint64_t magnitude = 0;
  // kLimit is 2^63, one more than the largest int64, so "-9223372036854775808" can be read while
  // the same digits without the minus fail below.
  constexpr std::uint64_t kLimit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (magnitude > kLimit)
      return false;
  }
  if (!negative && magnitude == kLimit)
    return false;
  // 0 - magnitude wraps in unsigned arithmetic; for 2^63 the conversion yields the int64 minimum.
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Blanks around the field are trimmed first. A missing field, a non-number and a value outside int
// all give 0, just as a stored zero does.
int GetFieldInt(std::string_view s, std::string_view separator, int index) {
  std::int64_t value = 0;
  if (!TryStrToInt(Trim(GetField(s, separator, index)), value))
    return 0;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(value);
}

// decimals is held to 0..18, and decimal_char replaces the point only when decimals is at least 1.
std::string FormatFixed(int decimals, std::string_view decimal_char, double value) {
  if (decimals < 0)
    decimals = 0;
  if (decimals > 18)
    decimals = 18;
  double scaled = value;
  for (int i = 0; i < decimals; ++i)
    scaled *= 10;
  // Round halves away from zero where the value is small enough to be scaled exactly.
  if (std::isfinite(scaled) && std::fabs(scaled) < 9e15) {
    // Below 9e15, inside 2^53, every whole number is exact as a double, so this rounding is exact.
    // For example, 0.125 with 2 decimals scales to 12.5, rounds to 13 and prints as 0.13. Larger
    // or infinite values keep to_chars's own rounding.
    value = std::round(scaled);
    for (int i = 0; i < decimals; ++i)
      value /= 10;
  }
  // to_chars, unlike printf, ignores the C library's locale: under a German LC_NUMERIC the
  // decimal point would come out as a comma, which the replacement below does not expect.
  char buffer[400];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // If to_chars fails, the text is empty and becomes "0" below.
  std::string out(buffer, written.ec == std::errc() ? written.ptr : buffer);
  if (out.empty())
    out = "0";
  // "-0" and "-0,0" are plain zeros.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos)
    out.erase(0, 1);
  // The point is swapped only after the sign check above matched on ".". For example, -0.004 with
  // 2 decimals prints as "-0.00", loses its minus and then becomes "0,00" when decimal_char is
  // ",".
  if (decimals >= 1 && decimal_char != ".") {
    const std::size_t dot = out.find('.');
    if (dot != std::string::npos)
      out.replace(dot, 1, decimal_char);
  }
  return out;
}

// Separators go in every three digits, working leftwards from the decimal separator, or from the
// end when there are no decimals. Inserting from the right keeps the positions still to come
// valid. With ",", "." and 2 decimals, 1234567.891 becomes "1.234.567,89".
std::string FormatGrouped(int decimals, std::string_view decimal_char, std::string_view group_char,
                          double value) {
  std::string s = FormatFixed(decimals, decimal_char, value);
  std::size_t found =
      decimal_char.empty() || decimals < 1 ? std::string::npos : s.find(decimal_char);
  // p is a 1-based position, as in the text's own terms.
  long p =
      found == std::string::npos ? static_cast<long>(s.size()) + 1 : static_cast<long>(found) + 1;
  for (p -= 3; p > 0; p -= 3) {
    // No separator goes before the first digit or right after a leading minus. For example,
    // -123456 without decimals becomes "-123.456", and the step at position 2 is skipped because
    // s[0] is '-'.
    if (p > 1 && s[static_cast<std::size_t>(p - 2)] != '-') {
      s.insert(static_cast<std::size_t>(p - 1), group_char);
    }
  }
  return s;
}

// Reads hex digits of either case: '0'..'9' give 0..9, 'A'..'F' lose 7 more to give 10..15, and
// 'a'..'f' lose 32 more again. "1f" gives 31. The sum wraps at 32 bits, so "FFFFFFFF" gives -1.
std::int32_t HexToInt(std::string_view s) {
  std::uint32_t result = 0;
  for (unsigned char c : s) {
    std::int32_t d = static_cast<std::int32_t>(c) - 48;
    if (d > 9)
      d -= 7;
    if (d > 15)
      d -= 32;
    result = result * 16u + static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(result);
}

}  // namespace quillmar
