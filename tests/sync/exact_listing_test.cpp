// Exact listings over a site in memory: times to the second in UTC, whole seconds of clock
// offset, comparisons to the second, and files the listing gave no time for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "memory_site_fixture.h"
#include "sync/file_node_builder.h"
#include "sync/proposal.h"

namespace quillmar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kNoMachineListing =
    "Der Server bietet keine Maschinenlistung (MLST/MLSD) an; die Listung \u201EGenau\u201C ist "
    "mit ihm nicht m\u00F6glich. Bitte w\u00E4hlen Sie im Profil die Listung "
    "\u201EKonservativ\u201C, \u201ENormal\u201C oder \u201ESchnell\u201C.";
constexpr const char* kConnectFailed =
    "Kann Verbindung zum FTP-Server nicht aufbauen.\r\n\r\nMeldung: ";

// A whole minute two hours ago, so that the times below lie in the past.
const std::time_t kNow = std::time(nullptr) / 60 * 60 - 7200;

// A POSIX time as an exact listing gives it: UTC.
TDateTime Utc(std::time_t t) {
  return static_cast<double>(t) / 86400.0 + 25569.0;
}

class ExactListingTest : public MemorySiteTest {
 protected:
  ExactListingTest() {
    Profile().TestFilename = "timeslip.txt";
    site.Capabilities.ExactTimes = true;
    site.Capabilities.ClockTest = true;
    site.Grain = TTimeGrain::Second;
    site.ListsUtc = true;
    site.AddDir("/htdocs/");
  }
};

TEST_F(ExactListingTest, EachDirectoryIsComparedToTheSecond) {
  // The server's clock runs 2 minutes behind: its times are moved by exactly 120 s.
  site.ClockOffset = 120.0 / 86400.0;
  const std::time_t old = kNow - 400 * 86400;  // a Unix listing would give the day only
  site.AddFile("/htdocs/same.txt", "1234", Utc(kNow - 3600 - 120));
  // 46 seconds before the local copy in the same minute: to the minute it was in step.
  site.AddFile("/htdocs/minute.txt", "1234", Utc(kNow - 3600 + 50 - 120 - 46));
  site.AddFile("/htdocs/old_same.txt", "1234", Utc(old - 120));
  site.AddFile("/htdocs/old_newer_local.txt", "1234", Utc(old - 120));
  site.AddFile("/htdocs/remote_later.txt", "1234", Utc(kNow - 3600 + 2 - 120));
  site.AddFile("/htdocs/sub/deep.txt", "1234", Utc(kNow - 3600 - 120));
  WriteLocal("same.txt", "1234", kNow - 3600);
  WriteLocal("minute.txt", "1234", kNow - 3600 + 50);
  WriteLocal("old_same.txt", "1234", old);
  WriteLocal("old_newer_local.txt", "1234", old + 30);
  WriteLocal("remote_later.txt", "1234", kNow - 3600);
  WriteLocal("sub/deep.txt", "1234", kNow - 3600);

  engine.RunComparison(false);

  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_THAT(host.TimeSlips, ElementsAre("L = R+2 min"));
  EXPECT_THAT(site.CallsOf("MeasureClockOffset"),
              ElementsAre("MeasureClockOffset /htdocs/timeslip.txt"));
  EXPECT_THAT(site.CallsOf("ListDir"), ElementsAre("ListDir /htdocs/", "ListDir /htdocs/sub/"));
  EXPECT_EQ(Proposals(), (std::map<std::string, std::string>{
                             {"same.txt", "\u00B7"},
                             {"minute.txt", "Pumpen"},
                             {"old_same.txt", "\u00B7"},
                             {"old_newer_local.txt", "Pumpen"},
                             {"remote_later.txt", "\u00B7"},
                             {"sub/deep.txt", "\u00B7"},
                         }));
  for (const TFileNode* node : engine.FileList.FileNodes()) {
    EXPECT_TRUE(node->HasTime && node->ExactTime) << node->Name;
  }
}

// A server that cannot list exactly refuses the root's listing: the comparison ends with the
// connection's message and nothing in the list.
TEST_F(ExactListingTest, AListingTheServerCannotGiveEndsTheComparisonWithItsMessage) {
  Profile().TestFilename = "";
  site.Refuse("ListDir", "/htdocs/", TRemoteErrorKind::Refused, kNoMachineListing);
  WriteLocal("a.txt", "1234", kNow - 3600);

  engine.RunComparison(false);

  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_EQ(engine.LastComparison.Error, kNoMachineListing);
  ASSERT_EQ(host.Boxes.size(), 1u);
  EXPECT_EQ(host.Boxes[0].Text, kConnectFailed + std::string(kNoMachineListing));
  EXPECT_THAT(Paths(engine.FileList), IsEmpty());
}

TEST_F(ExactListingTest, AFileWithoutATimeLeavesItsDirectoryWithoutProposals) {
  Profile().TestFilename = "";
  site.AddFile("/htdocs/top.txt", "1234", Utc(kNow - 7200));
  site.AddFile("/htdocs/sub/notime.txt", "1234", Utc(kNow - 7200));
  site.AddFile("/htdocs/sub/timed.txt", "1234", Utc(kNow - 7200));
  site.UntimedFiles.insert("/htdocs/sub/notime.txt");
  WriteLocal("top.txt", "1234", kNow - 3600);
  WriteLocal("sub/notime.txt", "1234", kNow - 3600);
  WriteLocal("sub/timed.txt", "1234", kNow - 3600);
  WriteLocal("sub/local_only.txt", "1234", kNow - 3600);

  engine.RunComparison(false);

  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  // Taken as missing on the server, notime.txt would go up over a copy nobody compared.
  EXPECT_EQ(Proposals(), (std::map<std::string, std::string>{
                             {"top.txt", "Pumpen"},
                             {"sub/notime.txt", "\u00B7"},
                             {"sub/timed.txt", "\u00B7"},
                             {"sub/local_only.txt", "\u00B7"},
                         }));
  EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/sub/"));
}

// Exact times compare to the second; a listing with minutes still compares to the minute, one
// with a date only to the day.
TEST(ExactProposalTest, TheGrainFollowsWhatTheListingGave) {
  struct TCase {
    const char* name;
    TDateTime local;
    TDateTime remote;
    bool has_time;
    bool exact;
    TFileAction proposal;
  };
  const TCase cases[] = {
      {"exact, local 45 s later", At(10, 15, 50), At(10, 15, 5), true, true, faPump},
      {"exact, equal", At(10, 15, 5), At(10, 15, 5), true, true, faNoAction},
      {"exact, local earlier", At(10, 15, 4), At(10, 15, 5), true, true, faNoAction},
      {"exact, milliseconds only", At(10, 15, 5, 900), At(10, 15, 5), true, true, faNoAction},
      {"exact, one second later", At(10, 15, 6), At(10, 15, 5), true, true, faPump},
      {"minutes, local 45 s later", At(10, 15, 50), At(10, 15, 5), true, false, faNoAction},
      {"minutes, next minute", At(10, 16, 1), At(10, 15, 59), true, false, faPump},
      {"day only, later that day", At(18, 0, 0), At(0, 0, 0), false, false, faNoAction},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFileList list;
    TFileNode* node = list.Append(MakeNode({.Name = "a.txt",
                                            .LocalSize = 4,
                                            .RemoteSize = 4,
                                            .LocalDate = c.local,
                                            .RemoteDate = c.remote,
                                            .HasTime = c.has_time}));
    node->ExactTime = c.exact;
    ProposeActions(list, false);
    EXPECT_EQ(ActionNames[node->Action], ActionNames[c.proposal]);
  }
}

}  // namespace
}  // namespace quillmar::testing
