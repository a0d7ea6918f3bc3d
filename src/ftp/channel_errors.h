#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmar {

// Errors of a byte channel. what() is the protocol's own text, logged as it is; UserText is the
// German sentence a window or a result shows, with a server's reply quoted as it came.
class EChannelError : public std::runtime_error {
 public:
  explicit EChannelError(const std::string& Message, const std::string& UserText = "")
      : std::runtime_error(Message),
        user_text_(UserText.empty() ? nullptr : std::make_shared<const std::string>(UserText)) {}
  // Empty when the raiser gave none; UserErrorText then translates what().
  std::string UserText() const { return user_text_ ? *user_text_ : std::string(); }

 private:
  std::shared_ptr<const std::string> user_text_;  // shared: copying an exception must not throw
};

// Every socket error, with the name and text of its code, and the start-up failure.
class ESocketsError : public EChannelError {
 public:
  using EChannelError::EChannelError;
};

// An FTP reply other than the one expected: "FTP Error: \"<reply text>\"".
class EUnexpectedReply : public ESocketsError {
 public:
  using ESocketsError::ESocketsError;
};

// The server refused the user name or the password (530).
class ELoginRefused : public EUnexpectedReply {
 public:
  using EUnexpectedReply::EUnexpectedReply;
};

// The German text of any error for the user: the channel error's UserText, a German sentence for
// the fixed English texts of the socket layer, else what() as it is.
std::string UserErrorText(const std::exception& Error);

}  // namespace quillmar
