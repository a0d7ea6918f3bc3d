#pragma once

#include <memory>
#include <string>

namespace quillmar {

// The client side of TLS for one FTP connection: the trust store, and the newest session the
// server handed out, so that every data connection resumes the control connection's session
// (servers such as vsftpd refuse a data connection that does not). Shared between the control
// connection and the worker of an active transfer; safe to use from both threads.
class TTlsContext {
 public:
  // ServerName is what the certificate must name: a host name, or an IPv4 address checked as
  // an address. CaFile replaces the system's CA store when not empty; when it is empty, the
  // environment variable QUILLMAR_CA_FILE does, if set. Raises ESocketsError when the store
  // cannot be loaded.
  TTlsContext(std::string ServerName, const std::string& CaFile);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  const std::string& ServerName() const;
  // The fingerprint of the certificate accepted on the control connection; a data connection
  // must show the same certificate.
  void SetAcceptedFingerprint(const std::string& Fingerprint);
  std::string AcceptedFingerprint() const;

  struct TImpl;
  TImpl& Impl() { return *impl_; }

 private:
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quillmar
