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
  // Guarded by Mutex: a copy of the newest session that no connection uses (owned), and the
  // accepted certificate.
  SSL_SESSION* Newest = nullptr;
  std::string AcceptedFingerprint;

  // A copy of the newest session for one data connection to offer (the caller owns it), or
  // nullptr.
  SSL_SESSION* TakeNewestSession() const;
  // Keeps a copy of Session; the caller keeps its reference.
  void KeepSession(const SSL_SESSION* Session);
};

// The texts of OpenSSL's queued errors, which it empties; "unbekannter Fehler" when none.
std::string OpenSslErrors();

}  // namespace quillmar
