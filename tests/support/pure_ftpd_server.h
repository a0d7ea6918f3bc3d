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

// Pure-FTPd (Debian's build, unpacked by scripts/fetch-test-servers.sh) in the foreground on
// 127.0.0.1 and a free port, with its default limits: a recursive listing stops five levels
// down, and every listing ends after 10,000 entries. One virtual user from a PureDB file in a
// temporary directory, chrooted into its home, which is "/" and writable; it acts as the system
// user ftp. Passive and active data connections both work. Starts as root.
class TPureFtpdServer : public TTestFtpServer {
 public:
  struct TOptions {
    // Bytes a second for each data connection; 0: no limit.
    std::int64_t MaxRate = 0;
    // Explicit TLS, required for the login and every data connection; a self-signed
    // certificate for "localhost" and 127.0.0.1 made at start.
    bool Tls = false;
    // Refuses to create or write names that begin with a dot ("-x": "553 Prohibited file name").
    bool ProhibitDotFiles = false;
  };

  TPureFtpdServer();
  explicit TPureFtpdServer(TOptions options);
  ~TPureFtpdServer() override;

  // Empty when the server can run here, else why not (for GTEST_SKIP).
  static std::string SkipReason();
  // The same for a server with TLS, which also needs openssl to make its certificate.
  static std::string TlsSkipReason();

  std::string LogText() const override;
  // With TLS: the server's certificate ("SHA256:" and 64 lower-case hex digits).
  const std::string& CertificateFingerprint() const { return fingerprint_; }

 private:
  std::vector<std::string> Arguments(int port) const;

  TOptions options_;
  TTempDir dir_;
  std::string banner_;
  std::string fingerprint_;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
