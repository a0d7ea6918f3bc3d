// Comparison and run end to end over SFTP against sshd (key login) and asyncssh (password): the
// tree pair of the decision table gives the proposals and, after "Vollautomatik", the trees it
// gives over FTP, and a second comparison finds nothing left to do. Also with four connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/decision_table.h"
#include "integration/sync_rig.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/asyncssh_server.h"
#include "support/cut_proxy.h"
#include "support/recording_host.h"
#include "support/ssh_test_env.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "sync/engine.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

enum class TSshServerKind { Sshd, Asyncssh };

struct TSftpSetup {
  TSshServerKind Kind;
  int Connections;
  bool DeleteRemote;
};

std::string SetupName(const ::testing::TestParamInfo<TSftpSetup>& info) {
  const TSftpSetup& p = info.param;
  return std::string(p.Kind == TSshServerKind::Sshd ? "Sshd" : "Asyncssh") +
         std::to_string(p.Connections) + "Connections" +
         (p.DeleteRemote ? "DeleteRemote" : "KeepRemote");
}

// Where the test's site lives on one of the two servers, and the profile that reaches it.
struct TSftpSite {
  std::unique_ptr<TSshdServer> Sshd;
  std::unique_ptr<TAsyncsshServer> Asyncssh;
  // sshd reached through a relay that delays each direction: on loopback the run's few files are
  // done before another connection has logged in.
  std::unique_ptr<TCutProxy> Relay;
  fs::path Remote;  // the remote root as a directory of this machine

  // A profile as the user would keep it: the host key pinned, sshd by key, asyncssh by password.
  void Configure(THomeProfile& profile) {
    profile.SetProtocol(TSiteProtocol::Sftp);
    if (Sshd) {
      profile.FtpServer = "127.0.0.1:" + std::to_string(Relay ? Relay->Port() : Sshd->Port());
      profile.UserName = Sshd->User();
      profile.KeyFile = Sshd->KeyFile().string();
      profile.SshHostKey = Sshd->HostKeyFingerprint();
      // sshd names the files by their absolute path.
      Remote = Sshd->Root() / "site";
      profile.RemoteRoot = Remote.string();
    } else {
      profile.FtpServer = "127.0.0.1:" + std::to_string(Asyncssh->Port());
      profile.UserName = Asyncssh->User();
      profile.Password = Asyncssh->Password();
      profile.SshHostKey = Asyncssh->HostKeyFingerprint();
      Remote = Asyncssh->Root() / "site";
      profile.RemoteRoot = "/site";
    }
    fs::create_directories(Remote);
  }
};

class SyncSftpTest : public ::testing::TestWithParam<TSftpSetup> {
 protected:
  void SetUp() override {
    const bool sshd = GetParam().Kind == TSshServerKind::Sshd;
    const std::string reason = sshd ? TSshdServer::SkipReason() : TAsyncsshServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    if (sshd) {
      site_.Sshd = std::make_unique<TSshdServer>();
      if (GetParam().Connections > 1)
        site_.Relay =
            std::make_unique<TCutProxy>(site_.Sshd->Port(), std::chrono::milliseconds(10));
    } else
      site_.Asyncssh = std::make_unique<TAsyncsshServer>();
    auto profile = std::make_unique<THomeProfile>("", ini_);
    profile->Name = "Sftp";
    profile->LocalRoot = local_.path().string();
    profile->IgnoreDirStart = "_";
    profile->IgnoreDirs.Add("/skip/");
    profile->IgnoreExtensions.Add(".bak");
    profile->DeleteRemote = GetParam().DeleteRemote;
    profile->Connections = GetParam().Connections;
    site_.Configure(*profile);
    engine_.LoginSpacing = std::chrono::milliseconds(20);
    engine_.SetProfile(std::move(profile));
  }

  void TearDown() override {
    if (HasFailure())
      std::cout << "--- protocol\n"
                << host_.LogText() << "--- server\n"
                << (site_.Sshd       ? site_.Sshd->LogText()
                    : site_.Asyncssh ? site_.Asyncssh->LogText()
                                     : "");
  }

  // No agent of the machine's, no known_hosts of the user's.
  TScopedEnv no_agent_{"SSH_AUTH_SOCK", std::nullopt};
  TTestHome home_;
  TSftpSite site_;
  TTempDir config_{"quillmar-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-local"};
  TRecordingHost host_;
  TSyncEngine engine_{host_};
};

TEST_P(SyncSftpTest, AutomaticRunBringsBothTreesInStepAsOverFtp) {
  const std::vector<TFileCase> cases = Scenario();
  for (const TFileCase& c : cases) {
    if (c.Local)
      PlaceFile(local_.path() / c.LocalPath, *c.Local, c.LocalTime);
    if (c.Remote)
      PlaceFile(site_.Remote / c.RemotePath, *c.Remote, c.RemoteTime);
  }

  engine_.RunComparison(true);

  ASSERT_TRUE(engine_.LastComparison.Completed) << engine_.LastComparison.Error;
  EXPECT_THAT(host_.TimeSlips, ElementsAre("L = R (SFTP)"));
  EXPECT_THAT(host_.PasswordPrompts, IsEmpty());
  EXPECT_THAT(host_.CertificateQuestions, IsEmpty());
  ExpectProposalsCarriedOut(cases, engine_.FileList, GetParam().DeleteRemote, local_.path(),
                            site_.Remote);
  const TTreesAfterRun expected = TreesAfterRun(cases, GetParam().DeleteRemote);
  EXPECT_EQ(TreeContents(local_.path()), expected.Local);
  EXPECT_EQ(TreeContents(site_.Remote), expected.Remote);
  EXPECT_THAT(host_.Boxes, IsEmpty()) << host_.Boxes.front().Text;
  if (GetParam().Connections > 1) {
    const std::string log = host_.LogText();
    int logins = 0;
    for (std::size_t at = log.find("Angemeldet mit"); at != std::string::npos;
         at = log.find("Angemeldet mit", at + 1))
      ++logins;
    EXPECT_GT(logins, 2) << "the run did not log in beside the comparison";
  }

  engine_.RunComparison(false);
  ASSERT_TRUE(engine_.LastComparison.Completed) << engine_.LastComparison.Error;
  if (GetParam().DeleteRemote) {
    // An empty local file whose remote copy went counts as local only, as over FTP.
    EXPECT_THAT(ProposedActions(engine_.FileList), ElementsAre("Pumpen zero_local_equal_date.txt"));
  } else {
    EXPECT_THAT(ProposedActions(engine_.FileList), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncSftpTest,
                         ::testing::Values(TSftpSetup{TSshServerKind::Asyncssh, 1, false},
                                           TSftpSetup{TSshServerKind::Asyncssh, 1, true},
                                           TSftpSetup{TSshServerKind::Sshd, 1, false},
                                           TSftpSetup{TSshServerKind::Sshd, 4, false},
                                           TSftpSetup{TSshServerKind::Sshd, 4, true}),
                         SetupName);

}  // namespace
}  // namespace quillmar::testing
