/*
 * Table-driven checks of the string helpers: field splitting with indices counted from 1, search
 * positions counted from 1, trimming and path endings, rounding and digit grouping with
 * caller-given separators, and hex and integer parsing. Each row pairs an input with its exact
 * expected output, and failure messages stream the input so the failing row shows.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <clocale>

#include <string>

namespace quillmar {
namespace {

struct FieldCase {
  std::string text;
  std::string separator;
  int index;
  std::string expected;
};

// Fields count from 1; index 0, a negative index or one past the last field gives an empty string.
// With "a,b,,c", field 3 is the empty one between the two commas and field 4 is "c". With "a:::b"
// and "::", the first two colons form the separator, leaving ":b".
TEST(GetField, TableOfCases) {
  const FieldCase cases[] = {
      {"a,b,,c", ",", 3, ""},
      {"a,b,,c", ",", 4, "c"},
      {"a,b,,c", ",", 5, ""},
      {"a,b,,c", ",", 0, ""},
      {"a,b,,c", ",", -1, ""},
      {"", ",", 1, ""},
      {"abc", ",", 1, "abc"},
      {"abc", ",", 2, ""},
      {"x\r\ny", "\r\n", 1, "x"},
      {"x\r\ny", "\r\n", 2, "y"},
      // Separators are matched whole, left to right, without overlap.
      {"a::::b", "::", 2, ""},
      {"a::::b", "::", 3, "b"},
      {"a:::b", "::", 2, ":b"},
      // Text after a NUL is not part of the buffer.
      {std::string("a,b\0,c", 6), ",", 2, "b"},
      {std::string("a,b\0,c", 6), ",", 3, ""},
      {"Sect\rKey\rDefault", "\r", 3, "Default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetField(c.text, c.separator, c.index), c.expected)
        << "field " << c.index << " of '" << c.text << "'";
  }
}

// Non-empty text has one field more than it has separators, so "," gives 2 and ",," gives 3, while
// empty text gives 0 rather than 1.
TEST(CountFields, TableOfCases) {
  const std::pair<std::string, int> cases[] = {
      {"a,b,,c", 4}, {"", 0}, {"a", 1}, {"a,", 2}, {",a", 2}, {",", 2}, {",,", 3},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(CountFields(text, ","), expected) << text;
  EXPECT_EQ(CountFields("a::::b", "::"), 3);
  // A trailing separator starts an empty last field, hence 3.
  EXPECT_EQ(CountFields("x\r\ny\r\n", "\r\n"), 3);
}

// A trailing space still parses ("7 " gives 7), while "x", an empty field and a number too large
// for the result all give 0.
TEST(GetFieldInt, NonNumbersGiveZero) {
  EXPECT_EQ(GetFieldInt("10,-20,x,,7 ", ",", 1), 10);
  EXPECT_EQ(GetFieldInt("10,-20,x,,7 ", ",", 2), -20);
  EXPECT_EQ(GetFieldInt("10,-20,x,,7 ", ",", 3), 0);
  EXPECT_EQ(GetFieldInt("10,-20,x,,7 ", ",", 4), 0);
  EXPECT_EQ(GetFieldInt("10,-20,x,,7 ", ",", 5), 7);
  EXPECT_EQ(GetFieldInt("99999999999", ",", 1), 0);
}

// 0 means not found. An empty pattern and '\0' both report the position just past the end, 4 for
// "abc", and text after an embedded NUL is not searched.
TEST(SearchText, PositionsCountFromOne) {
  EXPECT_EQ(SearchText("abc\r\ndef", "\r\n"), 4);
  EXPECT_EQ(SearchText("abc", "x"), 0);
  EXPECT_EQ(SearchText("abc", ""), 4);
  EXPECT_EQ(SearchText(std::string("ab\0cd", 5), "cd"), 0);
  EXPECT_EQ(SearchChar("abc", 'c'), 3);
  EXPECT_EQ(SearchChar("abc", '\0'), 4);
  EXPECT_EQ(SearchChar("abc", 'z'), 0);
}

TEST(CharacterEditing, TableOfCases) {
  EXPECT_EQ(ReplaceChar("a\\b\\c", '\\', '/'), "a/b/c");
  EXPECT_EQ(DeleteChars("\"12 34\"", "\" "), "1234");
  EXPECT_EQ(TrimChars("//a/b//", "/", true, true), "a/b");
  EXPECT_EQ(TrimChars("//a/b//", "/", true, false), "a/b//");
  EXPECT_EQ(TrimChars("//a/b//", "/", false, true), "//a/b");
  EXPECT_EQ(TrimChars("////", "/", true, true), "");
  // The position counts from 1: position 10 of "*Profile* Test" is the space, position 4 of "abc"
  // lies past the end, and 0 copies the whole text.
  EXPECT_EQ(CopyTail("*Profile* Test", 10), " Test");
  EXPECT_EQ(CopyTail("abc", 0), "abc");
  EXPECT_EQ(CopyTail("abc", 4), "");
  EXPECT_EQ(CopyTail("abc", 99), "");
  // IncludeBackslash appends to empty text, while IncludeSlash leaves empty text empty.
  EXPECT_EQ(IncludeBackslash(""), "\\");
  EXPECT_EQ(IncludeBackslash("C:\\web"), "C:\\web\\");
  EXPECT_EQ(IncludeBackslash("C:\\web\\"), "C:\\web\\");
  EXPECT_EQ(IncludeSlash(""), "");
  EXPECT_EQ(IncludeSlash("/www"), "/www/");
  EXPECT_EQ(IncludeSlash("/www/"), "/www/");
}

TEST(Choice, IfElseAndChooseHaveOppositeOrder) {
  EXPECT_EQ(IfElse(true, 1, 2), 1);
  EXPECT_EQ(IfElse(false, 1, 2), 2);
  // Choose returns its third argument for true, the reverse of IfElse.
  EXPECT_EQ(Choose(true, "Fehler", "Fehlern"), "Fehlern");
  EXPECT_EQ(Choose(false, "Fehler", "Fehlern"), "Fehler");
  EXPECT_EQ(Max(-3, 2), 2);
}

struct FixedCase {
  int decimals;
  double value;
  std::string expected;
};

// Halves round away from zero: 2.5 gives 3, 0.25 to one decimal gives 0,3, and -1.0625 to three
// decimals gives -1,063. -0.4 to no decimals gives "0", without a minus sign.
TEST(FormatFixed, TableOfCases) {
  const FixedCase cases[] = {
      {1, 12.34, "12,3"}, {0, 2.6, "3"},  {0, -2.6, "-3"},        {1, 0.0, "0,0"},
      {2, 1.5, "1,50"},   {0, -0.4, "0"}, {1, 128.0, "128,0"},    {0, 1e12, "1000000000000"},
      {1, 0.25, "0,3"},   {0, 2.5, "3"},  {3, -1.0625, "-1,063"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixed(c.decimals, ",", c.value), c.expected) << c.value;
  }
  EXPECT_EQ(FormatFixed(1, ".", 12.34), "12.3");
}

// Digits are grouped in threes from the right, and the minus sign stays outside the groups: -123
// gets no separator and -1234 gives -1.234.
TEST(FormatGrouped, TableOfCases) {
  const FixedCase cases[] = {
      {0, 1234567, "1.234.567"}, {0, -123456, "-123.456"}, {0, -123, "-123"},      {0, 999, "999"},
      {0, 1000, "1.000"},        {0, -1234, "-1.234"},     {1, 1234.5, "1.234,5"}, {0, 0, "0"},
      {0, 100000, "100.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatGrouped(c.decimals, ",", ".", c.value), c.expected) << c.value;
  }
  // A multi-byte group character (a narrow no-break space, as some locales use).
  EXPECT_EQ(FormatGrouped(0, ",", "\u202F", 1234567), "1\u202F234\u202F567");
}

// The desktop program sets the C library's locale from the environment; number texts must not
// follow it.
TEST(FormatFixed, IgnoresTheCLibraryLocale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // call. All results are computed before restoring, so the checks run with the original locale
  // back.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "Locale de_DE.UTF-8 ist nicht installiert (locale-gen de_DE.UTF-8)";
  const std::string fixed_comma = FormatFixed(1, ",", 12.34);
  const std::string fixed_dot = FormatFixed(2, ".", 1.5);
  const std::string grouped = FormatGrouped(1, ".", ",", 1234.5);
  const std::string grouped_german = FormatGrouped(1, ",", ".", -1234567.25);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(fixed_comma, "12,3");
  EXPECT_EQ(fixed_dot, "1.50");
  EXPECT_EQ(grouped, "1,234.5");
  EXPECT_EQ(grouped_german, "-1.234.567,3");
}

TEST(HexToInt, TableOfCases) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"ff", 255},
      {"FF", 255},
      {"", 0},
      {"2A", 42},
      {"7FFFFFFF", 0x7FFFFFFF},
      {"FFFFFFFF", -1},
      // Wraps around in 32 bits.
      {"100000001", 1},
      // Characters that are no hex digit still enter the sum: 'g' as 16, 'G' as -16.
      {"g", 16},
      {"1g", 32},
      {"G", -16},
      {"1G", 0},
  };
  // Worked sums: "1g" is 1*16 + 16 = 32, and "1G" is 1*16 - 16 = 0.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(HexToInt(text), expected) << text;
}

// Only an optional minus followed by decimal digits within the int64 range is accepted. A lone
// sign, a leading space, trailing letters, 2^63 and a hex prefix are all refused.
TEST(TryStrToInt, RejectsNonNumbers) {
  std::int64_t v = 0;
  EXPECT_TRUE(TryStrToInt("-42", v));
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(TryStrToInt("9223372036854775807", v));
  EXPECT_TRUE(TryStrToInt("-9223372036854775808", v));
  // The most negative value parses even though its magnitude has no positive int64 counterpart.
  EXPECT_EQ(v, INT64_MIN);
  for (const char* bad : {"", "-", "+", "1a", " 1", "9223372036854775808", "0x10"}) {
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
  }
}

}  // namespace
}  // namespace quillmar
