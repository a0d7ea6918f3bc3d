// ConnectSite against a real server: the profile logs in, or its refused password goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connect/site_connect.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "settings/profile_store.h"
#include "support/pyftpd_server.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;

// Skipped with the reason when the pyftpdlib server cannot run. A login with the server's
// credentials must be connected, list the root and disconnect. A second login with the server's
// wrong password must fail as IdentityRejected and clear the password from the profile.
TEST(ConnectSiteTest, LogsInToARealServerAndForgetsARefusedPassword) {
  const std::string reason = TPyftpdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TPyftpdServer server;
  TTempDir dir("quillmar-connect");
  TProfile ini((dir.path() / "Quillmar.ini").string());
  THomeProfile profile("Seite", ini);
  profile.FtpServer = server.host_port();
  profile.UserName = server.user();
  profile.Password = server.password();
  profile.ListType = kListTypeNormal;
  // The base TLoginQuestions is used unchanged, since a plain FTP login to this server raises no
  // question.
  TLoginQuestions questions;
  TSiteSession session;

  std::unique_ptr<TRemoteConnection> connection = ConnectSite(profile, questions, session);
  EXPECT_TRUE(connection->Connected());
  // Expects the server's root to start with no entries.
  EXPECT_TRUE(connection->ListDir("/").Entries.empty());
  connection->Disconnect(true);
  EXPECT_FALSE(connection->Connected());

  profile.Password = server.wrong_password();
  try {
    ConnectSite(profile, questions, session);
    FAIL() << "no error";
  } catch (const ERemoteError& error) {
    EXPECT_EQ(error.Kind(), TRemoteErrorKind::IdentityRejected);
    EXPECT_THAT(error.UserText(), HasSubstr("Anmeldung abgelehnt"));
  }
  // The refused password is gone from the profile once the failed ConnectSite call returns.
  EXPECT_EQ(profile.Password, "");
}

}  // namespace
}  // namespace quillmar::testing
