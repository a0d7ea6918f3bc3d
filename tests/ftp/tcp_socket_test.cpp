/*
 * Tests TChannel and TTcpSocket on real loopback sockets. They cover which error codes raise or
 * disconnect, the order of Connect's checks, parsing a peer with an optional port, listening and
 * accepting, and close logging. They also cover byte-exact writing and reading in limited blocks,
 * peer close versus reset, and a destructor whose close fails. Most tests give the socket a
 * TRecordingLogger through TLoggedSocket or by replacing Logger, so the exact log lines per level
 * can be checked after the socket owns the logger.
 */
#include "ftp/tcp_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/socket_errors.h"
#include "ftp/socket_library.h"
#include "socket_test_support.h"

namespace quillmar {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Makes the library count as not loaded for the scope.
class TMissingLibrary {
 public:
  // Tests create one of these in an inner scope. The destructor turns the simulation off again, so
  // later cases and tests see a loaded library.
  TMissingLibrary() { SimulateWinsockMissing(true); }
  ~TMissingLibrary() { SimulateWinsockMissing(false); }
};

// A port on 127.0.0.1 where nobody listens.
std::int32_t ClosedPort() {
  // Listen with the default port takes one the system chooses, as ListenOnChosenPortAndAcceptLogs
  // checks. The listener closes on return, so a connect to that port is expected to be refused.
  TTcpSocket listener;
  listener.Listen();
  return listener.Port;
}

// Zero neither raises nor logs. A nonzero code is stored in LastError, logged once at error level
// and raised as EChannelError with the number in its text.
TEST(ChannelTest, SetErrorRaisesCommunicationsErrorAfterLogging) {
  // A minimal concrete channel: only the base class's SetError is exercised, so the overrides do
  // nothing.
  struct TPlainChannel : TChannel {
    using TChannel::TChannel;
    void Connect(const std::string&) override {}
    void Close() override {}
    void Write(const char*, std::size_t) override {}
    std::string Read() override { return {}; }
  };
  auto logger = std::make_unique<TRecordingLogger>();
  TRecordingLogger* log = logger.get();
  TPlainChannel channel(std::move(logger));
  // The single error line checked below shows that this zero call logged nothing.
  channel.SetError(0);
  EXPECT_EQ(MessageOf<EChannelError>([&] { channel.SetError(10054); }),
            "Communications Error No. 10054");
  EXPECT_EQ(channel.LastError, 10054);
  EXPECT_THAT(log->LinesAt(llError), ElementsAre("Communications Error No. 10054"));
}

// Each code runs on a fresh socket marked connected, recording whether SetError raises and whether
// it clears Connected.
TEST(WinSocketTest, SetErrorRules) {
  struct TCase {
    std::int32_t Code;
    bool Raises;
    bool StaysConnected;
  };
  // Reading a row: {10061, true, true} raises but keeps Connected, {10054, true, false} raises and
  // disconnects, and 0 and 10004 neither raise nor disconnect.
  const TCase cases[] = {
      {0, false, true},     {10004, false, true}, {10038, true, false}, {10050, true, false},
      {10052, true, false}, {10053, true, false}, {10054, true, false}, {10057, true, false},
      {10058, true, false}, {10061, true, true},  {10060, true, true},  {10059, true, true},
  };
  for (const auto& c : cases) {
    TLoggedSocket<TTcpSocket> s;
    s.Socket->Connected = true;
    bool raised = false;
    try {
      s.Socket->SetError(c.Code);
    } catch (const ESocketsError& error) {
      raised = true;
      // The raised text is the code's name and description joined by ": ", and that same text is
      // the only error line logged.
      EXPECT_EQ(error.what(), WinsockErrorName(c.Code) + ": " + WinsockErrorText(c.Code));
      EXPECT_THAT(s.Log->LinesAt(llError), ElementsAre(error.what()));
    }
    EXPECT_EQ(raised, c.Raises) << c.Code;
    EXPECT_EQ(s.Socket->Connected, c.StaysConnected) << c.Code;
    // LastError takes every code, including those that do not raise.
    EXPECT_EQ(s.Socket->LastError, c.Code);
  }
  TTcpSocket refused;
  // UserTextOf below gives the German text for the user instead of this internal
  // name-and-description message.
  EXPECT_EQ(MessageOf<ESocketsError>([&] { refused.SetError(10061); }),
            "WSAECONNREFUSED: Connection refused");
  EXPECT_EQ(UserTextOf<ESocketsError>([&] { refused.SetError(10054); }),
            "Verbindungsfehler: Die Verbindung wurde von der Gegenseite zur\u00FCckgesetzt");
}

// Connect checks the loaded library, then the peer, then the port, then resolves the host. The
// first row has an empty host too, yet the missing library is what gets reported.
TEST(TcpSocketTest, ConnectChecksInOrder) {
  struct TCase {
    const char* Host;
    std::int32_t Port;
    bool Missing;
    const char* Message;
  };
  const TCase cases[] = {
      {"", 21, true, "WINSOCK-DLL not loaded"},
      {"", 21, false, "No peer specified"},
      {"example.org", 0, false, "No port specified"},
      {"nosuchhost.invalid", 21, false, "Can't connect to nosuchhost.invalid\r\nHost not found"},
  };
  for (const auto& c : cases) {
    TLoggedSocket<TTcpSocket> s;
    s.Socket->PeerHost = c.Host;
    s.Socket->Port = c.Port;
    std::string message;
    if (c.Missing) {
      TMissingLibrary missing;
      // An empty argument keeps the PeerHost and Port set above. TMissingLibrary must be alive
      // during the call, hence the separate branch.
      message = MessageOf<ESocketsError>([&] { s.Socket->Connect(""); });
    } else {
      message = MessageOf<ESocketsError>([&] { s.Socket->Connect(""); });
    }
    EXPECT_EQ(message, c.Message);
    // Every failure logs its message once at error level and leaves neither a handle nor a
    // connection.
    EXPECT_THAT(s.Log->LinesAt(llError), ElementsAre(c.Message));
    EXPECT_FALSE(s.Socket->Connected);
    EXPECT_FALSE(s.Socket->HasHandle());
  }
}

// A "host,port" argument is stored before any check runs. "example.org,x" sets PeerHost and a port
// of 0, so the port check fails.
TEST(TcpSocketTest, ConnectArgumentSetsHostAndPortBeforeChecking) {
  TTcpSocket socket;
  EXPECT_EQ(MessageOf<ESocketsError>([&] { socket.Connect("example.org,x"); }),
            "No port specified");
  EXPECT_EQ(socket.PeerHost, "example.org");
  EXPECT_EQ(socket.Port, 0);
  // The stale Port 5 is overwritten by the argument's 21. A failed name lookup leaves LastError at
  // 0.
  socket.Port = 5;
  EXPECT_EQ(MessageOf<ESocketsError>([&] { socket.Connect("nosuchhost.invalid,21"); }),
            "Can't connect to nosuchhost.invalid\r\nHost not found");
  EXPECT_EQ(socket.Port, 21);
  EXPECT_EQ(socket.LastError, 0);
}

// Even a dotted address logs a resolving step, then the connect and its success, each naming host,
// address and port.
TEST(TcpSocketTest, ConnectToDottedAddressLogsEachStep) {
  TTcpSocket listener;
  listener.Listen();
  TLoggedSocket<TTcpSocket> s;
  s.Socket->Connect("127.0.0.1," + std::to_string(listener.Port));
  const std::string port = std::to_string(listener.Port);
  EXPECT_TRUE(s.Socket->Connected);
  EXPECT_EQ(s.Socket->PeerAddress, "127.0.0.1");
  EXPECT_THAT(s.Log->LinesAt(llInfo),
              ElementsAre("Resolving network address for 127.0.0.1",
                          "Connecting to 127.0.0.1 [127.0.0.1] Port " + port,
                          "Connected to 127.0.0.1 [127.0.0.1] Port " + port));
  // A second Connect leaves the connection as it was.
  EXPECT_EQ(MessageOf<ESocketsError>([&] { s.Socket->Connect(""); }),
            "Socket is already connected");
  EXPECT_TRUE(s.Socket->Connected);
  // The pending connection waits in the listener's queue, so accepting it after the refused second
  // Connect still pairs with the first connection.
  TTcpSocket server;
  server.Accept(&listener);
  s.Socket->WriteStr("still here");
  EXPECT_EQ(server.Read(), "still here");
}

// PeerHost keeps the name as given, while PeerAddress gets the resolved address, expected here to
// be the IPv4 loopback.
TEST(TcpSocketTest, ConnectByNameResolvesPeerAddress) {
  TTcpSocket listener;
  listener.Listen();
  TTcpSocket client;
  client.Connect("localhost," + std::to_string(listener.Port));
  EXPECT_EQ(client.PeerHost, "localhost");
  EXPECT_EQ(client.PeerAddress, "127.0.0.1");
}

TEST(TcpSocketTest, RefusedConnectNamesTheTextAndReleasesTheHandle) {
  TLoggedSocket<TTcpSocket> s;
  s.Socket->SetPeer("127.0.0.1");
  s.Socket->Port = ClosedPort();
  EXPECT_EQ(MessageOf<ESocketsError>([&] { s.Socket->Connect(""); }),
            "Can't connect to 127.0.0.1 [127.0.0.1]\r\nConnection refused");
  // The repeated refusal's user text names host and port joined by a colon, unlike the internal
  // message with the address in brackets.
  EXPECT_EQ(
      UserTextOf<ESocketsError>([&] { s.Socket->Connect(""); }),
      "Keine Verbindung zu 127.0.0.1:" + std::to_string(s.Socket->Port) + ": Verbindung abgelehnt");
  // The refusal stores 10061, and the failed attempt still releases its handle.
  EXPECT_EQ(s.Socket->LastError, 10061);
  EXPECT_FALSE(s.Socket->HasHandle());
  EXPECT_FALSE(s.Socket->Connected);
}

// SetPeer splits an optional ":port" off the host and clears PeerAddress. Without a colon the old
// port 7 stays; a port of 0, above 65535 or not a number becomes 0.
TEST(TcpSocketTest, SetPeerTakesAPortAfterTheHost) {
  struct TCase {
    const char* Text;
    const char* Host;
    std::int32_t Port;
  };
  const TCase cases[] = {
      {"ftp.example.org", "ftp.example.org", 7},
      {"ftp.example.org:2121", "ftp.example.org", 2121},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"host:0", "host", 0},
      {"host:65536", "host", 0},
      {"host:abc", "host", 0},
  };
  for (const auto& c : cases) {
    TTcpSocket socket;
    socket.Port = 7;
    socket.PeerAddress = "1.2.3.4";
    socket.SetPeer(c.Text);
    EXPECT_EQ(socket.PeerHost, c.Host) << c.Text;
    EXPECT_EQ(socket.Port, c.Port) << c.Text;
    EXPECT_EQ(socket.PeerAddress, "");
  }
}

// Listen reports the chosen port in Port and sets State to ssListening, while Connected stays
// false.
TEST(TcpSocketTest, ListenOnChosenPortAndAcceptLogs) {
  TLoggedSocket<TTcpSocket> listener;
  listener.Socket->Listen();
  const std::int32_t port = listener.Socket->Port;
  EXPECT_GT(port, 0);
  EXPECT_EQ(listener.Socket->State, ssListening);
  EXPECT_FALSE(listener.Socket->Connected);
  EXPECT_THAT(listener.Log->LinesAt(llInfo),
              ElementsAre("Listening on port " + std::to_string(port)));

  TTcpSocket client;
  client.Connect("127.0.0.1," + std::to_string(port));
  TLoggedSocket<TTcpSocket> server;
  server.Socket->Accept(listener.Socket.get());
  EXPECT_TRUE(server.Socket->Connected);
  EXPECT_EQ(server.Socket->PeerHost, "127.0.0.1");
  EXPECT_EQ(server.Socket->PeerAddress, "127.0.0.1");
  // The accepted socket's Port equals the client's local port, read from the client's handle, not
  // the listening port.
  sockaddr_in local{};
  ASSERT_EQ(SocketLocalAddress(client.Handle, local), 0);
  EXPECT_EQ(server.Socket->Port, ntohs(local.sin_port));
  EXPECT_THAT(server.Log->LinesAt(llInfo),
              ElementsAre("Waiting for next client request", "Accepted connection from 127.0.0.1"));
}

// Accept(nullptr) returns quietly without a handle, and a listener that never called Listen is
// refused. With the library missing, the library check wins over the listener check, and Listen
// fails the same way.
TEST(TcpSocketTest, AcceptAndListenRefusals) {
  TTcpSocket idle;
  TTcpSocket socket;
  socket.Accept(nullptr);
  EXPECT_FALSE(socket.HasHandle());
  EXPECT_EQ(MessageOf<ESocketsError>([&] { socket.Accept(&idle); }), "Listener does not listen");
  TMissingLibrary missing;
  EXPECT_EQ(MessageOf<ESocketsError>([&] { socket.Accept(&idle); }), "WINSOCK-DLL not loaded");
  EXPECT_EQ(MessageOf<ESocketsError>([&] { socket.Listen(); }), "WINSOCK-DLL not loaded");
}

// Binding a port already held by a listener fails with a message naming the port, stores 10048 and
// releases the handle.
TEST(TcpSocketTest, ListenOnPortInUse) {
  TTcpSocket first;
  first.Listen();
  TTcpSocket second;
  second.Port = first.Port;
  EXPECT_EQ(MessageOf<ESocketsError>([&] { second.Listen(); }),
            "Can't bind to port " + std::to_string(first.Port));
  EXPECT_EQ(second.LastError, 10048);
  EXPECT_FALSE(second.HasHandle());
}

TEST(TcpSocketTest, CloseLogsOnceAndOnlyWithAHandle) {
  TLoopbackPair pair;
  auto logger = std::make_unique<TRecordingLogger>();
  TRecordingLogger* log = logger.get();
  // The logger is replaced after the pair is built, so the connect and accept lines are not
  // recorded.
  pair.Client.Logger = std::move(logger);
  const std::string port = std::to_string(pair.Client.Port);
  pair.Client.Close();
  // Only the first Close has a handle to release, so the log holds exactly one closing and one
  // closed line.
  pair.Client.Close();
  EXPECT_FALSE(pair.Client.Connected);
  EXPECT_FALSE(pair.Client.HasHandle());
  EXPECT_THAT(log->LinesAt(llInfo),
              ElementsAre("Closing connection to 127.0.0.1 [127.0.0.1]",
                          "Socket closed (Peer=127.0.0.1 Port=" + port + ")"));
  TLoggedSocket<TTcpSocket> fresh;
  fresh.Socket->Close();
  // A socket that never opened logs nothing on Close.
  EXPECT_THAT(fresh.Log->Entries, IsEmpty());
}

TEST(TcpSocketTest, WriteAndReadCarryAnyBytesAndLogThem) {
  TLoopbackPair pair;
  auto sender_log = std::make_unique<TRecordingLogger>();
  auto receiver_log = std::make_unique<TRecordingLogger>();
  TRecordingLogger* sent = sender_log.get();
  TRecordingLogger* received = receiver_log.get();
  pair.Client.Logger = std::move(sender_log);
  pair.Server.Logger = std::move(receiver_log);
  // Ten bytes including a NUL and 0xff. Both sides log CR LF as ^M^J and NUL as ^@, and start a
  // new log line after the line feed.
  const std::string data("USER a\r\n\0\xff", 10);
  pair.Client.WriteStr(data);
  EXPECT_EQ(pair.Server.Read(), data);
  EXPECT_THAT(sent->LinesAt(llSent), ElementsAre("USER a^M^J", "^@\xff"));
  EXPECT_THAT(received->LinesAt(llReceived), ElementsAre("USER a^M^J", "^@\xff"));
}

TEST(TcpSocketTest, WriteHandsOverPiecesAndReadIsLimited) {
  // SendBytes is the overridable send step. This subclass records each count so the test sees how
  // WriteStr splits its data.
  struct TPieceSocket : TTcpSocket {
    std::vector<std::size_t> Pieces;
    long SendBytes(const char* buffer, std::size_t count, std::int32_t& error) override {
      Pieces.push_back(count);
      return TTcpSocket::SendBytes(buffer, count, error);
    }
  };
  TTcpSocket listener;
  listener.Listen();
  TPieceSocket client;
  client.Connect("127.0.0.1," + std::to_string(listener.Port));
  TTcpSocket server;
  server.Accept(&listener);
  // 2 * kSendBlockSize + 904 bytes go out as two full blocks and a remainder of 904.
  client.WriteStr(std::string(2 * kSendBlockSize + 904, 'x'));
  EXPECT_THAT(client.Pieces, ElementsAre(kSendBlockSize, kSendBlockSize, 904));

  const std::string big(2 * kSendBlockSize + 40000, 'y');
  server.WriteStr(big);
  std::string got;
  // The payload takes several Reads, none longer than kReceiveBlockSize. An empty chunk would mean
  // the connection ended early, so the test stops there.
  while (got.size() < big.size()) {
    const std::string chunk = client.Read();
    ASSERT_FALSE(chunk.empty());
    EXPECT_LE(chunk.size(), kReceiveBlockSize);
    got += chunk;
  }
  EXPECT_EQ(got, big);
}

// An orderly close by the peer makes Read return empty and clear Connected without an error code.
// Later writes and reads do nothing and raise nothing.
TEST(TcpSocketTest, PeerCloseEndsReadingAndWritingQuietly) {
  TLoopbackPair pair;
  pair.Server.Close();
  EXPECT_EQ(pair.Client.Read(), "");
  EXPECT_FALSE(pair.Client.Connected);
  EXPECT_EQ(pair.Client.LastError, 0);
  pair.Client.WriteStr("nobody listens");
  EXPECT_EQ(pair.Client.Read(), "");
}

TEST(TcpSocketTest, ResetConnectionRaisesAndDisconnects) {
  TLoopbackPair pair;
  // SO_LINGER on with a timeout of 0 makes close send a reset instead of a normal shutdown, so the
  // client's Read sees a connection reset.
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(pair.Server.Handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  pair.Server.Close();
  EXPECT_EQ(MessageOf<ESocketsError>([&] { pair.Client.Read(); }),
            "WSAECONNRESET: Connection reset by peer");
  EXPECT_FALSE(pair.Client.Connected);
  EXPECT_EQ(pair.Client.LastError, 10054);
}

// Without a connection, WriteStr and Read return at once and log nothing.
TEST(TcpSocketTest, UnconnectedSocketReadsAndWritesNothing) {
  TLoggedSocket<TTcpSocket> s;
  s.Socket->WriteStr("x");
  EXPECT_EQ(s.Socket->Read(), "");
  EXPECT_THAT(s.Log->Entries, IsEmpty());
}

TEST(TcpSocketTest, DestructionSurvivesAFailingClose) {
  // Writes into a vector owned by the test, so the lines are still readable after the socket and
  // its logger are destroyed.
  struct TListLogger : TLogger {
    explicit TListLogger(std::vector<std::string>& lines) : Lines(lines) {}
    void WriteLine(int, std::string_view line) override { Lines.emplace_back(line); }
    std::vector<std::string>& Lines;
  };
  std::vector<std::string> lines;
  {
    TTcpSocket socket(std::make_unique<TListLogger>(lines));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // Both pipe ends are closed, so the destructor's close of this number fails. The error is
    // logged as the not-a-socket error rather than thrown.
    socket.Handle = pipe_ends[0];  // already closed: closing it again fails
  }
  EXPECT_THAT(lines, ElementsAre("WSAENOTSOCK: Socket operation on non-socket"));
}

}  // namespace
}  // namespace quillmar
