#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// A certificate fingerprint as pins are stored and compared: "SHA256:" and 64 lower-case hex
// digits. Also takes the prefix in any letter case and the digits in pairs separated by ":"
// (as openssl prints them); nothing when the text is no SHA-256 fingerprint.
std::optional<std::string> NormaliseTlsFingerprint(std::string_view text);

}  // namespace quillmar
