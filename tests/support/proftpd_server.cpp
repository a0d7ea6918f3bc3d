/*
 * Runs ProFTPD as a child process for tests, with one virtual user and a configuration written
 * into a temporary directory. The constructor checks whether the server can run and throws if not.
 * It then writes the user and group files and, with TLS, a certificate, and only after that starts
 * the server. It must go in that order, because the configuration names those files.
 * StartOnFreeLoopbackPort is given a lambda that writes proftpd.conf for the port it receives and
 * returns the command line. The destructor stops the server before the directory holding its files
 * goes away.
 */
#include "support/proftpd_server.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/test_certificates.h"
#include "support/unpacked_servers.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "usr/sbin/proftpd";
constexpr const char* kModules = "usr/lib/proftpd";
constexpr const char* kPassword = "proftpd-secret";
// SHA-512 crypt of kPassword, as AuthUserFile takes it; fixed, so that no tool is needed.
constexpr const char* kPasswordHash =
    "$6$QuillmarProftp$4uk9gMpkVuTrMdd4GjijWbfSXi3JMKy6.v.7oQCv/"
    "K2nm3cyvfiw9nrczVhZ6ZdceV2kX7G5B.7DQ5HnCbTfb1";

// One configuration directive per line, e.g. Line("Port", "2121") gives "Port 2121\n".
std::string Line(const std::string& directive, const std::string& value) {
  return directive + " " + value + "\n";
}

}  // namespace

TProftpdServer::TProftpdServer() : TProftpdServer(TOptions{}) {}

TProftpdServer::TProftpdServer(TOptions options)
    : options_(options), dir_("quillmar-proftpd"), banner_(UniqueBanner("Quillmar test ProFTPD")) {
  // TlsSkipReason already includes SkipReason, so one check covers both cases.
  const std::string reason = options_.Tls ? TlsSkipReason() : SkipReason();
  if (!reason.empty())
    throw std::runtime_error("ProFTPD cannot run: " + reason);

  user_ = "quillmar";
  password_ = kPassword;
  wrong_password_ = password_ + "-wrong";
  root_ = dir_.path() / "root";
  const TFtpSystemUser ftp = MakeVirtualUserHome(root_);
  // AuthUserFile format name:hash:uid:gid:gecos:home:shell, here
  // "quillmar:<hash>:<uid>:<gid>::<root>:/bin/sh" with an empty gecos field.
  WriteTextFile(dir_.path() / "passwd",
                user_ + ":" + kPasswordHash + ":" + std::to_string(ftp.Uid) + ":" +
                    std::to_string(ftp.Gid) + "::" + root_.string() + ":/bin/sh\n");
  // Gives the gid the group name ftp, with no listed members.
  WriteTextFile(dir_.path() / "group", "ftp:x:" + std::to_string(ftp.Gid) + ":\n");
  // ProFTPD refuses user and group files that others may write or read.
  fs::permissions(dir_.path() / "passwd", fs::perms(0600));
  fs::permissions(dir_.path() / "group", fs::perms(0600));
  // fingerprint_ stays empty without TLS; Config points TLSECCertificateFile and its key at
  // server.pem and server.key in the same directory.
  if (options_.Tls)
    fingerprint_ = MakeSelfSignedCertificate(dir_.path(), "server").Fingerprint;

  // banner_ is the same text that ServerIdent announces in the configuration.
  TStartedServer started = StartOnFreeLoopbackPort(
      [this](int port) {
        const fs::path config = dir_.path() / "proftpd.conf";
        WriteTextFile(config, Config(port));
        // --nodaemon keeps ProFTPD in the foreground, so the child process is the server itself.
        return std::vector<std::string>{(UnpackedServersDir() / kProgram).string(), "--nodaemon",
                                        "--config", config.string()};
      },
      dir_.path() / "server.log", banner_);
  process_ = std::move(started.Process);
  port_ = started.Port;
}

std::string TProftpdServer::Config(int port) const {
  const std::string d = dir_.path().string();
  std::string config =
      Line("ServerType", "standalone") + Line("ServerIdent", "on \"" + banner_ + "\"") +
      Line("DefaultAddress", "127.0.0.1") + Line("SocketBindTight", "on") +
      Line("Port", std::to_string(port)) + Line("UseIPv6", "off") +
      // Sessions start as root and become the virtual user's system user at login.
      Line("User", "root") + Line("Group", "root") + Line("PidFile", d + "/proftpd.pid") +
      Line("ScoreboardFile", d + "/proftpd.scoreboard") + Line("DelayTable", "none") +
      Line("WtmpLog", "off") + Line("UseReverseDNS", "off") + Line("UseFtpUsers", "off") +
      Line("AuthOrder", "mod_auth_file.c") + Line("AuthUserFile", d + "/passwd") +
      Line("AuthGroupFile", d + "/group") + Line("RequireValidShell", "off") +
      Line("DefaultRoot", "~") + Line("Umask", "022") + Line("AllowOverwrite", "on") +
      Line("ServerLog", d + "/server.log") + Line("TransferLog", "none") +
      Line("ModulePath", (UnpackedServersDir() / kModules).string());
  // TransferRate takes kilobytes a second with decimals: a MaxRate of 1536 gives "TransferRate
  // RETR,STOR,APPE 1.500". A zero or negative MaxRate adds no limit.
  if (options_.MaxRate > 0) {
    char kilobytes[32];
    std::snprintf(kilobytes, sizeof kilobytes, "%.3f",
                  static_cast<double>(options_.MaxRate) / 1024.0);
    config += Line("TransferRate", std::string("RETR,STOR,APPE ") + kilobytes);
  }
  if (options_.Tls) {
    // The module is loaded before the IfModule block; otherwise the whole block would be skipped.
    // TLSProtocol is written only when TLS 1.3 is not allowed.
    config += Line("LoadModule", "mod_tls.c") + "<IfModule mod_tls.c>\n" + Line("TLSEngine", "on") +
              Line("TLSRequired", "on") + Line("TLSECCertificateFile", d + "/server.pem") +
              Line("TLSECCertificateKeyFile", d + "/server.key") + Line("TLSLog", d + "/tls.log") +
              (options_.AllowTls13 ? std::string() : Line("TLSProtocol", "TLSv1.2")) +
              "</IfModule>\n";
  }
  return config;
}

TProftpdServer::~TProftpdServer() {
  // Stops the server before dir_, with its configuration and logs, is removed.
  process_.reset();
}

std::string TProftpdServer::SkipReason() {
  // A function-local static, so the probe runs once per test process and later calls return the
  // cached result.
  static const std::string reason = UnpackedServerSkipReason(kProgram, "--version");
  return reason;
}

std::string TProftpdServer::TlsSkipReason() {
  const std::string reason = SkipReason();
  if (!reason.empty())
    return reason;
  // mod_tls is loaded from ModulePath, so the module file must be readable there.
  if (access((UnpackedServersDir() / kModules / "mod_tls.so").c_str(), R_OK) != 0)
    return "mod_tls.so is missing (Debian package proftpd-mod-crypto)";
  return OpenSslSkipReason();
}

std::string TProftpdServer::LogText() const {
  // The two logs are joined in this order: server log first, then TLS log.
  return ReadWholeFile(dir_.path() / "server.log") + ReadWholeFile(dir_.path() / "tls.log");
}

}  // namespace quillmar::testing
