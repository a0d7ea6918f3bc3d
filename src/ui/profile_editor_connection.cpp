// The profile editor's connection test: log in with the data in the dialog, then say how it went.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "ftp/channel_errors.h"
#include "ftp/ftp_file.h"
#include "ftp/ftp_socket.h"
#include "ftp/tls_certificate.h"
#include "log/strings_logger.h"
#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "ftp/blocking.h"
#include "ui/certificate_dialog.h"
#include "ui/password_dialog.h"
#include "ui/profile_editor.h"
#include "ui/qt_text.h"
#include "util/message_box.h"
#include "util/string_list.h"

namespace quillmar {

struct TTestLogin {
  std::string Server;
  std::string User;
  std::string Password;
  bool Ftps = false;
  std::string Fingerprint;  // as the dialog shows it; empty when none
  std::string RemoteRoot;   // listed after the login
  bool Passive = false;
};

struct TTestOutcome {
  std::optional<std::string> Error;  // set when the test failed, even with an empty message
  std::string LogText;               // the connection's prefixed lines, each ended by CR LF
  // The certificate the connection refused, for the question whether to trust it.
  std::optional<TCertificateInfo> Rejected;
  // After a login: what the listing of the remote root found, or why it failed.
  std::string Listing;
  std::optional<std::string> ListError;
  bool OffersMlsd = false;
};

namespace {

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Lists the remote root as the comparison would see it: a login that works is of little use
// when the site's directory cannot be read.
void ListRemoteRoot(TFtpSocket& socket, const TTestLogin& login, TTestOutcome& outcome) {
  const std::string root = login.RemoteRoot.empty() ? std::string("/") : login.RemoteRoot;
  try {
    socket.SetPassive(login.Passive);
    // Some servers list a missing directory as empty; entering it tells.
    socket.ChangeDir(root);
    socket.List(root, "-la");
    TLinkList entries;
    socket.TakeListing(entries, false);
    int dirs = 0;
    int files = 0;
    for (TListNode* node = entries.First; node != nullptr; node = node->Next) {
      const auto* entry = static_cast<const TFtpFile*>(node);
      if (entry->Name == "." || entry->Name == "..")
        continue;
      ++(entry->IsDir ? dirs : files);
    }
    outcome.Listing = "Remote-Verzeichnis \u201E" + root +
                      "\u201C: " + Count(files, "Datei", "Dateien") + ", " +
                      Count(dirs, "Verzeichnis", "Verzeichnisse") + ".";
  } catch (const std::exception& error) {
    outcome.ListError = "Das Remote-Verzeichnis \u201E" + root +
                        "\u201C kann nicht gelesen werden: " + UserErrorText(error);
  }
}

using TConnectionFactory = std::function<std::unique_ptr<TFtpSocket>(std::unique_ptr<TLogger>)>;

// The pin the connection compares with; a value nobody could have pinned fails the test.
std::optional<std::string> PinFor(const TTestLogin& login, std::string& error) {
  if (!login.Ftps || login.Fingerprint.empty())
    return std::string();
  std::optional<std::string> pin = NormaliseTlsFingerprint(login.Fingerprint);
  if (!pin) {
    error = "Der gespeicherte Zertifikats-Fingerabdruck \"" + login.Fingerprint +
            "\" ist ung\u00FCltig (erwartet: SHA256: und 64 Hexadezimalziffern). Mit "
            "\"Vergessen\" wird er entfernt.";
  }
  return pin;
}

TTestOutcome TestLogin(const TTestLogin& login, const TConnectionFactory& create) {
  TTestOutcome outcome;
  std::string pin_error;
  const std::optional<std::string> pin = PinFor(login, pin_error);
  if (!pin) {
    outcome.Error = pin_error;
    return outcome;
  }
  TStringList lines;
  {
    std::unique_ptr<TFtpSocket> socket = create(std::make_unique<TStringsLogger>(&lines));
    try {
      socket->SetPeer(login.Server);
      socket->User = login.User;
      socket->Password = login.Password;
      socket->UseTls = login.Ftps;
      socket->PinnedFingerprint = *pin;
      socket->Connect("");
      socket->ReadFeatures();
      outcome.OffersMlsd = socket->OffersMlst;
      ListRemoteRoot(*socket, login, outcome);
      socket->Quit();
      socket->Close();
    } catch (const ECertificateRejected& error) {
      outcome.Error = error.what();
      outcome.Rejected = error.Certificate;
    } catch (const std::exception& error) {
      outcome.Error = UserErrorText(error);
    } catch (...) {
      outcome.Error = "Unbekannter Fehler";
    }
  }  // freeing the connection closes it and frees its logger
  for (const auto& line : lines)
    outcome.LogText += line.Text + "\r\n";
  return outcome;
}

}  // namespace

// The test runs on a thread of its own; the dialog stays live meanwhile, so that its cancel
// reaches the test.
TTestOutcome TFrmProfile::RunOffWindowThread(const TTestLogin& login) {
  test_abort_ = false;
  TTestOutcome outcome;
  QEventLoop loop;
  std::thread worker([&] {
    {
      const TThreadAbortScope abort_scope(&test_abort_);
      outcome = TestLogin(login, CreateConnection);
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return outcome;
}

void TFrmProfile::BtnTestFtpClick() {
  if (test_running_)
    return;
  TTestLogin login{FromQt(EdtServer->text()),         FromQt(EdtUser->text()),
                   FromQt(EdtPassword->text()),       ChkFtps->isChecked(),
                   FromQt(EdtTlsFingerprint->text()), FromQt(EdtRemoteRoot->text()),
                   ChkPasvMode->isChecked()};
  // The answer is used for this test only; the field stays as the user left it.
  if (login.Password.empty())
    login.Password = AskPassword(FromQt(EdtProfile->text()), this);
  if (login.Password.empty())
    return;

  auto run = [&] {
    SetTestRunning(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TTestOutcome outcome = RunOffWindowThread(login);
    QApplication::restoreOverrideCursor();
    SetTestRunning(false);
    return outcome;
  };
  TTestOutcome outcome = run();
  // A certificate the user trusts is pinned here, saved with the profile on OK, and the test
  // goes on with it.
  if (outcome.Rejected && !close_after_test_ &&
      AskTrustCertificate(*outcome.Rejected, FromQt(EdtProfile->text()), this)) {
    ShowFingerprint(outcome.Rejected->Fingerprint);
    login.Fingerprint = outcome.Rejected->Fingerprint;
    outcome = run();
  }

  if (close_after_test_) {
    // The user cancelled the dialog while the test ran; that answers the test as well.
    close_after_test_ = false;
    QDialog::reject();
    return;
  }
  if (outcome.Error) {
    MsgBox(*outcome.Error + "\r\n\r\n" + outcome.LogText, kMbIconExclamation);
    return;
  }
  std::string report = "FTP-Verbindung OK";
  report += "\r\n\r\n" + (outcome.ListError ? *outcome.ListError : outcome.Listing);
  const bool exact = CmbListType->currentData().toLongLong() == kListTypeExact;
  if (outcome.OffersMlsd) {
    report += "\r\n\r\nDer Server bietet MLSD: Zeitangaben auf die Sekunde genau.";
    if (!exact)
      report += " Empfohlener Listen-Typ: \u201EGenau\u201C.";
  } else {
    report += "\r\n\r\nDer Server bietet kein MLSD.";
    if (exact)
      report += " Der Listen-Typ \u201EGenau\u201C geht mit ihm nicht.";
  }
  MsgBox(report, outcome.ListError ? kMbIconExclamation : kMbIconInformation);
}

void TFrmProfile::SetTestRunning(bool running) {
  test_running_ = running;
  BtnTestFtp->setEnabled(!running);
  BtnOK->setEnabled(!running);
  BtnSelLocalDir->setEnabled(!running);
  BtnForgetFingerprint->setEnabled(!running && !EdtTlsFingerprint->text().isEmpty());
  // Disabling moved the focus away from the button the user pressed.
  if (!running && isVisible())
    BtnTestFtp->setFocus();
}

}  // namespace quillmar
