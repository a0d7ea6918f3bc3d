// The run over a scripted server: what each action sends and does locally, the scope of a
// run, its closing message, and the failures that must touch nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/fault_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/tiny_ftp.h"
#include "sync/engine.h"
#include "sync/file_node.h"
#include "sync/statistics.h"
#include "util/date_time.h"
#include "util/version.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::int64_t ModificationTime(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

// 2024-03-09 at the given time; even seconds, which the two-second file dates keep.
TDateTime RemoteTime(int hour, int minute) {
  return EncodeDate(2024, 3, 9) + EncodeTime(hour, minute, 40, 0);
}

class ActionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto profile = std::make_unique<THomeProfile>("", ini_);
    profile->Name = "Site";
    profile->FtpServer = server_.HostAndPort();
    profile->UserName = "user";
    profile->Password = "secret";
    profile->LocalRoot = Local().string();
    profile->PasvMode = true;
    // The direct path; atomic uploads have their own cases.
    profile->AtomicUpload = false;
    // One connection, entry by entry; several have their own cases.
    profile->Connections = 1;
    profile_ = profile.get();
    engine_.SetProfile(std::move(profile));
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
  }

  void TearDown() override {
    if (HasFailure())
      std::cout << "--- log\n" << host_.LogText();
  }

  fs::path Local() const { return local_.path(); }

  // An entry whose sides exist as given, with that action.
  TFileNode* Add(const std::string& rel_dir, const std::string& name, TFileAction action,
                 std::int64_t local_size, std::int64_t remote_size, TDateTime remote_date = 0) {
    auto node = std::make_unique<TFileNode>();
    node->RelDir = rel_dir;
    node->Name = name;
    node->LocalSize = local_size;
    node->LocalDate = local_size > 0 ? RemoteTime(9, 0) : 0;
    node->RemoteSize = remote_size;
    node->RemoteDate = remote_date > 0 ? remote_date : (remote_size > 0 ? RemoteTime(9, 0) : 0);
    node->RemoteName = node->RemoteDate > 0 ? name : "";
    node->HasTime = true;
    node->Action = action;
    return engine_.FileList.Append(std::move(node));
  }
  // A local file and its entry for an upload.
  TFileNode* AddUpload(const std::string& rel_dir, const std::string& name,
                       const std::string& content) {
    WriteFile(Local() / (rel_dir + name), content);
    return Add(rel_dir, name, faPump, static_cast<std::int64_t>(content.size()), 0);
  }

  std::vector<std::string> Results() const {
    std::vector<std::string> results;
    for (const TFileNode* node : engine_.FileList.FileNodes())
      results.push_back(node->ResultText);
    return results;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : host_.Boxes)
      texts.push_back(box.Text);
    return texts;
  }
  std::vector<std::string> CommandsStarting(const std::string& verb) {
    std::vector<std::string> found;
    for (const std::string& command : server_.Commands()) {
      if (command.rfind(verb + " ", 0) == 0)
        found.push_back(command);
    }
    return found;
  }

  TTempDir config_{"quillmar-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-local"};
  TTinyFtp server_;
  TRecordingHost host_;
  TSyncEngine engine_{host_};
  THomeProfile* profile_ = nullptr;
};

TEST_F(ActionRunTest, OnlyPumpWithOnlyDownloadsHasNothingToDoWhileStartRunsThem) {
  server_.AddFile("/news.txt", "fresh news");
  Add("", "news.txt", faSuck, 0, 10);

  engine_.ExecuteActions(faPump, true);
  EXPECT_THAT(BoxTexts(), ElementsAre("Es gibt nichts zu tun."));
  EXPECT_TRUE(engine_.LastRun.NothingToDo);
  EXPECT_EQ(server_.Sessions(), 0);
  EXPECT_THAT(host_.CommandStates, Not(Contains(true))) << "Busy never set";

  engine_.ExecuteActions(faNoAction, true);
  EXPECT_EQ(ReadFile(Local() / "news.txt"), "fresh news");
  EXPECT_THAT(Results(), ElementsAre("OK"));
  EXPECT_EQ(BoxTexts().back(), "Übertragung erfolgreich");
}

TEST_F(ActionRunTest, LocalDeletionsAndTimeSyncsNeedNoConnection) {
  WriteFile(Local() / "old.txt", "old");
  WriteFile(Local() / "sub/page.html", "<p>");
  Add("", "old.txt", faDelLocal, 3, 0);
  Add("sub/", "page.html", faTimeSync, 3, 3, RemoteTime(10, 15));

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_EQ(server_.Sessions(), 0);
  EXPECT_THAT(Results(), ElementsAre("OK", "OK"));
  EXPECT_FALSE(fs::exists(Local() / "old.txt"));
  EXPECT_EQ(ModificationTime(Local() / "sub/page.html"), LocalDateTimeToUnix(RemoteTime(10, 15)));
  const std::string root = Local().string() + "/";
  EXPECT_TRUE(host_.HasLogLine(llInfo, "Delete " + root + "old.txt"));
  EXPECT_TRUE(
      host_.HasLogLine(llInfo, "TimeSync " + root + "sub/page.html to 2024-03-09 10:15:40"));
  EXPECT_EQ(host_.LogSinksCreated, 1) << "the run logger exists also without a connection";
  EXPECT_THAT(BoxTexts(), ElementsAre("Übertragung erfolgreich"));
}

TEST_F(ActionRunTest, EachRemoteDirectoryIsMadeOncePerRun) {
  AddUpload("a/b/", "one.txt", "1");
  AddUpload("a/b/", "two.txt", "22");
  Add("", "index.html", faNoAction, 5, 5);
  // The server has a copy, so it has the directory too.
  TFileNode* existing = AddUpload("c/", "page.html", "new");
  existing->RemoteSize = 2;
  existing->RemoteDate = RemoteTime(8, 0);
  existing->RemoteName = "page.html";

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("MKD"), ElementsAre("MKD /a", "MKD /a/b"));
  EXPECT_THAT(CommandsStarting("STOR"),
              ElementsAre("STOR /a/b/one.txt", "STOR /a/b/two.txt", "STOR /c/page.html"));
  EXPECT_EQ(server_.Stored("/a/b/two.txt"), "22");
  EXPECT_THAT(Results(), ElementsAre("OK", "OK", "", "OK"));
  EXPECT_THAT(host_.FittedResultRows, ElementsAre(0, 1, 2, 3));
}

TEST_F(ActionRunTest, RefusedDirectoryIsTriedAgainByTheNextFile) {
  server_.Refuse("MKD /a");
  AddUpload("a/", "one.txt", "1");
  AddUpload("a/", "two.txt", "2");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("MKD"), ElementsAre("MKD /a", "MKD /a"));
  EXPECT_THAT(Results(), ElementsAre("OK", "OK")) << "a refused MKD is no error of the file";
}

TEST_F(ActionRunTest, LowercaseUploadsUnderLowerCaseNames) {
  profile_->Lowercase = true;
  engine_.FileList.RemoteRoot = "/Web/";
  TFileNode* node = AddUpload("Images/", "Logo.GIF", "GIF89a");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("MKD"), ElementsAre("MKD /web/images"));
  EXPECT_THAT(CommandsStarting("STOR"), ElementsAre("STOR /web/images/logo.gif"));
  EXPECT_EQ(node->RemoteName, "logo.gif");
  EXPECT_EQ(node->Name, "Logo.GIF");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, UploadReplacesTheServersCopyUnderItsSpelling) {
  TFileNode* node = AddUpload("img/", "Logo.PNG", "new");
  node->RemoteName = "logo.png";
  node->RemoteSize = 3;
  node->RemoteDate = RemoteTime(8, 0);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("STOR"), ElementsAre("STOR /img/logo.png"));
  EXPECT_EQ(node->RemoteName, "logo.png");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, DownloadCreatesMissingDirectoriesAndTakesTheRemoteDate) {
  server_.AddFile("/docs/2024/report.pdf", "%PDF-1.7");
  Add("docs/2024/", "report.pdf", faSuck, 0, 8, RemoteTime(8, 30));

  engine_.ExecuteActions(faSuck, true);

  const fs::path file = Local() / "docs/2024/report.pdf";
  EXPECT_EQ(ReadFile(file), "%PDF-1.7");
  EXPECT_EQ(ModificationTime(file), LocalDateTimeToUnix(RemoteTime(8, 30)));
  EXPECT_THAT(Results(), ElementsAre("OK"));
}

TEST_F(ActionRunTest, DownloadAsksForTheServersSpellingOfTheName) {
  server_.AddFile("/README.TXT", "read me");
  TFileNode* node = Add("", "readme.txt", faSuck, 3, 7, RemoteTime(11, 0));
  node->RemoteName = "README.TXT";
  WriteFile(Local() / "readme.txt", "old");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("RETR"), ElementsAre("RETR /README.TXT"));
  EXPECT_EQ(ReadFile(Local() / "readme.txt"), "read me");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, RemoteDeletionUsesTheRemoteName) {
  TFileNode* node = Add("old/", "gone.htm", faDelRemote, 0, 4);
  node->RemoteName = "Gone.HTM";

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(CommandsStarting("DELE"), ElementsAre("DELE /old/Gone.HTM"));
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, FailedDownloadLeavesTheOldFileAlone) {
  const std::string fresh(64 * 1024, 'n');
  server_.AddFile("/data.bin", fresh);
  server_.CutDownload("/data.bin");
  WriteFile(Local() / "data.bin", "the old content");
  server_.AddFile("/next.txt", "next");
  Add("", "data.bin", faSuck, 15, static_cast<std::int64_t>(fresh.size()), RemoteTime(12, 0));
  Add("", "next.txt", faSuck, 0, 4);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_EQ(ReadFile(Local() / "data.bin"), "the old content");
  const std::vector<std::string> results = Results();
  EXPECT_THAT(results[0], Not(IsEmpty()));
  EXPECT_NE(results[0], "OK");
  EXPECT_EQ(results[1], "OK") << "the run goes on after a failed entry";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Local()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("data.bin", "next.txt")) << "no temporary file left behind";
  EXPECT_THAT(BoxTexts(), ElementsAre("Übertragung mit 1 Fehler abgeschlossen."));
}

// A login that fails, and a transfer type the server refuses, end the run the same way: one
// box, no entry touched, Busy cleared, the progress box idle again.
TEST_F(ActionRunTest, ConnectionFailuresEndTheRunBeforeAnyEntry) {
  const std::pair<std::string, std::string> cases[] = {
      {"PASS", "Verbindungs-Fehler: Anmeldung abgelehnt: Benutzername oder Passwort falsch."},
      {"TYPE I", "Verbindungs-Fehler: Der Server lehnt ab: 550 Refused."},
  };
  for (const auto& [refused, box] : cases) {
    SCOPED_TRACE(refused);
    TTinyFtp server;
    server.Refuse(refused);
    server.AddFile("/a.txt", "aaa");
    profile_->FtpServer = server.HostAndPort();
    profile_->Password = "secret";  // a refused login forgets the typed one
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    host_.Boxes.clear();
    host_.Progress.clear();
    Add("", "a.txt", faSuck, 0, 3);

    engine_.ExecuteActions(faNoAction, true);

    ASSERT_EQ(host_.Boxes.size(), 1u);
    EXPECT_EQ(host_.Boxes[0].Text, box);
    EXPECT_EQ(host_.Boxes[0].Flags, 64);
    EXPECT_TRUE(engine_.LastRun.ConnectFailed);
    EXPECT_FALSE(engine_.Busy());
    EXPECT_FALSE(host_.CommandStates.back());
    EXPECT_EQ(engine_.Counters.TotalBytes, 0);
    ASSERT_FALSE(host_.Progress.empty());
    EXPECT_EQ(host_.Progress.back().BytesTransferred, "---");
    EXPECT_THAT(Results(), ElementsAre(""));
    EXPECT_FALSE(fs::exists(Local() / "a.txt"));
    EXPECT_THAT(server.Commands(), Not(Contains(HasSubstr("RETR"))));
    EXPECT_EQ(engine_.Connection(), nullptr);
  }
}

// The closing message by the number of failed entries; time syncs of missing files fail
// without a server.
TEST_F(ActionRunTest, ClosingMessageCountsTheFailures) {
  struct TCase {
    int failures;
    bool report_success;
    std::vector<std::string> boxes;
    int beeps;
  };
  const TCase cases[] = {
      {0, true, {"Übertragung erfolgreich"}, 0},
      {0, false, {}, 1},
      {1, true, {"Übertragung mit 1 Fehler abgeschlossen."}, 0},
      {1, false, {"Übertragung mit 1 Fehler abgeschlossen."}, 0},
      {3, false, {"Übertragung mit 3 Fehlern abgeschlossen."}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + (c.report_success ? " report" : " automatic"));
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    host_.Boxes.clear();
    host_.Beeps = 0;
    host_.Titles.clear();
    WriteFile(Local() / "present.txt", "x");
    Add("", "present.txt", faTimeSync, 1, 1, RemoteTime(7, 0));
    for (int i = 0; i < c.failures; ++i)
      Add("", "deleted" + std::to_string(i) + ".txt", faTimeSync, 1, 1, RemoteTime(7, 0));

    engine_.ExecuteActions(faNoAction, c.report_success);

    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(host_.Beeps, c.beeps);
    EXPECT_EQ(engine_.LastRun.ErrorCount, c.failures);
    EXPECT_EQ(engine_.FileList.FirstNode()->ResultText, "OK");
    if (c.failures > 0) {
      EXPECT_EQ(engine_.FileList.LastNode()->ResultText, "Datei existiert nicht");
    }
    ASSERT_FALSE(host_.Titles.empty());
    EXPECT_EQ(host_.Titles.back(), std::string("Quillmar ") + kProgramVersion);
  }
}

TEST_F(ActionRunTest, CancelledPasswordPromptChangesNothing) {
  profile_->Password.clear();
  Add("", "a.txt", faSuck, 0, 3)->ResultText = "OK";

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(host_.PasswordPrompts, ElementsAre("Site"));
  EXPECT_THAT(host_.Boxes, IsEmpty());
  EXPECT_THAT(Results(), ElementsAre("OK")) << "the last run's results stay";
  EXPECT_EQ(server_.Sessions(), 0);
}

// Names that would lead out of the roots are refused, whatever put them into the list; the
// files they point at stay.
TEST_F(ActionRunTest, NamesLeadingOutOfTheRootAreRefused) {
  const fs::path outside = Local().parent_path() / (Local().filename().string() + "-outside.txt");
  WriteFile(outside, "keep me");
  const std::string escape = "../" + Local().filename().string() + "-outside.txt";
  Add("", escape, faDelLocal, 7, 0);
  Add("../", Local().filename().string() + "-outside.txt", faDelLocal, 7, 0);
  Add("./", "x.txt", faTimeSync, 1, 1);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_EQ(ReadFile(outside), "keep me");
  fs::remove(outside);
  for (const std::string& result : Results())
    EXPECT_THAT(result, StartsWith("Ungültiger Dateiname: "));
  EXPECT_EQ(engine_.LastRun.ErrorCount, 3);
}

TEST_F(ActionRunTest, FailedLocalDeletionIsReportedAndLogged) {
  fs::create_directories(Local() / "folder.txt");
  Add("", "folder.txt", faDelLocal, 1, 0);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(Results(), ElementsAre("Löschen fehlgeschlagen"));
  EXPECT_TRUE(fs::is_directory(Local() / "folder.txt"));
  EXPECT_TRUE(
      host_.HasLogLine(llError, "Löschen fehlgeschlagen: " + Local().string() + "/folder.txt"));
}

// The counters the progress box reads: the bytes of the uploads' local and the downloads'
// remote sizes, grown by every handled file, failed ones too; Busy for the whole run.
TEST_F(ActionRunTest, ProgressCountsEveryHandledFileAndBusyLastsTheRun) {
  WriteFile(Local() / "up.bin", std::string(1000, 'u'));
  Add("", "up.bin", faPump, 1000, 10);  // the server's copy is smaller
  server_.AddFile("/down.bin", std::string(3000, 'd'));
  Add("", "down.bin", faSuck, 500, 3000, RemoteTime(10, 0));
  Add("", "missing.bin", faSuck, 0, 4000);  // gone from the server: fails
  server_.AddFile("/gone.txt", "gone");
  Add("", "gone.txt", faDelRemote, 0, 7);
  Add("", "same.txt", faNoAction, 100, 100);
  struct TSnapshot {
    std::int64_t Total, Done, Current;
    bool Busy;
  };
  std::vector<TSnapshot> seen;
  host_.CommandStates.clear();
  host_.OnProgress = [&] {
    seen.push_back({engine_.Counters.TotalBytes, engine_.Counters.DoneBytes,
                    engine_.Counters.CurrentFileSize, engine_.Busy()});
  };

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(Results(), ElementsAre("OK", "OK", Not(IsEmpty()), "OK", ""));
  EXPECT_NE(Results()[2], "OK");
  ASSERT_FALSE(seen.empty());
  std::vector<std::int64_t> done, current;
  for (const TSnapshot& s : seen) {
    EXPECT_EQ(s.Total, 8000);
    EXPECT_TRUE(s.Busy);
    if (done.empty() || done.back() != s.Done)
      done.push_back(s.Done);
    if (current.empty() || current.back() != s.Current)
      current.push_back(s.Current);
  }
  EXPECT_THAT(done, ElementsAre(0, 1000, 4000, 8000));
  EXPECT_THAT(current, ElementsAre(1000, 3000, 4000));
  // Titles rise with the bytes and end with the program's name.
  std::vector<int> percents;
  for (std::size_t i = 0; i + 1 < host_.Titles.size(); ++i) {
    ASSERT_THAT(host_.Titles[i], EndsWith(" % Quillmar"));
    percents.push_back(std::stoi(host_.Titles[i]));
  }
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_THAT(percents, Contains(12));  // 1000 of 8000
  EXPECT_THAT(percents, Contains(50));  // 4000 of 8000
  EXPECT_EQ(percents.back(), 100);      // the failed download counts as handled
  EXPECT_EQ(host_.Titles.back(), std::string("Quillmar ") + kProgramVersion);
  EXPECT_FALSE(engine_.Busy());
  EXPECT_THAT(host_.CommandStates, ElementsAre(true, false));
  EXPECT_EQ(engine_.Counters.TotalBytes, 0);
}

// "Abbruch" during a download: the entry says so, the figures are what really moved, and the
// closing box counts no error.
TEST_F(ActionRunTest, ACancelledTransferIsNoErrorAndCountsWhatMoved) {
  constexpr std::int64_t kSize = 16 * 1024 * 1024;
  server_.AddFile("/big.bin", std::string(kSize, 'b'));
  Add("", "big.bin", faSuck, 0, kSize);
  server_.AddFile("/later.txt", "later");
  Add("", "later.txt", faSuck, 0, 5);
  host_.OnProgress = [&] {
    if (engine_.Counters.CurrentBytes > 0 && !engine_.AbortRequested)
      engine_.Cancel();
  };

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(Results(), ElementsAre("Abgebrochen", ""));
  EXPECT_TRUE(engine_.LastRun.Aborted);
  EXPECT_EQ(engine_.LastRun.ErrorCount, 0);
  EXPECT_THAT(BoxTexts(), ElementsAre("Übertragung durch Benutzer abgebrochen."));
  EXPECT_GT(engine_.Counters.DoneBytes, 0);
  EXPECT_LT(engine_.Counters.DoneBytes, kSize);
  // The box keeps the last figures: the bytes that moved, one file of two handled.
  ASSERT_FALSE(host_.Progress.empty());
  const TProgressView& last = host_.Progress.back();
  EXPECT_THAT(last.BytesTransferred, StartsWith(GroupDigits(engine_.Counters.DoneBytes, ".")));
  EXPECT_LT(last.CurrentPercent, 100);
  EXPECT_EQ(last.Files, "1 / 2");
  EXPECT_FALSE(fs::exists(Local() / "big.bin"));
  // The statistics count what was done: nothing.
  ASSERT_NE(host_.LastStatistics(), nullptr);
  EXPECT_EQ(host_.LastStatistics()->ActionCount[faSuck], "---");
}

// A run that only deletes moves no bytes; its progress goes by files, and stays after the run.
TEST_F(ActionRunTest, ARunThatOnlyDeletesShowsFilesDoneOfFilesToDo) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(Local() / name, "x");
    Add("", name, faDelLocal, 1, 0);
  }

  engine_.ExecuteActions(faNoAction, false);

  std::vector<std::string> files;
  for (const TProgressView& view : host_.Progress) {
    if (files.empty() || files.back() != view.Files)
      files.push_back(view.Files);
  }
  EXPECT_THAT(files, ElementsAre("1 / 3", "2 / 3", "3 / 3"));
  EXPECT_EQ(host_.Progress.back().OverallPercent, 100);
  EXPECT_THAT(host_.Titles, Contains("66 % Quillmar"));
}

// A run starts clean: the last run's results are gone, also where this run does nothing, and
// a cancel left from before does not stop it.
TEST_F(ActionRunTest, ANewRunStartsWithoutTheLastRunsResultsOrCancel) {
  server_.AddFile("/news.txt", "news");
  Add("", "news.txt", faSuck, 0, 4)->ResultText = "Interrupted";
  Add("", "page.html", faPump, 5, 5)->ResultText = "OK";  // not in scope of "Nur Saugen"
  Add("", "same.txt", faNoAction, 1, 1)->ResultText = "OK";
  engine_.AbortRequested = true;

  engine_.ExecuteActions(faSuck, true);

  EXPECT_THAT(Results(), ElementsAre("OK", "", ""));
  EXPECT_EQ(ReadFile(Local() / "news.txt"), "news");
  EXPECT_FALSE(engine_.LastRun.Aborted);
  EXPECT_THAT(BoxTexts(), ElementsAre("Übertragung erfolgreich"));
}

// An upload that breaks off after the server took it leaves a truncated copy, newer than the
// local file: the next comparison would download it over the complete one. It is deleted; an
// upload the server refused left its copy as it was, and that copy stays.
TEST_F(ActionRunTest, AnUploadThatBreaksOffIsDeletedOnTheServer) {
  server_.AddFile("/kept.txt", "the server's copy");
  server_.Refuse("STOR /kept.txt");
  server_.FailUploadAfterData("/cut.txt");
  AddUpload("", "kept.txt", "new content");
  AddUpload("", "cut.txt", "new content, cut short by the server");
  AddUpload("", "fine.txt", "fine");

  engine_.ExecuteActions(faNoAction, true);

  const std::vector<std::string> results = Results();
  EXPECT_THAT(results[0], HasSubstr("550"));
  EXPECT_THAT(results[1], HasSubstr("451"));
  EXPECT_EQ(results[2], "OK");
  EXPECT_THAT(CommandsStarting("DELE"), ElementsAre("DELE /cut.txt"));
  EXPECT_EQ(server_.Stored("/kept.txt"), "the server's copy");
  EXPECT_EQ(server_.Stored("/cut.txt"), "<missing>");
  EXPECT_TRUE(host_.HasLogLine(llInfo, "Unvollständige Datei auf dem Server gelöscht: /cut.txt"));
}

// Listings can name sizes up to the 64-bit limit: the run's sums stay there.
TEST_F(ActionRunTest, SizesNearTheLimitSaturateTheRunSums) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  Add("", "huge1.bin", faPump, kMax, 0);  // no such local files: both fail before sending
  Add("", "huge2.bin", faPump, kMax, 0);
  std::vector<std::int64_t> totals;
  host_.OnProgress = [&] { totals.push_back(engine_.Counters.TotalBytes); };

  engine_.ExecuteActions(faNoAction, true);

  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.front(), kMax);
  EXPECT_EQ(engine_.Counters.DoneBytes, kMax);
  EXPECT_EQ(engine_.LastRun.ErrorCount, 2);
  EXPECT_THAT(host_.Titles, Contains("100 % Quillmar"));
  EXPECT_THAT(CommandsStarting("STOR"), IsEmpty());
}

// Atomic uploads: the live file changes only by the rename, whatever the server does.
struct TAtomicCase {
  const char* Name;
  void (*Setup)(TTinyFtp&);
  bool Replaced;                   // the target holds the new content afterwards
  const char* LogLine;             // the start of a line the run logs at level 4, or ""
  std::vector<std::string> Verbs;  // the commands after the login, verbs only
  int Mode = -1;                   // the old file's listed permission bits
  int FinalMode = -1;              // the target's permission bits afterwards
};

class AtomicUploadTest : public ActionRunTest, public ::testing::WithParamInterface<TAtomicCase> {};

TEST_P(AtomicUploadTest, TheLiveFileIsOldOrNewAndNoTemporaryNameStays) {
  const TAtomicCase& c = GetParam();
  profile_->AtomicUpload = true;
  server_.AddFile("/page.html", "old page");
  c.Setup(server_);
  TFileNode* node = AddUpload("", "page.html", "the new page, longer");
  node->RemoteName = "page.html";
  if (c.Mode >= 0) {
    server_.SetMode("/page.html", c.Mode);
    node->RemoteSize = 8;
    node->RemoteDate = RemoteTime(8, 0);
    node->RemoteMode = c.Mode;
  }

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_EQ(server_.Stored("/page.html"), c.Replaced ? "the new page, longer" : "old page");
  EXPECT_THAT(server_.Paths(), ElementsAre("/page.html"));
  EXPECT_EQ(Results()[0] == "OK", c.Replaced) << Results()[0];
  std::vector<std::string> verbs;
  for (const std::string& command : server_.Commands()) {
    const std::string verb = command.substr(0, command.find(' '));
    if (verb != "USER" && verb != "PASS" && verb != "FEAT" && verb != "TYPE" && verb != "PASV" &&
        verb != "QUIT")
      verbs.push_back(verb);
  }
  EXPECT_EQ(verbs, c.Verbs);
  const std::vector<std::string> stors = CommandsStarting("STOR");
  ASSERT_FALSE(stors.empty());
  EXPECT_THAT(stors.front(), StartsWith("STOR /.quillmar-"));
  EXPECT_THAT(stors.front(), EndsWith(".part"));
  if (*c.LogLine != '\0') {
    EXPECT_TRUE(host_.HasLogLineContaining(llInfo, c.LogLine)) << host_.LogText();
  }
  if (c.FinalMode >= 0) {
    EXPECT_EQ(server_.Mode("/page.html"), c.FinalMode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AtomicUploadTest,
    ::testing::Values(
        TAtomicCase{"Renames", [](TTinyFtp&) {}, true, "", {"STOR", "RNFR", "RNTO"}},
        // The old file moves aside, the new one takes its name, then the old one goes.
        TAtomicCase{"NoRenameOntoExisting",
                    [](TTinyFtp& s) { s.RefuseRenameOntoExisting(); },
                    true,
                    "Der Server benennt nicht auf die vorhandene Datei /page.html um: sie wird "
                    "vorher nach /.quillmar-",
                    {"STOR", "RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNTO", "DELE"}},
        // Another run deleted the temporary copy between RNFR and RNTO: the old file, moved
        // aside for the second try, comes back.
        TAtomicCase{"TemporaryCopyVanishes",
                    [](TTinyFtp& s) { s.VanishAfterFirstRenameFrom(); },
                    false,
                    "Die alte Fassung steht wieder unter /page.html",
                    {"STOR", "RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNFR", "RNTO", "DELE"}},
        TAtomicCase{"NoRenameAtAll",
                    [](TTinyFtp& s) { s.Refuse("RNFR"); },
                    true,
                    "Der Server kann keine Dateien umbenennen: /page.html wird direkt hochgeladen",
                    {"STOR", "RNFR", "DELE", "STOR"}},
        TAtomicCase{"BreaksOff",
                    [](TTinyFtp& s) { s.FailUploadAfterData("*"); },
                    false,
                    "",
                    {"STOR", "DELE"}},
        TAtomicCase{"DotNamesRefused",
                    [](TTinyFtp& s) { s.RefuseDotNames(); },
                    true,
                    "Der Server lehnt Namen mit einem Punkt am Anfang ab (553 Prohibited file "
                    "name.)",
                    {"STOR", "STOR", "RNFR", "RNTO"}},
        TAtomicCase{"OverwriteButNoCreate",
                    [](TTinyFtp& s) { s.RefuseCreate(); },
                    true,
                    "Der Server l\u00E4sst in / keine tempor\u00E4re Datei anlegen (553 Could not "
                    "create file.): /page.html wird direkt hochgeladen",
                    {"STOR", "STOR", "STOR"}},
        TAtomicCase{"KeepsAPrivateMode",
                    [](TTinyFtp&) {},
                    true,
                    "",
                    {"STOR", "SITE", "RNFR", "RNTO"},
                    0600,
                    0600},
        // Without SITE CHMOD a private file goes directly, so it never becomes readable.
        TAtomicCase{"NoChmodPrivateMode",
                    [](TTinyFtp& s) { s.Refuse("SITE"); },
                    true,
                    "Der Server lehnt SITE CHMOD ab (550 Refused.)",
                    {"STOR", "SITE", "DELE", "STOR"},
                    0600,
                    0600},
        TAtomicCase{"NoChmodReadableMode",
                    [](TTinyFtp& s) { s.Refuse("SITE"); },
                    true,
                    "Der Server lehnt SITE CHMOD ab",
                    {"STOR", "SITE", "RNFR", "RNTO"},
                    0644,
                    0644}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the run learns of the server holds for the connection: it is logged once, and later files
// go the way that works without asking again.
TEST_F(ActionRunTest, RefusalsAreLearnedOncePerConnection) {
  profile_->AtomicUpload = true;
  server_.RefuseDotNames();
  server_.Refuse("SITE");
  for (const std::string name : {"a.cfg", "b.cfg"}) {
    server_.AddFile("/" + name, "old");
    server_.SetMode("/" + name, 0600);
    TFileNode* node = AddUpload("", name, "new " + name);
    node->RemoteSize = 3;
    node->RemoteDate = RemoteTime(8, 0);
    node->RemoteMode = 0600;
  }
  AddUpload("", "c.txt", "new file");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(Results(), ElementsAre("OK", "OK", "OK"));
  EXPECT_THAT(server_.Paths(), ElementsAre("/a.cfg", "/b.cfg", "/c.txt"));
  EXPECT_EQ(server_.Stored("/b.cfg"), "new b.cfg");
  EXPECT_EQ(server_.Mode("/b.cfg"), 0600);
  const std::vector<std::string> stors = CommandsStarting("STOR");
  ASSERT_EQ(stors.size(), 5u);
  EXPECT_THAT(stors[0], StartsWith("STOR /.quillmar-"));
  EXPECT_THAT(stors[1], StartsWith("STOR /quillmar-"));
  EXPECT_EQ(stors[2], "STOR /a.cfg");
  EXPECT_EQ(stors[3], "STOR /b.cfg") << "known: no SITE CHMOD, so a private file goes directly";
  EXPECT_THAT(stors[4], StartsWith("STOR /quillmar-")) << "known: no names with a dot";
  EXPECT_THAT(CommandsStarting("SITE"), ::testing::SizeIs(1));
  int notes = 0;
  for (const std::string& line : host_.LogLinesAt(llInfo)) {
    notes += line.starts_with("Der Server lehnt Namen mit einem Punkt") ||
             line.starts_with("Der Server lehnt SITE CHMOD ab");
  }
  EXPECT_EQ(notes, 2);
}

// A cancel (or SIGTERM, which the terminal front end turns into one) at any step of a
// replacement on a server that does not rename onto an existing name: the live name holds a
// complete file afterwards, and any other name left on the server is in the log.
TEST_F(ActionRunTest, ACancelAtAnyStepOfAReplacementRestoresAndNamesWhatStays) {
  const std::vector<std::string> steps = {"RNFR", "RNTO", "RNFR", "RNTO", "RNFR", "RNTO", "DELE"};
  for (std::size_t at = 0; at < steps.size(); ++at) {
    SCOPED_TRACE("cancel at step " + std::to_string(at + 1) + ", " + steps[at]);
    TTinyFtp server;
    server.RefuseRenameOntoExisting();
    server.AddFile("/page.html", "old page");
    profile_->FtpServer = server.HostAndPort();
    profile_->AtomicUpload = true;
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    host_.Log.clear();
    AddUpload("", "page.html", "the new page")->RemoteName = "page.html";
    std::size_t seen = 0;
    bool fired = false;
    server.OnCommand([&](const std::string& command) {
      const std::string verb = command.substr(0, command.find(' '));
      if (fired || (verb != "RNFR" && verb != "RNTO" && verb != "DELE"))
        return;
      if (seen++ == at) {
        fired = true;
        engine_.AbortRequested = true;
      }
    });

    engine_.ExecuteActions(faNoAction, false);
    server.Commands();  // waits for the sessions to end

    ASSERT_TRUE(fired);
    EXPECT_TRUE(engine_.LastRun.Aborted);
    const std::string live = server.Stored("/page.html");
    EXPECT_TRUE(live == "old page" || live == "the new page") << live;
    for (const std::string& path : server.Paths()) {
      if (path != "/page.html") {
        EXPECT_THAT(host_.LogText(), HasSubstr(path)) << "left behind without a word";
      }
    }
  }
}

// A download that brings another byte count than the listing named fails, although the server
// reports success; the old local file stays.
TEST_F(ActionRunTest, ADownloadOfTheWrongSizeFailsAndKeepsTheOldFile) {
  struct TCase {
    std::string content;
    std::int64_t listed;
  };
  for (const TCase& c : {TCase{"short", 9}, TCase{"longer than listed", 9}}) {
    SCOPED_TRACE(c.content);
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    server_.AddFile("/data.txt", c.content);
    WriteFile(Local() / "data.txt", "the old");
    Add("", "data.txt", faSuck, 7, c.listed, RemoteTime(12, 0));

    engine_.ExecuteActions(faNoAction, false);

    EXPECT_THAT(Results(), ElementsAre("Unvollst\u00E4ndige \u00DCbertragung: " +
                                       std::to_string(c.content.size()) +
                                       " von 9 Bytes "
                                       "empfangen: " +
                                       Local().string() + "/data.txt"));
    EXPECT_EQ(ReadFile(Local() / "data.txt"), "the old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Local()))
      names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("data.txt"));
  }
}

// Temporary copies that a broken-off run left behind go with the next run that connects.
TEST_F(ActionRunTest, LeftoverTemporaryUploadsAreDeletedByTheNextRun) {
  server_.AddFile("/sub/.quillmar-0123456789ab.part", "half");
  server_.AddFile("/news.txt", "news");
  engine_.LeftoverUploads = {"/sub/.quillmar-0123456789ab.part"};
  Add("", "news.txt", faSuck, 0, 4);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(server_.Paths(), ElementsAre("/news.txt"));
  EXPECT_TRUE(engine_.LeftoverUploads.empty());
  EXPECT_TRUE(host_.HasLogLine(llInfo,
                               "Tempor\u00E4re Datei eines abgebrochenen Uploads gel\u00F6scht: "
                               "/sub/.quillmar-0123456789ab.part"));
  EXPECT_THAT(Results(), ElementsAre("OK"));
}

}  // namespace
}  // namespace quillmar::testing
