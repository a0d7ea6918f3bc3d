#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "remote/remote_connection.h"
#include "remote/site_session.h"
#include "settings/profile_store.h"

namespace quillmar {

class TFtpSocket;
class TFtpUploader;
class TLogger;

// What an FTP connection is opened with.
struct TFtpOptions {
  // "host" or "host:port" (21 without one).
  std::string Server;
  std::string User;
  std::string Password;
  // Explicit TLS on the control and every data connection, never clear text. A certificate that
  // does not verify is accepted only when its fingerprint is PinnedFingerprint ("SHA256:" and
  // 64 lower-case hex digits).
  bool Tls = false;
  std::string PinnedFingerprint;
  // CA certificates to verify against instead of the system's; empty for those.
  std::string CaFile;
  bool Passive = false;
  // The profile's list type (kListType*): MLSD for "Genau", else LIST with its argument.
  std::uint8_t ListType = kListTypeNormal;
  // The clock test lists the test file alone instead of its directory.
  bool ListTestFileOnly = true;
  TSiteSession Session;
  // The local clock of the clock test; Now when empty.
  std::function<TDateTime()> Clock;
};

// FTP and FTPS behind TRemoteConnection. Every public call takes the session's cancel token as
// the calling thread's abort flag for its duration, so a cancel from any thread ends its waits
// (and those of an active-mode transfer worker) within one blocking slice. Errors leave as
// ERemoteError with their kind; the socket's own error types (ECertificateRejected,
// ELoginRefused, ...) stay intact where their kind is already right.
class TFtpConnection : public TRemoteConnection {
 public:
  explicit TFtpConnection(TFtpOptions Options);
  // The same over a socket the factory makes around the logger given, for a test that checks
  // what the socket is asked to do.
  using TSocketFactory =
      std::function<std::unique_ptr<TFtpSocket>(std::unique_ptr<TLogger> Logger)>;
  TFtpConnection(TFtpOptions Options, const TSocketFactory& MakeSocket);
  ~TFtpConnection() override;
  TFtpConnection(const TFtpConnection&) = delete;
  TFtpConnection& operator=(const TFtpConnection&) = delete;

  // Connects and logs in, asks for the server's extensions (FEAT, OPTS UTF8) and sets the data
  // connection mode. A certificate that is not trusted fails with ECertificateRejected.
  void Open();

  TRemoteCapabilities Capabilities() const override;
  bool Connected() const override;
  void Disconnect(bool Polite) noexcept override;

  // "Listung: <name>" in the log, the listing in full into the protocol file.
  TRemoteListing ListDir(const std::string& Path) override;
  TRemoteListing ListTree(const std::string& Path) override;

  void Download(const std::string& RemotePath, const std::string& LocalPath,
                std::int64_t ExpectedSize) override;
  void Upload(const TUploadJob& Job) override;
  void Rename(const std::string& From, const std::string& To) override;
  void DeleteFile(const std::string& Path) override;
  void MakeDir(const std::string& Path) override;
  // SITE CHMOD.
  void SetPermissions(const std::string& Path, int Mode) override;
  // MFMT, where FEAT offers it; refused otherwise.
  void SetTime(const std::string& Path, TDateTime LocalTime) override;
  TDateTime MeasureClockOffset(const std::string& TestPath) override;
  void SetProgress(TRemoteProgress Progress) override;
  // In passive mode the next Download or Upload asks for the following transfer's data port
  // in the same flight as its own end: a round trip less per file.
  void ExpectNext(const TNextTransfer& Next) override;

  // Whether the last clock test found that the server lists in UTC.
  bool ListsUtc() const override { return lists_utc_; }
  void AssumeListsUtc(bool Utc) override { lists_utc_ = Utc; }

 private:
  template <typename TFunc>
  auto Call(TFunc&& Func) -> decltype(Func());
  // A transfer call, which prepares the next transfer when one was announced.
  template <typename TFunc>
  void TransferCall(TFunc&& Func);
  // Rethrows the error being handled with the kind it has on this connection.
  [[noreturn]] void RaiseAsRemote(const std::exception& Error);
  bool CancelRequested() const;
  void Log(int Level, const std::string& Text);
  void Relogin();

  void RequireMachineListing();
  TRemoteListing ReadListing(const std::string& Path, bool Tree);
  void TakeEntries(std::string& Text, bool Tree, TRemoteListing& Listing);
  void TakeMachineEntries(const std::string& Text, TRemoteListing& Listing);

  TDateTime TestFileOffset(TDateTime T0, const std::string& TestPath, const std::string& TestName);
  bool ExactTestFileTime(const std::string& TestPath, const std::string& TestName,
                         TDateTime& Stamp);
  TDateTime LocalNow() const;

  TFtpOptions options_;
  std::unique_ptr<TFtpSocket> socket_;
  std::unique_ptr<TFtpUploader> uploader_;
  TRemoteProgress progress_;
  bool lists_utc_ = false;
  // ExpectNext announced a transfer after the next call.
  bool next_expected_ = false;
};

}  // namespace quillmar
