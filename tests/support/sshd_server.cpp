/*
 * Brings up a private OpenSSH sshd for tests. The constructor checks that sshd can run, makes host
 * and client keys with ssh-keygen, writes authorized_keys and reads the host key's SHA256
 * fingerprint. It then starts sshd through StartOnFreeLoopbackPort. Each port tried gets its own
 * configuration, written before launch, and the version addendum nonce is the banner that
 * identifies this server's greeting. Every file lives in one temporary directory.
 */
#include "support/sshd_server.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/server_start.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";
// sshd will not start without its privilege separation directory, which the system's service
// would make at boot.
constexpr const char* kPrivsepDir = "/run/sshd";

// The paths are below the temporary directory and hold no quote.
void Run(const std::string& command) {
  // Any nonzero status, including a shell that could not run, ends construction with an exception
  // that names the command.
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

void MakeKey(const fs::path& file, const std::string& type, const std::string& passphrase) {
  // The type is pasted unquoted, so "rsa -b 2048" passes the key size as its own option; an empty
  // passphrase gives -N '' for a key without one.
  Run(std::string(kKeygen) + " -q -t " + type + " -N '" + passphrase + "' -C quillmar-test -f '" +
      file.string() + "' >/dev/null 2>&1");
}

// The first two fields of a public key file: type and key.
std::string PublicKey(const fs::path& file) {
  // Reading with >> drops the trailing comment, e.g. "ssh-ed25519 AAAA... quillmar-test" gives
  // "ssh-ed25519 AAAA...".
  std::istringstream in(ReadWholeFile(file));
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

std::string Config(const fs::path& dir, int port, const std::string& nonce) {
  const std::string d = dir.string();
  // Only root may log in, only with a key from the test's own authorized_keys, and internal-sftp
  // is forced so that no shell runs; StrictModes no stops sshd from checking the modes and owners
  // of the temporary files.
  return "ListenAddress 127.0.0.1:" + std::to_string(port) +
         "\n"
         "HostKey " +
         d +
         "/host_ed25519\n"
         "PidFile none\n"
         "UsePAM no\n"
         "PermitRootLogin prohibit-password\n"
         "AllowUsers root\n"
         "PubkeyAuthentication yes\n"
         "PasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\n"
         "AuthorizedKeysFile " +
         d +
         "/authorized_keys\n"
         "StrictModes no\n"
         "Subsystem sftp internal-sftp\n"
         "ForceCommand internal-sftp\n"
         "AllowTcpForwarding no\n"
         "AllowAgentForwarding no\n"
         "X11Forwarding no\n"
         "PrintMotd no\n"
         "LogLevel VERBOSE\n"
         "VersionAddendum " +
         nonce + "\n";
}

}  // namespace

TSshdServer::TSshdServer() : dir_("quillmar-sshd") {
  const std::string reason = SkipReason();
  if (!reason.empty())
    throw std::runtime_error("sshd cannot run: " + reason);
  if (!fs::exists(kPrivsepDir)) {
    fs::create_directory(kPrivsepDir);
    fs::permissions(kPrivsepDir, fs::perms(0755));
  }
  std::random_device random;
  // Same scheme as UniqueBanner, but with a dash between the random number and the pid.
  nonce_ = "Quillmar-" + std::to_string(random()) + "-" + std::to_string(getpid());
  root_ = dir_.path() / "root";
  fs::create_directory(root_);

  const fs::path host = dir_.path() / "host_ed25519";
  MakeKey(host, "ed25519", "");
  MakeKey(KeyFile(), "ed25519", "");
  MakeKey(PassphraseKeyFile(), "rsa -b 2048", KeyPassphrase());
  // Both client public keys go into authorized_keys, so either client key can log in.
  WriteTextFile(dir_.path() / "authorized_keys",
                PublicKey(KeyFile().string() + ".pub") + "\n" +
                    PublicKey(PassphraseKeyFile().string() + ".pub") + "\n");
  host_key_ = PublicKey(host.string() + ".pub");
  const fs::path listing = dir_.path() / "host.fingerprint";
  Run(std::string(kKeygen) + " -l -E sha256 -f '" + host.string() + ".pub' >'" + listing.string() +
      "' 2>/dev/null");
  // ssh-keygen -l prints "bits fingerprint comment (type)", so the first word read is the bit
  // count and the second is the "SHA256:..." fingerprint.
  std::istringstream line(ReadWholeFile(listing));
  std::string bits;
  line >> bits >> fingerprint_;

  // The version addendum tells our own server from any other process that took the port first.
  TStartedServer started = StartOnFreeLoopbackPort(
      [this](int port) {
        // The config is rewritten for each port tried, because ListenAddress holds the port.
        const fs::path config = dir_.path() / "sshd_config";
        WriteTextFile(config, Config(dir_.path(), port, nonce_));
        return std::vector<std::string>{kSshd, "-D", "-e", "-f", config.string()};
      },
      dir_.path() / "server.log", nonce_);
  process_ = std::move(started.Process);
  port_ = started.Port;
}

TSshdServer::~TSshdServer() {
  // The server goes before its directory does.
  process_.reset();
}

// Checked in order: privileges, then sshd, then ssh-keygen; only the first problem found is
// reported.
std::string TSshdServer::SkipReason() {
  if (geteuid() != 0)
    return "sshd needs root to start (the tests run as root on CI)";
  if (access(kSshd, X_OK) != 0)
    return std::string(kSshd) + " is missing (Debian package openssh-server)";
  if (access(kKeygen, X_OK) != 0)
    return std::string(kKeygen) + " is missing (Debian package openssh-client)";
  return std::string();
}

std::string TSshdServer::KnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " " + host_key_;
}

std::string TSshdServer::LogText() const {
  // The log file handed to StartOnFreeLoopbackPort, read afresh on each call.
  return ReadWholeFile(dir_.path() / "server.log");
}

}  // namespace quillmar::testing
