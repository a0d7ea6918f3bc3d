// The SFTP rows of the contract suite: OpenSSH's sshd with a key login and asyncssh with a
// password, each behind a relay that can cut connections.
#include <filesystem>
#include <memory>
#include <string>

#include "contract/local_dir_site.h"
#include "sftp/sftp_connection.h"
#include "support/asyncssh_server.h"
#include "support/ssh_test_server.h"
#include "support/sshd_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// AsyncsshPlainRename is asyncssh started with its PlainRename option set. Sshd and Asyncssh use
// the server defaults.
enum class TServer { Sshd, Asyncssh, AsyncsshPlainRename };

class TSftpContractSite : public TLocalDirSite {
 public:
  explicit TSftpContractSite(TServer Server) : kind_(Server) {
    TAsyncsshServer::TOptions asyncssh;
    // The PlainRename option only affects the asyncssh server kinds.
    asyncssh.PlainRename = Server == TServer::AsyncsshPlainRename;
    server_ = std::make_unique<TSshTestServer>(
        Server == TServer::Sshd ? TSshServerKind::Sshd : TSshServerKind::Asyncssh, asyncssh);
    // Clients reach the server through the relay, which is what lets CutConnections break their
    // connections.
    RelayTo(server_->Port());
  }

  std::unique_ptr<TRemoteConnection> Open(const TSiteSession& Session) override {
    // Login options are built for the relay port rather than the server's own, so cut connections
    // reach this connection too. The test's session, with its logger and cancel token, travels
    // inside the options.
    TSftpOptions options = server_->LoginOptions(RelayPort());
    options.Session = Session;
    auto connection = std::make_unique<TSftpConnection>(options);
    connection->Open();
    return connection;
  }

  std::string Home() const override { return server_->Home(); }

  bool SetsPermissions() const override { return true; }
  // Nothing limits the rate: sizes that still take well over a second here.
  std::int64_t LongTransferSize() const override {
    // 256 MiB for sshd and 128 MiB for asyncssh.
    return kind_ == TServer::Sshd ? std::int64_t{256} << 20 : std::int64_t{128} << 20;
  }
  std::string Log() const override { return server_->LogText(); }

 protected:
  // Hands TLocalDirSite the server's root directory.
  fs::path LocalHome() const override { return server_->Root(); }

 private:
  TServer kind_;
  std::unique_ptr<TSshTestServer> server_;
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
  // The first field of each row is its name, which also names the test instances.
  return {
      Row("SftpSshd", TServer::Sshd),
      Row("SftpAsyncssh", TServer::Asyncssh),
      Row("SftpAsyncsshPlainRename", TServer::AsyncsshPlainRename),
  };
}

}  // namespace quillmar::testing
