#pragma once

#include <QChar>
#include <QDialog>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmar {

// Makes a password edit show `mask` for every typed character instead of the style's dot.
void SetPasswordMask(QLineEdit* edit, QChar mask);

// "Passwort-Eingabe": asks for a password the profile does not store; after SetKeyFile, for the
// passphrase of a private key file, which nothing stores either.
class TFrmPassword : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmPassword(QWidget* parent = nullptr);

  // Shown literally: an "&" in the name is no accelerator.
  void SetProfileName(const std::string& name);
  // Asks for the key file's passphrase instead, naming the file.
  void SetKeyFile(const std::string& key_file);
  std::string PasswordText() const;

  QLabel* LblProfileCaption = nullptr;  // "Profil", or "Schlüsseldatei"
  QLabel* LblProfile = nullptr;
  QLabel* LblPasswordCaption = nullptr;  // "Passwort", or "Passphrase"
  QLineEdit* EdtPassword = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BtnOKClick();

  bool passphrase_ = false;
};

// The password typed, or "" when the user cancels; a returned password is never empty.
std::string AskPassword(const std::string& profile_name, QWidget* parent = nullptr);
// The passphrase typed for the key file; nothing when the user cancels.
std::optional<std::string> AskKeyPassphrase(const std::string& key_file, QWidget* parent = nullptr);

}  // namespace quillmar
