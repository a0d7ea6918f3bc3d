#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "log/recording_logger.h"
#include "sftp/sftp_connection.h"
#include "support/ssh_test_server.h"

namespace quillmar::testing {

// A test run against each of the two SSH servers, started afresh for it (skipped where it
// cannot run); the files it serves lie below root_, which a connection names home_.
class TSshServerTest : public ::testing::TestWithParam<TSshServerKind> {
 protected:
  void SetUp() override {
    const std::string reason = TSshTestServer::SkipReason(GetParam());
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = std::make_unique<TSshTestServer>(GetParam());
    root_ = server_->Root();
    home_ = server_->Home();
  }

  std::unique_ptr<TSshTestServer> server_;
  std::filesystem::path root_;
  std::string home_;
  TRecordingLogger log_;
};

// The same with a connection open to the server, logging to log_.
class TSftpConnectedTest : public TSshServerTest {
 protected:
  void SetUp() override {
    TSshServerTest::SetUp();
    if (IsSkipped())
      return;
    TSftpOptions options = server_->LoginOptions(server_->Port());
    options.Timeout = std::chrono::seconds(20);
    options.Session.Logger = &log_;
    connection_ = std::make_unique<TSftpConnection>(options);
    connection_->Open();
  }

  std::unique_ptr<TSftpConnection> connection_;
};

// Names the instances of a test by their server.
inline std::string SshServerName(const ::testing::TestParamInfo<TSshServerKind>& info) {
  return info.param == TSshServerKind::Sshd ? "Sshd" : "Asyncssh";
}

}  // namespace quillmar::testing
