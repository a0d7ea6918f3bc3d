// The comparison as JSON lines, for scripts and deploy pipelines.
#include "cli/compare_json.h"

#include <cstddef>
#include <cstdio>

#include "util/date_time.h"

namespace quillmar {
namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  // Precondition: i < text.size(). The lead byte fixes the length and the smallest code point that
  // length may encode; bytes below 0xC2 or above 0xF4 never start a sequence.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size())
    return 0;
  // Keeps the lead's payload bits, with mask 0x1F for length 2. For C3 A9 the code is 0x03 << 6 |
  // 0x29 = 0xE9, at least the minimum 0x80, so 2 is returned.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and UTF-16 surrogates are refused, so only well-formed
  // UTF-8 gets a length.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

std::string Escaped(unsigned code) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
  return buffer;
}

std::string SizeText(bool exists, std::int64_t size) {
  return exists ? std::to_string(size) : "null";
}

std::string DateText(bool exists, TDateTime date) {
  return exists ? JsonString(FormatDateTime("YYYY-MM-DD HH:NN:SS", date)) : "null";
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      i += length;
    } else {
      return false;
    }
  }
  return true;
}

// Replacement characters make different names look alike; the bytes tell them apart.
std::string PathBytesField(const std::string& path) {
  // Empty for valid text, so the field appears only for names JsonString has to alter.
  if (IsValidUtf8(path))
    return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    // Two lower-case hex digits per byte, high nibble first: byte 0xE9 becomes "e9".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return ",\"pathBytes\":\"" + hex + "\"";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += Escaped(c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // One replacement per stray byte; scanning resumes at the next byte, which may start a valid
      // sequence.
      out += Escaped(0xFFFD);
      ++i;
    }
  }
  return out + "\"";
}

std::string CompareJsonLine(const TFileNode& node) {
  // An action IsValidAction refuses is reported under faNoAction's name rather than used as an
  // index into ActionNames.
  const TFileAction action = IsValidAction(node.Action) ? node.Action : faNoAction;
  const std::string path = node.RelDir + node.Name;
  return "{\"path\":" + JsonString(path) + PathBytesField(path) +
         ",\"action\":" + JsonString(ActionNames[action]) +
         ",\"localSize\":" + SizeText(node.HasLocal(), node.LocalSize) +
         ",\"localDate\":" + DateText(node.HasLocal(), node.LocalDate) +
         ",\"remoteSize\":" + SizeText(node.HasRemote(), node.RemoteSize) +
         ",\"remoteDate\":" + DateText(node.HasRemote(), node.RemoteDate) +
         ",\"hasTime\":" + (node.HasTime ? "true" : "false") + "}";
}

}  // namespace quillmar
