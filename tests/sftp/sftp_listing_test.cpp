// Listings of what servers really hold and of what a hostile one claims: link loops, absurd
// replies, and times beyond the 32 bits SFTP carries.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_fixture.h"
#include "support/asyncssh_server.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Replaces the file's whole content in binary mode; the temporary stream closes before the
// function returns.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets both access and modification time to the given whole second. A failing ASSERT ends only
// this helper, not the test.
void SetModified(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Whole-second modification time. If stat fails, the test is marked failed and the zeroed struct
// yields 0.
std::int64_t ModifiedOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtime;
}

// All logged lines in one string, each ending with a newline, so HasSubstr can search the whole
// log.
std::string Joined(const TRecordingLogger& log) {
  std::string text;
  for (const std::string& line : log.Lines())
    text += line + "\n";
  return text;
}

// Options for a standalone asyncssh server. Its host key is pinned and the agent is off, so only
// the password is tried.
TSftpOptions AsyncsshOptions(const TAsyncsshServer& server, TRecordingLogger& log) {
  TSftpOptions options;
  options.Server = "127.0.0.1:" + std::to_string(server.Port());
  options.User = server.User();
  options.Password = server.Password();
  options.PinnedHostKey = server.HostKeyFingerprint();
  options.UseAgent = false;
  options.Timeout = std::chrono::seconds(20);
  options.Session.Logger = &log;
  return options;
}

class SftpListingTest : public TSftpConnectedTest {
 protected:
  // Walks the tree as a comparison does, directory by directory; the directories listed and
  // those refused, relative to the home directory.
  void Walk(const std::string& rel, std::set<std::string>& listed, std::set<std::string>& refused,
            int depth = 0) {
    // Stops a walk that never ends when a loop is not refused. The fatal assertion returns from
    // this call only.
    ASSERT_LT(depth, 20) << "no end below " << rel;
    TRemoteListing listing;
    try {
      // A refused listing must be the loop refusal. The directory is recorded and its subtree is
      // not walked.
      listing = connection_->ListDir(home_ + rel);
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), TRemoteErrorKind::Refused) << error.what();
      EXPECT_THAT(error.UserText(), HasSubstr("Schleife"));
      refused.insert(rel);
      return;
    }
    listed.insert(rel);
    for (const TRemoteEntry& entry : listing.Entries) {
      // Descends into every entry reported as a directory, links to directories included.
      if (entry.IsDir)
        Walk(rel + entry.Name + "/", listed, refused, depth + 1);
    }
  }

  TTempDir local_{"quillmar-sftp-listing"};
};

// hoch leads two levels up to the root and selbst to the root itself, so both lead back to a
// directory above them on the path.
TEST_P(SftpListingTest, ALinkLoopIsCutWhereItLeadsBack) {
  fs::create_directories(root_ / "a" / "b");
  fs::create_symlink("../..", root_ / "a" / "b" / "hoch");
  fs::create_symlink(".", root_ / "selbst");
  // Two directories that link to each other: neither is a parent of the other.
  fs::create_directories(root_ / "x");
  fs::create_directories(root_ / "y");
  fs::create_symlink("../y", root_ / "x" / "zu-y");
  fs::create_symlink("../x", root_ / "y" / "zu-x");
  WriteText(root_ / "x" / "datei.txt", "x");

  std::set<std::string> listed;
  std::set<std::string> refused;
  Walk("", listed, refused);

  // A link is listed when its target is not on the path walked to it. x/zu-y is listed because y
  // is not above x, and x/zu-y/zu-x is refused because it reaches x again.
  EXPECT_EQ(listed, (std::set<std::string>{"", "a/", "a/b/", "x/", "x/zu-y/", "y/", "y/zu-x/"}));
  EXPECT_EQ(refused,
            (std::set<std::string>{"a/b/hoch/", "selbst/", "x/zu-y/zu-x/", "y/zu-x/zu-y/"}));
  // Refusing a loop does not close the connection.
  EXPECT_TRUE(connection_->Connected());
  EXPECT_THAT(Joined(log_), HasSubstr("Schleife"));
}

TEST_P(SftpListingTest, TimesBeyondThe32BitsOfSftp) {
  // After 2038 the time no longer fits a signed 32-bit number, but SFTP's is unsigned.
  constexpr std::int64_t k2040 = 2209032000;  // 2040-01-01 12:00:00 UTC
  WriteText(root_ / "spaet.txt", "spaet");
  SetModified(root_ / "spaet.txt", k2040);
  const TRemoteListing listing = connection_->ListDir(home_);
  ASSERT_EQ(listing.Entries.size(), 1u);
  // Time is counted in days: Unix seconds divided by 86400, plus 25569. The tolerance of 0.1 s is
  // expressed in days.
  EXPECT_NEAR(listing.Entries[0].Time, k2040 / 86400.0 + 25569.0, 0.1 / 86400);
  const fs::path copy = local_.path() / "spaet.txt";
  // The download carries the remote modification time over to the local copy.
  connection_->Download(home_ + "spaet.txt", copy.string(), 5);
  EXPECT_EQ(ModifiedOf(copy), k2040);

  // A local time SFTP cannot carry is refused, never set wrapped round to another one; an
  // upload of such a file still arrives.
  struct TCase {
    const char* Name;
    std::int64_t Time;
  };
  // One time above the unsigned 32-bit range and one below zero.
  const TCase cases[] = {
      {"after 2106", (std::int64_t{1} << 32) + 86400},
      {"before 1970", -86400},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set again before each attempt, so a wrapped time written by SetTime would show in the check
    // below.
    SetModified(root_ / "spaet.txt", k2040);
    try {
      connection_->SetTime(home_ + "spaet.txt", UnixToLocalDateTime(c.Time));
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), TRemoteErrorKind::Refused);
      EXPECT_THAT(error.UserText(), HasSubstr("1970 bis 2106"));
    }
    EXPECT_EQ(ModifiedOf(root_ / "spaet.txt"), k2040);
    EXPECT_TRUE(connection_->Connected());

    const fs::path source = local_.path() / "zeitlos.txt";
    WriteText(source, c.Name);
    // The local file gets the time SFTP cannot carry.
    SetModified(source, c.Time);
    TUploadJob job;
    job.LocalPath = source.string();
    job.RemoteDir = home_;
    job.Name = "zeitlos.txt";
    connection_->Upload(job);
    EXPECT_EQ(ReadWholeFile(root_ / "zeitlos.txt"), c.Name);
    // The upload still arrives. Its remote time is about now, within a minute, rather than a
    // wrapped value.
    EXPECT_NEAR(ModifiedOf(root_ / "zeitlos.txt"),
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count(),
                60);
  }
}

TEST_P(SftpListingTest, AReplacedFileKeepsItsPermissionsAndTakesTheLocalTime) {
  constexpr std::int64_t kLocalTime = 1700000003;
  const fs::path source = local_.path() / "seite.html";
  WriteText(source, "neu");
  SetModified(source, kLocalTime);
  // The listing showed the old file's permissions, or (-1) did not show them.
  for (const int listed : {0640, -1}) {
    SCOPED_TRACE(listed);
    WriteText(root_ / "seite.html", "alt");
    fs::permissions(root_ / "seite.html", fs::perms(0640));
    TUploadJob job;
    job.LocalPath = source.string();
    job.RemoteDir = home_;
    job.Name = "seite.html";
    job.Exists = true;
    job.Mode = listed;
    connection_->Upload(job);

    EXPECT_EQ(ReadWholeFile(root_ / "seite.html"), "neu");
    // Both rounds must end with 0640, which comes from the replaced file and not from the job.
    EXPECT_EQ(static_cast<int>(fs::status(root_ / "seite.html").permissions()), 0640);
    const TRemoteListing listing = connection_->ListDir(home_);
    ASSERT_EQ(listing.Entries.size(), 1u);
    EXPECT_EQ(listing.Entries[0].Mode, 0640);
    // The new file takes the local file's time, not the time of the upload.
    EXPECT_NEAR(listing.Entries[0].Time, kLocalTime / 86400.0 + 25569.0, 0.1 / 86400);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpListingTest,
                         ::testing::Values(TSshServerKind::Sshd, TSshServerKind::Asyncssh),
                         SshServerName);

// Each case starts its own hostile asyncssh server. The names reply ends the connection; the
// endless listing is refused while the connection stays open.
TEST(SftpHostileListingTest, AbsurdRepliesEndInAGermanErrorNotInUnboundedMemory) {
  if (const std::string reason = TAsyncsshServer::SkipReason(); !reason.empty())
    GTEST_SKIP() << reason;
  struct TCase {
    const char* Mode;
    TRemoteErrorKind Kind;
    const char* Said;
    bool StaysConnected;
  };
  const TCase cases[] = {
      {"names", TRemoteErrorKind::ConnectionLost, "ung\u00FCltige SFTP-Antwort", false},
      {"endless", TRemoteErrorKind::Refused, "wird nicht gelistet", true},
  };
  // A fresh server, log and connection per case, so the first case's lost connection does not
  // affect the second.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    TAsyncsshServer::TOptions server_options;
    server_options.Hostile = c.Mode;
    TAsyncsshServer server(server_options);
    TRecordingLogger log;
    TSftpConnection connection(AsyncsshOptions(server, log));
    connection.Open();
    try {
      connection.ListDir("/www/");
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), c.Kind) << error.what();
      EXPECT_THAT(error.UserText(), HasSubstr(c.Said));
    }
    EXPECT_EQ(connection.Connected(), c.StaysConnected);
  }
}

}  // namespace
}  // namespace quillmar::testing
