// Data transfers against the fault server, in passive and in active mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftp/channel_errors.h"
#include "ftp/ftp_socket.h"
#include "log/in_out_error.h"
#include "log/recording_logger.h"
#include "socket_test_support.h"
#include "support/fault_server.h"

namespace quillmar {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TFaultServer;
using testing::TFaultSession;

using TClock = std::chrono::steady_clock;

constexpr auto kPrompt = std::chrono::seconds(3);

// Answers PASV or PORT as the client asks, accepts the command with `accept` and opens the
// data connection.
void OpenData(TFaultSession& s, const std::string& command,
              const std::string& accept = "150 Opening data connection") {
  const std::string first = s.NextCommand();
  if (first == "PASV") {
    s.Send(s.OpenPassive() + "\r\n");
    s.Expect(command, accept);
    s.AcceptData();
    return;
  }
  if (first.rfind("PORT ", 0) != 0)
    throw testing::EFaultScript("expected PASV or PORT, got \"" + first + "\"");
  s.Send("200 PORT command successful\r\n");
  s.Expect(command, accept);
  s.ConnectData(first);
}

// Answers the commands after a transfer so the test can see that each gets its own reply.
void AnswerPwd(TFaultSession& s) {
  s.Expect("PWD", "257 \"/\" is current");
  s.WaitForControlClose();
}

class FtpTransferTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Passive() const { return GetParam(); }

  void Start(TFaultServer::TScript script) {
    server_ = std::make_unique<TFaultServer>(std::move(script));
    client_ = std::make_unique<TLoggedSocket<TFtpSocket>>();
    Ftp().SetPeer(server_->HostAndPort());
    Ftp().User = "user";
    Ftp().Password = "secret";
    Ftp().OnProgress = [this](TFtpSocket&, std::int64_t bytes) { Progress.push_back(bytes); };
    Ftp().Connect("");
    Ftp().SetPassive(Passive());
  }
  // Closes both ends, waits for the server's scripts and stops the server.
  void Finish() {
    client_.reset();
    server_->WaitForScripts();
    ServerErrors = server_->Errors();
    server_.reset();
  }
  TFtpSocket& Ftp() { return *client_->Socket; }
  TFaultServer& Server() { return *server_; }
  TRecordingLogger& Log() { return *client_->Log; }

  TScratchDir Dir;
  std::vector<std::int64_t> Progress;
  std::vector<std::string> ServerErrors;

 private:
  std::unique_ptr<TFaultServer> server_;
  std::unique_ptr<TLoggedSocket<TFtpSocket>> client_;
};

INSTANTIATE_TEST_SUITE_P(Modes, FtpTransferTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// Running as root (as CI and cron jobs do), the file also keeps its owner and group, so that
// its owner can still read it.
TEST_P(FtpTransferTest, DownloadReplacesTheLocalFileAndKeepsItsOwnerAndPermissions) {
  const std::string content(20000, 'n');
  Start([&](TFaultSession& s) {
    s.Login();
    OpenData(s, "RETR page.html");
    s.SendData(content);
    s.CloseData();
    s.Send("226 Transfer complete\r\n");
    AnswerPwd(s);
  });
  const std::string local = Dir.File("page.html");
  WriteFile(local, "old");
  ::chmod(local.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  if (root) {
    ASSERT_EQ(::chown(local.c_str(), kOther, kOther), 0);
  }
  Ftp().Retrieve(local, "page.html");
  EXPECT_EQ(ReadFile(local), content);
  struct stat info {};
  ASSERT_EQ(::stat(local.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_EQ(info.st_gid, kOther);
  }
  EXPECT_THAT(Dir.Entries(), ElementsAre("page.html"));
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), 20000);
  EXPECT_EQ(Ftp().CurrentDir(), "/");
  Finish();
  EXPECT_THAT(ServerErrors, IsEmpty());
}

TEST_P(FtpTransferTest, ZeroByteDownloadCreatesAnEmptyFile) {
  Start([](TFaultSession& s) {
    s.Login();
    OpenData(s, "RETR empty");
    s.CloseData();
    s.Send("226 Transfer complete\r\n");
    s.WaitForControlClose();
  });
  const std::string local = Dir.File("empty");
  Ftp().Retrieve(local, "empty");
  EXPECT_EQ(ReadFile(local), "");
  EXPECT_THAT(Dir.Entries(), ElementsAre("empty"));
  if (!Passive()) {
    EXPECT_THAT(Progress, Not(IsEmpty()));
    EXPECT_THAT(Progress, Each(0));
  }
}

TEST_P(FtpTransferTest, DataConnectionCutMidwayKeepsTheOldFile) {
  for (const char* final_reply : {"426 Connection closed; transfer aborted", "226 Done"}) {
    Start([&](TFaultSession& s) {
      s.Login();
      OpenData(s, "RETR big.bin");
      s.SendData(std::string(3000, 'p'));
      s.ResetData();
      s.Send(std::string(final_reply) + "\r\n");
      AnswerPwd(s);
    });
    const std::string local = Dir.File("big.bin");
    WriteFile(local, "precious");
    EXPECT_THROW(Ftp().Retrieve(local, "big.bin"), ESocketsError) << final_reply;
    EXPECT_EQ(ReadFile(local), "precious");
    EXPECT_THAT(Dir.Entries(), ElementsAre("big.bin"));
    // The final reply of the failed transfer was taken; the next command gets its own.
    EXPECT_EQ(Ftp().CurrentDir(), "/");
    Finish();
    EXPECT_THAT(ServerErrors, IsEmpty());
  }
}

// The server went away during a transfer, so the client closed the control connection; every
// later transfer, in either mode, names what happened.
TEST_P(FtpTransferTest, TransferAfterTheConnectionWasLostSaysSo) {
  Start([](TFaultSession& s) {
    s.Login();
    OpenData(s, "RETR first");
    s.ResetData();
    s.CloseControl();
  });
  Ftp().ReplyDrainTimeout = std::chrono::milliseconds(200);
  EXPECT_THROW(Ftp().Retrieve(Dir.File("first"), "first"), ESocketsError);
  ASSERT_FALSE(Ftp().HasHandle());
  for (const bool passive : {true, false}) {
    Ftp().SetPassive(passive);
    EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { Ftp().Retrieve(Dir.File("next"), "next"); }),
              "FTP Error: \"Connection closed by peer\"")
        << (passive ? "passive" : "active");
  }
  EXPECT_THAT(Dir.Entries(), IsEmpty());
}

TEST_P(FtpTransferTest, RefusedRetrieveLeavesTheLocalFileAndAllSocketsAlone) {
  const int descriptors = OpenDescriptors();
  const auto start = TClock::now();
  {
    Start([](TFaultSession& s) {
      s.Login();
      const std::string first = s.NextCommand();
      s.Send(first == "PASV" ? s.OpenPassive() + "\r\n" : "200 PORT command successful\r\n");
      s.Expect("RETR missing", "550 No such file");
      AnswerPwd(s);
    });
    const std::string local = Dir.File("missing");
    WriteFile(local, "mine");
    EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { Ftp().Retrieve(local, "missing"); }),
              "FTP Error: \"550 No such file\"");
    EXPECT_EQ(ReadFile(local), "mine");
    EXPECT_THAT(Dir.Entries(), ElementsAre("missing"));
    EXPECT_EQ(Ftp().CurrentDir(), "/");
    Finish();
  }
  // Active mode: the worker stopped waiting for a data connection at once (its limit is 60 s).
  EXPECT_LT(TClock::now() - start, kPrompt);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A server that gives up on the data connection (425, as ProFTPD does when TLS session reuse
// fails) closes it under the upload: the server's reply is the error, not whatever the socket
// noticed first.
TEST_P(FtpTransferTest, DataConnectionRefusedAfterOpeningReportsTheServersReply) {
  const std::string reply = "425 Unable to build data connection: Operation not permitted";
  Start([&](TFaultSession& s) {
    s.Login();
    OpenData(s, "STOR big.bin");
    s.WaitForData();
    s.ResetData();
    s.Send(reply + "\r\n");
    AnswerPwd(s);
  });
  const std::string local = Dir.File("big.bin");
  WriteFile(local, std::string(16 * 1024 * 1024, 'b'));
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { Ftp().Store(local, "big.bin"); }),
            "FTP Error: \"" + reply + "\"");
  EXPECT_EQ(Ftp().CurrentDir(), "/");
  Finish();
  EXPECT_THAT(ServerErrors, IsEmpty());
}

TEST_P(FtpTransferTest, UploadSendsEveryByteAndReportsTheTotal) {
  // Two whole blocks and a short one.
  const std::int64_t size = 2 * static_cast<std::int64_t>(kTransferBlockSize) + 1808;
  std::string content;
  for (std::int64_t i = 0; i < size; ++i)
    content += static_cast<char>('a' + i % 26);
  std::string received;
  Start([&](TFaultSession& s) {
    s.Login();
    OpenData(s, "STOR data.bin");
    received = s.ReceiveData();
    s.Send("226 Transfer complete\r\n");
    s.WaitForControlClose();
  });
  const std::string local = Dir.File("data.bin");
  WriteFile(local, content);
  Ftp().Store(local, "data.bin");
  Finish();
  EXPECT_EQ(received, content);
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), size);
  if (Passive()) {
    const auto block = static_cast<std::int64_t>(kTransferBlockSize);
    // The first report says the server took the upload, before any block went out.
    EXPECT_THAT(Progress, ElementsAre(0, block, 2 * block, size));
  }
}

TEST_P(FtpTransferTest, EmptyStoreTextOpensAndClosesTheDataConnection) {
  std::string received = "unset";
  Start([&](TFaultSession& s) {
    s.Login();
    OpenData(s, "STOR timeslip.txt");
    received = s.ReceiveData();
    s.Send("226 Transfer complete\r\n");
    s.WaitForControlClose();
  });
  Ftp().StoreText("timeslip.txt", "");
  Finish();
  EXPECT_EQ(received, "");
  EXPECT_THAT(ServerErrors, IsEmpty());
}

TEST_P(FtpTransferTest, LocalFileProblemsStopBeforeTheServerIsAsked) {
  Start([](TFaultSession& s) {
    s.Login();
    AnswerPwd(s);
  });
  EXPECT_EQ(MessageOf<EInOutError>([&] { Ftp().Store(Dir.File("gone.txt"), "gone.txt"); }),
            "Datei nicht gefunden: " + Dir.File("gone.txt"));
  const std::string nowhere = Dir.File("no-dir/file.txt");
  EXPECT_EQ(MessageOf<EInOutError>([&] { Ftp().Retrieve(nowhere, "file.txt"); }),
            "Datei nicht gefunden: " + nowhere);
  WriteFile(Dir.File("plain"), "a file, not a directory");
  const std::string below_file = Dir.File("plain/file.txt");
  EXPECT_EQ(MessageOf<EInOutError>([&] { Ftp().Retrieve(below_file, "file.txt"); }),
            "Ein Teil des Pfades ist kein Verzeichnis: " + below_file);
  EXPECT_EQ(Ftp().CurrentDir(), "/");
  EXPECT_THAT(Server().Commands(), ElementsAre("USER user", "PASS secret", "PWD"));
}

// A directory opens like a file but cannot be read: the error comes up while the data flows,
// in active mode inside the worker, and fails the transfer although the server reports success.
TEST_P(FtpTransferTest, LocalReadErrorFailsTheTransferDespiteSuccessReply) {
  Start([](TFaultSession& s) {
    s.Login();
    OpenData(s, "STOR folder");
    s.ReceiveData();
    s.Send("226 Transfer complete\r\n");
    AnswerPwd(s);
  });
  const std::string folder = Dir.File("folder");
  std::filesystem::create_directory(folder);
  EXPECT_EQ(MessageOf<EInOutError>([&] { Ftp().Store(folder, "folder"); }),
            "Ist ein Verzeichnis: " + folder);
  EXPECT_EQ(Ftp().CurrentDir(), "/");
}

TEST_P(FtpTransferTest, ListingWithBlankInPathIsListedFromInside) {
  Start([](TFaultSession& s) {
    s.Login();
    s.Expect("TYPE I", "200 Binary");
    s.Expect("TYPE A", "200 Ascii");
    s.Expect("PWD", "257 \"/home\"");
    s.Expect("CWD /my files", "250 OK");
    OpenData(s, "LIST -la");
    s.SendData("first listing\r\n");
    s.CloseData();
    s.Send("226 Done\r\n");
    s.Expect("CWD /home", "250 OK");
    OpenData(s, "LIST");
    s.SendData("second\r\n");
    s.CloseData();
    s.Send("226 Done\r\n");
    OpenData(s, "LIST -laR /htdocs/img/");
    s.CloseData();
    s.Send("226 Done\r\n");
    s.WaitForControlClose();
  });
  Ftp().SetTransferType(ttBinary);
  EXPECT_EQ(Ftp().List("/my files", " -la\t"), "first listing\r\n");
  EXPECT_EQ(Ftp().List("", ""), "second\r\n");
  EXPECT_EQ(Ftp().List("/htdocs/img/", "-laR"), "");
  Finish();
  EXPECT_THAT(ServerErrors, IsEmpty());
}

TEST_P(FtpTransferTest, CancelFromTheHookEndsTheTransferAsInterrupted) {
  struct TCase {
    const char* Name;
    std::string Command;
    std::function<void(TFaultSession&)> Data;  // after the data connection is open
    std::function<void(TFtpSocket&, const std::string&)> Call;
  };
  const std::string big(16 << 20, 'u');
  const TCase cases[] = {
      {"download", "RETR file", [](TFaultSession& s) { s.SendData(std::string(1000, 'd')); },
       [](TFtpSocket& f, const std::string& local) { f.Retrieve(local, "file"); }},
      {"listing", "LIST",
       [](TFaultSession& s) { s.SendData("-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n"); },
       [](TFtpSocket& f, const std::string&) { f.List("", ""); }},
      // The server does not read, so the upload blocks once the buffers are full.
      {"upload", "STOR file", [](TFaultSession&) {},
       [&](TFtpSocket& f, const std::string&) { f.StoreText("file", big); }},
  };
  for (const auto& c : cases) {
    const int descriptors = OpenDescriptors();
    {
      Start([&](TFaultSession& s) {
        s.Login();
        // The final reply comes early, so only the data connection can tell the cut.
        OpenData(s, c.Command, "150 Opening data connection\r\n226 Transfer complete");
        c.Data(s);
        s.WaitForControlClose();
      });
      const std::string local = Dir.File("file");
      WriteFile(local, "old");
      const auto start = TClock::now();
      {
        TScopedHook hook([] { WSACancelBlockingCall(); });
        EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { c.Call(Ftp(), local); }),
                  "FTP Error: \"Interrupted\"")
            << c.Name;
      }
      EXPECT_LT(TClock::now() - start, kPrompt) << c.Name;
      EXPECT_EQ(ReadFile(local), "old") << c.Name;
      EXPECT_THAT(Dir.Entries(), ElementsAre("file")) << c.Name;
      // The final reply could not be awaited, so the connection is given up, not reused.
      EXPECT_FALSE(Ftp().Connected) << c.Name;
      Finish();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.Name;
  }
}

TEST_P(FtpTransferTest, ProgressReceiverErrorLeavesTransferAndConnectionUsable) {
  Start([](TFaultSession& s) {
    s.Login();
    OpenData(s, "RETR file");
    s.SendData(std::string(5000, 'x'));
    s.WaitForDataClose();
    s.Send("426 Transfer aborted\r\n");
    AnswerPwd(s);
  });
  Ftp().OnProgress = [](TFtpSocket&, std::int64_t) { throw std::runtime_error("stop"); };
  const std::string local = Dir.File("file");
  EXPECT_EQ(MessageOf<std::runtime_error>([&] { Ftp().Retrieve(local, "file"); }), "stop");
  EXPECT_THAT(Dir.Entries(), IsEmpty());
  EXPECT_EQ(Ftp().CurrentDir(), "/");
}

// A server that answers PASV with `pasv_reply` (made from its real PASV reply) and sends "data"
// for RETR f.
std::unique_ptr<TFaultServer> PassiveRetrieveServer(
    std::function<std::string(const std::string&)> pasv_reply) {
  return std::make_unique<TFaultServer>([pasv_reply](TFaultSession& s) {
    s.Login();
    s.Expect("PASV", pasv_reply(s.OpenPassive(true)));
    s.Expect("RETR f", "150 Go");
    s.AcceptData();
    s.SendData("data");
    s.CloseData();
    s.Send("226 Done\r\n");
    s.WaitForControlClose();
  });
}

// Retrieves f in passive mode; returns what arrived. `info` receives the connection's info lines.
std::string RetrievePassively(TFaultServer& server, std::vector<std::string>* info = nullptr) {
  TScratchDir dir;
  auto logger = std::make_unique<TRecordingLogger>();
  TRecordingLogger* log = logger.get();
  TFtpSocket ftp(std::move(logger));
  ftp.SetPeer(server.HostAndPort());
  ftp.Connect("");
  ftp.SetPassive(true);
  ftp.Retrieve(dir.File("f"), "f");
  if (info != nullptr)
    *info = log->LinesAt(llInfo);
  return ReadFile(dir.File("f"));
}

TEST(FtpPassiveTest, PassiveReplyWithBlanksGivesAddressAndPort) {
  auto server = PassiveRetrieveServer([](const std::string& reply) { return reply; });
  EXPECT_EQ(RetrievePassively(*server), "data");
}

TEST(FtpPassiveTest, DataConnectionGoesToTheControlConnectionsHost) {
  // The server names another address (here another loopback address where nothing listens);
  // the client connects to the server it is talking to instead.
  auto server = PassiveRetrieveServer([](std::string reply) {
    const std::size_t at = reply.find("127, 0, 0, 1");
    if (at != std::string::npos)
      reply.replace(at, 12, "127, 0, 0, 2");
    return reply;
  });
  std::vector<std::string> info;
  EXPECT_EQ(RetrievePassively(*server, &info), "data");
  EXPECT_THAT(info, Contains("PASV address 127.0.0.2 replaced by 127.0.0.1"));
}

TEST(FtpPassiveTest, PassiveReplyWithoutAddressRepeatsTheTransferActively) {
  for (const char* reply : {"227 Entering Passive Mode", "502 PASV not implemented"}) {
    TFaultServer server([&](TFaultSession& s) {
      s.Login();
      s.Expect("PASV", reply);
      OpenData(s, "RETR f");
      s.SendData("active data");
      s.CloseData();
      s.Send("226 Done\r\n");
      s.WaitForControlClose();
    });
    TScratchDir dir;
    TFtpSocket ftp;
    ftp.SetPeer(server.HostAndPort());
    ftp.Connect("");
    ftp.SetPassive(true);
    ftp.Retrieve(dir.File("f"), "f");
    EXPECT_EQ(ReadFile(dir.File("f")), "active data") << reply;
    EXPECT_FALSE(ftp.Passive);
    ftp.Close();
    server.WaitForScripts();
    EXPECT_THAT(server.Errors(), IsEmpty()) << reply;
  }
}

// A server that could not reach the port it was given (a clash of ports on a busy machine) gets
// one more try on a new port; a second refusal fails the transfer.
TEST(FtpActiveTest, RefusedDataConnectionIsTriedOnceMoreOnANewPort) {
  for (const int refusals : {1, 2}) {
    std::vector<std::string> ports;
    TFaultServer server([&](TFaultSession& s) {
      s.Login();
      for (int i = 0; i < refusals; ++i) {
        ports.push_back(s.Answer("200 PORT command successful"));
        s.Expect("RETR f", "425 Failed to establish connection.");
      }
      if (refusals == 1) {
        const std::string port = s.Answer("200 PORT command successful");
        ports.push_back(port);
        s.Expect("RETR f", "150 Opening data connection");
        s.ConnectData(port);
        s.SendData("second time lucky");
        s.CloseData();
        s.Send("226 Done\r\n");
      }
      AnswerPwd(s);
    });
    TScratchDir dir;
    TFtpSocket ftp;
    ftp.SetPeer(server.HostAndPort());
    ftp.Connect("");
    if (refusals == 1) {
      ftp.Retrieve(dir.File("f"), "f");
      EXPECT_EQ(ReadFile(dir.File("f")), "second time lucky");
    } else {
      EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { ftp.Retrieve(dir.File("f"), "f"); }),
                "FTP Error: \"425 Failed to establish connection.\"");
      EXPECT_THAT(dir.Entries(), IsEmpty());
    }
    EXPECT_EQ(ftp.CurrentDir(), "/");
    ftp.Close();
    server.WaitForScripts();
    EXPECT_THAT(server.Errors(), IsEmpty());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], ports[1]);
  }
}

// A server that sent data and then claims it could not connect gets no second try: the file
// would hold both.
TEST(FtpActiveTest, RefusalAfterDataIsNotTriedAgain) {
  TFaultServer server([&](TFaultSession& s) {
    s.Login();
    const std::string port = s.Answer("200 PORT command successful");
    s.NextCommand();
    s.ConnectData(port);
    s.SendData("junk");
    // Time for the client to take the bytes before the refusal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.Send("425 Failed to establish connection.\r\n");
    s.WaitForDataClose();
    AnswerPwd(s);
  });
  TScratchDir dir;
  WriteFile(dir.File("f"), "old");
  TFtpSocket ftp;
  ftp.SetPeer(server.HostAndPort());
  ftp.Connect("");
  EXPECT_EQ(MessageOf<EUnexpectedReply>([&] { ftp.Retrieve(dir.File("f"), "f"); }),
            "FTP Error: \"425 Failed to establish connection.\"");
  EXPECT_EQ(ReadFile(dir.File("f")), "old");
  EXPECT_EQ(ftp.CurrentDir(), "/");
  ftp.Close();
  server.WaitForScripts();
  EXPECT_THAT(server.Errors(), IsEmpty());
}

TEST(FtpActiveTest, ServerThatNeverConnectsIsGivenUpInTime) {
  struct TCase {
    const char* Name;
    const char* Reply;  // sent right after 150, or nothing
    const char* Message;
    bool StaysConnected;
  };
  const TCase cases[] = {
      {"server reports the failure", "425 Can't open data connection",
       "FTP Error: \"425 Can't open data connection\"", true},
      {"server stays silent", nullptr, "WSAETIMEDOUT: Connection timed out", false},
  };
  for (const auto& c : cases) {
    const int descriptors = OpenDescriptors();
    {
      TFaultServer server([&](TFaultSession& s) {
        s.Login();
        s.Answer("200 PORT command successful");
        s.Expect("RETR f", "150 Opening data connection");
        if (c.Reply)
          s.Send(std::string(c.Reply) + "\r\n");
        AnswerPwd(s);
      });
      TScratchDir dir;
      WriteFile(dir.File("f"), "old");
      TFtpSocket ftp;
      ftp.AcceptTimeout = std::chrono::milliseconds(200);
      ftp.ReplyDrainTimeout = std::chrono::milliseconds(200);
      ftp.SetPeer(server.HostAndPort());
      ftp.Connect("");
      const auto start = TClock::now();
      EXPECT_EQ(MessageOf<ESocketsError>([&] { ftp.Retrieve(dir.File("f"), "f"); }), c.Message)
          << c.Name;
      EXPECT_LT(TClock::now() - start, kPrompt);
      EXPECT_EQ(ReadFile(dir.File("f")), "old");
      EXPECT_THAT(dir.Entries(), ElementsAre("f"));
      EXPECT_EQ(ftp.Connected, c.StaysConnected) << c.Name;
      if (c.StaysConnected) {
        EXPECT_EQ(ftp.CurrentDir(), "/");
      }
      ftp.Close();
      server.WaitForScripts();
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar
