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
#include <map>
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
  // The server refused the login itself (user, password or key), not the server's identity.
  bool LoginRefused = false;
};

namespace {

// A settings file below a device file: reads find nothing and every write fails, so the test's
// profile can never change the user's settings.
constexpr const char* kNowhereIni = "/dev/null/Quillmar-Verbindungstest.ini";

using TAskPassphrase = std::function<std::optional<std::string>(const std::string& key_file)>;

// The test cannot show a dialog on its own thread: it refuses the server's identity and keeps
// it, the dialog asks on the window's thread and the test runs again with the answer. The key's
// passphrase is asked while the login waits, since the login cannot go on without it.
class TTestQuestions : public TLoginQuestions {
 public:
  explicit TTestQuestions(const TAskPassphrase& ask_passphrase) : ask_passphrase_(ask_passphrase) {}
  bool TrustCertificate(const TCertificateInfo& Certificate) override {
    Rejected = Certificate;
    return false;
  }
  std::optional<std::string> AskPassphrase(const std::string& KeyFile) override {
    return ask_passphrase_ ? ask_passphrase_(KeyFile) : std::nullopt;
  }
  std::optional<TCertificateInfo> Rejected;

 private:
  const TAskPassphrase& ask_passphrase_;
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

// What the FTP test found out about the list type.
std::string ListTypeAdvice(bool offers_mlsd, bool exact) {
  if (offers_mlsd) {
    return exact ? "\r\n\r\nDer Server bietet MLSD: Zeitangaben auf die Sekunde genau."
                 : "\r\n\r\nDer Server bietet MLSD: Zeitangaben auf die Sekunde genau. "
                   "Empfohlener Listen-Typ: \u201EGenau\u201C.";
  }
  return exact ? "\r\n\r\nDer Server bietet kein MLSD. Der Listen-Typ \u201EGenau\u201C geht "
                 "mit ihm nicht."
               : "\r\n\r\nDer Server bietet kein MLSD.";
}

using TOpenConnection = std::function<std::unique_ptr<TRemoteConnection>(
    THomeProfile&, TLoginQuestions&, const TSiteSession&)>;

TTestOutcome TestLogin(THomeProfile& profile, const TOpenConnection& open,
                       const TAskPassphrase& ask_passphrase, const std::atomic<bool>& cancel) {
  TTestOutcome outcome;
  TStringList lines;
  {
    TStringsLogger logger(&lines);
    TSiteSession session;
    session.Logger = &logger;
    session.Cancel = &cancel;
    TTestQuestions questions(ask_passphrase);
    try {
      std::unique_ptr<TRemoteConnection> connection = open(profile, questions, session);
      outcome.OffersMlsd = connection->Capabilities().ExactListingOffered;
      ListRemoteRoot(*connection, profile.RemoteRoot, outcome);
      connection->Disconnect(true);
    } catch (const std::exception& error) {
      outcome.Error = UserErrorText(error);
      outcome.Rejected = questions.Rejected;
      // A host key or certificate that is not trusted says nothing about the password.
      const auto* remote_error = dynamic_cast<const ERemoteError*>(&error);
      outcome.LoginRefused = !outcome.Rejected && remote_error != nullptr &&
                             remote_error->Kind() == TRemoteErrorKind::IdentityRejected &&
                             !remote_error->ServerNotTrusted();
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
  // The login waits on the test's thread while the window asks; one answer serves every run of
  // this test.
  const TAskPassphrase ask_passphrase = [this](const std::string& key_file) {
    auto known = test_passphrases_.find(key_file);
    if (known == test_passphrases_.end()) {
      std::optional<std::string> answer;
      QMetaObject::invokeMethod(
          this,
          [&] {
            // A dialog the user has cancelled asks nothing more.
            if (!close_after_test_)
              answer = AskKeyPassphrase(key_file, this);
          },
          Qt::BlockingQueuedConnection);
      known = test_passphrases_.emplace(key_file, answer).first;
    }
    return known->second;
  };
  std::thread worker([&] {
    outcome = TestLogin(profile, OpenConnection, ask_passphrase, test_abort_);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return outcome;
}

void TFrmProfile::BtnTestFtpClick() {
  if (test_running_)
    return;
  if (CmbProtocol->currentIndex() == kItemUnknown) {
    MsgBox("Das Profil nennt das unbekannte Protokoll \u201E" + unknown_protocol_ +
               "\u201C. Bitte w\u00E4hlen Sie FTP, FTPS oder SFTP.",
           kMbIconExclamation);
    return;
  }
  TProfile nowhere(kNowhereIni);
  nowhere.WriteBackDefaults = false;
  THomeProfile profile("", nowhere);
  StoreControls(profile);
  const bool sftp = profile.Protocol == TSiteProtocol::Sftp;
  const std::string name = FromQt(EdtProfile->text());
  // The answer is used for this test only; the field stays as the user left it. SFTP may log
  // in by the agent or the key: the password is asked when the server wants one.
  if (profile.Password.empty() && !sftp) {
    profile.Password = AskPassword(name, this);
    if (profile.Password.empty())
      return;
  }
  test_passphrases_.clear();

  auto run = [&] {
    SetTestRunning(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TTestOutcome outcome = RunOffWindowThread(profile);
    QApplication::restoreOverrideCursor();
    SetTestRunning(false);
    return outcome;
  };
  TTestOutcome outcome = run();
  // An identity the user trusts is pinned here, saved with the profile on OK, and the test goes
  // on with it.
  if (outcome.Rejected && !close_after_test_ &&
      AskTrustCertificate(*outcome.Rejected, name, this)) {
    if (outcome.Rejected->KeyType.empty()) {
      ShowFingerprint(outcome.Rejected->Fingerprint);
      profile.TlsFingerprint = outcome.Rejected->Fingerprint;
    } else {
      ShowHostKey(outcome.Rejected->Fingerprint);
      profile.SshHostKey = outcome.Rejected->Fingerprint;
    }
    outcome = run();
  }
  // A host key that has changed is refused the same way; the password is then asked in vain,
  // but never sent, since the server's key is checked before any login.
  if (sftp && outcome.LoginRefused && profile.Password.empty() && !close_after_test_) {
    profile.Password = AskPassword(name, this);
    if (!profile.Password.empty())
      outcome = run();
  }
  test_passphrases_.clear();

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
  std::string report = sftp ? "SFTP-Verbindung OK" : "FTP-Verbindung OK";
  report += "\r\n\r\n" + (outcome.ListError ? *outcome.ListError : outcome.Listing);
  if (!sftp)
    report += ListTypeAdvice(outcome.OffersMlsd,
                             CmbListType->currentData().toLongLong() == kListTypeExact);
  MsgBox(report, outcome.ListError ? kMbIconExclamation : kMbIconInformation);
}

void TFrmProfile::SetTestRunning(bool running) {
  test_running_ = running;
  BtnTestFtp->setEnabled(!running);
  BtnOK->setEnabled(!running);
  BtnSelLocalDir->setEnabled(!running);
  BtnSelKeyFile->setEnabled(!running);
  BtnForgetFingerprint->setEnabled(!running && !EdtTlsFingerprint->text().isEmpty());
  BtnForgetHostKey->setEnabled(!running && !EdtSshHostKey->text().isEmpty());
  // Disabling moved the focus away from the button the user pressed.
  if (!running && isVisible())
    BtnTestFtp->setFocus();
}

}  // namespace quillmar
