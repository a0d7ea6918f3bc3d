// A transfer announced ahead: its data port is asked for in the flight of the call before it,
// against real servers in each mode, and the fallbacks when the port so kept is of no use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ftp/blocking.h"
#include "ftp/ftp_connection.h"
#include "ftp/ftp_socket.h"
#include "log/logger.h"
#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "support/ftp_servers.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"
#include "support/upload_jobs.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The protocol's lines without the line end the log shows.
std::string Bare(std::string line) {
  if (line.ends_with("^M^J"))
    line.resize(line.size() - 4);
  return line;
}

int SentPassives(const TRecordingLogger& log) {
  int count = 0;
  for (const std::string& line : log.LinesAt(llSent))
    count += Bare(line) == "PASV" ? 1 : 0;
  return count;
}

TNextTransfer NextUpload(const std::string& dir, const std::string& name) {
  TUploadJob job;
  job.RemoteDir = dir;
  job.Name = name;
  return NextUploadOf(job);
}

TNextTransfer NextDownload(const std::string& path) {
  TNextTransfer next;
  next.Kind = TNextTransfer::TKind::Download;
  next.RemotePath = path;
  return next;
}

// Passive login options for a scripted site, logging to `log`.
TFtpOptions ScriptedOptions(const TScriptedSite& site, TRecordingLogger& log,
                            std::atomic<bool>& cancel) {
  TFtpOptions options;
  options.Server = site.HostAndPort();
  options.User = "web";
  options.Password = "secret";
  options.Passive = true;
  options.Session.Logger = &log;
  options.Session.Cancel = &cancel;
  return options;
}

struct TSetup {
  TServerKind Kind;
  bool Passive;
  bool Tls;
};

class NextTransferServerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void TearDown() override {
    if (connection_)
      connection_->Disconnect(true);
    if (HasFailure()) {
      for (const std::string& line : log_.Lines())
        std::cout << line << "\n";
      if (server_)
        std::cout << "--- server log\n" << server_->LogText() << std::endl;
    }
  }

  std::string Remote(const std::string& name) const {
    return server_->remote_home() == "/" ? "/" + name : server_->remote_home() + "/" + name;
  }

  TUploadJob Job(const std::string& name) const {
    TUploadJob job;
    job.LocalPath = (local_.path() / name).string();
    job.RemoteDir = Remote("");
    job.Name = name;
    job.Atomic = true;
    return job;
  }

  TBlockingDeadline deadline_{std::chrono::seconds(60)};
  std::unique_ptr<TTestFtpServer> server_;
  TRecordingLogger log_;
  TTempDir local_{"quillmar-next-transfer"};
  std::atomic<bool> cancel_{false};
  std::unique_ptr<TFtpConnection> connection_;
};

// Uploads and downloads in a row, each but the last announced: every file arrives whole, no
// temporary name stays on the server, in passive mode each announced transfer uses the port
// asked for at the end of the call before it, and a listing after the unannounced last one
// works as ever.
TEST_P(NextTransferServerTest, AnnouncedTransfersUseThePortAskedForAhead) {
  const TSetup setup = GetParam();
  std::string fingerprint;
  if (setup.Tls) {
    if (const std::string reason = TlsServerSkipReason(setup.Kind); !reason.empty())
      GTEST_SKIP() << reason;
    TTlsServer tls = StartTlsServer(setup.Kind);
    server_ = std::move(tls.Server);
    fingerprint = tls.Fingerprint;
  } else {
    if (const std::string reason = ServerSkipReason(setup.Kind); !reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(setup.Kind);
  }
  WriteWholeFile(local_.path() / "up1.txt", "first upload\n");
  WriteWholeFile(local_.path() / "up2.txt", std::string(70000, 'u'));
  WriteWholeFile(server_->local_home() / "down1.txt", std::string(90000, 'd'));
  WriteWholeFile(server_->local_home() / "down2.txt", "second download\n");

  TFtpOptions options;
  options.Server = server_->host_port();
  options.User = server_->user();
  options.Password = server_->password();
  options.Passive = setup.Passive;
  options.Tls = setup.Tls;
  options.PinnedFingerprint = fingerprint;
  options.Session.Logger = &log_;
  options.Session.Cancel = &cancel_;
  TFtpSocket* socket = nullptr;
  connection_ = std::make_unique<TFtpConnection>(options, [&](std::unique_ptr<TLogger> logger) {
    auto made = std::make_unique<TFtpSocket>(std::move(logger));
    socket = made.get();
    return made;
  });
  connection_->Open();

  // Whether each call left a port for the next transfer: only in passive mode, only announced.
  std::vector<bool> kept;
  connection_->ExpectNext(NextUpload(Remote(""), "up2.txt"));
  connection_->Upload(Job("up1.txt"));
  kept.push_back(socket->HasKeptPassive());
  connection_->ExpectNext(NextDownload(Remote("down1.txt")));
  connection_->Upload(Job("up2.txt"));
  kept.push_back(socket->HasKeptPassive());
  connection_->ExpectNext(NextDownload(Remote("down2.txt")));
  connection_->Download(Remote("down1.txt"), (local_.path() / "down1.txt").string(), 90000);
  kept.push_back(socket->HasKeptPassive());
  connection_->ExpectNext(TNextTransfer{});
  connection_->Download(Remote("down2.txt"), (local_.path() / "down2.txt").string(), -1);
  kept.push_back(socket->HasKeptPassive());
  const int passives = SentPassives(log_);
  const TRemoteListing listing = connection_->ListDir(Remote(""));

  EXPECT_EQ(ReadWholeFile(server_->local_home() / "up1.txt"), "first upload\n");
  EXPECT_EQ(ReadWholeFile(server_->local_home() / "up2.txt"), std::string(70000, 'u'));
  EXPECT_EQ(ReadWholeFile(local_.path() / "down1.txt"), std::string(90000, 'd'));
  EXPECT_EQ(ReadWholeFile(local_.path() / "down2.txt"), "second download\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(server_->local_home()))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("up1.txt", "up2.txt", "down1.txt", "down2.txt"));
  std::vector<std::string> listed;
  for (const auto& entry : listing.Entries)
    listed.push_back(entry.Name);
  EXPECT_THAT(listed, ::testing::IsSupersetOf({"up1.txt", "up2.txt", "down1.txt", "down2.txt"}));
  const bool p = setup.Passive;
  EXPECT_EQ(kept, (std::vector<bool>{p, p, p, false}));
  // One PASV per transfer: every port asked for ahead was used.
  EXPECT_EQ(passives, p ? 4 : 0);
}

std::vector<TSetup> Setups() {
  std::vector<TSetup> setups;
  for (TServerKind kind :
       {TServerKind::Pyftpd, TServerKind::Vsftpd, TServerKind::Proftpd, TServerKind::PureFtpd}) {
    setups.push_back({kind, true, false});
    setups.push_back({kind, false, false});
    setups.push_back({kind, true, true});
  }
  return setups;
}

INSTANTIATE_TEST_SUITE_P(Servers, NextTransferServerTest, ::testing::ValuesIn(Setups()),
                         [](const ::testing::TestParamInfo<TSetup>& info) {
                           return ServerKindName(info.param.Kind) +
                                  (info.param.Passive ? "Passive" : "Active") +
                                  (info.param.Tls ? "Tls" : "");
                         });

// A port number nothing listens on.
int DeadPort() {
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(handle);
  return ntohs(address.sin_port);
}

// The second upload's port, asked for with the first upload's rename, is of no use in each of
// these ways; the upload then asks for a new one once and succeeds.
TEST(NextTransferFallbackTest, UselessKeptPortIsReplacedByANewOne) {
  struct TCase {
    const char* What;
    // Whether the kept port outlives the wait before the second upload.
    bool Expired;
    // The reply to the PASV sent ahead, instead of the site's own (empty: the site's own).
    std::string AheadReply;
    // The reply to the second STOR, once.
    std::string StoreReply;
  };
  const int dead = DeadPort();
  const std::string dead_port_reply = "227 Entering Passive Mode (127,0,0,1," +
                                      std::to_string(dead / 256) + "," +
                                      std::to_string(dead % 256) + ")\r\n";
  const TCase cases[] = {
      {"expired", true, "", ""},
      {"refused", false, "425 Cannot open a passive port\r\n", ""},
      {"not a passive reply", false, "200 Fine\r\n", ""},
      {"closed again", false, "", "425 Use PORT or PASV first.\r\n"},
      {"nobody listens", false, dead_port_reply, "425 Can't open data connection.\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TBlockingDeadline deadline(std::chrono::seconds(20));
    TScriptedSite site;
    int passives = 0;
    int stores = 0;
    std::string second_store;
    site.OnCommand = [&](const std::string& command) {
      if (command == "PASV" && ++passives == 2 && !c.AheadReply.empty())
        site.Replies["PASV"] = c.AheadReply;
      else if (command == "PASV")
        site.Replies.erase("PASV");
      if (command.starts_with("STOR ") && ++stores == 2 && !c.StoreReply.empty()) {
        second_store = command;
        site.Replies[command] = c.StoreReply;
      } else if (command == second_store) {
        site.Replies.erase(command);
      }
    };
    site.Start();
    TTempDir local("quillmar-next-fallback");
    TRecordingLogger log;
    std::atomic<bool> cancel{false};
    const TFtpOptions options = ScriptedOptions(site, log, cancel);
    TFtpConnection connection(options, [&](std::unique_ptr<TLogger> logger) {
      auto socket = std::make_unique<TFtpSocket>(std::move(logger));
      if (c.Expired)
        socket->KeptPassiveLife = std::chrono::milliseconds(0);
      return socket;
    });
    connection.Open();
    const TUploadJob b = WrittenUploadJob(local.path(), "/", "b.txt", "bbb");
    connection.ExpectNext(NextUploadOf(b));
    connection.Upload(WrittenUploadJob(local.path(), "/", "a.txt", "aaa"));
    connection.Upload(b);
    connection.Disconnect(true);
    site.Stop();

    EXPECT_EQ(site.Uploads(),
              (std::map<std::string, std::string>{{"/a.txt", "aaa"}, {"/b.txt", "bbb"}}));
    // The second upload took a new PASV of its own right before its STOR.
    const std::vector<std::string> commands = site.Commands();
    int last_store = -1;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].starts_with("STOR "))
        last_store = static_cast<int>(i);
    }
    ASSERT_GT(last_store, 0);
    EXPECT_EQ(commands[last_store - 1], "PASV");
    EXPECT_EQ(passives, 3);
    if (::testing::Test::HasFailure()) {
      for (const std::string& line : log.Lines())
        std::cout << line << "\n";
      return;
    }
  }
}

// A failed call forgets the port asked for ahead: the next transfer asks anew, and the reply to
// the PASV sent ahead is never taken for another command's.
TEST(NextTransferFallbackTest, FailedCallForgetsTheKeptPort) {
  TBlockingDeadline deadline(std::chrono::seconds(20));
  TScriptedSite site;
  site.Replies["SITE CHMOD 640 /c.txt"] = "550 Not allowed\r\n";
  site.Start();
  TTempDir local("quillmar-next-failed");
  TRecordingLogger log;
  std::atomic<bool> cancel{false};
  const TFtpOptions options = ScriptedOptions(site, log, cancel);
  TFtpConnection connection(options);
  connection.Open();
  TUploadJob job = WrittenUploadJob(local.path(), "/", "a.txt", "aaa");
  connection.ExpectNext(NextUpload("/", "b.txt"));
  connection.Upload(job);
  EXPECT_THROW(connection.SetPermissions("/c.txt", 0640), ERemoteError);
  job.Name = "b.txt";
  connection.Upload(job);
  connection.Disconnect(true);
  site.Stop();

  EXPECT_EQ(site.Uploads().count("/b.txt"), 1u);
  const std::vector<std::string> commands = site.Commands();
  int last_store = -1;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].starts_with("STOR "))
      last_store = static_cast<int>(i);
  }
  ASSERT_GT(last_store, 0);
  EXPECT_EQ(commands[last_store - 1], "PASV");
}

}  // namespace
}  // namespace quillmar::testing
