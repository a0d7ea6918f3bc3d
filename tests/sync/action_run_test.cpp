// The run over a site in memory: what each action asks of the site and does locally, the scope
// of a run, its closing message, and the failures that must touch nothing.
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
#include <string>
#include <vector>

#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/memory_remote.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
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
    profile->FtpServer = "127.0.0.1:1";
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
    engine_.ConnectionFactory = site_.Factory();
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
    node->SetRemoteName(node->RemoteDate > 0 ? name : "");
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
  // A file on the site, dated as the entries Add makes.
  void AddRemote(const std::string& path, const std::string& content) {
    site_.AddFile(path, content, RemoteTime(9, 0));
  }

  TTempDir config_{"quillmar-config"};
  TProfile ini_{(config_.path() / "Quillmar.ini").string()};
  TTempDir local_{"quillmar-local"};
  TMemoryRemote site_;
  TRecordingHost host_;
  TSyncEngine engine_{host_};
  THomeProfile* profile_ = nullptr;
};

TEST_F(ActionRunTest, OnlyPumpWithOnlyDownloadsHasNothingToDoWhileStartRunsThem) {
  AddRemote("/news.txt", "fresh news");
  Add("", "news.txt", faSuck, 0, 10);

  engine_.ExecuteActions(faPump, true);
  EXPECT_THAT(BoxTexts(), ElementsAre("Es gibt nichts zu tun."));
  EXPECT_TRUE(engine_.LastRun.NothingToDo);
  EXPECT_EQ(site_.Connects, 0);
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

  EXPECT_EQ(site_.Connects, 0);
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
  existing->SetRemoteName("page.html");
  AddRemote("/c/page.html", "ol");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("MakeDir"), ElementsAre("MakeDir /a/", "MakeDir /a/b/"));
  EXPECT_THAT(site_.CallsOf("Upload"),
              ElementsAre("Upload /a/b/one.txt direct", "Upload /a/b/two.txt direct",
                          "Upload /c/page.html direct"));
  EXPECT_EQ(site_.File("/a/b/two.txt").Content, "22");
  EXPECT_EQ(site_.File("/c/page.html").Content, "new");
  EXPECT_THAT(Results(), ElementsAre("OK", "OK", "", "OK"));
  EXPECT_THAT(host_.FittedResultRows, ElementsAre(0, 1, 2, 3));
}

TEST_F(ActionRunTest, RefusedDirectoryIsTriedAgainByTheNextFile) {
  // Mostly because it exists already.
  site_.AddDir("/a/");
  site_.Refuse("MakeDir", "/a/");
  AddUpload("a/", "one.txt", "1");
  AddUpload("a/", "two.txt", "2");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("MakeDir"), ElementsAre("MakeDir /a/", "MakeDir /a/"));
  EXPECT_THAT(Results(), ElementsAre("OK", "OK")) << "a refused MKD is no error of the file";
}

TEST_F(ActionRunTest, LowercaseUploadsUnderLowerCaseNames) {
  profile_->Lowercase = true;
  engine_.FileList.RemoteRoot = "/Web/";
  site_.AddDir("/web/");
  TFileNode* node = AddUpload("Images/", "Logo.GIF", "GIF89a");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("MakeDir"), ElementsAre("MakeDir /web/images/"));
  EXPECT_THAT(site_.CallsOf("Upload"), ElementsAre("Upload /web/images/logo.gif direct"));
  EXPECT_EQ(node->RemoteName(), "logo.gif");
  EXPECT_EQ(node->Name, "Logo.GIF");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, UploadReplacesTheServersCopyUnderItsSpelling) {
  TFileNode* node = AddUpload("img/", "Logo.PNG", "new");
  node->SetRemoteName("logo.png");
  node->RemoteSize = 3;
  node->RemoteDate = RemoteTime(8, 0);
  AddRemote("/img/logo.png", "old");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("Upload"), ElementsAre("Upload /img/logo.png direct"));
  EXPECT_THAT(site_.FilePaths(), ElementsAre("/img/logo.png"));
  EXPECT_EQ(node->RemoteName(), "logo.png");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, DownloadCreatesMissingDirectoriesAndTakesTheRemoteDate) {
  AddRemote("/docs/2024/report.pdf", "%PDF-1.7");
  Add("docs/2024/", "report.pdf", faSuck, 0, 8, RemoteTime(8, 30));

  engine_.ExecuteActions(faSuck, true);

  const fs::path file = Local() / "docs/2024/report.pdf";
  EXPECT_EQ(ReadFile(file), "%PDF-1.7");
  EXPECT_EQ(ModificationTime(file), LocalDateTimeToUnix(RemoteTime(8, 30)));
  EXPECT_THAT(Results(), ElementsAre("OK"));
}

TEST_F(ActionRunTest, DownloadAsksForTheServersSpellingOfTheName) {
  AddRemote("/README.TXT", "read me");
  TFileNode* node = Add("", "readme.txt", faSuck, 3, 7, RemoteTime(11, 0));
  node->SetRemoteName("README.TXT");
  WriteFile(Local() / "readme.txt", "old");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("Download"), ElementsAre("Download /README.TXT"));
  EXPECT_EQ(ReadFile(Local() / "readme.txt"), "read me");
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, RemoteDeletionUsesTheRemoteName) {
  TFileNode* node = Add("old/", "gone.htm", faDelRemote, 0, 4);
  node->SetRemoteName("Gone.HTM");
  AddRemote("/old/Gone.HTM", "gone");

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.CallsOf("DeleteFile"), ElementsAre("DeleteFile /old/Gone.HTM"));
  EXPECT_FALSE(site_.HasFile("/old/Gone.HTM"));
  EXPECT_EQ(node->ResultText, "OK");
}

TEST_F(ActionRunTest, FailedDownloadLeavesTheOldFileAlone) {
  const std::string fresh(64 * 1024, 'n');
  AddRemote("/data.bin", fresh);
  site_.Refuse("Download", "/data.bin", TRemoteErrorKind::Refused, "426 Connection reset.");
  WriteFile(Local() / "data.bin", "the old content");
  AddRemote("/next.txt", "next");
  Add("", "data.bin", faSuck, 15, static_cast<std::int64_t>(fresh.size()), RemoteTime(12, 0));
  Add("", "next.txt", faSuck, 0, 4);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_EQ(ReadFile(Local() / "data.bin"), "the old content");
  const std::vector<std::string> results = Results();
  EXPECT_EQ(results[0], "426 Connection reset.");
  EXPECT_EQ(results[1], "OK") << "the run goes on after a failed entry";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Local()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("data.bin", "next.txt")) << "no temporary file left behind";
  EXPECT_THAT(BoxTexts(), ElementsAre("Übertragung mit 1 Fehler abgeschlossen."));
}

// A login that fails, and a transfer type the server refuses, end the run the same way: one
// box, no entry touched, Busy cleared, the progress box idle again. The run asks for a
// connection that carries files, so that the transfer type is settled at the login.
TEST_F(ActionRunTest, ConnectionFailuresEndTheRunBeforeAnyEntry) {
  struct TCase {
    TRemoteErrorKind Kind;
    std::string Message;
  };
  const TCase cases[] = {
      {TRemoteErrorKind::IdentityRejected,
       "Anmeldung abgelehnt: Benutzername oder Passwort falsch."},
      {TRemoteErrorKind::Refused, "Der Server lehnt ab: 550 Refused."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TMemoryRemote site;
    site.Refuse("Connect", "", c.Kind, c.Message);
    site.AddFile("/a.txt", "aaa", RemoteTime(9, 0));
    engine_.ConnectionFactory = site.Factory();
    profile_->Password = "secret";  // a refused login forgets the typed one
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    host_.Boxes.clear();
    host_.Progress.clear();
    Add("", "a.txt", faSuck, 0, 3);

    engine_.ExecuteActions(faNoAction, true);

    ASSERT_EQ(host_.Boxes.size(), 1u);
    EXPECT_EQ(host_.Boxes[0].Text, "Verbindungs-Fehler: " + c.Message);
    EXPECT_EQ(host_.Boxes[0].Flags, 64);
    EXPECT_TRUE(engine_.LastRun.ConnectFailed);
    EXPECT_FALSE(engine_.Busy());
    EXPECT_FALSE(host_.CommandStates.back());
    EXPECT_EQ(engine_.Counters.TotalBytes, 0);
    ASSERT_FALSE(host_.Progress.empty());
    EXPECT_EQ(host_.Progress.back().BytesTransferred, "---");
    EXPECT_THAT(Results(), ElementsAre(""));
    EXPECT_FALSE(fs::exists(Local() / "a.txt"));
    ASSERT_EQ(site.Sessions.size(), 1u);
    EXPECT_TRUE(site.Sessions[0].Transfers);
    EXPECT_THAT(site.CallsOf("Download"), IsEmpty());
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
  EXPECT_EQ(site_.Connects, 0);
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
  AddRemote("/down.bin", std::string(3000, 'd'));
  Add("", "down.bin", faSuck, 500, 3000, RemoteTime(10, 0));
  Add("", "missing.bin", faSuck, 0, 4000);  // gone from the server: fails
  AddRemote("/gone.txt", "gone");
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
  AddRemote("/big.bin", std::string(kSize, 'b'));
  site_.ProgressStep = 64 * 1024;
  Add("", "big.bin", faSuck, 0, kSize);
  AddRemote("/later.txt", "later");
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
  AddRemote("/news.txt", "news");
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

// A failed upload fails its entry with what the site said, and the run goes on; the site keeps
// its copy (cleaning up what a transfer broke off is the connection's part).
TEST_F(ActionRunTest, AFailedUploadFailsItsEntryAndLeavesTheServersCopy) {
  AddRemote("/kept.txt", "the server's copy");
  site_.Refuse("Upload", "/kept.txt", TRemoteErrorKind::Refused,
               "Der Server lehnt ab: 550 Refused.");
  site_.Refuse("Upload", "/cut.txt", TRemoteErrorKind::Refused,
               "Der Server lehnt ab: 451 Disk full.");
  AddUpload("", "kept.txt", "new content");
  AddUpload("", "cut.txt", "new content, cut short by the server");
  AddUpload("", "fine.txt", "fine");

  engine_.ExecuteActions(faNoAction, true);

  const std::vector<std::string> results = Results();
  EXPECT_THAT(results[0], HasSubstr("550"));
  EXPECT_THAT(results[1], HasSubstr("451"));
  EXPECT_EQ(results[2], "OK");
  EXPECT_EQ(site_.File("/kept.txt").Content, "the server's copy");
  EXPECT_FALSE(site_.HasFile("/cut.txt"));
  EXPECT_EQ(engine_.LastRun.ErrorCount, 2);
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
  EXPECT_THAT(site_.FilePaths(), IsEmpty());
}

// The profile's choice of atomic uploads reaches every job, with the permission bits of the
// listed copy, so that the connection can keep a private file private.
TEST_F(ActionRunTest, UploadJobsCarryTheProfilesChoiceAndTheListedMode) {
  struct TCase {
    bool Atomic;
    int Mode;  // of the listed copy; -1: none on the server
    const char* Call;
    int FinalMode;
  };
  const TCase cases[] = {
      {true, 0600, "Upload /page.html atomic", 0600},
      {false, 0640, "Upload /page.html direct", 0640},
      {true, -1, "Upload /page.html atomic", 0644},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Call + std::string(" ") + std::to_string(c.Mode));
    TMemoryRemote site;
    engine_.ConnectionFactory = site.Factory();
    profile_->AtomicUpload = c.Atomic;
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    TFileNode* node = AddUpload("", "page.html", "the new page, longer");
    if (c.Mode >= 0) {
      site.AddFile("/page.html", "old page", RemoteTime(8, 0), c.Mode);
      node->SetRemoteName("page.html");
      node->RemoteSize = 8;
      node->RemoteDate = RemoteTime(8, 0);
      node->RemoteMode = c.Mode;
    }

    engine_.ExecuteActions(faNoAction, true);

    EXPECT_THAT(Results(), ElementsAre("OK"));
    EXPECT_THAT(site.CallsOf("Upload"), ElementsAre(c.Call));
    EXPECT_EQ(site.File("/page.html").Content, "the new page, longer");
    EXPECT_EQ(site.File("/page.html").Mode, c.FinalMode);
  }
}

// One connection serves the whole run: what it learns of the server holds for every file.
TEST_F(ActionRunTest, OneConnectionServesTheWholeRun) {
  profile_->AtomicUpload = true;
  for (const std::string name : {"a.cfg", "b.cfg", "c.txt"})
    AddUpload("", name, "new " + name);
  AddRemote("/news.txt", "news");
  Add("", "news.txt", faSuck, 0, 4);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(Results(), ElementsAre("OK", "OK", "OK", "OK"));
  EXPECT_EQ(site_.Connects, 1);
  EXPECT_THAT(site_.CallsOf("Disconnect"), ElementsAre("Disconnect polite"));
}

// A cancel during a transfer ends it: the site's file stays as it was, the run says it was
// cancelled, and the connection goes without a goodbye.
TEST_F(ActionRunTest, ACancelDuringAnUploadLeavesTheLiveFileAndEndsTheRun) {
  profile_->AtomicUpload = true;
  AddRemote("/page.html", "old page");
  TFileNode* node = AddUpload("", "page.html", "the new page");
  node->SetRemoteName("page.html");
  node->RemoteSize = 8;
  node->RemoteDate = RemoteTime(8, 0);
  AddUpload("", "later.txt", "later");
  site_.OnCall = [&](const std::string& call) {
    if (call.starts_with("Upload /page.html"))
      engine_.AbortRequested = true;
  };

  engine_.ExecuteActions(faNoAction, false);

  EXPECT_TRUE(engine_.LastRun.Aborted);
  EXPECT_EQ(engine_.LastRun.ErrorCount, 0);
  EXPECT_THAT(Results(), ElementsAre("Abgebrochen", ""));
  EXPECT_EQ(site_.File("/page.html").Content, "old page");
  EXPECT_FALSE(site_.HasFile("/later.txt"));
  EXPECT_THAT(site_.CallsOf("Disconnect"), ElementsAre("Disconnect"));
}

// A download that brings another byte count than the listing named fails; the engine asks
// for the listed size, and the old local file stays.
TEST_F(ActionRunTest, ADownloadOfTheWrongSizeFailsAndKeepsTheOldFile) {
  for (const std::string content : {"short", "longer than listed"}) {
    SCOPED_TRACE(content);
    engine_.FileList.Clear();
    engine_.FileList.LocalRoot = Local().string() + "/";
    engine_.FileList.RemoteRoot = "/";
    AddRemote("/data.txt", content);
    WriteFile(Local() / "data.txt", "the old");
    Add("", "data.txt", faSuck, 7, 9, RemoteTime(12, 0));

    engine_.ExecuteActions(faNoAction, false);

    EXPECT_THAT(Results(),
                ElementsAre("Die Gr\u00F6\u00DFe der Datei hat sich ge\u00E4ndert: /data.txt"));
    EXPECT_EQ(ReadFile(Local() / "data.txt"), "the old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Local()))
      names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("data.txt"));
  }
}

// Temporary copies that a broken-off run left behind go with the next run that connects.
TEST_F(ActionRunTest, LeftoverTemporaryUploadsAreDeletedByTheNextRun) {
  AddRemote("/sub/.quillmar-0123456789ab.part", "half");
  AddRemote("/news.txt", "news");
  engine_.LeftoverUploads = {"/sub/.quillmar-0123456789ab.part"};
  Add("", "news.txt", faSuck, 0, 4);

  engine_.ExecuteActions(faNoAction, true);

  EXPECT_THAT(site_.FilePaths(), ElementsAre("/news.txt"));
  EXPECT_TRUE(engine_.LeftoverUploads.empty());
  EXPECT_TRUE(host_.HasLogLine(llInfo,
                               "Tempor\u00E4re Datei eines abgebrochenen Uploads gel\u00F6scht: "
                               "/sub/.quillmar-0123456789ab.part"));
  EXPECT_THAT(Results(), ElementsAre("OK"));
}

}  // namespace
}  // namespace quillmar::testing
