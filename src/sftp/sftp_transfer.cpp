// Downloads and uploads: many read or write requests under way at once, so that the round trip
// does not set the pace.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "log/logger.h"
#include "remote/local_file.h"
#include "remote/remote_error.h"
#include "sftp/sftp_channel.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_names.h"
#include "sftp/ssh_session.h"

namespace quillmar {
namespace {

// Each read or write moves at most 32 KiB; with 64 requests under way, up to 2 MiB of one transfer
// is in flight.
constexpr std::uint32_t kChunk = 32 * 1024;
constexpr std::size_t kInFlight = 64;
// The clean-up after a failure gets this long; after a cancel, the user waits for it.
constexpr std::chrono::seconds kCleanupLimit{5};
constexpr std::chrono::milliseconds kCancelCleanupLimit{500};

// Offset and Length let a reply be checked against its request, and let a short read restart at
// the right place.
struct TPendingRequest {
  std::uint32_t Id;
  std::uint64_t Offset;
  std::uint32_t Length;
};

// The deque is emptied after the ids are forgotten, so a later call on the same deque forgets
// nothing twice.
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

// An atomic upload writes a fresh random name, so with exclusive creation an existing file under
// that name fails the open instead of being truncated.
std::uint32_t UploadFlags(const TUploadJob& job) {
  return sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate |
         (job.Atomic ? static_cast<std::uint32_t>(sftp::kOpenExclusive) : 0u);
}

// A prepared open is reused only when every field that shapes the open or the placing matches; any
// difference means it is dropped.
bool SameUpload(const TUploadJob& a, const TUploadJob& b) {
  return a.LocalPath == b.LocalPath && a.RemoteDir == b.RemoteDir && a.Name == b.Name &&
         a.Exists == b.Exists && a.Mode == b.Mode && a.Atomic == b.Atomic;
}

void SetLocalModified(const std::string& path, std::int64_t seconds) {
  // The access and modification times are both set to the remote time, with no nanoseconds.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    RaiseFileError(path, errno);
}

}  // namespace

void TSftpConnection::Download(const std::string& RemotePath, const std::string& LocalPath,
                               std::int64_t ExpectedSize) {
  // A hint about the next transfer does not outlive a download.
  expected_.reset();
  Guard([&] {
    // An upload opened ahead is not the transfer asked for.
    DropPrepared();
    const std::string handle = OpenHandle(RemotePath, sftp::kOpenRead, "das Lesen");
    std::uint32_t mtime = 0;
    bool has_time = false;
    TDownloadFile file(LocalPath);
    try {
      const std::uint32_t id = channel_->NewId();
      // FSTAT on the open handle gives the time of the very file being read, not of a name that
      // could change meanwhile.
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
      // The handle is closed only while the connection still stands, and the error is rethrown
      // either way.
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
    // The time is set on the temporary copy before Commit, so the file that takes LocalPath
    // already carries it.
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
      // Requests go out at consecutive offsets until 64 are pending or the end has been seen. The
      // first pass asks 0, 32768, and so on up to 63 × 32768.
      while (!eof && pending.size() < kInFlight) {
        const std::uint32_t id = channel_->NewId();
        channel_->Send(TSftpWriter(sftp::kRead, id).Str(Handle).U64(next).U32(kChunk).Finish());
        pending.push_back({id, next, kChunk});
        next += kChunk;
      }
      // pending is empty only after the end has been seen, because every other round refills
      // before waiting.
      if (pending.empty())
        return;
      // Replies are taken in the order they were asked, so data reaches the file in file order.
      const TPendingRequest request = pending.front();
      pending.pop_front();
      const TSftpReply reply = channel_->Wait(request.Id);
      // At EOF every later request lies beyond the end; forgetting them empties pending, and the
      // next round returns.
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
        // A reply longer than its request breaks the session before the error is thrown.
        session_->Break();
        throw ERemoteError(TRemoteErrorKind::ConnectionLost, "SFTP: more data than asked for",
                           "Der Server hat mehr Daten geschickt als angefordert.");
      }
      File.Write(data.data(), data.size());
      if (progress_)
        progress_(File.BytesWritten());
      // A short read: the requests after it start at the wrong place and are asked again.
      if (data.size() < request.Length) {
        // Example: a 32768-byte request at 65536 that returns 1000 bytes forgets the rest and goes
        // on from 66536. Only an empty reply ends the loop.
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
  // The hint is about the transfer after this one.
  std::optional<TUploadJob> next_job = std::move(expected_);
  expected_.reset();
  Guard([&] {
    // A handle opened ahead for this very job is used here; a prepared open for any other job is
    // dropped inside TakePrepared.
    TOpenUpload upload = TakePrepared(Job).value_or(TOpenUpload{});
    TNextOpen next;
    TFinish finish;
    try {
      const std::int64_t modified = LocalModified(Job.LocalPath);
      TSourceFile source(Job.LocalPath);
      // An atomic upload writes a random name in the target directory; any other upload writes the
      // target itself.
      if (upload.Written.empty())
        upload.Written = Job.Atomic ? Job.RemoteDir + SftpTemporaryName() : Job.Target();
      // Written in place, the file keeps its permissions; a new one takes the old one's.
      const TNewAttrs attrs = UploadAttrs(Job, upload.Written, modified);
      if (upload.Handle.empty())
        upload.Handle = OpenHandle(upload.Written, UploadFlags(Job), "das Schreiben");
      // The attributes and the close go right behind the last write, so that a small file
      // costs one round trip between the open and the rename; the next upload's open goes
      // with them, so that the next file costs no round trip of its own for it.
      WriteFrom(upload.Handle, upload.Written, source, [&] {
        finish = SendFinish(upload.Handle, attrs);
        next = SendNextOpen(next_job, Job);
      });
      // The attributes and the close are awaited first, then the reply to the open sent ahead, and
      // only then does the complete file take the target's place.
      AwaitFinish(upload.Written, attrs, finish);
      TakeNextOpen(next);
      if (Job.Atomic)
        PlaceUpload(Job, upload.Written);
    } catch (...) {
      if (!upload.Handle.empty() && finish.CloseId == 0 && Connected())
        channel_->CloseQuietly(upload.Handle);
      // An id that is still set is a reply that never arrived, and it is forgotten.
      for (const std::uint32_t id : {finish.AttrsId, finish.CloseId}) {
        if (id != 0)
          channel_->Forget(id);
      }
      // The clean-up covers this upload's temporary name, an open sent ahead but not answered, and
      // any handle prepared for the next job.
      TLeftovers leftovers;
      // A name whose open failed is not this upload's to remove.
      if (Job.Atomic && !upload.Handle.empty())
        leftovers.Paths.push_back(upload.Written);
      if (next.Id != 0)
        leftovers.Opens.push_back(next);
      if (prepared_) {
        leftovers.Handles.push_back(prepared_->second.Handle);
        leftovers.Paths.push_back(prepared_->second.Written);
        prepared_.reset();
      }
      // After a cancel the clean-up gets only 500 ms, because the user waits for it.
      RemoveLeftovers(leftovers, session_->CancelRequested() ? kCancelCleanupLimit : kCleanupLimit);
      throw;
    }
  });
}

void TSftpConnection::ExpectNext(const TNextTransfer& Next) {
  // Any earlier hint is dropped first, so only the newest hint counts.
  expected_.reset();
  // Never the live file: opened ahead, it would be emptied before its upload begins.
  if (Next.Kind == TNextTransfer::TKind::Upload && Next.Upload.Atomic)
    expected_ = Next.Upload;
}

TSftpConnection::TNextOpen TSftpConnection::SendNextOpen(const std::optional<TUploadJob>& Next,
                                                         const TUploadJob& Current) {
  TNextOpen open;
  // When no atomic job follows, or the next job aims at this upload's target, nothing is sent.
  // open.Id then stays 0, which TakeNextOpen and Upload's failure path read as nothing under way.
  if (!Next || !Next->Atomic || Next->Target() == Current.Target())
    return open;
  open.Job = *Next;
  open.Written = Next->RemoteDir + SftpTemporaryName();
  open.Id = channel_->NewId();
  channel_->Send(TSftpWriter(sftp::kOpen, open.Id)
                     .Str(open.Written)
                     .U32(UploadFlags(open.Job))
                     .Attrs(0, 0, 0)
                     .Finish());
  return open;
}

void TSftpConnection::TakeNextOpen(TNextOpen& Next) {
  if (Next.Id == 0)
    return;
  const TSftpReply reply = channel_->Wait(Next.Id);
  // The id is cleared once its reply is taken, so Upload's failure path neither forgets it nor
  // waits for it again.
  Next.Id = 0;
  // A refused open only means no handle waits ahead; the next upload opens its own.
  if (reply.Type != sftp::kHandle)
    return;
  TSftpReader reader(reply.Body);
  // The handle is kept together with its job, so TakePrepared can tell whether the next upload is
  // the same one.
  prepared_.emplace(Next.Job, TOpenUpload{Next.Written, std::string(reader.Str())});
}

std::optional<TSftpConnection::TOpenUpload> TSftpConnection::TakePrepared(const TUploadJob& Job) {
  // With nothing prepared, DropPrepared returns at once; a prepared open for another job is closed
  // and its file removed.
  if (!prepared_ || !SameUpload(prepared_->first, Job)) {
    DropPrepared();
    return std::nullopt;
  }
  TOpenUpload upload = std::move(prepared_->second);
  prepared_.reset();
  return upload;
}

void TSftpConnection::DropPrepared() noexcept {
  if (!prepared_)
    return;
  TLeftovers leftovers;
  leftovers.Handles.push_back(prepared_->second.Handle);
  leftovers.Paths.push_back(prepared_->second.Written);
  prepared_.reset();
  try {
    // session_ is checked before use because it may be null here, and any error of the clean-up is
    // swallowed to keep the noexcept promise.
    RemoveLeftovers(leftovers,
                    session_ && session_->CancelRequested() ? kCancelCleanupLimit : kCleanupLimit);
  } catch (...) {
  }
}

// The permissions of the file replaced (asked of the server when the listing did not show them)
// and the local file's time. A time SFTP cannot carry is left out: the file is complete, it is
// only compared again next time.
TSftpConnection::TNewAttrs TSftpConnection::UploadAttrs(const TUploadJob& Job,
                                                        const std::string& Written,
                                                        std::int64_t Modified) {
  TNewAttrs attrs;
  attrs.Time = Modified;
  // SftpCarriesTime decides whether the time fits SFTP's 32-bit field; when it does not, only the
  // time is left out.
  if (SftpCarriesTime(Modified))
    attrs.Flags |= sftp::kAttrTimes;
  else
    Log(llError,
        "Die \u00C4nderungszeit der lokalen Datei l\u00E4sst sich \u00FCber SFTP nicht "
        "setzen (SFTP kennt nur Zeiten von 1970 bis 2106): " +
            Written);
  int mode = Job.Mode;
  // A mode given by the job wins. Otherwise an existing target is asked for its mode, but the
  // permissions of a link are not copied.
  if (Job.Atomic && Job.Exists && mode < 0) {
    try {
      const TSftpAttrs old = StatOf(Job.Target(), false);
      if (old.HasPermissions() && !old.IsLink())
        mode = static_cast<int>(old.Permissions & 07777);
    } catch (const ERemoteError& error) {
      // A target gone since the listing leaves mode at -1. Any other error, or a lost connection,
      // goes on up.
      if (!Connected() || error.Kind() != TRemoteErrorKind::NotFound)
        throw;
    }
  }
  // Permissions are set only when an atomic upload replaces an existing file; a file written in
  // place keeps its own.
  if (Job.Atomic && Job.Exists && mode >= 0) {
    attrs.Flags |= sftp::kAttrPermissions;
    attrs.Mode = static_cast<std::uint32_t>(mode);
  }
  return attrs;
}

TSftpConnection::TFinish TSftpConnection::SendFinish(const std::string& Handle,
                                                     const TNewAttrs& Attrs) {
  TFinish finish;
  // Without flags no FSETSTAT is sent and AttrsId stays 0, which AwaitFinish reads as nothing to
  // wait for.
  if (Attrs.Flags != 0) {
    finish.AttrsId = channel_->NewId();
    channel_->Send(
        TSftpWriter(sftp::kFsetstat, finish.AttrsId)
            .Str(Handle)
            .Attrs(Attrs.Flags, Attrs.Mode & 07777, static_cast<std::uint32_t>(Attrs.Time))
            .Finish());
  }
  // The close is sent without waiting for the FSETSTAT reply, so both go out together.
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
    // An unsupported FSETSTAT means the attributes are set by name after the close. Any other
    // refusal is raised only to log its user text.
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
  // Only a close that answers OK lets the upload go on; anything else raises.
  if (closed.Type != sftp::kStatus || StatusCode(closed) != sftp::kOk)
    channel_->Raise(closed, "das Schlie\u00DFen", Written);
  if (!by_name)
    return;
  try {
    SetAttrs(Written, Attrs.Flags, Attrs.Mode, Attrs.Time);
  } catch (const ERemoteError& error) {
    // A lost connection or a cancel still fails the upload; any other refusal is only logged.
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
      // Blocks are read and sent until 64 are pending or the file ends.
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
        // A block shorter than the buffer marks the end and saves one more read. Example: a
        // 40000-byte file gives 32768 and then 7232 bytes, and the second ends it.
        at_end = count < buffer.size();
      }
      // AllSent runs once, just after the last write goes out and before the remaining replies are
      // awaited. For an empty file it runs with nothing pending.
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
      // Progress counts only bytes the server has acknowledged.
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
  // With posix_rename_, or with no existing target, one rename does the job, and its failure goes
  // straight up.
  if (posix_rename_ || !Job.Exists) {
    RenameOnto(Written, target);
    return;
  }
  try {
    RenameOnto(Written, target);
    return;
  } catch (const ERemoteError& error) {
    // The plain rename is tried first. A failure other than a lost connection or a cancel leads to
    // the step-aside path.
    if (!Connected() || error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
  }
  const std::string aside = Job.RemoteDir + SftpTemporaryName();
  RenameOnto(target, aside);
  try {
    RenameOnto(Written, target);
  } catch (...) {
    try {
      // The way back runs even after a cancel, for at most kCleanupLimit.
      TSshSession::TIgnoreCancel cleanup(*session_, kCleanupLimit);
      RenameOnto(aside, target);
    } catch (const std::exception&) {
      Log(llError, "Die alte Fassung von " + target + " liegt noch unter " + aside + ".");
    }
    // The error of the failed rename is rethrown whether or not the old file came back.
    throw;
  }
  try {
    const std::uint32_t id = channel_->NewId();
    channel_->Call(TSftpWriter(sftp::kRemove, id).Str(aside).Finish(), id, "das L\u00F6schen",
                   aside);
  } catch (const ERemoteError& error) {
    // The new file is already in place, so a failed removal of the old one is only logged, unless
    // it was cancelled.
    if (error.Kind() == TRemoteErrorKind::Cancelled)
      throw;
    Log(llError, "Die alte Fassung von " + target + " ist als " + aside +
                     " auf dem Server geblieben: " + error.UserText());
  }
}

void TSftpConnection::RemoveLeftovers(const TLeftovers& Leftovers,
                                      std::chrono::milliseconds Limit) {
  std::vector<std::string> paths = Leftovers.Paths;
  std::vector<bool> removed;
  // Opens whose answer never came may have made their file.
  std::vector<std::string> unknown;
  // Without a connection nothing can be asked, so every name, including those of unanswered opens,
  // is reported as possibly left.
  if (!Connected()) {
    for (const TNextOpen& open : Leftovers.Opens)
      unknown.push_back(open.Written);
    unknown.insert(unknown.end(), paths.begin(), paths.end());
    paths.clear();
  } else {
    try {
      // TIgnoreCancel lets the clean-up run despite a cancel, for at most Limit.
      TSshSession::TIgnoreCancel cleanup(*session_, Limit);
      for (std::size_t i = 0; i < Leftovers.Opens.size(); ++i) {
        const TNextOpen& open = Leftovers.Opens[i];
        TSftpReply reply;
        try {
          reply = channel_->Wait(open.Id);
        } catch (...) {
          // When a wait fails, this open and every later one are reported as unknown. The throw
          // ends the clean-up and is swallowed below.
          for (std::size_t j = i; j < Leftovers.Opens.size(); ++j)
            unknown.push_back(Leftovers.Opens[j].Written);
          throw;
        }
        // An open that got a handle made its file, so the handle is closed and the name added for
        // removal.
        if (reply.Type == sftp::kHandle) {
          TSftpReader reader(reply.Body);
          channel_->CloseQuietly(std::string(reader.Str()));
          paths.push_back(open.Written);
        }
      }
      for (const std::string& handle : Leftovers.Handles)
        channel_->CloseQuietly(handle);
      // Sent together: the server takes them in order, each file closed before its removal.
      std::vector<std::uint32_t> ids;
      for (const std::string& path : paths) {
        ids.push_back(channel_->NewId());
        channel_->Send(TSftpWriter(sftp::kRemove, ids.back()).Str(path).Finish());
      }
      for (const std::uint32_t id : ids) {
        const TSftpReply reply = channel_->Wait(id);
        // A file that is already gone counts as removed.
        removed.push_back(reply.Type == sftp::kStatus && (StatusCode(reply) == sftp::kOk ||
                                                          StatusCode(reply) == sftp::kNoSuchFile));
      }
    } catch (const std::exception&) {
    }
  }
  for (const std::string& path : unknown)
    Log(llError, "Auf dem Server ist vielleicht " + path + " geblieben.");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // removed is shorter than paths when the clean-up stopped early, and the paths without an
    // entry are reported as left.
    if (i >= removed.size() || !removed[i])
      Log(llError, "Auf dem Server ist " + paths[i] + " geblieben.");
  }
}

}  // namespace quillmar
