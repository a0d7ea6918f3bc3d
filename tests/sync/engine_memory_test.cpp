// The engine over a site in memory: the proposals of a comparison, the run's results and the
// trees it leaves, faults of the connection, cancel, listings the server cut short or gave no
// times for, the conversion of listed times and leftover uploads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_site_fixture.h"
#include "remote/remote_entry.h"
#include "support/memory_remote.h"
#include "sync/engine.h"
#include "sync/scan_rules.h"

namespace quillmar::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A whole minute of 2024-03-09 on the local clock, as POSIX seconds and as a date-time.
time_t Seconds(int hour, int minute) {
  return LocalSeconds(2024, 3, 9, hour, minute, 0);
}
TDateTime Time(int hour, int minute) {
  return EncodeDate(2024, 3, 9) + EncodeTime(hour, minute, 0, 0);
}

// One file of each kind: in step, newer on each side, on one side only, in a subdirectory.
class EngineMemoryTest : public MemorySiteTest {
 protected:
  void TwoTrees() {
    WriteLocal("same.txt", "same", Seconds(9, 0));
    site.AddFile("/htdocs/same.txt", "same", Time(9, 0));
    WriteLocal("local_newer.txt", "new local", Seconds(10, 0));
    site.AddFile("/htdocs/local_newer.txt", "old", Time(9, 0));
    WriteLocal("remote_newer.txt", "old", Seconds(9, 0));
    site.AddFile("/htdocs/remote_newer.txt", "new remote", Time(10, 0));
    WriteLocal("sub/local_only.txt", "mine", Seconds(9, 0));
    site.AddFile("/htdocs/sub/remote_only.txt", "theirs", Time(9, 0));
  }
};

TEST_F(EngineMemoryTest, AComparisonProposesFromBothTreesByDirectoryOrByTree) {
  const std::map<std::string, std::string> expected = {
      {"same.txt", "\u00B7"},
      {"local_newer.txt", "Pumpen"},
      {"remote_newer.txt", "Saugen"},
      {"sub/local_only.txt", "Pumpen"},
      {"sub/remote_only.txt", "Saugen"},
  };
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "each directory");
    site.Calls.clear();
    site.Capabilities.TreeListing = tree;
    TwoTrees();
    engine.RunComparison(false);
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_EQ(Proposals(), expected);
    EXPECT_EQ(engine.LastComparison.Actions, 4);
    if (tree) {
      EXPECT_THAT(site.CallsOf("ListTree"), ElementsAre("ListTree /htdocs/"));
      EXPECT_THAT(site.CallsOf("ListDir"), IsEmpty());
    } else {
      EXPECT_THAT(site.CallsOf("ListDir"), ElementsAre("ListDir /htdocs/", "ListDir /htdocs/sub/"));
    }
    EXPECT_EQ(site.Calls.back(), "Disconnect polite");
    EXPECT_EQ(engine.Connection(), nullptr);
    // No clock test on a connection that needs none.
    EXPECT_THAT(site.CallsOf("MeasureClockOffset"), IsEmpty());
    EXPECT_THAT(host.TimeSlips, Contains("L = R"));
  }
}

TEST_F(EngineMemoryTest, ARunCarriesOutTheProposalsOnBothTrees) {
  TwoTrees();
  engine.RunComparison(false);
  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  site.Calls.clear();

  engine.ExecuteActions(faNoAction, true);

  EXPECT_EQ(engine.LastRun.ErrorCount, 0) << host.LogText();
  EXPECT_EQ(ResultsByPath(), (std::map<std::string, std::string>{
                                 {"same.txt", ""},
                                 {"local_newer.txt", "OK"},
                                 {"remote_newer.txt", "OK"},
                                 {"sub/local_only.txt", "OK"},
                                 {"sub/remote_only.txt", "OK"},
                             }));
  EXPECT_EQ(site.File("/htdocs/local_newer.txt").Content, "new local");
  EXPECT_EQ(site.File("/htdocs/sub/local_only.txt").Content, "mine");
  EXPECT_EQ(ReadLocal(LocalRoot() / "remote_newer.txt"), "new remote");
  EXPECT_EQ(ReadLocal(LocalRoot() / "sub/remote_only.txt"), "theirs");
  // The profile's choice of atomic uploads reaches every job. The directory of a file new on
  // the server is made first; that it exists already is no error.
  EXPECT_THAT(site.CallsOf("Upload"),
              UnorderedElementsAre("Upload /htdocs/local_newer.txt atomic",
                                   "Upload /htdocs/sub/local_only.txt atomic"));
  EXPECT_THAT(site.CallsOf("MakeDir"), ElementsAre("MakeDir /htdocs/sub/"));
  EXPECT_THAT(BoxTexts(), ElementsAre("\u00DCbertragung erfolgreich"));
  EXPECT_EQ(site.Calls.back(), "Disconnect polite");
}

TEST_F(EngineMemoryTest, AnUploadIntoANewDirectoryMakesItFirst) {
  Profile().AtomicUpload = false;
  WriteLocal("new/deep/page.html", "page", Seconds(9, 0));
  site.AddDir("/htdocs/");
  engine.RunComparison(false);
  engine.ExecuteActions(faNoAction, false);
  EXPECT_THAT(site.CallsOf("MakeDir"),
              ElementsAre("MakeDir /htdocs/new/", "MakeDir /htdocs/new/deep/"));
  EXPECT_THAT(site.CallsOf("Upload"), ElementsAre("Upload /htdocs/new/deep/page.html direct"));
  EXPECT_EQ(site.File("/htdocs/new/deep/page.html").Content, "page");
}

// A refused command fails its entry with the German text and leaves the server's copy; the
// rest of the run goes on.
TEST_F(EngineMemoryTest, ARefusedCommandFailsItsEntryOnly) {
  struct TCase {
    const char* Call;
    const char* Path;
    const char* Entry;
  };
  const TCase cases[] = {
      {"Upload", "/htdocs/local_newer.txt", "local_newer.txt"},
      {"Download", "/htdocs/remote_newer.txt", "remote_newer.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Call);
    TMemoryRemote fresh;
    engine.ConnectionFactory = fresh.Factory();
    host.Boxes.clear();
    std::filesystem::remove_all(LocalRoot());
    std::filesystem::create_directories(LocalRoot());
    WriteLocal("local_newer.txt", "new local", Seconds(10, 0));
    fresh.AddFile("/htdocs/local_newer.txt", "old", Time(9, 0));
    WriteLocal("remote_newer.txt", "old", Seconds(9, 0));
    fresh.AddFile("/htdocs/remote_newer.txt", "new remote", Time(10, 0));
    fresh.Refuse(c.Call, c.Path);
    engine.RunComparison(false);
    engine.ExecuteActions(faNoAction, false);

    std::map<std::string, std::string> results = {{"local_newer.txt", "OK"},
                                                  {"remote_newer.txt", "OK"}};
    results[c.Entry] = std::string("Der Server verweigert den Befehl: ") + c.Path;
    EXPECT_EQ(ResultsByPath(), results);
    EXPECT_EQ(engine.LastRun.ErrorCount, 1);
    EXPECT_THAT(BoxTexts(), ElementsAre("\u00DCbertragung mit 1 Fehler abgeschlossen."));
    // What failed stays as it was on both sides.
    EXPECT_EQ(fresh.File("/htdocs/local_newer.txt").Content,
              std::string(c.Call) == "Upload" ? "old" : "new local");
    EXPECT_EQ(ReadLocal(LocalRoot() / "remote_newer.txt"),
              std::string(c.Call) == "Download" ? "old" : "new remote");
  }
}

// After the connection is lost, every later entry that needs the server fails (none is taken
// for done), while local actions still work.
TEST_F(EngineMemoryTest, AConnectionLostMidRunFailsTheRemainingRemoteEntries) {
  // Over one connection; with several, the entry is tried again on a fresh one.
  Profile().Connections = 1;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    WriteLocal(name, name, Seconds(10, 0));
  WriteLocal("stale.txt", "x", Seconds(9, 0));
  site.AddDir("/htdocs/");
  engine.RunComparison(false);
  TFileNode* stale = const_cast<TFileNode*>(Find(engine.FileList, "stale.txt"));
  ASSERT_NE(stale, nullptr);
  stale->Action = faDelLocal;
  engine.FileList.SortKey = skPath;
  engine.FileList.SortDescending = false;
  engine.FileList.Sort();
  site.Calls.clear();
  site.LoseConnectionAfter(1);

  engine.ExecuteActions(faNoAction, false);

  EXPECT_EQ(ResultsByPath(), (std::map<std::string, std::string>{
                                 {"a.txt", "OK"},
                                 {"b.txt", "Die Verbindung zum Server wurde unterbrochen."},
                                 {"c.txt", "Keine Verbindung zum Server."},
                                 {"stale.txt", "OK"},
                             }));
  EXPECT_EQ(engine.LastRun.ErrorCount, 2);
  EXPECT_THAT(site.FilePaths(), ElementsAre("/htdocs/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(LocalRoot() / "stale.txt"));
  EXPECT_THAT(site.Calls, Not(Contains("Disconnect polite")));
}

// A lost connection while the tree is read ends the comparison: the directories not read yet
// would otherwise look empty on the server.
TEST_F(EngineMemoryTest, AConnectionLostDuringTheScanEndsTheComparison) {
  TwoTrees();
  site.LoseConnectionAfter(1);  // the root's listing works, the subdirectory's does not
  engine.RunComparison(false);
  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_EQ(engine.FileList.Count, 0);
  ASSERT_EQ(host.Boxes.size(), 1u);
  EXPECT_THAT(host.Boxes[0].Text, HasSubstr("Die Verbindung zum Server wurde unterbrochen."));
}

TEST_F(EngineMemoryTest, ARefusedLoginEndsTheOperationBeforeAnything) {
  TwoTrees();
  site.Refuse("Connect", "", TRemoteErrorKind::IdentityRejected);
  engine.RunComparison(false);
  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_EQ(engine.LastComparison.Error, "Anmeldung abgelehnt.");
  EXPECT_THAT(site.Calls, ElementsAre("Connect"));

  engine.FileList.Append(std::make_unique<TFileNode>())->Action = faSuck;
  engine.ExecuteActions(faNoAction, false);
  EXPECT_TRUE(engine.LastRun.ConnectFailed);
  EXPECT_THAT(BoxTexts(), Contains("Verbindungs-Fehler: Anmeldung abgelehnt."));
}

// The cancel token reaches the connection: the call in hand ends, nothing after it is sent.
TEST_F(EngineMemoryTest, CancelEndsTheCallInHandAndTheOperation) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    WriteLocal(name, name, Seconds(10, 0));
  site.AddDir("/htdocs/");
  engine.RunComparison(false);
  engine.FileList.SortKey = skPath;
  engine.FileList.SortDescending = false;
  engine.FileList.Sort();
  site.Calls.clear();
  site.OnCall = [&](const std::string& call) {
    if (call.starts_with("Upload /htdocs/b.txt"))
      engine.Cancel();
  };

  engine.ExecuteActions(faNoAction, false);

  EXPECT_EQ(ResultsByPath(), (std::map<std::string, std::string>{
                                 {"a.txt", "OK"}, {"b.txt", "Abgebrochen"}, {"c.txt", ""}}));
  EXPECT_TRUE(engine.LastRun.Aborted);
  EXPECT_EQ(engine.LastRun.ErrorCount, 0);
  EXPECT_THAT(site.FilePaths(), ElementsAre("/htdocs/a.txt"));
  EXPECT_THAT(site.CallsOf("Upload"),
              ElementsAre("Upload /htdocs/a.txt atomic", "Upload /htdocs/b.txt atomic"));
  // No goodbye after a cancel.
  EXPECT_EQ(site.Calls.back(), "Disconnect");
}

TEST_F(EngineMemoryTest, CancelDuringTheScanLeavesAnEmptyList) {
  TwoTrees();
  site.OnCall = [&](const std::string& call) {
    if (call == "ListDir /htdocs/sub/")
      engine.Cancel();
  };
  engine.RunComparison(false);
  EXPECT_TRUE(engine.LastComparison.Aborted);
  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_FALSE(engine.Busy());
}

// A listing the server cut short, or one that left out files it had no time for, leaves the
// files of that directory without proposals; the other directories are compared as usual. A
// cut tree listing is read again directory by directory.
TEST_F(EngineMemoryTest, CutOrUntimedListingsLeaveTheirDirectoryWithoutProposals) {
  struct TCase {
    const char* Name;
    bool Tree;
    bool Cut;
    const char* Logged;
  };
  const TCase cases[] = {
      {"cut directory", false, true, "ist unvollst\u00E4ndig"},
      {"cut tree", true, true, "jedes Verzeichnis wird einzeln gelistet"},
      {"untimed directory", false, false, "nennt nicht f\u00FCr jede Datei"},
      {"untimed in a tree", true, false, "nennt nicht f\u00FCr jede Datei"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryRemote fresh;
    engine.ConnectionFactory = fresh.Factory();
    host.Log.clear();
    fresh.Capabilities.TreeListing = c.Tree;
    WriteLocal("top.txt", "top", Seconds(10, 0));
    fresh.AddFile("/htdocs/top.txt", "old", Time(9, 0));
    WriteLocal("sub/local_only.txt", "mine", Seconds(9, 0));
    fresh.AddFile("/htdocs/sub/a.txt", "a", Time(9, 0));
    fresh.AddFile("/htdocs/sub/b.txt", "b", Time(9, 0));
    if (c.Cut)
      fresh.TruncatedDirs["/htdocs/sub/"] = "226-Output truncated to 1 matches";
    else
      fresh.UntimedFiles.insert("/htdocs/sub/b.txt");

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_EQ(Proposals().at("top.txt"), "Pumpen");
    for (const auto& [path, action] : Proposals()) {
      if (path.starts_with("sub/")) {
        EXPECT_EQ(action, "\u00B7") << path;
      }
    }
    EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/sub/")) << host.LogText();
    EXPECT_TRUE(host.HasLogLineContaining(c.Cut && c.Tree ? llInfo : llError, c.Logged))
        << host.LogText();
    if (c.Tree && c.Cut) {
      EXPECT_THAT(fresh.CallsOf("ListDir"), Contains("ListDir /htdocs/sub/"));
    }
  }
}

// A tree listing that stops below some depth, or a server that ignores the request for the
// tree: what the listing does not show is read directory by directory.
TEST_F(EngineMemoryTest, WhatATreeListingLeavesOutIsListedByItself) {
  for (const bool ignores : {false, true}) {
    SCOPED_TRACE(ignores ? "request ignored" : "cut at one level");
    TMemoryRemote fresh;
    engine.ConnectionFactory = fresh.Factory();
    fresh.Capabilities.TreeListing = true;
    fresh.IgnoresTreeRequest = ignores;
    fresh.TreeDepth = 1;
    fresh.AddFile("/htdocs/a.txt", "a", Time(9, 0));
    fresh.AddFile("/htdocs/one/b.txt", "b", Time(9, 0));
    fresh.AddFile("/htdocs/one/two/c.txt", "c", Time(9, 0));
    engine.RunComparison(false);
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_THAT(Paths(engine.FileList),
                UnorderedElementsAre("a.txt", "one/b.txt", "one/two/c.txt"));
  }
}

// "/" among the ignored directories means the whole tree, on both sides alike: the server's
// files must not look deleted locally (downloads, or deletions with "DeleteRemote").
TEST_F(EngineMemoryTest, IgnoredDirectoriesHoldForBothScansTheRootToo) {
  Profile().DeleteRemote = true;
  TwoTrees();
  for (const char* ignored : {"/sub/", "/"}) {
    SCOPED_TRACE(ignored);
    site.Calls.clear();
    Profile().IgnoreDirs.Clear();
    Profile().IgnoreDirs.Add(ignored);
    engine.RunComparison(false);
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    for (const auto& [path, action] : Proposals()) {
      EXPECT_FALSE(path.starts_with("sub/")) << path;
      EXPECT_NE(action, "L\u00F6schen Remote") << path;
    }
    if (std::string(ignored) == "/") {
      EXPECT_EQ(engine.FileList.Count, 0);
      EXPECT_THAT(site.CallsOf("ListDir"), IsEmpty());
    } else {
      EXPECT_EQ(engine.FileList.Count, 3);
    }
  }
}

// Only the program's own temporary names of broken-off uploads an hour old are deleted, by the
// next run, which needs the server for nothing else.
TEST_F(EngineMemoryTest, LeftoverUploadsAnHourOldAreDeletedByTheNextRun) {
  const TDateTime now = Now();
  site.AddFile("/htdocs/same.txt", "same", Time(9, 0));
  WriteLocal("same.txt", "same", Seconds(9, 0));
  site.AddFile("/htdocs/sub/.quillmar-0123456789ab.part", "cut", now - 2.0 / 24);
  site.AddFile("/htdocs/sub/quillmar-ba9876543210.part", "cut", now - 2.0 / 24);
  site.AddFile("/htdocs/sub/.quillmar-00000000000a.part", "young", now - 5 * kOneMinute);
  site.AddFile("/htdocs/.quillmar-draft.part", "a user's file", now - 2.0 / 24);
  engine.RunComparison(false);
  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_THAT(engine.LeftoverUploads,
              UnorderedElementsAre("/htdocs/sub/.quillmar-0123456789ab.part",
                                   "/htdocs/sub/quillmar-ba9876543210.part"));
  EXPECT_THAT(Paths(engine.FileList), UnorderedElementsAre("same.txt", ".quillmar-draft.part"));

  // Any work keeps the run from ending with "nothing to do"; it needs no server itself.
  TFileNode* node = const_cast<TFileNode*>(Find(engine.FileList, "same.txt"));
  node->Action = faDelLocal;
  engine.ExecuteActions(faNoAction, false);
  EXPECT_EQ(node->ResultText, "OK");

  EXPECT_THAT(site.FilePaths(),
              UnorderedElementsAre("/htdocs/.quillmar-draft.part", "/htdocs/same.txt",
                                   "/htdocs/sub/.quillmar-00000000000a.part"));
  EXPECT_TRUE(engine.LeftoverUploads.empty());
  EXPECT_TRUE(host.HasLogLineContaining(llInfo, "/htdocs/sub/.quillmar-0123456789ab.part"));
}

// The clock test runs where the connection needs one and the profile names a test file below
// the remote root; its offset moves the listed times.
TEST_F(EngineMemoryTest, TheClockOffsetIsMeasuredWhereNeededAndMovesListedTimes) {
  Profile().TestFilename = "//check/t.txt";
  site.Grain = TTimeGrain::Minute;
  site.AddFile("/htdocs/a.txt", "a", Time(9, 0));
  for (const bool clock_test : {false, true}) {
    SCOPED_TRACE(clock_test);
    site.Calls.clear();
    host.TimeSlips.clear();
    site.Capabilities.ClockTest = clock_test;
    site.ClockOffset = 5 * kOneMinute;
    engine.RunComparison(false);
    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_EQ(FormatDateTime("hh:nn", Find(engine.FileList, "a.txt")->RemoteDate),
              clock_test ? "09:05" : "09:00");
    if (clock_test) {
      EXPECT_THAT(site.CallsOf("MeasureClockOffset"),
                  ElementsAre("MeasureClockOffset /htdocs/check/t.txt"));
      EXPECT_THAT(host.TimeSlips, ElementsAre("L = R+5 min"));
    } else {
      EXPECT_THAT(site.CallsOf("MeasureClockOffset"), IsEmpty());
      EXPECT_THAT(host.TimeSlips, ElementsAre("L = R"));
    }
  }
}

// Listed times by grain and zone, on a local clock with summer time: a UTC time takes the
// rules of its own date, not the offset in force now.
class RemoteTimeTest : public ::testing::Test {
 protected:
  RemoteTimeTest() {
    if (const char* zone = std::getenv("TZ"))
      saved_zone_ = zone;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  ~RemoteTimeTest() override {
    if (saved_zone_)
      setenv("TZ", saved_zone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_zone_;
};

TEST_F(RemoteTimeTest, ListedTimesByGrainAndZone) {
  const TDateTime winter = EncodeDate(2024, 1, 10) + EncodeTime(12, 0, 30, 0);
  const TDateTime summer = EncodeDate(2024, 7, 10) + EncodeTime(12, 0, 30, 0);
  const TDateTime offset = 2 * kOneMinute;
  struct TCase {
    const char* Name;
    TTimeGrain Grain;
    bool Utc;
    TDateTime Listed;
    const char* Local;   // RemoteToLocal, "YYYY-MM-DD HH:NN:SS"
    const char* DayEnd;  // RemoteDayEnd; "" for 0
  };
  const TCase cases[] = {
      {"second, server clock", TTimeGrain::Second, false, winter, "2024-01-10 12:02:30", ""},
      {"second, UTC in winter", TTimeGrain::Second, true, winter, "2024-01-10 13:02:30", ""},
      {"second, UTC in summer", TTimeGrain::Second, true, summer, "2024-07-10 14:02:30", ""},
      {"minute, server clock", TTimeGrain::Minute, false, winter, "2024-01-10 12:02:30", ""},
      {"minute, UTC in summer", TTimeGrain::Minute, true, summer, "2024-07-10 14:00:30", ""},
      {"day, server clock", TTimeGrain::Day, false, std::floor(winter), "2024-01-10 00:00:00",
       "2024-01-11 00:02:00"},
      {"day, UTC in summer", TTimeGrain::Day, true, std::floor(summer), "2024-07-10 00:00:00",
       "2024-07-11 02:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteEntry entry;
    entry.Grain = c.Grain;
    entry.Utc = c.Utc;
    entry.Time = c.Listed;
    EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN:SS", RemoteToLocal(entry, offset)), c.Local);
    const TDateTime end = RemoteDayEnd(entry, offset);
    EXPECT_EQ(end == 0 ? std::string() : FormatDateTime("YYYY-MM-DD HH:NN:SS", end), c.DayEnd);
  }
  TRemoteEntry undated;
  undated.Grain = TTimeGrain::Day;
  EXPECT_EQ(RemoteDayEnd(undated, offset), 0.0);
}

// One check of names that may become local paths, for listings, directory reads and the list.
TEST(ScanRulesTest, OnlyNamesThatStayInTheirDirectoryAreSafe) {
  using TNames = std::vector<std::string>;
  for (const std::string& name : TNames{"a.txt", "...", ".hidden", "a b", "\u00E4rger.txt"})
    EXPECT_TRUE(IsSafeName(name)) << name;
  for (const std::string& name : TNames{"", ".", "..", "a/b", std::string("a\0b", 3)})
    EXPECT_FALSE(IsSafeName(name)) << name;
  for (const std::string& dir : TNames{"", "a/", "a/b c/", "..x/"})
    EXPECT_TRUE(IsSafeRelDir(dir)) << dir;
  for (const std::string& dir : TNames{"a", "/", "/a/", "a//", "a/../", "./", "a/./b/", "a/b"})
    EXPECT_FALSE(IsSafeRelDir(dir)) << dir;
}

}  // namespace
}  // namespace quillmar::testing
