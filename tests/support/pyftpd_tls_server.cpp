/*
 * Runs a pyftpdlib TLS script under the system Python as a child process. The root, user,
 * password, and the paths of a CA-signed certificate and key are passed as arguments. The
 * constructor makes the certificates before the start, because the script receives their paths. It
 * then waits for the child to report its port. SkipReason checks the interpreter, both Python
 * modules and openssl.
 */
#include "support/pyftpd_tls_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quillmar::testing {
namespace {

// The system's interpreter, which has pyftpdlib and python3-openssl.
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

TPyftpdTlsServer::TPyftpdTlsServer() : dir_("quillmar-pyftpd-tls") {
  user_ = "quillmar";
  password_ = "pyftpd-tls-secret";
  wrong_password_ = password_ + "-wrong";
  root_ = dir_.path() / "root";
  std::filesystem::create_directory(root_);
  certificates_ = MakeCaSignedCertificate(dir_.path(), "DNS:localhost");

  process_ = std::make_unique<TChildProcess>(
      std::vector<std::string>{
          kPython, std::string(QUILLMAR_TEST_SUPPORT_DIR) + "/pyftpd_tls_server.py", root_.string(),
          user_, password_, certificates_.Server.Certificate.string(),
          certificates_.Server.Key.string()},
      (dir_.path() / "server.log").string(), true);
  // Waits up to 20 seconds; 0 means no port was reported, and the log goes into the exception.
  const int port = process_->ReadPort(std::chrono::seconds(20));
  if (port == 0) {
    process_->Stop();
    throw std::runtime_error("pyftpdlib with TLS did not start: " + LogText());
  }
  port_ = port;
}

TPyftpdTlsServer::~TPyftpdTlsServer() {
  process_.reset();
}

std::string TPyftpdTlsServer::SkipReason() {
  static const std::string reason = [] {
    if (access(kPython, X_OK) != 0)
      return std::string(kPython) + " is missing";
    const std::string probe =
        std::string(kPython) + " -c 'import pyftpdlib, OpenSSL' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      return std::string("python3-pyftpdlib or python3-openssl is not installed for ") + kPython;
    // The last check; an empty result means the server can run.
    return OpenSslSkipReason();
  }();
  return reason;
}

std::string TPyftpdTlsServer::LogText() const {
  return ReadWholeFile(dir_.path() / "server.log");
}

}  // namespace quillmar::testing
