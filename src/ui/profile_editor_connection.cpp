// The profile editor's connection test: log in with the data in the dialog, then say how it went.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "log/strings_logger.h"
#include "remote/remote_connection.h"
#include "remote/remote_error.h"
#include "remote/server_identity.h"
#include "remote/site_session.h"
#include "settings/home_profile.h"
#include "settings/profile.h"
#include "settings/profile_store.h"
#include "ui/certificate_dialog.h"
#include "ui/password_dialog.h"
#include "ui/profile_editor.h"
#include "ui/qt_text.h"
#include "util/message_box.h"
#include "util/string_list.h"

namespace quillmar {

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

// A settings file below a device file: reads find nothing and every write fails, so the test's
// profile can never change the user's settings.
constexpr const char* kNowhereIni = "/dev/null/Quillmar-Verbindungstest.ini";

// The test cannot wait for a dialog on its own thread: it refuses the certificate and keeps it,
// the dialog asks on the window's thread and the test runs again with the answer.
class TTestQuestions : public TLoginQuestions {
 public:
  bool TrustCertificate(const TCertificateInfo& Certificate) override {
    Rejected = Certificate;
    return false;
  }
  std::optional<TCertificateInfo> Rejected;
};

std::string Count(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Some servers list a directory that does not exist as empty. An empty root is therefore looked
// up in its parent; when that cannot be listed, or the name is hidden and may not be shown
// there, the empty listing stands.
bool MissingInParent(TRemoteConnection& connection, const std::string& root) {
  const std::size_t last = root.find_last_not_of('/');
  if (last == std::string::npos)
    return false;
  const std::size_t slash = root.rfind('/', last);
  if (slash == std::string::npos)
    return false;
  const std::string name = root.substr(slash + 1, last - slash);
  if (name.starts_with('.'))
    return false;
  try {
    const TRemoteListing parent = connection.ListDir(root.substr(0, slash + 1));
    for (const TRemoteEntry& entry : parent.Entries) {
      if (entry.Name == name)
        return false;
    }
  } catch (const ERemoteError& error) {
    if (error.Kind() == TRemoteErrorKind::Cancelled || !connection.Connected())
      throw;
    return false;
  }
  return true;
}

// Lists the remote root as the comparison would see it: a login that works is of little use
// when the site's directory cannot be read.
void ListRemoteRoot(TRemoteConnection& connection, const std::string& remote_root,
                    TTestOutcome& outcome) {
  const std::string root = remote_root.empty() ? std::string("/") : remote_root;
  try {
    const TRemoteListing listing = connection.ListDir(root);
    int dirs = 0;
    int files = 0;
    for (const TRemoteEntry& entry : listing.Entries) {
      if (entry.Name == "." || entry.Name == "..")
        continue;
      ++(entry.IsDir ? dirs : files);
    }
    if (dirs + files == 0 && MissingInParent(connection, root)) {
      throw ERemoteError(TRemoteErrorKind::NotFound, "Directory not found",
                         "Das Verzeichnis gibt es auf dem Server nicht.");
    }
    outcome.Listing = "Remote-Verzeichnis \u201E" + root +
                      "\u201C: " + Count(files, "Datei", "Dateien") + ", " +
                      Count(dirs, "Verzeichnis", "Verzeichnisse") + ".";
  } catch (const std::exception& error) {
    outcome.ListError = "Das Remote-Verzeichnis \u201E" + root +
                        "\u201C kann nicht gelesen werden: " + UserErrorText(error);
  }
}

using TOpenConnection = std::function<std::unique_ptr<TRemoteConnection>(
    THomeProfile&, TLoginQuestions&, const TSiteSession&)>;

TTestOutcome TestLogin(THomeProfile& profile, const TOpenConnection& open,
                       const std::atomic<bool>& cancel) {
  TTestOutcome outcome;
  TStringList lines;
  {
    TStringsLogger logger(&lines);
    TSiteSession session;
    session.Logger = &logger;
    session.Cancel = &cancel;
    TTestQuestions questions;
    try {
      std::unique_ptr<TRemoteConnection> connection = open(profile, questions, session);
      outcome.OffersMlsd = connection->Capabilities().ExactListingOffered;
      ListRemoteRoot(*connection, profile.RemoteRoot, outcome);
      connection->Disconnect(true);
    } catch (const std::exception& error) {
      outcome.Error = UserErrorText(error);
      outcome.Rejected = questions.Rejected;
    } catch (...) {
      outcome.Error = "Unbekannter Fehler";
    }
  }  // the connection is closed and freed before its logger
  for (const auto& line : lines)
    outcome.LogText += line.Text + "\r\n";
  return outcome;
}

}  // namespace

// The test runs on a thread of its own; the dialog stays live meanwhile, so that its cancel
// reaches the test.
TTestOutcome TFrmProfile::RunOffWindowThread(THomeProfile& profile) {
  test_abort_ = false;
  TTestOutcome outcome;
  QEventLoop loop;
  std::thread worker([&] {
    outcome = TestLogin(profile, OpenConnection, test_abort_);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return outcome;
}

void TFrmProfile::BtnTestFtpClick() {
  if (test_running_)
    return;
  TProfile nowhere(kNowhereIni);
  nowhere.WriteBackDefaults = false;
  THomeProfile profile("", nowhere);
  StoreControls(profile);
  // The answer is used for this test only; the field stays as the user left it.
  if (profile.Password.empty())
    profile.Password = AskPassword(FromQt(EdtProfile->text()), this);
  if (profile.Password.empty())
    return;

  auto run = [&] {
    SetTestRunning(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TTestOutcome outcome = RunOffWindowThread(profile);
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
    profile.TlsFingerprint = outcome.Rejected->Fingerprint;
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
