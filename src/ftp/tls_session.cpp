#include "ftp/tls_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>

#include "ftp/blocking.h"
#include "ftp/socket_errors.h"
#include "ftp/socket_library.h"
#include "ftp/tls_context.h"
#include "ftp/tls_context_impl.h"

namespace quillmar {

namespace {

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer has gone, and
// that signal ends the program. While a TLS step runs, the signal is held back in this thread
// and a SIGPIPE it caused is taken off again; the failed write reports EPIPE as usual.
class TNoSigPipe {
 public:
  TNoSigPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
  }
  ~TNoSigPipe() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  TNoSigPipe(const TNoSigPipe&) = delete;
  TNoSigPipe& operator=(const TNoSigPipe&) = delete;

 private:
  sigset_t previous_;
  bool was_pending_ = false;
};

bool IsUnexpectedEof(int SslError) {
  if (SslError == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0)
    return true;
  return SslError == SSL_ERROR_SSL &&
         ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

std::string NameText(const X509_NAME* Name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio)
    return {};
  X509_NAME_print_ex(bio, Name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length > 0 ? length : 0));
  BIO_free(bio);
  return text;
}

std::string TimeText(const ASN1_TIME* Time) {
  std::tm parts{};
  if (!Time || ASN1_TIME_to_tm(Time, &parts) != 1)
    return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string Fingerprint(const X509* Certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(Certificate, EVP_sha256(), digest, &length) != 1)
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text = "SHA256:";
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string VerifyProblem(long Result, const std::string& ServerName) {
  switch (Result) {
    case X509_V_OK:
      return {};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "Das Zertifikat ist selbst signiert und stammt von keiner vertrauensw\u00FCrdigen "
             "Zertifizierungsstelle.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "Der Aussteller des Zertifikats ist keine bekannte Zertifizierungsstelle.";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "Das Zertifikat ist abgelaufen.";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "Das Zertifikat ist noch nicht g\u00FCltig.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "Das Zertifikat gilt nicht f\u00FCr den Servernamen \u201E" + ServerName + "\u201C.";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "Das Zertifikat gilt nicht f\u00FCr die Adresse \u201E" + ServerName + "\u201C.";
    case X509_V_ERR_CERT_REVOKED:
      return "Das Zertifikat wurde widerrufen.";
    default:
      return std::string("Das Zertifikat l\u00E4sst sich nicht pr\u00FCfen: ") +
             X509_verify_cert_error_string(Result) + ".";
  }
}

bool IsIpAddress(const std::string& Name) {
  return InetAddr(Name) != kAddrNone;
}

}  // namespace

struct TTlsSession::TImpl {
  TTlsContext& Context;
  SSL* Ssl = nullptr;
  int Fd = -1;
  bool Data = false;
};

TTlsSession::TTlsSession(TTlsContext& Context, int Fd, bool DataConnection)
    : impl_(std::make_unique<TImpl>(TImpl{Context, nullptr, Fd, DataConnection})) {
  ERR_clear_error();
  SSL* ssl = SSL_new(Context.Impl().Ctx);
  if (!ssl)
    return;
  impl_->Ssl = ssl;
  SSL_set_fd(ssl, Fd);
  // TLS sends small records of its own (Finished, close notify) right behind data; with
  // Nagle's algorithm each such record waits for the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::string& name = Context.ServerName();
  if (IsIpAddress(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else if (!name.empty()) {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  if (DataConnection) {
    if (SSL_SESSION* session = Context.Impl().TakeNewestSession()) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
  }
}

TTlsSession::~TTlsSession() {
  if (!impl_->Ssl)
    return;
  // Freed without close notify, OpenSSL would mark the session as not resumable, and that
  // session is shared with every later data connection, which the server would then refuse.
  // Nothing is sent: a connection ended here did not end as it should.
  SSL_set_shutdown(impl_->Ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(impl_->Ssl);
}

std::int32_t TTlsSession::Fail(const std::string& What) {
  error_text_ = What;
  return kTlsFailure;
}

std::int32_t TTlsSession::WaitFor(int SslError) {
  if (SslError == SSL_ERROR_WANT_READ)
    return WaitForSocket(impl_->Fd, POLLIN);
  if (SslError == SSL_ERROR_WANT_WRITE)
    return WaitForSocket(impl_->Fd, POLLOUT);
  if (SslError == SSL_ERROR_SYSCALL && errno != 0)
    return WinsockErrorFromErrno(errno);
  return kTlsFailure;
}

std::int32_t TTlsSession::Handshake() {
  const TNoSigPipe no_sigpipe;
  if (!impl_->Ssl)
    return Fail("TLS kann nicht eingerichtet werden: " + OpenSslErrors());
  for (;;) {
    if (const std::int32_t code = CheckBlockingCall())
      return code;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(impl_->Ssl);
    if (result == 1)
      return 0;
    const int error = SSL_get_error(impl_->Ssl, result);
    if (IsUnexpectedEof(error))
      return Fail("Der Server hat die Verbindung w\u00E4hrend des TLS-Handshakes beendet.");
    const std::int32_t code = WaitFor(error);
    if (code == kTlsFailure)
      return Fail("Der TLS-Handshake ist fehlgeschlagen: " + OpenSslErrors());
    if (code != 0)
      return code;
  }
}

long TTlsSession::Send(const char* Buffer, std::size_t Count, std::int32_t& Error) {
  if (Count == 0)
    return 0;
  const TNoSigPipe no_sigpipe;
  for (;;) {
    if (const std::int32_t code = CheckBlockingCall()) {
      Error = code;
      return -1;
    }
    ERR_clear_error();
    errno = 0;
    const int sent = SSL_write(impl_->Ssl, Buffer, static_cast<int>(Count));
    if (sent > 0)
      return sent;
    const int error = SSL_get_error(impl_->Ssl, sent);
    std::int32_t code = WaitFor(error);
    if (code == kTlsFailure)
      code = Fail("TLS-Fehler beim Senden: " + OpenSslErrors());
    if (code != 0) {
      Error = code;
      return -1;
    }
  }
}

long TTlsSession::Receive(char* Buffer, std::size_t Size, std::int32_t& Error) {
  // Reading may send too: an alert, or the answer to the peer's close notify.
  const TNoSigPipe no_sigpipe;
  for (;;) {
    if (const std::int32_t code = CheckBlockingCall()) {
      Error = code;
      return -1;
    }
    ERR_clear_error();
    errno = 0;
    const int received = SSL_read(impl_->Ssl, Buffer, static_cast<int>(Size));
    if (received > 0)
      return Gather(Buffer, Size, received);
    const int error = SSL_get_error(impl_->Ssl, received);
    if (error == SSL_ERROR_ZERO_RETURN)
      return 0;
    if (IsUnexpectedEof(error)) {
      // Without close notify nobody can tell a complete transfer from a cut one. The control
      // connection carries its own ends (replies), so there it is only a closed connection.
      if (!impl_->Data)
        return 0;
      Error = Fail(
          "Die Datenverbindung wurde ohne TLS-Abschluss (close notify) beendet; die "
          "\u00DCbertragung "
          "ist unvollst\u00E4ndig.");
      return -1;
    }
    std::int32_t code = WaitFor(error);
    if (code == kTlsFailure)
      code = Fail("TLS-Fehler beim Empfangen: " + OpenSslErrors());
    if (code != 0) {
      Error = code;
      return -1;
    }
  }
}

// One SSL_read returns one record, and a server may send a record per listing line. What is
// already there without waiting is taken along, as one recv takes everything that arrived; an
// end or an error is left for the next call to report.
long TTlsSession::Gather(char* Buffer, std::size_t Size, long Received) {
  while (static_cast<std::size_t>(Received) < Size) {
    ERR_clear_error();
    const int more = SSL_read(impl_->Ssl, Buffer + Received, static_cast<int>(Size - Received));
    if (more <= 0) {
      ERR_clear_error();
      break;
    }
    Received += more;
  }
  return Received;
}

std::int32_t TTlsSession::Shutdown(std::chrono::milliseconds Wait) {
  const TNoSigPipe no_sigpipe;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_shutdown(impl_->Ssl);
    if (result >= 0)
      break;
    const int error = SSL_get_error(impl_->Ssl, result);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
      const std::int32_t code = WaitFor(error);
      return code == kTlsFailure ? Fail("TLS-Fehler beim Abschluss: " + OpenSslErrors()) : code;
    }
    if (const std::int32_t code = WaitFor(error))
      return code;
  }
  // The peer's close is awaited, so that the socket is not closed over unread bytes (a TLS 1.3
  // ticket, say): that would reset the connection and could cost the server the last block.
  TBlockingDeadline deadline(Wait);
  char scratch[4096];
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int received = SSL_read(impl_->Ssl, scratch, sizeof scratch);
    if (received > 0)
      continue;
    const int error = SSL_get_error(impl_->Ssl, received);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
      return 0;
    if (WaitFor(error) != 0)
      return 0;
  }
}

TCertificateInfo TTlsSession::PeerCertificate() const {
  TCertificateInfo info;
  const X509* certificate = impl_->Ssl ? SSL_get0_peer_certificate(impl_->Ssl) : nullptr;
  if (!certificate) {
    info.Problem = "Der Server hat kein Zertifikat gesendet.";
    return info;
  }
  info.Subject = NameText(X509_get_subject_name(certificate));
  info.Issuer = NameText(X509_get_issuer_name(certificate));
  info.ValidFrom = TimeText(X509_get0_notBefore(certificate));
  info.ValidUntil = TimeText(X509_get0_notAfter(certificate));
  info.Fingerprint = Fingerprint(certificate);
  info.Problem = VerifyProblem(SSL_get_verify_result(impl_->Ssl), impl_->Context.ServerName());
  return info;
}

std::string TTlsSession::Version() const {
  return impl_->Ssl ? SSL_get_version(impl_->Ssl) : "";
}

std::string TTlsSession::Cipher() const {
  const char* name = impl_->Ssl ? SSL_get_cipher_name(impl_->Ssl) : nullptr;
  return name ? name : "";
}

bool TTlsSession::Resumed() const {
  return impl_->Ssl && SSL_session_reused(impl_->Ssl) == 1;
}

}  // namespace quillmar
