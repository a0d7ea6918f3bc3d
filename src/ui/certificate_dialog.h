#pragma once

#include <QDialog>
#include <string>

#include "remote/server_identity.h"

class QLabel;
class QPushButton;

namespace quillmar {

// The question about a server certificate that did not verify or has changed, or about an SSH
// host key that is not known: what the certificate says (a host key: its type), why it was not
// accepted, and whether to trust it for the profile.
// "Nein" is the default; Escape and closing the window answer "Nein" too.
class TFrmCertificate : public QDialog {
  Q_OBJECT

 public:
  TFrmCertificate(const TCertificateInfo& certificate, const std::string& profile_name,
                  QWidget* parent = nullptr);

  QLabel* LblWarning = nullptr;  // the heading: unknown or changed
  // A host key has no subject, issuer or validity (their labels are null), and a reason only
  // when one was given; a certificate has no key type.
  QLabel* LblProblem = nullptr;
  QLabel* LblSubject = nullptr;
  QLabel* LblIssuer = nullptr;
  QLabel* LblValidity = nullptr;
  QLabel* LblKeyType = nullptr;
  QLabel* LblFingerprint = nullptr;
  QLabel* LblPinnedFingerprint = nullptr;  // only for a changed certificate
  QLabel* LblQuestion = nullptr;
  QPushButton* BtnYes = nullptr;
  QPushButton* BtnNo = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};

// "SHA256:" and hex digits as "AB:CD:…" in upper case, the second half on a line of its own;
// any other text as it is.
std::string ShownFingerprint(const std::string& fingerprint);

// Shows the question modally; true when the user answers "Ja".
bool AskTrustCertificate(const TCertificateInfo& certificate, const std::string& profile_name,
                         QWidget* parent = nullptr);

}  // namespace quillmar
