// The certificate question: what it shows of an unknown and of a changed certificate, and every
// way to answer it; the main window asks it for the current profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>

#include "ui/certificate_dialog.h"
#include "ui/gui_test_support.h"
#include "ui/main_window_test_support.h"

namespace quillmar {
namespace {

using test::WhenModal;
using ::testing::HasSubstr;

// Two SHA256 fingerprints of 64 hex digits each: 56 repeated letters plus eight digits. Their
// different endings make the lines that tell kPrint and kOld apart easy to see when a comparison
// fails.
const std::string kPrint = "SHA256:" + std::string(56, 'a') + "01234567";
const std::string kOld = "SHA256:" + std::string(56, 'b') + "89abcdef";

// An unknown certificate has no pinned fingerprint. Its subject holds tag-like text so the dialog
// test can prove that server text is not rendered as markup.
TCertificateInfo Unknown() {
  TCertificateInfo info;
  info.Subject = "CN=ftp.example.org, O=<b>Beispiel</b> GmbH";
  info.Issuer = "CN=ftp.example.org";
  info.ValidFrom = "2026-01-01 00:00:00";
  info.ValidUntil = "2027-01-01 00:00:00";
  info.Fingerprint = kPrint;
  info.Problem = "Selbst signiertes Zertifikat";
  return info;
}

// The same certificate with a different pinned fingerprint. This turns the question into the
// changed-certificate warning, which shows the old and the new print.
TCertificateInfo Changed() {
  TCertificateInfo info = Unknown();
  info.PinnedFingerprint = kOld;
  info.Problem = "Das Zertifikat passt nicht zum gespeicherten Fingerabdruck";
  return info;
}

// Only KeyType and Fingerprint are set. The host-key test expects the dialog to leave out every
// certificate label, so none of them may be created for empty fields.
TCertificateInfo HostKey() {
  TCertificateInfo info;
  info.KeyType = "ssh-ed25519";
  info.Fingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
  return info;
}

// The EXPECT records a wrong or missing modal but still returns null. Each caller therefore needs
// its own ASSERT_NE before it touches the dialog.
TFrmCertificate* AsQuestion(QWidget* modal) {
  auto* dialog = qobject_cast<TFrmCertificate*>(modal);
  EXPECT_NE(dialog, nullptr);
  return dialog;
}

TEST(CertificateDialogTest, ShowsTheUnknownCertificateAsPlainText) {
  // The lambda runs on the modal once AskTrustCertificate below opens it. The button clicked
  // inside decides the value that call returns.
  WhenModal([](QWidget* modal) {
    TFrmCertificate* d = AsQuestion(modal);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Zertifikat des Servers");
    EXPECT_THAT(d->LblWarning->text().toStdString(), HasSubstr("nicht vertrauenswürdig"));
    EXPECT_EQ(d->LblSubject->text().toStdString(), Unknown().Subject);
    EXPECT_EQ(d->LblSubject->textFormat(), Qt::PlainText) << "server text is no markup";
    EXPECT_EQ(d->LblIssuer->text(), "CN=ftp.example.org");
    EXPECT_EQ(d->LblValidity->text(), "2026-01-01 00:00:00 bis 2027-01-01 00:00:00 (UTC)");
    EXPECT_EQ(d->LblFingerprint->text().toStdString(), ShownFingerprint(kPrint));
    EXPECT_EQ(d->LblFingerprint->toolTip().toStdString(), kPrint);
    EXPECT_TRUE(d->LblFingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(d->LblProblem->text(), "Selbst signiertes Zertifikat");
    EXPECT_EQ(d->LblPinnedFingerprint, nullptr);
    // The profile name must appear in the question in German quotation marks, with its ampersand
    // shown as written rather than taken as a shortcut marker.
    EXPECT_THAT(d->LblQuestion->text().toStdString(), HasSubstr("„Kunde & Partner“"));
    EXPECT_EQ(d->BtnYes->text(), "&Ja");
    EXPECT_EQ(d->BtnNo->text(), "&Nein");
    // Nein is the default button, so pressing Return alone refuses. CertificateRefusalTest checks
    // this from outside.
    EXPECT_TRUE(d->BtnNo->isDefault());
    EXPECT_FALSE(d->BtnYes->isDefault());
    test::Screenshot(d, "certificate_dialog_unknown");
    d->BtnYes->click();
  });
  EXPECT_TRUE(AskTrustCertificate(Unknown(), "Kunde & Partner"));
}

TEST(CertificateDialogTest, WarnsOfAChangedCertificateWithBothFingerprints) {
  WhenModal([](QWidget* modal) {
    TFrmCertificate* d = AsQuestion(modal);
    ASSERT_NE(d, nullptr);
    EXPECT_THAT(d->LblWarning->text().toStdString(), HasSubstr("WARNUNG"));
    EXPECT_THAT(d->LblWarning->text().toStdString(), HasSubstr("geändert"));
    ASSERT_NE(d->LblPinnedFingerprint, nullptr);
    EXPECT_EQ(d->LblPinnedFingerprint->text().toStdString(), ShownFingerprint(kOld));
    EXPECT_EQ(d->LblFingerprint->text().toStdString(), ShownFingerprint(kPrint));
    test::Screenshot(d, "certificate_dialog_changed");
    d->BtnNo->click();
  });
  // Refusing a changed certificate must return false.
  EXPECT_FALSE(AskTrustCertificate(Changed(), "Web"));
}

// A host key has a type and a fingerprint as OpenSSH prints it, and nothing of a certificate.
TEST(CertificateDialogTest, ShowsAnUnknownHostKeyWithItsTypeAndFingerprintOnly) {
  WhenModal([](QWidget* modal) {
    TFrmCertificate* d = AsQuestion(modal);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Host-Schlüssel des Servers");
    EXPECT_EQ(d->LblWarning->text(), "Unbekannter Host-Schlüssel");
    ASSERT_NE(d->LblKeyType, nullptr);
    EXPECT_EQ(d->LblKeyType->text(), "ssh-ed25519");
    EXPECT_EQ(d->LblFingerprint->text().toStdString(), HostKey().Fingerprint);
    EXPECT_EQ(d->LblSubject, nullptr);
    EXPECT_EQ(d->LblIssuer, nullptr);
    EXPECT_EQ(d->LblValidity, nullptr);
    EXPECT_EQ(d->LblProblem, nullptr) << "no reason was given";
    // All label texts are gathered so the loop below can prove that no certificate caption, and no
    // "---" filler, shows for a host key.
    QStringList captions;
    for (QLabel* label : d->findChildren<QLabel*>())
      captions << label->text();
    for (const char* caption : {"Inhaber", "Aussteller", "Gültig", "Grund", "---"})
      EXPECT_FALSE(captions.contains(QString::fromUtf8(caption))) << caption;
    EXPECT_THAT(d->LblQuestion->text().toStdString(),
                HasSubstr("diesem Host-Schlüssel für das Profil „Web“"));
    EXPECT_TRUE(d->BtnNo->isDefault());
    test::Screenshot(d, "certificate_dialog_host_key");
    d->BtnYes->click();
  });
  EXPECT_TRUE(AskTrustCertificate(HostKey(), "Web"));
}

// Fingerprints read as certificate viewers show them: upper-case pairs, colon-separated, in two
// lines of 16 pairs; what is no SHA-256 fingerprint stays as it came.
TEST(CertificateDialogTest, FingerprintsShowAsUpperCasePairs) {
  // The expected display of kPrint: 32 upper-case pairs joined by colons, broken after the 16th
  // pair. Each line is 47 characters long.
  const std::string pairs =
      "AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA\n"
      "AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:01:23:45:67";
  EXPECT_EQ(ShownFingerprint(kPrint), pairs);
  // Character 47 of pairs is the line break, so this input is the same 32 pairs on one
  // colon-separated line with a lower-case prefix. It must come out in the same two-line form.
  EXPECT_EQ(ShownFingerprint("sha256:" + pairs.substr(0, 47) + ":" + pairs.substr(48)), pairs);
  // Input that is no SHA-256 fingerprint, and the empty string, are returned unchanged.
  EXPECT_EQ(ShownFingerprint("MD5:1234"), "MD5:1234");
  EXPECT_EQ(ShownFingerprint(""), "");
}

// The ways out of the question other than clicking Ja.
enum class TAnswer { Return, Escape, Close };

class CertificateRefusalTest : public ::testing::TestWithParam<TAnswer> {};

// Only a deliberate "Ja" trusts: the default button, Escape and closing the window refuse.
TEST_P(CertificateRefusalTest, EveryOtherWayOutMeansNo) {
  WhenModal([](QWidget* modal) {
    TFrmCertificate* d = AsQuestion(modal);
    ASSERT_NE(d, nullptr);
    // Return fires the default Nein, and Escape and closing reject the dialog. Each way must make
    // AskTrustCertificate return false.
    switch (GetParam()) {
      case TAnswer::Return:
        QTest::keyClick(d, Qt::Key_Return);
        break;
      case TAnswer::Escape:
        QTest::keyClick(d, Qt::Key_Escape);
        break;
      case TAnswer::Close:
        d->close();
        break;
    }
  });
  EXPECT_FALSE(AskTrustCertificate(Unknown(), "Web"));
}

// One test instance runs for each way out.
INSTANTIATE_TEST_SUITE_P(Ways, CertificateRefusalTest,
                         ::testing::Values(TAnswer::Return, TAnswer::Escape, TAnswer::Close));

TEST(CertificateDialogTest, AVeryLongServerNameIsCutToFitTheScreen) {
  TCertificateInfo info = Unknown();
  // A 5000-character subject. The dialog must stay narrower than 1200 pixels, and the subject
  // label must show fewer than 200 characters.
  info.Subject = "CN=" + std::string(5000, 'x');
  WhenModal([](QWidget* modal) {
    TFrmCertificate* d = AsQuestion(modal);
    ASSERT_NE(d, nullptr);
    EXPECT_LT(d->width(), 1200);
    EXPECT_LT(d->LblSubject->text().size(), 200);
    d->BtnNo->click();
  });
  EXPECT_FALSE(AskTrustCertificate(info, "Web"));
}

// The stored profile makes Profile() non-null in the shown window. TrustCertificate must put that
// profile's name into the question and return the answer given.
TEST(MainWindowCertificateTest, TheWindowAsksForItsCurrentProfile) {
  test::TWindowConfig config;
  test::TWindowConfig::StoreProfile("Vereinsseite");
  std::unique_ptr<TFrmMain> window = test::ShowMainWindow();
  ASSERT_NE(window->Profile(), nullptr);
  // Both answers are tried, so the test proves the window passes the user's choice through rather
  // than returning a fixed value.
  for (const bool answer : {true, false}) {
    WhenModal([answer](QWidget* modal) {
      TFrmCertificate* d = AsQuestion(modal);
      ASSERT_NE(d, nullptr);
      EXPECT_THAT(d->LblQuestion->text().toStdString(), HasSubstr("Vereinsseite"));
      (answer ? d->BtnYes : d->BtnNo)->click();
    });
    EXPECT_EQ(window->TrustCertificate(Unknown()), answer);
  }
}

}  // namespace
}  // namespace quillmar
