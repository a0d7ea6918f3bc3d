#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ftp/tls_certificate.h"

namespace quillmar {

class TTlsContext;

// The error code of a TLS failure (a broken handshake, a record that does not decrypt, a
// connection that ended without close notify where one is owed); ErrorText() says what happened.
inline constexpr std::int32_t kTlsFailure = -2;
// How long an upload waits for the server's close after its own close notify.
inline constexpr std::chrono::milliseconds kTlsCloseWait{5000};

// The TLS client on one connected, non-blocking socket. Every wait goes through the blocking
// model (WaitForSocket): it runs the hook, honours the inactivity limit and fails with 10004
// when cancelled. The socket itself stays with the caller.
class TTlsSession {
 public:
  // A data connection resumes the context's newest session and must end with close notify.
  TTlsSession(TTlsContext& Context, int Fd, bool DataConnection);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // 0 when the handshake is done, else a socket error code or kTlsFailure.
  std::int32_t Handshake();
  // As the socket calls: the count moved; 0 when the peer has closed with close notify (and
  // on the control connection also without); -1 with the code in Error.
  long Send(const char* Buffer, std::size_t Count, std::int32_t& Error);
  long Receive(char* Buffer, std::size_t Size, std::int32_t& Error);
  // Sends close notify, then waits at most Wait for the peer's close (its close notify or the
  // end of the connection). 0 when close notify went out, else the code.
  std::int32_t Shutdown(std::chrono::milliseconds Wait);

  // The server's certificate; Problem says why it does not verify, empty when it does.
  TCertificateInfo PeerCertificate() const;
  std::string Version() const;
  std::string Cipher() const;
  bool Resumed() const;
  const std::string& ErrorText() const { return error_text_; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  std::string error_text_;
  // Waits for the socket after an SSL call that wants to read or write; 0 or the code.
  std::int32_t WaitFor(int SslError);
  std::int32_t Fail(const std::string& What);
  long Gather(char* Buffer, std::size_t Size, long Received);
};

}  // namespace quillmar
