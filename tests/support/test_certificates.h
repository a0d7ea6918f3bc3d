#pragma once

#include <filesystem>
#include <string>

namespace quillmar::testing {

// Certificates made with the openssl command for the TLS test servers.
struct TCertificateFiles {
  std::filesystem::path Certificate;
  std::filesystem::path Key;
  // "SHA256:" and 64 lower-case hex digits of the certificate.
  std::string Fingerprint;
};

// Empty when the openssl command is there, else why not (for GTEST_SKIP).
std::string OpenSslSkipReason();

// A self-signed certificate for CommonName, valid for "localhost" and 127.0.0.1, written as
// <Dir>/<Stem>.pem and <Dir>/<Stem>.key.
TCertificateFiles MakeSelfSignedCertificate(const std::filesystem::path& Dir,
                                            const std::string& Stem,
                                            const std::string& CommonName = "localhost");

// A test CA (<Dir>/ca.pem) and a server certificate signed by it for the names in
// SubjectAltNames ("DNS:localhost,IP:127.0.0.1").
struct TSignedCertificate {
  std::filesystem::path CaCertificate;
  TCertificateFiles Server;
};
TSignedCertificate MakeCaSignedCertificate(const std::filesystem::path& Dir,
                                           const std::string& SubjectAltNames);

// The fingerprint of a PEM certificate, in the form above.
std::string CertificateFingerprint(const std::filesystem::path& Certificate);

}  // namespace quillmar::testing
