/*
 * Runs one IPv4 TCP connection as a client or as a listener, on top of the socket functions of
 * socket_library and, once StartTls has run, of a TLS session. Connect, Listen and Accept each
 * drop any earlier handle and TLS state first, set up a new descriptor, and move State through a
 * waiting state back to ssIdle. Write and Read only move bytes through SendBytes and ReceiveBytes,
 * which pick TLS when Tls is set and the plain socket otherwise. Setup failures are raised with
 * English log text and German text for the user, while failed or cancelled transfers are only
 * recorded through SetError. A Handle of -1 means there is no descriptor.
 */
#include "ftp/tcp_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "ftp/blocking.h"
#include "ftp/channel_errors.h"
#include "ftp/socket_errors.h"
#include "ftp/socket_library.h"
#include "ftp/tls_context.h"
#include "ftp/tls_session.h"
#include "util/strings.h"

namespace quillmar {

namespace {

// Queue length passed to listen for connections not yet accepted.
constexpr int kListenBacklog = 5;

// Returns 0 for anything that is not a port, so 0 always means "no port": "21" gives 21, while
// "0", "70000" or "ftp" give 0.
std::int32_t ParsePort(const std::string& text) {
  std::int64_t port = 0;
  if (!TryStrToInt(text, port) || port < 1 || port > 65535)
    return 0;
  return static_cast<std::int32_t>(port);
}

}  // namespace

TTcpSocket::TTcpSocket(std::unique_ptr<TLogger> Logger) : TWinSocket(std::move(Logger)) {}

TTcpSocket::~TTcpSocket() = default;

void TTcpSocket::SetPeer(const std::string& Host) {
  // The last colon splits host from port, so "example:2121" gives host "example" and Port 2121;
  // without a colon, Port keeps its value.
  const std::size_t colon = Host.rfind(':');
  if (colon == std::string::npos) {
    PeerHost = Host;
  } else {
    PeerHost = Host.substr(0, colon);
    Port = ParsePort(Host.substr(colon + 1));
  }
  // The resolved address belonged to the previous host and is filled in again by Connect.
  PeerAddress.clear();
}

std::string TTcpSocket::PeerText() const {
  return PeerHost + " [" + PeerAddress + "]";
}

void TTcpSocket::CloseHandleQuietly() {
  // The TLS session works on Handle, so it goes before the descriptor is closed; errors from the
  // close are ignored and LastError is left alone.
  Tls.reset();
  if (HasHandle())
    SocketClose(Handle);
  Handle = -1;
}

void TTcpSocket::Connect(const std::string& Argument) {
  if (!Argument.empty()) {
    // Fields 1 and 2 of "host,port" replace the stored peer; an empty argument reuses PeerHost and
    // Port.
    PeerHost = GetField(Argument, ",", 1);
    Port = GetFieldInt(Argument, ",", 2);
  }
  if (Connected)
    RaiseError<ESocketsError>("Socket is already connected");
  if (!WinsockLoaded())
    RaiseError<ESocketsError>("WINSOCK-DLL not loaded");
  if (PeerHost.empty())
    RaiseError<ESocketsError>("No peer specified");
  if (Port == 0)
    RaiseError<ESocketsError>("No port specified");

  Log(llInfo, "Resolving network address for " + PeerHost);
  // A literal IPv4 address skips the lookup; kAddrNone from InetAddr marks a name that must be
  // resolved.
  std::uint32_t address = InetAddr(PeerHost);
  std::int32_t lookup = 0;
  if (address == kAddrNone) {
    std::uint32_t found = 0;
    // The lookup blocks as a cancellable call, and a found address of 0 is treated as not found,
    // so address stays kAddrNone.
    lookup = ResolveHostName(PeerHost, found);
    if (lookup == 0 && found != 0)
      address = found;
  }
  PeerAddress = AddrToStr(address);
  // The user reads "Keine Verbindung zu host:port: <reason>"; the log keeps the English lines.
  const std::string refused = "Keine Verbindung zu " + PeerHost + ":" + std::to_string(Port) + ": ";
  // Checked before the not-found case, because a cancelled lookup also leaves address at kAddrNone
  // and must read as "Abgebrochen", not as an unknown host.
  if (lookup == kWsaEIntr) {
    LastError = lookup;
    RaiseError<ESocketsError>("Can't connect to " + PeerHost + "\r\n" + WinsockErrorText(lookup),
                              "Abgebrochen");
  }
  if (address == kAddrNone)
    RaiseError<ESocketsError>("Can't connect to " + PeerHost + "\r\nHost not found",
                              refused + WinsockErrorGermanText(kWsaHostNotFound));

  CloseHandleQuietly();
  Handle = SocketCreate();
  if (Handle == kInvalidSocket) {
    LastError = WSAGetLastError();
    RaiseError<ESocketsError>("Can't connect to " + PeerText() + "\r\nUnable to create Socket\r\n" +
                                  WinsockErrorText(LastError),
                              refused + WinsockErrorGermanText(LastError));
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Port is cut to 16 bits and put in network byte order; 21 becomes the bytes 0x00 0x15.
  target.sin_port = htons(static_cast<std::uint16_t>(Port & 0xFFFF));
  target.sin_addr.s_addr = address;

  const std::string port_text = " Port " + std::to_string(Port);
  Log(llInfo, "Connecting to " + PeerText() + port_text);
  State = ssConnecting;
  // SocketConnect waits for completion and can be cancelled; on failure the descriptor is closed
  // at once, so no half-open handle stays behind.
  if (SocketConnect(Handle, target) != 0) {
    LastError = WSAGetLastError();
    CloseHandleQuietly();
    State = ssIdle;
    // A timeout is blamed on inactivity only when the inactivity limit was reached; otherwise the
    // socket error text is shown.
    const bool timed_out = LastError == kWsaETimedOut && InactivityLimitReached();
    const std::string reason = timed_out ? InactivityTimeoutText() : WinsockErrorText(LastError);
    RaiseError<ESocketsError>(
        "Can't connect to " + PeerText() + "\r\n" + reason,
        LastError == kWsaEIntr
            ? "Abgebrochen"
            : refused + (timed_out ? InactivityTimeoutText() : WinsockErrorGermanText(LastError)));
  }
  Log(llInfo, "Connected to " + PeerText() + port_text);
  State = ssIdle;
  LastError = 0;
  Connected = true;
}

void TTcpSocket::Listen() {
  if (Connected)
    RaiseError<ESocketsError>("Socket is already connected");
  if (!WinsockLoaded())
    RaiseError<ESocketsError>("WINSOCK-DLL not loaded");
  // Any previous peer and handle are dropped, so a socket can be turned from client into listener.
  State = ssIdle;
  Connected = false;
  PeerHost.clear();
  CloseHandleQuietly();

  Handle = SocketCreate();
  if (Handle == kInvalidSocket) {
    LastError = WSAGetLastError();
    RaiseError<ESocketsError>("Can't create Socket");
  }
  if (SocketBind(Handle, htons(static_cast<std::uint16_t>(Port & 0xFFFF)), ListenAddress) != 0) {
    LastError = WSAGetLastError();
    CloseHandleQuietly();
    RaiseError<ESocketsError>("Can't bind to port " + std::to_string(Port));
  }
  // With Port 0 the system chose the port at bind, and it is read back so that Port and the log
  // show the real number.
  if (Port == 0) {
    sockaddr_in local{};
    if (SocketLocalAddress(Handle, local) == 0)
      Port = ntohs(local.sin_port);
  }
  if (SocketListen(Handle, kListenBacklog) != 0) {
    LastError = WSAGetLastError();
    CloseHandleQuietly();
    RaiseError<ESocketsError>("Can't listen");
  }
  State = ssListening;
  LastError = 0;
  Log(llInfo, "Listening on port " + std::to_string(Port));
}

void TTcpSocket::Accept(TTcpSocket* Listener) {
  if (!Listener)
    return;
  if (!WinsockLoaded())
    RaiseError<ESocketsError>("WINSOCK-DLL not loaded");
  // Only a listener that got through Listen has a handle ready for accept.
  if (Listener->State != ssListening)
    RaiseError<ESocketsError>("Listener does not listen");
  State = ssAccepting;
  Log(llInfo, "Waiting for next client request");
  CloseHandleQuietly();
  sockaddr_in peer{};
  // The new descriptor belongs to this socket; the listener keeps listening for further clients.
  Handle = SocketAccept(Listener->Handle, peer);
  if (Handle == kInvalidSocket) {
    State = ssIdle;
    // A failed or cancelled wait is recorded, not raised, and this socket is left without a
    // handle.
    SetError(WSAGetLastError());
    return;
  }
  PeerAddress = AddrToStr(peer.sin_addr.s_addr);
  // No reverse lookup is made: the peer's host is its numeric address.
  PeerHost = PeerAddress;
  Port = ntohs(peer.sin_port);
  State = ssIdle;
  Connected = true;
  LastError = 0;
  Log(llInfo, "Accepted connection from " + PeerHost);
}

void TTcpSocket::Close() {
  if (!HasHandle())
    return;
  Log(llInfo, "Closing connection to " + PeerText());
  State = ssClosing;
  // Reached from the hook of a blocking call in progress: that call must not go on waiting on
  // a handle that is about to disappear.
  if (WSAIsBlocking())
    WSACancelBlockingCall();
  // Without close notify: a connection closed here did not end as it should, and the peer
  // must not take what it got for complete.
  Tls.reset();
  const int result = SocketClose(Handle);
  // The handle is cleared even when close reported an error, so it never names a closed
  // descriptor.
  Handle = -1;
  Connected = false;
  State = ssIdle;
  Log(llInfo, "Socket closed (Peer=" + PeerHost + " Port=" + std::to_string(Port) + ")");
  SetError(result != 0 ? WSAGetLastError() : 0);
}

void TTcpSocket::Write(const char* Buffer, std::size_t Count) {
  if (!Connected)
    return;
  State = ssSending;
  // The log level is checked once per Write, not per piece.
  const bool log_data = Logger && Logger->IsLevelEnabled(llSent);
  std::size_t done = 0;
  while (done < Count) {
    // A piece is at most kSendBlockSize, and done advances by what was really sent: 150000 bytes
    // go as 65536, 65536, then 18928 when each send takes all.
    const std::size_t piece = std::min(Count - done, kSendBlockSize);
    std::int32_t error = 0;
    const long sent = SendBytes(Buffer + done, piece, error);
    // The rest stays unsent; a TLS failure does not reach here, since TlsResult raises it.
    if (sent < 0) {
      State = ssIdle;
      SetError(error);
      return;
    }
    if (log_data)
      Logger->LogData(llSent, std::string_view(Buffer + done, static_cast<std::size_t>(sent)));
    done += static_cast<std::size_t>(sent);
  }
  State = ssIdle;
}

std::string TTcpSocket::Read() {
  std::string result;
  if (!Connected)
    return result;
  State = ssReceiving;
  // The buffer is filled up to kReceiveBlockSize, then cut to the count received.
  result.resize(kReceiveBlockSize);
  std::int32_t error = 0;
  const long received = ReceiveBytes(result.data(), result.size(), error);
  State = ssIdle;
  if (received < 0) {
    result.clear();
    SetError(error);
    return result;
  }
  result.resize(static_cast<std::size_t>(received));
  // A count of 0 means the peer closed the connection, so the socket stops reading and writing.
  if (received == 0) {
    Connected = false;
    return result;
  }
  if (Logger && Logger->IsLevelEnabled(llReceived))
    Logger->LogData(llReceived, result);
  return result;
}

void TTcpSocket::StartTls(TTlsContext& Context, bool DataConnection) {
  if (!Connected)
    RaiseError<ESocketsError>("Socket is not connected");
  // Set before the handshake, so that the failure path frees it through CloseHandleQuietly.
  Tls = std::make_unique<TTlsSession>(Context, Handle, DataConnection);
  const std::int32_t code = Tls->Handshake();
  std::string problem;
  if (code == kTlsFailure) {
    problem = Tls->ErrorText();
  } else if (code == kWsaEIntr) {
    LastError = code;
    problem = "Interrupted";
  } else if (code == kWsaETimedOut && InactivityLimitReached()) {
    problem = "Der TLS-Handshake ist fehlgeschlagen: " + InactivityTimeoutText();
  } else if (code != 0) {
    problem = "Der TLS-Handshake ist fehlgeschlagen: " + WinsockErrorText(code);
  } else if (DataConnection) {
    // The data connection must come from the server whose certificate was accepted.
    const std::string shown = Tls->PeerCertificate().Fingerprint;
    const std::string accepted = Context.AcceptedFingerprint();
    if (shown != accepted)
      problem = "Die Datenverbindung zeigt ein anderes Zertifikat (" + shown +
                ") als die Steuerverbindung (" + accepted + ").";
  }
  if (problem.empty())
    return;
  Log(llError, problem);
  CloseHandleQuietly();
  Connected = false;
  State = ssIdle;
  // A cancelled handshake is thrown as an interrupted reply, every other problem as ESocketsError.
  if (code == kWsaEIntr)
    throw EUnexpectedReply("FTP Error: \"Interrupted\"");
  throw ESocketsError(problem);
}

void TTcpSocket::EndTls(std::chrono::milliseconds Wait) {
  if (!Tls || !Connected)
    return;
  // Tls stays set afterwards; a TLS failure is raised, while a socket error or a cancellation is
  // only recorded.
  const std::int32_t code = Tls->Shutdown(Wait);
  if (code == kTlsFailure)
    RaiseError<ESocketsError>(Tls->ErrorText());
  SetError(code);
}

long TTcpSocket::SendBytes(const char* Buffer, std::size_t Count, std::int32_t& Error) {
  if (Tls) {
    const long sent = Tls->Send(Buffer, Count, Error);
    return TlsResult(sent, Error);
  }
  const long sent = SocketSend(Handle, Buffer, Count);
  // The error is read from the thread-local code right after the call, before anything else can
  // change it.
  if (sent < 0)
    Error = WSAGetLastError();
  return sent;
}

long TTcpSocket::ReceiveBytes(char* Buffer, std::size_t Size, std::int32_t& Error) {
  if (Tls) {
    const long received = Tls->Receive(Buffer, Size, Error);
    return TlsResult(received, Error);
  }
  const long received = SocketReceive(Handle, Buffer, Size);
  if (received < 0)
    Error = WSAGetLastError();
  return received;
}

// A TLS failure has no socket error code to carry it: it is raised here with its own text.
long TTcpSocket::TlsResult(long Result, std::int32_t Error) {
  if (Result < 0 && Error == kTlsFailure) {
    // Write and Read would otherwise be left in ssSending or ssReceiving when the raise leaves
    // them.
    State = ssIdle;
    RaiseError<ESocketsError>(Tls->ErrorText());
  }
  return Result;
}

}  // namespace quillmar
