#pragma once

#include <optional>
#include <string>

namespace quillmar {

// What the user is shown of a server's identity (a TLS certificate or an SSH host key) before
// trusting it.
struct TCertificateInfo {
  // An SSH host key's type as OpenSSH names it ("ssh-ed25519", "rsa-sha2-512"...); empty for a
  // TLS certificate. A host key has no subject, issuer or validity.
  std::string KeyType;
  std::string Subject;
  std::string Issuer;
  std::string ValidFrom;   // "YYYY-MM-DD HH:NN:SS" UTC
  std::string ValidUntil;  // "YYYY-MM-DD HH:NN:SS" UTC
  // A certificate: "SHA256:" and 64 lower-case hex digits of the DER certificate. A host key:
  // "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH prints it.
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
  // Asks for the passphrase of a private key file (SFTP). Nothing: the user gave none and the
  // key is not used. Callers that cannot ask give none.
  virtual std::optional<std::string> AskPassphrase(const std::string& KeyFile) {
    (void)KeyFile;
    return std::nullopt;
  }
};

}  // namespace quillmar
