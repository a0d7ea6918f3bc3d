/*
 * Implements the remote-connection operations over SFTP. Open parses the server string, opens an
 * SSH session, starts the channel on it and notes whether posix renames are offered. Each public
 * operation runs its requests inside Guard, which checks the connection and turns every failure
 * into ERemoteError. After a cancel, a timeout or a lost connection, Guard also breaks the
 * session. Helpers build a request under a fresh id and then either Call it for a status or wait
 * for a handle or attributes.
 */
#include "sftp/sftp_connection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "log/in_out_error.h"
#include "log/logger.h"
#include "remote/local_file.h"
#include "remote/remote_error.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_names.h"
#include "sftp/ssh_session.h"

namespace quillmar {
namespace {

std::string Quoted(const std::string& path) {
  return "\u201E" + path + "\u201C";
}

}  // namespace

bool SftpCarriesTime(std::int64_t UnixSeconds) {
  // SFTP carries times as unsigned 32-bit seconds: -1 is refused, 4294967295 accepted.
  return UnixSeconds >= 0 && UnixSeconds <= std::int64_t{UINT32_MAX};
}

namespace {

// "host", "host:port", "[v6]" or "[v6]:port".
void SplitServer(const std::string& server, std::string& host, int& port) {
  // Defaults to the whole string as host and port 22; port_text "x" marks a malformed bracket form
  // so the check below rejects it.
  host = server;
  port = 22;
  std::string port_text;
  // "[::1]:2222" gives host "::1" and port 2222, "[::1]" keeps 22, and "[::1" or "[::1]x" is
  // refused.
  if (!server.empty() && server.front() == '[') {
    const std::size_t close = server.find(']');
    if (close == std::string::npos)
      port_text = "x";
    else {
      host = server.substr(1, close - 1);
      if (close + 1 < server.size()) {
        port_text = server[close + 1] == ':' ? server.substr(close + 2) : "x";
      }
    }
  } else if (const std::size_t colon = server.find(':');
             colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
    // Split only at a single colon, so a bare "::1" stays the host with port 22; "host:" also
    // keeps 22, since its port text is empty.
    host = server.substr(0, colon);
    port_text = server.substr(colon + 1);
  }
  if (!port_text.empty()) {
    int value = 0;
    // At most five digits keeps value within int; "0" and "65536" fail the range check.
    bool valid = port_text.size() <= 5;
    for (char c : port_text) {
      valid = valid && c >= '0' && c <= '9';
      value = value * 10 + (c - '0');
    }
    if (!valid || value < 1 || value > 65535)
      throw ERemoteError(TRemoteErrorKind::Refused, "Invalid port: " + server,
                         "Ung\u00FCltige Serverangabe: " + Quoted(server));
    port = value;
  }
  // ":22" or "[]" leaves no host and is refused.
  if (host.empty())
    throw ERemoteError(TRemoteErrorKind::Refused, "No host: " + server,
                       "Ung\u00FCltige Serverangabe: " + Quoted(server));
}

}  // namespace

TSftpConnection::TSftpConnection(TSftpOptions Options) : options_(std::move(Options)) {}

TSftpConnection::~TSftpConnection() {
  // Passes false, so destruction never asks for a polite close.
  Disconnect(false);
}

void TSftpConnection::Guard(const std::function<void()>& Body) {
  try {
    // A call after a break or before Open fails here as ConnectionLost without sending anything.
    if (!session_ || !channel_ || !session_->Connected())
      throw ERemoteError(TRemoteErrorKind::ConnectionLost, "SFTP: not connected",
                         "Keine Verbindung zum Server.");
    Body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ERemoteError& error) {
    const bool cancelled = session_ && session_->CancelRequested();
    // Replies of requests given up on may still come, or the server stopped answering, or its
    // replies cannot be trusted: the connection is not used again.
    if (session_ && (cancelled || error.Kind() == TRemoteErrorKind::Cancelled ||
                     error.Kind() == TRemoteErrorKind::TimedOut ||
                     error.Kind() == TRemoteErrorKind::ConnectionLost))
      session_->Break();
    // Once cancellation was requested, any other kind is reported as Cancelled, after the session
    // was broken above.
    if (error.Kind() != TRemoteErrorKind::Cancelled && cancelled)
      throw ERemoteError(TRemoteErrorKind::Cancelled, "SSH: Interrupted", "Abgebrochen");
    throw;
  } catch (const EInOutError& error) {
    throw ERemoteError(TRemoteErrorKind::Local, error.what(), error.what());
  } catch (const std::exception& error) {
    throw ERemoteError(TRemoteErrorKind::Refused, error.what(), error.what());
  }
}

void TSftpConnection::Log(int Level, const std::string& Text) {
  if (options_.Session.Logger != nullptr)
    options_.Session.Logger->Log(Level, Text);
}

void TSftpConnection::Open() {
  TSshLogin login;
  // The server string is parsed before any session exists, so a malformed one fails without
  // network traffic.
  SplitServer(options_.Server, login.Host, login.Port);
  login.User = options_.User;
  login.Password = options_.Password;
  login.KeyFile = options_.KeyFile;
  login.KeyPassphrase = options_.KeyPassphrase;
  login.UseAgent = options_.UseAgent;
  login.PinnedHostKey = options_.PinnedHostKey;
  login.KnownHostsFile = options_.KnownHostsFile;
  session_ = std::make_unique<TSshSession>(options_.Session.Cancel, options_.Timeout,
                                           options_.Session.Logger);
  session_->Open(login);
  channel_ = std::make_unique<TSftpChannel>(*session_);
  // Waits for the server's version packet, whose extension list decides posix_rename_.
  channel_->Init();
  posix_rename_ = channel_->HasExtension(kSftpPosixRename);
  Log(llInfo, std::string("SFTP gestartet") +
                  (posix_rename_ ? " (Umbenennen \u00FCber bestehende Dateien m\u00F6glich)" : ""));
}

std::string TSftpConnection::HostKeyType() const {
  return session_ ? session_->HostKey().Type : std::string();
}

std::string TSftpConnection::HostKeyFingerprint() const {
  return session_ ? session_->HostKey().Fingerprint : std::string();
}

TRemoteCapabilities TSftpConnection::Capabilities() const {
  TRemoteCapabilities capabilities;
  capabilities.ExactTimes = true;
  capabilities.RenameOverExisting = posix_rename_;
  capabilities.SetTime = true;
  capabilities.SetPermissions = true;
  capabilities.ExactListingOffered = true;
  capabilities.ClockSource = "SFTP";
  return capabilities;
}

bool TSftpConnection::Connected() const {
  return session_ && channel_ && session_->Connected();
}

void TSftpConnection::Disconnect(bool Polite) noexcept {
  expected_.reset();
  DropPrepared();
  // A cancelled session is closed without the polite step even when Polite is asked for.
  if (session_)
    session_->Close(Polite && !session_->CancelRequested());
}

std::string TSftpConnection::OpenHandle(const std::string& Path, std::uint32_t Flags,
                                        const std::string& Action) {
  const std::uint32_t id = channel_->NewId();
  // Attrs(0, 0, 0) sets no attribute flags.
  return channel_->CallForHandle(
      TSftpWriter(sftp::kOpen, id).Str(Path).U32(Flags).Attrs(0, 0, 0).Finish(), id, Action, Path);
}

void TSftpConnection::CloseHandle(const std::string& Handle, const std::string& Path) {
  const std::uint32_t id = channel_->NewId();
  channel_->Call(TSftpWriter(sftp::kClose, id).Str(Handle).Finish(), id, "das Schlie\u00DFen",
                 Path);
}

TSftpAttrs TSftpConnection::StatOf(const std::string& Path, bool FollowLinks) {
  const std::uint32_t id = channel_->NewId();
  // STAT follows symbolic links, LSTAT reports the link itself; any reply other than attributes
  // goes to Raise, which throws.
  channel_->Send(TSftpWriter(FollowLinks ? sftp::kStat : sftp::kLstat, id).Str(Path).Finish());
  const TSftpReply reply = channel_->Wait(id);
  if (reply.Type != sftp::kAttrs)
    channel_->Raise(reply, "das Lesen der Eigenschaften", Path);
  TSftpReader reader(reply.Body);
  return reader.Attrs();
}

void TSftpConnection::SetAttrs(const std::string& Path, std::uint32_t Flags, std::uint32_t Mode,
                               std::int64_t Time) {
  // Checked before sending, so a time out of range never reaches the server truncated.
  if ((Flags & sftp::kAttrTimes) != 0 && !SftpCarriesTime(Time)) {
    throw ERemoteError(TRemoteErrorKind::Refused,
                       "SFTP: time " + std::to_string(Time) + " beyond 32 bits: " + Path,
                       "Die \u00C4nderungszeit von " + Quoted(Path) +
                           " l\u00E4sst sich \u00FCber SFTP nicht setzen: SFTP kennt nur Zeiten "
                           "von 1970 bis 2106.");
  }
  const std::uint32_t id = channel_->NewId();
  // Mode & 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits: 0100644 becomes 0644. Time is cast only after the range check.
  channel_->Call(TSftpWriter(sftp::kSetstat, id)
                     .Str(Path)
                     .Attrs(Flags, Mode & 07777, static_cast<std::uint32_t>(Time))
                     .Finish(),
                 id,
                 (Flags & sftp::kAttrTimes) != 0 ? "das Setzen der \u00C4nderungszeit"
                                                 : "das Setzen der Rechte",
                 Path);
}

// In one step where the server offers it; plain SFTP renames refuse an existing target.
void TSftpConnection::RenameOnto(const std::string& From, const std::string& To) {
  const std::uint32_t id = channel_->NewId();
  // With the extension, the request is an extended one that names the extension first, followed by
  // the same from and to paths as a plain rename.
  TSftpWriter request = posix_rename_ ? TSftpWriter(sftp::kExtended, id).Str(kSftpPosixRename)
                                      : TSftpWriter(sftp::kRename, id);
  channel_->Call(request.Str(From).Str(To).Finish(), id, "das Umbenennen", From);
}

void TSftpConnection::Rename(const std::string& From, const std::string& To) {
  Guard([&] { RenameOnto(From, To); });
}

void TSftpConnection::DeleteFile(const std::string& Path) {
  Guard([&] {
    const std::uint32_t id = channel_->NewId();
    channel_->Call(TSftpWriter(sftp::kRemove, id).Str(Path).Finish(), id, "das L\u00F6schen", Path);
  });
}

void TSftpConnection::MakeDir(const std::string& Path) {
  Guard([&] {
    const std::uint32_t id = channel_->NewId();
    channel_->Call(TSftpWriter(sftp::kMkdir, id).Str(Path).Attrs(0, 0, 0).Finish(), id,
                   "das Anlegen", Path);
  });
}

void TSftpConnection::SetPermissions(const std::string& Path, int Mode) {
  // Time 0 goes unchecked, since only the permissions flag is set.
  Guard([&] { SetAttrs(Path, sftp::kAttrPermissions, static_cast<std::uint32_t>(Mode), 0); });
}

void TSftpConnection::SetTime(const std::string& Path, TDateTime LocalTime) {
  // Converted seconds outside SftpCarriesTime are refused in SetAttrs before anything is sent.
  Guard([&] { SetAttrs(Path, sftp::kAttrTimes, 0, LocalDateTimeToUnix(LocalTime)); });
}

void TSftpConnection::SetProgress(TRemoteProgress Progress) {
  progress_ = std::move(Progress);
}

TDateTime TSftpConnection::MeasureClockOffset(const std::string& TestPath) {
  (void)TestPath;
  // Reports an offset of 0 without contacting the server; TestPath is not used.
  return 0;
}

}  // namespace quillmar
