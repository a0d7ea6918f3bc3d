// Reading FTP replies off the control connection (RFC 959 multi-line rule).
#include <string>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"

namespace quillmar {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The length of the complete reply at the start of `buffer`, or 0 while it is incomplete.
// A reply is "xyz text CRLF", or "xyz-" lines up to the first line that begins with "xyz " and
// ends with CRLF; "xyz " elsewhere in a line is text. The three characters are not required to
// be digits.
std::size_t CompleteReplyLength(const std::string& buffer) {
  if (buffer.size() <= 6 || (buffer[3] != ' ' && buffer[3] != '-'))
    return 0;
  const std::string last_line_start = buffer.substr(0, 3) + " ";
  std::size_t line = 0;
  while (buffer.compare(line, last_line_start.size(), last_line_start) != 0) {
    const std::size_t next = buffer.find('\n', line);
    if (next == std::string::npos)
      return 0;
    line = next + 1;
  }
  const std::size_t end = buffer.find(kLineEnd, line);
  return end == std::string::npos ? 0 : end + kLineEnd.size();
}

}  // namespace

std::string TFtpSocket::ReadReply(std::string& Buffer) {
  for (;;) {
    if (const std::size_t length = CompleteReplyLength(Buffer)) {
      std::string reply = Buffer.substr(0, length);
      Buffer.erase(0, length);
      return reply;
    }
    if (Buffer.size() > kMaxReplyLength) {
      // A reply this long is no reply; what follows could not be told apart from it.
      Buffer.clear();
      try {
        Close();
      } catch (const ESocketsError&) {
      }
      Connected = false;
      throw EUnexpectedReply("FTP Error: \"Reply too long\"");
    }
    const std::string chunk = Read();
    if (chunk.empty())
      return {};
    Buffer += chunk;
  }
}

}  // namespace quillmar
