#include "support/vsftpd_server.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/server_start.h"
#include "support/test_certificates.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
// vsftpd runs anonymous sessions as this system user; uploads belong to it.
constexpr const char* kFtpUser = "ftp";

std::string Config(const fs::path& dir, int port, const std::string& banner,
                   std::int64_t max_rate) {
  const std::string d = dir.string();
  return "listen=YES\n"
         "listen_ipv6=NO\n"
         "listen_address=127.0.0.1\n"
         "listen_port=" +
         std::to_string(port) +
         "\n"
         "background=NO\n"
         "seccomp_sandbox=NO\n"
         "connect_from_port_20=NO\n"
         "ls_recurse_enable=YES\n"
         "local_enable=NO\n"
         "anonymous_enable=YES\n"
         "no_anon_password=NO\n"
         "anon_root=" +
         d +
         "/root\n"
         "write_enable=YES\n"
         "anon_upload_enable=YES\n"
         "anon_mkdir_write_enable=YES\n"
         "anon_other_write_enable=YES\n"
         "anon_world_readable_only=NO\n"
         "anon_umask=022\n"
         "deny_email_enable=YES\n"
         "banned_email_file=" +
         d +
         "/banned_emails\n"
         "secure_chroot_dir=" +
         d +
         "/empty\n"
         "pasv_enable=YES\n"
         "pasv_address=127.0.0.1\n"
         "port_enable=YES\n"
         "use_localtime=YES\n"
         "xferlog_enable=NO\n"
         "syslog_enable=NO\n"
         "dual_log_enable=NO\n"
         "tcp_wrappers=NO\n"
         "ftpd_banner=" +
         banner +
         "\n"
         "anon_max_rate=" +
         std::to_string(max_rate) +
         "\n"
         "idle_session_timeout=120\n"
         "data_connection_timeout=120\n";
}

// Every login and data connection in TLS, each data connection resuming the control
// connection's session; an upload counts only when it ends with close notify.
std::string TlsConfig(const fs::path& dir) {
  const std::string d = dir.string();
  return "ssl_enable=YES\n"
         "allow_anon_ssl=YES\n"
         "force_anon_logins_ssl=YES\n"
         "force_anon_data_ssl=YES\n"
         "force_local_logins_ssl=YES\n"
         "force_local_data_ssl=YES\n"
         "require_ssl_reuse=YES\n"
         "strict_ssl_read_eof=YES\n"
         "ssl_ciphers=HIGH\n"
         "rsa_cert_file=" +
         d + "/server.pem\nrsa_private_key_file=" + d + "/server.key\n";
}

// vsftpd has no setting for the TLS versions it speaks; the OpenSSL configuration of its
// process bounds them.
std::string OpenSslConfig(bool allow_tls13) {
  return std::string(
             "openssl_conf = openssl_init\n"
             "[openssl_init]\nssl_conf = ssl_sect\n"
             "[ssl_sect]\nsystem_default = system_default_sect\n"
             "[system_default_sect]\nMinProtocol = TLSv1.2\nMaxProtocol = ") +
         (allow_tls13 ? "TLSv1.3" : "TLSv1.2") + "\n";
}

}  // namespace

TVsftpdServer::TVsftpdServer() : TVsftpdServer(TOptions{}) {}

TVsftpdServer::TVsftpdServer(TOptions options)
    : options_(options), dir_("quillmar-vsftpd"), banner_(UniqueBanner("Quillmar test vsftpd")) {
  const std::string reason = SkipReason();
  if (!reason.empty())
    throw std::runtime_error("vsftpd cannot run: " + reason);

  user_ = "anonymous";
  password_ = "quillmar@example.org";
  wrong_password_ = "banned@example.org";

  // The temporary directory is private to root; the session processes chroot into the root
  // below it and then act as the ftp user, who must be able to write in the home below it.
  fs::permissions(dir_.path(), fs::perms(0755));
  root_ = dir_.path() / "root";
  fs::create_directory(root_);
  fs::permissions(root_, fs::perms(0755));
  remote_home_ = "/pub";
  fs::create_directory(local_home());
  const passwd* ftp = getpwnam(kFtpUser);
  if (ftp == nullptr || chown(local_home().c_str(), ftp->pw_uid, ftp->pw_gid) != 0)
    throw std::runtime_error("cannot give the anonymous home to the ftp user");
  // An empty directory owned by root and writable by nobody, for the unprivileged helper.
  fs::create_directory(dir_.path() / "empty");
  fs::permissions(dir_.path() / "empty", fs::perms(0555));
  WriteTextFile(dir_.path() / "banned_emails", wrong_password_ + "\n");
  if (options_.Tls) {
    fingerprint_ = MakeSelfSignedCertificate(dir_.path(), "server").Fingerprint;
    WriteTextFile(dir_.path() / "openssl.cnf", OpenSslConfig(options_.AllowTls13));
  }

  // The banner tells our own server from any other process that took the port first.
  TStartedServer started = StartOnFreeLoopbackPort([this](int port) { return Arguments(port); },
                                                   dir_.path() / "server.log", banner_);
  process_ = std::move(started.Process);
  port_ = started.Port;
}

std::vector<std::string> TVsftpdServer::Arguments(int port) const {
  const fs::path config = dir_.path() / "vsftpd.conf";
  WriteTextFile(config, Config(dir_.path(), port, banner_, options_.MaxRate) +
                            (options_.Tls ? TlsConfig(dir_.path()) : std::string()));
  fs::permissions(config, fs::perms(0600));
  if (options_.Tls)
    return {"/usr/bin/env", "OPENSSL_CONF=" + (dir_.path() / "openssl.cnf").string(), kVsftpd,
            config.string()};
  return {kVsftpd, config.string()};
}

TVsftpdServer::~TVsftpdServer() {
  process_.reset();
}

std::string TVsftpdServer::TlsSkipReason() {
  const std::string reason = SkipReason();
  return reason.empty() ? OpenSslSkipReason() : reason;
}

std::string TVsftpdServer::SkipReason() {
  if (geteuid() != 0)
    return "vsftpd needs root to start (the tests run as root on CI)";
  if (access(kVsftpd, X_OK) != 0)
    return std::string(kVsftpd) + " is missing (Debian package vsftpd)";
  if (getpwnam(kFtpUser) == nullptr)
    return std::string("the system user ") + kFtpUser +
           " is missing (created by the vsftpd package)";
  return std::string();
}

std::string TVsftpdServer::LogText() const {
  return ReadWholeFile(dir_.path() / "server.log");
}

}  // namespace quillmar::testing
