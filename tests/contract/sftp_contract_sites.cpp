// The SFTP rows of the contract suite: OpenSSH's sshd with a key login and asyncssh with a
// password, each behind a relay that can cut connections.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "contract/contract_site.h"
#include "sftp/sftp_connection.h"
#include "support/asyncssh_server.h"
#include "support/cut_proxy.h"
#include "support/sshd_server.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

enum class TServer { Sshd, Asyncssh, AsyncsshPlainRename };

class TSftpContractSite : public TContractSite {
 public:
  explicit TSftpContractSite(TServer Server) : kind_(Server) {
    if (Server == TServer::Sshd) {
      sshd_ = std::make_unique<TSshdServer>();
      proxy_ = std::make_unique<TCutProxy>(sshd_->Port());
    } else {
      TAsyncsshServer::TOptions options;
      options.PlainRename = Server == TServer::AsyncsshPlainRename;
      asyncssh_ = std::make_unique<TAsyncsshServer>(options);
      proxy_ = std::make_unique<TCutProxy>(asyncssh_->Port());
    }
  }

  std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) override {
    TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(proxy_->Port());
    options.UseAgent = false;
    options.Session = Session;
    if (sshd_) {
      options.User = sshd_->User();
      options.KeyFile = sshd_->KeyFile().string();
      options.PinnedHostKey = sshd_->HostKeyFingerprint();
    } else {
      options.User = asyncssh_->User();
      options.Password = asyncssh_->Password();
      options.PinnedHostKey = asyncssh_->HostKeyFingerprint();
    }
    auto connection = std::make_unique<TSftpConnection>(options);
    connection->Open();
    return connection;
  }

  // sshd serves the whole file system: the root directory is named by its absolute path.
  std::string Home() const override { return sshd_ ? sshd_->Root().string() + "/" : "/"; }

  void Put(const std::string& Name, const std::string& Bytes, int Mode) override {
    const fs::path path = Local(Name);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(Bytes.data(), Bytes.size());
    ::chmod(path.c_str(), static_cast<mode_t>(Mode));
  }

  void PutDir(const std::string& Name) override { fs::create_directories(Local(Name)); }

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
  bool SetsPermissions() const override { return true; }
  // Nothing limits the rate: sizes that still take well over a second here.
  std::int64_t LongTransferSize() const override {
    return kind_ == TServer::Sshd ? std::int64_t{256} << 20 : std::int64_t{128} << 20;
  }
  std::string Log() const override { return sshd_ ? sshd_->LogText() : asyncssh_->LogText(); }

 private:
  fs::path Local(const std::string& Name) const {
    return (sshd_ ? sshd_->Root() : asyncssh_->Root()) / Name;
  }

  TServer kind_;
  std::unique_ptr<TSshdServer> sshd_;
  std::unique_ptr<TAsyncsshServer> asyncssh_;
  std::unique_ptr<TCutProxy> proxy_;
};

TContractImplementation Row(const std::string& name, TServer server) {
  std::function<std::string()> skip =
      server == TServer::Sshd ? &TSshdServer::SkipReason : &TAsyncsshServer::SkipReason;
  return {name, skip, [=]() -> std::unique_ptr<TContractSite> {
            return std::make_unique<TSftpContractSite>(server);
          }};
}

}  // namespace

std::vector<TContractImplementation> SftpImplementations() {
  return {
      Row("SftpSshd", TServer::Sshd),
      Row("SftpAsyncssh", TServer::Asyncssh),
      Row("SftpAsyncsshPlainRename", TServer::AsyncsshPlainRename),
  };
}

}  // namespace quillmar::testing
