/*
 * Checks SHA-256 key fingerprints and rewrites them into one spelling, and returns nullopt for
 * anything that does not fit. The TLS form must start with the prefix and becomes "SHA256:"
 * followed by 64 lowercase hex digits. The SSH form may leave out the prefix and becomes "SHA256:"
 * followed by exactly 43 base64 digits.
 */
#include "util/fingerprint.h"

#include <cctype>
#include <cstddef>

#include "util/collation.h"
#include "util/strings.h"

namespace quillmar {

std::optional<std::string> NormaliseTlsFingerprint(std::string_view text) {
  constexpr std::string_view kPrefix = "SHA256:";
  constexpr std::size_t kDigits = 64;
  const std::string trimmed = Trim(std::string(text));
  std::string_view rest = trimmed;
  if (rest.size() < kPrefix.size() || !SameText(rest.substr(0, kPrefix.size()), kPrefix))
    return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  std::string digits;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    // A colon only between two pairs of digits.
    if (ch == ':' && digits.size() % 2 == 0 && !digits.empty() && i + 1 < rest.size() &&
        rest[i + 1] != ':')
      continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch)))
      return std::nullopt;
    // The digits are kept in lowercase without colons: "ab:CD" becomes "abcd". A leading, doubled
    // or trailing colon, or one after an odd number of digits, fails the isxdigit test.
    digits += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  if (digits.size() != kDigits)
    return std::nullopt;
  return std::string(kPrefix) + digits;
}

std::optional<std::string> NormaliseSshFingerprint(std::string_view text) {
  constexpr std::string_view kPrefix = "SHA256:";
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes are 43 base64 digits; the last one carries two bits that must be zero.
  constexpr std::size_t kLength = 43;
  std::string core = TrimChars(text, " \t\r\n", true, true);
  if (core.size() >= kPrefix.size() &&
      SameText(std::string_view(core).substr(0, kPrefix.size()), kPrefix))
    core.erase(0, kPrefix.size());
  // A single '=' of padding is dropped.
  if (core.size() == kLength + 1 && core.back() == '=')
    core.pop_back();
  // kDigits.find yields the digit's value, 0 to 63. The last digit must be a multiple of 4 so that
  // its two low bits are zero: 'A' (0) and 'E' (4) pass, 'B' (1) fails.
  if (core.size() != kLength || core.find_first_not_of(kDigits) != std::string::npos ||
      kDigits.find(core.back()) % 4 != 0)
    return std::nullopt;
  return std::string(kPrefix) + core;
}

}  // namespace quillmar
