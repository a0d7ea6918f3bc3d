#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {

// pyftpdlib with explicit TLS required on every connection, on 127.0.0.1 and a port the system
// chooses. Its certificate is signed by a test CA made at start (CaFile()); it names
// "localhost" only, so that reaching it as 127.0.0.1 fails verification.
class TPyftpdTlsServer : public TTestFtpServer {
 public:
  TPyftpdTlsServer();
  ~TPyftpdTlsServer() override;

  // Empty when the server can run here, else why not (for GTEST_SKIP).
  static std::string SkipReason();

  std::string LogText() const override;
  const std::filesystem::path& CaFile() const { return certificates_.CaCertificate; }
  const std::string& CertificateFingerprint() const { return certificates_.Server.Fingerprint; }

 private:
  TTempDir dir_;
  TSignedCertificate certificates_;
  std::unique_ptr<TChildProcess> process_;
};

}  // namespace quillmar::testing
