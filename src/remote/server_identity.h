#pragma once

#include <string>

namespace quillmar {

// What the user is shown of a server's identity (a TLS certificate; later an SSH host key)
// before trusting it.
struct TCertificateInfo {
  std::string Subject;
  std::string Issuer;
  std::string ValidFrom;   // "YYYY-MM-DD HH:NN:SS" UTC
  std::string ValidUntil;  // "YYYY-MM-DD HH:NN:SS" UTC
  // "SHA256:" and 64 lower-case hex digits of the DER certificate.
  std::string Fingerprint;
  // Why it was not accepted, in German; empty for a certificate that was accepted.
  std::string Problem;
  // The pinned fingerprint the certificate no longer matches; empty when none was pinned.
  std::string PinnedFingerprint;
};

// The questions a login may have to ask. The window asks with dialogs, the command line on the
// terminal, tests answer from a script. Called on the thread that logs in; a window answers on
// its own thread while the caller waits.
class TLoginQuestions {
 public:
  virtual ~TLoginQuestions() = default;
  // Asks whether to trust a server identity that did not verify or has changed; true pins it.
  // Callers that cannot ask refuse.
  virtual bool TrustCertificate(const TCertificateInfo& Certificate) {
    (void)Certificate;
    return false;
  }
};

}  // namespace quillmar
