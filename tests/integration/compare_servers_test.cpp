// The whole comparison against real servers: the clock comparison with a server clock that runs
// ahead, the listing types a server supports, matching and proposals, the login error.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "settings/home_profile.h"
#include "settings/profile.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"
#include "support/pyftpd_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "sync/engine.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Creates the parent directories, writes the content and sets access and modification time to
// mtime in whole seconds.
void WriteFile(const fs::path& path, const std::string& content, time_t mtime) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// vsftpd works as the unprivileged "ftp" user, which must be able to write the remote root.
void GiveToServer(const fs::path& root) {
  // Only a root process can change owners. Otherwise, or without an "ftp" account, the tree stays
  // as it is.
  const passwd* ftp = geteuid() == 0 ? getpwnam("ftp") : nullptr;
  if (ftp == nullptr)
    return;
  chown(root.c_str(), ftp->pw_uid, ftp->pw_gid);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    chown(entry.path().c_str(), ftp->pw_uid, ftp->pw_gid);
}

// An engine on a recording host with a profile for `server`: the local root in a temporary
// directory, the remote root "site" in the server's writable home.
class TCompareRig {
 public:
  // The profile keeps its settings in an ini file in a temporary directory. The remote root avoids
  // a doubled slash: home "/" gives "/site", and "/srv" gives "/srv/site".
  explicit TCompareRig(const TTestFtpServer& server) : server_(server) {
    auto profile = std::make_unique<THomeProfile>("", ini_);
    profile->Name = "Vergleich";
    profile->FtpServer = server.host_port();
    profile->UserName = server.user();
    profile->Password = server.password();
    profile->LocalRoot = local_.path().string();
    profile->RemoteRoot = (server.remote_home() == "/" ? "" : server.remote_home()) + "/site";
    engine.SetProfile(std::move(profile));
    // Remote() is the same directory seen from the local file system, so tests can place files
    // there that the server will list.
    fs::create_directories(Remote());
  }
  THomeProfile& Profile() { return *engine.Profile(); }
  fs::path Local() const { return local_.path(); }
  fs::path Remote() const { return server_.local_home() / "site"; }
  // Linear search by relative path, RelDir followed by Name, as in "img/logo.png". Returns null
  // when the comparison made no entry for it.
  const TFileNode* Find(const std::string& path) const {
    for (const TFileNode* node : engine.FileList.FileNodes()) {
      if (node->RelDir + node->Name == path)
        return node;
    }
    return nullptr;
  }

  TRecordingHost host;
  // Members are built in declaration order, so host exists before the engine is given it.
  TSyncEngine engine{host};

 private:
  const TTestFtpServer& server_;
  TTempDir dir_{"quillmar-compare"};
  TTempDir local_{"quillmar-compare-local"};
  // dir_ is declared before ini_, so the directory exists when the ini file's path is formed.
  TProfile ini_{(dir_.path() / "Quillmar.ini").string()};
};

// A recent time, so that listings give the time of day and the offset applies.
time_t AnHourAgo() {
  // Rounds down to a whole minute and goes back an hour, so 10:37:25 becomes 09:37:00. A listing
  // that shows hours and minutes then carries the exact time.
  return time(nullptr) / 60 * 60 - 3600;
}

struct TSetup {
  TServerKind Kind;
  std::uint8_t ListType;
};

class CompareServersTest : public ::testing::TestWithParam<TSetup> {};

// Six files cover equal copies, names that differ only in case, a local-only file, a remote-only
// file, and a local copy ten minutes newer with other content.
TEST_P(CompareServersTest, MatchesBothTreesAndProposesOnlyWhatDiffers) {
  const std::string reason = ServerSkipReason(GetParam().Kind);
  if (!reason.empty())
    GTEST_SKIP() << reason;
  const auto server = StartServer(GetParam().Kind);
  TCompareRig rig(*server);
  rig.Profile().ListType = GetParam().ListType;
  rig.Profile().PasvMode = true;
  const time_t t = AnHourAgo();
  for (const char* path : {"index.html", "img/logo.png"}) {
    WriteFile(rig.Local() / path, "same", t);
    WriteFile(rig.Remote() / path, "same", t);
  }
  WriteFile(rig.Local() / "Readme.TXT", "local", t);
  // Same content under names that differ only in case: they match as one file, and RemoteName
  // keeps the server's spelling.
  WriteFile(rig.Remote() / "readme.txt", "local", t);
  WriteFile(rig.Local() / "img" / "new.png", "neu", t);
  WriteFile(rig.Remote() / "img" / "old.png", "alt", t);
  // t + 600 makes the local copy ten minutes newer than the remote one.
  WriteFile(rig.Local() / "edited.css", "changed", t + 600);
  WriteFile(rig.Remote() / "edited.css", "before", t);
  GiveToServer(rig.Remote());

  rig.engine.RunComparison(false);

  // The engine's log text is attached so that a failure shows what happened during the run.
  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.host.LogText();
  EXPECT_THAT(rig.host.Boxes, IsEmpty()) << rig.host.LogText();
  // Readme.TXT and readme.txt count once, so the six expected paths are the whole list.
  EXPECT_EQ(rig.engine.FileList.Count, 6) << rig.host.LogText();
  const struct {
    const char* Path;
    TFileAction Action;
  } expected[] = {{"index.html", faNoAction}, {"img/logo.png", faNoAction},
                  {"Readme.TXT", faNoAction}, {"img/new.png", faPump},
                  {"img/old.png", faSuck},    {"edited.css", faPump}};
  for (const auto& e : expected) {
    const TFileNode* node = rig.Find(e.Path);
    ASSERT_NE(node, nullptr) << e.Path << "\n" << rig.host.LogText();
    EXPECT_EQ(node->Action, e.Action) << e.Path << "\n" << rig.host.LogText();
  }
  EXPECT_EQ(rig.Find("Readme.TXT")->RemoteName(), "readme.txt");
  // The test file is gone again.
  EXPECT_FALSE(fs::exists(rig.Remote() / "timeslip.txt"));
}

// Each server kind is paired with the listing types it runs with; pyftpdlib runs only with the
// conservative type.
INSTANTIATE_TEST_SUITE_P(Servers, CompareServersTest,
                         // pyftpdlib takes no options together with a path.
                         ::testing::Values(TSetup{TServerKind::Pyftpd, kListTypeConservative},
                                           TSetup{TServerKind::Vsftpd, kListTypeConservative},
                                           TSetup{TServerKind::Vsftpd, kListTypeNormal},
                                           TSetup{TServerKind::Vsftpd, kListTypeFast},
                                           TSetup{TServerKind::Proftpd, kListTypeFast},
                                           TSetup{TServerKind::Proftpd, kListTypeExact},
                                           TSetup{TServerKind::PureFtpd, kListTypeNormal},
                                           TSetup{TServerKind::PureFtpd, kListTypeExact}),
                         [](const auto& info) {
                           // Each instance is named after its server kind followed by its listing
                           // type.
                           return ServerKindName(info.param.Kind) +
                                  ListTypeInfo(info.param.ListType).Name;
                         });

// The server lists times seven minutes late. The comparison measures this offset, reports it
// through TimeSlips and moves the remote dates back, so the one identical file counts as in step.
TEST(CompareServerClock, AServerClockAheadIsMeasuredAndTakenOut) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TPyftpdServer::TOptions options;
  options.ListShiftMinutes = 7;
  TPyftpdServer server(options);
  TCompareRig rig(server);
  rig.Profile().ListType = kListTypeConservative;
  const time_t t = AnHourAgo();
  WriteFile(rig.Local() / "page.html", "1234", t);
  WriteFile(rig.Remote() / "page.html", "1234", t);

  rig.engine.RunComparison(false);

  ASSERT_TRUE(rig.engine.LastComparison.Completed) << rig.host.LogText();
  ASSERT_FALSE(rig.host.TimeSlips.empty());
  EXPECT_EQ(rig.host.TimeSlips.back(), "L = R\u20137 min");
  // Listed seven minutes late, moved back onto the local clock: in step.
  ASSERT_EQ(rig.engine.FileList.Count, 1);
  const TFileNode* page = rig.engine.FileList.FirstNode();
  // Dates are in days, so multiplying by 1440 gives minutes; the two sides must agree within one
  // minute.
  EXPECT_NEAR((page->RemoteDate - page->LocalDate) * 1440.0, 0.0, 1.0) << rig.host.LogText();
  EXPECT_EQ(page->Action, faNoAction);
  ASSERT_EQ(rig.host.Boxes.size(), 1u);
  EXPECT_EQ(rig.host.Boxes[0].Text, "Alle Dateien sind synchron.");
}

// A wrong password ends the comparison with exactly one message box quoting the server's refusal,
// an empty list and an engine that is no longer busy.
TEST(CompareServerLogin, AWrongPasswordShowsTheServersRefusal) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TPyftpdServer server;
  TCompareRig rig(server);
  rig.Profile().Password = server.wrong_password();
  WriteFile(rig.Local() / "page.html", "1234", AnHourAgo());

  rig.engine.RunComparison(false);

  ASSERT_EQ(rig.host.Boxes.size(), 1u);
  EXPECT_EQ(rig.host.Boxes[0].Text,
            "Kann Verbindung zum FTP-Server nicht aufbauen.\r\n\r\nMeldung: Anmeldung abgelehnt: "
            "Benutzername oder Passwort falsch.");
  EXPECT_EQ(rig.engine.FileList.Count, 0);
  EXPECT_FALSE(rig.engine.Busy());
}

}  // namespace
}  // namespace quillmar::testing
