#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quillmar {

class TLogger;

// Where and as whom an SSH session logs in, and what it trusts.
struct TSshLogin {
  std::string Host;
  int Port = 22;
  std::string User;
  std::string Password;
  // A private key file; its passphrase, when it has one.
  std::string KeyFile;
  std::string KeyPassphrase;
  bool UseAgent = true;
  // The host key the user trusts: "SHA256:" and the base64 fingerprint as OpenSSH prints it.
  std::string PinnedHostKey;
  // OpenSSH's known_hosts file to trust; empty for the user's own (~/.ssh/known_hosts).
  std::string KnownHostsFile;
};

// The server's host key as the user is shown it.
struct THostKey {
  std::string Type;         // "ssh-ed25519", "ssh-rsa", ...
  std::string Fingerprint;  // "SHA256:" + base64 without padding
};

// Whether two host key fingerprints name the same key, whatever the spelling of the prefix or
// the base64 padding ("sha256:abc=" and "SHA256:abc").
bool SameHostKey(const std::string& A, const std::string& B);

// One non-blocking SSH session with an SFTP channel. Every wait polls the socket in slices of at
// most 50 ms and ends with ERemoteError Cancelled once the cancel token is set, or TimedOut when
// nothing arrives within the inactivity limit.
class TSshSession {
 public:
  TSshSession(const std::atomic<bool>* Cancel, std::chrono::milliseconds Timeout, TLogger* Logger);
  ~TSshSession();
  TSshSession(const TSshSession&) = delete;
  TSshSession& operator=(const TSshSession&) = delete;

  // Connects, checks the host key, logs in and opens the "sftp" subsystem.
  void Open(const TSshLogin& Login);
  const THostKey& HostKey() const { return host_key_; }
  bool Connected() const;
  void Close(bool Polite) noexcept;

  // Queues bytes for the channel; Pump sends what the window allows.
  void Send(const std::string& Bytes);
  // Sends what it can and appends what has arrived to In, without waiting. A lost connection
  // throws ConnectionLost.
  void Pump(std::string& In);
  // One slice of waiting for the socket.
  void WaitSlice();
  // Throws Cancelled once the cancel token is set, TimedOut once the inactivity limit passed.
  void CheckCancel();
  // The stream can no longer be trusted (a malformed reply): Connected() is false from now on.
  void Break() { broken_ = true; }
  // Something arrived: the inactivity limit starts again.
  void Touch();
  // While the object lives the cancel token is ignored and the inactivity limit is Limit: the
  // clean-up after a cancel or failure still runs, briefly.
  class TIgnoreCancel {
   public:
    TIgnoreCancel(TSshSession& Session, std::chrono::milliseconds Limit);
    ~TIgnoreCancel();

   private:
    TSshSession& session_;
    const std::atomic<bool>* saved_;
    std::chrono::milliseconds saved_timeout_;
  };
  bool CancelRequested() const { return cancel_ != nullptr && cancel_->load(); }
  // Marks the session broken and throws ConnectionLost with the library's error text.
  [[noreturn]] void Lost(const std::string& What);

 private:
  struct TImpl;
  void Connect(const TSshLogin& Login);
  void CheckHostKey(const TSshLogin& Login);
  void Authenticate(const TSshLogin& Login);
  void OpenChannel();
  template <typename TStep>
  int Repeat(TStep&& Step, int Again);
  void Log(int Level, const std::string& Text);

  std::unique_ptr<TImpl> impl_;
  const std::atomic<bool>* cancel_;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point last_activity_;
  TLogger* logger_;
  THostKey host_key_;
  std::string out_;
  std::unique_ptr<char[]> read_buffer_;
  // Bytes read since the receive window was last widened.
  std::uint32_t unwidened_ = 0;
  bool widened_ = false;
  bool broken_ = false;
};

}  // namespace quillmar
