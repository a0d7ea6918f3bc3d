// Comparison and run end to end against real servers: a tree pair in which every row of the
// decision table occurs, "Vollautomatik" over it, both trees checked file by file, and a second
// comparison that finds nothing left to do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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
#include "support/pyftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TEndToEnd {
  TServerKind Kind;
  bool Passive;
  int ListType;
  bool DeleteRemote;
};

std::string EndToEndName(const ::testing::TestParamInfo<TEndToEnd>& info) {
  const TEndToEnd& p = info.param;
  return ServerKindName(p.Kind) + (p.Passive ? "Passive" : "Active") + "List" +
         std::to_string(p.ListType) + (p.DeleteRemote ? "DeleteRemote" : "KeepRemote");
}

// Every list type on both servers. pyftpdlib refuses "LIST -la path" and ignores "-R", so there
// the listing falls back to the forms it takes; vsftpd takes every list type and recurses.
std::vector<TEndToEnd> EndToEndSetups() {
  std::vector<TEndToEnd> setups;
  for (const bool delete_remote : {false, true}) {
    for (const bool passive : {true, false}) {
      for (const TServerKind kind : {TServerKind::Pyftpd, TServerKind::Vsftpd}) {
        for (const int list_type : {0, 1, 2})
          setups.push_back({kind, passive, list_type, delete_remote});
      }
    }
  }
  return setups;
}

class SyncEndToEndTest : public ::testing::TestWithParam<TEndToEnd> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(GetParam().Kind);
    rig_ = std::make_unique<TSyncRig>(*server_);
    THomeProfile& profile = rig_->profile();
    profile.PasvMode = GetParam().Passive;
    profile.ListType = static_cast<std::uint8_t>(GetParam().ListType);
    profile.DeleteRemote = GetParam().DeleteRemote;
    profile.IgnoreDirs.Add("/skip/");
    profile.IgnoreExtensions.Add(".bak");
  }

  void TearDown() override {
    if (HasFailure() && rig_)
      std::cout << "--- protocol\n" << rig_->Protocol() << "--- server\n" << server_->LogText();
  }

  void PlaceTrees(const std::vector<TFileCase>& cases) {
    for (const TFileCase& c : cases) {
      if (c.Local)
        PlaceFile(rig_->Local() / c.LocalPath, *c.Local, c.LocalTime);
      if (c.Remote)
        PlaceFile(rig_->Remote() / c.RemotePath, *c.Remote, c.RemoteTime);
    }
    TSyncRig::GiveTreeToServer(rig_->Remote());
  }

  std::unique_ptr<TTestFtpServer> server_;
  std::unique_ptr<TSyncRig> rig_;
};

TEST_P(SyncEndToEndTest, AutomaticRunBringsBothTreesInStep) {
  const std::vector<TFileCase> cases = Scenario();
  PlaceTrees(cases);
  TRecordingHost& host = rig_->host;

  rig_->engine.RunComparison(true);

  ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;
  EXPECT_THAT(host.TimeSlips, ElementsAre("L = R"));
  // The proposal of each file, and the outcome of its action.
  ExpectProposalsCarriedOut(cases, rig_->engine.FileList, GetParam().DeleteRemote, rig_->Local());
  const TTreesAfterRun expected = TreesAfterRun(cases, GetParam().DeleteRemote);
  EXPECT_EQ(TreeContents(rig_->Local()), expected.Local);
  EXPECT_EQ(TreeContents(rig_->Remote()), expected.Remote);
  EXPECT_THAT(host.Boxes, IsEmpty()) << host.Boxes.front().Text;
  EXPECT_EQ(host.Beeps, 1) << "a faultless automatic run only beeps";

  // The list is in step now, but for what DeleteRemote left: an empty local file whose remote
  // copy went counts as local only.
  host.Boxes.clear();
  rig_->engine.RunComparison(false);
  ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;
  if (GetParam().DeleteRemote) {
    EXPECT_THAT(ProposedActions(rig_->engine.FileList),
                ElementsAre("Pumpen zero_local_equal_date.txt"));
  } else {
    EXPECT_THAT(ProposedActions(rig_->engine.FileList), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncEndToEndTest, ::testing::ValuesIn(EndToEndSetups()),
                         EndToEndName);

// A server whose listed times run ahead or behind: the comparison measures the offset, names
// it, and moves every remote time by it before proposing.
TEST(SyncClockOffsetTest, ListedTimesAreMovedOntoTheLocalClock) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  struct TCase {
    int shift_minutes;
    const char* caption;
    std::uint8_t list_type;
    bool passive;
  };
  for (const TCase& c : {TCase{7, "L = R\u20137 min", kListTypeConservative, true},
                         TCase{-7, "L = R+7 min", kListTypeConservative, true},
                         TCase{7, "L = R\u20137 min", kListTypeNormal, false},
                         TCase{-7, "L = R+7 min", kListTypeNormal, true},
                         TCase{7, "L = R\u20137 min", kListTypeFast, true},
                         TCase{-7, "L = R+7 min", kListTypeFast, false}}) {
    SCOPED_TRACE(std::string(c.caption) + " " + ListTypeInfo(c.list_type).Name +
                 (c.passive ? " passive" : " active"));
    TPyftpdServer::TOptions options;
    options.ListShiftMinutes = c.shift_minutes;
    TPyftpdServer server(options);
    TSyncRig rig(server);
    rig.profile().ListType = c.list_type;
    rig.profile().PasvMode = c.passive;
    PlaceFile(rig.Local() / "same.txt", "same", kThen);
    PlaceFile(rig.Remote() / "same.txt", "same", kThen);
    // Three minutes apart: the shift alone would turn both proposals round.
    PlaceFile(rig.Local() / "local_newer.txt", "LLLL", kThen);
    PlaceFile(rig.Remote() / "local_newer.txt", "RRRR", kThen - 180);
    PlaceFile(rig.Local() / "remote_newer.txt", "short", kThen - 180);
    PlaceFile(rig.Remote() / "remote_newer.txt", "much longer", kThen);
    // Below the root, where a listing that lost its options or "-R" would miss it.
    PlaceFile(rig.Local() / "sub" / "deep.txt", "deep", kThen);
    PlaceFile(rig.Remote() / "sub" / "deep.txt", "deep", kThen);

    rig.engine.RunComparison(false);

    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
    EXPECT_THAT(rig.host.TimeSlips, ElementsAre(c.caption));
    std::map<std::string, std::string> proposals;
    for (const TFileNode* node : rig.engine.FileList.FileNodes())
      proposals[node->Name] = ActionNames[node->Action];
    EXPECT_EQ(proposals, (std::map<std::string, std::string>{{"local_newer.txt", "Pumpen"},
                                                             {"remote_newer.txt", "Saugen"},
                                                             {"same.txt", "\u00B7"},
                                                             {"deep.txt", "\u00B7"}}));
  }
}

}  // namespace
}  // namespace quillmar::testing
