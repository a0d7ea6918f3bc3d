// Atomic uploads against real servers: the live file is the old one or the new one, never a
// prefix; a broken-off upload leaves the old file and, after the next run, no temporary name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/ftp_session.h"
#include "integration/sync_rig.h"
#include "remote/local_file.h"
#include "settings/profile_store.h"
#include "support/ftp_servers.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::int64_t kEarlier = 1600000000;

class AtomicUploadServerTest : public ::testing::TestWithParam<TSetup> {
 protected:
  void SetUp() override {
    const std::string reason = ServerSkipReason(GetParam().Kind);
    if (!reason.empty())
      GTEST_SKIP() << reason;
  }

  void Start(std::int64_t max_rate) {
    server_ = StartServer(GetParam().Kind, max_rate);
    rig_ = std::make_unique<TSyncRig>(*server_);
    rig_->profile().PasvMode = GetParam().Passive;
    rig_->SetListRoots();
  }

  void TearDown() override {
    if (HasFailure() && rig_)
      std::cout << "--- protocol\n" << rig_->Protocol() << "--- server\n" << server_->LogText();
  }

  // The server's copy, the entry that replaces it, and the local file.
  void AddReplacement(const std::string& name, const std::string& old_content,
                      const std::string& new_content) {
    PlaceFile(rig_->Remote() / name, old_content, kEarlier);
    TSyncRig::GiveToServer(rig_->Remote() / name);
    PlaceFile(rig_->Local() / name, new_content, kEarlier + 3600);
    TFileNode& node = rig_->AddEntry(name, faPump, static_cast<std::int64_t>(new_content.size()),
                                     kEarlier + 3600);
    node.SetRemoteName(name);
    node.RemoteSize = static_cast<std::int64_t>(old_content.size());
    node.RemoteDate = UnixToLocalDateTime(kEarlier);
  }

  // The remote root's names as the server's file system holds them.
  std::vector<std::string> RemoteNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rig_->Remote()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<TTestFtpServer> server_;
  std::unique_ptr<TSyncRig> rig_;
};

TEST_P(AtomicUploadServerTest, AReaderGetsTheOldOrTheNewFileNeverAPrefix) {
  Start(0);
  const std::string old_content(1024 * 1024, 'o');
  const std::string new_content = TestBytes(50 * 1024 * 1024);
  AddReplacement("big.bin", old_content, new_content);
  TRecordingHost& host = rig_->host;
  std::vector<std::string> read_during;
  bool temporary_seen = false;
  host.OnProgress = [&] {
    if (!read_during.empty() || host.Progress.empty() || host.Progress.back().CurrentPercent <= 0)
      return;
    for (const std::string& name : RemoteNames())
      temporary_seen = temporary_seen || IsTemporaryName(name);
    TFtpSession reader;
    reader.Login(*server_, server_->password());
    reader.ftp->SetPassive(true);
    reader.ftp->SetTransferType(ttBinary);
    const fs::path copy = rig_->Local().parent_path() / (rig_->Local().filename().string() + ".r");
    reader.ftp->Retrieve(copy.string(), rig_->profile().RemoteRoot + "/big.bin");
    read_during.push_back(FileText(copy));
    fs::remove(copy);
    reader.ftp->Quit();
  };

  rig_->engine.ExecuteActions(faNoAction, true);

  ASSERT_EQ(read_during.size(), 1u) << "no read while the upload was under way";
  EXPECT_TRUE(read_during[0] == old_content || read_during[0] == new_content)
      << "a reader got " << read_during[0].size() << " bytes";
  EXPECT_TRUE(temporary_seen) << "the upload went to the live name";
  EXPECT_TRUE(FileText(rig_->Remote() / "big.bin") == new_content);
  EXPECT_THAT(RemoteNames(), ElementsAre("big.bin"));
  EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
}

// A cut in the middle of the upload (here: the cancel command, which drops the data
// connection) leaves the old file; a temporary copy a run could not remove is found by the
// next comparison, never proposed, and deleted by the next run.
TEST_P(AtomicUploadServerTest, ABrokenOffUploadLeavesTheOldFileAndTheNextRunClearsLeftovers) {
  Start(256 * 1024);
  AddReplacement("page.html", "old page", TestBytes(2 * 1024 * 1024));
  TRecordingHost& host = rig_->host;
  bool pressed = false;
  host.OnProgress = [&] {
    if (!pressed && !host.Progress.empty() && host.Progress.back().CurrentPercent > 0) {
      pressed = true;
      rig_->engine.Cancel();
    }
  };

  rig_->engine.ExecuteActions(faNoAction, false);

  ASSERT_TRUE(pressed);
  EXPECT_TRUE(rig_->engine.LastRun.Aborted);
  EXPECT_EQ(FileText(rig_->Remote() / "page.html"), "old page");
  EXPECT_THAT(RemoteNames(), ElementsAre("page.html"));

  // What a run that died with the program leaves behind.
  const std::string leftover = ".quillmar-0123456789ab.part";
  PlaceFile(rig_->Remote() / leftover, "half a page", kEarlier);
  TSyncRig::GiveToServer(rig_->Remote() / leftover);
  host.OnProgress = nullptr;
  rig_->engine.RunComparison(false);
  ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;
  for (const TFileNode* node : rig_->engine.FileList.FileNodes())
    EXPECT_FALSE(IsTemporaryName(node->Name)) << "proposed: " << node->Name;
  EXPECT_THAT(rig_->engine.LeftoverUploads,
              ElementsAre(rig_->profile().RemoteRoot + "/" + leftover));

  rig_->engine.ExecuteActions(faNoAction, false);

  EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
  EXPECT_THAT(RemoteNames(), ElementsAre("page.html"));
  EXPECT_EQ(FileText(rig_->Remote() / "page.html"), FileText(rig_->Local() / "page.html"));
  EXPECT_THAT(rig_->Protocol(),
              HasSubstr("Tempor\u00E4re Datei eines abgebrochenen Uploads gel\u00F6scht: " +
                        rig_->profile().RemoteRoot + "/" + leftover));
}

// A replaced file keeps its permissions: a private configuration stays private, a script stays
// runnable. pyftpdlib takes SITE CHMOD for the temporary copy; vsftpd refuses it to anonymous
// users, so there such files go directly. Listed by LIST and, where the server has it, MLSD.
TEST_P(AtomicUploadServerTest, AReplacedFileKeepsItsPermissions) {
  std::vector<std::uint8_t> list_types = {kListTypeFast};
  if (GetParam().Kind == TServerKind::Pyftpd)
    list_types.push_back(kListTypeExact);
  for (const std::uint8_t list_type : list_types) {
    SCOPED_TRACE("list type " + std::to_string(list_type));
    Start(0);
    rig_->profile().ListType = list_type;
    const std::map<std::string, int> modes = {{"config.php", 0600}, {"run.cgi", 0755}};
    for (const auto& [name, mode] : modes) {
      PlaceFile(rig_->Remote() / name, "old " + name, kEarlier);
      fs::permissions(rig_->Remote() / name, static_cast<fs::perms>(mode));
      TSyncRig::GiveToServer(rig_->Remote() / name);
      PlaceFile(rig_->Local() / name, "the new " + name, kEarlier + 3600);
    }

    rig_->engine.RunComparison(false);
    ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;
    rig_->engine.ExecuteActions(faNoAction, false);

    EXPECT_EQ(rig_->engine.LastRun.ErrorCount, 0);
    for (const auto& [name, mode] : modes) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FileText(rig_->Remote() / name), "the new " + name);
      struct stat st {};
      ASSERT_EQ(::stat((rig_->Remote() / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode));
    }
    EXPECT_THAT(RemoteNames(), ElementsAre("config.php", "run.cgi"));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, AtomicUploadServerTest, ::testing::ValuesIn(kAllSetups),
                         SetupName);

}  // namespace
}  // namespace quillmar::testing
