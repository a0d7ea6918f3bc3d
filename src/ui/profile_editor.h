#pragma once

#include <QDialog>

namespace quillmar {

class THomeProfile;

// The profile editor "Profil": every field of one site profile on four pages, the connection
// test and the directory button. Created once by the main window and reused.
class TFrmProfile : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmProfile(QWidget* parent = nullptr);

  // Shows the profile; on OK writes every field back and returns 1 (QDialog::Accepted), on
  // cancel leaves it untouched and returns 2. Never saves.
  int EditProfile(THomeProfile& profile);
};

}  // namespace quillmar
