// The list type "Genau" against real servers: pyftpdlib lists with MLSD in UTC, to the second,
// also for files older than six months; vsftpd offers no machine listing and gets the message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/sync_rig.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"
#include "support/pyftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Read once when the test binary starts, so every test here shares the same "now" in whole seconds
// since the epoch.
const std::int64_t kNowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
// A whole minute two days ago, and one 400 days ago (the Unix listing shows its year only).
const std::int64_t kRecent = kNowSeconds / 60 * 60 - 2 * 86400;
// Dividing by 60 and multiplying back drops the seconds, so a now of 125 s gives 120 and kRecent
// lands on a minute boundary; kOld lies 400 days before that, beyond the six months after which a
// Unix listing shows the year only.
const std::int64_t kOld = kRecent - 400 * 86400;

// Runs under a time zone with daylight-saving time, so that a UTC time converted by the rules
// in force today instead of those of its own date would be an hour off for half the year.
class ExactListingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null when TZ is unset; saved_zone_ then stays empty and TearDown removes TZ
    // instead of restoring a value.
    if (const char* zone = std::getenv("TZ"))
      saved_zone_ = zone;
    // The last argument 1 overwrites any TZ already set.
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library re-read TZ; without it, local-time conversions would keep the zone
    // they loaded earlier.
    tzset();
  }
  void TearDown() override {
    if (saved_zone_)
      setenv("TZ", saved_zone_->c_str(), 1);
    else
      unsetenv("TZ");
    // Re-read the restored zone so later tests convert times as before.
    tzset();
  }

  // Each call starts a fresh server that reports its times in UTC.
  static std::unique_ptr<TPyftpdServer> StartPyftpd() {
    TPyftpdServer::TOptions options;
    options.UtcTimes = true;
    return std::make_unique<TPyftpdServer>(options);
  }

  // The proposals by display path, and the entries' time flags.
  static std::map<std::string, std::string> Proposals(const TSyncRig& rig) {
    // Keys are RelDir + Name, so a nested entry reads "sub/deep/old_equal.txt", like the test
    // paths.
    std::map<std::string, std::string> proposals;
    for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
      proposals[node->RelDir + node->Name] = ActionNames[node->Action];
      if (node->HasRemote()) {
        // EXPECT rather than ASSERT, so every offending entry is reported and the map is still
        // returned.
        EXPECT_TRUE(node->HasTime && node->ExactTime) << node->Name;
      }
    }
    return proposals;
  }

 private:
  std::optional<std::string> saved_zone_;
};

TEST_F(ExactListingServerTest, OldAndRecentFilesCompareToTheSecond) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  // Each mode gets its own server and rig, so nothing from the passive pass carries into the
  // active one.
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const std::unique_ptr<TPyftpdServer> server = StartPyftpd();
    TSyncRig rig(*server);
    rig.profile().ListType = kListTypeExact;
    rig.profile().PasvMode = passive;
    struct TFile {
      std::string path;
      std::int64_t local;
      std::int64_t remote;
      const char* proposal;
    };
    // "same size" and "SAME SIZE" both have nine bytes, so size never decides and only the times
    // do; 30 s newer on the remote side still leaves the file alone, while 30 s newer locally
    // uploads it.
    const std::vector<TFile> files = {
        {"old_equal.txt", kOld, kOld, "\u00B7"},
        {"old_local_30s_newer.txt", kOld + 30, kOld, "Pumpen"},
        {"old_remote_30s_newer.txt", kOld, kOld + 30, "\u00B7"},
        // Within one minute: the minute alone would call it in step.
        {"recent_local_40s_newer.txt", kRecent + 50, kRecent + 10, "Pumpen"},
        {"sub/deep/old_equal.txt", kOld + 7, kOld + 7, "\u00B7"},
    };
    std::map<std::string, std::string> expected;
    for (const TFile& f : files) {
      // Local and remote copies get the same path but their own times.
      PlaceFile(rig.Local() / f.path, "same size", f.local);
      PlaceFile(rig.Remote() / f.path, "SAME SIZE", f.remote);
      expected[f.path] = f.proposal;
    }
    // Called once, after every remote file is placed and before the first comparison.
    TSyncRig::GiveTreeToServer(rig.Remote());

    // With true the proposals are also carried out, which is why the remote text of the pumped
    // file is checked afterwards.
    rig.engine.RunComparison(true);

    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
    // Exactly one clock result, with no offset between the two sides.
    EXPECT_THAT(rig.host.TimeSlips, ElementsAre("L = R"));
    EXPECT_EQ(Proposals(rig), expected);
    EXPECT_EQ(FileText(rig.Remote() / "old_local_30s_newer.txt"), "same size");
    EXPECT_EQ(FileText(rig.Remote() / "old_equal.txt"), "SAME SIZE") << "not uploaded";

    // A second comparison without carrying out must find nothing: the upload left both sides in
    // step to the second.
    rig.engine.RunComparison(false);
    ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
    EXPECT_EQ(rig.engine.LastComparison.Actions, 0);
    // The protocol and server log are printed only when something failed.
    if (HasFailure())
      std::cout << "--- protocol\n" << rig.Protocol() << "--- server\n" << server->LogText();
  }
}

// Every row of the decision table, carried out by "Vollautomatik", and nothing left after.
TEST_F(ExactListingServerTest, TheDecisionTableComesOutRightAndASecondComparisonFindsNothing) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  // One hour before kRecent, far enough apart that even a listing to the minute would order the
  // two.
  const std::int64_t older = kRecent - 3600;
  struct TCase {
    std::string path;
    std::optional<std::string> local;
    std::int64_t local_time;
    std::optional<std::string> remote;
    std::int64_t remote_time;
    TFileAction proposal;
  };
  // An empty optional means no file on that side; an empty string still places a zero-byte file,
  // as in "empty_remote.dat".
  const std::optional<std::string> absent;
  // Same size with the remote side newer leaves both files alone; same time but different contents
  // uploads; an empty local file at the same time downloads; the name with a blank and a semicolon
  // is 4 s newer locally and goes up.
  const std::vector<TCase> cases = {
      {"only_local.txt", "local only", kRecent, absent, 0, faPump},
      {"new/deep/nested.txt", "nested", kRecent, absent, 0, faPump},
      {"empty_remote.dat", absent, 0, "", kRecent, faNoAction},
      {"only_remote.txt", absent, 0, "remote only", kRecent, faSuck},
      {"rdir/sub/deep.txt", absent, 0, "deep remote", kRecent, faSuck},
      {"same.txt", "identical", kRecent, "identical", kRecent, faNoAction},
      {"remote_newer_same_size.txt", "aaaa", older, "bbbb", kRecent, faNoAction},
      {"local_later_same_size.txt", "cccc", kRecent, "dddd", older, faPump},
      {"local_later_bigger.txt", "longer local", kRecent, "short", older, faPump},
      {"remote_later_bigger.txt", "short", older, "longer remote", kRecent, faSuck},
      {"equal_dates_differ.txt", "local wins", kRecent, "remote", kRecent, faPump},
      {"zero_local_equal_date.txt", "", kRecent, "remote content", kRecent, faSuck},
      {"name with blank; semicolon.txt", "xx", kRecent + 4, "xx", kRecent, faPump},
  };
  const std::unique_ptr<TPyftpdServer> server = StartPyftpd();
  TSyncRig rig(*server);
  rig.profile().ListType = kListTypeExact;
  rig.profile().PasvMode = true;
  std::map<std::string, std::string> expected_local, expected_remote, expected_proposals;
  for (const TCase& c : cases) {
    if (c.local)
      PlaceFile(rig.Local() / c.path, *c.local, c.local_time);
    if (c.remote)
      PlaceFile(rig.Remote() / c.path, *c.remote, c.remote_time);
    expected_proposals[c.path] = ActionNames[c.proposal];
    // The expected trees follow from the proposal: pumping copies the local text up, sucking
    // copies the remote text down, and any other action keeps both sides, e.g. "aaaa" and "bbbb"
    // stay.
    std::optional<std::string> local = c.local, remote = c.remote;
    if (c.proposal == faPump)
      remote = local;
    if (c.proposal == faSuck)
      local = remote;
    if (local)
      expected_local[c.path] = *local;
    if (remote)
      expected_remote[c.path] = *remote;
  }
  TSyncRig::GiveTreeToServer(rig.Remote());

  rig.engine.RunComparison(true);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
  EXPECT_EQ(Proposals(rig), expected_proposals);
  EXPECT_EQ(TreeContents(rig.Local()), expected_local);
  EXPECT_EQ(TreeContents(rig.Remote()), expected_remote);
  // A downloaded file takes the remote time to the second, not the time of the download.
  EXPECT_EQ(FileMtime(rig.Local() / "only_remote.txt"), kRecent) << "the remote date, exactly";
  // No message box may have been shown during the run.
  EXPECT_THAT(rig.host.Boxes, IsEmpty());

  rig.engine.RunComparison(false);
  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.Protocol();
  // Collect each remaining proposal with its action and path, so a failure names them all.
  std::vector<std::string> proposed;
  for (const TFileNode* node : rig.engine.FileList.FileNodes()) {
    if (node->Action != faNoAction)
      proposed.push_back(std::string(ActionNames[node->Action]) + " " + node->RelDir + node->Name);
  }
  EXPECT_THAT(proposed, IsEmpty());
  if (HasFailure())
    std::cout << "--- protocol\n" << rig.Protocol() << "--- server\n" << server->LogText();
}

TEST_F(ExactListingServerTest, VsftpdOffersNoMachineListingAndSaysSo) {
  const std::string reason = ServerSkipReason(TServerKind::Vsftpd);
  if (!reason.empty())
    GTEST_SKIP() << reason;
  const std::unique_ptr<TTestFtpServer> server = StartServer(TServerKind::Vsftpd);
  TSyncRig rig(*server);
  rig.profile().ListType = kListTypeExact;
  // Only a local file exists; the list type is refused before anything is listed.
  PlaceFile(rig.Local() / "a.txt", "local", kRecent);

  // false, so nothing would be carried out even if the comparison got that far.
  rig.engine.RunComparison(false);

  const std::string message =
      "Der Server bietet keine Maschinenlistung (MLST/MLSD) an; die Listung \u201EGenau\u201C ist "
      "mit ihm nicht m\u00F6glich. Bitte w\u00E4hlen Sie im Profil die Listung "
      "\u201EKonservativ\u201C, \u201ENormal\u201C oder \u201ESchnell\u201C.";
  EXPECT_TRUE(rig.engine.LastComparison.Failed);
  EXPECT_EQ(rig.engine.LastComparison.Error, message);
  ASSERT_EQ(rig.host.Boxes.size(), 1u);
  // The box wraps the same message behind the connection heading.
  EXPECT_EQ(rig.host.Boxes[0].Text,
            "Kann Verbindung zum FTP-Server nicht aufbauen.\r\n\r\nMeldung: " + message);
  EXPECT_TRUE(rig.host.HasLogLine(llError, message));
  EXPECT_EQ(rig.engine.FileList.Count, 0);
  // The remote tree stays empty, so no file written during the comparison remains on the server.
  EXPECT_TRUE(TreeContents(rig.Remote()).empty()) << "no test file was left behind";
}

}  // namespace
}  // namespace quillmar::testing
