// The FTP rows of the contract suite: real servers behind a relay that can cut connections.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "contract/contract_site.h"
#include "ftp/ftp_connection.h"
#include "support/cut_proxy.h"
#include "support/pyftpd_server.h"
#include "support/pyftpd_tls_server.h"
#include "support/vsftpd_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Slow enough that a cancel lands in the middle of a transfer.
constexpr std::int64_t kMaxRate = std::int64_t{2} << 20;

enum class TServer { Pyftpd, Vsftpd };

class TFtpContractSite : public TContractSite {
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
    proxy_ = std::make_unique<TCutProxy>(server_->port());
  }

  std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) override {
    TFtpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(proxy_->Port());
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

  void Put(const std::string& Name, const std::string& Bytes, int Mode) override {
    const fs::path path = Local(Name);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(Bytes.data(), Bytes.size());
    ::chmod(path.c_str(), static_cast<mode_t>(Mode));
    GiveToServer(path);
  }

  void PutDir(const std::string& Name) override {
    fs::create_directories(Local(Name));
    GiveToServer(Local(Name));
  }

  void SetModified(const std::string& Name, std::int64_t UnixSeconds) override {
    const timespec times[2] = {{UnixSeconds, 0}, {UnixSeconds, 0}};
    ::utimensat(AT_FDCWD, Local(Name).c_str(), times, 0);
  }

  std::optional<std::string> Get(const std::string& Name) const override {
    if (!fs::is_regular_file(Local(Name)))
      return std::nullopt;
    return ReadWholeFile(Local(Name));
  }

  bool IsDir(const std::string& Name) const override { return fs::is_directory(Local(Name)); }

  int ModeOf(const std::string& Name) const override {
    struct stat st {};
    if (::stat(Local(Name).c_str(), &st) != 0)
      return -1;
    return static_cast<int>(st.st_mode & 07777);
  }

  std::vector<std::string> Names(const std::string& Dir) const override {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Local(Dir)))
      names.push_back(entry.path().filename().string());
    return names;
  }

  void CutConnections() override { proxy_->CutAll(); }
  // vsftpd never grants SITE CHMOD to anonymous users.
  bool SetsPermissions() const override { return kind_ == TServer::Pyftpd; }
  // pyftpdlib cannot limit the rate of a TLS data connection: a size that takes long enough.
  std::int64_t LongTransferSize() const override {
    return kind_ == TServer::Pyftpd && tls_ ? std::int64_t{192} << 20 : std::int64_t{8} << 20;
  }
  std::string Log() const override { return server_->LogText(); }

 private:
  fs::path Local(const std::string& Name) const { return server_->local_home() / Name; }

  // vsftpd serves as the unprivileged ftp user, who must be able to replace and delete what a
  // test put there.
  static void GiveToServer(const fs::path& path) {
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
  std::unique_ptr<TCutProxy> proxy_;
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
