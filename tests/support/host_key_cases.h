#pragma once

#include <string>
#include <vector>

namespace quillmar::testing {

// A key no test server has.
inline constexpr const char* kOtherKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPfGkeK3+nx8GslAcbPK67qtHpDM0D0lcwcegAsUDnkC";
inline constexpr const char* kOtherFingerprint =
    "SHA256:nwKVBaYWWS8WokTSv91ozYxMWdEaOfIvGf2Qyj2Fl+A";

// A known_hosts line that gives the server on this port the other key.
inline std::string OtherKnownHostsLine(int port) {
  return "[127.0.0.1]:" + std::to_string(port) + " " + kOtherKey + "\n";
}

// One row of a table of host keys: the pinned fingerprint, the known_hosts file, whether the
// login goes through, and what the refusal names.
struct THostKeyCase {
  const char* Name;
  std::string Pin;
  std::string KnownHosts;
  bool Trusted;
  std::vector<std::string> Named;
};

}  // namespace quillmar::testing
