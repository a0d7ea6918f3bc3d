// The login step: FTPS settings reach the connection, and a rejected certificate is pinned only
// when the host agrees.
#include "sync/server_login.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "log/recording_logger.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace quillmar::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Both values are "SHA256:" followed by 64 hex characters, so they pass the format check that
// stops "SHA256:zz" below. They differ, so a pin of kOldPrint stands for a certificate that has
// changed.
const std::string kServerPrint = "SHA256:" + std::string(64, 'a');
const std::string kOldPrint = "SHA256:" + std::string(64, 'b');

// A connection whose server presents kServerPrint: Connect accepts it only when it is pinned,
// as the TLS layer does with a certificate that does not verify.
class TPinningSocket : public TFtpSocket {
 public:
  // The recording logger installed here is what lets LogText cast Logger back to TRecordingLogger.
  TPinningSocket() : TFtpSocket(std::make_unique<TRecordingLogger>()) {}

  std::string LogText() const {
    std::string text;
    for (const std::string& line : static_cast<const TRecordingLogger&>(*Logger).Lines())
      text += line + "\n";
    return text;
  }

  // Each call records the TLS flag and the pin in force, so tests can count retries and see which
  // pin each one used. A plain connection, or one pinned to kServerPrint, succeeds. Any other pin,
  // including none, throws ECertificateRejected carrying the presented fingerprint and the pin
  // tried.
  void Connect(const std::string&) override {
    Attempts.push_back({UseTls, PinnedFingerprint});
    if (!UseTls || PinnedFingerprint == kServerPrint)
      return;
    TCertificateInfo info;
    info.Subject = "CN=example.org";
    info.Fingerprint = kServerPrint;
    info.Problem = "selbst signiert";
    info.PinnedFingerprint = PinnedFingerprint;
    throw ECertificateRejected("Zertifikat abgelehnt", info);
  }
  // Closing only counts, so a test can see how often the login dropped the connection.
  void Close() override { ++Closes; }

  struct TAttempt {
    bool Tls;
    std::string Pin;
  };
  std::vector<TAttempt> Attempts;
  int Closes = 0;
};

class ServerLoginTest : public ::testing::Test {
 protected:
  // FTPS is on and SavePassword is off, so a later save must leave the password out of the file.
  ServerLoginTest() {
    profile_.Name = "Seite";
    profile_.Ftps = true;
    profile_.UserName = "web";
    profile_.Password = "geheim";
    profile_.SavePassword = false;
  }
  std::string Ini() const { return (dir_.path() / "Quillmar.ini").string(); }
  // The profile as a later run loads it.
  THomeProfile Reloaded() {
    TProfile fresh(Ini());
    return THomeProfile("Seite", fresh);
  }
  // dir_ is declared before ini_ and profile_ because their initialisers call Ini(), which needs
  // the directory.
  TTempDir dir_{"quillmar-login"};
  TProfile ini_{Ini()};
  THomeProfile profile_{"", ini_};
  TPinningSocket ftp_;
  TRecordingHost host_;
};

TEST_F(ServerLoginTest, PlainProfileConnectsWithoutTlsOrPin) {
  profile_.Ftps = false;
  // With FTPS off, a stored pin must not be passed on.
  profile_.TlsFingerprint = kServerPrint;
  ConnectToServer(ftp_, profile_, host_);
  ASSERT_EQ(ftp_.Attempts.size(), 1u);
  EXPECT_FALSE(ftp_.Attempts[0].Tls);
  EXPECT_EQ(ftp_.Attempts[0].Pin, "");
  EXPECT_TRUE(host_.CertificateQuestions.empty());
}

TEST_F(ServerLoginTest, PinnedCertificateIsAcceptedWithoutAsking) {
  // Stored in another spelling; the connection compares the canonical form.
  profile_.TlsFingerprint = "sha256:" + std::string(64, 'A');
  ConnectToServer(ftp_, profile_, host_);
  ASSERT_EQ(ftp_.Attempts.size(), 1u);
  EXPECT_TRUE(ftp_.Attempts[0].Tls);
  // The pin reaches the connection as kServerPrint, so the login canonicalises the stored spelling
  // before connecting.
  EXPECT_EQ(ftp_.Attempts[0].Pin, kServerPrint);
  EXPECT_TRUE(host_.CertificateQuestions.empty());
}

TEST_F(ServerLoginTest, RefusedCertificateEndsTheLoginAndPinsNothing) {
  profile_.TlsFingerprint = kOldPrint;  // a changed certificate
  // A "no" from the host lets the original rejection escape.
  EXPECT_THROW(ConnectToServer(ftp_, profile_, host_), ECertificateRejected);
  ASSERT_EQ(host_.CertificateQuestions.size(), 1u);
  EXPECT_EQ(host_.CertificateQuestions[0].Fingerprint, kServerPrint);
  EXPECT_EQ(host_.CertificateQuestions[0].PinnedFingerprint, kOldPrint);
  // One attempt: a refusal is not retried.
  EXPECT_EQ(ftp_.Attempts.size(), 1u);
  EXPECT_EQ(profile_.TlsFingerprint, kOldPrint);
  // The profile was never saved and the refusal writes nothing, so its section is absent from the
  // file.
  EXPECT_FALSE(TProfile(Ini()).SectionExists("*Profile* Seite"));
}

TEST_F(ServerLoginTest, TrustedCertificateIsPinnedSavedAndTheLoginGoesOn) {
  // Saving first creates the section that the pin is later written into.
  profile_.Save();
  host_.TrustAnswers = {true};
  ConnectToServer(ftp_, profile_, host_);
  // The first attempt carries no pin and is rejected. The host trusts the certificate, and the
  // second attempt carries the new pin.
  ASSERT_EQ(ftp_.Attempts.size(), 2u);
  EXPECT_EQ(ftp_.Attempts[0].Pin, "");
  EXPECT_EQ(ftp_.Attempts[1].Pin, kServerPrint);
  EXPECT_EQ(profile_.TlsFingerprint, kServerPrint);
  EXPECT_THAT(ftp_.LogText(), HasSubstr(kServerPrint));

  const THomeProfile later = Reloaded();
  EXPECT_EQ(later.TlsFingerprint, kServerPrint);
  EXPECT_TRUE(later.Ftps);
  // A password held in memory only stays out of the file.
  EXPECT_FALSE(later.SavePassword);
  EXPECT_EQ(later.Password, "");
}

TEST_F(ServerLoginTest, PinOnlyTouchesItsOwnKey) {
  profile_.Save();
  // Changed in memory, never saved: must not reach the file with the pin.
  profile_.RemoteRoot = "/anders/";
  profile_.Password = "getippt";
  host_.TrustAnswers = {true};
  ConnectToServer(ftp_, profile_, host_);
  const THomeProfile later = Reloaded();
  EXPECT_EQ(later.TlsFingerprint, kServerPrint);
  // The unsaved RemoteRoot and password stay in memory only. Only the fingerprint key is written.
  EXPECT_EQ(later.RemoteRoot, "");
  EXPECT_EQ(later.Password, "");
}

TEST_F(ServerLoginTest, PinThatCannotBeStoredStillHoldsForThisLogin) {
  profile_.Save();
  // A read-only file makes storing the pin fail. The login must still finish with the pin held in
  // memory.
  ASSERT_EQ(::chmod(Ini().c_str(), 0400), 0);
  host_.TrustAnswers = {true};
  ConnectToServer(ftp_, profile_, host_);
  EXPECT_EQ(ftp_.Attempts.size(), 2u);
  EXPECT_EQ(profile_.TlsFingerprint, kServerPrint);
  EXPECT_THAT(ftp_.LogText(), HasSubstr("kann nicht im Profil gespeichert werden"));
  EXPECT_EQ(Reloaded().TlsFingerprint, "");
}

TEST_F(ServerLoginTest, MalformedStoredPinStopsBeforeConnecting) {
  // The value is not a valid fingerprint, so the login stops before Connect is called.
  profile_.TlsFingerprint = "SHA256:zz";
  try {
    ConnectToServer(ftp_, profile_, host_);
    // Reached only if ConnectToServer returns instead of throwing.
    FAIL() << "no error";
  } catch (const ESocketsError& error) {
    EXPECT_THAT(error.what(), AllOf(HasSubstr("SHA256:zz"), HasSubstr("ung\u00FCltig")));
  }
  EXPECT_TRUE(ftp_.Attempts.empty());
  EXPECT_TRUE(host_.CertificateQuestions.empty());
}

}  // namespace
}  // namespace quillmar::testing
