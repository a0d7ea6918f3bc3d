// Downloads and uploads: many read or write requests under way at once, so that the round trip
// does not set the pace.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

#include "log/logger.h"
#include "remote/local_file.h"
#include "remote/remote_error.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_names.h"
#include "sftp/ssh_session.h"

namespace quillmar {
namespace {

constexpr std::uint32_t kChunk = 32 * 1024;
constexpr std::size_t kInFlight = 64;
// The clean-up after a failure gets this long; after a cancel, the user waits for it.
constexpr std::chrono::seconds kCleanupLimit{5};
constexpr std::chrono::milliseconds kCancelCleanupLimit{500};

struct TPendingRequest {
  std::uint32_t Id;
  std::uint64_t Offset;
  std::uint32_t Length;
};

void ForgetAll(TSftpChannel& channel, std::deque<TPendingRequest>& pending) {
  for (const TPendingRequest& request : pending)
    channel.Forget(request.Id);
  pending.clear();
}

std::int64_t LocalModified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    RaiseFileError(path, errno);
  return static_cast<std::int64_t>(st.st_mtime);
}

void SetLocalModified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    RaiseFileError(path, errno);
}

}  // namespace

void TSftpConnection::Download(const std::string& RemotePath, const std::string& LocalPath,
                               std::int64_t ExpectedSize) {
  Guard([&] {
    const std::string handle = OpenHandle(RemotePath, sftp::kOpenRead, "das Lesen");
    std::uint32_t mtime = 0;
    bool has_time = false;
    TDownloadFile file(LocalPath);
    try {
      const std::uint32_t id = channel_->NewId();
      channel_->Send(TSftpWriter(sftp::kFstat, id).Str(handle).Finish());
      const TSftpReply reply = channel_->Wait(id);
      if (reply.Type != sftp::kAttrs)
        channel_->Raise(reply, "das Lesen der Eigenschaften", RemotePath);
      TSftpReader reader(reply.Body);
      const TSftpAttrs attrs = reader.Attrs();
      has_time = attrs.HasTime();
      mtime = attrs.Mtime;
      ReadInto(handle, RemotePath, file);
    } catch (...) {
      if (Connected())
        channel_->CloseQuietly(handle);
      throw;
    }
    CloseHandle(handle, RemotePath);
    // The listed size decides: a short (or overlong) copy never takes the old file's place.
    if (ExpectedSize >= 0 && file.BytesWritten() != ExpectedSize) {
      throw ERemoteError(
          TRemoteErrorKind::Refused,
          "Incomplete transfer: " + std::to_string(file.BytesWritten()) + " of " +
              std::to_string(ExpectedSize) + " bytes: " + RemotePath,
          "Unvollst\u00E4ndige \u00DCbertragung: " + std::to_string(file.BytesWritten()) + " von " +
              std::to_string(ExpectedSize) + " Bytes empfangen: " + RemotePath);
    }
    if (has_time)
      SetLocalModified(file.TemporaryName(), mtime);
    file.Commit();
  });
}

void TSftpConnection::ReadInto(const std::string& Handle, const std::string& RemotePath,
                               TDownloadFile& File) {
  std::deque<TPendingRequest> pending;
  std::uint64_t next = 0;
  bool eof = false;
  try {
    for (;;) {
      while (!eof && pending.size() < kInFlight) {
        const std::uint32_t id = channel_->NewId();
        channel_->Send(TSftpWriter(sftp::kRead, id).Str(Handle).U64(next).U32(kChunk).Finish());
        pending.push_back({id, next, kChunk});
        next += kChunk;
      }
      if (pending.empty())
        return;
      const TPendingRequest request = pending.front();
      pending.pop_front();
      const TSftpReply reply = channel_->Wait(request.Id);
      if (reply.Type == sftp::kStatus && StatusCode(reply) == sftp::kEof) {
        eof = true;
        ForgetAll(*channel_, pending);
        continue;
      }
      if (reply.Type != sftp::kData)
        channel_->Raise(reply, "das Lesen", RemotePath);
      TSftpReader reader(reply.Body);
      const std::string_view data = reader.Str();
      if (data.size() > request.Length) {
        session_->Break();
        throw ERemoteError(TRemoteErrorKind::ConnectionLost, "SFTP: more data than asked for",
                           "Der Server hat mehr Daten geschickt als angefordert.");
      }
      File.Write(data.data(), data.size());
      if (progress_)
        progress_(File.BytesWritten());
      // A short read: the requests after it start at the wrong place and are asked again.
      if (data.size() < request.Length) {
        ForgetAll(*channel_, pending);
        next = request.Offset + data.size();
        eof = data.empty();
      }
    }
  } catch (...) {
    ForgetAll(*channel_, pending);
    throw;
  }
}

void TSftpConnection::Upload(const TUploadJob& Job) {
  Guard([&] {
    const std::int64_t modified = LocalModified(Job.LocalPath);
    TSourceFile source(Job.LocalPath);
    const std::string written = Job.Atomic ? Job.RemoteDir + SftpTemporaryName() : Job.Target();
    const std::uint32_t flags =
        sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate |
        (Job.Atomic ? static_cast<std::uint32_t>(sftp::kOpenExclusive) : 0u);
    const std::string handle = OpenHandle(written, flags, "das Schreiben");
    bool open = true;
    try {
      WriteFrom(handle, written, source);
      open = false;
      CloseHandle(handle, written);
      if (Job.Atomic) {
        CarryAttributes(Job, written, modified);
        PlaceUpload(Job, written);
      } else {
        // Written in place: the file kept its permissions.
        SetUploadAttrs(written, sftp::kAttrTimes, 0, modified);
      }
    } catch (...) {
      if (open && Connected())
        channel_->CloseQuietly(handle);
      if (Job.Atomic)
        RemoveLeftover(written, session_->CancelRequested() ? kCancelCleanupLimit : kCleanupLimit);
      throw;
    }
  });
}

// The new file takes the old one's permissions (asked of the server when the listing did not
// show them) and the local file's time.
void TSftpConnection::CarryAttributes(const TUploadJob& Job, const std::string& Written,
                                      std::int64_t Modified) {
  int mode = Job.Mode;
  if (Job.Exists && mode < 0) {
    try {
      const TSftpAttrs old = StatOf(Job.Target(), false);
      if (old.HasPermissions() && !old.IsLink())
        mode = static_cast<int>(old.Permissions & 07777);
    } catch (const ERemoteError& error) {
      if (!Connected() || error.Kind() != TRemoteErrorKind::NotFound)
        throw;
    }
  }
  SetUploadAttrs(Written, sftp::kAttrTimes | (mode >= 0 ? sftp::kAttrPermissions : 0u),
                 static_cast<std::uint32_t>(mode < 0 ? 0 : mode), Modified);
}

// A complete file whose attributes cannot be set is still placed: without its time it is only
// compared again next time.
void TSftpConnection::SetUploadAttrs(const std::string& Path, std::uint32_t Flags,
                                     std::uint32_t Mode, std::int64_t Modified) {
  if ((Flags & sftp::kAttrTimes) != 0 && !SftpCarriesTime(Modified)) {
    Log(llError,
        "Die \u00C4nderungszeit der lokalen Datei l\u00E4sst sich \u00FCber SFTP nicht "
        "setzen (SFTP kennt nur Zeiten von 1970 bis 2106): " +
            Path);
    Flags &= ~static_cast<std::uint32_t>(sftp::kAttrTimes);
    if (Flags == 0)
      return;
  }
  try {
    SetAttrs(Path, Flags, Mode, Modified);
  } catch (const ERemoteError& error) {
    if (!Connected() || error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
    Log(llError, error.UserText());
  }
}

void TSftpConnection::WriteFrom(const std::string& Handle, const std::string& RemotePath,
                                TSourceFile& File) {
  std::deque<TPendingRequest> pending;
  std::uint64_t offset = 0;
  std::int64_t acknowledged = 0;
  bool at_end = false;
  std::string buffer(kChunk, '\0');
  try {
    for (;;) {
      while (!at_end && pending.size() < kInFlight) {
        const std::size_t count = File.ReadBlock(buffer.data(), buffer.size());
        if (count == 0) {
          at_end = true;
          break;
        }
        const std::uint32_t id = channel_->NewId();
        channel_->Send(TSftpWriter(sftp::kWrite, id)
                           .Str(Handle)
                           .U64(offset)
                           .Str(std::string_view(buffer.data(), count))
                           .Finish());
        pending.push_back({id, offset, static_cast<std::uint32_t>(count)});
        offset += count;
        at_end = count < buffer.size();
      }
      if (pending.empty())
        return;
      const TPendingRequest request = pending.front();
      pending.pop_front();
      const TSftpReply reply = channel_->Wait(request.Id);
      if (reply.Type != sftp::kStatus || StatusCode(reply) != sftp::kOk)
        channel_->Raise(reply, "das Schreiben", RemotePath);
      acknowledged += request.Length;
      if (progress_)
        progress_(acknowledged);
    }
  } catch (...) {
    ForgetAll(*channel_, pending);
    throw;
  }
}

// The complete upload takes the target's place. Without an atomic rename onto an existing name,
// the live file steps aside under a temporary name first and comes back if the new one cannot
// take its place: at no moment is the target missing without a complete copy under some name.
void TSftpConnection::PlaceUpload(const TUploadJob& Job, const std::string& Written) {
  const std::string target = Job.Target();
  if (posix_rename_ || !Job.Exists) {
    RenameOnto(Written, target);
    return;
  }
  try {
    RenameOnto(Written, target);
    return;
  } catch (const ERemoteError& error) {
    if (!Connected() || error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
  }
  const std::string aside = Job.RemoteDir + SftpTemporaryName();
  RenameOnto(target, aside);
  try {
    RenameOnto(Written, target);
  } catch (...) {
    try {
      TSshSession::TIgnoreCancel cleanup(*session_, kCleanupLimit);
      RenameOnto(aside, target);
    } catch (const std::exception&) {
      Log(llError, "Die alte Fassung von " + target + " liegt noch unter " + aside + ".");
    }
    throw;
  }
  try {
    const std::uint32_t id = channel_->NewId();
    channel_->Call(TSftpWriter(sftp::kRemove, id).Str(aside).Finish(), id, "das L\u00F6schen",
                   aside);
  } catch (const ERemoteError& error) {
    if (error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
    Log(llError, "Die alte Fassung von " + target + " ist als " + aside +
                     " auf dem Server geblieben: " + error.UserText());
  }
}

// Removes what a failed upload left behind, even after a cancel; a name that stays is logged.
void TSftpConnection::RemoveLeftover(const std::string& Path, std::chrono::milliseconds Limit) {
  if (!Connected()) {
    Log(llError, "Auf dem Server ist vielleicht " + Path + " geblieben.");
    return;
  }
  try {
    TSshSession::TIgnoreCancel cleanup(*session_, Limit);
    const std::uint32_t id = channel_->NewId();
    channel_->Send(TSftpWriter(sftp::kRemove, id).Str(Path).Finish());
    const TSftpReply reply = channel_->Wait(id);
    if (reply.Type == sftp::kStatus &&
        (StatusCode(reply) == sftp::kOk || StatusCode(reply) == sftp::kNoSuchFile))
      return;
  } catch (const std::exception&) {
  }
  Log(llError, "Auf dem Server ist " + Path + " geblieben.");
}

}  // namespace quillmar
