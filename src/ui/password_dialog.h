#pragma once

#include <QDialog>
#include <string>

namespace quillmar {

// "Passwort-Eingabe": asks for a password the profile does not store.
class TFrmPassword : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmPassword(QWidget* parent = nullptr);
};

// The password typed, or "" when the user cancels; a returned password is never empty.
std::string AskPassword(const std::string& profile_name, QWidget* parent = nullptr);

}  // namespace quillmar
