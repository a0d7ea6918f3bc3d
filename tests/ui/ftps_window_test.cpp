// FTPS in the desktop program against vsftpd with TLS required: the certificate question during
// a comparison pins the certificate in the stored profile (and nothing else), a later
// comparison asks nothing, a changed certificate is refused; the editor's connection test asks
// and pins in the dialog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>

#include "integration/sync_rig.h"
#include "settings/home_profile.h"
#include "support/test_certificates.h"
#include "support/vsftpd_server.h"
#include "ui/certificate_dialog.h"
#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/main_window.h"
#include "ui/main_window_test_support.h"
#include "ui/profile_test_support.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TVsftpdServer;

// A vsftpd server with TLS switched on through its options.
std::unique_ptr<TVsftpdServer> StartTlsServer() {
  TVsftpdServer::TOptions options;
  options.Tls = true;
  return std::make_unique<TVsftpdServer>(options);
}

// Answers every certificate question that comes up while it lives, and counts them.
class TCertificateAnswerer {
 public:
  // Polls every 10 ms for an active modal TFrmCertificate. The question blocks in its own event
  // loop, and the timer still fires there and answers it. Questions only counts when a visible
  // question was found.
  explicit TCertificateAnswerer(bool trust) {
    QObject::connect(&timer_, &QTimer::timeout, [this, trust] {
      auto* question = qobject_cast<TFrmCertificate*>(QApplication::activeModalWidget());
      if (question == nullptr || !question->isVisible())
        return;
      ++Questions;
      // The tool-tips hold the fingerprints as the profile stores them.
      Fingerprint = question->LblFingerprint->toolTip().toStdString();
      // A first-time question has no pinned label, so Pinned stays empty then. A changed
      // certificate shows the stored pin here.
      Pinned = question->LblPinnedFingerprint != nullptr
                   ? question->LblPinnedFingerprint->toolTip().toStdString()
                   : std::string();
      (trust ? question->BtnYes : question->BtnNo)->click();
    });
    timer_.start(10);
  }

  // Questions counts the answered questions; Fingerprint and Pinned hold the last question's
  // values.
  int Questions = 0;
  std::string Fingerprint;
  std::string Pinned;

 private:
  // A member, so polling stops when the answerer is destroyed at the end of its scope.
  QTimer timer_;
};

class FtpsWindowTest : public ::testing::Test {
 protected:
  // Skips when TLS cannot be run, as reported by TlsSkipReason. The profile "Site" is saved before
  // the window is shown so that the window loads it. The password comes from PasswordDialog, which
  // the window calls instead of prompting.
  void SetUp() override {
    if (const std::string reason = TVsftpdServer::TlsSkipReason(); !reason.empty())
      GTEST_SKIP() << reason;
    server_ = StartTlsServer();
    remote_ = server_->local_home() / "site";
    fs::create_directories(remote_);
    testing::PlaceFile(remote_ / "news.html", "vom Server", 1700000000);
    testing::TSyncRig::GiveTreeToServer(remote_);
    THomeProfile profile("Site");
    profile.FtpServer = server_->host_port();
    profile.UserName = server_->user();
    profile.SavePassword = false;  // typed at the prompt, never stored
    profile.PasvMode = true;
    profile.LocalRoot = local_.path().string() + "/";
    profile.RemoteRoot = server_->remote_home() + "/site";
    profile.TestFilename = "";
    profile.Ftps = true;
    profile.Save();
    window_ = test::ShowMainWindow();
    window_->PasswordDialog = [this](const std::string&) { return server_->password(); };
  }

  // Loads the profile from storage anew, so it reads what was saved rather than the window's copy.
  std::string StoredPin() const { return THomeProfile("Site").TlsFingerprint; }

  // Its IniText is read to check what the stored settings contain.
  test::TWindowConfig config_;
  std::unique_ptr<TVsftpdServer> server_;
  fs::path remote_;
  testing::TTempDir local_{"quillmar-ftps-local"};
  std::unique_ptr<TFrmMain> window_;
};

TEST_F(FtpsWindowTest, TrustedCertificateIsPinnedInTheProfileAndNotAskedForAgain) {
  test::TRecordingMessageBox boxes;
  {
    // Scoped, so this answerer stops before the second comparison, where an answerer that says No
    // watches for any further question.
    TCertificateAnswerer yes(true);
    window_->ActCompare->trigger();
    ASSERT_TRUE(test::WaitForOperation(*window_));
    EXPECT_EQ(yes.Questions, 1);
    EXPECT_EQ(yes.Fingerprint, server_->CertificateFingerprint());
  }
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text;
  EXPECT_EQ(window_->Grid->model()->rowCount(), 1);
  EXPECT_EQ(StoredPin(), server_->CertificateFingerprint());
  // A "Password=" line exists, but the password itself appears nowhere in the stored text.
  EXPECT_TRUE(config_.HasLine("Password=")) << config_.IniText();
  EXPECT_THAT(config_.IniText(), ::testing::Not(HasSubstr(server_->password())));

  TCertificateAnswerer watch(false);
  window_->ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(*window_));
  // Go runs the comparison's actions, so news.html is fetched from the server over the pinned
  // connection.
  window_->BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(*window_));
  EXPECT_EQ(watch.Questions, 0);
  EXPECT_EQ(testing::FileText(local_.path() / "news.html"), "vom Server");
}

TEST_F(FtpsWindowTest, ChangedCertificateIsShownWithBothFingerprintsAndRefused) {
  {
    THomeProfile profile("Site");
    // A stored pin that differs from the server's certificate fingerprint.
    profile.TlsFingerprint = "SHA256:" + std::string(64, '1');
    profile.Save();
  }
  // Replaces the window from SetUp, which loaded the profile before this pin was saved, so a new
  // window must be shown.
  window_ = test::ShowMainWindow();  // loads the profile with the old pin
  window_->PasswordDialog = [this](const std::string&) { return server_->password(); };
  test::TRecordingMessageBox boxes;
  TCertificateAnswerer no(false);
  window_->ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(*window_));
  EXPECT_EQ(no.Questions, 1);
  EXPECT_EQ(no.Pinned, "SHA256:" + std::string(64, '1'));
  EXPECT_EQ(no.Fingerprint, server_->CertificateFingerprint());
  // Refusing ends the comparison with one message box that names the connection failure and the
  // server's fingerprint. No rows are filled.
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_THAT(boxes.Boxes[0].Text, HasSubstr("Kann Verbindung zum FTP-Server nicht aufbauen."));
  EXPECT_THAT(boxes.Boxes[0].Text, HasSubstr(server_->CertificateFingerprint()));
  EXPECT_EQ(window_->Grid->model()->rowCount(), 0);
  // Refusing leaves the old pin stored.
  EXPECT_EQ(StoredPin(), "SHA256:" + std::string(64, '1'));
}

TEST(FtpsEditorTest, ConnectionTestAsksAndPinsInTheDialog) {
  if (const std::string reason = TVsftpdServer::TlsSkipReason(); !reason.empty())
    GTEST_SKIP() << reason;
  std::unique_ptr<TVsftpdServer> server = StartTlsServer();
  test::TProfileEditorFixture fixture;
  THomeProfile profile = fixture.Filled();
  profile.Ftps = true;
  test::TRecordingMessageBox boxes;
  TCertificateAnswerer yes(true);
  // The edits and the two clicks run inside the editor's session; BtnTestFtp raises the
  // certificate question and the answerer says Yes.
  fixture.Edit(profile, [&](TFrmProfile& e) {
    e.EdtServer->setText(QString::fromStdString(server->host_port()));
    e.EdtUser->setText(QString::fromStdString(server->user()));
    e.EdtPassword->setText(QString::fromStdString(server->password()));
    e.BtnTestFtp->click();
    e.BtnOK->click();
  });
  EXPECT_EQ(yes.Questions, 1);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  // rfind with position 0 only finds a match at the start, so this checks that the message begins
  // with the success line.
  EXPECT_EQ(boxes.Boxes[0].Text.rfind("FTP-Verbindung OK\r\n", 0), 0u) << boxes.Boxes[0].Text;
  // The pin lands in the profile passed to Edit, while the assertion below checks that nothing was
  // written to the stored settings.
  EXPECT_EQ(profile.TlsFingerprint, server->CertificateFingerprint());
  EXPECT_FALSE(fixture.Ini.SectionExists("*Profile* Vereinsseite")) << "the editor never saves";
}

}  // namespace
}  // namespace quillmar
