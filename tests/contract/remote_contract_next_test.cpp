// The hint of the next transfer, on every implementation and server: whatever a connection
// prepares for it, the announced upload gives its file, and one that does not come leaves
// nothing but the real files, with a live file never touched ahead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "contract/contract_site.h"
#include "log/recording_logger.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

std::vector<TContractImplementation> AllImplementations() {
  std::vector<TContractImplementation> rows = FtpImplementations();
  for (TContractImplementation& row : SftpImplementations())
    rows.push_back(std::move(row));
  for (TContractImplementation& row : MemoryImplementations())
    rows.push_back(std::move(row));
  return rows;
}

class RemoteContractNextTest : public ::testing::TestWithParam<TContractImplementation> {
 public:
  void SetUp() override {
    const std::string reason = GetParam().SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    site_ = GetParam().Start();
    session_.Logger = &log_;
    session_.Cancel = &cancel_;
    connection_ = site_->Open(session_);
  }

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

  // An upload of a local file with that content to the name in the home directory.
  TUploadJob Job(const std::string& name, const std::string& content, bool atomic = true) {
    const fs::path source = local_.path() / name;
    std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
    TUploadJob job;
    job.LocalPath = source.string();
    job.RemoteDir = site_->Home();
    job.Name = name;
    job.Exists = site_->Get(name).has_value();
    job.Atomic = atomic;
    return job;
  }
  static TNextTransfer Next(const TUploadJob& job) {
    TNextTransfer next;
    next.Kind = TNextTransfer::TKind::Upload;
    next.Upload = job;
    return next;
  }
  std::set<std::string> Names() const {
    const std::vector<std::string> names = site_->Names("");
    return {names.begin(), names.end()};
  }

  std::unique_ptr<TContractSite> site_;
  TRecordingLogger log_;
  std::atomic<bool> cancel_{false};
  TSiteSession session_;
  std::unique_ptr<TRemoteConnection> connection_;
  TTempDir local_{"quillmar-contract-next"};
};

TEST_P(RemoteContractNextTest, TheAnnouncedUploadGivesItsFile) {
  site_->Put("b.txt", "old");
  const TUploadJob a = Job("a.txt", "first");
  const TUploadJob b = Job("b.txt", "second");

  connection_->ExpectNext(Next(b));
  connection_->Upload(a);
  connection_->ExpectNext(TNextTransfer{});
  connection_->Upload(b);

  EXPECT_EQ(site_->Get("a.txt"), "first");
  EXPECT_EQ(site_->Get("b.txt"), "second");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "b.txt"}));
}

// An announced upload that does not come leaves the real files only; a live file announced
// for an upload in place keeps its content.
TEST_P(RemoteContractNextTest, AnAnnouncedUploadThatDoesNotComeLeavesNothing) {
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
    const std::string n = std::to_string(++number);
    site_->Put("b" + n, "live");
    const TUploadJob a = Job("a" + n, "first");
    const TUploadJob b = Job("b" + n, "new", c.atomic);

    connection_->ExpectNext(Next(b));
    connection_->Upload(a);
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
    connection_->Disconnect(true);
    connection_ = site_->Open(session_);
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, RemoteContractNextTest,
                         ::testing::ValuesIn(AllImplementations()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace quillmar::testing
