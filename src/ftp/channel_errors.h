#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "remote/remote_error.h"

namespace quillmar {

// Errors of a byte channel. what() is the protocol's own text, logged as it is; UserText is the
// German sentence a window or a result shows, with a server's reply quoted as it came. Without
// one from the raiser, the fixed English texts of the socket layer are translated.
class EChannelError : public ERemoteError {
 public:
  explicit EChannelError(const std::string& Message, const std::string& UserText = "",
                         TRemoteErrorKind Kind = TRemoteErrorKind::ConnectionLost)
      : ERemoteError(KindOf(Message, Kind), Message, UserText), has_user_text_(!UserText.empty()) {}
  std::string UserText() const override;

 private:
  // "Interrupted" is a cancel wherever it is raised.
  static TRemoteErrorKind KindOf(const std::string& Message, TRemoteErrorKind Kind);
  bool has_user_text_;
};

// Every socket error, with the name and text of its code, and the start-up failure.
class ESocketsError : public EChannelError {
 public:
  using EChannelError::EChannelError;
};

// An FTP reply other than the one expected: "FTP Error: \"<reply text>\"".
class EUnexpectedReply : public ESocketsError {
 public:
  explicit EUnexpectedReply(const std::string& Message, const std::string& UserText = "",
                            TRemoteErrorKind Kind = TRemoteErrorKind::Refused)
      : ESocketsError(Message, UserText, Kind) {}
};

// The server refused the user name or the password (530).
class ELoginRefused : public EUnexpectedReply {
 public:
  explicit ELoginRefused(const std::string& Message, const std::string& UserText = "")
      : EUnexpectedReply(Message, UserText, TRemoteErrorKind::IdentityRejected) {}
};

}  // namespace quillmar
