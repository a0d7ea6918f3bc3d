// The run against real servers: the cancel command in the middle of a transfer, and a
// refused login.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "integration/ftp_session.h"
#include "integration/sync_rig.h"
#include "support/ftp_servers.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

// Slow enough that the third file is still moving when the cancel comes.
constexpr std::int64_t kMaxRate = 256 * 1024;

class SyncRunServerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(GetParam().Kind, kMaxRate);
    rig_ = std::make_unique<TSyncRig>(*server_);
    rig_->profile().PasvMode = GetParam().Passive;
    // Entry by entry: the cancel case counts on the files after the third not being begun.
    rig_->profile().Connections = 1;
    rig_->SetListRoots();
  }

  void TearDown() override {
    if (HasFailure() && rig_)
      std::cout << "--- protocol\n" << rig_->Protocol() << "--- server\n" << server_->LogText();
  }

  void AddUpload(const std::string& name, const std::string& content) {
    PlaceFile(rig_->Local() / name, content, 1700000000);
    rig_->AddEntry(name, faPump, static_cast<std::int64_t>(content.size()), 1700000000);
  }

  std::unique_ptr<TTestFtpServer> server_;
  std::unique_ptr<TSyncRig> rig_;
};

TEST_P(SyncRunServerTest, CancelDuringTheThirdOfFiveUploadsStopsTheRun) {
  const std::string big = TestBytes(2 * 1024 * 1024);
  AddUpload("one.txt", "1");
  AddUpload("two.txt", "22");
  AddUpload("three.bin", big);
  AddUpload("four.txt", "4444");
  AddUpload("five.txt", "55555");
  TRecordingHost& host = rig_->host;
  bool pressed = false;
  host.OnProgress = [&] {
    if (!pressed && host.CurrentFiles.size() == 3 && !host.Progress.empty() &&
        host.Progress.back().CurrentPercent > 0) {
      pressed = true;
      rig_->engine.Cancel();
    }
  };

  rig_->engine.ExecuteActions(faNoAction, false);

  ASSERT_TRUE(pressed) << "the third file's progress never arrived";
  const std::vector<std::string> results = rig_->Results();
  EXPECT_EQ(results[0], "OK");
  EXPECT_EQ(results[1], "OK");
  EXPECT_EQ(results[2], "Abgebrochen");
  EXPECT_EQ(results[3], "");
  EXPECT_EQ(results[4], "");
  ASSERT_EQ(host.Boxes.size(), 1u);
  // The cancel is no error of the file it broke off.
  EXPECT_EQ(host.Boxes[0].Text, "Übertragung durch Benutzer abgebrochen.");
  EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
  EXPECT_TRUE(rig_->engine.LastRun.Aborted);
  EXPECT_TRUE(host.HasLogLine(llInfo, "ABBRUCH ANGEFORDERT"));
  EXPECT_FALSE(host.HasLogLine(llSent, "QUIT^M^J")) << "no goodbye after a cancel";
  EXPECT_EQ(FileText(rig_->Remote() / "two.txt"), "22");
  // The server took what arrived under the temporary name; that copy is deleted, and nothing
  // of the cut upload stays on the server.
  EXPECT_THAT(TreeContents(rig_->Remote()),
              ElementsAre(Pair("one.txt", "1"), Pair("two.txt", "22")));
  EXPECT_THAT(rig_->Protocol(),
              HasSubstr("Unvollst\u00E4ndige Datei auf dem Server gel\u00F6scht: " +
                        rig_->profile().RemoteRoot + "/.quillmar-"));
  EXPECT_FALSE(fs::exists(rig_->Remote() / "four.txt"));
  EXPECT_FALSE(fs::exists(rig_->Remote() / "five.txt"));
  EXPECT_FALSE(rig_->engine.Busy());
  EXPECT_EQ(rig_->engine.Counters.TotalBytes, 0) << "progress reset";
}

TEST_P(SyncRunServerTest, WrongPasswordTouchesNoEntry) {
  rig_->profile().Password = server_->wrong_password();
  AddUpload("one.txt", "1");

  rig_->engine.ExecuteActions(faNoAction, true);

  ASSERT_EQ(rig_->host.Boxes.size(), 1u);
  EXPECT_EQ(rig_->host.Boxes[0].Text,
            "Verbindungs-Fehler: Anmeldung abgelehnt: Benutzername oder Passwort falsch.");
  EXPECT_THAT(rig_->Protocol(), HasSubstr("530"));
  EXPECT_THAT(rig_->Results(), ElementsAre(""));
  EXPECT_FALSE(fs::exists(rig_->Remote() / "one.txt"));
  EXPECT_THAT(rig_->Protocol(), Not(HasSubstr(server_->wrong_password())));
  EXPECT_FALSE(rig_->engine.Busy());
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRunServerTest, ::testing::ValuesIn(kAllSetups), SetupName);

}  // namespace
}  // namespace quillmar::testing
