// A listing, an upload and a download broken off by "Abbruch", by a server that stops
// answering and by a cut connection: each ends promptly, leaves the connection closed, and
// leaves the old file on either side as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "remote/local_file.h"
#include "remote/remote_error.h"
#include "sftp/sftp_connection.h"
#include "sftp/sftp_fixture.h"
#include "support/cut_proxy.h"
#include "support/temp_dir.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// Far more than the requests under way and the socket buffers hold.
constexpr std::size_t kLargeFile = std::size_t{32} << 20;
// Timeout given only to the silent-server cases. The error must come no sooner than this after the
// stall, and less than a second later.
constexpr milliseconds kInactivityLimit{1000};
// How long after the server went silent the interruption comes.
constexpr milliseconds kSilentBefore{200};

// The stream is a temporary, so it is flushed and closed before the function returns. Truncation
// replaces any earlier content.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each operation is combined with each kind of break, which gives the nine rows of the table
// below.
enum class TOperation { List, Upload, Download };
enum class TBreak { Cancel, Silence, Cut };

// One row: the operation, how it is broken off, and the error kind it must end with.
struct TCase {
  const char* Name;
  TOperation Operation;
  TBreak Break;
  TRemoteErrorKind Kind;
};

// Every connection of this suite goes through a proxy in front of the server, so a case can stall
// it or cut all of its links.
class SftpInterruptionTest : public TSshServerTest {
 protected:
  void SetUp() override {
    TSshServerTest::SetUp();
    if (!IsSkipped())
      proxy_ = std::make_unique<TCutProxy>(server_->Port());
  }

  // The connection only holds a pointer to cancel, so the flag must outlive it. In the loop the
  // flag is declared before the connection and is therefore destroyed after it.
  std::unique_ptr<TSftpConnection> Open(const std::atomic<bool>& cancel, milliseconds limit) {
    TSftpOptions options = server_->LoginOptions(proxy_->Port());
    options.Timeout = limit;
    options.Session.Cancel = &cancel;
    options.Session.Logger = &log_;
    auto connection = std::make_unique<TSftpConnection>(options);
    connection->Open();
    return connection;
  }

  std::unique_ptr<TCutProxy> proxy_;
  TTempDir local_{"quillmar-sftp-interrupt"};
};

TEST_P(SftpInterruptionTest, EndsPromptlyAndKeepsTheOldFilesOnBothSides) {
  const TCase cases[] = {
      {"list, cancel", TOperation::List, TBreak::Cancel, TRemoteErrorKind::Cancelled},
      {"list, silent server", TOperation::List, TBreak::Silence, TRemoteErrorKind::TimedOut},
      {"list, cut", TOperation::List, TBreak::Cut, TRemoteErrorKind::ConnectionLost},
      {"upload, cancel", TOperation::Upload, TBreak::Cancel, TRemoteErrorKind::Cancelled},
      {"upload, silent server", TOperation::Upload, TBreak::Silence, TRemoteErrorKind::TimedOut},
      {"upload, cut", TOperation::Upload, TBreak::Cut, TRemoteErrorKind::ConnectionLost},
      {"download, cancel", TOperation::Download, TBreak::Cancel, TRemoteErrorKind::Cancelled},
      {"download, silent server", TOperation::Download, TBreak::Silence,
       TRemoteErrorKind::TimedOut},
      {"download, cut", TOperation::Download, TBreak::Cut, TRemoteErrorKind::ConnectionLost},
  };
  const fs::path source = local_.path() / "quelle.bin";
  // Large enough that a transfer is still running when the stall begins.
  WriteText(source, std::string(kLargeFile, 'n'));
  const fs::path local_old = local_.path() / "alt.bin";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Written again in every round, so each case starts from known old content on both sides.
    WriteText(root_ / "alt.bin", "alte Fassung auf dem Server");
    WriteText(root_ / "gross.bin", std::string(kLargeFile, 'g'));
    WriteText(local_old, "alte lokale Fassung");
    std::atomic<bool> cancel{false};
    // The other cases get 30 seconds, so a timeout cannot fire before the cancel or the cut does.
    const milliseconds limit = c.Break == TBreak::Silence ? kInactivityLimit : milliseconds(30000);
    std::unique_ptr<TSftpConnection> connection = Open(cancel, limit);

    // The server goes silent; a moment later the interruption comes.
    std::atomic<bool> triggered{false};
    Clock::time_point silent_at{};
    std::thread interrupter;
    // Acts only on its first call. A listing calls it before the request, a transfer from its
    // first progress report. It stalls the proxy, stamps the time and starts a thread that, after
    // kSilentBefore, sets the cancel flag or cuts the links. For Silence the thread does nothing,
    // and the inactivity limit ends the operation.
    const auto trigger = [&] {
      if (triggered.exchange(true))
        return;
      proxy_->Stall(true);
      silent_at = Clock::now();
      interrupter = std::thread([&] {
        std::this_thread::sleep_for(kSilentBefore);
        if (c.Break == TBreak::Cancel)
          cancel = true;
        else if (c.Break == TBreak::Cut)
          proxy_->CutAll();
      });
    };
    // Reports of zero bytes are ignored, so the break comes only after data has moved.
    connection->SetProgress([&](std::int64_t bytes) {
      if (bytes > 0)
        trigger();
    });
    try {
      switch (c.Operation) {
        case TOperation::List:
          trigger();
          connection->ListDir(home_);
          break;
        case TOperation::Upload: {
          TUploadJob job;
          job.LocalPath = source.string();
          job.RemoteDir = home_;
          job.Name = "alt.bin";
          // Marks the upload as replacing the existing alt.bin, whose old content the test checks
          // after the break.
          job.Exists = true;
          job.Mode = 0644;
          connection->Upload(job);
          break;
        }
        case TOperation::Download:
          // Downloads over local_old, so a break must not leave it half written.
          connection->Download(home_ + "gross.bin", local_old.string(), kLargeFile);
          break;
      }
      // Reached only when the operation returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const ERemoteError& error) {
      EXPECT_EQ(error.Kind(), c.Kind) << error.what();
      EXPECT_FALSE(error.UserText().empty());
      if (c.Break == TBreak::Cut) {
        EXPECT_THAT(error.UserText(), HasSubstr("Verbindung"));
      }
    }
    const auto took = Clock::now() - silent_at;
    if (interrupter.joinable())
      interrupter.join();
    ASSERT_TRUE(triggered);
    // Cancel and cut come 200 ms after the stall; silence must be detected at the limit. In both
    // cases the error must follow within one second.
    const milliseconds expected = c.Break == TBreak::Silence ? kInactivityLimit : kSilentBefore;
    EXPECT_GE(took, expected);
    EXPECT_LT(took, expected + milliseconds(1000));
    EXPECT_FALSE(connection->Connected());
    connection.reset();
    // Unstalled only after the connection is gone, so the next case's connection passes through
    // again.
    proxy_->Stall(false);

    EXPECT_EQ(ReadWholeFile(root_ / "alt.bin"), "alte Fassung auf dem Server");
    EXPECT_EQ(ReadWholeFile(local_old), "alte lokale Fassung");
    // Only the program's own temporary names may stay behind on the server, never locally.
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      // The server may keep names that IsTemporaryName accepts; the local directory may keep
      // nothing beyond its two files.
      EXPECT_TRUE(name == "alt.bin" || name == "gross.bin" || IsTemporaryName(name)) << name;
    }
    for (const auto& entry : fs::directory_iterator(local_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "quelle.bin" || name == "alt.bin") << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpInterruptionTest,
                         ::testing::Values(TSshServerKind::Sshd, TSshServerKind::Asyncssh),
                         SshServerName);

}  // namespace
}  // namespace quillmar::testing
