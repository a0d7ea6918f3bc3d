#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace quillmar {

class THomeProfile;
class TLoginQuestions;
class TRemoteConnection;
struct TSiteSession;
struct TTestOutcome;

// The modal results of EditProfile.
inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;

// The profile editor "Profil": every field of one site profile on four pages, the connection
// test and the directory button. Created once by the main window and reused.
class TFrmProfile : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmProfile(QWidget* parent = nullptr);

  // Shows the profile; on OK writes every field back and returns kModalOk, on cancel leaves it
  // untouched and returns kModalCancel. Never saves.
  int EditProfile(THomeProfile& profile);

  // Whether a connection test is under way (the dialog then waits for it before it closes).
  bool TestRunning() const { return test_running_; }

  // The directory picker behind the "..." button; SelectDirectory unless a test replaces it.
  std::function<bool(std::string& dir, bool allow_new_folder, const std::string& caption,
                     QWidget* parent)>
      PickDirectory;
  // The file picker behind the key file's "..." button: `path` comes in as where to start (the
  // current key file or ~/.ssh) and holds the chosen file on true. A file dialog unless a test
  // replaces it.
  std::function<bool(std::string& path, QWidget* parent)> PickKeyFile;
  // Opens the connection of the connection test; ConnectSite unless a test replaces it.
  std::function<std::unique_ptr<TRemoteConnection>(
      THomeProfile& profile, TLoginQuestions& questions, const TSiteSession& session)>
      OpenConnection;

  // The items of CmbProtocol, in this order; kItemUnknown only for a profile whose protocol this
  // program does not know.
  static constexpr int kItemFtp = 0;
  static constexpr int kItemFtps = 1;
  static constexpr int kItemSftp = 2;
  static constexpr int kItemUnknown = 3;

  QLineEdit* EdtProfile = nullptr;
  QTabWidget* PageControl = nullptr;
  // "&Allgemein"
  QComboBox* CmbProtocol = nullptr;
  QLineEdit* EdtServer = nullptr;
  QLineEdit* EdtUser = nullptr;
  QLineEdit* EdtPassword = nullptr;
  QCheckBox* ChkSavePassword = nullptr;
  // SFTP only: the private key file and the pinned host key (read-only) with its forget button.
  QLineEdit* EdtKeyFile = nullptr;
  QPushButton* BtnSelKeyFile = nullptr;
  QLineEdit* EdtSshHostKey = nullptr;
  QPushButton* BtnForgetHostKey = nullptr;
  // FTP and FTPS only.
  QCheckBox* ChkPasvMode = nullptr;
  // The pinned certificate's fingerprint (read-only; empty when none) and the button that
  // forgets it.
  QLineEdit* EdtTlsFingerprint = nullptr;
  QPushButton* BtnForgetFingerprint = nullptr;
  QComboBox* CmbListType = nullptr;
  QPushButton* BtnTestFtp = nullptr;
  QLineEdit* EdtLocalRoot = nullptr;
  QPushButton* BtnSelLocalDir = nullptr;
  QLineEdit* EdtRemoteRoot = nullptr;
  // "&Zeitversatz"
  QLineEdit* EdtTestFilename = nullptr;
  QGroupBox* RdgListTestFile = nullptr;
  QButtonGroup* RdgListTestFileItems = nullptr;  // ids 0 and 1 are the two items
  QLabel* LblSftpTimeNote = nullptr;             // shown instead of the test with SFTP
  // "&Ignorieren"
  QPlainTextEdit* MmoIgnoreDirs = nullptr;
  QPlainTextEdit* MmoIgnoreExtensions = nullptr;
  // "&Sonstiges"
  QCheckBox* ChkIgnoreHiddenDirs = nullptr;
  QLineEdit* EdtIgnoreDirStart = nullptr;
  QCheckBox* ChkDeleteRemote = nullptr;
  QCheckBox* ChkLowercase = nullptr;
  QCheckBox* ChkAtomicUpload = nullptr;
  QSpinBox* SpnConnections = nullptr;

  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 public Q_SLOTS:
  // While a connection test runs, OK does nothing, and cancelling (button, Escape, closing the
  // window) cancels the test and closes once the test has ended.
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* CreateGeneralPage();
  QWidget* CreateTimeOffsetPage();
  QWidget* CreateIgnorePage();
  QWidget* CreateMiscPage();

  void LoadControls(const THomeProfile& profile);
  void StoreControls(THomeProfile& profile) const;

  void BtnOKClick();
  void BtnSelLocalDirClick();
  void BtnTestFtpClick();
  TTestOutcome RunOffWindowThread(THomeProfile& profile);
  void BtnForgetFingerprintClick();
  void ShowFingerprint(const std::string& fingerprint);
  void BtnSelKeyFileClick();
  void BtnForgetHostKeyClick();
  void ShowHostKey(const std::string& host_key);
  void SetTestRunning(bool running);
  // Shows the controls that mean something for the chosen protocol.
  void ProtocolChanged();
  bool SftpChosen() const;
  void LoadProtocol(const THomeProfile& profile);
  void StoreProtocol(THomeProfile& profile) const;

  // An unknown "Protocol" as the profile holds it, written back while its item stays chosen.
  std::string unknown_protocol_;
  bool unknown_ftps_ = false;
  // The rows shown only for SFTP and only for FTP and FTPS, labels included.
  std::vector<QWidget*> sftp_rows_;
  std::vector<QWidget*> ftp_rows_;
  // Greyed with the list type.
  QLabel* list_type_label_ = nullptr;

  bool test_running_ = false;
  bool close_after_test_ = false;
  // The running connection test's cancel token.
  std::atomic<bool> test_abort_{false};
  // The key passphrases answered during one connection test (nothing: the user cancelled).
  std::map<std::string, std::optional<std::string>> test_passphrases_;
};

}  // namespace quillmar
