// The profile list and the profile commands of the main window.
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <exception>
#include <utility>

#include "settings/home_profile.h"
#include "settings/profile_store.h"
#include "sync/engine.h"
#include "ui/main_window.h"
#include "ui/profile_editor.h"
#include "ui/qt_text.h"
#include "util/collation.h"
#include "util/message_box.h"
#include "util/string_list.h"

namespace quillmar {
namespace {

// The caption of the server line: the protocol the site is reached by.
std::string ProtocolCaption(const THomeProfile& profile) {
  switch (profile.Protocol) {
    case TSiteProtocol::Sftp:
      return "SFTP";
    case TSiteProtocol::Ftp:
      return profile.Ftps ? "FTPS" : "FTP";
    default:
      return "?";
  }
}

}  // namespace

void TFrmMain::FillProfileList() {
  filling_list_ = true;
  LstProfiles->clear();
  TStringList names;
  ReadProfileNames(names);
  for (const TStringList::Item& item : names)
    AddProfileItem(item.Text);
  filling_list_ = false;
}

int TFrmMain::AddProfileItem(const std::string& name) {
  int row = 0;
  while (row < LstProfiles->count() &&
         CompareText(FromQt(LstProfiles->item(row)->text()), name) <= 0)
    ++row;
  const bool was_filling = filling_list_;
  filling_list_ = true;
  LstProfiles->insertItem(row, ToQt(name));
  filling_list_ = was_filling;
  return row;
}

void TFrmMain::SelectProfileRow(int row) {
  const bool was_filling = filling_list_;
  filling_list_ = true;
  LstProfiles->setCurrentRow(row);
  if (row < 0)
    LstProfiles->clearSelection();
  filling_list_ = was_filling;
}

void TFrmMain::MakeCurrent(std::unique_ptr<THomeProfile> profile) {
  engine_->SetProfile(std::move(profile));
  // The offset belongs to the comparison of another profile.
  LblTimeSlip->setText(QStringLiteral("---"));
  ShowProfile();
}

void TFrmMain::ShowProfile() {
  if (THomeProfile* profile = Profile()) {
    LblLocalRoot->setText(ToQt(profile->LocalRoot));
    LblRemoteRoot->setText(ToQt(profile->RemoteRoot));
    LblProtocol->setText(ToQt(ProtocolCaption(*profile)));
    std::string server = profile->UserName + " @ " + profile->FtpServer;
    if (profile->Protocol == TSiteProtocol::Unknown)
      server += " (unbekanntes Protokoll \u201E" + profile->ProtocolText + "\u201C)";
    LblFtp->setText(ToQt(server));
    caption_ = ToQt(std::string(kProgramCaption) + " - " + profile->Name);
  } else {
    LblLocalRoot->clear();
    LblRemoteRoot->clear();
    LblProtocol->setText(QStringLiteral("Server"));
    LblFtp->clear();
    caption_ = ToQt(kProgramCaption);
  }
  for (QLabel* label : {LblLocalRoot, LblRemoteRoot, LblFtp})
    label->setToolTip(label->text());
  if (!Busy())
    setWindowTitle(caption_);
  UpdateCommandStates();
}

void TFrmMain::LstProfilesClick() {
  if (filling_list_)
    return;
  if (Busy()) {
    // The list is disabled while busy; a change that slips through is taken back.
    const int current = LstProfiles->currentRow();
    for (int row = 0; Profile() != nullptr && row < LstProfiles->count(); ++row) {
      if (LstProfiles->item(row)->text() == ToQt(Profile()->Name) && row != current)
        SelectProfileRow(row);
    }
    return;
  }
  QListWidgetItem* item = LstProfiles->currentItem();
  if (item == nullptr)
    return;
  try {
    // Read afresh: a password typed at the prompt and not saved is forgotten.
    MakeCurrent(THomeProfile::Create(FromQt(item->text())));
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
}

int TFrmMain::RunProfileEditor(THomeProfile& profile) {
  if (EditProfileDialog)
    return EditProfileDialog(profile);
  if (profile_editor_ == nullptr)
    profile_editor_ = new TFrmProfile(this);
  return profile_editor_->EditProfile(profile);
}

void TFrmMain::ActProfileNewExecute(bool copy) {
  if (Busy() || (copy && Profile() == nullptr))
    return;
  std::unique_ptr<THomeProfile> profile =
      copy ? THomeProfile::CreateCopy(*Profile(), "") : THomeProfile::Create("");
  try {
    if (RunProfileEditor(*profile) == QDialog::Accepted) {
      SelectProfileRow(AddProfileItem(profile->Name));
      THomeProfile& current = *profile;
      MakeCurrent(std::move(profile));
      current.Save();
      ShowProfile();
    }
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
  UpdateCommandStates();
}

void TFrmMain::ActProfileEditExecute() {
  if (Busy() || Profile() == nullptr)
    return;
  EditCurrentProfile();
}

void TFrmMain::EditCurrentProfile() {
  THomeProfile* profile = Profile();
  if (profile == nullptr)
    return;
  const std::string old_name = profile->Name;
  try {
    if (RunProfileEditor(*profile) == QDialog::Accepted) {
      profile->Save();
      if (profile->Name != old_name) {
        // A change of letter case only names the same section: erasing the old name would
        // erase the profile just saved, so its header gets the new spelling instead.
        if (SameText(profile->Name, old_name))
          RenameProfile(old_name, profile->Name);
        else
          EraseProfile(old_name);
        for (int row = LstProfiles->count() - 1; row >= 0; --row) {
          if (FromQt(LstProfiles->item(row)->text()) == old_name) {
            filling_list_ = true;
            delete LstProfiles->takeItem(row);
            filling_list_ = false;
            break;
          }
        }
        SelectProfileRow(AddProfileItem(profile->Name));
      }
      // The list of the last comparison belongs to the profile as it was.
      MakeCurrent(THomeProfile::CreateCopy(*profile, profile->Name));
    }
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
  UpdateCommandStates();
}

void TFrmMain::ActProfileDeleteExecute() {
  // Only from the profile list itself, so that Delete in the grid never removes a profile.
  if (Busy() || Profile() == nullptr || focusWidget() != LstProfiles)
    return;
  const std::string name = Profile()->Name;
  if (MsgBox("Soll das Profil \"" + name + "\" gel\u00F6scht werden?",
             kMbIconExclamation | kMbYesNo | kMbDefButton2) != kIdYes)
    return;
  try {
    EraseProfile(name);
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
    return;
  }
  filling_list_ = true;
  const int row = LstProfiles->currentRow();
  if (row >= 0)
    delete LstProfiles->takeItem(row);
  filling_list_ = false;
  SelectProfileRow(-1);
  MakeCurrent(nullptr);
  UpdateCommandStates();
}

}  // namespace quillmar
