#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// A certificate fingerprint as pins are stored and compared: "SHA256:" and 64 lower-case hex
// digits. Also takes the prefix in any letter case and the digits in pairs separated by ":"
// (as openssl prints them); nothing when the text is no SHA-256 fingerprint.
std::optional<std::string> NormaliseTlsFingerprint(std::string_view text);

// An SSH host key fingerprint as OpenSSH prints it: "SHA256:" and the 43 base64 digits of the
// key's SHA-256. Also takes surrounding blanks, the prefix in any letter case or missing, and
// base64 padding; nothing when the text cannot be such a fingerprint.
std::optional<std::string> NormaliseSshFingerprint(std::string_view text);

}  // namespace quillmar
