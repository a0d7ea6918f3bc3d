// The comparison from the command to the filled grid, on a recording host and a site in memory.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "connect/site_connect.h"
#include "memory_site_fixture.h"
#include "settings/profile_lock.h"
#include "settings/profile_store.h"
#include "sync/file_node_builder.h"
#include "util/version.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kIncomplete =
    "Dem aktuellen Profil fehlen wichtige Angaben. Bitte pr\u00FCfen Sie die "
    "Profil-Einstellungen.";
constexpr const char* kConnectFailed =
    "Kann Verbindung zum FTP-Server nicht aufbauen.\r\n\r\nMeldung: ";

// The day every file of these tests is listed with.
const TDateTime kListedDay = EncodeDate(2023, 3, 4);

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i)
    text += part;
  return text;
}

// Whether `lines` holds `wanted` in this order, with anything between.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  auto it = lines.begin();
  for (const std::string& line : wanted) {
    it = std::find(it, lines.end(), line);
    if (it == lines.end())
      return false;
    ++it;
  }
  return true;
}

// A site that lists the whole tree with dates alone, as "Schnell" does on most servers.
class ComparisonTest : public MemorySiteTest {
 protected:
  ComparisonTest() {
    site.Capabilities.TreeListing = true;
    site.Grain = TTimeGrain::Day;
    site.Password = "secret";
    site.AddDir("/htdocs/");
  }

  // A file below the remote root, listed on kListedDay.
  void Remote(const std::string& rel_path, int size = 4, TDateTime day = kListedDay) {
    site.AddFile("/htdocs/" + rel_path, std::string(static_cast<std::size_t>(size), 'x'), day);
  }
  // A local file of 4 bytes dated on the listing's day, so that it is in step with a remote
  // file of the same size.
  void WriteInStep(const std::string& rel_path) {
    WriteLocal(rel_path, "1234", LocalSeconds(2023, 3, 4, 1, 0, 0));
  }
};

TEST_F(ComparisonTest, AnIncompleteProfileOpensTheEditorAndNeverConnects) {
  const std::vector<std::pair<const char*, std::string THomeProfile::*>> fields = {
      {"server", &THomeProfile::FtpServer},
      {"user", &THomeProfile::UserName},
      {"local root", &THomeProfile::LocalRoot}};
  for (const auto& [name, field] : fields) {
    SCOPED_TRACE(name);
    const std::string kept = Profile().*field;
    Profile().*field = "";
    host.Boxes.clear();
    host.EditProfileCalls = 0;
    engine.RunComparison(false);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_EQ(host.Boxes[0].Text, kIncomplete);
    EXPECT_EQ(host.Boxes[0].Flags, 48);
    EXPECT_EQ(host.EditProfileCalls, 1);
    Profile().*field = kept;
  }
  EXPECT_EQ(host.LogSinksCreated, 0);
  EXPECT_THAT(host.PasswordPrompts, IsEmpty());
  EXPECT_THAT(host.Fills, IsEmpty());
  EXPECT_EQ(site.Connects, 0);
}

TEST_F(ComparisonTest, CancelledPasswordPromptChangesNothing) {
  Profile().Password = "";
  engine.FileList.Append(MakeNode({.Name = "earlier.txt", .LocalDate = At(9, 0, 0)}));
  const std::size_t statistics = host.Statistics.size();
  engine.RunComparison(false);
  EXPECT_THAT(host.PasswordPrompts, ElementsAre("Testseite"));
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("earlier.txt"));
  EXPECT_EQ(host.Statistics.size(), statistics);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_EQ(host.LogSinksCreated, 0);
  EXPECT_EQ(host.Fills.size(), 1u);  // the grid is refilled from the unchanged list
  EXPECT_TRUE(engine.LastComparison.Cancelled);
  EXPECT_EQ(Profile().Password, "");
  EXPECT_EQ(site.Connects, 0);
}

TEST_F(ComparisonTest, PasswordFromThePromptIsUsedAndKeptInMemory) {
  Profile().Password = "";
  host.PasswordAnswers.push_back("secret");
  WriteInStep("a.txt");
  Remote("a.txt");
  engine.RunComparison(false);
  EXPECT_THAT(site.Logins, ElementsAre("secret"));
  EXPECT_EQ(Profile().Password, "secret");
  EXPECT_TRUE(engine.LastComparison.Completed);
}

// A refused login ends the comparison with the login's message. The login forgets a typed
// password (and keeps a stored one); without one, the next comparison asks.
TEST_F(ComparisonTest, WrongPasswordShowsTheLoginErrorAndLeavesTheGridEmpty) {
  const std::string refused = "Anmeldung abgelehnt: Benutzername oder Passwort falsch.";
  Profile().Password = "wrong";
  WriteInStep("a.txt");
  Remote("a.txt");
  engine.RunComparison(false);
  ASSERT_EQ(host.Boxes.size(), 1u);
  EXPECT_EQ(host.Boxes[0].Text, kConnectFailed + refused);
  EXPECT_EQ(host.Boxes[0].Flags, 48);
  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_EQ(host.LastStatistics()->Files, "---");
  EXPECT_THAT(host.CommandStates, ElementsAre(false, true, false));
  EXPECT_TRUE(engine.LastComparison.Failed);
  EXPECT_EQ(engine.LastComparison.Error, refused);
  EXPECT_EQ(engine.Connection(), nullptr);
  ASSERT_EQ(host.Fills.size(), 1u);

  Profile().Password = "";
  host.PasswordAnswers.push_back("secret");
  engine.RunComparison(false);
  EXPECT_THAT(host.PasswordPrompts, ElementsAre("Testseite"));
  EXPECT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_THAT(site.Logins, ElementsAre("wrong", "secret"));
}

// Through the real login, to a port where nobody listens.
TEST_F(ComparisonTest, AServerThatCannotBeReachedIsNamedInGerman) {
  engine.ConnectionFactory = &ConnectSite;
  Profile().FtpServer = "127.0.0.1:1";
  engine.RunComparison(false);
  ASSERT_EQ(host.Boxes.size(), 1u);
  EXPECT_EQ(host.Boxes[0].Text,
            std::string(kConnectFailed) + "Keine Verbindung zu 127.0.0.1:1: Verbindung abgelehnt");
  EXPECT_THAT(host.LogText(), HasSubstr("Connection refused"));
}

TEST_F(ComparisonTest, EverythingInStepSaysSoAndSortsByPath) {
  WriteInStep("b.txt");
  WriteInStep("a.txt");
  Remote("b.txt");
  Remote("a.txt");
  engine.LogLocalDirs = true;
  engine.RunComparison(false);
  ASSERT_EQ(host.Boxes.size(), 1u) << host.LogText();
  EXPECT_EQ(host.Boxes[0].Text, "Alle Dateien sind synchron.");
  EXPECT_EQ(host.Boxes[0].Flags, 64);
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("a.txt", "b.txt"));
  EXPECT_EQ(engine.FileList.SortKey, skPath);
  ASSERT_EQ(host.Fills.size(), 1u);
  EXPECT_TRUE(host.Fills[0].AutoSize);
  EXPECT_EQ(host.Fills[0].SortColumn, 2);
  EXPECT_EQ(host.Titles.back(), std::string("Quillmar ") + kProgramVersion);
  EXPECT_THAT(host.TimeSlips, ElementsAre("L = R"));
  EXPECT_TRUE(InOrder(host.LogLinesAt(llInfo),
                      {"Lokale Verzeichnisse werden gelesen", "Lese /",
                       "Verbindungsaufbau zum FTP-Server", "Remote-Verzeichnisse werden gelesen"}))
      << host.LogText();
  // Without a test file name no clock comparison is made.
  EXPECT_THAT(host.LogLines(), Not(Contains("Uhren-Vergleich")));
  EXPECT_THAT(site.CallsOf("MeasureClockOffset"), IsEmpty());
  EXPECT_EQ(site.Calls.back(), "Disconnect polite");
  EXPECT_EQ(host.Beeps, 0);
  EXPECT_EQ(host.LastStatistics()->Files, "2");
  EXPECT_EQ(host.CurrentFiles.back(), "---");
}

TEST_F(ComparisonTest, AutomaticComparisonInStepOnlyBeeps) {
  WriteInStep("a.txt");
  Remote("a.txt");
  engine.RunComparison(true);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_EQ(host.Beeps, 1);
}

TEST_F(ComparisonTest, AutomaticComparisonWithProposalsGoesStraightOnToTheRun) {
  WriteLocal("new.txt", "neu");
  engine.RunComparison(true);
  EXPECT_EQ(engine.LastComparison.Actions, 1);
  // No question before the run; its faultless end is only a beep.
  EXPECT_THAT(host.Boxes, IsEmpty()) << host.LogText();
  ASSERT_TRUE(site.HasFile("/htdocs/new.txt")) << host.LogText();
  EXPECT_EQ(site.File("/htdocs/new.txt").Content, "neu");
}

// A second comparison or run of one profile would delete the first one's temporary files as
// leftovers; it is refused before it connects, and the lock goes with the operation.
TEST_F(ComparisonTest, AComparisonOrRunWhileAnotherOneHoldsTheProfileIsRefused) {
  const std::string refusal =
      "F\u00FCr das Profil \u201ETestseite\u201C l\u00E4uft bereits ein Vergleich oder eine "
      "Synchronisation. Bitte warten Sie, bis sie beendet ist.";
  WriteLocal("new.txt", "neu");
  {
    const TProfileLock other(Profile().Ini().FileName(), "TESTSEITE");
    ASSERT_TRUE(other.Held());
    engine.RunComparison(true);
    EXPECT_TRUE(engine.LastComparison.Failed);
    EXPECT_EQ(engine.LastComparison.Error, refusal);
    engine.ExecuteActions(faNoAction, true);
    EXPECT_TRUE(engine.LastRun.ConnectFailed);
    EXPECT_EQ(engine.LastRun.Error, refusal);
    ASSERT_EQ(host.Boxes.size(), 2u);
    EXPECT_EQ(host.Boxes[0].Text, refusal);
    EXPECT_EQ(host.Boxes[1].Text, refusal);
    EXPECT_EQ(host.LogSinksCreated, 0);
    EXPECT_THAT(host.Fills, IsEmpty());
  }
  // The automatic comparison's own run shares its lock.
  engine.RunComparison(true);
  EXPECT_EQ(host.Boxes.size(), 2u) << host.LogText();
  EXPECT_TRUE(TProfileLock(Profile().Ini().FileName(), "Testseite").Held());
  EXPECT_TRUE(site.HasFile("/htdocs/new.txt")) << host.LogText();
}

TEST_F(ComparisonTest, ProposalsSortByActionDescendingAndMarkTheIconColumn) {
  WriteInStep("same.txt");
  WriteLocal("new.txt", "neu");
  Profile().TestFilename = "timeslip.txt";
  site.Capabilities.ClockTest = true;
  Remote("same.txt");
  Remote("only-remote.txt", 9);
  engine.RunComparison(false);
  EXPECT_THAT(host.Boxes, IsEmpty()) << host.LogText();
  EXPECT_EQ(engine.LastComparison.Actions, 2);
  EXPECT_EQ(engine.FileList.SortKey, skAction);
  EXPECT_TRUE(engine.FileList.SortDescending);
  ASSERT_EQ(host.Fills.size(), 1u);
  EXPECT_EQ(host.Fills[0].SortColumn, 1);
  // Suck (2) before pump (1) before no action (0).
  EXPECT_THAT(Paths(engine.FileList), ElementsAre("only-remote.txt", "new.txt", "same.txt"));
  EXPECT_EQ(Find(engine.FileList, "new.txt")->Action, faPump);
  EXPECT_EQ(Find(engine.FileList, "only-remote.txt")->Action, faSuck);
  EXPECT_TRUE(host.HasLogLine(llInfo, "Uhren-Vergleich"));
  EXPECT_EQ(host.LastStatistics()->ActionCount[faPump], "1");
}

TEST_F(ComparisonTest, CancelDuringTheRemoteScanEndsQuietlyWithAnEmptyList) {
  WriteInStep("a.txt");
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    Remote(name);
  host.OnCurrentFile = [&] { engine.Cancel(); };
  engine.RunComparison(false);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_EQ(host.LastStatistics()->Files, "---");
  EXPECT_TRUE(engine.LastComparison.Aborted);
  EXPECT_FALSE(engine.LastComparison.Completed);
  EXPECT_FALSE(engine.Busy());
  EXPECT_THAT(site.CallsOf("Disconnect"), ElementsAre("Disconnect")) << "no goodbye";
}

TEST_F(ComparisonTest, ANewComparisonClearsAnEarlierCancel) {
  WriteInStep("a.txt");
  Remote("a.txt");
  engine.AbortRequested = true;
  engine.RunComparison(false);
  EXPECT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_EQ(engine.FileList.Count, 1);
}

TEST_F(ComparisonTest, AFailedListingOfTheTestFileOrTheRootIsAConnectionFailure) {
  WriteInStep("a.txt");
  Remote("a.txt");
  site.Capabilities.ClockTest = true;
  struct TCase {
    const char* Name;
    const char* TestFilename;
    const char* Call;
  };
  const TCase cases[] = {
      // The clock comparison lists the test file; this site refuses it.
      {"test file", "timeslip.txt", "MeasureClockOffset"},
      // Nothing of the server known: without the failure every local file would look new.
      {"remote root", "", "ListTree"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryRemote refusing;
    refusing.Capabilities = site.Capabilities;
    refusing.Grain = site.Grain;
    refusing.AddFile("/htdocs/a.txt", "1234", kListedDay);
    refusing.Refuse(c.Call, "", TRemoteErrorKind::Refused,
                    "Der Server lehnt ab: 550 No such file or directory.");
    engine.ConnectionFactory = refusing.Factory();
    Profile().TestFilename = c.TestFilename;
    host.Boxes.clear();
    engine.RunComparison(false);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_THAT(host.Boxes[0].Text, StartsWith(kConnectFailed));
    EXPECT_THAT(host.Boxes[0].Text, HasSubstr("550"));
    EXPECT_EQ(engine.FileList.Count, 0);
  }
}

TEST_F(ComparisonTest, NothingIsProposedBelowARemoteDirectoryThatCannotBeListed) {
  site.Capabilities.TreeListing = false;
  WriteLocal("denied/page.html", "local copy");
  WriteLocal("open/page.html", "local copy");
  site.AddDir("/htdocs/denied/");
  site.AddDir("/htdocs/open/");
  site.Refuse("ListDir", "/htdocs/denied/");
  engine.RunComparison(false);
  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  // Uploading would overwrite whatever the server keeps there unseen.
  EXPECT_EQ(Find(engine.FileList, "denied/page.html")->Action, faNoAction);
  EXPECT_EQ(Find(engine.FileList, "open/page.html")->Action, faPump);
  EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/denied/"));
}

TEST_F(ComparisonTest, AnUnreadableLocalRootStopsBeforeConnectingAndProposesNothing) {
  Remote("a.txt");
  Remote("b.txt");
  Profile().DeleteRemote = true;
  struct TCase {
    const char* Name;
    fs::path Root;
    const char* Reason;
  };
  WriteLocal("plain-file", "x");
  const TCase cases[] = {
      {"missing", TempPath() / "no-such-dir", "existiert nicht"},
      {"not a directory", LocalRoot() / "plain-file", "kein Verzeichnis"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Profile().LocalRoot = c.Root.string();
    host.Boxes.clear();
    host.CommandStates.clear();
    engine.RunComparison(false);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_THAT(host.Boxes[0].Text,
                StartsWith("Das lokale Stammverzeichnis \u201E" + c.Root.string() + "/\u201C"));
    EXPECT_THAT(host.Boxes[0].Text, HasSubstr(c.Reason));
    EXPECT_THAT(host.Boxes[0].Text, HasSubstr("Der Vergleich wurde abgebrochen."));
    EXPECT_EQ(host.Boxes[0].Flags, 48);
    EXPECT_EQ(engine.FileList.Count, 0);
    EXPECT_THAT(host.CommandStates, IsEmpty());  // never busy: no connection phase
    EXPECT_TRUE(engine.LastComparison.Failed);
  }
  EXPECT_EQ(site.Connects, 0);
}

TEST_F(ComparisonTest, NothingIsProposedBelowAnUnreadableLocalDirectory) {
  WriteInStep("open/a.txt");
  WriteInStep("locked/b.txt");
  chmod((LocalRoot() / "locked").c_str(), 0);
  Profile().DeleteRemote = true;
  for (const char* path : {"open/a.txt", "open/gone.txt", "locked/b.txt"})
    Remote(path);
  // Permissions do not bind root; the comparison then runs as "nobody" in a child process.
  const auto compare = [&]() -> bool {
    engine.RunComparison(false);
    const TFileNode* gone = Find(engine.FileList, "open/gone.txt");
    const TFileNode* locked = Find(engine.FileList, "locked/b.txt");
    return engine.LastComparison.Completed && gone && gone->Action == faDelRemote && locked &&
           locked->Action == faNoAction && host.HasLogLineContaining(llError, "locked/");
  };
  bool ok;
  if (geteuid() != 0) {
    ok = compare();
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(TempPath()))
      chown(entry.path().c_str(), 65534, 65534);
    chown(TempPath().c_str(), 65534, 65534);
    const pid_t child = fork();
    if (child == 0)
      _exit(setgid(65534) == 0 && setuid(65534) == 0 && compare() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  chmod((LocalRoot() / "locked").c_str(), 0700);
  EXPECT_TRUE(ok);
}

// Ctrl-C (the terminal front end's cancel) while the local tree is read or while logging in
// ends the comparison there: no login after the scan, no test file, no listing.
TEST_F(ComparisonTest, CancelDuringTheLocalScanOrTheLoginStopsAtOnce) {
  WriteInStep("a.txt");
  WriteInStep("sub/b.txt");
  Profile().TestFilename = "timeslip.txt";
  site.Capabilities.ClockTest = true;
  Remote("a.txt");
  for (const bool at_login : {false, true}) {
    SCOPED_TRACE(at_login ? "login" : "local scan");
    host.Boxes.clear();
    host.CommandStates.clear();
    engine.LogLocalDirs = !at_login;
    if (at_login) {
      // As the signal handler does it, from outside the engine's thread.
      site.OnCall = [&](const std::string& call) {
        if (call == "Connect")
          engine.AbortRequested = true;
      };
    } else {
      host.OnLogLine = [&](const TLogEntry& entry) {
        if (entry.Line == "Lese /sub/")
          engine.AbortRequested = true;
      };
    }
    site.Calls.clear();

    engine.RunComparison(false);
    site.OnCall = nullptr;
    host.OnLogLine = nullptr;

    EXPECT_TRUE(engine.LastComparison.Aborted);
    EXPECT_THAT(host.Boxes, IsEmpty());
    EXPECT_EQ(engine.FileList.Count, 0);
    EXPECT_FALSE(engine.Busy());
    if (at_login) {
      EXPECT_THAT(site.CallsOf("MeasureClockOffset"), IsEmpty());
      EXPECT_THAT(site.CallsOf("ListTree"), IsEmpty());
    } else {
      EXPECT_THAT(site.Calls, IsEmpty());
      EXPECT_THAT(host.CommandStates, IsEmpty()) << "never busy: no connection phase";
    }
  }
}

// a/shared and b/shared link to common: an edit there goes up under every path the site serves
// it by. Below the link back up the tree nothing is proposed. Downloads that would write one
// local file through two paths are not carried out.
TEST_F(ComparisonTest, ADirectoryLinkedUnderTwoPathsIsComparedUnderEach) {
  WriteLocal("common/page.html", "12345");
  fs::create_directories(LocalRoot() / "a");
  fs::create_directories(LocalRoot() / "b");
  fs::create_directory_symlink("../common", LocalRoot() / "a" / "shared");
  fs::create_directory_symlink("../common", LocalRoot() / "b" / "shared");
  fs::create_directory_symlink("..", LocalRoot() / "b" / "up");
  Remote("solo.html");
  for (const char* dir : {"a/shared", "b/shared", "common", "b/up"})
    Remote(std::string(dir) + "/page.html");
  for (const char* dir : {"a/shared", "b/shared"})
    Remote(std::string(dir) + "/new.html");
  for (const char* dir : {"a/shared/sub", "b/shared/sub"})
    Remote(std::string(dir) + "/x.html");

  engine.RunComparison(false);

  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  std::map<std::string, TFileAction> actions;
  for (const TFileNode* node : engine.FileList.FileNodes())
    actions[node->RelDir + node->Name] = node->Action;
  EXPECT_EQ(actions, (std::map<std::string, TFileAction>{
                         {"solo.html", faSuck},
                         {"a/shared/page.html", faPump},
                         {"b/shared/page.html", faPump},
                         {"common/page.html", faPump},
                         {"b/up/page.html", faNoAction},
                         {"a/shared/new.html", faNoAction},
                         {"b/shared/new.html", faNoAction},
                         {"a/shared/sub/x.html", faNoAction},
                         {"b/shared/sub/x.html", faNoAction},
                     }));
  EXPECT_EQ(Find(engine.FileList, "a/shared/new.html")->ResultText,
            "Nicht ausgef\u00FChrt: lokal dieselbe Datei wie \u201Eb/shared/new.html\u201C");
  EXPECT_TRUE(host.HasLogLine(llError,
                              "\u201Ea/shared/sub/x.html\u201C und \u201Eb/shared/sub/x.html\u201C "
                              "sind lokal dieselbe Datei (\u00FCber einen Link). Keiner der beiden "
                              "Downloads wird ausgef\u00FChrt."))
      << host.LogText();
}

// A name that is a file on one side and a directory on the other can be neither uploaded nor
// downloaded, nor can what lies in the directory: the rows say so and get no action.
TEST_F(ComparisonTest, AFileFacingADirectoryOfTheSameNameIsAConflict) {
  WriteLocal("x", "12");
  WriteLocal("y/g.txt", "1234");
  WriteLocal("z.txt", "1234");
  Remote("y");
  Remote("x/f.txt");

  engine.RunComparison(false);

  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  const std::string file_there = "Konflikt: lokal Datei, auf dem Server Verzeichnis";
  const std::string dir_there = "Konflikt: lokal Verzeichnis, auf dem Server Datei";
  std::map<std::string, std::pair<TFileAction, std::string>> rows;
  for (const TFileNode* node : engine.FileList.FileNodes())
    rows[node->RelDir + node->Name] = {node->Action, node->ResultText};
  EXPECT_EQ(rows, (std::map<std::string, std::pair<TFileAction, std::string>>{
                      {"x", {faNoAction, file_there}},
                      {"x/f.txt", {faNoAction, file_there}},
                      {"y", {faNoAction, dir_there}},
                      {"y/g.txt", {faNoAction, dir_there}},
                      {"z.txt", {faPump, ""}},
                  }));
  EXPECT_TRUE(host.HasLogLine(llError,
                              "Konflikt: \u201Ex\u201C ist lokal eine Datei, auf dem "
                              "Server ein Verzeichnis. Daf\u00FCr wird keine Aktion "
                              "vorgeschlagen."))
      << host.LogText();
}

// A name listed twice that agrees is one file; one that disagrees leaves its directory without
// proposals, like a directory that cannot be read. Other directories keep theirs.
TEST_F(ComparisonTest, ANameListedTwiceNeverBecomesAServerOnlyFile) {
  const TRemoteEntry a = ListedFile("a.txt", 4);
  struct TCase {
    const char* name;
    bool tree;
    std::vector<TRemoteEntry> sub_listing;  // the entries of sub/ (its section or listing)
    // A repeated section of sub/, or for a listing by directory what the root's listing names
    // again after sub/; empty for none.
    std::vector<TRemoteEntry> repeat;
    bool agrees;
  };
  const TCase cases[] = {
      {"two equal lines", true, {a, a}, {}, true},
      {"two lines that disagree", true, {a, ListedFile("a.txt", 5)}, {}, false},
      {"section repeated", true, {a}, {a}, true},
      {"section repeated, changed",
       true,
       {a},
       {ListedFile("a.txt", 4, EncodeDate(2023, 3, 5))},
       false},
      {"own listing, lines disagree", false, {a, ListedFile("a.txt", 5)}, {}, false},
      // The directory named twice in its parent: listed twice, its files taken once.
      {"own listing, directory named twice", false, {a}, {ListedDir("sub")}, true},
  };
  WriteLocal("top.txt", "12345");
  WriteInStep("sub/a.txt");
  WriteLocal("sub/new.txt", "1234");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    site.Capabilities.TreeListing = c.tree;
    site.Listings.clear();
    if (c.tree) {
      TListingBuilder listing;
      listing << ListedFile("top.txt", 4) << TSectionHeader{"/htdocs/sub"};
      for (const TRemoteEntry& entry : c.sub_listing)
        listing << entry;
      if (!c.repeat.empty()) {
        listing << TSectionHeader{"/htdocs/sub"};
        for (const TRemoteEntry& entry : c.repeat)
          listing << entry;
      }
      site.Listings["ListTree /htdocs/"] = listing;
    } else {
      TListingBuilder root;
      root << ListedFile("top.txt", 4) << ListedDir("sub");
      for (const TRemoteEntry& entry : c.repeat)
        root << entry;
      site.Listings["ListDir /htdocs/"] = root;
      TListingBuilder listing;
      for (const TRemoteEntry& entry : c.sub_listing)
        listing << entry;
      site.Listings["ListDir /htdocs/sub/"] = listing;
    }
    host.Log.clear();

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    std::map<std::string, TFileAction> actions;
    for (const TFileNode* node : engine.FileList.FileNodes())
      actions[node->RelDir + node->Name] = node->Action;
    // One node per path: a second one would be a download over the local copy.
    EXPECT_EQ(static_cast<std::size_t>(engine.FileList.Count), actions.size());
    EXPECT_EQ(actions, (std::map<std::string, TFileAction>{
                           {"top.txt", faPump},
                           {"sub/a.txt", faNoAction},
                           {"sub/new.txt", c.agrees ? faPump : faNoAction},
                       }));
    EXPECT_EQ(host.HasLogLine(llError,
                              "Die Listung von \u201E/htdocs/sub/\u201C nennt "
                              "\u201Ea.txt\u201C zweimal mit verschiedener "
                              "Gr\u00F6\u00DFe oder Zeit. F\u00FCr die Dateien dieses "
                              "Verzeichnisses wird keine Aktion vorgeschlagen."),
              !c.agrees)
        << host.LogText();
  }
}

// A listing still cut short when its directory is listed by itself leaves that directory
// without proposals: a local file missing from it may well be on the server.
TEST_F(ComparisonTest, NothingIsProposedInADirectoryWhoseListingIsTruncated) {
  WriteLocal("top.txt", "12345");
  WriteInStep("big/a.txt");
  WriteLocal("big/missing.txt", "1234");
  const std::string truncated = "226-Output truncated to 10000 matches";
  site.Listings["ListTree /htdocs/"] =
      TListingBuilder() << ListedFile("top.txt", 4) << ListedDir("big") << TTruncatedBy{truncated};
  Remote("top.txt");
  Remote("big/a.txt");
  site.TruncatedDirs["/htdocs/big/"] = truncated;
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "tree" : "each directory");
    site.Capabilities.TreeListing = tree;

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_EQ(Find(engine.FileList, "top.txt")->Action, faPump);
    EXPECT_EQ(Find(engine.FileList, "big/missing.txt")->Action, faNoAction);
  }
}

// A server whose every directory lists a subdirectory (a followed link loop) is read to a
// bounded depth; nothing below the bound gets a proposal, and the log says why.
TEST_F(ComparisonTest, RemoteTreesBeyondTheDepthBoundAreNotRead) {
  const std::string too_deep = Repeat("d/", 257);
  WriteInStep("top.txt");
  WriteLocal(too_deep + "new.txt", "local only, but nothing of the server seen there");
  Remote("top.txt");
  for (int level = 1; level <= 300; ++level)
    Remote(Repeat("d/", level) + "f.txt");
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "each directory");
    site.Capabilities.TreeListing = tree;
    site.Calls.clear();
    host.Log.clear();

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    const TFileNode* local_only = Find(engine.FileList, too_deep + "new.txt");
    ASSERT_NE(local_only, nullptr);
    EXPECT_EQ(local_only->Action, faNoAction);
    EXPECT_EQ(Find(engine.FileList, too_deep + "f.txt"), nullptr);
    ASSERT_NE(Find(engine.FileList, Repeat("d/", 256) + "f.txt"), nullptr);
    EXPECT_EQ(Find(engine.FileList, Repeat("d/", 256) + "f.txt")->Action, faSuck);
    const std::vector<std::string> errors = host.LogLinesAt(llError);
    ASSERT_EQ(errors.size(), 1u) << host.LogText();
    EXPECT_THAT(errors[0], HasSubstr("/htdocs/" + too_deep + "\u201C liegt zu tief"));
    if (!tree) {
      EXPECT_EQ(site.CallsOf("ListDir").size(), 257u);
    }
  }
}

// --- Servers that list in UTC ----------------------------------------------------------------

class ComparisonUtcTest : public ComparisonTest {
 protected:
  ComparisonUtcTest() {
    if (const char* zone = std::getenv("TZ"))
      saved_zone_ = zone;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Profile().TestFilename = "timeslip.txt";
    site.Capabilities.ClockTest = true;
  }
  ~ComparisonUtcTest() override {
    if (saved_zone_)
      setenv("TZ", saved_zone_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_zone_;
};

// A date-time of a POSIX time, read as UTC.
TDateTime AsUtc(std::int64_t unix_seconds) {
  return static_cast<double>(unix_seconds) / 86400.0 + 25569.0;
}

// Files last changed in January and July. A server on UTC (vsftpd and pyftpdlib by default),
// which the clock test found out, has each time converted by the rules of its own date, whatever
// offset the test measured; a server on the local clock keeps the measured offset.
TEST_F(ComparisonUtcTest, TimesOfServersOnUtcAreConvertedByTheRulesOfTheirDate) {
  struct TCase {
    const char* Name;
    int OffsetMinutes;  // what the clock test measured
    bool ServerOnUtc;
    const char* Caption;
  };
  const TCase cases[] = {
      {"winter clock, UTC server", 60, true, "L = R+60 min"},
      {"summer clock, UTC server", 120, true, "L = R+120 min"},
      {"server on local time", 0, false, "L = R"},
  };
  const std::int64_t winter = LocalSeconds(2023, 1, 10, 11, 0, 0);
  const std::int64_t summer = LocalSeconds(2023, 7, 10, 12, 0, 0);
  WriteLocal("winter.txt", "1234", winter);
  WriteLocal("summer.txt", "1234", summer);
  site.Grain = TTimeGrain::Minute;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    site.ListsUtc = c.ServerOnUtc;
    site.ClockOffset = c.OffsetMinutes * kOneMinute;
    for (const auto& [name, seconds] :
         {std::pair<std::string, std::int64_t>{"winter.txt", winter}, {"summer.txt", summer}}) {
      site.AddFile("/htdocs/" + name, "1234",
                   c.ServerOnUtc ? AsUtc(seconds) : UnixToLocalDateTime(seconds));
    }
    host.TimeSlips.clear();

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_THAT(host.TimeSlips, ElementsAre(c.Caption));
    for (const auto& [name, seconds] :
         {std::pair<std::string, std::int64_t>{"winter.txt", winter}, {"summer.txt", summer}}) {
      const TFileNode* node = Find(engine.FileList, name);
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(FormatDateTime("YYYY-MM-DD HH:NN:SS", node->RemoteDate),
                FormatDateTime("YYYY-MM-DD HH:NN:SS", UnixToLocalDateTime(seconds)))
          << name;
      EXPECT_EQ(node->Action, faNoAction) << name;
    }
  }
}

// A file older than six months is listed with its day on the server's clock. That day, moved
// onto the local clock as a whole, holds every local time that is in step: a file changed just
// after local midnight lies on the day before on a server on UTC or one whose clock is behind.
TEST_F(ComparisonUtcTest, ADayAloneCoversItsWholeDayOnTheServersClock) {
  struct TCase {
    const char* name;
    bool on_utc;
    const char* caption;
  };
  const TCase cases[] = {
      {"server on UTC", true, "L = R+60 min"},
      {"server an hour behind", false, "L = R+60 min"},
  };
  // Local times in January (UTC+1); all listed as 9 January.
  const std::map<std::string, std::pair<time_t, TFileAction>> files = {
      {"after_midnight.txt", {LocalSeconds(2023, 1, 10, 0, 30, 0), faNoAction}},
      {"downloaded.txt", {LocalSeconds(2023, 1, 9, 0, 0, 0), faNoAction}},
      {"edited_later.txt", {LocalSeconds(2023, 1, 10, 1, 30, 0), faPump}},
  };
  for (const auto& [name, file] : files) {
    WriteLocal(name, "1234", file.first);
    Remote(name, 4, EncodeDate(2023, 1, 9));
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    site.ListsUtc = c.on_utc;
    site.ClockOffset = 60 * kOneMinute;
    host.TimeSlips.clear();

    engine.RunComparison(false);

    ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
    EXPECT_THAT(host.TimeSlips, ElementsAre(c.caption));
    for (const auto& [name, file] : files) {
      const TFileNode* node = Find(engine.FileList, name);
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(node->Action, file.second) << name;
    }
  }
}

}  // namespace
}  // namespace quillmar::testing
