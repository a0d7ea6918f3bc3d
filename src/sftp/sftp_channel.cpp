/*
 * Carries SFTP requests and replies over an SSH session. Incoming bytes collect in in_;
 * TakePackets cuts them into whole packets and files each reply under its request id. Wait pumps
 * the session until the wanted id appears. Forgotten ids are dropped on arrival, and Raise turns a
 * failed reply into ERemoteError, breaking the session when the connection can no longer be used.
 */
#include "sftp/sftp_channel.h"

#include "remote/remote_error.h"
#include "sftp/ssh_session.h"

namespace quillmar {

std::uint32_t StatusCode(const TSftpReply& Reply) {
  // The id is already stripped from Body, so its first 32-bit field is the status code.
  TSftpReader reader(Reply.Body);
  return reader.U32();
}

void TSftpChannel::Init() {
  session_.Send(TSftpWriter(sftp::kInit).U32(3).Finish());
  // Any other request must wait until this loop has seen the version packet; it sleeps a slice
  // only when a pass brought no version.
  while (!have_version_) {
    session_.Pump(in_);
    TakePackets();
    if (!have_version_)
      session_.WaitSlice();
  }
}

void TSftpChannel::Send(std::string Packet) {
  session_.Send(Packet);
}

void TSftpChannel::TakePackets() {
  try {
    std::size_t used = 0;
    // A size of 0 means the buffered bytes do not yet form a whole packet; this ends the loop and
    // leaves them for the next pump. The size includes the 4-byte length field.
    while (const std::size_t size = CompletePacketSize(std::string_view(in_).substr(used))) {
      TSftpReader reader(std::string_view(in_).substr(used + 4, size - 4));
      used += size;
      const std::uint8_t type = reader.U8();
      // The version packet carries no id: after the version number come name/data pairs, and only
      // the names are kept.
      if (type == sftp::kVersion) {
        reader.U32();
        while (!reader.AtEnd()) {
          extensions_.insert(std::string(reader.Str()));
          reader.Str();
        }
        have_version_ = true;
        continue;
      }
      const std::uint32_t id = reader.U32();
      // The reply to a forgotten id is discarded and the id removed, so each Forget drops one
      // reply.
      if (forgotten_.erase(id) != 0)
        continue;
      TSftpReply& reply = replies_[id];
      reply.Type = type;
      // The body starts 9 bytes in, past the length, type and id: for a 21-byte packet at offset 0
      // it is bytes 9 to 20. A second reply with the same id overwrites one not yet taken.
      reply.Body.assign(std::string_view(in_).substr(used - size + 9, size - 9));
    }
    // Consumed packets are erased once per pass; a parse error skips this, and the session is
    // broken before the error propagates.
    in_.erase(0, used);
  } catch (const ERemoteError&) {
    session_.Break();
    throw;
  }
}

TSftpReply TSftpChannel::Wait(std::uint32_t Id) {
  session_.CheckCancel();
  for (;;) {
    const auto found = replies_.find(Id);
    if (found != replies_.end()) {
      TSftpReply reply = std::move(found->second);
      replies_.erase(found);
      return reply;
    }
    session_.Pump(in_);
    TakePackets();
    if (replies_.count(Id) == 0)
      session_.WaitSlice();
  }
}

void TSftpChannel::Forget(std::uint32_t Id) {
  // A reply already filed is dropped now; otherwise the id is remembered so that TakePackets drops
  // the reply later.
  if (replies_.erase(Id) == 0)
    forgotten_.insert(Id);
}

void TSftpChannel::Call(std::string Packet, std::uint32_t Id, const std::string& Action,
                        const std::string& Path) {
  Send(std::move(Packet));
  const TSftpReply reply = Wait(Id);
  if (reply.Type != sftp::kStatus || StatusCode(reply) != sftp::kOk)
    Raise(reply, Action, Path);
}

std::string TSftpChannel::CallForHandle(std::string Packet, std::uint32_t Id,
                                        const std::string& Action, const std::string& Path) {
  Send(std::move(Packet));
  return WaitForHandle(Id, Action, Path);
}

std::string TSftpChannel::WaitForHandle(std::uint32_t Id, const std::string& Action,
                                        const std::string& Path) {
  const TSftpReply reply = Wait(Id);
  if (reply.Type != sftp::kHandle)
    Raise(reply, Action, Path);
  TSftpReader reader(reply.Body);
  return std::string(reader.Str());
}

void TSftpChannel::Raise(const TSftpReply& Reply, const std::string& Action,
                         const std::string& Path) {
  // Any type other than status means the replies are out of step, so the session is broken and the
  // error counts as a lost connection.
  if (Reply.Type != sftp::kStatus) {
    session_.Break();
    throw ERemoteError(TRemoteErrorKind::ConnectionLost,
                       "SFTP: unexpected reply type " + std::to_string(Reply.Type),
                       "Der Server hat eine unerwartete SFTP-Antwort geschickt.");
  }
  TSftpReader reader(Reply.Body);
  const std::uint32_t code = reader.U32();
  std::string message;
  if (!reader.AtEnd())
    message = std::string(reader.Str());
  const std::string english = "SFTP error " + std::to_string(code) +
                              (message.empty() ? "" : " \"" + message + "\"") + ": " + Path;
  const std::string quoted = "\u201E" + Path + "\u201C";
  switch (code) {
    case sftp::kNoSuchFile:
      throw ERemoteError(TRemoteErrorKind::NotFound, english,
                         "Datei oder Verzeichnis nicht gefunden: " + quoted);
    case sftp::kPermissionDenied:
      throw ERemoteError(
          TRemoteErrorKind::Refused, english,
          "Der Server verweigert " + Action + " von " + quoted + ": Zugriff verweigert.");
    case sftp::kNoConnection:
    // These codes mean the server's side is gone, so the session is broken as well.
    case sftp::kConnectionLost:
      session_.Break();
      throw ERemoteError(TRemoteErrorKind::ConnectionLost, english,
                         "Die Verbindung zum Server ist abgebrochen.");
    default:
      throw ERemoteError(TRemoteErrorKind::Refused, english,
                         "Der Server lehnt " + Action + " von " + quoted + " ab" +
                             (message.empty() ? std::string(".") : " (" + message + ")."));
  }
}

void TSftpChannel::CloseQuietly(const std::string& Handle) {
  // The id is forgotten right after sending, so the close's reply, success or failure, is
  // discarded when it comes.
  const std::uint32_t id = NewId();
  Send(TSftpWriter(sftp::kClose, id).Str(Handle).Finish());
  Forget(id);
}

}  // namespace quillmar
