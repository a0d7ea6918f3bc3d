#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {

// vsftpd on 127.0.0.1 and a free port, serving an anonymous root in a temporary directory.
// vsftpd refuses a chroot whose top the session can write to, so "/" is read-only and
// remote_home() "/pub" is the writable directory. "LIST -laR" recurses; passive and active data
// connections both work. The anonymous password wrong_password() is on the server's banned list, so
// logging in with it is refused with 530. vsftpd has to start as root.
class TVsftpdServer : public TTestFtpServer {
 public:
  struct TOptions {
    // Bytes a second for each data connection; 0: no limit.
    std::int64_t MaxRate = 0;
    // Explicit TLS, required for the login and every data connection, with the session of the
    // control connection reused on each data connection; a self-signed certificate for
    // "localhost" and 127.0.0.1 made at start.
    bool Tls = false;
    // TLS 1.3 allowed; without it the server speaks TLS 1.2 only.
    bool AllowTls13 = true;
  };

  TVsftpdServer();
  explicit TVsftpdServer(TOptions options);
  ~TVsftpdServer() override;

  // Empty when the server can run here (root, binary present), else why not (for GTEST_SKIP).
  static std::string SkipReason();
  // The same for a server with TLS, which also needs openssl to make its certificate.
  static std::string TlsSkipReason();

  std::string LogText() const override;
  // With TLS: the server's certificate ("SHA256:" and 64 lower-case hex digits) and its file.
  const std::string& CertificateFingerprint() const { return fingerprint_; }
  std::filesystem::path CertificateFile() const { return dir_.path() / "server.pem"; }

 private:
  // Writes the configuration for `port`; the command line that starts the server with it.
  std::vector<std::string> Arguments(int port) const;

  TOptions options_;
  TTempDir dir_;
  std::string banner_;
  std::string fingerprint_;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
