// The list type "Genau" against a scripted site: MLSD per directory, the test file's time by
// MLST, whole seconds of clock offset, comparisons to the second, and the refusal on a server
// without machine listings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "ftp_clock_factory.h"
#include "settings/profile_store.h"
#include "support/scripted_site.h"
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

// The local clock of these tests: a whole second, so that offsets come out exact.
const std::time_t kNow = std::time(nullptr) / 60 * 60 - 7200;
TDateTime FixedClock() {
  return UnixToLocalDateTime(kNow);
}

// An MLSD "modify" value of a POSIX time (UTC by definition).
std::string Modify(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}
std::string FileFacts(const std::string& name, int size, std::time_t t) {
  return "type=file;size=" + std::to_string(size) + ";modify=" + Modify(t) + "; " + name;
}
std::string DirFacts(const std::string& name, const char* type = "dir") {
  return std::string("type=") + type + ";modify=20230304010000; " + name;
}
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

class ExactListingTest : public EngineTest {
 protected:
  ExactListingTest() {
    engine.ConnectionFactory = FtpFactoryWithClock(&FixedClock);
    Profile().ListType = kListTypeExact;
    Profile().TestFilename = "timeslip.txt";
    site.Features = {"UTF8", "MLST type*;size*;modify*;", "SIZE"};
  }
  void Compare() {
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    engine.RunComparison(false);
    site.Stop();
  }
  // The commands that show how the site was read.
  std::vector<std::string> ReadingCommands() const {
    std::vector<std::string> commands;
    for (const std::string& command : site.Commands()) {
      const std::string verb = command.substr(0, 4);
      if (verb == "FEAT" || verb == "STOR" || verb == "MLST" || verb == "MLSD" || verb == "LIST" ||
          verb == "DELE")
        commands.push_back(command);
    }
    return commands;
  }
  std::map<std::string, std::string> Proposals() const {
    std::map<std::string, std::string> proposals;
    for (const TFileNode* node : engine.FileList.FileNodes())
      proposals[node->RelDir + node->Name] = ActionNames[node->Action];
    return proposals;
  }

  TScriptedSite site;
};

TEST_F(ExactListingTest, EachDirectoryIsListedWithMlsdAndComparedToTheSecond) {
  // The server's clock runs 2 minutes behind: its times are moved by exactly 120 s.
  site.Facts["/htdocs/timeslip.txt"] = FileFacts("/htdocs/timeslip.txt", 56, kNow - 120);
  const std::time_t old = kNow - 400 * 86400;  // the Unix listing would give the day only
  site.Listings["MLSD /htdocs/"] = Lines({
      DirFacts(".", "cdir"),
      DirFacts("..", "pdir"),
      FileFacts("same.txt", 4, kNow - 3600 - 120),
      // 46 seconds before the local copy in the same minute: to the minute it was in step.
      FileFacts("minute.txt", 4, kNow - 3600 + 50 - 120 - 46),
      FileFacts("old_same.txt", 4, old - 120),
      FileFacts("old_newer_local.txt", 4, old - 120),
      FileFacts("remote_later.txt", 4, kNow - 3600 + 2 - 120),
      DirFacts("sub"),
      "type=dir; ..",
      "type=file;size=1;modify=20230304010000; a/b",
  });
  site.Listings["MLSD /htdocs/sub/"] =
      Lines({DirFacts(".", "cdir"), FileFacts("deep.txt", 4, kNow - 3600 - 120)});
  WriteLocal("same.txt", "1234", kNow - 3600);
  WriteLocal("minute.txt", "1234", kNow - 3600 + 50);
  WriteLocal("old_same.txt", "1234", old);
  WriteLocal("old_newer_local.txt", "1234", old + 30);
  WriteLocal("remote_later.txt", "1234", kNow - 3600);
  WriteLocal("sub/deep.txt", "1234", kNow - 3600);

  Compare();

  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_THAT(host.TimeSlips, ElementsAre("L = R+2 min"));
  EXPECT_TRUE(host.HasLogLine(llInfo, "Uhrenabstand (Lokal minus Server): 120 s"));
  EXPECT_TRUE(host.HasLogLine(llInfo, "Listung: Genau"));
  EXPECT_THAT(ReadingCommands(),
              ElementsAre("FEAT", "STOR /htdocs/timeslip.txt", "MLST /htdocs/timeslip.txt",
                          "DELE /htdocs/timeslip.txt", "MLSD /htdocs/", "MLSD /htdocs/sub/"));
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
  EXPECT_EQ(engine.FileList.Count, 6) << "cdir, pdir and hostile names are skipped";
  EXPECT_TRUE(host.HasLogLineContaining(llError, "a/b"));
}

TEST_F(ExactListingTest, AServerWithoutMlstEndsTheComparisonWithAMessage) {
  // No FEAT at all, and a FEAT that lists other features.
  for (const std::vector<std::string>& features :
       {std::vector<std::string>{}, std::vector<std::string>{"UTF8", "SIZE", "MDTM"}}) {
    SCOPED_TRACE(features.size());
    site.Features = features;
    host.Boxes.clear();
    WriteLocal("a.txt", "1234", kNow - 3600);
    Compare();
    EXPECT_TRUE(engine.LastComparison.Failed);
    EXPECT_EQ(engine.LastComparison.Error, kNoMachineListing);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, kConnectFailed + std::string(kNoMachineListing));
    EXPECT_TRUE(host.HasLogLine(llError, kNoMachineListing));
    EXPECT_THAT(ReadingCommands(), ElementsAre("FEAT")) << "nothing is stored or listed";
    EXPECT_THAT(Paths(engine.FileList), IsEmpty());
  }
}

TEST_F(ExactListingTest, TheOtherListTypesStillWorkWithoutMlst) {
  site.Features = {};
  Profile().ListType = kListTypeConservative;
  Profile().TestFilename = "";
  site.Listings["LIST /htdocs/"] = "-rw-r--r--   1 web  users 4 Mar  4  2023 a.txt\r\n";
  Compare();
  EXPECT_TRUE(engine.LastComparison.Completed) << engine.LastComparison.Error;
}

TEST_F(ExactListingTest, AFileWithoutModifyFactLeavesItsDirectoryWithoutProposals) {
  Profile().TestFilename = "";
  site.Listings["MLSD /htdocs/"] = Lines({FileFacts("top.txt", 4, kNow - 7200), DirFacts("sub")});
  site.Listings["MLSD /htdocs/sub/"] =
      Lines({"type=file;size=4; notime.txt", FileFacts("timed.txt", 4, kNow - 7200)});
  WriteLocal("top.txt", "1234", kNow - 3600);
  WriteLocal("sub/notime.txt", "1234", kNow - 3600);
  WriteLocal("sub/timed.txt", "1234", kNow - 3600);
  WriteLocal("sub/local_only.txt", "1234", kNow - 3600);

  Compare();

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

// The clock comparison of "Genau" on its own: the stamp cut to the second gives whole seconds,
// and clocks that agree within that cut give no offset at all. MLST is read in each form servers
// send; one refused although FEAT names it leaves the time to the directory's listing. ("Genau"
// needs MLST in FEAT: a server without it never gets this far.)
TEST_F(ExactListingTest, ClockOffsetInWholeSecondsByMlstOrByTheDirectoryListing) {
  struct TCase {
    const char* name;
    std::time_t stamp;
    double seconds;
    std::vector<std::string> commands;
    std::string mlst_reply = {};  // empty: the usual form
  };
  const std::vector<std::string> by_mlst = {
      "STOR /htdocs/timeslip.txt", "MLST /htdocs/timeslip.txt", "DELE /htdocs/timeslip.txt"};
  const TCase cases[] = {
      {"equal clocks", kNow, 0, by_mlst},
      {"server behind", kNow - 125, 125, by_mlst},
      {"server ahead", kNow + 3, -3, by_mlst},
      {"MLST refused",
       kNow - 7,
       7,
       {"STOR /htdocs/timeslip.txt", "MLST /htdocs/timeslip.txt", "MLSD /htdocs/",
        "DELE /htdocs/timeslip.txt"},
       "550 Could not get file status\r\n"},
      {"facts without the blank", kNow - 8, 8, by_mlst,
       "250-Listing\r\n" + FileFacts("/htdocs/timeslip.txt", 56, kNow - 8) + "\r\n250 End\r\n"},
      {"facts on the only line", kNow - 9, 9, by_mlst,
       "250 " + FileFacts("/htdocs/timeslip.txt", 56, kNow - 9) + "\r\n"},
  };
  engine.FileList.RemoteRoot = "/htdocs/";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    site.Facts["/htdocs/timeslip.txt"] = FileFacts("/htdocs/timeslip.txt", 56, c.stamp);
    site.MlstReplies.clear();
    if (!c.mlst_reply.empty())
      site.MlstReplies["/htdocs/timeslip.txt"] = c.mlst_reply;
    site.Listings["MLSD /htdocs/"] =
        Lines({DirFacts(".", "cdir"), FileFacts("other.txt", 3, kNow - 999),
               FileFacts("timeslip.txt", 56, c.stamp)});
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    TDateTime offset = 0;
    {
      TSyncEngine::TStepScope step(engine, true);
      offset = engine.MeasureTimeSlip();
    }
    site.Stop();
    EXPECT_NEAR(offset * 86400.0, c.seconds, 1e-4);
    // The login's FEAT is not part of the clock comparison.
    std::vector<std::string> commands = ReadingCommands();
    std::erase(commands, "FEAT");
    EXPECT_EQ(commands, c.commands);
  }
}

TEST_F(ExactListingTest, ATestFileMissingFromTheReplyGivesNoOffset) {
  engine.FileList.RemoteRoot = "/htdocs/";
  site.Start();
  Profile().FtpServer = site.HostAndPort();
  {
    TSyncEngine::TStepScope step(engine, true);
    // MLST answers with a directory, and the directory's listing lacks the file.
    site.Facts["/htdocs/timeslip.txt"] = DirFacts("/htdocs/timeslip.txt");
    site.Listings["MLSD /htdocs/"] = Lines({FileFacts("other.txt", 3, kNow - 30)});
    EXPECT_EQ(engine.MeasureTimeSlip(), 0.0);
  }
  site.Stop();
}

// Neither MLST nor MLSD give the time: the comparison ends, but not with the test file left on
// the server.
TEST_F(ExactListingTest, TheTestFileIsDeletedWhenItsTimeCannotBeRead) {
  WriteLocal("a.txt", "1234", kNow - 3600);
  Compare();
  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_THAT(ReadingCommands(),
              ElementsAre("FEAT", "STOR /htdocs/timeslip.txt", "MLST /htdocs/timeslip.txt",
                          "MLSD /htdocs/", "DELE /htdocs/timeslip.txt"));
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
