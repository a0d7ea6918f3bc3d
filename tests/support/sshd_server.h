#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

// OpenSSH's sshd on 127.0.0.1 and a free port with a configuration, host key and authorized
// keys of its own in a temporary directory; only SFTP, only key logins, as root (sshd has to
// start as root). The files the tests work on are below Root(), which is the same absolute path
// on the server. Two client keys are made: one without a passphrase and an RSA key with one.
class TSshdServer {
 public:
  TSshdServer();
  ~TSshdServer();
  TSshdServer(const TSshdServer&) = delete;
  TSshdServer& operator=(const TSshdServer&) = delete;

  // Empty when the server can run here (root, sshd and ssh-keygen present), else why not.
  static std::string SkipReason();

  int Port() const { return port_; }
  std::string User() const { return "root"; }
  // The directory for the tests' files, as a local path and as the server names it.
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path KeyFile() const { return dir_.path() / "client_ed25519"; }
  std::filesystem::path PassphraseKeyFile() const { return dir_.path() / "client_rsa"; }
  static std::string KeyPassphrase() { return "Schl\u00FCssel-Passphrase"; }
  // "SHA256:" + base64, as ssh-keygen -l prints it.
  const std::string& HostKeyFingerprint() const { return fingerprint_; }
  // The line a known_hosts file holds for this server ("[127.0.0.1]:port ssh-ed25519 AAAA...").
  std::string KnownHostsLine() const;
  std::string LogText() const;

 private:
  TTempDir dir_;
  std::filesystem::path root_;
  std::string nonce_;
  std::string fingerprint_;
  std::string host_key_;
  int port_ = 0;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
