// The profile editor's connection test: log in with the data in the dialog, then say how it went.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <memory>
#include <optional>

#include "ftp/blocking.h"
#include "ftp/ftp_socket.h"
#include "log/strings_logger.h"
#include "ui/password_dialog.h"
#include "ui/profile_editor.h"
#include "ui/qt_text.h"
#include "util/message_box.h"
#include "util/string_list.h"

namespace quillmar {
namespace {

struct TTestOutcome {
  std::optional<std::string> Error;  // set when the test failed, even with an empty message
  std::string LogText;               // the connection's prefixed lines, each ended by CR LF
};

TTestOutcome TestLogin(const std::string& server, const std::string& user,
                       const std::string& password) {
  TTestOutcome outcome;
  TStringList lines;
  {
    TFtpSocket socket(std::make_unique<TStringsLogger>(&lines));
    try {
      socket.SetPeer(server);
      socket.User = user;
      socket.Password = password;
      socket.Connect("");
      socket.Quit();
      socket.Close();
    } catch (const std::exception& error) {
      outcome.Error = error.what();
    } catch (...) {
      outcome.Error = "Unbekannter Fehler";
    }
  }  // freeing the connection closes it and frees its logger
  for (const auto& line : lines)
    outcome.LogText += line.Text + "\r\n";
  return outcome;
}

}  // namespace

void TFrmProfile::BtnTestFtpClick() {
  if (test_running_)
    return;
  std::string password = FromQt(EdtPassword->text());
  // The answer is used for this test only; the field stays as the user left it.
  if (password.empty())
    password = AskPassword(FromQt(EdtProfile->text()), this);
  if (password.empty())
    return;

  SetTestRunning(true);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ResetBlockingCancel();
  const TTestOutcome outcome =
      TestLogin(FromQt(EdtServer->text()), FromQt(EdtUser->text()), password);
  ResetBlockingCancel();
  QApplication::restoreOverrideCursor();
  SetTestRunning(false);

  if (close_after_test_) {
    // The user cancelled the dialog while the test ran; that answers the test as well.
    close_after_test_ = false;
    QDialog::reject();
    return;
  }
  if (outcome.Error)
    MsgBox(*outcome.Error + "\r\n\r\n" + outcome.LogText, kMbIconExclamation);
  else
    MsgBox("FTP-Verbindung OK", kMbIconInformation);
}

void TFrmProfile::SetTestRunning(bool running) {
  test_running_ = running;
  BtnTestFtp->setEnabled(!running);
  BtnOK->setEnabled(!running);
  BtnSelLocalDir->setEnabled(!running);
  // Disabling moved the focus away from the button the user pressed.
  if (!running && isVisible())
    BtnTestFtp->setFocus();
}

}  // namespace quillmar
