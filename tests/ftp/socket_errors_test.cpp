/*
 * Checks how Windows Sockets error codes are turned into names and English texts, how POSIX errno
 * values map onto those codes, and which German texts users see for codes and for error messages.
 * Codes and messages outside the known set must still give readable text.
 */
#include "ftp/socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "ftp/channel_errors.h"

namespace quillmar {
namespace {

struct TErrorCase {
  std::int32_t Code;
  const char* Name;
  const char* Text;
};

TEST(SocketErrorsTest, NamesAndTextsOfCodes) {
  // Where a code has no text of its own, its name serves as text; codes outside the table, gaps
  // included, give "Error #" and the number for both.
  const TErrorCase cases[] = {
      {10004, "WSAEINTR", "Interrupted function call"},
      {10038, "WSAENOTSOCK", "Socket operation on non-socket"},
      {10054, "WSAECONNRESET", "Connection reset by peer"},
      {10061, "WSAECONNREFUSED", "Connection refused"},
      {10093, "WSANOTINITIALISED", "Successful WSAStartup() not yet performed"},
      {10101, "WSAEDISCON", "WSAEDISCON"},
      {10112, "WSAEREFUSED", "WSAEREFUSED"},
      {11001, "WSAHOST_NOT_FOUND", "Host not found"},
      {11004, "WSANO_DATA", "Valid name, no data record of requested type"},
      // Codes outside the table, also gaps inside the Windows Sockets range.
      {0, "Error #0", "Error #0"},
      {10059, "Error #10059", "Error #10059"},
      {10062, "Error #10062", "Error #10062"},
      {10068, "Error #10068", "Error #10068"},
      {10071, "Error #10071", "Error #10071"},
      {-1, "Error #-1", "Error #-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WinsockErrorName(c.Code), c.Name) << c.Code;
    EXPECT_EQ(WinsockErrorText(c.Code), c.Text) << c.Code;
  }
}

TEST(SocketErrorsTest, TableHoldsFiftyTwoCodes) {
  int known = 0;
  // A code counts as known when its name does not start with "Error #"; adding or dropping a table
  // entry changes the count of 52.
  for (std::int32_t code = 10000; code < 11100; ++code) {
    if (WinsockErrorName(code).rfind("Error #", 0) != 0)
      ++known;
  }
  EXPECT_EQ(known, 52);
}

TEST(SocketErrorsTest, PosixErrorsMapToWindowsSocketsCodes) {
  // Several errno values may share one code, as EBADF and ENOTSOCK do with 10038, and 0 stays 0.
  const std::pair<int, std::int32_t> cases[] = {
      {0, 0},
      {ECONNREFUSED, 10061},
      {ECONNRESET, 10054},
      {EPIPE, 10058},
      {ETIMEDOUT, 10060},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EADDRINUSE, 10048},
      {ENOTCONN, 10057},
      {ECONNABORTED, 10053},
      {EBADF, 10038},
      {ENOTSOCK, 10038},
      {EMFILE, 10024},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {EINVAL, 10022},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {ENOSPC, 10107},  // nothing matches: a system call failure
  };
  for (const auto& [error, code] : cases)
    EXPECT_EQ(WinsockErrorFromErrno(error), code) << error;
}

// The user reads German; the log keeps the English names and texts above.
TEST(SocketErrorsTest, UsersReadGermanTexts) {
  // A code without German text falls back to "Netzwerkfehler " plus its name; one outside the
  // table to "Netzwerkfehler Nr. " plus its number.
  const std::pair<std::int32_t, const char*> codes[] = {
      {10061, "Verbindung abgelehnt"},
      {10060, "Zeit\u00FCberschreitung"},
      {11001, "Rechner nicht gefunden"},
      {10040, "Netzwerkfehler WSAEMSGSIZE"},  // no German text of its own
      {10059, "Netzwerkfehler Nr. 10059"},
  };
  for (const auto& [code, text] : codes)
    EXPECT_EQ(WinsockErrorGermanText(code), text) << code;

  // Messages are recognised by their wording, and parts such as the port number or the error
  // number carry over into the German text; an unknown message passes through unchanged.
  const std::pair<std::string, std::string> errors[] = {
      {"FTP Error: \"Interrupted\"", "Abgebrochen"},
      {"Socket is not connected", "Keine Verbindung zum Server."},
      {"Can't bind to port 2121", "Port 2121 l\u00E4sst sich nicht belegen."},
      {"Communications Error No. 7", "\u00DCbertragungsfehler Nr. 7"},
      {"Ung\u00FCltiges Passwort mit Zeilenumbruch", "Ung\u00FCltiges Passwort mit Zeilenumbruch"},
  };
  for (const auto& [message, text] : errors) {
    EXPECT_EQ(UserErrorText(ESocketsError(message)), text) << message;
    // A plain std::runtime_error with the same message must give the same text as ESocketsError.
    EXPECT_EQ(UserErrorText(std::runtime_error(message)), text) << message;
  }
  // An unexpected reply brings its own user text, which is shown instead of the text the log gets.
  EXPECT_EQ(UserErrorText(EUnexpectedReply("FTP Error: \"550 x\"", "Der Server lehnt ab: 550 x")),
            "Der Server lehnt ab: 550 x");
}

}  // namespace
}  // namespace quillmar
