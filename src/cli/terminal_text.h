#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// Text from names and servers made safe for a terminal: control characters (below 32, DEL, and
// the C1 controls U+0080 to U+009F) become "\xNN", so no escape sequence reaches the terminal
// and a name with a tab or line feed stays on its one line. With `keep_line_breaks` a message's
// own line breaks stay line breaks (CR LF and LF as LF). Other bytes, invalid UTF-8 included,
// pass unchanged.
std::string TerminalText(std::string_view text, bool keep_line_breaks = false);

}  // namespace quillmar
