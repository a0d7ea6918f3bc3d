#pragma once

// Inside the ftp library only: the OpenSSL objects behind TTlsContext.

#include <openssl/ssl.h>

#include <mutex>
#include <string>

#include "ftp/tls_context.h"

namespace quillmar {

struct TTlsContext::TImpl {
  SSL_CTX* Ctx = nullptr;
  std::string ServerName;
  mutable std::mutex Mutex;
  // Guarded by Mutex: the newest session (owned reference) and the accepted certificate.
  SSL_SESSION* Newest = nullptr;
  std::string AcceptedFingerprint;

  // The newest session with a reference for the caller, or nullptr.
  SSL_SESSION* TakeNewestSession() const;
  void KeepSession(SSL_SESSION* Session);
};

// The texts of OpenSSL's queued errors, which it empties; "unbekannter Fehler" when none.
std::string OpenSslErrors();

}  // namespace quillmar
