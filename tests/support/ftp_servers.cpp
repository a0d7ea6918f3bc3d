/*
 * Maps each TServerKind to a display name, to the skip reasons of its plain and TLS server
 * classes, and to a freshly started server. StartServer copies MaxRate into the options of the
 * chosen class. StartTlsServer builds that class with TLS on, reads the certificate fingerprint
 * from it, then moves it into the returned TTlsServer. Every switch covers the four enumerators;
 * its trailing return is reached only for a value outside them.
 */
#include "support/ftp_servers.h"

#include "support/proftpd_server.h"
#include "support/pure_ftpd_server.h"
#include "support/pyftpd_server.h"
#include "support/pyftpd_tls_server.h"
#include "support/vsftpd_server.h"

namespace quillmar::testing {

std::string ServerKindName(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::Pyftpd:
      return "Pyftpd";
    case TServerKind::Vsftpd:
      return "Vsftpd";
    case TServerKind::Proftpd:
      return "Proftpd";
    case TServerKind::PureFtpd:
      return "PureFtpd";
  }
  // Reached only when Kind holds a value outside the four enumerators.
  return "?";
}

// An empty result means the server can run. A value outside the enum gets a non-empty reason, so
// the test is skipped.
std::string ServerSkipReason(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::Pyftpd:
      return TPyftpdServer::SkipReason();
    case TServerKind::Vsftpd:
      return TVsftpdServer::SkipReason();
    case TServerKind::Proftpd:
      return TProftpdServer::SkipReason();
    case TServerKind::PureFtpd:
      return TPureFtpdServer::SkipReason();
  }
  return "unknown server";
}

std::string TlsServerSkipReason(TServerKind Kind) {
  switch (Kind) {
    case TServerKind::Pyftpd:
      // Pyftpd has a TLS fixture class of its own; the other three kinds reuse their plain class
      // with TLS set in its options.
      return TPyftpdTlsServer::SkipReason();
    case TServerKind::Vsftpd:
      return TVsftpdServer::TlsSkipReason();
    case TServerKind::Proftpd:
      return TProftpdServer::TlsSkipReason();
    case TServerKind::PureFtpd:
      return TPureFtpdServer::TlsSkipReason();
  }
  return "unknown server";
}

// Returns nullptr for a Kind outside the enum; each listed kind gets default options except
// MaxRate.
std::unique_ptr<TTestFtpServer> StartServer(TServerKind Kind, std::int64_t MaxRate) {
  switch (Kind) {
    case TServerKind::Pyftpd: {
      TPyftpdServer::TOptions options;
      options.MaxRate = MaxRate;
      return std::make_unique<TPyftpdServer>(options);
    }
    case TServerKind::Vsftpd: {
      TVsftpdServer::TOptions options;
      options.MaxRate = MaxRate;
      return std::make_unique<TVsftpdServer>(options);
    }
    case TServerKind::Proftpd: {
      TProftpdServer::TOptions options;
      options.MaxRate = MaxRate;
      return std::make_unique<TProftpdServer>(options);
    }
    case TServerKind::PureFtpd: {
      TPureFtpdServer::TOptions options;
      options.MaxRate = MaxRate;
      return std::make_unique<TPureFtpdServer>(options);
    }
  }
  return nullptr;
}

TTlsServer StartTlsServer(TServerKind Kind, bool AllowTls13) {
  // For a Kind outside the enum this stays default-built, so the caller gets a null Server and an
  // empty Fingerprint.
  TTlsServer made;
  switch (Kind) {
    case TServerKind::Pyftpd: {
      auto server = std::make_unique<TPyftpdTlsServer>();
      // The fingerprint is read before the move, because `server` is empty once ownership passes
      // to `made.Server`.
      made.Fingerprint = server->CertificateFingerprint();
      made.Server = std::move(server);
      break;
    }
    case TServerKind::Vsftpd: {
      auto server = std::make_unique<TVsftpdServer>(
          TVsftpdServer::TOptions{.Tls = true, .AllowTls13 = AllowTls13});
      made.Fingerprint = server->CertificateFingerprint();
      made.Server = std::move(server);
      break;
    }
    case TServerKind::Proftpd: {
      auto server = std::make_unique<TProftpdServer>(
          TProftpdServer::TOptions{.Tls = true, .AllowTls13 = AllowTls13});
      made.Fingerprint = server->CertificateFingerprint();
      made.Server = std::move(server);
      break;
    }
    case TServerKind::PureFtpd: {
      auto server = std::make_unique<TPureFtpdServer>(TPureFtpdServer::TOptions{.Tls = true});
      made.Fingerprint = server->CertificateFingerprint();
      made.Server = std::move(server);
      break;
    }
  }
  return made;
}

}  // namespace quillmar::testing
