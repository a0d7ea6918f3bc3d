/*
 * Runs Pure-FTPd as a child process for tests, configured entirely through command-line flags. The
 * constructor checks whether the server can run and throws if not. It writes a text password line
 * for one virtual user and turns it into a PureDB file with pure-pw mkdb. It then writes the
 * banner file and, with TLS, a certificate. After that, StartOnFreeLoopbackPort starts the server
 * using the argv that Arguments builds for each port. Each option in TOptions becomes one extra
 * flag.
 */
#include "support/pure_ftpd_server.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/test_certificates.h"
#include "support/unpacked_servers.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "usr/sbin/pure-ftpd";
constexpr const char* kPurePw = "usr/bin/pure-pw";
constexpr const char* kPassword = "pure-ftpd-secret";
// SHA-512 crypt of kPassword: pure-pw's own hash costs about a second per login.
constexpr const char* kPasswordHash =
    "$6$QuillmarPureFt$exlVUhEI5.c5wpne4rIP/LYXnDhCj1jzbSECwhBQy1GcYUkozl7."
    "kiodmYejHLV4eGhcOexR7xlXnPiOg1Rtb/";

}  // namespace

TPureFtpdServer::TPureFtpdServer() : TPureFtpdServer(TOptions{}) {}

TPureFtpdServer::TPureFtpdServer(TOptions options)
    : options_(options),
      dir_("quillmar-pure-ftpd"),
      banner_(UniqueBanner("Quillmar test Pure-FTPd")) {
  const std::string reason = options_.Tls ? TlsSkipReason() : SkipReason();
  if (!reason.empty())
    throw std::runtime_error("Pure-FTPd cannot run: " + reason);

  user_ = "quillmar";
  password_ = kPassword;
  wrong_password_ = password_ + "-wrong";
  root_ = dir_.path() / "root";
  const TFtpSystemUser ftp = MakeVirtualUserHome(root_);
  // "/./" ends the part of the home the session is chrooted to.
  const fs::path passwd = dir_.path() / "pureftpd.passwd";
  // The many empty fields after the home are the rest of pure-pw's text format, left unset.
  WriteTextFile(passwd, user_ + ":" + kPasswordHash + ":" + std::to_string(ftp.Uid) + ":" +
                            std::to_string(ftp.Gid) + "::" + root_.string() + "/./::::::::::::\n");
  // The paths pass through the shell that std::system runs, hence the quoting. Output is
  // discarded, so only the exit status counts.
  const std::string mkdb = ShellQuote((UnpackedServersDir() / kPurePw).string()) + " mkdb " +
                           ShellQuote((dir_.path() / "pureftpd.pdb").string()) + " -f " +
                           ShellQuote(passwd.string()) + " >/dev/null 2>&1";
  // Any nonzero status, including a failure to run the shell, aborts construction.
  if (std::system(mkdb.c_str()) != 0)
    throw std::runtime_error("pure-pw mkdb failed");
  // The banner comes from the "fortune" file, which replaces the usual greeting.
  WriteTextFile(dir_.path() / "banner", banner_ + "\n");
  if (options_.Tls) {
    const TCertificateFiles files = MakeSelfSignedCertificate(dir_.path(), "server");
    fingerprint_ = files.Fingerprint;
  }

  // The banner passed here is the text written to the fortunes file.
  TStartedServer started = StartOnFreeLoopbackPort([this](int port) { return Arguments(port); },
                                                   dir_.path() / "server.log", banner_);
  process_ = std::move(started.Process);
  port_ = started.Port;
}

std::vector<std::string> TPureFtpdServer::Arguments(int port) const {
  const std::string d = dir_.path().string();
  std::vector<std::string> argv{(UnpackedServersDir() / kProgram).string(),
                                "--bind=127.0.0.1," + std::to_string(port),
                                "--login=puredb:" + d + "/pureftpd.pdb",
                                "--noanonymous",
                                "--chrooteveryone",
                                "--dontresolve",
                                "--fortunesfile=" + d + "/banner",
                                "--altlog=clf:" + d + "/transfer.log"};
  // --userbandwidth is in whole kilobytes a second. 1536 / 1024 truncates to 1, and a MaxRate of
  // 500 would give 0, which std::max raises to 1, so any positive rate still sets a limit.
  if (options_.MaxRate > 0)
    argv.push_back("--userbandwidth=" +
                   std::to_string(std::max<std::int64_t>(1, options_.MaxRate / 1024)));
  if (options_.ProhibitDotFiles)
    argv.push_back("--prohibitdotfileswrite");
  if (options_.Tls) {
    // Level 3 requires TLS on both the control and the data connections.
    argv.push_back("--tls=3");
    // Certificate and key go in one value, separated by a comma.
    argv.push_back("--certfile=" + d + "/server.pem," + d + "/server.key");
  }
  return argv;
}

TPureFtpdServer::~TPureFtpdServer() {
  process_.reset();
}

std::string TPureFtpdServer::SkipReason() {
  // pure-pw is checked first because the constructor needs it before the server starts; its reason
  // wins when both are missing.
  static const std::string reason = [] {
    const std::string pure_pw = UnpackedServerSkipReason(kPurePw, "--help");
    return pure_pw.empty() ? UnpackedServerSkipReason(kProgram, "--help") : pure_pw;
  }();
  return reason;
}

std::string TPureFtpdServer::TlsSkipReason() {
  const std::string reason = SkipReason();
  return reason.empty() ? OpenSslSkipReason() : reason;
}

std::string TPureFtpdServer::LogText() const {
  // transfer.log is the CLF log that --altlog names in Arguments.
  return ReadWholeFile(dir_.path() / "server.log") + ReadWholeFile(dir_.path() / "transfer.log");
}

}  // namespace quillmar::testing
