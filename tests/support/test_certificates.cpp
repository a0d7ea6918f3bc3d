/*
 * Makes TLS test certificates by running the openssl command-line tool through the shell: either
 * self-signed ones, or a throwaway CA and a server certificate that it signs. Every path and
 * subject goes through Quote, and any run that fails throws. Fingerprints are read back from
 * openssl's output and normalized to "SHA256:" plus lower-case hex. OpenSslSkipReason lets tests
 * skip when the tool is absent.
 */
#include "support/test_certificates.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// Single-quotes text for sh: each quote inside becomes '\'' (close, escaped quote, reopen), e.g.
// it's gives 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'')
      quoted += "'\\''";
    else
      quoted += ch;
  }
  return quoted + "'";
}

void Run(const std::string& command) {
  const std::string line = command + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

// Collects stdout only; if popen fails the result is empty, and CertificateFingerprint then throws
// because it finds no '='.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
      text += buffer;
    ::pclose(pipe);
  }
  return text;
}

// EC keys: made in milliseconds, where RSA keys take a noticeable part of a second.
const char* kKeyOptions = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

std::string OpenSslSkipReason() {
  // The static is computed on the first call only; later calls reuse it.
  static const std::string reason =
      std::system("openssl version >/dev/null 2>&1") == 0
          ? std::string()
          : std::string("the openssl command is missing (Debian package openssl)");
  return reason;
}

TCertificateFiles MakeSelfSignedCertificate(const fs::path& Dir, const std::string& Stem,
                                            const std::string& CommonName) {
  TCertificateFiles files{Dir / (Stem + ".pem"), Dir / (Stem + ".key"), {}};
  Run("openssl req -x509 " + std::string(kKeyOptions) + " -days 2 -subj " +
      Quote("/CN=" + CommonName) + " -addext " +
      Quote("subjectAltName=DNS:localhost,IP:127.0.0.1") + " -keyout " + Quote(files.Key.string()) +
      " -out " + Quote(files.Certificate.string()));
  files.Fingerprint = CertificateFingerprint(files.Certificate);
  return files;
}

TSignedCertificate MakeCaSignedCertificate(const fs::path& Dir,
                                           const std::string& SubjectAltNames) {
  TSignedCertificate made;
  made.CaCertificate = Dir / "ca.pem";
  const fs::path ca_key = Dir / "ca.key";
  // CA:TRUE and keyCertSign mark this certificate as allowed to sign others, which verifiers check
  // on the issuer.
  Run("openssl req -x509 " + std::string(kKeyOptions) +
      " -days 2 -subj '/CN=Quillmar Test CA' -addext basicConstraints=critical,CA:TRUE"
      " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
      Quote(ca_key.string()) + " -out " + Quote(made.CaCertificate.string()));
  TCertificateFiles& server = made.Server;
  server.Certificate = Dir / "server.pem";
  server.Key = Dir / "server.key";
  const fs::path request = Dir / "server.csr";
  const fs::path extensions = Dir / "server.ext";
  {
    std::ofstream out(extensions);
    out << "subjectAltName=" << SubjectAltNames << "\n";
  }
  // Makes the server key and a signing request; without -x509 no certificate comes out yet.
  Run("openssl req -new " + std::string(kKeyOptions) +
      " -subj '/CN=Quillmar Test Server' -keyout " + Quote(server.Key.string()) + " -out " +
      Quote(request.string()));
  // -CAcreateserial writes a serial file next to the CA when none exists yet.
  Run("openssl x509 -req -days 2 -in " + Quote(request.string()) + " -CA " +
      Quote(made.CaCertificate.string()) + " -CAkey " + Quote(ca_key.string()) +
      " -CAcreateserial -extfile " + Quote(extensions.string()) + " -out " +
      Quote(server.Certificate.string()));
  server.Fingerprint = CertificateFingerprint(server.Certificate);
  return made;
}

std::string CertificateFingerprint(const fs::path& Certificate) {
  // "sha256 Fingerprint=AB:CD:..." (the case of the label varies between versions).
  const std::string text =
      Output("openssl x509 -noout -fingerprint -sha256 -in " + Quote(Certificate.string()));
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos)
    throw std::runtime_error("no fingerprint for " + Certificate.string());
  std::string hex;
  // Keeps only the hex digits after '=', dropping colons and the line end, e.g. "sha256
  // Fingerprint=AB:CD" gives "abcd".
  for (char ch : text.substr(equals + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(ch)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return "SHA256:" + hex;
}

}  // namespace quillmar::testing
