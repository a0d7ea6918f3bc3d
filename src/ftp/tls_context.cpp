#include "ftp/tls_context.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "ftp/channel_errors.h"
#include "ftp/tls_context_impl.h"

namespace quillmar {

namespace {

// The index of the ex-data slot that leads from an SSL_CTX back to its context.
int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Called for every session the server hands out, in TLS 1.3 also after the handshake and on
// data connections; the newest one is what the next data connection offers.
int OnNewSession(SSL* Ssl, SSL_SESSION* Session) {
  auto* impl =
      static_cast<TTlsContext::TImpl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(Ssl), ContextIndex()));
  if (impl)
    impl->KeepSession(Session);
  return 0;  // OpenSSL keeps its reference; the context holds a copy
}

// Whether Dir holds certificates under their subject hash ("1a2b3c4d.0"), as OpenSSL looks
// them up.
bool HasHashedCertificates(const char* Dir) {
  DIR* dir = ::opendir(Dir);
  if (!dir)
    return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() == 10 && name.substr(8) == ".0" &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The system's trust anchors. The hashed directory is read on demand, one certificate at a
// time; the bundle file would be parsed whole, some 25 ms of processor time on every
// connection. Without such a directory, or when the environment names other places, OpenSSL's
// defaults apply.
bool LoadSystemTrust(SSL_CTX* Ctx) {
  const bool overridden = std::getenv(X509_get_default_cert_file_env()) != nullptr ||
                          std::getenv(X509_get_default_cert_dir_env()) != nullptr;
  if (!overridden && HasHashedCertificates(X509_get_default_cert_dir()))
    return SSL_CTX_set_default_verify_dir(Ctx) == 1;
  return SSL_CTX_set_default_verify_paths(Ctx) == 1;
}

}  // namespace

// Each data connection gets a copy of its own. A TLS 1.3 client marks the session it resumed
// as spent once the handshake is done; on the kept session itself that would leave the next
// data connection without anything to offer, since a server such as ProFTPD sends no new
// ticket on an upload's connection, and it refuses a data connection that resumes nothing.
// The server decides whether a ticket may be used again; ProFTPD's may.
SSL_SESSION* TTlsContext::TImpl::TakeNewestSession() const {
  std::lock_guard lock(Mutex);
  return Newest ? SSL_SESSION_dup(Newest) : nullptr;
}

// A copy, not the connection's own session object: whatever OpenSSL later marks on that
// object (spent after a TLS 1.3 resumption, bad after a connection ended without close
// notify) does not reach the kept session.
void TTlsContext::TImpl::KeepSession(const SSL_SESSION* Session) {
  SSL_SESSION* copy = SSL_SESSION_dup(Session);
  if (!copy)
    return;
  std::lock_guard lock(Mutex);
  if (Newest)
    SSL_SESSION_free(Newest);
  Newest = copy;
}

std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty())
      text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("unbekannter Fehler") : text;
}

TTlsContext::TTlsContext(std::string ServerName, const std::string& CaFile)
    : impl_(std::make_unique<TImpl>()) {
  impl_->ServerName = std::move(ServerName);
  ERR_clear_error();
  impl_->Ctx = SSL_CTX_new(TLS_client_method());
  if (!impl_->Ctx)
    throw ESocketsError("TLS kann nicht eingerichtet werden: " + OpenSslErrors());
  SSL_CTX* ctx = impl_->Ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_ex_data(ctx, ContextIndex(), impl_.get());
  // Sessions are kept here, not in OpenSSL's cache: one context serves one server.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  // Writes retry with the same bytes from a buffer that may have moved, and return what went
  // out, as a socket send does.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The chain is checked during the handshake, but the decision comes afterwards, so that an
  // unverified certificate can still be shown and pinned.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  std::string ca_file = CaFile;
  if (ca_file.empty()) {
    if (const char* env = std::getenv("QUILLMAR_CA_FILE"))
      ca_file = env;
  }
  const bool loaded = ca_file.empty()
                          ? LoadSystemTrust(ctx)
                          : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) == 1;
  if (!loaded) {
    const std::string reason = OpenSslErrors();
    SSL_CTX_free(ctx);
    impl_->Ctx = nullptr;
    throw ESocketsError(ca_file.empty()
                            ? "Die Zertifizierungsstellen des Systems lassen sich nicht laden: " +
                                  reason
                            : "Die Zertifikatsdatei \u201E" + ca_file +
                                  "\u201C l\u00E4sst sich nicht laden: " + reason);
  }
}

TTlsContext::~TTlsContext() {
  if (impl_->Newest)
    SSL_SESSION_free(impl_->Newest);
  if (impl_->Ctx)
    SSL_CTX_free(impl_->Ctx);
}

const std::string& TTlsContext::ServerName() const {
  return impl_->ServerName;
}

void TTlsContext::SetAcceptedFingerprint(const std::string& Fingerprint) {
  std::lock_guard lock(impl_->Mutex);
  impl_->AcceptedFingerprint = Fingerprint;
}

std::string TTlsContext::AcceptedFingerprint() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->AcceptedFingerprint;
}

}  // namespace quillmar
