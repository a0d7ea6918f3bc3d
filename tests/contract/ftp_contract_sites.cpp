// The FTP rows of the contract suite: real servers behind a relay that can cut connections.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "contract/local_dir_site.h"
#include "ftp/ftp_connection.h"
#include "support/pyftpd_server.h"
#include "support/pyftpd_tls_server.h"
#include "support/vsftpd_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Slow enough that a cancel lands in the middle of a transfer.
constexpr std::int64_t kMaxRate = std::int64_t{2} << 20;

enum class TServer { Pyftpd, Vsftpd };

class TFtpContractSite : public TLocalDirSite {
 public:
  TFtpContractSite(TServer Server, bool Tls, bool Passive)
      : kind_(Server), tls_(Tls), passive_(Passive) {
    if (Server == TServer::Pyftpd && Tls) {
      auto server = std::make_unique<TPyftpdTlsServer>();
      fingerprint_ = server->CertificateFingerprint();
      server_ = std::move(server);
    } else if (Server == TServer::Pyftpd) {
      TPyftpdServer::TOptions options;
      options.MaxRate = kMaxRate;
      server_ = std::make_unique<TPyftpdServer>(options);
    } else {
      TVsftpdServer::TOptions options;
      options.MaxRate = kMaxRate;
      options.Tls = Tls;
      auto server = std::make_unique<TVsftpdServer>(options);
      fingerprint_ = server->CertificateFingerprint();
      server_ = std::move(server);
    }
    RelayTo(server_->port());
  }

  std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) override {
    TFtpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(RelayPort());
    options.User = server_->user();
    options.Password = server_->password();
    options.Tls = tls_;
    options.PinnedFingerprint = fingerprint_;
    options.Passive = passive_;
    options.ListType = kListTypeNormal;
    options.Session = Session;
    auto connection = std::make_unique<TFtpConnection>(options);
    connection->Open();
    return connection;
  }

  std::string Home() const override {
    const std::string home = server_->remote_home();
    return home.ends_with('/') ? home : home + "/";
  }

  // vsftpd never grants SITE CHMOD to anonymous users.
  bool SetsPermissions() const override { return kind_ == TServer::Pyftpd; }
  // pyftpdlib cannot limit the rate of a TLS data connection: a size that takes long enough.
  std::int64_t LongTransferSize() const override {
    return kind_ == TServer::Pyftpd && tls_ ? std::int64_t{192} << 20 : std::int64_t{8} << 20;
  }
  std::string Log() const override { return server_->LogText(); }

 protected:
  fs::path LocalHome() const override { return server_->local_home(); }

  // vsftpd serves as the unprivileged ftp user, who must be able to replace and delete what a
  // test put there.
  void Adopt(const fs::path& path) override {
    if (::geteuid() != 0)
      return;
    if (const passwd* ftp = ::getpwnam("ftp"))
      (void)::chown(path.c_str(), ftp->pw_uid, ftp->pw_gid);
  }

  TServer kind_;
  bool tls_;
  bool passive_;
  std::unique_ptr<TTestFtpServer> server_;
  std::string fingerprint_;
};

TContractImplementation Row(const std::string& name, TServer server, bool tls, bool passive) {
  std::function<std::string()> skip;
  if (server == TServer::Pyftpd)
    skip = tls ? &TPyftpdTlsServer::SkipReason : &TPyftpdServer::SkipReason;
  else
    skip = tls ? &TVsftpdServer::TlsSkipReason : &TVsftpdServer::SkipReason;
  return {name, skip, [=]() -> std::unique_ptr<TContractSite> {
            return std::make_unique<TFtpContractSite>(server, tls, passive);
          }};
}

}  // namespace

std::vector<TContractImplementation> FtpImplementations() {
  return {
      Row("FtpPyftpdPassive", TServer::Pyftpd, false, true),
      Row("FtpPyftpdActive", TServer::Pyftpd, false, false),
      Row("FtpVsftpdPassive", TServer::Vsftpd, false, true),
      Row("FtpVsftpdActive", TServer::Vsftpd, false, false),
      Row("FtpsPyftpdPassive", TServer::Pyftpd, true, true),
      Row("FtpsPyftpdActive", TServer::Pyftpd, true, false),
      Row("FtpsVsftpdPassive", TServer::Vsftpd, true, true),
      Row("FtpsVsftpdActive", TServer::Vsftpd, true, false),
  };
}

}  // namespace quillmar::testing
