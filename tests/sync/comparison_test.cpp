// The comparison from the command to the filled grid, on a recording host and a scripted site.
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

#include "engine_fixture.h"
#include "engine_probe.h"
#include "settings/profile_lock.h"
#include "settings/profile_store.h"
#include "support/scripted_site.h"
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

std::string Entry(const std::string& name, int size, const std::string& date = "Mar  4  2023") {
  return "-rw-r--r--   1 web  users " + std::to_string(size) + " " + date + " " + name + "\r\n";
}
std::string Dir(const std::string& name) {
  return "drwxr-xr-x   2 web  users 4096 Mar  4  2023 " + name + "\r\n";
}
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

class ComparisonTest : public EngineTest {
 protected:
  ComparisonTest() { Profile().ListType = kListTypeFast; }

  // The site serves `listing` for the remote root; the profile points at it.
  void Serve(const std::string& listing) {
    site.Listings["LIST -laR /htdocs/"] = listing;
    site.Start();
    Profile().FtpServer = site.HostAndPort();
  }
  std::vector<std::string> SiteCommands() {
    site.Stop();
    return site.Commands();
  }
  // A local file of 4 bytes dated on the listing's day, so that it is in step with the entry
  // "Mar  4  2023" of the same size.
  void WriteInStep(const std::string& rel_path) {
    WriteLocal(rel_path, "1234", LocalSeconds(2023, 3, 4, 1, 0, 0));
  }

  TScriptedSite site;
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
}

TEST_F(ComparisonTest, PasswordFromThePromptIsUsedAndKeptInMemory) {
  Profile().Password = "";
  host.PasswordAnswers.push_back("secret");
  WriteInStep("a.txt");
  Serve(Entry("a.txt", 4));
  engine.RunComparison(false);
  EXPECT_THAT(SiteCommands(), Contains("PASS secret"));
  EXPECT_EQ(Profile().Password, "secret");
  EXPECT_TRUE(engine.LastComparison.Completed);
}

// A typed password that the server refuses is forgotten, so that the next comparison asks
// again; a stored one is kept in memory and in the file.
TEST_F(ComparisonTest, WrongPasswordShowsTheLoginErrorAndLeavesTheGridEmpty) {
  const std::string refused = "Anmeldung abgelehnt: Benutzername oder Passwort falsch.";
  Profile().Password = "wrong";
  WriteInStep("a.txt");
  Serve(Entry("a.txt", 4));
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
  EXPECT_THAT(host.LogText(), HasSubstr("530"));
  EXPECT_EQ(Profile().Password, "");

  host.PasswordAnswers.push_back("secret");
  engine.RunComparison(false);
  EXPECT_THAT(host.PasswordPrompts, ElementsAre("Testseite"));
  EXPECT_TRUE(engine.LastComparison.Completed) << host.LogText();

  Profile().Password = "wrong";
  Profile().SavePassword = true;
  engine.RunComparison(false);
  EXPECT_EQ(engine.LastComparison.Error, refused);
  EXPECT_EQ(Profile().Password, "wrong");
}

TEST_F(ComparisonTest, AServerThatCannotBeReachedIsNamedInGerman) {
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
  Serve(Entry("b.txt", 4) + Entry("a.txt", 4));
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
  EXPECT_TRUE(
      InOrder(host.LogLinesAt(llInfo),
              {"Lokale Verzeichnisse werden gelesen", "Lese /", "Verbindungsaufbau zum FTP-Server",
               "Remote-Verzeichnisse werden gelesen", "Listung: Schnell"}))
      << host.LogText();
  // Without a test file name no clock comparison is made.
  EXPECT_THAT(host.LogLines(), Not(Contains("Uhren-Vergleich")));
  const std::vector<std::string> commands = SiteCommands();
  EXPECT_THAT(commands, Not(Contains(StartsWith("STOR"))));
  EXPECT_THAT(commands, Contains("QUIT"));
  EXPECT_EQ(host.Beeps, 0);
  EXPECT_EQ(host.LastStatistics()->Files, "2");
  EXPECT_EQ(host.CurrentFiles.back(), "---");
}

TEST_F(ComparisonTest, AutomaticComparisonInStepOnlyBeeps) {
  WriteInStep("a.txt");
  Serve(Entry("a.txt", 4));
  engine.RunComparison(true);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_EQ(host.Beeps, 1);
}

TEST_F(ComparisonTest, AutomaticComparisonWithProposalsGoesStraightOnToTheRun) {
  WriteLocal("new.txt", "neu");
  Serve("");
  engine.RunComparison(true);
  EXPECT_EQ(engine.LastComparison.Actions, 1);
  // No question before the run; its faultless end is only a beep.
  EXPECT_THAT(host.Boxes, IsEmpty()) << host.LogText();
  site.Stop();
  const auto uploads = site.Uploads();
  ASSERT_EQ(uploads.count("/htdocs/new.txt"), 1u) << host.LogText();
  EXPECT_EQ(uploads.at("/htdocs/new.txt"), "neu");
}

// A second comparison or run of one profile would delete the first one's temporary files as
// leftovers; it is refused before it connects, and the lock goes with the operation.
TEST_F(ComparisonTest, AComparisonOrRunWhileAnotherOneHoldsTheProfileIsRefused) {
  const std::string refusal =
      "F\u00FCr das Profil \u201ETestseite\u201C l\u00E4uft bereits ein Vergleich oder eine "
      "Synchronisation. Bitte warten Sie, bis sie beendet ist.";
  WriteLocal("new.txt", "neu");
  Serve("");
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
  site.Stop();
  EXPECT_EQ(site.Uploads().count("/htdocs/new.txt"), 1u) << host.LogText();
}

TEST_F(ComparisonTest, ProposalsSortByActionDescendingAndMarkTheIconColumn) {
  WriteInStep("same.txt");
  WriteLocal("new.txt", "neu");
  Profile().TestFilename = "timeslip.txt";
  site.Listings["LIST /htdocs/timeslip.txt"] = "";
  Serve(Entry("same.txt", 4) + Entry("only-remote.txt", 9));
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
  Serve(Entry("a.txt", 4) + Entry("b.txt", 4) + Entry("c.txt", 4));
  host.OnCurrentFile = [&] { engine.Cancel(); };
  engine.RunComparison(false);
  EXPECT_THAT(host.Boxes, IsEmpty());
  EXPECT_EQ(engine.FileList.Count, 0);
  EXPECT_EQ(host.LastStatistics()->Files, "---");
  EXPECT_TRUE(engine.LastComparison.Aborted);
  EXPECT_FALSE(engine.LastComparison.Completed);
  EXPECT_FALSE(engine.Busy());
  EXPECT_THAT(SiteCommands(), Not(Contains("QUIT")));
}

TEST_F(ComparisonTest, ANewComparisonClearsAnEarlierCancel) {
  WriteInStep("a.txt");
  Serve(Entry("a.txt", 4));
  engine.AbortRequested = true;
  engine.RunComparison(false);
  EXPECT_TRUE(engine.LastComparison.Completed) << host.LogText();
  EXPECT_EQ(engine.FileList.Count, 1);
}

TEST_F(ComparisonTest, AFailedListingOfTheTestFileOrTheRootIsAConnectionFailure) {
  WriteInStep("a.txt");
  struct TCase {
    const char* Name;
    const char* TestFilename;
    std::map<std::string, std::string> Listings;
  };
  const TCase cases[] = {
      // The clock comparison lists the test file; this site refuses it.
      {"test file", "timeslip.txt", {{"LIST -laR /htdocs/", Entry("a.txt", 4)}}},
      // Nothing of the server known: without the failure every local file would look new.
      {"remote root", "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Profile().TestFilename = c.TestFilename;
    site.Listings = c.Listings;
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    host.Boxes.clear();
    engine.RunComparison(false);
    ASSERT_EQ(host.Boxes.size(), 1u);
    EXPECT_THAT(host.Boxes[0].Text, StartsWith(kConnectFailed));
    EXPECT_THAT(host.Boxes[0].Text, HasSubstr("550"));
    EXPECT_EQ(engine.FileList.Count, 0);
    site.Stop();
  }
}

TEST_F(ComparisonTest, NothingIsProposedBelowARemoteDirectoryThatCannotBeListed) {
  Profile().ListType = kListTypeNormal;
  WriteLocal("denied/page.html", "local copy");
  WriteLocal("open/page.html", "local copy");
  site.Listings["LIST -la /htdocs/"] =
      "drwxr-xr-x 2 web users 4096 Mar  4  2023 denied\r\n"
      "drwxr-xr-x 2 web users 4096 Mar  4  2023 open\r\n";
  site.Listings["LIST -la /htdocs/open/"] = "";
  site.Start();
  Profile().FtpServer = site.HostAndPort();
  engine.RunComparison(false);
  ASSERT_TRUE(engine.LastComparison.Completed) << host.LogText();
  // Uploading would overwrite whatever the server keeps there unseen.
  EXPECT_EQ(Find(engine.FileList, "denied/page.html")->Action, faNoAction);
  EXPECT_EQ(Find(engine.FileList, "open/page.html")->Action, faPump);
  EXPECT_TRUE(host.HasLogLineContaining(llError, "/htdocs/denied/"));
}

TEST_F(ComparisonTest, AnUnreadableLocalRootStopsBeforeConnectingAndProposesNothing) {
  Serve(Entry("a.txt", 4) + Entry("b.txt", 4));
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
  EXPECT_THAT(SiteCommands(), IsEmpty());
}

TEST_F(ComparisonTest, NothingIsProposedBelowAnUnreadableLocalDirectory) {
  WriteInStep("open/a.txt");
  WriteInStep("locked/b.txt");
  chmod((LocalRoot() / "locked").c_str(), 0);
  Profile().DeleteRemote = true;
  const std::string listing = "/htdocs/open:\r\n" + Entry("a.txt", 4) + Entry("gone.txt", 4) +
                              "\r\n/htdocs/locked:\r\n" + Entry("b.txt", 4);
  // Permissions do not bind root; the comparison then runs as "nobody" in a child process.
  const auto compare = [&]() -> bool {
    Serve(listing);
    engine.RunComparison(false);
    site.Stop();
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
  for (const bool at_login : {false, true}) {
    SCOPED_TRACE(at_login ? "login" : "local scan");
    host.Boxes.clear();
    host.CommandStates.clear();
    engine.LogLocalDirs = !at_login;
    if (at_login) {
      // As the signal handler does it, from outside the engine's thread.
      site.OnCommand = [&](const std::string& command) {
        if (command.rfind("USER", 0) == 0)
          engine.AbortRequested = true;
      };
    } else {
      host.OnLogLine = [&](const TLogEntry& entry) {
        if (entry.Line == "Lese /sub/")
          engine.AbortRequested = true;
      };
    }
    Serve(Entry("a.txt", 4));

    engine.RunComparison(false);
    const std::vector<std::string> commands = SiteCommands();
    site.OnCommand = nullptr;
    host.OnLogLine = nullptr;

    EXPECT_TRUE(engine.LastComparison.Aborted);
    EXPECT_THAT(host.Boxes, IsEmpty());
    EXPECT_EQ(engine.FileList.Count, 0);
    EXPECT_FALSE(engine.Busy());
    if (at_login) {
      EXPECT_THAT(commands, Not(Contains(HasSubstr("STOR"))));
      EXPECT_THAT(commands, Not(Contains(HasSubstr("LIST"))));
    } else {
      EXPECT_THAT(commands, IsEmpty());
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
  std::string listing = Entry("solo.html", 4);
  for (const char* dir : {"a/shared", "b/shared", "common", "b/up"})
    listing += std::string("\r\n/htdocs/") + dir + ":\r\n" + Entry("page.html", 4);
  for (const char* dir : {"a/shared", "b/shared"})
    listing += std::string("\r\n/htdocs/") + dir + ":\r\n" + Entry("new.html", 4);
  for (const char* dir : {"a/shared/sub", "b/shared/sub"})
    listing += std::string("\r\n/htdocs/") + dir + ":\r\n" + Entry("x.html", 4);
  Serve(listing);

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
  Serve(Entry("y", 4) + Dir("x") + "\r\n/htdocs/x:\r\n" + Entry("f.txt", 4));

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
  struct TCase {
    const char* name;
    std::uint8_t list_type;
    std::string sub_listing;  // the lines of sub/ (its section, or its own listing)
    std::string repeat;       // appended after sub/, or to the root's own listing
    bool agrees;
  };
  const std::string a = Entry("a.txt", 4);
  const TCase cases[] = {
      {"two equal lines", kListTypeFast, a + a, "", true},
      {"two lines that disagree", kListTypeFast, a + Entry("a.txt", 5), "", false},
      {"section repeated", kListTypeFast, a, "\r\n/htdocs/sub:\r\n" + a, true},
      {"section repeated, changed", kListTypeFast, a,
       "\r\n/htdocs/sub:\r\n" + Entry("a.txt", 4, "Mar  5  2023"), false},
      {"own listing, lines disagree", kListTypeNormal, a + Entry("a.txt", 5), "", false},
      // The directory named twice in its parent: listed twice, its files taken once.
      {"own listing, directory named twice", kListTypeNormal, a, Dir("sub"), true},
  };
  WriteLocal("top.txt", "12345");
  WriteInStep("sub/a.txt");
  WriteLocal("sub/new.txt", "1234");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Profile().ListType = c.list_type;
    site.Listings.clear();
    if (c.list_type == kListTypeFast) {
      site.Listings["LIST -laR /htdocs/"] =
          Entry("top.txt", 4) + "\r\n/htdocs/sub:\r\n" + c.sub_listing + c.repeat;
    } else {
      site.Listings["LIST -la /htdocs/"] = Entry("top.txt", 4) + Dir("sub") + c.repeat;
      site.Listings["LIST -la /htdocs/sub/"] = c.sub_listing;
    }
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    host.Log.clear();

    engine.RunComparison(false);
    site.Stop();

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
  const std::string truncated = "226-Output truncated to 10000 matches\r\n226 1 matches total\r\n";
  for (const std::uint8_t list_type : {kListTypeFast, kListTypeNormal}) {
    SCOPED_TRACE(static_cast<int>(list_type));
    Profile().ListType = list_type;
    site.Listings.clear();
    site.FinalReplies.clear();
    site.Listings["LIST -laR /htdocs/"] = Entry("top.txt", 4) + Dir("big");
    site.FinalReplies["LIST -laR /htdocs/"] = truncated;
    site.Listings["LIST -la /htdocs/"] = Entry("top.txt", 4) + Dir("big");
    site.Listings["LIST -la /htdocs/big/"] = Entry("a.txt", 4);
    site.FinalReplies["LIST -la /htdocs/big/"] = truncated;
    site.Start();
    Profile().FtpServer = site.HostAndPort();

    engine.RunComparison(false);
    site.Stop();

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
  for (const std::uint8_t list_type : {kListTypeNormal, kListTypeFast}) {
    SCOPED_TRACE(static_cast<int>(list_type));
    Profile().ListType = list_type;
    site.Listings.clear();
    if (list_type == kListTypeFast) {
      std::string listing = Entry("top.txt", 4);
      for (int level = 1; level <= 300; ++level)
        listing += "\r\n/htdocs/" + Repeat("d/", level - 1) + "d:\r\n" + Entry("f.txt", 4);
      site.Listings["LIST -laR /htdocs/"] = listing;
    } else {
      for (int level = 0; level <= 300; ++level)
        site.Listings["LIST -la /htdocs/" + Repeat("d/", level)] =
            Dir("d") + (level == 0 ? Entry("top.txt", 4) : Entry("f.txt", 4));
    }
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    host.Log.clear();

    engine.RunComparison(false);
    const std::vector<std::string> commands = SiteCommands();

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
    if (list_type == kListTypeNormal) {
      EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.rfind("LIST", 0) == 0; }),
                257);
    }
  }
}

// --- Servers that list in UTC ----------------------------------------------------------------

TDateTime g_fake_now = 0;
TDateTime FakeNow() {
  return g_fake_now;
}

// The year a listing line with a time of day gets for `month`, by the parser's rule.
int ListedYear(int month) {
  int year, now_month, day;
  DecodeDate(Now(), year, now_month, day);
  return now_month < month ? year - 1 : year;
}

std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(timegm(&tm));
}

// A listing line for the local time `value` as a server of the given UTC offset shows it.
std::string ListedAt(const std::string& name, int size, std::int64_t unix_seconds,
                     int server_offset_minutes) {
  const std::time_t shown = static_cast<std::time_t>(unix_seconds + server_offset_minutes * 60);
  std::tm tm{};
  gmtime_r(&shown, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%b %e %H:%M", &tm);
  return Entry(name, size, date);
}

class ComparisonUtcTest : public ComparisonTest {
 protected:
  ComparisonUtcTest() {
    if (const char* zone = std::getenv("TZ"))
      saved_zone_ = zone;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    TSyncEngineProbe::SetClock(engine, &FakeNow);
    Profile().TestFilename = "timeslip.txt";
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

// Files last changed in January and July, compared while the local clock is in winter and in
// summer time. A server on UTC (vsftpd and pyftpdlib by default) is recognised by an offset
// equal to the local clock's UTC offset, and each time is converted by the rules of its own
// date; a server on the local clock keeps the measured offset.
TEST_F(ComparisonUtcTest, TimesOfServersOnUtcAreConvertedByTheRulesOfTheirDate) {
  struct TCase {
    const char* Name;
    int Month;  // of the local clock's "now"
    bool ServerOnUtc;
    const char* Caption;
  };
  const TCase cases[] = {
      {"winter clock, UTC server", 1, true, "L = R+60 min"},
      {"summer clock, UTC server", 7, true, "L = R+120 min"},
      {"winter clock, server on local time", 1, false, "L = R"},
      {"summer clock, server on local time", 7, false, "L = R"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    g_fake_now = EncodeDate(ListedYear(c.Month), c.Month, 15) + EncodeTime(12, 0, 0, 0);
    const std::int64_t now = LocalDateTimeToUnix(g_fake_now);
    // The listing's year of each date follows the local clock the comparison runs with.
    int year, now_month, day;
    DecodeDate(g_fake_now, year, now_month, day);
    const std::int64_t winter = UtcSeconds(year, 1, 10, 10, 0);
    const std::int64_t summer = UtcSeconds(now_month < 7 ? year - 1 : year, 7, 10, 10, 0);
    WriteLocal("winter.txt", "1234", winter);
    WriteLocal("summer.txt", "1234", summer);
    // The server's offset from UTC for each time it shows: none, or the local clock's.
    const auto offset_at = [&](std::int64_t t) {
      return c.ServerOnUtc ? 0
                           : static_cast<int>(std::llround(
                                 (UnixToLocalDateTime(t) - (t / 86400.0 + 25569.0)) * 1440.0));
    };
    site.Listings.clear();
    site.Listings["LIST /htdocs/timeslip.txt"] = ListedAt("timeslip.txt", 56, now, offset_at(now));
    site.Listings["LIST -laR /htdocs/"] = ListedAt("winter.txt", 4, winter, offset_at(winter)) +
                                          ListedAt("summer.txt", 4, summer, offset_at(summer));
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    host.TimeSlips.clear();

    engine.RunComparison(false);
    site.Stop();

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
    int now_month;
    int server_minutes;  // the server's clock minus the local one; 0 with a server on UTC
    bool on_utc;
    const char* caption;
  };
  const TCase cases[] = {
      {"server on UTC", 1, 0, true, "L = R+60 min"},
      {"server an hour behind", 7, -60, false, "L = R+60 min"},
  };
  // Local times in January (UTC+1); all listed as 9 January.
  const std::map<std::string, std::pair<time_t, TFileAction>> files = {
      {"after_midnight.txt", {LocalSeconds(2023, 1, 10, 0, 30, 0), faNoAction}},
      {"downloaded.txt", {LocalSeconds(2023, 1, 9, 0, 0, 0), faNoAction}},
      {"edited_later.txt", {LocalSeconds(2023, 1, 10, 1, 30, 0), faPump}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake_now = EncodeDate(ListedYear(c.now_month), c.now_month, 15) + EncodeTime(12, 0, 0, 0);
    const std::int64_t now = LocalDateTimeToUnix(g_fake_now);
    const int local_offset = static_cast<int>(
        std::llround((g_fake_now - (static_cast<double>(now) / 86400.0 + 25569.0)) * 1440.0));
    std::string listing;
    for (const auto& [name, file] : files) {
      WriteLocal(name, "1234", file.first);
      listing += Entry(name, 4, "Jan  9  2023");
    }
    site.Listings.clear();
    site.Listings["LIST /htdocs/timeslip.txt"] =
        ListedAt("timeslip.txt", 56, now, c.on_utc ? 0 : local_offset + c.server_minutes);
    site.Listings["LIST -laR /htdocs/"] = listing;
    site.Start();
    Profile().FtpServer = site.HostAndPort();
    host.TimeSlips.clear();

    engine.RunComparison(false);
    site.Stop();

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
