// One set of cases for every implementation of TRemoteConnection, run against each server the
// implementation must work with. A new implementation adds its rows to kImplementations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract_site.h"
#include "ftp/blocking.h"
#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "support/temp_dir.h"
#include "support/upload_jobs.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;
using ::testing::StartsWith;

// Rows come in a fixed order: FTP, then SFTP, then memory. Each source vector is a temporary, so
// its rows can be moved out.
std::vector<TContractImplementation> AllImplementations() {
  std::vector<TContractImplementation> rows = FtpImplementations();
  for (TContractImplementation& row : SftpImplementations())
    rows.push_back(std::move(row));
  for (TContractImplementation& row : MemoryImplementations())
    rows.push_back(std::move(row));
  return rows;
}

// Each row's name becomes the test instance name, so row names must be unique and must use only
// characters gtest accepts in a name.
std::string RowName(const ::testing::TestParamInfo<TContractImplementation>& info) {
  return info.param.Name;
}

std::string RandomBytes(std::size_t size) {
  // Seeding with the size makes the content repeatable. The same size gives the same bytes on
  // every run, so a failure can be reproduced.
  std::mt19937_64 generator(size);
  std::string bytes(size, '\0');
  // Each 64-bit draw is cut down to its low byte.
  for (char& c : bytes)
    c = static_cast<char>(generator());
  return bytes;
}

std::string ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteLocal(const fs::path& path, const std::string& bytes) {
  // Truncates first, so a shorter content fully replaces a longer file already there.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Returns the first entry with that exact name, or nullptr when there is none. The pointer points
// into the listing and is only valid while that listing lives.
const TRemoteEntry* Find(const TRemoteListing& listing, const std::string& name) {
  for (const TRemoteEntry& entry : listing.Entries) {
    if (entry.Name == name)
      return &entry;
  }
  return nullptr;
}

// Whether a name is one of the program's own temporary copies.
bool IsTemporary(const std::string& name) {
  // Both parts must match: the program's marker somewhere in the name, and the .part ending. A
  // user's own file ending in .part does not count.
  return name.find("quillmar-") != std::string::npos && name.ends_with(".part");
}

class RemoteContractTest : public ::testing::TestWithParam<TContractImplementation> {
 protected:
  // The skip check comes before Start, so a row whose server is unavailable starts nothing. The
  // connection shares the fixture's logger and cancel token through the session.
  void SetUp() override {
    const std::string reason = GetParam().SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    site_ = GetParam().Start();
    session_.Logger = &log_;
    session_.Cancel = &cancel_;
    connection_ = site_->Open(session_);
  }

  // Disconnects first. The protocol lines and the server log are printed only for a failed test,
  // which keeps passing runs quiet.
  void TearDown() override {
    if (connection_)
      connection_->Disconnect(true);
    if (HasFailure()) {
      std::cout << "--- protocol\n";
      for (const std::string& line : log_.Lines())
        std::cout << line << "\n";
      if (site_)
        std::cout << "--- server log\n" << site_->Log() << std::endl;
    }
  }

  // Returns the kind of the ERemoteError that the call throws. A call that returns normally is
  // recorded as a test failure, and exceptions of any other type pass through.
  TRemoteErrorKind KindOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ERemoteError& error) {
      return error.Kind();
    }
    ADD_FAILURE() << "no error";
    return TRemoteErrorKind::Refused;
  }

  std::string Home() const { return site_->Home(); }

  // Sets the cancel token from another thread once the transfer has moved data; returns how
  // long the call took after that.
  std::chrono::milliseconds CancelDuringTransfer(const std::function<void()>& transfer,
                                                 TRemoteErrorKind& kind) {
    std::atomic<bool> moving{false};
    // Any progress report above zero bytes marks the transfer as moving data. Reports of zero
    // bytes do not count.
    connection_->SetProgress([&](std::int64_t bytes) {
      if (bytes > 0)
        moving = true;
    });
    std::chrono::steady_clock::time_point cancelled_at{};
    // Polls every 5 ms until data moves. It then waits another 100 ms so that the cancel lands in
    // the middle of the transfer, not at its start.
    std::thread canceller([&] {
      while (!moving)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancelled_at = std::chrono::steady_clock::now();
      cancel_ = true;
    });
    kind = KindOf(transfer);
    const auto ended = std::chrono::steady_clock::now();
    // Releases the canceller's loop if the transfer ended without any progress. Without this, join
    // would wait forever.
    moving = true;
    canceller.join();
    // The callback captures the local flag by reference, so it must be removed before this
    // function returns.
    connection_->SetProgress(nullptr);
    // Measured from the moment the token was set. If the transfer ended before the cancel, the
    // duration comes out negative.
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled_at);
  }

  // An upload of a local file with that content to the name in the home directory.
  TUploadJob Job(const std::string& name, const std::string& content, bool atomic = true) {
    TUploadJob job = WrittenUploadJob(local_.path(), site_->Home(), name, content);
    // Exists reflects the site at the time Job is called, so build the job before anything uploads
    // that name.
    job.Exists = site_->Get(name).has_value();
    job.Atomic = atomic;
    return job;
  }
  std::set<std::string> Names() const {
    // Compared as a set: order does not matter and duplicates collapse.
    const std::vector<std::string> names = site_->Names("");
    return {names.begin(), names.end()};
  }

  // Every wait of the test fails instead of hanging on a server that never answers.
  TBlockingDeadline deadline_{std::chrono::seconds(60)};
  std::unique_ptr<TContractSite> site_;
  TRecordingLogger log_;
  std::atomic<bool> cancel_{false};
  TSiteSession session_;
  std::unique_ptr<TRemoteConnection> connection_;
  TTempDir local_{"quillmar-contract"};
};

TEST_P(RemoteContractTest, ListsNamesSizesTimesDirectoriesAndPermissions) {
  site_->PutDir("liste");
  site_->Put("liste/Gr\u00FC\u00DFe an alle.txt", "12345", 0640);
  site_->PutDir("liste/Ordner mit Blank");
  site_->Put("liste/leer", "", 0644);
  // An hour ago: recent enough that every listing shows the time of day.
  const std::int64_t modified = static_cast<std::int64_t>(std::time(nullptr)) / 60 * 60 - 3600;
  site_->SetModified("liste/Gr\u00FC\u00DFe an alle.txt", modified);

  const TRemoteListing listing = connection_->ListDir(Home() + "liste/");

  EXPECT_TRUE(listing.Truncated.empty());
  EXPECT_TRUE(listing.UntimedDirs.empty());
  const TRemoteEntry* file = Find(listing, "Gr\u00FC\u00DFe an alle.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsDir);
  EXPECT_EQ(file->Size, 5);
  EXPECT_EQ(file->Mode, 0640);
  ASSERT_GE(file->Grain, TTimeGrain::Minute);
  // An entry flagged Utc is compared with the UTC day value of the Unix time. Any other entry is
  // compared with the local wall time the site stored.
  const TDateTime expected =
      file->Utc ? modified / 86400.0 + 25569.0 : UnixToLocalDateTime(modified);
  // 1/1440 of a day is one minute.
  EXPECT_NEAR(file->Time, expected, 1.0 / 1440) << "listed time off by minutes";
  // Section "" is the listed directory itself, not a subdirectory.
  EXPECT_EQ(listing.Sections.at(file->Section), "");

  const TRemoteEntry* dir = Find(listing, "Ordner mit Blank");
  ASSERT_NE(dir, nullptr);
  EXPECT_TRUE(dir->IsDir);
  const TRemoteEntry* empty = Find(listing, "leer");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size, 0);
}

TEST_P(RemoteContractTest, UploadsUnderATemporaryNameAndRenames) {
  const fs::path source = local_.path() / "quelle";
  WriteLocal(source, RandomBytes(300000));
  TUploadJob job;
  job.LocalPath = source.string();
  job.RemoteDir = Home();
  job.Name = "neu.tmp";
  // Atomic is false, so the content goes straight to neu.tmp and the rename is a separate call.
  job.Atomic = false;

  connection_->Upload(job);
  connection_->Rename(Home() + "neu.tmp", Home() + "Neue Datei \u00E4.txt");

  EXPECT_EQ(site_->Get("Neue Datei \u00E4.txt"), ReadLocal(source));
  EXPECT_FALSE(site_->Get("neu.tmp").has_value());
}

TEST_P(RemoteContractTest, AtomicUploadReplacesAFileAndKeepsItsMode) {
  site_->Put("seite.html", "alte Fassung", 0640);
  const fs::path source = local_.path() / "seite.html";
  WriteLocal(source, "neue Fassung, l\u00E4nger als die alte");
  TUploadJob job;
  job.LocalPath = source.string();
  job.RemoteDir = Home();
  job.Name = "seite.html";
  // Exists and Mode describe the remote file being replaced. The test then checks that the
  // replacement kept 0640 and left no temporary copy behind.
  job.Exists = true;
  job.Mode = 0640;

  connection_->Upload(job);

  EXPECT_EQ(site_->Get("seite.html"), ReadLocal(source));
  EXPECT_EQ(site_->ModeOf("seite.html"), 0640);
  EXPECT_THAT(site_->Names(""), Each(Not(::testing::Truly(IsTemporary))));
}

TEST_P(RemoteContractTest, DownloadsByteForByteAndRefusesAWrongSize) {
  const std::string bytes = RandomBytes(400000);
  site_->Put("daten.bin", bytes);
  const fs::path target = local_.path() / "daten.bin";

  connection_->Download(Home() + "daten.bin", target.string(), bytes.size());
  EXPECT_EQ(ReadLocal(target), bytes);

  WriteLocal(target, "lokale Fassung");
  // Asks for one byte more than the real size. The download must throw and leave the existing
  // local file untouched.
  EXPECT_THROW(connection_->Download(Home() + "daten.bin", target.string(), bytes.size() + 1),
               ERemoteError);
  EXPECT_EQ(ReadLocal(target), "lokale Fassung");
  // Only the target remains in the local directory, so no partial or temporary file was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_.path()), fs::directory_iterator()), 1);
}

TEST_P(RemoteContractTest, DeletesMakesDirectoriesAndSetsPermissions) {
  site_->Put("weg.txt", "x");
  connection_->DeleteFile(Home() + "weg.txt");
  EXPECT_FALSE(site_->Get("weg.txt").has_value());

  connection_->MakeDir(Home() + "Neuer Ordner \u00F6");
  EXPECT_TRUE(site_->IsDir("Neuer Ordner \u00F6"));

  site_->Put("rechte.txt", "x", 0644);
  // A site that cannot set permissions must refuse with Refused and still keep the connection
  // open.
  if (site_->SetsPermissions()) {
    connection_->SetPermissions(Home() + "rechte.txt", 0604);
    EXPECT_EQ(site_->ModeOf("rechte.txt"), 0604);
  } else {
    EXPECT_EQ(KindOf([&] { connection_->SetPermissions(Home() + "rechte.txt", 0604); }),
              TRemoteErrorKind::Refused);
    EXPECT_TRUE(connection_->Connected());
  }
}

TEST_P(RemoteContractTest, RefusedCommandLeavesTheConnectionUsable) {
  const TRemoteErrorKind kind = KindOf([&] { connection_->DeleteFile(Home() + "fehlt.txt"); });
  // Servers differ in how they report a missing file, so both kinds are accepted.
  EXPECT_THAT(kind, ::testing::AnyOf(TRemoteErrorKind::NotFound, TRemoteErrorKind::Refused));

  EXPECT_TRUE(connection_->Connected());
  site_->Put("da.txt", "x");
  EXPECT_NE(Find(connection_->ListDir(Home()), "da.txt"), nullptr);
}

TEST_P(RemoteContractTest, CutConnectionIsReportedAsLost) {
  site_->Put("da.txt", "x");
  // Breaks the connections from the server side. The next command must report ConnectionLost and
  // leave the connection marked as not connected.
  site_->CutConnections();
  EXPECT_EQ(KindOf([&] { connection_->ListDir(Home()); }), TRemoteErrorKind::ConnectionLost);
  EXPECT_FALSE(connection_->Connected());
}

TEST_P(RemoteContractTest, CancelEndsAnUploadWithinASecondAndLeavesNothing) {
  const fs::path source = local_.path() / "gross.bin";
  // The size comes from the site, large enough that the transfer is still running when the cancel
  // arrives.
  WriteLocal(source, std::string(site_->LongTransferSize(), 'u'));
  TUploadJob job;
  job.LocalPath = source.string();
  job.RemoteDir = Home();
  job.Name = "gross.bin";

  TRemoteErrorKind kind{};
  const auto took = CancelDuringTransfer([&] { connection_->Upload(job); }, kind);

  EXPECT_EQ(kind, TRemoteErrorKind::Cancelled);
  // Counted from the moment the token is set, so the cancel itself must take effect within a
  // second.
  EXPECT_LT(took.count(), 1000);
  EXPECT_FALSE(site_->Get("gross.bin").has_value());
  EXPECT_THAT(site_->Names(""), Each(Not(::testing::Truly(IsTemporary))));
}

TEST_P(RemoteContractTest, CancelEndsADownloadWithinASecondAndLeavesNothing) {
  site_->Put("gross.bin", std::string(site_->LongTransferSize(), 'd'));
  const fs::path target = local_.path() / "gross.bin";

  TRemoteErrorKind kind{};
  const auto took = CancelDuringTransfer(
      [&] { connection_->Download(Home() + "gross.bin", target.string(), -1); }, kind);

  EXPECT_EQ(kind, TRemoteErrorKind::Cancelled);
  EXPECT_LT(took.count(), 1000);
  // A cancelled download leaves nothing at all in the local directory, not even a partial file.
  EXPECT_TRUE(fs::is_empty(local_.path()));
}

// The hint of the next transfer: whatever a connection prepares for it, the announced upload
// gives its file, and one that does not come leaves nothing but the real files, with a live
// file never touched ahead.
TEST_P(RemoteContractTest, TheAnnouncedUploadGivesItsFile) {
  // b.txt already exists, so the Job for b marks it as Exists.
  site_->Put("b.txt", "old");
  const TUploadJob a = Job("a.txt", "first");
  const TUploadJob b = Job("b.txt", "second");

  // Announces the upload of b while a uploads. The empty TNextTransfer before b's own upload then
  // clears the announcement.
  connection_->ExpectNext(NextUploadOf(b));
  connection_->Upload(a);
  connection_->ExpectNext(TNextTransfer{});
  connection_->Upload(b);

  EXPECT_EQ(site_->Get("a.txt"), "first");
  EXPECT_EQ(site_->Get("b.txt"), "second");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt"}));
}

// An announced upload that does not come leaves the real files only; a live file announced
// for an upload in place keeps its content.
TEST_P(RemoteContractTest, AnAnnouncedUploadThatDoesNotComeLeavesNothing) {
  struct TCase {
    const char* name;
    bool atomic;
    bool other_upload;
  };
  const TCase cases[] = {
      {"another upload follows", true, true},
      {"the disconnect follows", true, false},
      {"an upload in place, the disconnect follows", false, false},
  };
  std::set<std::string> expected;
  int number = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The site is not reset between cases, so each case uses numbered names (a1, b1, a2 and so on)
    // and the expected set grows from case to case.
    const std::string n = std::to_string(++number);
    // The live file the announcement points at. Whatever the case does, it must still read "live"
    // afterwards.
    site_->Put("b" + n, "live");
    const TUploadJob a = Job("a" + n, "first");
    const TUploadJob b = Job("b" + n, "new", c.atomic);

    connection_->ExpectNext(NextUploadOf(b));
    connection_->Upload(a);
    // Either an unannounced upload or a disconnect follows, so the announced upload of b never
    // comes.
    if (c.other_upload)
      connection_->Upload(Job("c" + n, "other"));
    else
      connection_->Disconnect(true);

    EXPECT_EQ(site_->Get("a" + n), "first");
    EXPECT_EQ(site_->Get("b" + n), "live");
    expected.insert({"a" + n, "b" + n});
    if (c.other_upload) {
      EXPECT_EQ(site_->Get("c" + n), "other");
      expected.insert("c" + n);
    }
    EXPECT_EQ(Names(), expected);
    // Disconnects again, which for the two disconnect cases happens on an already closed
    // connection. A fresh connection is then opened for the next case.
    connection_->Disconnect(true);
    connection_ = site_->Open(session_);
  }
}

// Each row becomes one instance of every test, named by RowName.
INSTANTIATE_TEST_SUITE_P(Implementations, RemoteContractTest,
                         ::testing::ValuesIn(AllImplementations()), RowName);

}  // namespace
}  // namespace quillmar::testing
