// Turning an SFTP profile into a logged-in connection against real servers: host keys asked
// about, pinned or refused; the key file's passphrase asked and kept for the session; the agent;
// refused passwords forgotten as for FTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/site_connect.h"
#include "log/recording_logger.h"
#include "remote/remote_error.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/asyncssh_server.h"
#include "support/host_key_cases.h"
#include "support/ssh_test_env.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Scripted answers to the login's questions. Each call records what was asked and pops the next
// queued answer, so a test can count the questions and check their content.
class TAnsweringQuestions : public TLoginQuestions {
 public:
  bool TrustCertificate(const TCertificateInfo& Key) override {
    Asked.push_back(Key);
    // The front is read before it is popped. With nothing queued the answer is false, so a
    // question the test did not expect refuses the key rather than trusting it.
    const bool answer = !Trust.empty() && Trust.front();
    if (!Trust.empty())
      Trust.pop_front();
    return answer;
  }
  std::optional<std::string> AskPassphrase(const std::string& KeyFile) override {
    PassphraseAsked.push_back(KeyFile);
    if (Passphrases.empty())
      return std::nullopt;
    std::optional<std::string> answer = Passphrases.front();
    Passphrases.pop_front();
    return answer;
  }
  std::deque<bool> Trust;
  std::vector<TCertificateInfo> Asked;
  // One entry per question; nullopt stands for a user who gives no passphrase.
  std::deque<std::optional<std::string>> Passphrases;
  std::vector<std::string> PassphraseAsked;
};

// Shared fixture for the server tests. The profile is named "Seite" and uses SFTP, and the session
// logs into log_ so tests can read what the login reported.
class SftpConnectTest : public ::testing::Test {
 protected:
  SftpConnectTest() {
    profile_.Name = "Seite";
    profile_.SetProtocol(TSiteProtocol::Sftp);
    session_.Logger = &log_;
    SetInactivityLimit(std::chrono::seconds(20));
  }

  // Logs in and lists the root; the error when it fails.
  std::optional<ERemoteError> Login() {
    try {
      // The login goes past ConnectSite to a first command on the root. The error is returned
      // rather than thrown, so the test can still inspect the profile and the questions
      // afterwards.
      std::unique_ptr<TRemoteConnection> connection = ConnectSite(profile_, questions_, session_);
      connection->ListDir("/");
      connection->Disconnect(true);
      return std::nullopt;
    } catch (const ERemoteError& error) {
      return error;
    }
  }

  std::string Ini() const { return (dir_.path() / "Quillmar.ini").string(); }
  // Builds the profile from a fresh read of the ini file, showing what a later run would load
  // rather than what is held in memory.
  THomeProfile Reloaded() const {
    TProfile fresh(Ini());
    return THomeProfile("Seite", fresh);
  }
  // Returns the raw bytes of the ini file, so tests can check that a secret never reached the
  // disk.
  std::string ReadBack() const {
    std::ifstream in(Ini(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_.Lines())
      text += line + "\n";
    return text;
  }

  // No agent of the machine's may log in for a test that does not start its own.
  TScopedEnv no_agent_{"SSH_AUTH_SOCK", std::nullopt};
  TTestHome home_;
  TTempDir dir_{"quillmar-sftp-connect"};
  // ini_ is built from Ini(), which reads dir_, and profile_ is built from ini_. Members are
  // initialised in declaration order, so this order must stay.
  TProfile ini_{Ini()};
  THomeProfile profile_{"", ini_};
  TRecordingLogger log_;
  TSiteSession session_;
  TAnsweringQuestions questions_;
};

// Fixture against an asyncssh server; the test is skipped with the reason when the server cannot
// run here. No host key is pinned, so each test decides whether the key is pinned, known or
// unknown.
class AsyncsshConnectTest : public SftpConnectTest {
 protected:
  void SetUp() override {
    const std::string reason = TAsyncsshServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = std::make_unique<TAsyncsshServer>();
    profile_.FtpServer = "127.0.0.1:" + std::to_string(server_->Port());
    profile_.UserName = server_->User();
    profile_.Password = server_->Password();
    // Writes the address and credentials to the ini, so Reloaded sees them.
    profile_.Save();
  }
  std::unique_ptr<TAsyncsshServer> server_;
};

// A case is trusted only through a matching pin or a matching known_hosts line. Trust is queued as
// true, so the empty Asked check is what proves that no question was asked. A mismatch fails and
// names both fingerprints. Pins are matched in other spellings: real.substr(7) drops the
// seven-character prefix, and the case adds a lowercase prefix, padding and spaces, or no prefix
// at all.
TEST_F(AsyncsshConnectTest, HostKeyIsTrustedFromThePinOrKnownHostsAndAChangedOneNeverAsked) {
  const std::string real = server_->HostKeyFingerprint();
  const std::string other_line = OtherKnownHostsLine(server_->Port());
  const THostKeyCase cases[] = {
      {"pinned", real, "", true, {}},
      {"pin in another spelling", "  sha256:" + real.substr(7) + "= ", "", true, {}},
      {"pin without its prefix", real.substr(7), "", true, {}},
      {"in the user's known_hosts", "", server_->KnownHostsLine() + "\n", true, {}},
      {"pin differs", kOtherFingerprint, "", false, {real, kOtherFingerprint}},
      {"known_hosts differs", "", other_line, false, {real, kOtherFingerprint}},
      {"pin that is no fingerprint", "SHA256:abc", "", false, {"SHA256:abc", "ung\u00FCltig"}},
  };
  for (const THostKeyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    home_.SetKnownHosts(c.KnownHosts);
    profile_.SshHostKey = c.Pin;
    // A refused login may clear the password, so it is restored before each case.
    profile_.Password = server_->Password();
    questions_.Trust = {true};
    questions_.Asked.clear();
    const std::optional<ERemoteError> error = Login();
    EXPECT_TRUE(questions_.Asked.empty()) << "asked about a key the user need not or must not";
    EXPECT_EQ(profile_.SshHostKey, c.Pin) << "the pin changed";
    ASSERT_EQ(!error.has_value(), c.Trusted) << (error ? error->UserText() : "");
    if (!error)
      continue;
    for (const std::string& named : c.Named)
      EXPECT_THAT(error->UserText(), HasSubstr(named));
    // A refused key must leave the typed password in place.
    EXPECT_EQ(profile_.Password, server_->Password()) << "the password was not what failed";
  }
}

// The first answer is false, so the login fails as IdentityRejected after exactly one question.
// That question carries the fingerprint, a key type and an empty pin, and nothing gets pinned. The
// second attempt trusts the key: it is pinned in memory and in the ini, and the log names it. The
// third login uses the pin and asks nothing more, so the count stays at 2.
TEST_F(AsyncsshConnectTest, UnknownHostKeyIsAskedAboutAndPinnedOnlyWhenTrusted) {
  const std::string real = server_->HostKeyFingerprint();
  questions_.Trust = {false};
  std::optional<ERemoteError> error = Login();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
  ASSERT_EQ(questions_.Asked.size(), 1u);
  EXPECT_EQ(questions_.Asked[0].Fingerprint, real);
  EXPECT_FALSE(questions_.Asked[0].KeyType.empty());
  EXPECT_EQ(questions_.Asked[0].PinnedFingerprint, "");
  EXPECT_EQ(profile_.SshHostKey, "");
  EXPECT_EQ(profile_.Password, server_->Password()) << "refusing a key is no wrong password";

  questions_.Trust = {true};
  error = Login();
  EXPECT_FALSE(error.has_value()) << error->UserText();
  EXPECT_EQ(questions_.Asked.size(), 2u);
  EXPECT_EQ(profile_.SshHostKey, real);
  EXPECT_EQ(Reloaded().SshHostKey, real);
  EXPECT_THAT(LogText(),
              AllOf(HasSubstr("als vertrauensw\u00FCrdig gespeichert"), HasSubstr(real)));

  error = Login();
  EXPECT_FALSE(error.has_value()) << error->UserText();
  EXPECT_EQ(questions_.Asked.size(), 2u) << "the pinned key was asked about again";
}

// The host key is pinned so that no question gets in the way. A typed password (SavePassword
// false) is cleared on refusal, while a stored one is kept. After the right password is restored,
// the log says a password was used but never contains it.
TEST_F(AsyncsshConnectTest, RefusedPasswordIsForgottenUnlessStored) {
  profile_.SshHostKey = server_->HostKeyFingerprint();
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored" : "typed");
    profile_.SavePassword = stored;
    profile_.Password = "falsches-Passwort-4711";
    const std::optional<ERemoteError> error = Login();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
    EXPECT_THAT(error->UserText(), HasSubstr("Passwort"));
    EXPECT_EQ(profile_.Password, stored ? "falsches-Passwort-4711" : "");
  }
  profile_.Password = server_->Password();
  EXPECT_FALSE(Login().has_value());
  EXPECT_THAT(LogText(), HasSubstr("Angemeldet mit Passwort"));
  EXPECT_THAT(LogText(), Not(HasSubstr(server_->Password())));
}

// An unknown protocol fails as Refused, quoting the protocol text. The log has no connecting line,
// which shows the refusal comes before any attempt to connect.
TEST_F(SftpConnectTest, UnknownProtocolIsRefusedByName) {
  profile_.Protocol = TSiteProtocol::Unknown;
  profile_.ProtocolText = "WebDAV";
  profile_.FtpServer = "127.0.0.1:1";
  const std::optional<ERemoteError> error = Login();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Kind(), TRemoteErrorKind::Refused);
  EXPECT_THAT(error->UserText(), AllOf(HasSubstr("\"WebDAV\""), HasSubstr("unbekannt")));
  EXPECT_THAT(LogText(), Not(HasSubstr("Verbinde")));
}

// Fixture against OpenSSH's sshd with the host key pinned up front, so these tests only exercise
// how the client authenticates.
class SshdConnectTest : public SftpConnectTest {
 protected:
  void SetUp() override {
    const std::string reason = TSshdServer::SkipReason();
    if (!reason.empty())
      GTEST_SKIP() << reason;
    server_ = std::make_unique<TSshdServer>();
    profile_.FtpServer = "127.0.0.1:" + std::to_string(server_->Port());
    profile_.UserName = server_->User();
    profile_.SshHostKey = server_->HostKeyFingerprint();
    profile_.Save();
  }
  std::unique_ptr<TSshdServer> server_;
};

TEST_F(SshdConnectTest, KeyFilePassphraseIsAskedWhenNeededAndKeptForTheSession) {
  const std::string plain = server_->KeyFile().string();
  const std::string locked = server_->PassphraseKeyFile().string();
  // An RSA key in the older PEM form, which OpenSSL decrypts: without a question of our own it
  // would prompt on the terminal by itself.
  const std::string pem = (dir_.path() / "client_pem").string();
  // A nonzero exit from ssh-keygen fails the test before any case runs.
  ASSERT_EQ(std::system(("/usr/bin/ssh-keygen -q -m PEM -t rsa -b 2048 -N 'pem-Passphrase' -f '" +
                         pem + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  {
    // Appends the new public key to the authorized_keys beside the server's key file, so sshd
    // accepts the PEM key too.
    std::ifstream public_key(pem + ".pub");
    std::ofstream(server_->KeyFile().parent_path() / "authorized_keys", std::ios::app)
        << public_key.rdbuf();
  }
  struct TCase {
    const char* Name;
    std::string KeyFile;
    std::optional<std::string> Answer;
    int Asked;
    bool LogsIn;
    std::string Named;  // in the log line or the refusal
  };
  // A key without a passphrase asks nothing, and a locked key asks once. In the last case no
  // answer is given, so nothing is left to try and the login fails with the refusal naming that.
  const TCase cases[] = {
      {"key without passphrase", plain, std::nullopt, 0, true, "Schl\u00FCsseldatei " + plain},
      {"passphrase asked", locked, TSshdServer::KeyPassphrase(), 1, true,
       "Schl\u00FCsseldatei " + locked},
      {"PEM key, passphrase asked", pem, "pem-Passphrase", 1, true, "Schl\u00FCsseldatei " + pem},
      {"no passphrase given", locked, std::nullopt, 1, false, "nichts zu versuchen"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    profile_.KeyFile = c.KeyFile;
    profile_.KeyPassphrase.clear();
    // One answer is queued per case, and the kept passphrase is cleared so a passphrase from the
    // previous case cannot satisfy this one.
    questions_.Passphrases = {c.Answer};
    questions_.PassphraseAsked.clear();
    // The log is cleared so Named is looked for in this case's lines only.
    log_.Entries.clear();
    const std::optional<ERemoteError> error = Login();
    EXPECT_EQ(static_cast<int>(questions_.PassphraseAsked.size()), c.Asked);
    if (c.Asked > 0) {
      EXPECT_EQ(questions_.PassphraseAsked[0], c.KeyFile);
    }
    ASSERT_EQ(!error.has_value(), c.LogsIn) << (error ? error->UserText() : "");
    // On failure the text is expected in the refusal, on success in the log.
    EXPECT_THAT(error ? error->UserText() : LogText(), HasSubstr(c.Named));
    if (!c.LogsIn)
      continue;
    // The same session logs in again without asking.
    EXPECT_EQ(profile_.KeyPassphrase, c.Answer.value_or(""));
    EXPECT_FALSE(Login().has_value());
    // An unchanged count proves the second login asked nothing.
    EXPECT_EQ(static_cast<int>(questions_.PassphraseAsked.size()), c.Asked);
  }
  // After saving, neither the ini nor the log may hold the passphrase: it lives in the session
  // only.
  profile_.Save();
  EXPECT_THAT(ReadBack(), Not(HasSubstr(TSshdServer::KeyPassphrase())));
  EXPECT_THAT(LogText(), Not(HasSubstr(TSshdServer::KeyPassphrase())));
}

// The first queued answer is wrong, so the login fails as IdentityRejected naming the passphrase,
// and the kept passphrase is cleared. The next login therefore asks again and gets the right
// answer, which makes two questions in all.
TEST_F(SshdConnectTest, WrongPassphraseIsForgottenAndAskedAgain) {
  profile_.KeyFile = server_->PassphraseKeyFile().string();
  questions_.Passphrases = {"falsch", TSshdServer::KeyPassphrase()};
  std::optional<ERemoteError> error = Login();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Kind(), TRemoteErrorKind::IdentityRejected);
  EXPECT_THAT(error->UserText(), AllOf(HasSubstr("Passphrase"), HasSubstr("falsch")));
  EXPECT_EQ(profile_.KeyPassphrase, "");

  error = Login();
  EXPECT_FALSE(error.has_value()) << error->UserText();
  EXPECT_EQ(questions_.PassphraseAsked.size(), 2u);
}

TEST_F(SshdConnectTest, AgentComesFirstAndTheLogSaysSo) {
  // The agent holds the unlocked key. The profile names the locked key file, so a login with no
  // passphrase question shows the agent's key was used.
  TTestSshAgent agent(server_->KeyFile());
  ASSERT_TRUE(agent.Added());
  // Never needed: the agent's key is taken before the key file is read.
  profile_.KeyFile = server_->PassphraseKeyFile().string();
  EXPECT_FALSE(Login().has_value());
  EXPECT_TRUE(questions_.PassphraseAsked.empty());
  EXPECT_THAT(LogText(), HasSubstr("Angemeldet mit einem Schl\u00FCssel des SSH-Agenten"));
}

}  // namespace
}  // namespace quillmar::testing
