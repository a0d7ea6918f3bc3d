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
    // Written in place, the file keeps its permissions; a new one takes the old one's.
    const TNewAttrs attrs = UploadAttrs(Job, written, modified);
    const std::uint32_t flags =
        sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate |
        (Job.Atomic ? static_cast<std::uint32_t>(sftp::kOpenExclusive) : 0u);
    const std::string handle = OpenHandle(written, flags, "das Schreiben");
    TFinish finish;
    try {
      // The attributes and the close go right behind the last write, so that a small file
      // costs one round trip between the open and the rename.
      WriteFrom(handle, written, source, [&] { finish = SendFinish(handle, attrs); });
      AwaitFinish(written, attrs, finish);
      if (Job.Atomic)
        PlaceUpload(Job, written);
    } catch (...) {
      if (finish.CloseId == 0 && Connected())
        channel_->CloseQuietly(handle);
      for (const std::uint32_t id : {finish.AttrsId, finish.CloseId}) {
        if (id != 0)
          channel_->Forget(id);
      }
      if (Job.Atomic)
        RemoveLeftover(written, session_->CancelRequested() ? kCancelCleanupLimit : kCleanupLimit);
      throw;
    }
  });
}

// The permissions of the file replaced (asked of the server when the listing did not show them)
// and the local file's time. A time SFTP cannot carry is left out: the file is complete, it is
// only compared again next time.
TSftpConnection::TNewAttrs TSftpConnection::UploadAttrs(const TUploadJob& Job,
                                                        const std::string& Written,
                                                        std::int64_t Modified) {
  TNewAttrs attrs;
  attrs.Time = Modified;
  if (SftpCarriesTime(Modified))
    attrs.Flags |= sftp::kAttrTimes;
  else
    Log(llError,
        "Die \u00C4nderungszeit der lokalen Datei l\u00E4sst sich \u00FCber SFTP nicht "
        "setzen (SFTP kennt nur Zeiten von 1970 bis 2106): " +
            Written);
  int mode = Job.Mode;
  if (Job.Atomic && Job.Exists && mode < 0) {
    try {
      const TSftpAttrs old = StatOf(Job.Target(), false);
      if (old.HasPermissions() && !old.IsLink())
        mode = static_cast<int>(old.Permissions & 07777);
    } catch (const ERemoteError& error) {
      if (!Connected() || error.Kind() != TRemoteErrorKind::NotFound)
        throw;
    }
  }
  if (Job.Atomic && Job.Exists && mode >= 0) {
    attrs.Flags |= sftp::kAttrPermissions;
    attrs.Mode = static_cast<std::uint32_t>(mode);
  }
  return attrs;
}

TSftpConnection::TFinish TSftpConnection::SendFinish(const std::string& Handle,
                                                     const TNewAttrs& Attrs) {
  TFinish finish;
  if (Attrs.Flags != 0) {
    finish.AttrsId = channel_->NewId();
    channel_->Send(
        TSftpWriter(sftp::kFsetstat, finish.AttrsId)
            .Str(Handle)
            .Attrs(Attrs.Flags, Attrs.Mode & 07777, static_cast<std::uint32_t>(Attrs.Time))
            .Finish());
  }
  finish.CloseId = channel_->NewId();
  channel_->Send(TSftpWriter(sftp::kClose, finish.CloseId).Str(Handle).Finish());
  return finish;
}

// A server without FSETSTAT gets the attributes by name once the file is closed. Attributes
// refused are logged: the file itself is complete.
void TSftpConnection::AwaitFinish(const std::string& Written, const TNewAttrs& Attrs,
                                  TFinish& Finish) {
  bool by_name = false;
  if (Finish.AttrsId != 0) {
    const TSftpReply reply = channel_->Wait(Finish.AttrsId);
    Finish.AttrsId = 0;
    if (reply.Type != sftp::kStatus)
      channel_->Raise(reply, "das Setzen der Eigenschaften", Written);
    const std::uint32_t code = StatusCode(reply);
    by_name = code == sftp::kUnsupported;
    if (code != sftp::kOk && !by_name) {
      try {
        channel_->Raise(reply, "das Setzen der Eigenschaften", Written);
      } catch (const ERemoteError& error) {
        Log(llError, error.UserText());
      }
    }
  }
  const TSftpReply closed = channel_->Wait(Finish.CloseId);
  Finish.CloseId = 0;
  if (closed.Type != sftp::kStatus || StatusCode(closed) != sftp::kOk)
    channel_->Raise(closed, "das Schlie\u00DFen", Written);
  if (!by_name)
    return;
  try {
    SetAttrs(Written, Attrs.Flags, Attrs.Mode, Attrs.Time);
  } catch (const ERemoteError& error) {
    if (!Connected() || error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
    Log(llError, error.UserText());
  }
}

void TSftpConnection::WriteFrom(const std::string& Handle, const std::string& RemotePath,
                                TSourceFile& File, const std::function<void()>& AllSent) {
  std::deque<TPendingRequest> pending;
  std::uint64_t offset = 0;
  std::int64_t acknowledged = 0;
  bool at_end = false;
  bool all_sent = false;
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
      if (at_end && !all_sent) {
        all_sent = true;
        AllSent();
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
