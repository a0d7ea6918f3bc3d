/*
 * Wraps a socket handle as a channel whose errors become exceptions. SetError is the single point
 * where a socket code is recorded, clears Connected for codes that mean the link is gone, and
 * raises ESocketsError for real failures. The destructor closes any remaining handle and sends the
 * close result through SetError, discarding what it throws.
 */
#include "ftp/win_socket.h"

#include <utility>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/socket_errors.h"
#include "ftp/socket_library.h"

namespace quillmar {

namespace {

// These codes mean the socket can no longer carry data.
bool MeansConnectionGone(std::int32_t code) {
  switch (code) {
    case kWsaENotSock:
    case kWsaENetDown:
    case kWsaENetReset:
    case kWsaEConnAborted:
    case kWsaEConnReset:
    case kWsaENotConn:
    case kWsaEShutdown:
      return true;
    default:
      return false;
  }
}

}  // namespace

TWinSocket::TWinSocket(std::unique_ptr<TLogger> Logger) : TChannel(std::move(Logger)) {}

TWinSocket::~TWinSocket() {
  if (!HasHandle())
    return;
  const int result = SocketClose(Handle);
  // The handle is cleared before SetError can throw, so no second close follows.
  Handle = -1;
  try {
    SetError(result != 0 ? WSAGetLastError() : 0);
  } catch (...) {
    // A failed close of a socket that is going away has no one left to tell; it is logged.
  }
}

void TWinSocket::SetError(std::int32_t Code) {
  LastError = Code;
  if (MeansConnectionGone(Code))
    Connected = false;
  // A timeout gets the inactivity text only once the limit is reached; otherwise the generic raise
  // below handles it.
  if (Code == kWsaETimedOut && InactivityLimitReached())
    RaiseError<ESocketsError>(InactivityTimeoutText());
  if (Code != 0 && Code != kWsaEIntr)
    RaiseError<ESocketsError>(WinsockErrorName(Code) + ": " + WinsockErrorText(Code),
                              "Verbindungsfehler: " + WinsockErrorGermanText(Code));
}

}  // namespace quillmar
