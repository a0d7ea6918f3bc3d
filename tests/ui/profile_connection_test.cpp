// The profile editor's connection test: against pyftpdlib (success, refused login, refused
// port, the password prompt) and against a server that never replies (cancel while it waits).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "ftp/blocking.h"
#include "support/loopback.h"
#include "support/pyftpd_server.h"
#include "support/vsftpd_server.h"
#include "ui/gui_test_support.h"
#include "ui/password_dialog.h"
#include "ui/profile_test_support.h"
#include "ui/qt_message_box.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using quillmar::testing::PickFreeLoopbackPort;
using quillmar::testing::TPyftpdServer;
using quillmar::testing::TVsftpdServer;
using test::TRecordingMessageBox;
using test::WhenModal;

// One pyftpdlib server serves every test of the suite. Each test gets its own editor fixture, a
// filled profile and a message-box recorder.
class ProfileConnectionTest : public ::testing::Test {
 protected:
  // The server starts only when SkipReason is empty; otherwise server_ stays null.
  static void SetUpTestSuite() {
    if (TPyftpdServer::SkipReason().empty())
      server_ = std::make_unique<TPyftpdServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  // Without a server every test is skipped and reports the reason.
  void SetUp() override {
    if (!server_)
      GTEST_SKIP() << TPyftpdServer::SkipReason();
  }

  // Fills the FTP fields, runs the test and leaves with "Abbruch".
  void RunTest(const std::string& host, const std::string& password) {
    // Edit runs the editor modally and calls the lambda inside it.
    fixture_.Edit(profile_, [&](TFrmProfile& e) {
      e.EdtServer->setText(QString::fromStdString(host));
      e.EdtUser->setText(QString::fromStdString(server_->user()));
      e.EdtPassword->setText(QString::fromStdString(password));
      // The click returns only once the connection test has ended. The checks below rely on this:
      // the editor is still open, the password field is unchanged and no override cursor is left
      // behind.
      e.BtnTestFtp->click();
      EXPECT_TRUE(e.isVisible());
      EXPECT_EQ(e.EdtPassword->text(), QString::fromStdString(password));
      EXPECT_EQ(QApplication::overrideCursor(), nullptr);
      e.BtnCancel->click();
    });
  }

  // Static, so the server is started once per suite and not once per test.
  static std::unique_ptr<TPyftpdServer> server_;
  test::TProfileEditorFixture fixture_;
  // fixture_ is declared above profile_ and is therefore built first, which this initializer
  // depends on.
  THomeProfile profile_ = fixture_.Filled();
  TRecordingMessageBox boxes_;
};

// Definition of the static member; it starts out null.
std::unique_ptr<TPyftpdServer> ProfileConnectionTest::server_;

// The login, then what a comparison needs: the remote root listed and the server's MLSD, with
// "Genau" suggested when the profile lists otherwise.
TEST_F(ProfileConnectionTest, ALoginThatWorksListsTheRemoteRootAndReportsMlsd) {
  // The remote root that the box reports is /html/ under the server's home. It gets two files and
  // one directory to match the counts expected in the box text.
  const std::filesystem::path html = server_->local_home() / "html";
  std::filesystem::create_directories(html / "bilder");
  for (const char* name : {"index.html", "kontakt.html"})
    std::ofstream(html / name) << "x";
  RunTest(server_->host_port(), server_->password());
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text,
            "FTP-Verbindung OK\r\n\r\nRemote-Verzeichnis \u201E/html/\u201C: 2 Dateien, 1 "
            "Verzeichnis.\r\n\r\nDer Server bietet MLSD: Zeitangaben auf die Sekunde genau. "
            "Empfohlener Listen-Typ: \u201EGenau\u201C.");
  EXPECT_EQ(boxes_.Boxes[0].Flags, kMbIconInformation);
  // With the root removed, the second run's listing fails.
  std::filesystem::remove_all(html);

  // Without the remote root the login still works, yet the box warns.
  RunTest(server_->host_port(), server_->password());
  // boxes_ keeps the first run's box, so the second one is at index 1.
  ASSERT_EQ(boxes_.Boxes.size(), 2u);
  EXPECT_EQ(boxes_.Boxes[1].Flags, kMbIconExclamation);
  EXPECT_NE(boxes_.Boxes[1].Text.find("Das Remote-Verzeichnis \u201E/html/\u201C kann nicht "
                                      "gelesen werden: "),
            std::string::npos)
      << boxes_.Boxes[1].Text;
}

// vsftpd lists a directory that does not exist as empty: the test must not report a mistyped
// remote root as an empty site, nor an empty one as missing.
TEST(ProfileConnectionRootTest, AnEmptyListingTellsAMissingRootFromAnEmptyOne) {
  // Skipped when no vsftpd can be started.
  if (!TVsftpdServer::SkipReason().empty())
    GTEST_SKIP() << TVsftpdServer::SkipReason();
  TVsftpdServer server;
  // Only "leer" is created. "fehlt" never exists, either below the home or below "leer".
  std::filesystem::create_directories(server.local_home() / "leer");
  // For each root typed into the editor: a line the box must contain and the icon flag it must
  // carry.
  const struct {
    std::string Root;
    std::string Line;
    int Flags;
  } cases[] = {
      {"/pub/leer/", "Remote-Verzeichnis \u201E/pub/leer/\u201C: 0 Dateien, 0 Verzeichnisse.",
       kMbIconInformation},
      {"/pub/fehlt/",
       "Das Remote-Verzeichnis \u201E/pub/fehlt/\u201C kann nicht gelesen werden: Das "
       "Verzeichnis gibt es auf dem Server nicht.",
       kMbIconExclamation},
      {"/pub/leer/fehlt", "kann nicht gelesen werden", kMbIconExclamation},
  };
  // Each case gets its own fixture, profile and recorder, so every case starts with no boxes.
  for (const auto& c : cases) {
    test::TProfileEditorFixture fixture;
    THomeProfile profile = fixture.Filled();
    TRecordingMessageBox boxes;
    fixture.Edit(profile, [&](TFrmProfile& e) {
      e.EdtServer->setText(QString::fromStdString(server.host_port()));
      e.EdtUser->setText(QString::fromStdString(server.user()));
      e.EdtPassword->setText(QString::fromStdString(server.password()));
      e.EdtRemoteRoot->setText(QString::fromStdString(c.Root));
      e.BtnTestFtp->click();
      e.BtnCancel->click();
    });
    ASSERT_EQ(boxes.Boxes.size(), 1u) << c.Root;
    // rfind at position 0 is a prefix test. The login succeeds in all three cases; only the root's
    // line and the icon differ.
    EXPECT_EQ(boxes.Boxes[0].Text.rfind("FTP-Verbindung OK", 0), 0u) << boxes.Boxes[0].Text;
    EXPECT_NE(boxes.Boxes[0].Text.find(c.Line), std::string::npos) << boxes.Boxes[0].Text;
    EXPECT_EQ(boxes.Boxes[0].Flags, c.Flags) << c.Root;
  }
}

// The box of a failed test: the error, a blank line, the connection's prefixed lines.
void ExpectErrorBox(const TRecordingMessageBox::TBox& box, const std::string& password) {
  EXPECT_EQ(box.Flags, kMbIconExclamation);
  // The first blank line ends the error sentence; everything after it is the connection log.
  const std::size_t gap = box.Text.find("\r\n\r\n");
  ASSERT_NE(gap, std::string::npos) << box.Text;
  const std::string error = box.Text.substr(0, gap);
  // Skips the four characters of the blank line.
  const std::string log = box.Text.substr(gap + 4);
  EXPECT_FALSE(error.empty());
  ASSERT_GE(log.size(), 2u);
  // The log ends with a line break, so its last line is terminated like the others.
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(box.Text.find(password), std::string::npos) << "the password is shown";
}

TEST_F(ProfileConnectionTest, ARefusedLoginShowsTheErrorAndTheLogWithoutThePassword) {
  RunTest(server_->host_port(), server_->wrong_password());
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  const auto& box = boxes_.Boxes[0];
  ExpectErrorBox(box, server_->wrong_password());
  // Lines prefixed "S: " carry the commands and "R: " the replies. The PASS line is logged with a
  // placeholder instead of the password.
  EXPECT_NE(box.Text.find("S: USER " + server_->user()), std::string::npos) << box.Text;
  EXPECT_NE(box.Text.find("S: PASS <password>"), std::string::npos) << box.Text;
  EXPECT_NE(box.Text.find("R: 530"), std::string::npos) << box.Text;
  // The German sentence for the 530 reply opens the box, followed by the blank line.
  EXPECT_EQ(box.Text.rfind("Anmeldung abgelehnt: Benutzername oder Passwort falsch.\r\n\r\n", 0),
            0u)
      << box.Text;
  // The log's first line, found right after the blank line, begins with a dot and names the
  // address being resolved.
  EXPECT_NE(box.Text.find("\r\n\r\n.Resolving network address for 127.0.0.1\r\n"),
            std::string::npos)
      << box.Text;
}

TEST_F(ProfileConnectionTest, TheRealBoxShowsTheLogLineByLine) {
  // The real Qt box replaces the recorder here, so the log is checked as an actual QMessageBox
  // shows it.
  InstallQtMessageBox();
  QString text;
  fixture_.Edit(profile_, [&](TFrmProfile& e) {
    e.EdtServer->setText(QString::fromStdString(server_->host_port()));
    e.EdtUser->setText(QString::fromStdString(server_->user()));
    e.EdtPassword->setText(QString::fromStdString(server_->wrong_password()));
    // The editor is a modal window as well, and the active one while the test waits for its
    // thread: only the box is to be answered.
    test::WhenModalWhere(
        [](QWidget* modal) { return qobject_cast<QMessageBox*>(modal) != nullptr; },
        [&](QWidget* modal) {
          auto* box = qobject_cast<QMessageBox*>(modal);
          ASSERT_NE(box, nullptr);
          text = box->text();
          test::Screenshot(box, "profile_connection_test_error");
          // Accepting closes the box, which lets the connection test, and with it the click below,
          // finish.
          box->accept();
        });
    e.BtnTestFtp->click();
    e.BtnCancel->click();
  });
  EXPECT_TRUE(text.contains("S: USER"));
  EXPECT_FALSE(text.contains(QString::fromStdString(server_->wrong_password())));
}

// Errors of the socket layer: logged as "E: " lines before they are raised.
TEST_F(ProfileConnectionTest, ARefusedPortOrAnEmptyServerShowsTheErrorAndTheLog) {
  // A free loopback port where nothing listens, so the connection is refused.
  const std::string refused = "127.0.0.1:" + std::to_string(PickFreeLoopbackPort());
  // The German sentence first; the protocol keeps the socket layer's own line.
  const struct {
    std::string Host;
    std::string Sentence;
    std::string LogLine;
  } cases[] = {
      {refused, "Keine Verbindung zu " + refused + ": Verbindung abgelehnt",
       "E: Can't connect to 127.0.0.1"},
      {"", "Kein Server angegeben.", "E: No peer specified"},
  };
  for (const auto& c : cases) {
    // boxes_ is shared by the loop's cases, so it is emptied for each one.
    boxes_.Boxes.clear();
    // The password is the right one, so only the host makes the test fail. ExpectErrorBox also
    // checks that the password does not appear in the box.
    RunTest(c.Host, server_->password());
    ASSERT_EQ(boxes_.Boxes.size(), 1u) << c.Host;
    const auto& box = boxes_.Boxes[0];
    ExpectErrorBox(box, server_->password());
    EXPECT_EQ(box.Text.rfind(c.Sentence + "\r\n\r\n", 0), 0u) << box.Text;
    EXPECT_NE(box.Text.find("\r\n" + c.LogLine), std::string::npos) << box.Text;
  }
}

// With the password field empty the test asks; the answer is used but not kept.
TEST_F(ProfileConnectionTest, AnEmptyPasswordFieldAsksAndKeepsTheFieldEmpty) {
  // The first round cancels the prompt; the second answers it, and the answer is used for the
  // login.
  for (bool answer : {false, true}) {
    boxes_.Boxes.clear();
    QString asked_for;
    fixture_.Edit(profile_, [&](TFrmProfile& e) {
      // The prompt must name the profile as typed in this field, ampersand included.
      e.EdtProfile->setText("Kunde & Partner");
      e.EdtServer->setText(QString::fromStdString(server_->host_port()));
      e.EdtUser->setText(QString::fromStdString(server_->user()));
      e.EdtPassword->clear();
      // Registered before the click, because the click opens the prompt and blocks until it is
      // answered.
      WhenModal([&](QWidget* modal) {
        auto* prompt = qobject_cast<TFrmPassword*>(modal);
        ASSERT_NE(prompt, nullptr);
        asked_for = prompt->LblProfile->text();
        // The password is typed in both rounds, so only the button decides whether it is used.
        prompt->EdtPassword->setText(QString::fromStdString(server_->password()));
        (answer ? prompt->BtnOK : prompt->BtnCancel)->click();
      });
      e.BtnTestFtp->click();
      EXPECT_TRUE(e.EdtPassword->text().isEmpty());
      // OK stores the edited profile, whose Password must still be empty afterwards.
      e.BtnOK->click();
    });
    EXPECT_EQ(asked_for, "Kunde & Partner");
    EXPECT_EQ(profile_.Password, "");
    if (answer) {
      ASSERT_EQ(boxes_.Boxes.size(), 1u);
      EXPECT_EQ(boxes_.Boxes[0].Text.rfind("FTP-Verbindung OK", 0), 0u);
    } else {
      EXPECT_TRUE(boxes_.Boxes.empty()) << "a cancelled prompt ends the test silently";
    }
  }
}

// A server that takes the connection (the system's backlog does) and never says a word.
class TSilentServer {
 public:
  // The socket is created in the initializer. On any failure below, the test fails and port_ keeps
  // port 0.
  TSilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    // Port 0 in the address lets the system choose one; getsockname then reads the chosen port
    // back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With a backlog of 4 the kernel completes the handshake and queues the connection even though
    // accept is never called. The client therefore connects and then waits for a greeting that
    // never comes.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length))
      ADD_FAILURE() << "no listening socket";
    port_ = ntohs(address.sin_port);
  }
  // Only a descriptor that was actually opened is closed.
  ~TSilentServer() {
    if (fd_ >= 0)
      close(fd_);
  }
  // Copies are deleted, so the descriptor is closed exactly once.
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

enum class TCancelWay { Button, Escape, Close };

class ProfileConnectionCancelTest : public ::testing::TestWithParam<TCancelWay> {
 protected:
  // GetParam is static, so this static helper can read the way to cancel.
  static void Cancel(TFrmProfile& e) {
    switch (GetParam()) {
      case TCancelWay::Button:
        e.BtnCancel->click();
        break;
      case TCancelWay::Escape:
        QTest::keyClick(&e, Qt::Key_Escape);
        break;
      case TCancelWay::Close:
        e.close();
        break;
    }
  }

  test::TProfileEditorFixture fixture_;
  TRecordingMessageBox boxes_;
};

TEST_P(ProfileConnectionCancelTest, CancellingEndsAWaitingTestAndClosesTheEditor) {
  TSilentServer server;
  THomeProfile profile = fixture_.Filled();
  const THomeProfile before = profile;
  int picker_calls = 0;
  // Counts calls. The directory button clicked while the test runs must never reach the picker.
  fixture_.Editor.PickDirectory = [&](std::string&, bool, const std::string&, QWidget*) {
    ++picker_calls;
    return false;
  };
  // Measures from the cancel to the end of Edit, which must take less than a second.
  QElapsedTimer since_cancel;
  bool cancelled = false;
  const int result = fixture_.Edit(profile, [&](TFrmProfile& e) {
    e.EdtServer->setText(QString::fromStdString(server.HostPort()));
    e.EdtPassword->setText("geheim");
    // While the test waits: the other commands do nothing, then the user cancels.
    QTimer::singleShot(300, &e, [&] {
      EXPECT_TRUE(e.TestRunning());
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
      // A second test, OK, Return and the directory picker must all be ignored while the test
      // runs.
      e.BtnTestFtp->click();
      e.BtnOK->click();
      QTest::keyClick(&e, Qt::Key_Return);
      e.BtnSelLocalDir->click();
      EXPECT_TRUE(e.isVisible());
      EXPECT_TRUE(e.TestRunning());
      since_cancel.start();
      cancelled = true;
      Cancel(e);
      EXPECT_TRUE(e.isVisible()) << "closes only once the test has ended";
    });
    // A safety net, so that a test that cannot be cancelled fails instead of hanging.
    QTimer::singleShot(5000, &e, [&e] { e.reject(); });
    // This click waits on a server that never answers; only the cancel above, or the safety net,
    // can end it.
    e.BtnTestFtp->click();
  });
  ASSERT_TRUE(cancelled);
  EXPECT_LT(since_cancel.elapsed(), 1000);
  // The editor ends as cancelled, whichever way was used.
  EXPECT_EQ(result, kModalCancel);
  EXPECT_TRUE(boxes_.Boxes.empty());
  EXPECT_EQ(picker_calls, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The blocking layer's cancel state must be cleared again once the test has ended.
  EXPECT_FALSE(BlockingCancelled());
  // None of the profile's fields changed, since the editor was cancelled.
  test::ExpectSameFields(profile, before);

  // The editor is ready for the next call.
  EXPECT_EQ(fixture_.Edit(profile, [](TFrmProfile& e) { e.BtnOK->click(); }), kModalOk);
}

// Runs the cancel test once for each way: the button, Escape and closing the window.
INSTANTIATE_TEST_SUITE_P(Ways, ProfileConnectionCancelTest,
                         ::testing::Values(TCancelWay::Button, TCancelWay::Escape,
                                           TCancelWay::Close));

}  // namespace
}  // namespace quillmar
