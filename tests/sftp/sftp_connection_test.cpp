// What SFTP adds to the contract suite: links listed as their targets, exact times carried in
// both directions, and waits that end on a silent server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "remote/remote_error.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_fixture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kOddSecond = 1700000003;  // 2023-11-14 22:13:23 UTC

// Truncates and writes in binary mode so the file holds exactly the text.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets both access and modification times to a whole second. AT_SYMLINK_NOFOLLOW would change a
// link itself, not its target.
void SetModified(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// stat follows links and returns whole seconds.
std::int64_t ModifiedOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtime;
}

// Returns the first entry with exactly this name, or nullptr.
const TRemoteEntry* Find(const TRemoteListing& listing, const std::string& name) {
  for (const TRemoteEntry& entry : listing.Entries) {
    if (entry.Name == name)
      return &entry;
  }
  return nullptr;
}

// local_ is the client-side directory; files written under root_ show up in listings of home_.
class SftpConnectionTest : public TSftpConnectedTest {
 protected:
  TTempDir local_{"quillmar-sftp-local"};
};

// Links are listed with their target's type, size and time. A dangling link is left out, as are
// "." and "..".
TEST_P(SftpConnectionTest, ListsExactUtcTimesAndLinksAsTheirTargets) {
  WriteText(root_ / "ziel.txt", "123456789");
  fs::create_directory(root_ / "ordner");
  fs::create_symlink("ziel.txt", root_ / "link-auf-datei");
  fs::create_symlink("ordner", root_ / "link-auf-ordner");
  fs::create_symlink("gibt-es-nicht", root_ / "toter-link");
  SetModified(root_ / "ziel.txt", kOddSecond);

  const TRemoteListing listing = connection_->ListDir(home_);

  const TRemoteEntry* file = Find(listing, "ziel.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Grain, TTimeGrain::Second);
  EXPECT_TRUE(file->Utc);
  // The time is compared as a day count with fractional days, from the same seconds; the tolerance
  // of 0.1/86400 days is a tenth of a second.
  EXPECT_NEAR(file->Time, kOddSecond / 86400.0 + 25569.0, 0.1 / 86400);
  const TRemoteEntry* file_link = Find(listing, "link-auf-datei");
  ASSERT_NE(file_link, nullptr);
  EXPECT_FALSE(file_link->IsDir);
  EXPECT_EQ(file_link->Size, 9);
  EXPECT_EQ(file_link->Time, file->Time);
  const TRemoteEntry* dir_link = Find(listing, "link-auf-ordner");
  ASSERT_NE(dir_link, nullptr);
  EXPECT_TRUE(dir_link->IsDir);
  EXPECT_EQ(Find(listing, "toter-link"), nullptr);
  EXPECT_EQ(Find(listing, "."), nullptr);
  EXPECT_EQ(Find(listing, ".."), nullptr);
}

// An upload gives the remote file the local time and a download does the reverse, both to the
// exact second. SetTime then moves the remote time a minute back.
TEST_P(SftpConnectionTest, TransfersCarryTheFileTimeBothWays) {
  const fs::path source = local_.path() / "hoch.txt";
  WriteText(source, "hochgeladen");
  SetModified(source, kOddSecond);
  TUploadJob job;
  job.LocalPath = source.string();
  job.RemoteDir = home_;
  job.Name = "hoch.txt";
  connection_->Upload(job);
  EXPECT_EQ(ModifiedOf(root_ / "hoch.txt"), kOddSecond);

  WriteText(root_ / "runter.txt", "heruntergeladen");
  SetModified(root_ / "runter.txt", kOddSecond + 3600);
  const fs::path target = local_.path() / "runter.txt";
  connection_->Download(home_ + "runter.txt", target.string(), 15);
  EXPECT_EQ(ModifiedOf(target), kOddSecond + 3600);

  connection_->SetTime(home_ + "runter.txt", UnixToLocalDateTime(kOddSecond - 60));
  EXPECT_EQ(ModifiedOf(root_ / "runter.txt"), kOddSecond - 60);
}

// Each call on a missing name throws NotFound with non-empty user text and leaves the connection
// open. The failed download creates no local file.
TEST_P(SftpConnectionTest, MissingNamesAreNotFoundAndTheConnectionStays) {
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const fs::path target = local_.path() / "nie.txt";
  const TCase cases[] = {
      {"list", [&] { connection_->ListDir(home_ + "fehlt/"); }},
      {"download", [&] { connection_->Download(home_ + "fehlt.txt", target.string(), -1); }},
      {"delete", [&] { connection_->DeleteFile(home_ + "fehlt.txt"); }},
      {"rename", [&] { connection_->Rename(home_ + "fehlt.txt", home_ + "da.txt"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), TRemoteErrorKind::NotFound) << error.what();
      EXPECT_FALSE(error.UserText().empty());
    }
    EXPECT_TRUE(connection_->Connected());
  }
  EXPECT_FALSE(fs::exists(target));
}

// Runs every case in the suite against both server kinds.
INSTANTIATE_TEST_SUITE_P(Servers, SftpConnectionTest,
                         ::testing::Values(TSshServerKind::Sshd, TSshServerKind::Asyncssh),
                         SshServerName);

// A port that accepts connections and never says a word.
class TSilentServer {
 public:
  // Binding port 0 lets the system pick a free port, which getsockname reads back. Connections
  // finish in the listen backlog but are never accepted, so no data ever arrives.
  TSilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~TSilentServer() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Cancelling after 300 ms under a 30 s limit must end as Cancelled, while a 300 ms limit with no
// cancel must end as TimedOut. Both must end within 1 s and leave the connection closed.
TEST(SftpWaitTest, ASilentServerIsLeftByCancelOrTheInactivityLimit) {
  struct TCase {
    const char* Name;
    bool Cancel;
    TRemoteErrorKind Kind;
  };
  const TCase cases[] = {
      {"cancel", true, TRemoteErrorKind::Cancelled},
      {"inactivity limit", false, TRemoteErrorKind::TimedOut},
  };
  TSilentServer server;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> cancel{false};
    TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(server.Port());
    options.User = "niemand";
    options.Password = "x";
    options.UseAgent = false;
    options.Timeout = c.Cancel ? std::chrono::seconds(30) : std::chrono::milliseconds(300);
    options.Session.Cancel = &cancel;
    // Always sleeps 300 ms and sets the flag only in the cancel case; it is joined after Open has
    // returned.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (c.Cancel)
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    TSftpConnection connection(options);
    try {
      connection.Open();
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), c.Kind) << error.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_FALSE(connection.Connected());
  }
}

}  // namespace
}  // namespace quillmar::testing
