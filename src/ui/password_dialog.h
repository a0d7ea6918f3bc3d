#pragma once

#include <QChar>
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmar {

// Makes a password edit show `mask` for every typed character instead of the style's dot.
void SetPasswordMask(QLineEdit* edit, QChar mask);

// "Passwort-Eingabe": asks for a password the profile does not store.
class TFrmPassword : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmPassword(QWidget* parent = nullptr);

  // Shown literally: an "&" in the name is no accelerator.
  void SetProfileName(const std::string& name);
  std::string PasswordText() const;

  QLabel* LblProfile = nullptr;
  QLineEdit* EdtPassword = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BtnOKClick();
};

// The password typed, or "" when the user cancels; a returned password is never empty.
std::string AskPassword(const std::string& profile_name, QWidget* parent = nullptr);

}  // namespace quillmar
