#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sftp/sftp_connection.h"
#include "support/asyncssh_server.h"
#include "support/sshd_server.h"

namespace quillmar::testing {

enum class TSshServerKind { Sshd, Asyncssh };

// One of the two SSH servers the tests run against: OpenSSH's sshd with a key login, asyncssh
// with a password.
class TSshTestServer {
 public:
  // Empty when the server can run here, else why not.
  static std::string SkipReason(TSshServerKind Kind) {
    return Kind == TSshServerKind::Sshd ? TSshdServer::SkipReason() : TAsyncsshServer::SkipReason();
  }

  explicit TSshTestServer(TSshServerKind Kind, TAsyncsshServer::TOptions Asyncssh = {}) {
    if (Kind == TSshServerKind::Sshd)
      sshd_ = std::make_unique<TSshdServer>();
    else
      asyncssh_ = std::make_unique<TAsyncsshServer>(Asyncssh);
  }

  int Port() const { return sshd_ ? sshd_->Port() : asyncssh_->Port(); }
  // The directory the server serves, as a local path.
  const std::filesystem::path& Root() const { return sshd_ ? sshd_->Root() : asyncssh_->Root(); }
  // The same directory as a connection names it, ending in '/': sshd serves the whole file
  // system, so there it is the absolute path.
  std::string Home() const { return sshd_ ? sshd_->Root().string() + "/" : "/"; }
  std::string LogText() const { return sshd_ ? sshd_->LogText() : asyncssh_->LogText(); }

  // Logs in to `ToPort` (the server's own, or a relay's in front of it) as the server's user, with
  // its host key pinned and no agent asked.
  TSftpOptions LoginOptions(int ToPort) const {
    TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(ToPort);
    options.UseAgent = false;
    if (sshd_) {
      options.User = sshd_->User();
      options.KeyFile = sshd_->KeyFile().string();
      options.PinnedHostKey = sshd_->HostKeyFingerprint();
    } else {
      options.User = asyncssh_->User();
      options.Password = asyncssh_->Password();
      options.PinnedHostKey = asyncssh_->HostKeyFingerprint();
    }
    return options;
  }

 private:
  std::unique_ptr<TSshdServer> sshd_;
  std::unique_ptr<TAsyncsshServer> asyncssh_;
};

}  // namespace quillmar::testing
