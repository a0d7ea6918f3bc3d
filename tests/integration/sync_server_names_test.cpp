// Names beyond ASCII on a server that offers UTF8: the comparison asks for UTF-8 names, and
// umlauts and ß come back from the run under the same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/pyftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Whole minutes two days back: the current seconds are floored to a minute, e.g. 1000 s gives
// 1000/60*60 = 960, then 172800 s are taken off.
const std::int64_t kThen = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                                   .count() /
                               60 * 60 -
                           2 * 86400;

TEST(SyncServerNamesTest, UmlautsAndSharpSRoundTripThroughComparisonAndRun) {
  // A non-empty reason means the server cannot be started here, so the test is skipped.
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  // Each list type gets its own server and rig, so nothing from one pass is left for the next.
  for (const std::uint8_t list_type : {kListTypeConservative, kListTypeFast}) {
    SCOPED_TRACE(ListTypeInfo(list_type).Name);
    TPyftpdServer server;
    TSyncRig rig(server);
    rig.profile().ListType = list_type;
    rig.profile().PasvMode = true;
    // One file only here, one only on the server, and one equal on both sides with the same time.
    PlaceFile(rig.Local() / "Gr\u00FC\u00DFe" / "Ma\u00DFe.txt", "lokal", kThen);
    PlaceFile(rig.Remote() / "Stra\u00DFe" / "\u00C4pfel \u00DF.txt", "remote", kThen);
    PlaceFile(rig.Local() / "\u00DCbersicht.html", "gleich", kThen);
    PlaceFile(rig.Remote() / "\u00DCbersicht.html", "gleich", kThen);

    // Only the comparison; the run follows separately at ExecuteActions below.
    rig.engine.RunComparison(false);
    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
    EXPECT_THAT(rig.Protocol(), HasSubstr("OPTS UTF8 ON"));
    std::map<std::string, std::string> proposals;
    for (const TFileNode* node : rig.engine.FileList.FileNodes())
      proposals[node->RelDir + node->Name] = ActionNames[node->Action];
    // Keys are the literals' UTF-8 bytes, so a name that came back in other bytes shows up as a
    // different key.
    EXPECT_EQ(proposals,
              (std::map<std::string, std::string>{{"Gr\u00FC\u00DFe/Ma\u00DFe.txt", "Pumpen"},
                                                  {"Stra\u00DFe/\u00C4pfel \u00DF.txt", "Saugen"},
                                                  {"\u00DCbersicht.html", "\u00B7"}}));

    rig.engine.ExecuteActions(faNoAction, false);
    EXPECT_EQ(rig.engine.LastRun.ErrorCount, 0) << rig.Protocol();
    const std::map<std::string, std::string> both = {
        {"Gr\u00FC\u00DFe/Ma\u00DFe.txt", "lokal"},
        {"Stra\u00DFe/\u00C4pfel \u00DF.txt", "remote"},
        {"\u00DCbersicht.html", "gleich"}};
    // Both trees must hold the same three names, byte for byte, with each side's content.
    EXPECT_EQ(TreeContents(rig.Local()), both);
    EXPECT_EQ(TreeContents(rig.Remote()), both);

    // After the run a fresh comparison must propose nothing for any entry.
    rig.engine.RunComparison(false);
    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
    for (const TFileNode* node : rig.engine.FileList.FileNodes())
      EXPECT_EQ(node->Action, faNoAction) << node->RelDir << node->Name;
  }
}

}  // namespace
}  // namespace quillmar::testing
