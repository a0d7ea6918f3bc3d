/*
 * Copies text byte by byte, turning C0 controls, DEL and UTF-8 encoded C1 controls into "\xNN"
 * escapes and, when line breaks are kept, writing CR LF as a single LF.
 */
#include "cli/terminal_text.h"

namespace quillmar {
namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::string TerminalText(std::string_view text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The CR of a CR LF pair is dropped so that only the LF is written; a lone CR still becomes
    // "\x0D".
    if (keep_line_breaks && byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    if (keep_line_breaks && byte == '\n') {
      out += '\n';
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control in UTF-8: U+009B alone starts an escape sequence on many terminals.
      AppendEscaped(out, byte);
      // Both bytes are escaped and i steps past the second, so the pair 0xC2 0x9B comes out as
      // "\xC2\x9B".
      AppendEscaped(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace quillmar
