// The SSH test servers themselves: they start, greet as SSH servers and serve their root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/asyncssh_server.h"
#include "support/loopback.h"
#include "support/sshd_server.h"
#include "support/test_ftp_server.h"

namespace quillmar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SshServersTest, SshdServesItsRootToOpenSshsOwnClient) {
  // An empty reason means sshd can run here; otherwise the test is reported as skipped with that
  // reason instead of failing.
  const std::string reason = TSshdServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TSshdServer server;
  // A file with a known name in the root, so the listing further down has something to find.
  std::ofstream(server.Root() / "hallo.txt") << "x";

  // value_or turns a missing greeting into an empty string, so the check fails with a message
  // instead of the optional throwing.
  EXPECT_THAT(ReadLoopbackGreeting(server.Port(), std::chrono::seconds(5)).value_or(""),
              StartsWith("SSH-2.0-OpenSSH"));
  EXPECT_THAT(server.HostKeyFingerprint(), StartsWith("SHA256:"));
  EXPECT_THAT(server.KnownHostsLine(),
              StartsWith("[127.0.0.1]:" + std::to_string(server.Port()) + " ssh-ed25519 "));
  // The client half is optional: without an sftp binary the test ends here, passed on the checks
  // above.
  if (access("/usr/bin/sftp", X_OK) != 0)
    return;
  const std::filesystem::path listing = server.Root().parent_path() / "listing.txt";
  // Feeds one ls of the root to sftp in batch mode with the server's key file; host key checking
  // is off, no known_hosts is kept, and all output goes to the listing file.
  const std::string command =
      "echo 'ls " + server.Root().string() + "' | /usr/bin/sftp -q -b - -i '" +
      server.KeyFile().string() + "' -P " + std::to_string(server.Port()) +
      " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "root@127.0.0.1 >'" +
      listing.string() + "' 2>&1";
  // On failure the listing and the server log are printed.
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(listing) << server.LogText();
  EXPECT_THAT(ReadWholeFile(listing), HasSubstr("hallo.txt"));
}

TEST(SshServersTest, AsyncsshGreetsAndNamesItsHostKey) {
  const std::string reason = TAsyncsshServer::SkipReason();
  if (!reason.empty())
    GTEST_SKIP() << reason;
  TAsyncsshServer server;
  EXPECT_THAT(ReadLoopbackGreeting(server.Port(), std::chrono::seconds(5)).value_or(""),
              StartsWith("SSH-2.0-AsyncSSH"));
  EXPECT_THAT(server.HostKeyFingerprint(), StartsWith("SHA256:"));
  EXPECT_THAT(server.KnownHostsLine(), HasSubstr(" ssh-ed25519 AAAA"));
  EXPECT_TRUE(std::filesystem::is_directory(server.Root()));
}

}  // namespace
}  // namespace quillmar::testing
