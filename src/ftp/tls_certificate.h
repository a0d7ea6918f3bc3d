#pragma once

#include <string>
#include <utility>

#include "ftp/channel_errors.h"
#include "remote/server_identity.h"

namespace quillmar {

// The server's certificate neither verifies nor matches the pinned fingerprint. Raised after
// the TLS handshake and before USER is sent; the connection is closed.
class ECertificateRejected : public ESocketsError {
 public:
  ECertificateRejected(const std::string& Message, TCertificateInfo Info)
      : ESocketsError(Message, "", TRemoteErrorKind::IdentityRejected),
        Certificate(std::move(Info)) {}
  // True when a pinned fingerprint exists and differs: the certificate changed.
  bool Changed() const { return !Certificate.PinnedFingerprint.empty(); }
  bool ServerNotTrusted() const override { return true; }

  TCertificateInfo Certificate;
};

}  // namespace quillmar
