// Comparison and run end to end over FTPS: vsftpd with TLS required and session reuse
// enforced, the decision-table tree, "Vollautomatik", both trees checked file by file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "integration/decision_table.h"
#include "integration/ftp_session.h"
#include "integration/sync_rig.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"
#include "sync/file_node.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One run's settings: data connection mode and the list type, which SetUp narrows to uint8_t.
struct TFtpsRun {
  bool Passive;
  int ListType;
};

// Gives names such as "PassiveList2" to the instantiated tests.
std::string FtpsRunName(const ::testing::TestParamInfo<TFtpsRun>& info) {
  return std::string(info.param.Passive ? "Passive" : "Active") + "List" +
         std::to_string(info.param.ListType);
}

class SyncFtpsTest : public ::testing::TestWithParam<TFtpsRun> {
 protected:
  void SetUp() override {
    std::string reason;
    // Returns null and fills reason when no TLS vsftpd can be started; the skip then leaves rig_
    // null.
    server_ = StartTlsVsftpd({}, reason);
    if (!server_)
      GTEST_SKIP() << reason;
    rig_ = std::make_unique<TSyncRig>(*server_);
    THomeProfile& profile = rig_->profile();
    profile.PasvMode = GetParam().Passive;
    profile.ListType = static_cast<std::uint8_t>(GetParam().ListType);
    profile.IgnoreDirs.Add("/skip/");
    profile.IgnoreExtensions.Add(".bak");
    profile.Ftps = true;
    // The server's own fingerprint is pinned, so the run never has to ask about the certificate.
    profile.TlsFingerprint = server_->CertificateFingerprint();
  }

  void TearDown() override {
    // rig_ is null after a skip in SetUp, hence the check.
    if (HasFailure() && rig_)
      std::cout << "--- protocol\n" << rig_->Protocol() << "--- server\n" << server_->LogText();
  }

  std::unique_ptr<TVsftpdServer> server_;
  std::unique_ptr<TSyncRig> rig_;
};

TEST_P(SyncFtpsTest, AutomaticRunBringsBothTreesInStep) {
  const std::vector<TFileCase> cases = Scenario();
  for (const TFileCase& c : cases) {
    if (c.Local)
      PlaceFile(rig_->Local() / c.LocalPath, *c.Local, c.LocalTime);
    if (c.Remote)
      PlaceFile(rig_->Remote() / c.RemotePath, *c.Remote, c.RemoteTime);
  }
  TSyncRig::GiveTreeToServer(rig_->Remote());

  rig_->engine.RunComparison(true);
  ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;

  const TTreesAfterRun expected = TreesAfterRun(cases, false);
  EXPECT_EQ(TreeContents(rig_->Local()), expected.Local);
  EXPECT_EQ(TreeContents(rig_->Remote()), expected.Remote);
  // The streamed text is evaluated only on failure, when Boxes has a first entry.
  EXPECT_THAT(rig_->host.Boxes, IsEmpty()) << rig_->host.Boxes.front().Text;

  rig_->engine.RunComparison(false);
  ASSERT_TRUE(rig_->engine.LastComparison.Completed) << rig_->engine.LastComparison.Error;
  for (const TFileNode* node : rig_->engine.FileList.FileNodes())
    EXPECT_EQ(node->Action, faNoAction) << node->RelDir << node->Name;
  EXPECT_THAT(rig_->Protocol(), HasSubstr("AUTH TLS"));
  // vsftpd answers "522 SSL" when a data connection does not reuse the TLS session, so its absence
  // shows reuse worked.
  EXPECT_THAT(rig_->Protocol(), Not(HasSubstr("522 SSL")));
}

// Passive and active with list type 2, and passive with list type 0.
INSTANTIATE_TEST_SUITE_P(Modes, SyncFtpsTest,
                         ::testing::Values(TFtpsRun{true, 2}, TFtpsRun{false, 2},
                                           TFtpsRun{true, 0}),
                         FtpsRunName);

}  // namespace
}  // namespace quillmar::testing
