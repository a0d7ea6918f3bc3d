// An upload announced with ExpectNext is opened with the end of the upload before it: the next
// Upload of that job writes into the file opened ahead, and whatever else follows (another
// transfer, the disconnect, a cancel) leaves no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "remote/remote_error.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_fixture.h"
#include "support/cut_proxy.h"
#include "support/temp_dir.h"
#include "support/upload_jobs.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kOddSecond = 1700000003;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat StatOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The temporary files in a directory of the server.
std::vector<fs::path> Temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".quillmar-", 0) == 0)
      found.push_back(entry.path());
  }
  return found;
}

class SftpPreparedUploadTest : public TSshServerTest {
 public:
  // The cases' steps reach them from outside.
  using TSshServerTest::home_;
  void SetUp() override {
    TSshServerTest::SetUp();
    if (!IsSkipped())
      connection_ = Connect(0);
  }

  // A connection, straight or through a relay that delays each direction by `delay`.
  std::unique_ptr<TSftpConnection> Connect(int delay_ms) {
    const int port = server_->Port();
    if (delay_ms > 0)
      relay_ = std::make_unique<TCutProxy>(port, std::chrono::milliseconds(delay_ms));
    TSftpOptions options = server_->LoginOptions(delay_ms > 0 ? relay_->Port() : port);
    options.Session.Logger = &log_;
    options.Session.Cancel = &cancel_;
    options.Timeout = std::chrono::seconds(20);
    auto connection = std::make_unique<TSftpConnection>(options);
    connection->Open();
    return connection;
  }

  // An atomic upload of a local file with that content into the server's root.
  TUploadJob Job(const std::string& name, const std::string& content) {
    return WrittenUploadJob(local_.path(), home_, name, content);
  }

  std::unique_ptr<TCutProxy> relay_;
  std::atomic<bool> cancel_{false};
  TTempDir local_{"quillmar-sftp-prepared"};
  std::unique_ptr<TSftpConnection> connection_;
};

// The file opened ahead is the one the next upload fills and renames: same inode. The file it
// replaces keeps its permissions and the new one gets the local time, as without the hint.
TEST_P(SftpPreparedUploadTest, TheNextUploadWritesIntoTheFileOpenedAhead) {
  WriteText(root_ / "b.txt", "old");
  fs::permissions(root_ / "b.txt", fs::perms(0640));
  const TUploadJob a = Job("a.txt", "first");
  TUploadJob b = Job("b.txt", "second");
  b.Exists = true;
  const timespec times[2] = {{kOddSecond, 0}, {kOddSecond, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.LocalPath.c_str(), times, 0), 0);

  connection_->ExpectNext(NextUploadOf(b));
  connection_->Upload(a);

  const std::vector<fs::path> opened = Temporaries(root_);
  ASSERT_EQ(opened.size(), 1u);
  const ino_t inode = StatOf(opened.front()).st_ino;
  EXPECT_EQ(ReadText(root_ / "b.txt"), "old") << "the live file is not touched ahead";

  connection_->ExpectNext(TNextTransfer{});
  connection_->Upload(b);

  EXPECT_EQ(ReadText(root_ / "a.txt"), "first");
  EXPECT_EQ(ReadText(root_ / "b.txt"), "second");
  const struct stat placed = StatOf(root_ / "b.txt");
  EXPECT_EQ(placed.st_ino, inode);
  EXPECT_EQ(placed.st_mode & 07777, 0640u);
  EXPECT_EQ(placed.st_mtime, kOddSecond);
  EXPECT_TRUE(Temporaries(root_).empty());
}

// Whatever comes instead of the announced upload, its file opened ahead is gone, the real files
// are as they should be, and a live file announced for an upload in place is never touched.
TEST_P(SftpPreparedUploadTest, WhatWasOpenedAheadIsRemovedWhenTheUploadDoesNotCome) {
  struct TCase {
    const char* name;
    bool in_place;
    std::function<void(SftpPreparedUploadTest&)> then;
  };
  const TCase cases[] = {
      {"another upload", false,
       [](SftpPreparedUploadTest& t) { t.connection_->Upload(t.Job("c.txt", "other")); }},
      {"a download", false,
       [](SftpPreparedUploadTest& t) {
         t.connection_->Download(t.home_ + "a.txt", (t.local_.path() / "back.txt").string(), -1);
       }},
      {"the disconnect", false, [](SftpPreparedUploadTest& t) { t.connection_->Disconnect(true); }},
      {"the cancel, then the disconnect", false,
       [](SftpPreparedUploadTest& t) {
         t.cancel_ = true;
         t.connection_->Disconnect(false);
       }},
      {"an upload in place announced", true,
       [](SftpPreparedUploadTest& t) { t.connection_->Disconnect(true); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(root_))
      fs::remove_all(entry.path());
    cancel_ = false;
    connection_ = Connect(0);
    WriteText(root_ / "b.txt", "live");
    TUploadJob b = Job("b.txt", "new");
    b.Exists = true;
    b.Atomic = !c.in_place;

    connection_->ExpectNext(NextUploadOf(b));
    connection_->Upload(Job("a.txt", "first"));
    c.then(*this);

    EXPECT_TRUE(Temporaries(root_).empty());
    EXPECT_EQ(ReadText(root_ / "a.txt"), "first");
    EXPECT_EQ(ReadText(root_ / "b.txt"), "live");
  }
}

// A cancel while the upload before it finishes removes both temporary files, within the time a
// cancelled upload's clean-up gets.
TEST_P(SftpPreparedUploadTest, ACancelLeavesNeitherTemporaryFile) {
  connection_ = Connect(20);
  const TUploadJob a = Job("a.bin", std::string(256 * 1024, 'a'));
  connection_->SetProgress([&](std::int64_t bytes) {
    // The last write is answered: the close and the next open are on their way.
    if (bytes == 256 * 1024)
      cancel_ = true;
  });
  connection_->ExpectNext(NextUploadOf(Job("b.txt", "next")));
  const auto start = std::chrono::steady_clock::now();

  try {
    connection_->Upload(a);
    ADD_FAILURE() << "the upload was not cancelled";
  } catch (const ERemoteError& error) {
    EXPECT_EQ(error.Kind(), TRemoteErrorKind::Cancelled);
  }

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(Temporaries(root_).empty());
  EXPECT_FALSE(fs::exists(root_ / "a.bin"));
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpPreparedUploadTest,
                         ::testing::Values(TSshServerKind::Sshd, TSshServerKind::Asyncssh),
                         SshServerName);

}  // namespace
}  // namespace quillmar::testing
