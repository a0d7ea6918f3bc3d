// The profile editor's protocol choice and its SFTP controls: the protocol into the profile and
// back, the rows each protocol shows, the key file's picker, forgetting the host key, and the
// connection test's questions about the host key, the key's passphrase and the password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "remote/remote_error.h"
#include "support/memory_remote.h"
#include "ui/certificate_dialog.h"
#include "ui/gui_test_support.h"
#include "ui/password_dialog.h"
#include "ui/profile_test_support.h"
#include "ui/qt_text.h"

namespace quillmar {
namespace {

using test::TRecordingMessageBox;
using test::WhenModalWhere;
using ::testing::HasSubstr;

const std::string kHostKey = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";

class ProfileEditorSftpTest : public ::testing::Test {
 protected:
  test::TProfileEditorFixture fixture_;
  THomeProfile profile_ = fixture_.Filled();
};

struct TProtocolCase {
  TSiteProtocol Protocol;
  bool Ftps;
  int Item;
  const char* Text;
};

const TProtocolCase kProtocols[] = {
    {TSiteProtocol::Ftp, false, TFrmProfile::kItemFtp, "FTP"},
    {TSiteProtocol::Ftp, true, TFrmProfile::kItemFtps, "FTP mit TLS (FTPS)"},
    {TSiteProtocol::Sftp, false, TFrmProfile::kItemSftp, "SFTP (SSH)"},
};

// Every protocol shows as its item, and every item picked on another protocol's profile is
// stored as that protocol, through the settings file and back.
TEST_F(ProfileEditorSftpTest, EachProtocolShowsAsItsItemAndEachItemIsStored) {
  for (const TProtocolCase& shown : kProtocols) {
    for (const TProtocolCase& picked : kProtocols) {
      SCOPED_TRACE(std::string(shown.Text) + " -> " + picked.Text);
      profile_.SetProtocol(shown.Protocol);
      profile_.Ftps = shown.Ftps;
      fixture_.Edit(profile_, [&](TFrmProfile& e) {
        ASSERT_EQ(e.CmbProtocol->count(), 3);
        EXPECT_EQ(e.CmbProtocol->currentIndex(), shown.Item);
        EXPECT_EQ(e.CmbProtocol->currentText().toStdString(), shown.Text);
        e.CmbProtocol->setCurrentIndex(picked.Item);
        e.BtnOK->click();
      });
      EXPECT_EQ(profile_.Protocol, picked.Protocol);
      EXPECT_EQ(profile_.Ftps, picked.Ftps);
      profile_.Save();
      const THomeProfile read(profile_.Name, fixture_.Ini);
      EXPECT_EQ(read.Protocol, picked.Protocol);
      EXPECT_EQ(read.ProtocolText, picked.Protocol == TSiteProtocol::Sftp ? "SFTP" : "FTP");
      EXPECT_EQ(read.Ftps, picked.Ftps);
    }
  }
}

// A protocol this program does not know is shown as such and stays as it was unless the user
// picks another; the next profile's editor has no such item.
TEST_F(ProfileEditorSftpTest, AnUnknownProtocolIsShownAndKeptUntilAnotherIsPicked) {
  profile_.SetProtocol(TSiteProtocol::Unknown);
  profile_.ProtocolText = "WebDAV";
  profile_.Ftps = true;
  for (const bool pick_sftp : {false, true}) {
    fixture_.Edit(profile_, [pick_sftp](TFrmProfile& e) {
      ASSERT_EQ(e.CmbProtocol->count(), 4);
      EXPECT_EQ(e.CmbProtocol->currentIndex(), TFrmProfile::kItemUnknown);
      EXPECT_EQ(e.CmbProtocol->currentText(), "Unbekannt: \u201EWebDAV\u201C");
      if (pick_sftp)
        e.CmbProtocol->setCurrentIndex(TFrmProfile::kItemSftp);
      e.BtnOK->click();
    });
    if (!pick_sftp) {
      EXPECT_EQ(profile_.Protocol, TSiteProtocol::Unknown);
      EXPECT_EQ(profile_.ProtocolText, "WebDAV");
      EXPECT_TRUE(profile_.Ftps);
    }
  }
  EXPECT_EQ(profile_.Protocol, TSiteProtocol::Sftp);
  EXPECT_EQ(profile_.ProtocolText, "SFTP");
  fixture_.Edit(profile_, [](TFrmProfile& e) {
    EXPECT_EQ(e.CmbProtocol->count(), 3);
    e.BtnCancel->click();
  });
}

TEST_F(ProfileEditorSftpTest, AnUnknownProtocolIsNotTested) {
  profile_.SetProtocol(TSiteProtocol::Unknown);
  profile_.ProtocolText = "WebDAV";
  int opened = 0;
  fixture_.Editor.OpenConnection = [&](THomeProfile&, TLoginQuestions&, const TSiteSession&) {
    ++opened;
    return std::unique_ptr<TRemoteConnection>();
  };
  TRecordingMessageBox boxes;
  fixture_.Edit(profile_, [](TFrmProfile& e) {
    e.BtnTestFtp->click();
    e.BtnCancel->click();
  });
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_THAT(boxes.Boxes[0].Text, HasSubstr("unbekannte Protokoll \u201EWebDAV\u201C"));
}

// The mnemonic letters of the page's visible controls, lower case.
std::vector<QChar> Mnemonics(QWidget* page) {
  std::vector<QChar> letters;
  auto add = [&](const QString& text) {
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0 && amp + 1 < text.size())
      letters.push_back(text.at(amp + 1).toLower());
  };
  for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(page))
      add(button->text());
  }
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->isVisibleTo(page) && label->buddy() != nullptr)
      add(label->text());
  }
  return letters;
}

// SFTP shows the key file and the host key instead of passive mode and the certificate, and has
// no list type and no clock test; the server's hint names the protocol's port.
TEST_F(ProfileEditorSftpTest, TheRowsFollowTheChosenProtocol) {
  fixture_.Edit(profile_, [](TFrmProfile& e) {
    QWidget* page = e.PageControl->widget(0);
    for (const TProtocolCase& c : kProtocols) {
      SCOPED_TRACE(c.Text);
      e.CmbProtocol->setCurrentIndex(c.Item);
      const bool sftp = c.Protocol == TSiteProtocol::Sftp;
      for (QWidget* widget :
           {static_cast<QWidget*>(e.EdtKeyFile), static_cast<QWidget*>(e.BtnSelKeyFile),
            static_cast<QWidget*>(e.EdtSshHostKey), static_cast<QWidget*>(e.BtnForgetHostKey)})
        EXPECT_EQ(widget->isVisibleTo(page), sftp) << FromQt(widget->objectName());
      for (QWidget* widget :
           {static_cast<QWidget*>(e.ChkPasvMode), static_cast<QWidget*>(e.EdtTlsFingerprint),
            static_cast<QWidget*>(e.BtnForgetFingerprint)})
        EXPECT_EQ(widget->isVisibleTo(page), !sftp) << FromQt(widget->objectName());
      EXPECT_EQ(e.CmbListType->isEnabled(), !sftp);
      EXPECT_EQ(e.EdtTestFilename->isEnabled(), !sftp);
      EXPECT_EQ(e.RdgListTestFile->isEnabled(), !sftp);
      EXPECT_EQ(e.LblSftpTimeNote->isVisibleTo(e.PageControl->widget(1)), sftp);
      EXPECT_THAT(FromQt(e.EdtServer->placeholderText()),
                  HasSubstr(sftp ? "Standard-Port 22" : "Standard-Port 21"));
      std::vector<QChar> letters = Mnemonics(page);
      std::sort(letters.begin(), letters.end());
      EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end())
          << "an accelerator twice on \"&Allgemein\"";
    }
    e.BtnCancel->click();
  });
}

// Alt+V forgets what the chosen protocol shows, never the other protocol's pin.
TEST_F(ProfileEditorSftpTest, TheForgetAcceleratorActsOnTheShownPinOnly) {
  profile_.TlsFingerprint = "SHA256:" + std::string(64, 'a');
  profile_.SshHostKey = kHostKey;
  for (const bool sftp : {true, false}) {
    fixture_.Edit(profile_, [sftp](TFrmProfile& e) {
      e.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&e));
      e.CmbProtocol->setCurrentIndex(sftp ? TFrmProfile::kItemSftp : TFrmProfile::kItemFtps);
      QTest::keyClick(e.windowHandle(), Qt::Key_V, Qt::AltModifier);
      // A shortcut clicks its button after a short animation.
      QLineEdit* forgotten = sftp ? e.EdtSshHostKey : e.EdtTlsFingerprint;
      QLineEdit* kept = sftp ? e.EdtTlsFingerprint : e.EdtSshHostKey;
      EXPECT_TRUE(QTest::qWaitFor([&] { return forgotten->text().isEmpty(); }, 2000));
      EXPECT_FALSE(kept->text().isEmpty());
      e.BtnCancel->click();
    });
  }
}

TEST_F(ProfileEditorSftpTest, ForgettingTheHostKeyTakesEffectOnOkOnly) {
  profile_.SetProtocol(TSiteProtocol::Sftp);
  profile_.SshHostKey = kHostKey;
  for (const bool ok : {false, true}) {
    fixture_.Edit(profile_, [ok](TFrmProfile& e) {
      EXPECT_EQ(e.EdtSshHostKey->text().toStdString(), kHostKey);
      EXPECT_TRUE(e.EdtSshHostKey->isReadOnly());
      ASSERT_TRUE(e.BtnForgetHostKey->isEnabled());
      e.BtnForgetHostKey->click();
      EXPECT_EQ(e.EdtSshHostKey->text(), "");
      EXPECT_EQ(e.EdtSshHostKey->placeholderText(), "Kein Host-Schlüssel gespeichert");
      EXPECT_FALSE(e.BtnForgetHostKey->isEnabled());
      (ok ? e.BtnOK : e.BtnCancel)->click();
    });
    EXPECT_EQ(profile_.SshHostKey, ok ? "" : kHostKey);
  }
}

// The picker opens at the key file when it exists, else in ~/.ssh; its choice fills the field,
// a cancelled picker leaves it, and a new key file drops the old key's passphrase.
TEST_F(ProfileEditorSftpTest, TheKeyFileButtonStartsAtTheKeyAndFillsTheField) {
  const std::filesystem::path home = fixture_.Dir.path() / "home";
  std::filesystem::create_directories(home / ".ssh");
  const std::string old_key = (home / ".ssh" / "id_rsa").string();
  std::ofstream(old_key) << "key";
  const std::string new_key = (home / ".ssh" / "id_ed25519").string();
  const QByteArray old_home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.string()));

  struct TCase {
    std::string KeyFile;
    std::string Start;
    std::optional<std::string> Picked;
    std::string Stored;
  };
  const TCase cases[] = {
      {old_key, old_key, new_key, new_key},
      {"", (home / ".ssh").string(), old_key, old_key},
      {"/gibt/es/nicht", (home / ".ssh").string(), std::nullopt, "/gibt/es/nicht"},
  };
  profile_.SetProtocol(TSiteProtocol::Sftp);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.KeyFile);
    profile_.KeyFile = c.KeyFile;
    profile_.KeyPassphrase = "alt";
    std::string start;
    fixture_.Editor.PickKeyFile = [&](std::string& path, QWidget* parent) {
      start = path;
      EXPECT_EQ(parent, &fixture_.Editor);
      if (c.Picked)
        path = *c.Picked;
      return c.Picked.has_value();
    };
    fixture_.Edit(profile_, [](TFrmProfile& e) {
      e.BtnSelKeyFile->click();
      e.BtnOK->click();
    });
    EXPECT_EQ(start, c.Start);
    EXPECT_EQ(profile_.KeyFile, c.Stored);
    EXPECT_EQ(profile_.KeyPassphrase, c.Stored == c.KeyFile ? "alt" : "");
  }
  qputenv("HOME", old_home);
}

TEST_F(ProfileEditorSftpTest, ScreenshotOfTheGeneralPageWithSftp) {
  profile_.SetProtocol(TSiteProtocol::Sftp);
  profile_.FtpServer = "ssh.tsv-musterstadt.de";
  profile_.KeyFile = "/home/anna/.ssh/id_ed25519";
  profile_.SshHostKey = kHostKey;
  fixture_.Edit(profile_, [](TFrmProfile& e) {
    QApplication::processEvents();
    EXPECT_FALSE(test::Screenshot(&e, "profile_editor_1_allgemein_sftp").isNull());
    e.PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    test::Screenshot(&e, "profile_editor_2_zeitversatz_sftp");
    e.BtnCancel->click();
  });
}

// --- The connection test over SFTP ----------------------------------------------------------

// A host key that differs from the pin: refused by the connection without a question.
class EChangedHostKey : public ERemoteError {
 public:
  EChangedHostKey()
      : ERemoteError(TRemoteErrorKind::IdentityRejected, "host key changed",
                     "Der Host-Schl\u00FCssel des Servers hat sich ge\u00E4ndert.") {}
  bool ServerNotTrusted() const override { return true; }
};
constexpr const char* kOtherHostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// A login as an SFTP site asks: the host key first (refused unless pinned), then the key's
// passphrase, then the password; the site is a tree in memory.
class ProfileEditorSftpConnectionTest : public ProfileEditorSftpTest {
 protected:
  struct TLogin {
    std::string HostKey;
    std::string Password;
    std::optional<std::string> Passphrase;
  };

  void SetUp() override {
    site_.AddFile("/html/index.html", "<h1>Hallo</h1>", 45000);
    profile_.SetProtocol(TSiteProtocol::Sftp);
    profile_.Password.clear();
    profile_.SavePassword = false;
    profile_.KeyFile = "/home/anna/.ssh/id_rsa";
    fixture_.Editor.OpenConnection = [this](THomeProfile& profile, TLoginQuestions& questions,
                                            const TSiteSession& session) {
      logins_.push_back({profile.SshHostKey, profile.Password, std::nullopt});
      if (profile.SshHostKey == kOtherHostKey)
        throw EChangedHostKey();
      if (profile.SshHostKey != kHostKey) {
        TCertificateInfo key;
        key.KeyType = "ssh-ed25519";
        key.Fingerprint = kHostKey;
        if (!questions.TrustCertificate(key))
          throw ERemoteError(TRemoteErrorKind::IdentityRejected, "host key not trusted",
                             "Dem Host-Schlüssel des Servers wird nicht vertraut.");
      }
      logins_.back().Passphrase = questions.AskPassphrase(profile.KeyFile);
      if (logins_.back().Passphrase != "richtig" && profile.Password != "pw")
        throw ERemoteError(TRemoteErrorKind::IdentityRejected, "auth failed",
                           "Anmeldung abgelehnt (versucht: Schlüsseldatei, Passwort).");
      return site_.Connect(session);
    };
  }

  // Answers the host-key question, if `trust` is set, then the passphrase and password prompts
  // in turn with `answers` (nothing: cancel).
  void RunTest(std::optional<bool> trust, std::vector<std::optional<std::string>> answers) {
    answers_ = std::move(answers);
    fixture_.Edit(profile_, [&](TFrmProfile& e) {
      if (trust) {
        WhenModalWhere([](QWidget* modal) { return qobject_cast<TFrmCertificate*>(modal); },
                       [&](QWidget* modal) {
                         auto* d = qobject_cast<TFrmCertificate*>(modal);
                         ++host_key_questions_;
                         EXPECT_EQ(FromQt(d->LblKeyType->text()), "ssh-ed25519");
                         (*trust ? d->BtnYes : d->BtnNo)->click();
                         AnswerPrompt(0);
                       });
      } else {
        AnswerPrompt(0);
      }
      e.BtnTestFtp->click();
      e.BtnOK->click();
    });
  }

  void AnswerPrompt(std::size_t index) {
    if (index >= answers_.size())
      return;
    WhenModalWhere([](QWidget* modal) { return qobject_cast<TFrmPassword*>(modal); },
                   [this, index](QWidget* modal) {
                     auto* prompt = qobject_cast<TFrmPassword*>(modal);
                     prompts_.push_back(FromQt(prompt->windowTitle()) + " " +
                                        FromQt(prompt->LblProfile->text()));
                     if (answers_[index]) {
                       prompt->EdtPassword->setText(ToQt(*answers_[index]));
                       prompt->BtnOK->click();
                     } else {
                       prompt->BtnCancel->click();
                     }
                     AnswerPrompt(index + 1);
                   });
  }

  std::vector<std::optional<std::string>> answers_;
  testing::TMemoryRemote site_;
  std::vector<TLogin> logins_;
  std::vector<std::string> prompts_;
  int host_key_questions_ = 0;
  TRecordingMessageBox boxes_;
};

TEST_F(ProfileEditorSftpConnectionTest, ATrustedHostKeyIsPinnedAndTheKeysPassphraseAskedOnce) {
  RunTest(true, {"richtig"});
  EXPECT_EQ(host_key_questions_, 1);
  EXPECT_EQ(prompts_, std::vector<std::string>{"Passphrase-Eingabe /home/anna/.ssh/id_rsa"});
  ASSERT_EQ(logins_.size(), 2u);
  EXPECT_EQ(logins_[1].HostKey, kHostKey);
  EXPECT_EQ(logins_[1].Password, "") << "no password asked of a key login";
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text,
            "SFTP-Verbindung OK\r\n\r\nRemote-Verzeichnis \u201E/html/\u201C: 1 Datei, 0 "
            "Verzeichnisse.");
  EXPECT_EQ(profile_.SshHostKey, kHostKey) << "pinned in the dialog, kept on OK";
  EXPECT_EQ(profile_.KeyPassphrase, "") << "the test's passphrase is not kept";
  EXPECT_FALSE(std::filesystem::exists(fixture_.Ini.FileName())) << "the test wrote settings";
}

// Without the key the server wants the password, which is asked then; the passphrase is not
// asked again when the test logs in once more.
TEST_F(ProfileEditorSftpConnectionTest, ACancelledPassphraseFallsBackToThePassword) {
  profile_.SshHostKey = kHostKey;
  RunTest(std::nullopt, {std::nullopt, "pw"});
  EXPECT_EQ(prompts_, (std::vector<std::string>{"Passphrase-Eingabe /home/anna/.ssh/id_rsa",
                                                "Passwort-Eingabe Vereinsseite"}));
  ASSERT_EQ(logins_.size(), 2u);
  EXPECT_EQ(logins_[1].Password, "pw");
  EXPECT_EQ(logins_[1].Passphrase, std::nullopt);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text.rfind("SFTP-Verbindung OK\r\n", 0), 0u);
  EXPECT_EQ(profile_.Password, "") << "the test's password is not kept";
}

TEST_F(ProfileEditorSftpConnectionTest, ARefusedHostKeyEndsTheTestWithoutPinning) {
  RunTest(false, {});
  EXPECT_EQ(host_key_questions_, 1);
  EXPECT_TRUE(prompts_.empty()) << "neither passphrase nor password for an untrusted server";
  EXPECT_EQ(logins_.size(), 1u);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Flags, kMbIconExclamation);
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("nicht vertraut"));
  EXPECT_EQ(profile_.SshHostKey, "");
}

// A changed host key says nothing about the password: the test ends without asking for one.
TEST_F(ProfileEditorSftpConnectionTest, AChangedHostKeyAsksNoPassword) {
  profile_.SshHostKey = kOtherHostKey;
  RunTest(std::nullopt, {});  // a password prompt would stay open until the test times out
  EXPECT_EQ(logins_.size(), 1u);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_THAT(boxes_.Boxes[0].Text, HasSubstr("ge\u00E4ndert"));
  EXPECT_EQ(profile_.SshHostKey, kOtherHostKey) << "a refused key does not change the pin";
}

}  // namespace
}  // namespace quillmar
