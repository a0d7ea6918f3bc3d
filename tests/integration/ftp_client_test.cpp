// The FTP client against real servers: login, directory commands, listings and transfers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "container/link_list.h"
#include "ftp/channel_errors.h"
#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/listing_parser.h"
#include "integration/ftp_session.h"
#include "support/ftp_servers.h"
#include "support/temp_dir.h"
#include "util/date_time.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The server's path of `name` in its writable home.
std::string InHome(const TTestFtpServer& server, const std::string& name) {
  // Joining with "/" when the home is the root would give "//name", so that case adds only one
  // slash: home "/srv" and "made" give "/srv/made", home "/" gives "/made".
  return server.remote_home() == "/" ? "/" + name : server.remote_home() + "/" + name;
}

// A server of one kind with a logged-in session in its writable home.
template <typename Param>
class TServerFixture : public ::testing::TestWithParam<Param> {
 protected:
  // GTEST_SKIP returns only from this function, not from the caller's SetUp, so a caller that goes
  // on using ftp() must check IsSkipped first. After the login the session changes into the
  // writable home, the directory that tests compare CurrentDir against.
  void StartAndLogIn(TServerKind kind) {
    const std::string reason = ServerSkipReason(kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartServer(kind);
    session_.Login(*server_, server_->password());
    ftp().ChangeDir(server_->remote_home());
  }

  // Runs only for a failed test with a started server: it prints the client's protocol log and the
  // server's log together. A skipped test leaves server_ null and prints nothing.
  void TearDown() override {
    if (this->HasFailure() && server_) {
      std::cout << "--- protocol\n"
                << session_.Protocol() << "--- server log\n"
                << server_->LogText() << std::endl;
    }
  }

  TFtpSocket& ftp() { return *session_.ftp; }
  fs::path Home() const { return server_->local_home(); }

  // Members are destroyed in reverse order, so the session and the local directory go before the
  // server they talk to.
  std::unique_ptr<TTestFtpServer> server_;
  TFtpSession session_;
  TTempDir local_{"quillmar-local"};
};

class FtpCommandsTest : public TServerFixture<TServerKind> {
 protected:
  void SetUp() override { StartAndLogIn(GetParam()); }
};

TEST_P(FtpCommandsTest, LogsInAndNamesTheWorkingDirectory) {
  // After StartAndLogIn the working directory is the remote home; the absolute CWD to "/" must
  // then be reported exactly.
  EXPECT_EQ(ftp().CurrentDir(), server_->remote_home());
  ftp().ChangeDir("/");
  EXPECT_EQ(ftp().CurrentDir(), "/");
}

TEST_P(FtpCommandsTest, RefusesAWrongPasswordWithTheServersReply) {
  // A separate session, so the failed login cannot disturb the fixture's logged-in one.
  TFtpSession refused;
  try {
    refused.Login(*server_, server_->wrong_password());
    FAIL() << "login succeeded";
  } catch (const EUnexpectedReply& error) {
    EXPECT_THAT(error.what(), StartsWith("FTP Error: \"530"));
  }
  // The protocol log must mask the PASS argument and never hold the password itself.
  EXPECT_THAT(refused.Protocol(), HasSubstr("PASS <password>"));
  EXPECT_THAT(refused.Protocol(), ::testing::Not(HasSubstr(server_->wrong_password())));
}

TEST_P(FtpCommandsTest, MakesChangesAndLeavesDirectories) {
  // The trailing slashes must still yield a directory named "made", checked on the server's own
  // disk.
  ftp().MakeDir("made//");
  EXPECT_TRUE(fs::is_directory(Home() / "made"));
  ftp().ChangeDir("made");
  EXPECT_EQ(ftp().CurrentDir(), InHome(*server_, "made"));
  ftp().ChangeDir("..");
  EXPECT_EQ(ftp().CurrentDir(), server_->remote_home());

  // The file is created directly on the server's disk so that only DELE can have removed it.
  WriteWholeFile(Home() / "gone.txt", "x");
  ftp().DeleteFile("gone.txt");
  EXPECT_FALSE(fs::exists(Home() / "gone.txt"));
}

// Each command must be refused with 550, and the working directory must still be the home
// afterwards; asking for it needs a control connection that still answers.
TEST_P(FtpCommandsTest, RefusedCommandsLeaveTheConnectionUsable) {
  fs::create_directory(Home() / "exists");
  struct Case {
    const char* what;
    // A plain function pointer; the lambdas below capture nothing, so they convert to it.
    void (*command)(TFtpSocket&);
  };
  const Case cases[] = {
      {"CWD into a missing directory", [](TFtpSocket& ftp) { ftp.ChangeDir("missing"); }},
      {"DELE of a missing file", [](TFtpSocket& ftp) { ftp.DeleteFile("missing.txt"); }},
      {"MKD of an existing directory", [](TFtpSocket& ftp) { ftp.MakeDir("exists"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.command(ftp());
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EUnexpectedReply& error) {
      EXPECT_THAT(error.what(), StartsWith("FTP Error: \"550"));
    }
    EXPECT_EQ(ftp().CurrentDir(), server_->remote_home());
  }
}

// Every command test runs once per server kind, each instance named by ServerKindName.
INSTANTIATE_TEST_SUITE_P(Servers, FtpCommandsTest,
                         ::testing::Values(TServerKind::Pyftpd, TServerKind::Vsftpd,
                                           TServerKind::Proftpd, TServerKind::PureFtpd),
                         [](const ::testing::TestParamInfo<TServerKind>& info) {
                           return ServerKindName(info.param);
                         });

class FtpTransferTest : public TServerFixture<TSetup> {
 protected:
  void SetUp() override {
    StartAndLogIn(GetParam().Kind);
    // StartAndLogIn's skip returned only from itself; without this check the socket would be
    // configured with no server or login.
    if (IsSkipped())
      return;
    ftp().SetPassive(GetParam().Passive);
    // Keeps the last reported byte count, so after a reset to -1 a test can see what a transfer
    // reported.
    ftp().OnProgress = [this](TFtpSocket&, std::int64_t bytes) { progress_ = bytes; };
  }

  // The entries of a listing other than "." and "..".
  std::vector<const TFtpFile*> Listed(const std::string& text, TLinkList& list) {
    // The caller's list owns the parsed TFtpFile nodes, so the returned pointers stay valid only
    // while that list lives.
    ParseListingText(text, list);
    std::vector<const TFtpFile*> entries;
    for (const TFtpFile* file : list.Nodes<TFtpFile>()) {
      if (file->Name != "." && file->Name != "..")
        entries.push_back(file);
    }
    return entries;
  }

  std::int64_t progress_ = -1;
};

TEST_P(FtpTransferTest, StoresAndRetrievesEveryByteExactly) {
  ftp().SetTransferType(ttBinary);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{10000}, std::size_t{5} << 20}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string bytes = TestBytes(size);
    const std::string name = std::to_string(size) + ".bin";
    const fs::path source = local_.path() / ("source-" + name);
    WriteWholeFile(source, bytes);

    ftp().Store(source.string(), "stored-" + name);
    EXPECT_TRUE(SameBytes(bytes, ReadWholeFile(Home() / ("stored-" + name))));

    // Reset so the check below sees only what Retrieve reported, not Store's progress.
    progress_ = -1;
    const fs::path back = local_.path() / ("back-" + name);
    ftp().Retrieve(back.string(), "stored-" + name);
    EXPECT_TRUE(SameBytes(bytes, ReadWholeFile(back)));
    // The download must create the local file even when there are no bytes to write.
    EXPECT_TRUE(fs::exists(back));
    // An empty transfer need not report progress; otherwise the last report must equal the full
    // size.
    if (size > 0) {
      EXPECT_EQ(progress_, static_cast<std::int64_t>(size));
    }

    // StoreText uploads from memory; the bytes include TestBytes' leading line feed and every byte
    // value, so they must arrive unchanged.
    ftp().StoreText("text-" + name, bytes);
    EXPECT_TRUE(SameBytes(bytes, ReadWholeFile(Home() / ("text-" + name))));
  }
}

TEST_P(FtpTransferTest, ListsEntriesWithSizesAndDates) {
  // A date in a past year is listed with its day but no time of day, so the parser reports HasTime
  // false and midnight.
  const TDateTime old_date = EncodeDate(2003, 11, 30) + EncodeTime(12, 0, 0, 0);
  // Two hours ago with the seconds dropped, as a listing shows it: a recent file carries hours and
  // minutes, so it must parse back to within a second.
  const TDateTime recent = WholeMinutes(Now() - 2.0 / 24);
  WriteWholeFile(Home() / "a.txt", "abc");
  SetModificationTime(Home() / "a.txt", old_date);
  WriteWholeFile(Home() / "with blank.txt", "12345");
  SetModificationTime(Home() / "with blank.txt", recent);
  fs::create_directories(Home() / "img" / "sub");
  WriteWholeFile(Home() / "img" / "logo.png", "1234567");

  // Plain LIST and LIST -la must give the same three entries once Listed has removed "." and "..".
  for (const char* options : {"", "-la"}) {
    SCOPED_TRACE(std::string("options \"") + options + "\"");
    const std::string text = ftp().List("", options);
    TLinkList list;
    std::vector<const TFtpFile*> entries = Listed(text, list);
    // Sorted by name so the checks do not depend on the order in which the server lists.
    std::sort(entries.begin(), entries.end(),
              [](const TFtpFile* a, const TFtpFile* b) { return a->Name < b->Name; });
    // ASSERT returns from the test before the indexing below could read past the end, and it
    // prints the raw listing.
    ASSERT_EQ(entries.size(), 3u) << text;

    EXPECT_EQ(entries[0]->Name, "a.txt");
    EXPECT_EQ(entries[0]->Size, 3);
    EXPECT_FALSE(entries[0]->IsDir);
    EXPECT_FALSE(entries[0]->HasTime);
    EXPECT_DOUBLE_EQ(entries[0]->DateTime, EncodeDate(2003, 11, 30));

    EXPECT_EQ(entries[1]->Name, "img");
    EXPECT_TRUE(entries[1]->IsDir);

    EXPECT_EQ(entries[2]->Name, "with blank.txt");
    EXPECT_EQ(entries[2]->Size, 5);
    EXPECT_TRUE(entries[2]->HasTime);
    EXPECT_NEAR(entries[2]->DateTime, recent, kOneSecond);
    // A listing without -R has no directory sections, so no entry gets a directory.
    for (const TFtpFile* entry : entries)
      EXPECT_EQ(entry->Dir, "");
  }

  // A path with a blank is listed from inside it, and the directory is restored.
  fs::create_directory(Home() / "blank dir");
  WriteWholeFile(Home() / "blank dir" / "inner.txt", "1");
  const std::string text = ftp().List("blank dir", "");
  TLinkList list;
  const std::vector<const TFtpFile*> inner = Listed(text, list);
  // Only the single file inside "blank dir" may appear, not the entries of the home.
  ASSERT_EQ(inner.size(), 1u) << text;
  EXPECT_EQ(inner[0]->Name, "inner.txt");
  EXPECT_EQ(ftp().CurrentDir(), server_->remote_home());
}

// A refused download must end with 550, leave no local file behind and keep the connection usable
// for a later upload.
TEST_P(FtpTransferTest, MissingFileFailsAndTheConnectionStaysUsable) {
  ftp().SetTransferType(ttBinary);
  const fs::path target = local_.path() / "missing.bin";
  try {
    ftp().Retrieve(target.string(), "missing.bin");
    FAIL() << "download of a missing file succeeded";
  } catch (const EUnexpectedReply& error) {
    EXPECT_THAT(error.what(), StartsWith("FTP Error: \"550"));
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_empty(local_.path()));

  EXPECT_EQ(ftp().CurrentDir(), server_->remote_home());
  ftp().StoreText("after.txt", "still here");
  EXPECT_EQ(ReadWholeFile(Home() / "after.txt"), "still here");
}

// Every transfer test runs for each server kind and data connection mode in kAllSetups.
INSTANTIATE_TEST_SUITE_P(Servers, FtpTransferTest, ::testing::ValuesIn(kAllSetups), SetupName);

// vsftpd is the server here whose LIST recurses with -R.
class FtpRecursiveListingTest : public FtpTransferTest {};

TEST_P(FtpRecursiveListingTest, NamesTheSectionsOfEachDirectory) {
  fs::create_directories(Home() / "img" / "sub");
  WriteWholeFile(Home() / "top.txt", "1");
  WriteWholeFile(Home() / "img" / "logo.png", "22");
  WriteWholeFile(Home() / "img" / "sub" / "deep.png", "333");

  const std::string text = ftp().List("", "-laR");
  TLinkList list;
  std::vector<std::string> entries;
  // Each entry becomes "Dir|Name|size", or "dir" for a directory; top-level entries have an empty
  // Dir, giving "|img|dir".
  for (const TFtpFile* file : Listed(text, list)) {
    entries.push_back(file->Dir + "|" + file->Name + "|" +
                      (file->IsDir ? "dir" : std::to_string(file->Size)));
  }
  std::sort(entries.begin(), entries.end());
  // The order is plain string order: '/' and 'i' sort before '|', so "img/sub|..." precedes
  // "img|..." and both precede "|...".
  const std::vector<std::string> expected = {"img/sub|deep.png|3", "img|logo.png|2", "img|sub|dir",
                                             "|img|dir", "|top.txt|1"};
  EXPECT_THAT(entries, ::testing::ElementsAreArray(expected)) << text;
}

// Only vsftpd, in passive and active mode.
INSTANTIATE_TEST_SUITE_P(Servers, FtpRecursiveListingTest,
                         ::testing::Values(TSetup{TServerKind::Vsftpd, true},
                                           TSetup{TServerKind::Vsftpd, false}),
                         SetupName);

}  // namespace
}  // namespace quillmar::testing
