#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {

// ProFTPD (Debian's build, unpacked by scripts/fetch-test-servers.sh) in the foreground on
// 127.0.0.1 and a free port, with a configuration of its own in a temporary directory. One
// virtual user with a password, chrooted into its home, which is "/" and writable; it acts as
// the system user ftp. Passive and active data connections both work. Starts as root.
class TProftpdServer : public TTestFtpServer {
 public:
  struct TOptions {
    // Bytes a second for each data connection; 0: no limit.
    std::int64_t MaxRate = 0;
    // Explicit TLS, required for the login and every data connection, with mod_tls's own
    // defaults otherwise: a data connection must resume the control connection's session. A
    // self-signed certificate for "localhost" and 127.0.0.1 made at start.
    bool Tls = false;
    // TLS 1.3 allowed (the default); without it the server speaks TLS 1.2 only.
    bool AllowTls13 = true;
  };

  TProftpdServer();
  explicit TProftpdServer(TOptions options);
  ~TProftpdServer() override;

  // Empty when the server can run here, else why not (for GTEST_SKIP).
  static std::string SkipReason();
  // The same for a server with TLS, which also needs openssl to make its certificate.
  static std::string TlsSkipReason();

  // The server's log and, with TLS, mod_tls's log.
  std::string LogText() const override;
  // With TLS: the server's certificate ("SHA256:" and 64 lower-case hex digits).
  const std::string& CertificateFingerprint() const { return fingerprint_; }

 private:
  std::string Config(int port) const;

  TOptions options_;
  TTempDir dir_;
  std::string banner_;
  std::string fingerprint_;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
