#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

TEST(TerminalTextTest, ControlCharactersAreSpeltOut) {
  struct TCase {
    std::string Text;
    bool KeepLineBreaks;
    std::string Expected;
  };
  const TCase cases[] = {
      {"Gr\u00FC\u00DFe \xE4 ok", false, "Gr\u00FC\u00DFe \xE4 ok"},  // UTF-8 and Latin-1 bytes
      {"a\tb\nc\x7F", false, "a\\x09b\\x0Ac\\x7F"},
      {"\x1b[2J\xc2\x9b"
       "31m",
       false, "\\x1B[2J\\xC2\\x9B31m"},
      {"Zeile 1\r\nZeile 2\nZeile 3\r", true, "Zeile 1\nZeile 2\nZeile 3\\x0D"},
      {"a\x1b"
       "b\r\n",
       true, "a\\x1Bb\n"},
      {"\xc2", false, "\xc2"},  // a cut-off sequence at the end stays as it is
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TerminalText(c.Text, c.KeepLineBreaks), c.Expected) << c.Text;
}

}  // namespace
}  // namespace quillmar
