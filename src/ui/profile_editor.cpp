/*
 * Implements the profile editor dialog that the main window reuses for one profile after another.
 * EditProfile copies a THomeProfile into the controls with LoadControls, runs the dialog modally,
 * and copies the controls back with StoreControls only when the dialog is accepted. The protocol
 * combo decides which rows are shown, through ProtocolChanged. An extra fourth item exists only
 * for a protocol this program cannot read, so that value goes back into the profile unchanged.
 * While a connection test runs, test_running_ makes the pickers, the forget buttons and OK do
 * nothing, and reject turns a cancel into a request to abort the test.
 */
#include "ui/profile_editor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "connect/site_connect.h"
#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "settings/program_paths.h"
#include "ui/dir_select_dialog.h"
#include "ui/qt_text.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// Joins the entries with a newline and adds none at the end. For example, ["a", "b"] gives "a\nb",
// and an empty list gives "".
std::string ListText(const TStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0)
      text += '\n';
    text += list[i];
  }
  return text;
}

// The cast makes UTF-8 bytes of 0x80 and above count as text, not as control characters.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Blanks, control characters and empty lines go from both ends of the whole text; the rest is
// split into lines, so empty lines between entries stay.
void SetListFromText(TStringList& list, const std::string& text) {
  // Example: "\n a\r\n\r\nb \n" is trimmed to "a\r\n\r\nb", which becomes the entries "a", "" and
  // "b".
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlankOrControl(text[begin]))
    ++begin;
  while (end > begin && IsBlankOrControl(text[end - 1]))
    --end;
  list.Clear();
  // Text that is all blanks leaves the list empty, not holding one empty entry.
  if (begin == end)
    return;
  std::string line;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // CR LF counts as a single line break; a lone CR or a lone LF also ends a line.
    if (c == '\r' && i + 1 < end && text[i + 1] == '\n')
      ++i;
    list.Add(line);
    line.clear();
  }
  // The trimmed text ends in a character that is neither blank nor control, so this last entry is
  // never empty.
  list.Add(line);
}

// The error_code overload returns false for a path that cannot be checked instead of throwing.
bool IsExistingDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool SelectKeyFile(std::string& path, QWidget* parent) {
  // Key files have no extension, and id_* keys sit beside their *.pub halves: all files.
  const QString file = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Schlüsseldatei auswählen"), ToQt(path),
      QStringLiteral("Alle Dateien (*)"), nullptr, QFileDialog::DontResolveSymlinks);
  // On cancel, path keeps its starting value.
  if (file.isEmpty())
    return false;
  path = FromQt(file);
  return true;
}

// Where the key file's picker opens: at the current key file, else in ~/.ssh, else at home.
std::string KeyFileStart(const std::string& key_file) {
  std::error_code error;
  // Any existing path qualifies here, including a directory.
  if (!key_file.empty() && std::filesystem::exists(key_file, error))
    return key_file;
  const std::string home = FromQt(QDir::homePath());
  const std::string ssh = home + "/.ssh";
  return IsExistingDirectory(ssh) ? ssh : home;
}

}  // namespace

// The three pickers and the connector start as the real functions; the code behind the buttons
// calls whatever they hold at that moment.
TFrmProfile::TFrmProfile(QWidget* parent)
    : QDialog(parent),
      PickDirectory(SelectDirectory),
      PickKeyFile(SelectKeyFile),
      OpenConnection(ConnectSite) {
  setWindowTitle(QStringLiteral("Profil"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  EdtProfile = new QLineEdit(this);
  EdtProfile->setObjectName(QStringLiteral("EdtProfile"));
  auto* name_row = new QHBoxLayout;
  name_row->setSpacing(10);
  name_row->addWidget(new QLabel(QStringLiteral("Name"), this));
  name_row->addWidget(EdtProfile, 1);

  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  PageControl->addTab(CreateGeneralPage(), QStringLiteral("&Allgemein"));
  PageControl->addTab(CreateTimeOffsetPage(), QStringLiteral("&Zeitversatz"));
  PageControl->addTab(CreateIgnorePage(), QStringLiteral("&Ignorieren"));
  PageControl->addTab(CreateMiscPage(), QStringLiteral("&Sonstiges"));
  // Connected once every control it shows or greys exists.
  connect(CmbProtocol, &QComboBox::currentIndexChanged, this, &TFrmProfile::ProtocolChanged);
  // Brings the row visibility into line with the combo's current item before any profile has been
  // loaded.
  ProtocolChanged();

  BtnOK = new QPushButton(QStringLiteral("&OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton(QStringLiteral("Abbruch"), this);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  // OK checks the name before the dialog closes, so it is not wired to accept() directly.
  connect(BtnOK, &QPushButton::clicked, this, &TFrmProfile::BtnOKClick);
  // This is the overridden reject, so Cancel during a test aborts the test instead of closing the
  // dialog at once.
  connect(BtnCancel, &QPushButton::clicked, this, &TFrmProfile::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addLayout(name_row);
  layout->addWidget(PageControl);
  layout->addLayout(buttons);
  // Sized by its content and not resizable.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The page control sits between the name and the page it shows.
  setTabOrder(EdtProfile, PageControl);
}

int TFrmProfile::EditProfile(THomeProfile& profile) {
  LoadControls(profile);
  // The dialog is reused, so each edit starts on the first page whatever page was shown last time.
  PageControl->setCurrentIndex(0);
  EdtProfile->setFocus();
  // Each edit starts with no close pending from an earlier one.
  close_after_test_ = false;
  if (exec() != QDialog::Accepted)
    return kModalCancel;
  // The profile is written only on acceptance; a cancel leaves it exactly as it was passed in.
  StoreControls(profile);
  return kModalOk;
}

void TFrmProfile::LoadControls(const THomeProfile& profile) {
  TStringList names;
  FillListTypeNames(names);
  CmbListType->clear();
  for (int i = 0; i < names.Count(); ++i)
    CmbListType->addItem(ToQt(names[i]), QVariant::fromValue<qlonglong>(names.Objects(i)));
  // The item data is the list type code, so findData selects by code. An unknown code selects
  // nothing, and StoreControls then keeps the profile's old ListType.
  CmbListType->setCurrentIndex(
      CmbListType->findData(QVariant::fromValue<qlonglong>(profile.ListType)));

  EdtProfile->setText(ToQt(profile.Name));
  LoadProtocol(profile);
  EdtServer->setText(ToQt(profile.FtpServer));
  EdtUser->setText(ToQt(profile.UserName));
  EdtPassword->setText(ToQt(profile.Password));
  ChkSavePassword->setChecked(profile.SavePassword);
  ChkPasvMode->setChecked(profile.PasvMode);
  ShowFingerprint(profile.TlsFingerprint);
  EdtKeyFile->setText(ToQt(profile.KeyFile));
  ShowHostKey(profile.SshHostKey);
  EdtLocalRoot->setText(ToQt(profile.LocalRoot));
  EdtRemoteRoot->setText(ToQt(profile.RemoteRoot));
  EdtTestFilename->setText(ToQt(profile.TestFilename));
  // Button id 0 stands for the test file only and id 1 for the other choice; StoreControls reads
  // them back the same way.
  RdgListTestFileItems->button(profile.ListTestFileOnly ? 0 : 1)->setChecked(true);
  MmoIgnoreDirs->setPlainText(ToQt(ListText(profile.IgnoreDirs)));
  MmoIgnoreExtensions->setPlainText(ToQt(ListText(profile.IgnoreExtensions)));
  ChkIgnoreHiddenDirs->setChecked(profile.IgnoreHiddenDirs);
  EdtIgnoreDirStart->setText(ToQt(profile.IgnoreDirStart));
  ChkDeleteRemote->setChecked(profile.DeleteRemote);
  ChkLowercase->setChecked(profile.Lowercase);
  ChkAtomicUpload->setChecked(profile.AtomicUpload);
  SpnConnections->setValue(profile.Connections);
}

void TFrmProfile::StoreControls(THomeProfile& profile) const {
  profile.Name = FromQt(EdtProfile->text());
  StoreProtocol(profile);
  profile.FtpServer = FromQt(EdtServer->text());
  profile.UserName = FromQt(EdtUser->text());
  profile.Password = FromQt(EdtPassword->text());
  profile.SavePassword = ChkSavePassword->isChecked();
  profile.PasvMode = ChkPasvMode->isChecked();
  profile.TlsFingerprint = FromQt(EdtTlsFingerprint->text());
  const std::string key_file = FromQt(EdtKeyFile->text());
  // A passphrase typed this session belongs to the key it opened.
  if (key_file != profile.KeyFile)
    profile.KeyPassphrase.clear();
  profile.KeyFile = key_file;
  profile.SshHostKey = FromQt(EdtSshHostKey->text());
  // With no list type selected, the profile's ListType is left as it was.
  if (CmbListType->currentIndex() >= 0)
    profile.ListType = static_cast<std::uint8_t>(CmbListType->currentData().toLongLong());
  profile.LocalRoot = FromQt(EdtLocalRoot->text());
  profile.RemoteRoot = FromQt(EdtRemoteRoot->text());
  profile.TestFilename = FromQt(EdtTestFilename->text());
  profile.ListTestFileOnly = RdgListTestFileItems->checkedId() == 0;
  // Trimmed and split as in SetListFromText, so blank lines at either end of a memo are dropped.
  SetListFromText(profile.IgnoreDirs, FromQt(MmoIgnoreDirs->toPlainText()));
  SetListFromText(profile.IgnoreExtensions, FromQt(MmoIgnoreExtensions->toPlainText()));
  profile.IgnoreHiddenDirs = ChkIgnoreHiddenDirs->isChecked();
  profile.IgnoreDirStart = FromQt(EdtIgnoreDirStart->text());
  profile.DeleteRemote = ChkDeleteRemote->isChecked();
  profile.Lowercase = ChkLowercase->isChecked();
  profile.AtomicUpload = ChkAtomicUpload->isChecked();
  profile.Connections = SpnConnections->value();
}

void TFrmProfile::BtnOKClick() {
  const QString name = EdtProfile->text();
  // Brackets are checked before emptiness; a name made only of blanks passes both checks.
  if (name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']'))) {
    MsgBox("Der Profil-Name enthält eckige Klammern. Bitte wählen Sie einen anderen Namen.",
           kMbIconExclamation);
    return;
  }
  if (name.isEmpty()) {
    MsgBox("Der Profil-Name ist leer. Bitte wählen Sie einen anderen Namen.", kMbIconExclamation);
    return;
  }
  accept();
}

void TFrmProfile::BtnSelLocalDirClick() {
  if (test_running_)
    return;
  std::string dir = FromQt(EdtLocalRoot->text());
  // The home folder is where a user's sites live; the program's folder is not.
  if (dir.empty() || !IsExistingDirectory(dir))
    dir = FromQt(QDir::homePath());
  // PickDirectory may have been left empty, so it is tested before the call. The text changes only
  // when the picker returns true.
  if (PickDirectory && PickDirectory(dir, true, "Lokales Verzeichnis auswählen", this))
    EdtLocalRoot->setText(ToQt(dir));
}

void TFrmProfile::ShowFingerprint(const std::string& fingerprint) {
  EdtTlsFingerprint->setText(ToQt(fingerprint));
  // Moving the cursor to the start keeps the beginning of a long fingerprint visible.
  EdtTlsFingerprint->setCursorPosition(0);
  // The field is too narrow for all 64 digits; the tip shows them whole.
  EdtTlsFingerprint->setToolTip(
      fingerprint.empty()
          ? QStringLiteral("Kein Zertifikat gespeichert: ein Zertifikat, das sich nicht prüfen "
                           "lässt, wird bei der Verbindung zur Bestätigung angezeigt")
          : QStringLiteral("Fingerabdruck (SHA-256) des Zertifikats, dem Sie für dieses Profil "
                           "vertrauen:\n") +
                ToQt(fingerprint));
  // The forget button is enabled only when something is stored and no test is running.
  BtnForgetFingerprint->setEnabled(!fingerprint.empty() && !test_running_);
}

void TFrmProfile::BtnForgetFingerprintClick() {
  if (test_running_)
    return;
  // The button is about to be disabled; the focus goes on to the next control.
  focusNextChild();
  // Only the field is cleared here; the profile loses the fingerprint only if OK then stores it.
  ShowFingerprint(std::string());
}

void TFrmProfile::LoadProtocol(const THomeProfile& profile) {
  // The unknown item exists only while the edited profile has such a protocol.
  if (CmbProtocol->count() > kItemUnknown)
    CmbProtocol->removeItem(kItemUnknown);
  unknown_protocol_.clear();
  // Kept so that StoreProtocol can write the FTPS flag back unchanged while the unknown item stays
  // chosen.
  unknown_ftps_ = profile.Ftps;
  // Any protocol other than SFTP or Unknown falls back to FTP or FTPS according to the Ftps flag.
  int item = profile.Ftps ? kItemFtps : kItemFtp;
  if (profile.Protocol == TSiteProtocol::Sftp) {
    item = kItemSftp;
  } else if (profile.Protocol == TSiteProtocol::Unknown) {
    unknown_protocol_ = profile.ProtocolText;
    // Appended after the three fixed items, so it lands at index kItemUnknown.
    CmbProtocol->addItem(ToQt("Unbekannt: \u201E" + unknown_protocol_ + "\u201C"), kItemUnknown);
    item = kItemUnknown;
  }
  CmbProtocol->setCurrentIndex(item);
  // Also when the index did not change: the last profile may have left other rows shown.
  ProtocolChanged();
}

void TFrmProfile::StoreProtocol(THomeProfile& profile) const {
  switch (CmbProtocol->currentIndex()) {
    case kItemSftp:
      profile.SetProtocol(TSiteProtocol::Sftp);
      profile.Ftps = false;
      break;
    case kItemUnknown:
      // Kept as it was read, so that a save writes it back and no login uses another protocol.
      profile.SetProtocol(TSiteProtocol::Unknown);
      profile.ProtocolText = unknown_protocol_;
      profile.Ftps = unknown_ftps_;
      break;
    default:
      profile.SetProtocol(TSiteProtocol::Ftp);
      // The default case also takes index -1, which is stored as plain FTP.
      profile.Ftps = CmbProtocol->currentIndex() == kItemFtps;
      break;
  }
}

bool TFrmProfile::SftpChosen() const {
  return CmbProtocol->currentIndex() == kItemSftp;
}

void TFrmProfile::ProtocolChanged() {
  // The unknown item is not SFTP, so it shows the FTP rows.
  const bool sftp = SftpChosen();
  for (QWidget* widget : sftp_rows_)
    widget->setVisible(sftp);
  for (QWidget* widget : ftp_rows_)
    widget->setVisible(!sftp);
  // SFTP lists exact times in UTC: no list type, no clock test.
  CmbListType->setEnabled(!sftp);
  list_type_label_->setEnabled(!sftp);
  EdtTestFilename->setEnabled(!sftp);
  RdgListTestFile->setEnabled(!sftp);
  LblSftpTimeNote->setVisible(sftp);
  EdtServer->setPlaceholderText(sftp ? QStringLiteral("Name oder Adresse, z. B. example.org oder "
                                                      "example.org:2222 (Standard-Port 22)")
                                     : QStringLiteral("Name oder Adresse, z. B. example.org oder "
                                                      "example.org:2121 (Standard-Port 21)"));
  EdtServer->setToolTip(EdtServer->placeholderText());
}

void TFrmProfile::BtnSelKeyFileClick() {
  if (test_running_)
    return;
  // The picker starts at the current key file, else at ~/.ssh, else at the home folder.
  std::string path = KeyFileStart(FromQt(EdtKeyFile->text()));
  if (PickKeyFile && PickKeyFile(path, this))
    EdtKeyFile->setText(ToQt(path));
}

void TFrmProfile::ShowHostKey(const std::string& host_key) {
  EdtSshHostKey->setText(ToQt(host_key));
  EdtSshHostKey->setCursorPosition(0);
  EdtSshHostKey->setToolTip(
      host_key.empty()
          ? QStringLiteral("Kein Host-Schlüssel gespeichert: ein Schlüssel aus "
                           "~/.ssh/known_hosts gilt; einer, den der Rechner nicht kennt, wird bei "
                           "der Verbindung zur Bestätigung angezeigt")
          : QStringLiteral("Fingerabdruck (SHA-256) des Host-Schlüssels, dem Sie für dieses "
                           "Profil vertrauen:\n") +
                ToQt(host_key));
  // The forget button follows the same rule as for the certificate fingerprint.
  BtnForgetHostKey->setEnabled(!host_key.empty() && !test_running_);
}

void TFrmProfile::BtnForgetHostKeyClick() {
  if (test_running_)
    return;
  focusNextChild();
  ShowHostKey(std::string());
}

void TFrmProfile::accept() {
  // This blocks every route to acceptance during a test, not only the disabled OK button.
  if (test_running_)
    return;
  QDialog::accept();
}

void TFrmProfile::reject() {
  if (test_running_) {
    // The test's thread sees the flag within one wait slice; the dialog closes after it.
    close_after_test_ = true;
    test_abort_ = true;
    return;
  }
  QDialog::reject();
}

void TFrmProfile::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centres the dialog in the same way as the password dialog, on its own screen or else the
  // primary one.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace quillmar
