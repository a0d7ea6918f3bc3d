#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

// An SFTP server on Python's asyncssh, on 127.0.0.1 and a port the system chooses: one user
// with a password, a root directory of its own that the server names "/", a host key made at
// start.
class TAsyncsshServer {
 public:
  struct TOptions {
    // The server does not offer the rename that replaces an existing name.
    bool PlainRename = false;
    // Not a real SFTP server but one whose directory replies are hostile: "names" claims four
    // billion names in a short reply, "endless" never ends a listing. Empty: a real one.
    std::string Hostile;
  };

  TAsyncsshServer() : TAsyncsshServer(TOptions{}) {}
  explicit TAsyncsshServer(TOptions Options);
  ~TAsyncsshServer();
  TAsyncsshServer(const TAsyncsshServer&) = delete;
  TAsyncsshServer& operator=(const TAsyncsshServer&) = delete;

  // Empty when the server can run here, else why not (for GTEST_SKIP).
  static std::string SkipReason();

  int Port() const { return port_; }
  std::string User() const { return "quillmar"; }
  std::string Password() const { return "asyncssh-secret"; }
  // The local directory the server names "/".
  const std::filesystem::path& Root() const { return root_; }
  const std::string& HostKeyFingerprint() const { return fingerprint_; }
  // The line a known_hosts file holds for this server ("[127.0.0.1]:port ssh-ed25519 AAAA...").
  std::string KnownHostsLine() const;
  std::string LogText() const;

 private:
  TTempDir dir_;
  std::filesystem::path root_;
  std::string fingerprint_;
  std::string host_key_;
  int port_ = 0;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
