// Names that differ only in letter case against real servers: every combination of Aa.txt and
// aa.txt on each side through two automatic runs. Contents stay intact on both sides, and the
// second comparison finds nothing to do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"

namespace quillmar::testing {
namespace {

// A whole minute two days ago: recent enough for listings with the time of day.
const std::int64_t kThen = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                                   .count() /
                               60 * 60 -
                           2 * 86400;
const std::int64_t kOlder = kThen - 3600;

const char* const kNames[] = {"Aa.txt", "aa.txt"};

std::set<std::string> NamesOf(int mask) {
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i) {
    if ((mask & (1 << i)) != 0)
      names.insert(kNames[i]);
  }
  return names;
}
std::string LocalText(const std::string& name) {
  return "local " + name + ", the newer copy";
}
std::string RemoteText(const std::string& name) {
  return "remote " + name;
}

struct TExpected {
  std::map<std::string, std::string> Local, Remote;
};

// The local copies are newer. One file on each side under the other spelling is one file: the
// local copy goes up under the server's spelling. Otherwise each spelling is a file of its own:
// uploaded, downloaded, or replaced under the same spelling.
TExpected Expect(const std::set<std::string>& local, const std::set<std::string>& remote) {
  TExpected expected;
  if (local.size() == 1 && remote.size() == 1 && local != remote) {
    expected.Local[*local.begin()] = LocalText(*local.begin());
    expected.Remote[*remote.begin()] = LocalText(*local.begin());
    return expected;
  }
  for (const std::string& name : local)
    expected.Local[name] = expected.Remote[name] = LocalText(name);
  for (const std::string& name : remote) {
    if (local.count(name) == 0)
      expected.Local[name] = expected.Remote[name] = RemoteText(name);
  }
  return expected;
}

struct TLetterCaseSetup {
  TServerKind Kind;
  int ListType;
};

std::string SetupName(const ::testing::TestParamInfo<TLetterCaseSetup>& info) {
  return ServerKindName(info.param.Kind) + "List" + std::to_string(info.param.ListType);
}

class SyncLetterCaseTest : public ::testing::TestWithParam<TLetterCaseSetup> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(GetParam().Kind);
  }

  std::unique_ptr<TTestFtpServer> server_;
};

TEST_P(SyncLetterCaseTest, EveryCombinationOfTwoSpellingsStaysIntactThroughTwoRuns) {
  for (int local_mask = 0; local_mask < 4; ++local_mask) {
    for (int remote_mask = 0; remote_mask < 4; ++remote_mask) {
      const std::set<std::string> local = NamesOf(local_mask), remote = NamesOf(remote_mask);
      SCOPED_TRACE("local " + ::testing::PrintToString(local) + ", remote " +
                   ::testing::PrintToString(remote));
      TSyncRig rig(*server_, "case" + std::to_string(local_mask * 4 + remote_mask));
      rig.profile().PasvMode = true;
      rig.profile().ListType = static_cast<std::uint8_t>(GetParam().ListType);
      for (const std::string& name : local)
        PlaceFile(rig.Local() / name, LocalText(name), kThen);
      for (const std::string& name : remote)
        PlaceFile(rig.Remote() / name, RemoteText(name), kOlder);
      TSyncRig::GiveTreeToServer(rig.Remote());

      rig.engine.RunComparison(true);
      ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
      rig.engine.RunComparison(true);
      ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();

      EXPECT_EQ(rig.engine.LastComparison.Actions, 0) << "the second comparison proposes nothing";
      const TExpected expected = Expect(local, remote);
      EXPECT_EQ(TreeContents(rig.Local()), expected.Local);
      EXPECT_EQ(TreeContents(rig.Remote()), expected.Remote);
      EXPECT_THAT(rig.host.Boxes, ::testing::IsEmpty()) << rig.Protocol();
      if (HasFailure()) {
        std::cout << "--- protocol\n" << rig.Protocol();
        return;
      }
    }
  }
}

// pyftpdlib reads "LIST -la path" as a path and lists with the plain LIST only.
INSTANTIATE_TEST_SUITE_P(Servers, SyncLetterCaseTest,
                         ::testing::Values(TLetterCaseSetup{TServerKind::Vsftpd, 1},
                                           TLetterCaseSetup{TServerKind::Vsftpd, 2},
                                           TLetterCaseSetup{TServerKind::Pyftpd, 0}),
                         SetupName);

}  // namespace
}  // namespace quillmar::testing
