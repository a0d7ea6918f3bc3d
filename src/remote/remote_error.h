#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmar {

// What went wrong, as far as the engine must tell failures apart.
enum class TRemoteErrorKind : std::uint8_t {
  Refused,             // the server refused a command (a permission, a name it will not take)
  NotFound,            // the file or directory does not exist
  ConnectionLost,      // the connection ended or could not be made
  Cancelled,           // the operation's cancel token ended it
  TimedOut,            // no answer within the limit
  Local,               // a local file could not be read or written
  IdentityRejected,    // the server refused the user name, password or key
  TooManyConnections,  // the server refused another connection (421, "too many clients")
};

// The one error type of a site connection. what() is the protocol's own text (English for a
// socket error, the server's reply as it came), logged as it is; UserText() is the German
// sentence a window or a result shows.
class ERemoteError : public std::runtime_error {
 public:
  ERemoteError(TRemoteErrorKind Kind, const std::string& Message, const std::string& UserText = "")
      : std::runtime_error(Message),
        kind_(Kind),
        user_text_(UserText.empty() ? nullptr : std::make_shared<const std::string>(UserText)) {}
  virtual TRemoteErrorKind Kind() const { return kind_; }
  // The German text; what() when the raiser gave none.
  virtual std::string UserText() const { return user_text_ ? *user_text_ : std::string(what()); }
  // The server's own identity (its certificate, its host key) was not trusted: the login ended
  // before the user's name, password or key were tried.
  virtual bool ServerNotTrusted() const { return false; }

 protected:
  void SetKind(TRemoteErrorKind Kind) { kind_ = Kind; }

 private:
  TRemoteErrorKind kind_;
  std::shared_ptr<const std::string> user_text_;  // shared: copying an exception must not throw
};

// The German text of the socket layer's fixed English error texts; any other text as it is.
std::string FixedErrorText(std::string_view Message);
// The German text of any error for the user: a remote error's UserText, else what().
std::string UserErrorText(const std::exception& Error);
// The kind of any error: a remote error's own, Local for a local file error, else Refused.
TRemoteErrorKind ErrorKind(const std::exception& Error);

}  // namespace quillmar
