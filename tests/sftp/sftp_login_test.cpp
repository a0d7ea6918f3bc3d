// Host keys and logins against real servers: asyncssh with a password, sshd with keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "sftp/sftp_connection.h"
#include "support/asyncssh_server.h"
#include "support/child_process.h"
#include "support/host_key_cases.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Replaces the file's whole content; an empty text leaves an empty file.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Opens a connection; the error it failed with, nullopt when it logged in.
std::optional<ERemoteError> OpenError(const TSftpOptions& options) {
  // Any ERemoteError from the constructor, Open, the listing or the disconnect counts as the
  // failure. The EXPECT only records a failed check and does not throw.
  try {
    TSftpConnection connection(options);
    connection.Open();
    EXPECT_TRUE(connection.Connected());
    // A listing of / shows that the session works beyond the login itself.
    connection.ListDir("/");
    connection.Disconnect(true);
    return std::nullopt;
  } catch (const ERemoteError& error) {
    // The error is copied out of the handler into the optional.
    return error;
  }
}

// All logged lines joined, each ending with a newline, for substring checks on the whole log.
std::string Joined(const TRecordingLogger& log) {
  std::string text;
  for (const std::string& line : log.Lines())
    text += line + "\n";
  return text;
}

// Each test gets its own asyncssh server and an empty known_hosts file in a temporary directory.
class AsyncsshLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = TAsyncsshServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = std::make_unique<TAsyncsshServer>();
    // Starts out empty, so no case is trusted by an entry it did not write.
    WriteText(known_hosts_, "");
  }

  // Sets no pin; each test chooses PinnedHostKey itself. The agent is off, so only the password is
  // offered.
  TSftpOptions Options() {
    TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(server_->Port());
    options.User = server_->User();
    options.Password = server_->Password();
    options.UseAgent = false;
    options.KnownHostsFile = known_hosts_.string();
    options.Timeout = std::chrono::seconds(20);
    options.Session.Logger = &log_;
    return options;
  }

  std::unique_ptr<TAsyncsshServer> server_;
  TTempDir dir_{"quillmar-sftp-login"};
  // Declared after dir_, so dir_ already exists when this member is initialised, since members are
  // built in declaration order.
  fs::path known_hosts_ = dir_.path() / "known_hosts";
  TRecordingLogger log_;
};

TEST_F(AsyncsshLoginTest, HostKeyIsTrustedWhenPinnedOrKnownAndRefusedOtherwise) {
  const std::string real = server_->HostKeyFingerprint();
  const std::string other_line = OtherKnownHostsLine(server_->Port());
  // The second case swaps the first seven characters for a lower-case prefix and appends '='. A
  // set pin decides alone: a matching pin beats a foreign known_hosts line, and a different pin
  // fails even with a matching line. A refusal must name every fingerprint in the last field.
  const THostKeyCase cases[] = {
      {"pinned", real, "", true, {}},
      {"pinned in another spelling", "sha256:" + real.substr(7) + "=", "", true, {}},
      {"in known_hosts", "", server_->KnownHostsLine() + "\n", true, {}},
      {"pin wins over known_hosts", real, other_line, true, {}},
      {"unknown", "", "", false, {real}},
      {"pin differs",
       kOtherFingerprint,
       server_->KnownHostsLine() + "\n",
       false,
       {real, kOtherFingerprint}},
      {"known_hosts differs", "", other_line, false, {real, kOtherFingerprint}},
  };
  for (const THostKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rewritten each case, so only that case's known_hosts content is on disk.
    WriteText(known_hosts_, c.KnownHosts);
    TSftpOptions options = Options();
    options.PinnedHostKey = c.Pin;
    const std::optional<ERemoteError> error = OpenError(options);
    // Fatal on a wrong outcome, so the refusal checks never run against a case that was trusted by
    // mistake.
    ASSERT_EQ(!error.has_value(), c.Trusted) << (error ? error->UserText() : "");
    if (!error)
      continue;
    EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
    for (const std::string& fingerprint : c.Named)
      EXPECT_THAT(error->UserText(), HasSubstr(fingerprint));
  }
}

TEST_F(AsyncsshLoginTest, PasswordLogsInAndAWrongOneIsRefusedByName) {
  TSftpOptions options = Options();
  options.PinnedHostKey = server_->HostKeyFingerprint();
  EXPECT_FALSE(OpenError(options).has_value());
  EXPECT_THAT(Joined(log_), HasSubstr("Angemeldet mit Passwort"));

  // Same server and same pinned key, so only the password differs from the login just made.
  options.Password = "falsches-Passwort-4711";
  const std::optional<ERemoteError> error = OpenError(options);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
  EXPECT_THAT(error->UserText(), HasSubstr("Passwort"));
  EXPECT_THAT(error->UserText(), HasSubstr(server_->User()));
  // Neither the wrong password nor the right one may appear in the log, though the refusal names
  // the user.
  EXPECT_THAT(Joined(log_), Not(HasSubstr("falsches-Passwort-4711")));
  EXPECT_THAT(Joined(log_), Not(HasSubstr(server_->Password())));
}

// Each test gets its own sshd. The options pin its host key and set no password or key file; the
// cases add these.
class SshdLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = TSshdServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = std::make_unique<TSshdServer>();
  }

  TSftpOptions Options() {
    TSftpOptions options;
    options.Server = "127.0.0.1:" + std::to_string(server_->Port());
    options.User = server_->User();
    options.UseAgent = false;
    options.PinnedHostKey = server_->HostKeyFingerprint();
    options.Timeout = std::chrono::seconds(20);
    options.Session.Logger = &log_;
    return options;
  }

  std::unique_ptr<TSshdServer> server_;
  TRecordingLogger log_;
};

// The last field is the text the refusal must contain: the key file path for a wrong passphrase or
// a missing file.
TEST_F(SshdLoginTest, KeyFilesWithAndWithoutPassphrase) {
  struct TCase {
    const char* Name;
    std::string KeyFile;
    std::string Passphrase;
    std::string Password;
    bool LogsIn;
    std::string Named;  // in the refusal
  };
  const std::string plain = server_->KeyFile().string();
  const std::string locked = server_->PassphraseKeyFile().string();
  const TCase cases[] = {
      {"key without passphrase", plain, "", "", true, ""},
      {"RSA key with its passphrase", locked, TSshdServer::KeyPassphrase(), "", true, ""},
      {"wrong passphrase", locked, "falsch", "", false, locked},
      {"key file missing", plain + ".fehlt", "", "", false, plain + ".fehlt"},
      {"nothing to try", "", "", "", false, "nichts zu versuchen"},
      // sshd of the tests takes no passwords: the key file still tried first decides.
      {"key before password", plain, "", "egal", true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSftpOptions options = Options();
    options.KeyFile = c.KeyFile;
    options.KeyPassphrase = c.Passphrase;
    options.Password = c.Password;
    const std::optional<ERemoteError> error = OpenError(options);
    // Fatal, so a case with the wrong outcome does not go on to check its error text.
    ASSERT_EQ(!error.has_value(), c.LogsIn) << (error ? error->UserText() : "");
    if (error) {
      EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
      EXPECT_THAT(error->UserText(), HasSubstr(c.Named));
    } else {
      // A key login is logged together with the path of the key file.
      EXPECT_THAT(Joined(log_), HasSubstr("Angemeldet mit der Schl\u00FCsseldatei " + c.KeyFile));
    }
  }
  // Checked once over the log of every case together.
  EXPECT_THAT(Joined(log_), Not(HasSubstr(TSshdServer::KeyPassphrase())));
}

// An ssh-agent of the test's own that holds the client key; SSH_AUTH_SOCK points at it while
// the object lives.
class TTestAgent {
 public:
  // Starts ssh-agent in the foreground on its own socket and waits up to 200 × 10 ms for the
  // socket. It then loads the key with ssh-add under that socket and points SSH_AUTH_SOCK at it,
  // keeping the old value first.
  explicit TTestAgent(const fs::path& key) {
    socket_ = dir_.path() / "agent.sock";
    process_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/ssh-agent", "-D", "-a", socket_.string()},
        (dir_.path() / "agent.log").string(), false);
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string add = "SSH_AUTH_SOCK='" + socket_.string() + "' /usr/bin/ssh-add -q '" +
                            key.string() + "' >/dev/null 2>&1";
    // True only when the shell command exits with status 0.
    added_ = std::system(add.c_str()) == 0;
    const char* old = std::getenv("SSH_AUTH_SOCK");
    if (old != nullptr)
      saved_ = old;
    ::setenv("SSH_AUTH_SOCK", socket_.c_str(), 1);
  }
  // Restores SSH_AUTH_SOCK as it was, or removes it if it was unset.
  ~TTestAgent() {
    if (saved_)
      ::setenv("SSH_AUTH_SOCK", saved_->c_str(), 1);
    else
      ::unsetenv("SSH_AUTH_SOCK");
  }
  bool Added() const { return added_; }

 private:
  TTempDir dir_{"quillmar-agent"};
  fs::path socket_;
  std::unique_ptr<TChildProcess> process_;
  std::optional<std::string> saved_;
  bool added_ = false;
};

// The key file would fail with this passphrase, so the login succeeds only through the agent's
// key, and the log must mention the agent.
TEST_F(SshdLoginTest, AgentIsTriedFirst) {
  TTestAgent agent(server_->KeyFile());
  ASSERT_TRUE(agent.Added());
  TSftpOptions options = Options();
  options.UseAgent = true;
  options.KeyFile = server_->PassphraseKeyFile().string();
  options.KeyPassphrase = "falsch";  // never needed: the agent's key is taken first
  EXPECT_FALSE(OpenError(options).has_value());
  EXPECT_THAT(Joined(log_), HasSubstr("SSH-Agent"));
}

}  // namespace
}  // namespace quillmar::testing
