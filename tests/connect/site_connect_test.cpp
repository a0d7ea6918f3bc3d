// Turning a profile into a logged-in connection: the TLS settings and the pin reach the
// connection, a certificate that did not verify is pinned only when the user trusts it, and a
// refused password that is not stored is forgotten.
#include "connect/site_connect.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connect/site_login.h"
#include "ftp/channel_errors.h"
#include "ftp/tls_certificate.h"
#include "log/recording_logger.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/ssh_test_env.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

const std::string kServerPrint = "SHA256:" + std::string(64, 'a');
const std::string kOldPrint = "SHA256:" + std::string(64, 'b');

class TScriptedQuestions : public TLoginQuestions {
 public:
  bool TrustCertificate(const TCertificateInfo& Certificate) override {
    Asked.push_back(Certificate);
    if (Answers.empty())
      return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<bool> Answers;
  std::vector<TCertificateInfo> Asked;
};

class SiteConnectTest : public ::testing::Test {
 protected:
  SiteConnectTest() {
    profile_.Name = "Seite";
    profile_.FtpServer = "ftp.example.org:2121";
    profile_.Ftps = true;
    profile_.UserName = "web";
    profile_.Password = "geheim";
    profile_.SavePassword = false;
    profile_.PasvMode = true;
    profile_.ListType = kListTypeExact;
    profile_.ListTestFileOnly = false;
    session_.Logger = &log_;
  }

  // A server presenting kServerPrint: the login succeeds only with it pinned, as the TLS
  // layer does with a certificate that does not verify.
  std::unique_ptr<TRemoteConnection> Connect() {
    return ConnectFtpSite(profile_, questions_, session_, [this](const TFtpOptions& options) {
      attempts_.push_back(options);
      if (options.Tls && options.PinnedFingerprint != kServerPrint) {
        TCertificateInfo info;
        info.Subject = "CN=example.org";
        info.Fingerprint = kServerPrint;
        info.Problem = "selbst signiert";
        info.PinnedFingerprint = options.PinnedFingerprint;
        throw ECertificateRejected("Zertifikat abgelehnt", info);
      }
      if (login_error_)
        login_error_();
      return std::make_unique<TFtpConnection>(options);
    });
  }

  std::string Ini() const { return (dir_.path() / "Quillmar.ini").string(); }
  // The profile as a later run loads it.
  THomeProfile Reloaded() {
    TProfile fresh(Ini());
    return THomeProfile("Seite", fresh);
  }
  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_.Lines())
      text += line + "\n";
    return text;
  }

  TTempDir dir_{"quillmar-connect"};
  TProfile ini_{Ini()};
  THomeProfile profile_{"", ini_};
  TRecordingLogger log_;
  TSiteSession session_;
  TScriptedQuestions questions_;
  std::vector<TFtpOptions> attempts_;
  std::function<void()> login_error_;
};

TEST_F(SiteConnectTest, ProfileSettingsReachTheConnection) {
  profile_.Ftps = false;
  profile_.TlsFingerprint = kServerPrint;
  EXPECT_NE(Connect(), nullptr);
  ASSERT_EQ(attempts_.size(), 1u);
  const TFtpOptions& options = attempts_[0];
  EXPECT_EQ(options.Server, "ftp.example.org:2121");
  EXPECT_EQ(options.User, "web");
  EXPECT_EQ(options.Password, "geheim");
  EXPECT_FALSE(options.Tls);
  // A pin means nothing without TLS.
  EXPECT_EQ(options.PinnedFingerprint, "");
  EXPECT_TRUE(options.Passive);
  EXPECT_EQ(options.ListType, kListTypeExact);
  EXPECT_FALSE(options.ListTestFileOnly);
  EXPECT_EQ(options.Session.Logger, &log_);
  EXPECT_TRUE(questions_.Asked.empty());
}

TEST_F(SiteConnectTest, PinnedCertificateIsAcceptedWithoutAsking) {
  // Stored in another spelling; the connection compares the canonical form.
  profile_.TlsFingerprint = "sha256:" + std::string(64, 'A');
  Connect();
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_TRUE(attempts_[0].Tls);
  EXPECT_EQ(attempts_[0].PinnedFingerprint, kServerPrint);
  EXPECT_TRUE(questions_.Asked.empty());
}

TEST_F(SiteConnectTest, RefusedCertificateEndsTheLoginAndPinsNothing) {
  profile_.TlsFingerprint = kOldPrint;  // a changed certificate
  EXPECT_THROW(Connect(), ECertificateRejected);
  ASSERT_EQ(questions_.Asked.size(), 1u);
  EXPECT_EQ(questions_.Asked[0].Fingerprint, kServerPrint);
  EXPECT_EQ(questions_.Asked[0].PinnedFingerprint, kOldPrint);
  EXPECT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(profile_.TlsFingerprint, kOldPrint);
  // Not the user's password that was refused.
  EXPECT_EQ(profile_.Password, "geheim");
  EXPECT_FALSE(TProfile(Ini()).SectionExists("*Profile* Seite"));
}

TEST_F(SiteConnectTest, TrustedCertificateIsPinnedSavedAndTheLoginGoesOn) {
  profile_.Save();
  // Changed in memory, never saved: must not reach the file with the pin.
  profile_.RemoteRoot = "/anders/";
  profile_.Password = "getippt";
  questions_.Answers = {true};
  EXPECT_NE(Connect(), nullptr);
  ASSERT_EQ(attempts_.size(), 2u);
  EXPECT_EQ(attempts_[0].PinnedFingerprint, "");
  EXPECT_EQ(attempts_[1].PinnedFingerprint, kServerPrint);
  EXPECT_EQ(profile_.TlsFingerprint, kServerPrint);
  EXPECT_THAT(LogText(), HasSubstr(kServerPrint));

  const THomeProfile later = Reloaded();
  EXPECT_EQ(later.TlsFingerprint, kServerPrint);
  EXPECT_TRUE(later.Ftps);
  EXPECT_EQ(later.RemoteRoot, "");
  // A password held in memory only stays out of the file.
  EXPECT_FALSE(later.SavePassword);
  EXPECT_EQ(later.Password, "");
}

TEST_F(SiteConnectTest, PinThatCannotBeStoredStillHoldsForThisLogin) {
  profile_.Save();
  ASSERT_EQ(::chmod(Ini().c_str(), 0400), 0);
  questions_.Answers = {true};
  Connect();
  EXPECT_EQ(attempts_.size(), 2u);
  EXPECT_EQ(profile_.TlsFingerprint, kServerPrint);
  EXPECT_THAT(LogText(), HasSubstr("kann nicht im Profil gespeichert werden"));
  EXPECT_EQ(Reloaded().TlsFingerprint, "");
}

TEST_F(SiteConnectTest, MalformedStoredPinStopsBeforeConnecting) {
  profile_.TlsFingerprint = "SHA256:zz";
  try {
    Connect();
    FAIL() << "no error";
  } catch (const ERemoteError& error) {
    EXPECT_THAT(error.UserText(), AllOf(HasSubstr("SHA256:zz"), HasSubstr("ung\u00FCltig")));
  }
  EXPECT_TRUE(attempts_.empty());
  EXPECT_TRUE(questions_.Asked.empty());
  EXPECT_EQ(profile_.Password, "geheim");
}

TEST_F(SiteConnectTest, OnlyARefusedLoginForgetsAPasswordThatIsNotStored) {
  struct TCase {
    const char* Name;
    std::function<void()> Error;
    bool SavePassword;
    bool Forgotten;
  };
  const TCase cases[] = {
      {"refused, typed", [] { throw ELoginRefused("FTP Error: \"530 Login incorrect.\""); }, false,
       true},
      {"refused, stored", [] { throw ELoginRefused("FTP Error: \"530 Login incorrect.\""); }, true,
       false},
      {"no room",
       [] {
         throw ERemoteError(TRemoteErrorKind::TooManyConnections,
                            "FTP Error: \"421 Too many connections\"");
       },
       false, false},
      {"connection lost", [] { throw ESocketsError("WSAECONNRESET: Connection reset by peer"); },
       false, false},
  };
  profile_.Ftps = false;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    profile_.Password = "geheim";
    profile_.SavePassword = c.SavePassword;
    login_error_ = c.Error;
    EXPECT_THROW(Connect(), ERemoteError);
    EXPECT_EQ(profile_.Password, c.Forgotten ? "" : "geheim");
  }
}

}  // namespace
// A key file typed with "~/" is found in the user's home, as in a shell; other spellings are
// taken as they stand.
TEST(SftpKeyFileTest, TildeMeansTheUsersHome) {
  struct TCase {
    const char* Home;
    std::string Typed;
    std::string Expected;
  };
  const TCase cases[] = {
      {"/home/web", "~/.ssh/id_ed25519", "/home/web/.ssh/id_ed25519"},
      {"/home/web", "/keys/site", "/keys/site"},
      {"/home/web", "~other/.ssh/id_rsa", "~other/.ssh/id_rsa"},
      {"/home/web", "keys/~/id", "keys/~/id"},
      {"", "~/.ssh/id_rsa", "~/.ssh/id_rsa"},
  };
  const TTempDir dir("quillmar-key");
  TProfile ini((dir.path() / "Quillmar.ini").string());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    const TScopedEnv home("HOME", std::string(c.Home));
    THomeProfile profile("", ini);
    profile.KeyFile = c.Typed;
    EXPECT_EQ(SftpOptionsOf(profile, TSiteSession()).KeyFile, c.Expected);
    // What the user typed is what is stored.
    EXPECT_EQ(profile.KeyFile, c.Typed);
  }
}

}  // namespace quillmar::testing
