#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "sftp/sftp_packet.h"

namespace quillmar {

class TSshSession;

// One reply of the server: its type and what follows the request id.
struct TSftpReply {
  std::uint8_t Type = 0;
  std::string Body;
};

// SFTP requests and replies over the session's channel. Several requests may be under way at
// once; each reply is matched to its request by id.
class TSftpChannel {
 public:
  explicit TSftpChannel(TSshSession& Session) : session_(Session) {}

  // Version 3 and the server's extensions.
  void Init();
  bool HasExtension(std::string_view Name) const {
    return extensions_.count(std::string(Name)) != 0;
  }

  std::uint32_t NewId() { return ++last_id_; }
  void Send(std::string Packet);
  // Waits for the reply to Id.
  TSftpReply Wait(std::uint32_t Id);
  // The reply to Id is not wanted (a request given up on): it is dropped when it comes.
  void Forget(std::uint32_t Id);

  // A request that expects a status reply: throws for anything but OK. Action is German
  // ("das L\u00F6schen") for the message, Path the file it concerns.
  void Call(std::string Packet, std::uint32_t Id, const std::string& Action,
            const std::string& Path);
  // The same for a request that returns a handle.
  std::string CallForHandle(std::string Packet, std::uint32_t Id, const std::string& Action,
                            const std::string& Path);
  // Waits for the handle a request sent earlier returns.
  std::string WaitForHandle(std::uint32_t Id, const std::string& Action, const std::string& Path);
  // Throws the error a non-OK status reply (or an unexpected reply) stands for.
  [[noreturn]] void Raise(const TSftpReply& Reply, const std::string& Action,
                          const std::string& Path);
  // Closes a handle without waiting for the answer.
  void CloseQuietly(const std::string& Handle);

  TSshSession& Session() { return session_; }

 private:
  void TakePackets();

  TSshSession& session_;
  std::string in_;
  std::map<std::uint32_t, TSftpReply> replies_;
  std::set<std::uint32_t> forgotten_;
  std::set<std::string> extensions_;
  std::uint32_t last_id_ = 0;
  bool have_version_ = false;
};

// The status code of a status reply.
std::uint32_t StatusCode(const TSftpReply& Reply);

}  // namespace quillmar
