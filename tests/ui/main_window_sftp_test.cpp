// The main window over SFTP against sshd (a key file with a passphrase) and asyncssh (a
// password): the first comparison asks about the unknown host key and pins it, the key's
// passphrase is asked on the window's thread, the clock label names SFTP, and "&Start" brings
// both sides in step so that the next comparison proposes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/sync_rig.h"
#include "settings/home_profile.h"
#include "support/asyncssh_server.h"
#include "support/ssh_test_env.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "sync/file_node.h"
#include "ui/certificate_dialog.h"
#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/main_window.h"
#include "ui/main_window_test_support.h"
#include "ui/qt_text.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// The two SSH servers the suite runs against: sshd logs in with a passphrase-protected key file,
// asyncssh with a stored password.
enum class TSshKind { Sshd, Asyncssh };

// Gives each parameterised instance a readable suffix, so the tests show up as …/Sshd and
// …/Asyncssh.
std::string KindName(const ::testing::TestParamInfo<TSshKind>& info) {
  return info.param == TSshKind::Sshd ? "Sshd" : "Asyncssh";
}

class MainWindowSftpTest : public ::testing::TestWithParam<TSshKind> {
 protected:
  // A missing server skips the test rather than failing it. The profile is saved before
  // ShowMainWindow is called, and the passphrase hook is installed only after the window exists.
  void SetUp() override {
    const bool sshd = GetParam() == TSshKind::Sshd;
    if (const std::string reason =
            sshd ? testing::TSshdServer::SkipReason() : testing::TAsyncsshServer::SkipReason();
        !reason.empty())
      GTEST_SKIP() << reason;
    THomeProfile profile("Site");
    profile.SetProtocol(TSiteProtocol::Sftp);
    profile.LocalRoot = local_.path().string() + "/";
    if (sshd) {
      sshd_ = std::make_unique<testing::TSshdServer>();
      profile.FtpServer = "127.0.0.1:" + std::to_string(sshd_->Port());
      profile.UserName = sshd_->User();
      profile.KeyFile = sshd_->PassphraseKeyFile().string();
      // For sshd the remote root is the absolute server-side path, and the same path is where the
      // test writes its files.
      remote_ = sshd_->Root() / "site";
      profile.RemoteRoot = remote_.string();
      // Kept so the test can check the host key that the first comparison pins into the stored
      // profile.
      fingerprint_ = sshd_->HostKeyFingerprint();
    } else {
      asyncssh_ = std::make_unique<testing::TAsyncsshServer>();
      profile.FtpServer = "127.0.0.1:" + std::to_string(asyncssh_->Port());
      profile.UserName = asyncssh_->User();
      profile.Password = asyncssh_->Password();
      profile.SavePassword = true;
      remote_ = asyncssh_->Root() / "site";
      // For asyncssh the profile names the directory "/site", while the test writes its files
      // under Root()/site.
      profile.RemoteRoot = "/site";
      fingerprint_ = asyncssh_->HostKeyFingerprint();
    }
    profile.Save();
    fs::create_directories(remote_);
    PlaceSite();
    window_ = test::ShowMainWindow();
    // Records which key file the passphrase was asked for and always answers with the same phrase.
    // The asyncssh case logs in by password, so this list should stay empty there.
    window_->PassphraseDialog = [this](const std::string& key_file) {
      asked_passphrases_.push_back(key_file);
      return std::optional<std::string>("Schl\u00FCssel-Passphrase");
    };
  }

  // Newer locally, only locally, only on the server.
  void PlaceSite() {
    using testing::PlaceFile;
    // Seconds since the epoch. Local index.html is one hour old and the remote one three days old,
    // so the local copy is newer and gets "Pumpen". css/neu.css exists only locally, so it is also
    // "Pumpen". news.html exists only on the server, so it gets "Saugen".
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    PlaceFile(local_.path() / "index.html", "<h1>neu</h1>", now - 3600);
    PlaceFile(remote_ / "index.html", "<h1>alt</h1>", now - 3 * 86400);
    PlaceFile(local_.path() / "css" / "neu.css", "body {}", now - 3600);
    PlaceFile(remote_ / "news.html", "vom Server", now - 7200);
  }

  // Column 7 holds the action text. The path is matched as RelDir + Name, so "css/" + "neu.css"
  // matches "css/neu.css". When no row matches, it returns "(keine Zeile)", which then appears in
  // the failed expectation.
  std::string ActionText(const std::string& path) const {
    for (int row = 0; row < window_->Grid->model()->rowCount(); ++row) {
      const TFileNode* node = window_->Grid->NodeAt(row);
      if (node != nullptr && node->RelDir + node->Name == path)
        return FromQt(window_->Grid->CellText(row, 7));
    }
    return "(keine Zeile)";
  }

  // Counts the rows whose action is anything other than faNoAction. Rows without a node count as
  // nothing.
  int ProposedCount() const {
    int proposed = 0;
    for (int row = 0; row < window_->Grid->model()->rowCount(); ++row) {
      const TFileNode* node = window_->Grid->NodeAt(row);
      proposed += node != nullptr && node->Action != faNoAction ? 1 : 0;
    }
    return proposed;
  }

  // Returns the log of whichever server SetUp started, to be appended to failure messages.
  std::string ServerLog() const { return sshd_ ? sshd_->LogText() : asyncssh_->LogText(); }

  // Neither the machine's agent nor the user's known_hosts: the host key is unknown.
  testing::TScopedEnv no_agent_{"SSH_AUTH_SOCK", std::nullopt};
  testing::TTestHome home_;
  test::TWindowConfig config_;
  testing::TTempDir local_{"quillmar-window-local"};
  std::unique_ptr<testing::TSshdServer> sshd_;
  std::unique_ptr<testing::TAsyncsshServer> asyncssh_;
  fs::path remote_;
  std::string fingerprint_;
  std::vector<std::string> asked_passphrases_;
  // Declared last, so it is destroyed first, while the servers and temporary directories declared
  // above it still exist.
  std::unique_ptr<TFrmMain> window_;
};

TEST_P(MainWindowSftpTest, TheHostKeyIsAskedOnceAndTheSiteBroughtInStep) {
  TFrmMain& w = *window_;
  test::TRecordingMessageBox boxes;
  int host_key_questions = 0;
  // Answers only the host-key dialog: it counts the question, checks that a key type is shown, and
  // accepts the key. The test later expects exactly one question across both comparisons.
  test::WhenModalWhere([](QWidget* modal) { return qobject_cast<TFrmCertificate*>(modal); },
                       [&](QWidget* modal) {
                         auto* question = qobject_cast<TFrmCertificate*>(modal);
                         ++host_key_questions;
                         EXPECT_FALSE(question->LblKeyType->text().isEmpty());
                         test::Screenshot(question, QStringLiteral("main_window_sftp_host_key"));
                         question->BtnYes->click();
                       });
  QTest::keyClick(&w, Qt::Key_F5);
  ASSERT_TRUE(test::WaitForOperation(w));
  EXPECT_EQ(host_key_questions, 1);
  EXPECT_TRUE(boxes.Boxes.empty()) << boxes.Boxes[0].Text << "\n" << ServerLog();
  EXPECT_EQ(ActionText("index.html"), "Pumpen");
  EXPECT_EQ(ActionText("css/neu.css"), "Pumpen");
  EXPECT_EQ(ActionText("news.html"), "Saugen");
  EXPECT_EQ(w.LblTimeSlip->text(), QStringLiteral("L = R (SFTP)"));
  EXPECT_EQ(THomeProfile("Site").SshHostKey, fingerprint_) << "the trusted key is pinned";
  // Only the sshd login needs the key passphrase. It must be asked exactly once, for that server's
  // key file.
  if (sshd_)
    EXPECT_EQ(asked_passphrases_, std::vector<std::string>{sshd_->PassphraseKeyFile().string()});
  else
    EXPECT_TRUE(asked_passphrases_.empty());

  w.BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "\u00DCbertragung erfolgreich");
  EXPECT_EQ(testing::FileText(remote_ / "index.html"), "<h1>neu</h1>");
  EXPECT_EQ(testing::FileText(remote_ / "css" / "neu.css"), "body {}");
  EXPECT_EQ(testing::FileText(local_.path() / "news.html"), "vom Server");
  test::Screenshot(&w, QStringLiteral("main_window_after_run_sftp_") +
                           ToQt(GetParam() == TSshKind::Sshd ? "Sshd" : "Asyncssh"));

  // The pinned key is not asked about again, the passphrase is kept for the session, and the
  // times set on both sides make the two trees equal.
  // The offscreen platform gives the window no focus back after the host-key dialog closed.
  w.activateWindow();
  // Both calls are made so that the F5 key click reaches this window.
  QApplication::setActiveWindow(&w);
  QTest::keyClick(&w, Qt::Key_F5);
  ASSERT_TRUE(test::WaitForOperation(w));
  ASSERT_EQ(boxes.Boxes.size(), 2u);
  EXPECT_EQ(boxes.Boxes[1].Text, "Alle Dateien sind synchron.");
  EXPECT_EQ(host_key_questions, 1);
  // A second passphrase question would make this exceed one; the limit is one across the whole
  // test.
  EXPECT_LE(asked_passphrases_.size(), 1u);
  // After the run, both sides hold the same files and times, so the second comparison reports
  // "synchron" and proposes no action for any row.
  EXPECT_EQ(ProposedCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, MainWindowSftpTest,
                         ::testing::Values(TSshKind::Sshd, TSshKind::Asyncssh), KindName);

}  // namespace
}  // namespace quillmar
