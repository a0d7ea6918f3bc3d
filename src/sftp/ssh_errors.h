#pragma once

#include <string>
#include <utility>

#include "remote/remote_error.h"
#include "remote/server_identity.h"

namespace quillmar {

// The server's host key was not trusted. Unknown (neither pinned nor in known_hosts) may be asked
// about and pinned; Changed (differs from the pin or from known_hosts) must never be.
class EHostKeyRejected : public ERemoteError {
 public:
  EHostKeyRejected(const std::string& Message, const std::string& UserText, TCertificateInfo Key,
                   bool Changed)
      : ERemoteError(TRemoteErrorKind::IdentityRejected, Message, UserText),
        HostKey(std::move(Key)),
        Changed(Changed) {}
  bool ServerNotTrusted() const override { return true; }
  // KeyType and Fingerprint of the server's key; Problem; for a changed key the fingerprints it
  // was expected to have in PinnedFingerprint (empty when known_hosts names none readable).
  TCertificateInfo HostKey;
  bool Changed;
};

// The key file is encrypted and no passphrase was given (Wrong false), or the one given does not
// open it (Wrong true).
class EKeyPassphrase : public ERemoteError {
 public:
  EKeyPassphrase(const std::string& Message, const std::string& UserText, std::string File,
                 bool Wrong)
      : ERemoteError(TRemoteErrorKind::IdentityRejected, Message, UserText),
        KeyFile(std::move(File)),
        Wrong(Wrong) {}
  std::string KeyFile;
  bool Wrong;
};

}  // namespace quillmar
