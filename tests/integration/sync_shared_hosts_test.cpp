// Comparison and run end to end against ProFTPD and Pure-FTPd, the servers of most shared web
// hosts, in their Debian builds with their default settings: every list type, passive and
// active, with and without FTPS, on the decision-table tree with umlauts, blanks, old files and
// a folder six levels deep. After "Vollautomatik" both trees are what the proposals say, byte
// for byte, and a second comparison proposes nothing.
//
// Cases whose name ends in "_DepthLimit", or the truncated-listing and dot-name suites, show a
// server limit or refusal that the client must work around.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/decision_table.h"
#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"
#include "support/pure_ftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// More than six months ago: a Unix listing shows the year instead of the time of day.
const std::int64_t kLongAgo = kThen - 400 * 86400;
// Six folders below the remote root: Pure-FTPd's recursive listing stops at five.
const std::string kSixDeep = "e1/e2/e3/e4/e5/e6/";

// The decision table and what shared hosts add to it.
std::vector<TFileCase> SharedHostScenario() {
  std::vector<TFileCase> cases = Scenario();
  const std::vector<TFileCase> more = {
      // Umlauts and blanks in folder and file names.
      Same("Bilder/\u00DCbersicht gr\u00F6\u00DFer.txt", "neu", kThen, kAbsent, 0, faPump, faPump),
      Same("Bilder/Stra\u00DFe.html", kAbsent, 0, "vom Server", kThen, faSuck, faDelRemote),
      Same("mit Leerzeichen/zwei  Leerzeichen.txt", "lokal neuer", kThen, "alt", kOlder, faPump,
           faPump),
      Same("mit Leerzeichen/gleich bleibt.txt", "gleich", kThen, "gleich", kThen, faNoAction,
           faNoAction),
      // Old files, listed to the day.
      Same("alt/gleich.txt", "alt", kLongAgo, "alt", kLongAgo, faNoAction, faNoAction),
      Same("alt/lokal neuer.txt", "lokal", kLongAgo + 2 * 86400, "remot", kLongAgo, faPump, faPump),
      Same("alt/server neuer.txt", "kurz", kLongAgo, "l\u00E4nger", kLongAgo + 2 * 86400, faSuck,
           faSuck),
      // Six levels deep: equal files stay, the server's newer and only copies come down.
      Same(kSixDeep + "gleich.txt", "gleich", kThen, "gleich", kThen, faNoAction, faNoAction),
      Same(kSixDeep + "nur auf dem Server.txt", kAbsent, 0, "tief", kThen, faSuck, faDelRemote),
      Same(kSixDeep + "Server neuer.txt", "alt lokal", kOlder, "neu vom Server", kThen, faSuck,
           faSuck),
      Same(kSixDeep + "e7/ganz tief.txt", "neu", kThen, kAbsent, 0, faPump, faPump),
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// The host's log lines, for failure messages.
std::string LogLines(const TRecordingHost& host) {
  std::string text;
  for (const TLogEntry& entry : host.Log)
    text += std::to_string(entry.Level) + " " + entry.Line + "\n";
  return text;
}

// A server of one kind, plain or with TLS, and a rig for it.
class TSharedHostRun {
 public:
  TSharedHostRun(TServerKind kind, bool tls, std::uint8_t list_type, bool passive) {
    if (tls) {
      TTlsServer made = StartTlsServer(kind);
      server = std::move(made.Server);
      fingerprint_ = made.Fingerprint;
    } else {
      server = StartServer(kind);
    }
    MakeRig(tls, list_type, passive);
  }
  TSharedHostRun(std::unique_ptr<TTestFtpServer> started, std::uint8_t list_type, bool passive)
      : server(std::move(started)) {
    MakeRig(false, list_type, passive);
  }

  void Place(const std::vector<TFileCase>& cases) {
    for (const TFileCase& c : cases) {
      if (c.Local)
        PlaceFile(rig->Local() / c.LocalPath, *c.Local, c.LocalTime);
      if (c.Remote)
        PlaceFile(rig->Remote() / c.RemotePath, *c.Remote, c.RemoteTime);
    }
    TSyncRig::GiveTreeToServer(rig->Remote());
  }

  // "Aktion Pfad" of every entry the last comparison proposes something for.
  std::vector<std::string> Proposed() const {
    std::vector<std::string> proposed;
    for (const TFileNode* node : rig->engine.FileList.FileNodes()) {
      if (node->Action != faNoAction)
        proposed.push_back(std::string(ActionNames[node->Action]) + " " + node->RelDir +
                           node->Name);
    }
    return proposed;
  }

  std::string Diagnosis() const {
    return "--- protocol\n" + rig->Protocol() + "--- host log\n" + LogLines(rig->host) +
           "--- server\n" + server->LogText();
  }

  std::unique_ptr<TTestFtpServer> server;
  std::unique_ptr<TSyncRig> rig;

 private:
  void MakeRig(bool tls, std::uint8_t list_type, bool passive) {
    rig = std::make_unique<TSyncRig>(*server);
    THomeProfile& profile = rig->profile();
    profile.PasvMode = passive;
    profile.ListType = list_type;
    profile.IgnoreDirs.Add("/skip/");
    profile.IgnoreExtensions.Add(".bak");
    profile.Ftps = tls;
    profile.TlsFingerprint = fingerprint_;
  }

  std::string fingerprint_;
};

struct TMatrixCase {
  TServerKind Kind;
  std::uint8_t ListType;
  bool Passive;
  bool Tls;
  bool DeleteRemote = false;
};

// Pure-FTPd's recursive listing ends five levels down: with "Schnell" the deep folder shows.
bool ShowsRecursionLimit(const TMatrixCase& c) {
  return c.Kind == TServerKind::PureFtpd && c.ListType == kListTypeFast;
}

std::string MatrixName(const ::testing::TestParamInfo<TMatrixCase>& info) {
  const TMatrixCase& c = info.param;
  return ServerKindName(c.Kind) + ListTypeInfo(c.ListType).Name +
         (c.Passive ? "Passive" : "Active") + (c.Tls ? "Ftps" : "Plain") +
         (c.DeleteRemote ? "DeleteRemote" : "") + (ShowsRecursionLimit(c) ? "_DepthLimit" : "");
}

std::vector<TMatrixCase> MatrixCases() {
  std::vector<TMatrixCase> cases;
  for (const TServerKind kind : {TServerKind::Proftpd, TServerKind::PureFtpd}) {
    for (const bool tls : {false, true}) {
      for (const bool passive : {true, false}) {
        for (std::uint8_t list_type = 0; list_type < kListTypes.size(); ++list_type)
          cases.push_back({kind, list_type, passive, tls});
      }
    }
  }
  // Deleting on the server, once for each server.
  cases.push_back({TServerKind::Proftpd, kListTypeNormal, true, true, true});
  cases.push_back({TServerKind::PureFtpd, kListTypeExact, false, false, true});
  return cases;
}

class SharedHostMatrixTest : public ::testing::TestWithParam<TMatrixCase> {
 protected:
  void SetUp() override {
    const TMatrixCase& c = GetParam();
    const std::string reason = c.Tls ? TlsServerSkipReason(c.Kind) : ServerSkipReason(c.Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    run_ = std::make_unique<TSharedHostRun>(c.Kind, c.Tls, c.ListType, c.Passive);
    run_->rig->profile().DeleteRemote = c.DeleteRemote;
  }

  void TearDown() override {
    if (HasFailure() && run_)
      std::cout << run_->Diagnosis();
  }

  std::unique_ptr<TSharedHostRun> run_;
};

TEST_P(SharedHostMatrixTest, AutomaticRunBringsBothTreesInStep) {
  const std::vector<TFileCase> cases = SharedHostScenario();
  run_->Place(cases);
  TSyncRig& rig = *run_->rig;

  rig.engine.RunComparison(true);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
  EXPECT_THAT(rig.host.TimeSlips, ElementsAre("L = R"));
  std::map<std::string, std::string> proposals, expected_proposals;
  for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
    proposals[node->RelDir + node->Name] = ActionNames[node->Action];
    if (node->Action != faNoAction) {
      EXPECT_EQ(node->ResultText, "OK") << node->RelDir << node->Name;
    }
  }
  const bool delete_remote = GetParam().DeleteRemote;
  for (const TFileCase& c : cases) {
    const std::optional<TFileAction> proposal = delete_remote ? c.ProposalDeleteRemote : c.Proposal;
    if (proposal)
      expected_proposals[c.LocalPath] = ActionNames[*proposal];
  }
  EXPECT_EQ(proposals, expected_proposals);
  const TTreesAfterRun expected = TreesAfterRun(cases, delete_remote);
  EXPECT_EQ(TreeContents(rig.Local()), expected.Local);
  EXPECT_EQ(TreeContents(rig.Remote()), expected.Remote);
  EXPECT_THAT(rig.host.Boxes, IsEmpty()) << rig.host.Boxes.front().Text;

  // In step now, but for what deleting on the server left: an empty local file whose remote
  // copy went counts as local only.
  rig.engine.RunComparison(false);
  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
  if (delete_remote) {
    EXPECT_THAT(run_->Proposed(), ElementsAre("Pumpen zero_local_equal_date.txt"));
  } else {
    EXPECT_THAT(run_->Proposed(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SharedHostMatrixTest, ::testing::ValuesIn(MatrixCases()),
                         MatrixName);

// A folder of 10,050 files: Pure-FTPd ends every listing after 10,000 entries ("226 Output
// truncated"), and with "Schnell" the count covers the whole tree. A folder whose own listing is
// cut gets no proposals (its missing entries would look missing on the server, and a newer
// server copy among them would be overwritten); every other folder is compared as usual.
class SharedHostTruncatedListingTest : public ::testing::TestWithParam<TMatrixCase> {};

TEST_P(SharedHostTruncatedListingTest, ACutFolderGetsNoProposals) {
  const TMatrixCase& c = GetParam();
  const std::string reason = c.Tls ? TlsServerSkipReason(c.Kind) : ServerSkipReason(c.Kind);
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TSharedHostRun run(c.Kind, c.Tls, c.ListType, c.Passive);
  TSyncRig& rig = *run.rig;
  constexpr int kFiles = 10050;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "gross/datei-%05d.txt", i);
    PlaceFile(rig.Local() / name, "gleich", kThen);
    PlaceFile(rig.Remote() / name, "gleich", kThen);
  }
  // Newer and longer on the server, older here: never to be uploaded over.
  PlaceFile(rig.Local() / "gross/datei-05000.txt", "alt", kOlder);
  PlaceFile(rig.Remote() / "gross/datei-05000.txt", "neu vom Server", kThen);
  const std::vector<TFileCase> small = {
      Same("klein/neu.txt", "neu", kThen, kAbsent, 0, faPump, faPump),
      Same("klein/vom Server.txt", kAbsent, 0, "remote", kThen, faSuck, faSuck),
      Same("klein/gleich.txt", "gleich", kThen, "gleich", kThen, faNoAction, faNoAction),
  };
  run.Place(small);
  const auto local_before = TreeContents(rig.Local());
  const auto remote_before = TreeContents(rig.Remote());

  rig.engine.RunComparison(true);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
  EXPECT_THAT(run.Proposed(),
              UnorderedElementsAre("Pumpen klein/neu.txt", "Saugen klein/vom Server.txt"));
  auto local_after = local_before, remote_after = remote_before;
  local_after["klein/vom Server.txt"] = "remote";
  remote_after["klein/neu.txt"] = "neu";
  EXPECT_TRUE(TreeContents(rig.Local()) == local_after) << "the local tree changed otherwise";
  EXPECT_TRUE(TreeContents(rig.Remote()) == remote_after) << "the remote tree changed otherwise";
  EXPECT_EQ(FileText(rig.Remote() / "gross/datei-05000.txt"), "neu vom Server");
  // The server's limit is named at level 3.
  bool named = false;
  for (const TLogEntry& entry : rig.host.Log)
    named = named || (entry.Level == 3 && (entry.Line.find("10000") != std::string::npos ||
                                           entry.Line.find("10.000") != std::string::npos));
  EXPECT_TRUE(named) << "no level-3 line names the limit of 10000 entries";

  rig.engine.RunComparison(false);
  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
  EXPECT_THAT(run.Proposed(), IsEmpty());
  if (HasFailure()) {
    const std::string diagnosis = run.Diagnosis();
    std::cout << diagnosis.substr(diagnosis.size() > 20000 ? diagnosis.size() - 20000 : 0);
  }
}

// Two combinations only: each lists some 20,000 entries.
INSTANTIATE_TEST_SUITE_P(
    Servers, SharedHostTruncatedListingTest,
    ::testing::Values(TMatrixCase{TServerKind::PureFtpd, kListTypeFast, true, false},
                      TMatrixCase{TServerKind::PureFtpd, kListTypeExact, false, true}),
    [](const ::testing::TestParamInfo<TMatrixCase>& info) {
      const TMatrixCase& c = info.param;
      return ServerKindName(c.Kind) + ListTypeInfo(c.ListType).Name +
             (c.Passive ? "Passive" : "Active") + (c.Tls ? "Ftps" : "Plain");
    });

// Pure-FTPd started with "-x" refuses every name that begins with a dot ("553 Prohibited file
// name"), the temporary names of atomic uploads among them: the uploads go up all the same,
// and nothing with a leading dot is left on the server.
TEST(SharedHostDotNamesTest, UploadsGoUpWhereDotNamesAreRefused) {
  const std::string reason = TPureFtpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    auto server =
        std::make_unique<TPureFtpdServer>(TPureFtpdServer::TOptions{.ProhibitDotFiles = true});
    TSharedHostRun run(std::move(server), kListTypeNormal, passive);
    TSyncRig& rig = *run.rig;
    const std::vector<TFileCase> cases = {
        Same("neu.txt", "neu", kThen, kAbsent, 0, faPump, faPump),
        Same("ordner/neu darin.txt", "tief", kThen, kAbsent, 0, faPump, faPump),
        Same("ge\u00E4ndert.txt", "lokal neuer", kThen, "alt", kOlder, faPump, faPump),
        Same("vom Server.txt", kAbsent, 0, "remote", kThen, faSuck, faSuck),
    };
    run.Place(cases);

    rig.engine.RunComparison(true);

    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
    for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
      EXPECT_EQ(node->ResultText, "OK") << node->RelDir << node->Name;
    }
    const TTreesAfterRun expected = TreesAfterRun(cases, false);
    EXPECT_EQ(TreeContents(rig.Local()), expected.Local);
    EXPECT_EQ(TreeContents(rig.Remote()), expected.Remote);
    for (const auto& entry : fs::recursive_directory_iterator(rig.Remote())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    EXPECT_THAT(rig.host.Boxes, IsEmpty()) << rig.host.Boxes.front().Text;

    rig.engine.RunComparison(false);
    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.engine.LastComparison.Error;
    EXPECT_THAT(run.Proposed(), IsEmpty());
    if (HasFailure())
      std::cout << run.Diagnosis();
  }
}

}  // namespace
}  // namespace quillmar::testing
