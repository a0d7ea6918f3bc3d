// The control connection against the fault server: login, commands, their replies and errors.
#include "ftp/ftp_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ftp/channel_errors.h"
#include "socket_test_support.h"
#include "support/fault_server.h"
#include "util/strings.h"

namespace quillmar {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TFaultServer;
using testing::TFaultSession;

// A control connection to a fault server, not yet connected.
struct TFtpClient : TLoggedSocket<TFtpSocket> {
  // Sets only the peer and the credentials; Connect is left to each test, so a test can change
  // User or Password first.
  explicit TFtpClient(const TFaultServer& server) {
    Socket->SetPeer(server.HostAndPort());
    Socket->User = "user";
    Socket->Password = "secret";
  }
  // Forwards to the wrapped socket so tests can write client->Connect and *client.
  TFtpSocket& operator*() { return *Socket; }
  TFtpSocket* operator->() { return Socket.get(); }
};

// Logs in, then answers the expected commands in order.
TFaultServer::TScript Dialogue(std::vector<std::pair<std::string, std::string>> steps) {
  // The steps move into the returned script, which runs after Dialogue has returned; each command
  // must arrive in the given order, and the script ends only once the client closes the control
  // connection.
  return [steps = std::move(steps)](TFaultSession& session) {
    session.Login();
    for (const auto& [command, reply] : steps)
      session.Expect(command, reply);
    session.WaitForControlClose();
  };
}

TEST(FtpLoginTest, LogsInWithoutEverLoggingThePassword) {
  TFaultServer server(Dialogue({}));
  TFtpClient client(server);
  client->Connect("");
  EXPECT_TRUE(client->Connected);
  EXPECT_THAT(server.Commands(), ElementsAre("USER user", "PASS secret"));
  // Sent lines show CR LF as ^M^J, and the PASS line is logged as <password>; the loop below then
  // checks every log line for the plain password.
  EXPECT_THAT(client.Log->LinesAt(llSent), ElementsAre("USER user^M^J", "PASS <password>^M^J"));
  for (const auto& line : client.Log->Lines())
    EXPECT_THAT(line, Not(HasSubstr("secret")));
  EXPECT_THAT(server.Errors(), IsEmpty());
}

TEST(FtpLoginTest, ConnectArgumentNamesHostUserAndPassword) {
  TFaultServer server(Dialogue({}));
  TFtpSocket client;
  // The part before the first comma gives the host and port, then come the user and the password
  // that USER and PASS send.
  client.Connect(server.HostAndPort() + ",anna,pw");
  EXPECT_EQ(client.PeerHost, "127.0.0.1");
  EXPECT_EQ(client.Port, server.Port());
  EXPECT_THAT(server.Commands(), ElementsAre("USER anna", "PASS pw"));
}

constexpr const char* kLoginRefused = "Anmeldung abgelehnt: Benutzername oder Passwort falsch.";

TEST(FtpLoginTest, RepliesDuringLogin) {
  struct TCase {
    const char* Name;
    std::function<void(TFaultSession&)> Script;
    const char* Error;  // nullptr: logged in
    std::vector<std::string> Commands;
    // What the user reads; a 530 is a refused login, which forgets a typed password.
    std::string UserText = {};
  };
  const TCase cases[] = {
      {"three-line greeting, byte by byte",
       [](TFaultSession& s) {
         s.SendBytewise("220-Welcome\r\n220-to the\r\n220 fault server\r\n");
         s.Answer("331 Password");
         s.Answer("230 Logged in");
       },
       nullptr,
       {"USER user", "PASS secret"}},
      {"USER answered with 230 needs no password",
       [](TFaultSession& s) {
         // A 230 to USER finishes the login, so PASS is never sent and Commands holds only USER.
         s.Send("220 Ready\r\n");
         s.Answer("230 Welcome back");
       },
       nullptr,
       {"USER user"}},
      {"PASS answered with 332",
       [](TFaultSession& s) {
         s.Send("220 Ready\r\n");
         s.Answer("331 Password");
         // 332 is not taken as a login, yet it raises a plain EUnexpectedReply rather than
         // ELoginRefused, because only 530 counts as a refused login.
         s.Answer("332 Need account for login.");
       },
       "FTP Error: \"332 Need account for login.\"",
       {"USER user", "PASS secret"},
       "Der Server lehnt ab: 332 Need account for login."},
      {"USER refused",
       [](TFaultSession& s) {
         s.Send("220 Ready\r\n");
         s.Answer("530 Not for you");
       },
       "FTP Error: \"530 Not for you\"",
       {"USER user"},
       kLoginRefused},
      {"PASS refused",
       [](TFaultSession& s) {
         s.Send("220 Ready\r\n");
         s.Answer("331 Password");
         s.Answer("530 Login incorrect.");
       },
       "FTP Error: \"530 Login incorrect.\"",
       {"USER user", "PASS secret"},
       kLoginRefused},
      // Only a line that begins with the code ends the greeting; the rest is no reply to USER.
      {"greeting with the code and a blank inside its first line",
       [](TFaultSession& s) {
         // The first greeting line holds "220 " in the middle; only a line that begins with it
         // ends the greeting, otherwise the remaining greeting lines would be read as USER's
         // reply.
         s.Send("220-Willkommen auf 220 Servern\r\n220-Bitte melden Sie sich an\r\n220 Ende\r\n");
         s.Answer("331 Password");
         s.Answer("230 Logged in");
       },
       nullptr,
       {"USER user", "PASS secret"}},
      {"greeting refused",
       [](TFaultSession& s) { s.Send("421-Too many users\r\n421 Try later\r\n"); },
       "FTP Error: \"421-Too many users\r\n421 Try later\"",
       {},
       "Der Server lehnt ab: 421-Too many users\r\n421 Try later"},
      {"closed during login",
       [](TFaultSession& s) {
         s.Send("220 Ready\r\n");
         // The server reads USER and closes without replying, so the client's wait for a reply
         // ends in the close.
         s.NextCommand();
         s.CloseControl();
       },
       "FTP Error: \"Connection closed by peer\"",
       {"USER user"},
       "Der Server hat die Verbindung beendet."},
  };
  for (const auto& c : cases) {
    // A new server per case; each script then waits until the client closes.
    TFaultServer server([&](TFaultSession& s) {
      c.Script(s);
      s.WaitForControlClose();
    });
    TFtpClient client(server);
    if (c.Error) {
      try {
        client->Connect("");
        ADD_FAILURE() << c.Name << ": logged in";
      } catch (const EUnexpectedReply& error) {
        EXPECT_STREQ(error.what(), c.Error) << c.Name;
        EXPECT_EQ(UserErrorText(error), c.UserText) << c.Name;
        // ELoginRefused is raised exactly in the cases whose user text is kLoginRefused, the 530
        // replies.
        EXPECT_EQ(dynamic_cast<const ELoginRefused*>(&error) != nullptr,
                  c.UserText == kLoginRefused)
            << c.Name;
      }
      // Reply errors are not logged as errors: the reply is in the log already.
      EXPECT_THAT(client.Log->LinesAt(llError), IsEmpty()) << c.Name;
    } else {
      client->Connect("");
    }
    EXPECT_EQ(server.Commands(), c.Commands) << c.Name;
  }
}

TEST(FtpLoginTest, LineBreakInUserOrPasswordIsRefusedBeforeConnecting) {
  TFaultServer server(Dialogue({}));
  TFtpClient client(server);
  // The check runs before any connection is made: HasHandle stays false and nothing is sent. The
  // message shows CR LF as ^M^J, while the password message leaves the password out.
  client->User = "anna\r\nDELE x";
  EXPECT_EQ(MessageOf<ESocketsError>([&] { client->Connect(""); }),
            "Ungültiger Name mit Zeilenumbruch: anna^M^JDELE x");
  client->User = "anna";
  client->Password = "pw\nDELE x";
  EXPECT_EQ(MessageOf<ESocketsError>([&] { client->Connect(""); }),
            "Ungültiges Passwort mit Zeilenumbruch");
  EXPECT_FALSE(client->HasHandle());
  EXPECT_THAT(client.Log->LinesAt(llSent), IsEmpty());
}

TEST(FtpCommandTest, CommandsOnTheWireAndTheirResults) {
  TFaultServer server(Dialogue({
      {"PWD", "257 \"/www/htdocs\" is current"},
      {"CDUP", "250 Up"},
      {"CWD /a b", "250 In"},
      {"MKD /new/dir", "257 Made"},
      {"DELE old.txt", "250 Gone"},
      {"TYPE I", "200 Binary"},
      {"TYPE A", "200 Ascii"},
      {"QUIT", "221 Bye"},
  }));
  TFtpClient client(server);
  client->Connect("");
  // How calls map to commands: ".." goes out as CDUP, MakeDir drops the trailing slashes
  // ("/new/dir//" becomes "MKD /new/dir"), and SetTransferType sends TYPE only when the type
  // changes.
  EXPECT_EQ(client->CurrentDir(), "/www/htdocs");
  client->ChangeDir("..");
  client->ChangeDir("/a b");
  client->MakeDir("/new/dir//");
  client->DeleteFile("old.txt");
  // ttAscii is the starting type, so this sends nothing, and the repeated ttBinary call below
  // sends nothing either.
  client->SetTransferType(ttAscii);  // the server's initial type: nothing sent
  client->SetTransferType(ttBinary);
  client->SetTransferType(ttBinary);
  EXPECT_EQ(client->TransferType, ttBinary);
  client->SetTransferType(ttAscii);
  client->Quit();
  EXPECT_THAT(server.Errors(), IsEmpty());
  // 10 = USER, PASS and the eight dialogue commands, showing that no extra TYPE went out.
  EXPECT_EQ(server.Commands().size(), 10u);
}

// Every test against the fault server relies on it to refuse a command line without CR LF.
TEST(FtpCommandTest, FaultServerRefusesACommandWithoutCarriageReturn) {
  TFaultServer server(Dialogue({{"NOOP", "200 Fine"}, {"PWD", "257 \"/\""}}));
  TFtpSocket raw;
  // The base class Connect takes "host,port" and skips the FTP login, so the test logs in by hand;
  // fields 1 and 2 of "host:port" are the host and the port.
  raw.TTcpSocket::Connect(GetField(server.HostAndPort(), ":", 1) + "," +
                          GetField(server.HostAndPort(), ":", 2));
  std::string buffer;
  EXPECT_THAT(raw.ReadReply(buffer), HasSubstr("220"));
  raw.WriteStr("USER u\r\n");
  raw.ReadReply(buffer);
  raw.WriteStr("PASS p\r\n");
  raw.ReadReply(buffer);
  raw.WriteStr("NOOP\r\n");
  EXPECT_EQ(raw.ReadReply(buffer), "200 Fine\r\n");
  // A bare LF ends this line; the server answers 500 and records the fault in Errors.
  raw.WriteStr("PWD\n");
  EXPECT_EQ(raw.ReadReply(buffer), "500 Command line must end in CR LF\r\n");
  server.WaitForScripts();
  EXPECT_THAT(server.Errors(), ElementsAre(HasSubstr("command without CR LF")));
}

// RNFR and RNTO go out together. Whichever the server refuses, the next command reads its own
// reply. After an RNFR whose RNTO was never sent, RNTO waits for its own RNFR's reply: a server
// keeps the earlier name, and an RNTO sent along with a refused RNFR would rename that one.
TEST(FtpCommandTest, RenameTogetherReadsBothRepliesAndNeverRenamesAnEarlierName) {
  struct TCase {
    const char* Name;
    // RenameFrom("x") sends RNFR x, whose 350 the server scripts as the first step.
    bool Pending;  // an RNFR of "x" was taken first, and its RNTO never sent
    std::vector<std::pair<std::string, std::string>> Steps;
    const char* Outcome;  // "renamed", "RNFR refused", or the error's message
  };
  const TCase cases[] = {
      {"both taken", false, {{"RNFR a", "350 Ready"}, {"RNTO b", "250 Renamed"}}, "renamed"},
      {"RNFR refused",
       false,
       {{"RNFR a", "550 No such file"}, {"RNTO b", "503 Bad sequence of commands"}},
       "RNFR refused"},
      {"RNTO refused",
       false,
       {{"RNFR a", "350 Ready"}, {"RNTO b", "553 Not renamed"}},
       "FTP Error: \"553 Not renamed\""},
      {"an earlier RNFR pending, this one refused",
       true,
       {{"RNFR x", "350 Ready"}, {"RNFR a", "550 No such file"}},
       "RNFR refused"},
      {"an earlier RNFR pending, this one taken",
       true,
       {{"RNFR x", "350 Ready"}, {"RNFR a", "350 Ready"}, {"RNTO b", "250 Renamed"}},
       "renamed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::pair<std::string, std::string>> steps = c.Steps;
    // PWD is appended so that each case also checks that the next command reads its own reply
    // after the rename.
    steps.emplace_back("PWD", "257 \"/\"");
    TFaultServer server(Dialogue(steps));
    TFtpClient client(server);
    client->Connect("");
    if (c.Pending)
      client->RenameFrom("x");
    std::string outcome;
    try {
      // RenameTogether returns false when RNFR is refused and raises when RNTO is refused. In the
      // pending cases the reply to RNFR x is read first; after the refused RNFR a no RNTO goes
      // out, so x is never renamed to b.
      outcome = client->RenameTogether("a", "b") ? "renamed" : "RNFR refused";
    } catch (const EUnexpectedReply& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.Outcome);
    // After a refused RNFR, Reply holds the RNFR's 550, even where the server also answered an
    // RNTO with 503.
    if (outcome == "RNFR refused") {
      EXPECT_EQ(client->Reply[0], "550 No such file");
    }
    EXPECT_EQ(client->CurrentDir(), "/");
    EXPECT_THAT(server.Errors(), IsEmpty());
  }
}

TEST(FtpCommandTest, ErrorRepliesRaiseAndLeaveTheConnectionUsable) {
  // Each case pairs the command the server expects with the call that sends it.
  const std::pair<const char*, std::function<void(TFtpSocket&)>> cases[] = {
      {"PWD", [](TFtpSocket& f) { f.CurrentDir(); }},
      {"CDUP", [](TFtpSocket& f) { f.ChangeDir(".."); }},
      {"CWD /x", [](TFtpSocket& f) { f.ChangeDir("/x"); }},
      {"MKD /x", [](TFtpSocket& f) { f.MakeDir("/x/"); }},
      {"DELE x", [](TFtpSocket& f) { f.DeleteFile("x"); }},
      {"TYPE I", [](TFtpSocket& f) { f.SetTransferType(ttBinary); }},
  };
  // A transient 450 and a permanent 550 raise the same error.
  for (const char* code : {"450", "550"}) {
    std::vector<std::pair<std::string, std::string>> steps;
    for (const auto& [command, call] : cases)
      steps.emplace_back(command, std::string(code) + " Refused");
    steps.emplace_back("PWD", "257 \"/\"");
    TFaultServer server(Dialogue(steps));
    TFtpClient client(server);
    client->Connect("");
    for (const auto& [command, call_of_case] : cases) {
      const auto& call = call_of_case;  // a structured binding cannot be captured in clang 14
      EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { call(*client); }),
                std::string("FTP Error: \"") + code + " Refused\"")
          << command;
    }
    EXPECT_EQ(client->TransferType, ttAscii);
    EXPECT_EQ(client->CurrentDir(), "/");
    EXPECT_THAT(server.Errors(), IsEmpty());
  }
}

TEST(FtpCommandTest, ServerClosingOrCancelWhileAReplyIsAwaited) {
  TFaultServer server([](TFaultSession& s) {
    s.Login();
    // The server reads PWD and DELE without answering and then closes the control connection.
    s.NextCommand();  // the cancelled PWD gets no reply
    s.NextCommand();
    s.CloseControl();
  });
  TFtpClient client(server);
  client->Connect("");
  {
    // While the hook is in scope, WSACancelBlockingCall ends the wait for PWD's reply; the scope
    // closes before DELE, so DELE waits normally.
    TScopedHook hook([] { WSACancelBlockingCall(); });
    EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { client->CurrentDir(); }),
              "FTP Error: \"Interrupted\"");
  }
  // DELE meets the server's close, so the error names the close and the socket counts as
  // disconnected.
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { client->DeleteFile("x"); }),
            "FTP Error: \"Connection closed by peer\"");
  EXPECT_FALSE(client->Connected);
}

TEST(FtpCommandTest, NameWithLineBreakIsRefusedBeforeAnythingIsSent) {
  // The first field is the name as the message shows it, with CR as ^M and LF as ^J.
  const std::pair<const char*, std::function<void(TFtpSocket&)>> cases[] = {
      {"a^M^JDELE b", [](TFtpSocket& f) { f.ChangeDir("a\r\nDELE b"); }},
      {"a^JDELE b", [](TFtpSocket& f) { f.MakeDir("a\nDELE b"); }},
      {"a^M", [](TFtpSocket& f) { f.DeleteFile("a\r"); }},
      {"a^Jb", [](TFtpSocket& f) { f.Retrieve("/tmp/never-written", "a\nb"); }},
      {"a^Jb", [](TFtpSocket& f) { f.StoreText("a\nb", "text"); }},
      {"a^Jb", [](TFtpSocket& f) { f.List("a\nb", ""); }},
      {"LIST x^M^JDELE y",
       [](TFtpSocket& f) { f.Transfer("LIST x\r\nDELE y", "", xmReceiveString); }},
  };
  TFaultServer server(Dialogue({}));
  TFtpClient client(server);
  client->Connect("");
  // Passive mode is on, yet no PASV reaches the server: the check comes before any command, as the
  // final Commands list shows.
  client->SetPassive(true);
  for (const auto& [shown, call_of_case] : cases) {
    const auto& call = call_of_case;  // a structured binding cannot be captured in clang 14
    const std::string message = "Ungültiger Name mit Zeilenumbruch: " + std::string(shown);
    EXPECT_EQ(MessageOf<ESocketsError>([&] { call(*client); }), message);
    // Unlike reply errors, this refusal is logged at error level.
    EXPECT_THAT(client.Log->LinesAt(llError), Contains(message));
  }
  EXPECT_THAT(server.Commands(), ElementsAre("USER user", "PASS secret"));
  // A refused name leaves the connection up.
  EXPECT_TRUE(client->Connected);
}

}  // namespace
}  // namespace quillmar
