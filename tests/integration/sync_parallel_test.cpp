// Runs over several connections against real servers: 300 files in 30 directories uploaded,
// downloaded and deleted over four connections as over one, FTPS with one question at most, a
// server that allows two sessions per address, connections cut in the middle, and the cancel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/ftp_session.h"
#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/cut_proxy.h"
#include "support/ftp_servers.h"
#include "support/pyftpd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::int64_t kTime = 1700000000;

// `dirs` directories of `files` small files each, below the local root.
std::map<std::string, std::string> PlaceTree(const fs::path& root, int dirs, int files,
                                             std::size_t size = 64) {
  std::map<std::string, std::string> tree;
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; ++f) {
      const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
      std::string content = path + ":" + std::string(size, static_cast<char>('a' + (f % 26)));
      PlaceFile(root / path, content, kTime);
      tree[path] = std::move(content);
    }
  }
  return tree;
}

// The entries of a run made by hand: every file of `tree` with the action.
void ListTree(TSyncRig& rig, const std::map<std::string, std::string>& tree, TFileAction action,
              bool fresh = true) {
  if (fresh)
    rig.engine.FileList.Clear();
  rig.SetListRoots();
  for (const auto& [path, content] : tree)
    rig.AddEntry(path, action, static_cast<std::int64_t>(content.size()), kTime);
}

bool HasLine(const TRecordingHost& host, int level, const std::string& part) {
  for (const TLogEntry& entry : host.Log) {
    if (entry.Level == level && entry.Line.find(part) != std::string::npos)
      return true;
  }
  return false;
}

class SyncParallelServerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(GetParam().Kind);
  }
  void TearDown() override {
    if (HasFailure() && server_)
      std::cout << "--- server\n" << server_->LogText();
  }

  std::unique_ptr<TTestFtpServer> server_;
};

// Up, down and away again: over four connections the trees and results are those of one.
TEST_P(SyncParallelServerTest, ThreeHundredFilesGoUpDownAndAwayAsOverOne) {
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    TSyncRig rig(*server_, "site" + std::to_string(connections));
    rig.profile().PasvMode = GetParam().Passive;
    rig.profile().Connections = connections;
    // A loopback run is over before the default spacing would let a second login in.
    rig.engine.LoginSpacing = std::chrono::milliseconds(20);
    const std::map<std::string, std::string> tree = PlaceTree(rig.Local(), 30, 10);

    ListTree(rig, tree, faPump);
    rig.engine.ExecuteActions(faNoAction, false);
    EXPECT_THAT(rig.Results(), Each(std::string("OK")));
    EXPECT_EQ(TreeContents(rig.Remote()), tree);

    fs::remove_all(rig.Local());
    fs::create_directories(rig.Local());
    ListTree(rig, tree, faSuck);
    rig.engine.ExecuteActions(faNoAction, false);
    EXPECT_THAT(rig.Results(), Each(std::string("OK")));
    EXPECT_EQ(TreeContents(rig.Local()), tree);
    EXPECT_EQ(FileMtime(rig.Local() / "d7/f3.txt"), kTime);

    ListTree(rig, tree, faDelRemote);
    rig.engine.ExecuteActions(faNoAction, false);
    EXPECT_THAT(rig.Results(), Each(std::string("OK")));
    EXPECT_THAT(TreeContents(rig.Remote()), IsEmpty());
    EXPECT_EQ(rig.engine.LastRun.ErrorCount, 0);
    // The protocols of the connections after the first are told apart by their number.
    EXPECT_EQ(HasLine(rig.host, llReceived, "[2] 230 "), connections > 1);
    if (HasFailure())
      std::cout << "--- protocol\n" << rig.Protocol();
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncParallelServerTest, ::testing::ValuesIn(kAllSetups),
                         SetupName);

class SyncParallelPyftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = TPyftpdServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
  }
  void TearDown() override {
    if (HasFailure() && rig_)
      std::cout << "--- protocol\n" << rig_->Protocol();
  }
  void Start(TPyftpdServer::TOptions options) {
    server_ = std::make_unique<TPyftpdServer>(options);
    rig_ = std::make_unique<TSyncRig>(*server_);
    rig_->profile().PasvMode = true;
    rig_->profile().Connections = 4;
  }

  std::unique_ptr<TPyftpdServer> server_;
  std::unique_ptr<TSyncRig> rig_;
};

// A server that allows two sessions per address: the run steps down to two, says so, and no
// entry fails.
TEST_F(SyncParallelPyftpdTest, TwoSessionsPerAddressCostNoEntry) {
  TPyftpdServer::TOptions options;
  options.MaxConsPerIp = 2;
  options.ReplyDelayMs = 5;
  Start(options);
  const std::map<std::string, std::string> tree = PlaceTree(rig_->Local(), 6, 10);
  ListTree(*rig_, tree, faPump);

  rig_->engine.ExecuteActions(faNoAction, false);

  EXPECT_THAT(rig_->Results(), Each(std::string("OK")));
  EXPECT_EQ(TreeContents(rig_->Remote()), tree);
  EXPECT_LE(server_->MaxSessions(), 2);
  // The server may still count a session that has just said goodbye, so the run can step down
  // to one as well as to two; either way it says so.
  EXPECT_TRUE(HasLine(rig_->host, llInfo,
                      "Der Server l\u00E4sst nur 2 Verbindungen zu; der Lauf arbeitet mit 2 "
                      "weiter.") ||
              HasLine(rig_->host, llInfo,
                      "Der Server l\u00E4sst nur 1 Verbindung zu; der Lauf arbeitet mit 1 "
                      "weiter."));
}

// Every connection cut in the middle of a run: each entry they carried is tried again on a
// fresh connection, and none is lost.
TEST_F(SyncParallelPyftpdTest, ConnectionsCutInTheMiddleCostNoEntry) {
  TPyftpdServer::TOptions options;
  options.ReplyDelayMs = 5;
  Start(options);
  TCutProxy proxy(std::stoi(server_->host_port().substr(server_->host_port().rfind(':') + 1)));
  rig_->profile().FtpServer = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::map<std::string, std::string> tree = PlaceTree(rig_->Local(), 8, 10);
  ListTree(*rig_, tree, faPump);
  bool cut = false;
  rig_->host.OnProgress = [&] {
    if (!cut && rig_->engine.Counters.DoneFiles >= 30) {
      cut = true;
      proxy.CutAll();
    }
  };

  rig_->engine.ExecuteActions(faNoAction, false);

  ASSERT_TRUE(cut);
  EXPECT_THAT(rig_->Results(), Each(std::string("OK")));
  for (const auto& [path, content] : tree)
    EXPECT_EQ(FileText(rig_->Remote() / path), content) << path;
  EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
}

// "Abbruch" while four transfers are under way stops all of them at once and leaves no
// temporary file on either side.
TEST_F(SyncParallelPyftpdTest, CancelDuringFourTransfersLeavesNoTemporaryFile) {
  TPyftpdServer::TOptions options;
  options.MaxRate = 128 * 1024;
  Start(options);
  rig_->engine.LoginSpacing = std::chrono::milliseconds(0);
  // Downloads first, so that two of each are under way: their temporary files are local.
  for (int i = 0; i < 2; ++i)
    PlaceFile(rig_->Remote() / ("down" + std::to_string(i) + ".bin"), TestBytes(1024 * 1024),
              kTime);
  TSyncRig::GiveTreeToServer(rig_->Remote());
  rig_->engine.FileList.Clear();
  rig_->SetListRoots();
  for (int i = 0; i < 2; ++i)
    rig_->AddEntry("down" + std::to_string(i) + ".bin", faSuck, 1024 * 1024, kTime);
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    tree[name] = TestBytes(1024 * 1024);
    PlaceFile(rig_->Local() / name, tree[name], kTime);
  }
  ListTree(*rig_, tree, faPump, false);
  std::chrono::steady_clock::time_point pressed{};
  rig_->host.OnProgress = [&] {
    const TProgressView& view = rig_->host.Progress.back();
    if (pressed == std::chrono::steady_clock::time_point{} && view.Transfers.size() == 4 &&
        std::all_of(view.Transfers.begin(), view.Transfers.end(),
                    [](const TTransferView& t) { return t.Done > 0; })) {
      pressed = std::chrono::steady_clock::now();
      // What Cancel sets; its log line would race with the connections' lines in this host.
      rig_->engine.AbortRequested = true;
    }
  };

  rig_->engine.ExecuteActions(faNoAction, false);

  ASSERT_NE(pressed, std::chrono::steady_clock::time_point{}) << "four transfers never ran";
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
  EXPECT_TRUE(rig_->engine.LastRun.Aborted);
  EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
  EXPECT_THAT(rig_->Results(), Each(::testing::AnyOf(std::string("Abgebrochen"), std::string(""))));
  for (const auto& [path, content] : TreeContents(rig_->Remote()))
    EXPECT_THAT(path, ::testing::StartsWith("down")) << "an upload's copy stayed";
  for (const auto& [path, content] : TreeContents(rig_->Local()))
    EXPECT_THAT(path, ::testing::MatchesRegex("big[0-9]\\.bin")) << "a download's copy stayed";
}

// FTPS: every connection checks the certificate; the user is asked once, by the first login,
// and the others find the answer pinned in the profile. The files go up, down and away again
// with that one question in all.
TEST(SyncParallelFtpsTest, TheCertificateIsAskedForOncePerRun) {
  std::string reason;
  const std::unique_ptr<TVsftpdServer> server = StartTlsVsftpd({}, reason);
  if (!server)
    GTEST_SKIP() << reason;
  TSyncRig rig(*server);
  rig.profile().PasvMode = true;
  rig.profile().Ftps = true;
  rig.profile().Connections = 4;
  rig.engine.LoginSpacing = std::chrono::milliseconds(50);
  rig.host.TrustAnswers = {true, true, true, true};
  const std::map<std::string, std::string> tree = PlaceTree(rig.Local(), 4, 25);
  ListTree(rig, tree, faPump);

  rig.engine.ExecuteActions(faNoAction, false);

  EXPECT_THAT(rig.Results(), Each(std::string("OK")));
  EXPECT_EQ(TreeContents(rig.Remote()), tree);
  EXPECT_EQ(rig.host.CertificateQuestions.size(), 1u);
  EXPECT_EQ(rig.profile().TlsFingerprint, server->CertificateFingerprint());

  // Down and away again over the pinned certificate: no further question.
  fs::remove_all(rig.Local());
  fs::create_directories(rig.Local());
  ListTree(rig, tree, faSuck);
  rig.engine.ExecuteActions(faNoAction, false);
  EXPECT_THAT(rig.Results(), Each(std::string("OK")));
  EXPECT_EQ(TreeContents(rig.Local()), tree);
  ListTree(rig, tree, faDelRemote);
  rig.engine.ExecuteActions(faNoAction, false);
  EXPECT_THAT(rig.Results(), Each(std::string("OK")));
  EXPECT_THAT(TreeContents(rig.Remote()), IsEmpty());
  EXPECT_EQ(rig.host.CertificateQuestions.size(), 1u);
  if (HasFailure())
    std::cout << "--- protocol\n" << rig.Protocol() << "--- server\n" << server->LogText();
}

// The comparison lists the directories of "Normal" over four connections: the proposals, in
// the order the scan took them, are those of one connection. On a server that lists in UTC,
// found by the clock test on the first connection, the others read their times alike. (Under
// a zone with daylight-saving time, so that a time read as local would be an hour off.)
TEST_F(SyncParallelPyftpdTest, ComparisonOverFourConnectionsProposesAsOverOne) {
  const std::optional<std::string> saved_zone =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // A whole minute 150 days ago: listed to the minute and, most of the year, on the other side
  // of daylight-saving time than the clock test.
  const std::int64_t recent = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                      .count() /
                                  60 * 60 -
                              150 * 86400;
  for (const bool utc : {false, true}) {
    SCOPED_TRACE(utc ? "UTC listing" : "local listing");
    TPyftpdServer::TOptions options;
    options.ReplyDelayMs = 2;
    options.UtcTimes = utc;
    Start(options);
    rig_->profile().ListType = kListTypeNormal;
    rig_->profile().TestFilename = "timeslip.txt";
    rig_->engine.LoginSpacing = std::chrono::milliseconds(20);
    for (int d = 0; d < 20; ++d) {
      for (int f = 0; f < 10; ++f) {
        const std::string path = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
        PlaceFile(rig_->Remote() / path, "remote " + path, recent);
        // Every third one differs locally, the next one is in step, every seventh is there
        // alone.
        if (f % 3 == 0)
          PlaceFile(rig_->Local() / path, "local " + path, recent + 7200);
        if (f % 3 == 1)
          PlaceFile(rig_->Local() / path, "remote " + path, recent);
        if (f % 7 == 0)
          PlaceFile(rig_->Local() / ("d" + std::to_string(d) + "/only" + std::to_string(f)), "x",
                    recent);
      }
    }
    TSyncRig::GiveTreeToServer(rig_->Remote());

    std::map<int, std::vector<std::string>> proposals;
    const TTempDir logs("quillmar-protocol");
    rig_->engine.FileLog = true;
    rig_->engine.LogDirectory = logs.path().string() + "/";
    for (const int connections : {1, 4}) {
      SCOPED_TRACE(std::to_string(connections) + " connections");
      rig_->profile().Connections = connections;
      rig_->host.Log.clear();
      ASSERT_TRUE(rig_->engine.CompareTrees()) << rig_->engine.LastComparison.Error;
      // Every listing in the protocol file, each in one piece: its first line follows its
      // heading.
      const std::string protocol = FileText(logs.path() / "FTP-Protokoll.txt");
      for (int d = 0; d < 20; ++d) {
        const std::string heading = "Inhaltsverzeichnis von " + rig_->profile().RemoteRoot + "/d" +
                                    std::to_string(d) + "/:\r\n";
        const std::size_t at = protocol.find(heading);
        ASSERT_NE(at, std::string::npos) << heading;
        EXPECT_EQ(protocol.find(heading, at + 1), std::string::npos);
        EXPECT_EQ(protocol.compare(at + heading.size(), 1, "-"), 0) << protocol.substr(at, 200);
      }
      for (const TFileNode* node : rig_->engine.FileList.FileNodes()) {
        proposals[connections].push_back(node->RelDir + node->Name + " " +
                                         std::string(ActionNames[node->Action]));
      }
      EXPECT_FALSE(HasLine(rig_->host, llError, ""));
      // Over four, a second connection is opened; whether it logs in before the first has read
      // all twenty directories is up to the scheduler.
      EXPECT_EQ(HasLine(rig_->host, llInfo, "[2] Connected to"), connections > 1);
    }
    ASSERT_EQ(proposals[1].size(), 240u);
    EXPECT_THAT(proposals[1], Contains("d5/f1.txt " + std::string(ActionNames[faNoAction])));
    EXPECT_EQ(proposals[4], proposals[1]);
    EXPECT_GT(server_->MaxSessions(), 1);
  }
  if (saved_zone)
    setenv("TZ", saved_zone->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace quillmar::testing
