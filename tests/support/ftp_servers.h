#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_ftp_server.h"

namespace quillmar::testing {

// The real servers the integration tests run against.
enum class TServerKind { Pyftpd, Vsftpd, Proftpd, PureFtpd };

std::string ServerKindName(TServerKind Kind);
// Empty when the server can run here, else why not (for GTEST_SKIP).
std::string ServerSkipReason(TServerKind Kind);
// The same for the server with TLS (Pyftpd: its TLS fixture).
std::string TlsServerSkipReason(TServerKind Kind);
// Starts a server of that kind; `MaxRate` limits each data connection to that many bytes a
// second (0: no limit).
std::unique_ptr<TTestFtpServer> StartServer(TServerKind Kind, std::int64_t MaxRate = 0);

// A server of that kind with explicit TLS required, and the fingerprint of its certificate.
// With TLS 1.3 allowed unless `AllowTls13` is false; pyftpdlib always allows it.
struct TTlsServer {
  std::unique_ptr<TTestFtpServer> Server;
  std::string Fingerprint;
};
TTlsServer StartTlsServer(TServerKind Kind, bool AllowTls13 = true);

}  // namespace quillmar::testing
