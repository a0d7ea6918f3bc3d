#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "remote/remote_connection.h"
#include "remote/site_session.h"

namespace quillmar {

class TDownloadFile;
class TSftpChannel;
class TSourceFile;
class TSshSession;
struct TSftpAttrs;
struct TSftpName;

// Whether SFTP can set a file to this time: its times are seconds since 1970 in 32 bits.
bool SftpCarriesTime(std::int64_t UnixSeconds);

// What an SFTP connection is opened with.
struct TSftpOptions {
  // "host" or "host:port" (22 without one); "[::1]:2222" for an IPv6 address with a port.
  std::string Server;
  std::string User;
  // Tried after the agent and the key file; empty: not tried.
  std::string Password;
  // A private key file, and its passphrase when it has one.
  std::string KeyFile;
  std::string KeyPassphrase;
  bool UseAgent = true;
  // The trusted host key ("SHA256:" + base64); empty: the user's known_hosts decides.
  std::string PinnedHostKey;
  // known_hosts to read instead of ~/.ssh/known_hosts; empty for that one.
  std::string KnownHostsFile;
  // How long the server may stay silent while the connection waits for it.
  std::chrono::milliseconds Timeout{std::chrono::seconds(60)};
  TSiteSession Session;
};

// SFTP behind TRemoteConnection. Times are exact to the second in UTC, so there is no clock
// test; uploads go to a temporary name that takes the target's place only when complete. A
// call ended by the cancel token, the inactivity limit or a lost connection leaves the
// connection closed (Connected() false): replies to requests given up on could still come.
class TSftpConnection : public TRemoteConnection {
 public:
  explicit TSftpConnection(TSftpOptions Options);
  ~TSftpConnection() override;
  TSftpConnection(const TSftpConnection&) = delete;
  TSftpConnection& operator=(const TSftpConnection&) = delete;

  // Connects, checks the host key, logs in and starts SFTP. A host key that is neither pinned
  // nor in known_hosts, or that differs from either, fails with IdentityRejected.
  void Open();
  // The server's host key type and fingerprint, once Open got as far as seeing it.
  std::string HostKeyType() const;
  std::string HostKeyFingerprint() const;

  TRemoteCapabilities Capabilities() const override;
  bool Connected() const override;
  void Disconnect(bool Polite) noexcept override;

  // Symbolic links are listed as what they point to; a link that points nowhere is left out. A
  // directory that lies inside itself (reached through a link back to a directory on the way to
  // it) is refused with Refused, as is a listing beyond 500,000 names or 64 MiB.
  TRemoteListing ListDir(const std::string& Path) override;
  TRemoteListing ListTree(const std::string& Path) override;
  // The remote file's time is set on the local copy.
  void Download(const std::string& RemotePath, const std::string& LocalPath,
                std::int64_t ExpectedSize) override;
  // The local file's time is set on the remote copy, the old file's permissions are kept.
  void Upload(const TUploadJob& Job) override;
  void Rename(const std::string& From, const std::string& To) override;
  void DeleteFile(const std::string& Path) override;
  void MakeDir(const std::string& Path) override;
  void SetPermissions(const std::string& Path, int Mode) override;
  // SFTP carries times from 1970 to 2106 only: any other is refused, never wrapped round.
  void SetTime(const std::string& Path, TDateTime LocalTime) override;
  TDateTime MeasureClockOffset(const std::string& TestPath) override;
  // An atomic upload named here is opened under its temporary name with the end of the next
  // upload, and the Upload of that job writes into it: a round trip less per file.
  void ExpectNext(const TNextTransfer& Next) override;
  void SetProgress(TRemoteProgress Progress) override;

 private:
  // Runs Body with every failure turned into ERemoteError of the right kind.
  void Guard(const std::function<void()>& Body);
  void Log(int Level, const std::string& Text);

  std::string OpenHandle(const std::string& Path, std::uint32_t Flags, const std::string& Action);
  void CloseHandle(const std::string& Handle, const std::string& Path);
  TSftpAttrs StatOf(const std::string& Path, bool FollowLinks);
  void SetAttrs(const std::string& Path, std::uint32_t Flags, std::uint32_t Mode,
                std::int64_t Time);
  std::uint32_t AskRealPath(const std::string& Path);
  // The resolved path of an answer to AskRealPath; nullopt when the server could not resolve it.
  std::optional<std::string> TakeRealPath(std::uint32_t Id);
  void RememberRealPath(const std::string& Path, const std::string& Real);
  void CheckLoop(const std::string& Path, const std::string& Real);
  void ReadNames(const std::string& Handle, const std::string& Path, std::vector<TSftpName>& Names,
                 std::string& Text);
  void FollowLinks(const std::string& Dir, std::vector<TSftpName>& Links);
  void RenameOnto(const std::string& From, const std::string& To);
  void ReadInto(const std::string& Handle, const std::string& RemotePath, TDownloadFile& File);
  // Attributes an upload gives the new file.
  struct TNewAttrs {
    std::uint32_t Flags = 0;
    std::uint32_t Mode = 0;
    std::int64_t Time = 0;
  };
  // The requests that end an upload, sent but not yet answered (0: none).
  struct TFinish {
    std::uint32_t AttrsId = 0;
    std::uint32_t CloseId = 0;
  };
  // Calls AllSent once the last write is sent, before its answer is awaited.
  void WriteFrom(const std::string& Handle, const std::string& RemotePath, TSourceFile& File,
                 const std::function<void()>& AllSent);
  TNewAttrs UploadAttrs(const TUploadJob& Job, const std::string& Written, std::int64_t Modified);
  TFinish SendFinish(const std::string& Handle, const TNewAttrs& Attrs);
  void AwaitFinish(const std::string& Written, const TNewAttrs& Attrs, TFinish& Finish);
  void PlaceUpload(const TUploadJob& Job, const std::string& Written);
  // An upload's file on the server: where it is written, and its handle once open.
  struct TOpenUpload {
    std::string Written;
    std::string Handle;
  };
  // The open of the upload expected next, sent with the end of this one (Id 0: none sent, or
  // its answer read).
  struct TNextOpen {
    TUploadJob Job;
    std::string Written;
    std::uint32_t Id = 0;
  };
  TNextOpen SendNextOpen(const std::optional<TUploadJob>& Next, const TUploadJob& Current);
  // Reads the answer to the open; a handle becomes prepared_, a refusal is forgotten: the
  // upload opens again and reports what is wrong.
  void TakeNextOpen(TNextOpen& Next);
  // The upload opened ahead for Job, if it is that one; one opened for another is removed.
  std::optional<TOpenUpload> TakePrepared(const TUploadJob& Job);
  // Closes and removes the upload opened ahead, if any; never throws.
  void DropPrepared() noexcept;
  // What a failed or given-up upload left: handles to close, temporary names to remove, opens
  // whose answer is still to come.
  struct TLeftovers {
    std::vector<std::string> Handles;
    std::vector<std::string> Paths;
    std::vector<TNextOpen> Opens;
  };
  // Removes it all in one flight, even after a cancel; a name that stays is logged.
  void RemoveLeftovers(const TLeftovers& Leftovers, std::chrono::milliseconds Limit);

  TSftpOptions options_;
  std::unique_ptr<TSshSession> session_;
  std::unique_ptr<TSftpChannel> channel_;
  TRemoteProgress progress_;
  bool posix_rename_ = false;
  // The resolved place of each directory listed or passed on the way, by normalized path.
  std::map<std::string, std::string> real_paths_;
  // The atomic upload the engine said comes after the next call.
  std::optional<TUploadJob> expected_;
  // That upload, opened ahead: its job and its open temporary file.
  std::optional<std::pair<TUploadJob, TOpenUpload>> prepared_;
};

}  // namespace quillmar
