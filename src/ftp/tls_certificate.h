#pragma once

#include <string>
#include <utility>

#include "ftp/channel_errors.h"

namespace quillmar {

// What the user is shown of a server certificate before trusting it.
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

// The server's certificate neither verifies nor matches the pinned fingerprint. Raised after
// the TLS handshake and before USER is sent; the connection is closed.
class ECertificateRejected : public ESocketsError {
 public:
  ECertificateRejected(const std::string& Message, TCertificateInfo Info)
      : ESocketsError(Message), Certificate(std::move(Info)) {}
  // True when a pinned fingerprint exists and differs: the certificate changed.
  bool Changed() const { return !Certificate.PinnedFingerprint.empty(); }

  TCertificateInfo Certificate;
};

}  // namespace quillmar
