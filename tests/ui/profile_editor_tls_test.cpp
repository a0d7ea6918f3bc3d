// The profile editor's FTPS controls: the protocol item, the pinned fingerprint and the button
// that forgets it, and the connection test that asks about an untrusted certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connect/site_login.h"
#include "ftp/ftp_connection.h"
#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "support/pyftpd_server.h"
#include "ui/certificate_dialog.h"
#include "ui/gui_test_support.h"
#include "ui/profile_test_support.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using quillmar::testing::TPyftpdServer;
using test::TRecordingMessageBox;
using test::WhenModalWhere;
using ::testing::HasSubstr;

// The fingerprint the checked socket reports. It has 64 characters after the "SHA256:" prefix, the
// same shape as a real pin, and it is the only pin under which TCheckedSocket lets a TLS
// connection through.
const std::string kPrint = "SHA256:" + std::string(60, 'e') + "5a5a";
// A well-formed pin that differs from kPrint, so a profile holding it is still refused and asked
// about.
const std::string kOld = "SHA256:" + std::string(64, '7');

// Each test gets a fresh fixture with its own settings file. profile_ starts from Filled(), so
// fields a test leaves alone carry non-default values.
class ProfileEditorTlsTest : public ::testing::Test {
 protected:
  test::TProfileEditorFixture fixture_;
  THomeProfile profile_ = fixture_.Filled();
};

TEST_F(ProfileEditorTlsTest, ProtocolItemAndFingerprintGoThroughTheirControlsAndBack) {
  profile_.Ftps = true;
  profile_.TlsFingerprint = kPrint;
  const int result = fixture_.Edit(profile_, [](TFrmProfile& e) {
    EXPECT_EQ(e.CmbProtocol->currentText(), "FTP mit TLS (FTPS)");
    EXPECT_EQ(e.CmbProtocol->parentWidget(), e.PageControl->widget(0)) << "on \"&Allgemein\"";
    EXPECT_EQ(e.EdtTlsFingerprint->text().toStdString(), kPrint);
    EXPECT_TRUE(e.EdtTlsFingerprint->isReadOnly());
    EXPECT_TRUE(e.BtnForgetFingerprint->isEnabled());
    test::Screenshot(&e, "profile_editor_1_allgemein_ftps");
    // Choosing plain FTP is what makes profile_.Ftps false after OK; the fingerprint field is not
    // touched.
    e.CmbProtocol->setCurrentIndex(TFrmProfile::kItemFtp);
    e.BtnOK->click();
  });
  EXPECT_EQ(result, kModalOk);
  EXPECT_FALSE(profile_.Ftps);
  EXPECT_EQ(profile_.TlsFingerprint, kPrint) << "switching FTPS off keeps the pin";
}

TEST_F(ProfileEditorTlsTest, ForgettingTakesEffectOnOkOnly) {
  profile_.Ftps = true;
  profile_.TlsFingerprint = kPrint;
  // Cancel runs first and must leave kPrint in place. Otherwise the OK pass would start without a
  // pin, and its empty result would prove nothing.
  for (const bool ok : {false, true}) {
    fixture_.Edit(profile_, [ok](TFrmProfile& e) {
      e.BtnForgetFingerprint->click();
      EXPECT_EQ(e.EdtTlsFingerprint->text(), "");
      EXPECT_EQ(e.EdtTlsFingerprint->placeholderText(), "Kein Zertifikat gespeichert");
      EXPECT_FALSE(e.BtnForgetFingerprint->isEnabled());
      (ok ? e.BtnOK : e.BtnCancel)->click();
    });
    EXPECT_EQ(profile_.TlsFingerprint, ok ? "" : kPrint);
    EXPECT_TRUE(profile_.Ftps);
  }
  // A profile without a pin opens with the button disabled.
  fixture_.Edit(profile_, [](TFrmProfile& e) {
    // profile_ is the one the OK pass emptied.
    EXPECT_FALSE(e.BtnForgetFingerprint->isEnabled());
    e.BtnCancel->click();
  });
}

// pyftpdlib in clear text behind a certificate check: a connection that asks for TLS is refused
// with kPrint's certificate unless kPrint is pinned, as the TLS layer refuses one that does not
// verify.
class TCheckedSocket : public TFtpSocket {
 public:
  // One record per Connect call: whether TLS was requested and which pin was set at that moment.
  // The server tests count and inspect these records.
  struct TAttempt {
    bool Tls;
    std::string Pin;
  };

  // attempts is held by reference, so the vector must outlive the socket; the server fixture
  // passes its own attempts_ member.
  TCheckedSocket(std::unique_ptr<TLogger> logger, std::vector<TAttempt>& attempts)
      : TFtpSocket(std::move(logger)), attempts_(attempts) {}

  // Records the attempt first, so even a refused one counts. When TLS is requested with any pin
  // other than kPrint, including an empty one, it throws ECertificateRejected carrying the details
  // the certificate dialog shows.
  void Connect(const std::string& argument) override {
    attempts_.push_back({UseTls, PinnedFingerprint});
    if (UseTls && PinnedFingerprint != kPrint) {
      TCertificateInfo info;
      info.Subject = "CN=127.0.0.1";
      info.Issuer = "CN=127.0.0.1";
      info.Fingerprint = kPrint;
      info.PinnedFingerprint = PinnedFingerprint;
      info.Problem = "Selbst signiertes Zertifikat";
      // Logged before throwing, so the error box includes "E: Zertifikat abgelehnt", which the
      // refusal test checks.
      Log(llError, "Zertifikat abgelehnt");
      throw ECertificateRejected("Das Zertifikat des Servers ist nicht vertrauenswürdig.", info);
    }
    // Once the pin check has played the TLS layer's part, clearing UseTls lets the base class
    // connect in clear text to the plain server.
    UseTls = false;
    TFtpSocket::Connect(argument);
  }

 private:
  std::vector<TAttempt>& attempts_;
};

class ProfileEditorTlsTestWithServer : public ProfileEditorTlsTest {
 protected:
  // The server is started once for the whole suite, and only when SkipReason is empty. Otherwise
  // server_ stays null, and SetUp skips each test with that reason.
  static void SetUpTestSuite() {
    if (TPyftpdServer::SkipReason().empty())
      server_ = std::make_unique<TPyftpdServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_)
      GTEST_SKIP() << TPyftpdServer::SkipReason();
    // The program's own login over the checked socket.
    fixture_.Editor.OpenConnection = [this](THomeProfile& profile, TLoginQuestions& questions,
                                            const TSiteSession& session) {
      // ConnectFtpSite runs the program's real login, certificate question included, but builds
      // the connection through this factory. Every socket is therefore a TCheckedSocket recording
      // into this test's attempts_.
      return ConnectFtpSite(profile, questions, session, [this](const TFtpOptions& options) {
        auto connection =
            std::make_unique<TFtpConnection>(options, [this](std::unique_ptr<TLogger> logger) {
              return std::make_unique<TCheckedSocket>(std::move(logger), attempts_);
            });
        // Opening here makes a refusal from Connect surface during the test button's login.
        connection->Open();
        return connection;
      });
    };
  }

  // None means no certificate dialog is expected, so no handler is installed for one.
  enum class TQuestion { None, Yes, No };

  // Fills in the server, presses the test button and answers the certificate question that
  // `question` expects; `then` sees the dialog afterwards.
  void RunTest(TQuestion question, const std::function<void(TFrmProfile&)>& then) {
    fixture_.Edit(profile_, [&](TFrmProfile& e) {
      e.EdtServer->setText(QString::fromStdString(server_->host_port()));
      e.EdtUser->setText(QString::fromStdString(server_->user()));
      e.EdtPassword->setText(QString::fromStdString(server_->password()));
      // The handler counts each certificate dialog in questions_, checks that its tooltip shows
      // kPrint, and then answers Yes or No.
      if (question != TQuestion::None) {
        WhenModalWhere([](QWidget* modal) { return qobject_cast<TFrmCertificate*>(modal); },
                       [&](QWidget* modal) {
                         auto* dialog = qobject_cast<TFrmCertificate*>(modal);
                         ++questions_;
                         EXPECT_EQ(dialog->LblFingerprint->toolTip().toStdString(), kPrint);
                         (question == TQuestion::Yes ? dialog->BtnYes : dialog->BtnNo)->click();
                       });
      }
      // The editor is inspected and closed by `then` only after the test button's click has been
      // handled.
      e.BtnTestFtp->click();
      then(e);
    });
  }

  // Shared by every test of the suite; attempts_, questions_ and boxes_ are fresh for each test.
  static std::unique_ptr<TPyftpdServer> server_;
  std::vector<TCheckedSocket::TAttempt> attempts_;
  int questions_ = 0;
  // Collects the message boxes the connection test shows, read through Boxes with their Text and
  // Flags.
  TRecordingMessageBox boxes_;
};

std::unique_ptr<TPyftpdServer> ProfileEditorTlsTestWithServer::server_;

// The first attempt, with TLS and no pin, is refused. The dialog is answered Yes, the editor takes
// kPrint and tests again, and the second attempt succeeds: two attempts, one question, one success
// box.
TEST_F(ProfileEditorTlsTestWithServer, TrustedCertificateIsPinnedInTheDialogAndTestedAgain) {
  profile_.Ftps = true;
  RunTest(TQuestion::Yes, [](TFrmProfile& e) {
    EXPECT_EQ(e.EdtTlsFingerprint->text().toStdString(), kPrint);
    EXPECT_TRUE(e.BtnForgetFingerprint->isEnabled());
    e.BtnOK->click();
  });
  EXPECT_EQ(questions_, 1);
  ASSERT_EQ(attempts_.size(), 2u);
  EXPECT_TRUE(attempts_[0].Tls);
  EXPECT_EQ(attempts_[0].Pin, "");
  EXPECT_EQ(attempts_[1].Pin, kPrint);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  // rfind with position 0 returns 0 only if the text starts with the prefix.
  EXPECT_EQ(boxes_.Boxes[0].Text.rfind("FTP-Verbindung OK\r\n", 0), 0u);
  EXPECT_EQ(profile_.TlsFingerprint, kPrint) << "saved with the profile on OK";
  // The pin reaches the profile object, yet the connection test must not have written the settings
  // file.
  EXPECT_FALSE(std::filesystem::exists(fixture_.Ini.FileName())) << "the test wrote settings";
}

// Answering No ends the test after one refused attempt, with no retry. The field keeps kOld, and a
// warning box carries the rejection text and the logged error.
TEST_F(ProfileEditorTlsTestWithServer, RefusedCertificateFailsTheTestAndKeepsTheOldPin) {
  profile_.Ftps = true;
  profile_.TlsFingerprint = kOld;
  RunTest(TQuestion::No, [](TFrmProfile& e) {
    EXPECT_EQ(e.EdtTlsFingerprint->text().toStdString(), kOld);
    e.BtnOK->click();
  });
  EXPECT_EQ(questions_, 1);
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_EQ(attempts_[0].Pin, kOld);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Flags, kMbIconExclamation);
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("nicht vertrauenswürdig"));
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("E: Zertifikat abgelehnt"));
  EXPECT_EQ(profile_.TlsFingerprint, kOld);
}

// With FTPS off, the socket gets neither TLS nor the stored kOld pin, so no certificate question
// comes up.
TEST_F(ProfileEditorTlsTestWithServer, WithoutFtpsNoTlsAndNoPinAreUsed) {
  profile_.Ftps = false;
  profile_.TlsFingerprint = kOld;
  RunTest(TQuestion::None, [](TFrmProfile& e) { e.BtnCancel->click(); });
  EXPECT_EQ(questions_, 0);
  ASSERT_EQ(attempts_.size(), 1u);
  EXPECT_FALSE(attempts_[0].Tls);
  EXPECT_EQ(attempts_[0].Pin, "");
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text.rfind("FTP-Verbindung OK\r\n", 0), 0u);
}

// A pin that is not a well-formed fingerprint is reported before any socket is created: attempts_
// stays empty, and the box names the bad pin.
TEST_F(ProfileEditorTlsTestWithServer, MalformedPinFailsTheTestWithoutConnecting) {
  profile_.Ftps = true;
  profile_.TlsFingerprint = "SHA256:kaputt";
  RunTest(TQuestion::None, [](TFrmProfile& e) { e.BtnCancel->click(); });
  EXPECT_TRUE(attempts_.empty());
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("SHA256:kaputt"));
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("ungültig"));
}

}  // namespace
}  // namespace quillmar
