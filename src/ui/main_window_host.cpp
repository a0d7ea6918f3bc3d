// The main window as the engine's host: what a comparison and a run show in the window.
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QSignalBlocker>

#include "settings/home_profile.h"
#include "sync/engine.h"
#include "ui/certificate_dialog.h"
#include "ui/file_grid.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// Scans and transfers report far more often than a window needs repainting.
constexpr std::chrono::milliseconds kPumpInterval{40};

// A message box's text as one log line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char ch : text) {
    if (ch == '\n')
      line += ' ';
    else if (ch != '\r')
      line += ch;
  }
  return line;
}

}  // namespace

std::string TFrmMain::AskPassword(const std::string& profile_name) {
  if (PasswordDialog)
    return PasswordDialog(profile_name);
  return quillmar::AskPassword(profile_name, this);
}

bool TFrmMain::TrustCertificate(const TCertificateInfo& certificate) {
  // A window on its way out trusts nothing new; the login ends with the certificate's error.
  if (close_pending_)
    return false;
  const THomeProfile* profile = Profile();
  return AskTrustCertificate(certificate, profile != nullptr ? profile->Name : std::string(), this);
}

int TFrmMain::MessageBox(const std::string& text, int flags) {
  if (close_pending_) {
    // The user closed the window during the operation and waits for it to go, not for a box.
    Log->AddLine(llInfo, OneLine(text));
    return (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
  }
  return MsgBox(text, flags);
}

void TFrmMain::Beep() {
  ++beeps_;
  QApplication::beep();
}

void TFrmMain::EditProfile() {
  // Reached from inside a comparison, whose guard would refuse the command itself.
  EditCurrentProfile();
}

void TFrmMain::ShowCurrentFile(const std::string& text) {
  GrpProgress->ShowCurrentFile(text);
}

void TFrmMain::ShowTimeSlip(const std::string& text) {
  LblTimeSlip->setText(ToQt(text));
  LblTimeSlip->repaint();
}

void TFrmMain::ShowProgress(const TProgressView& view) {
  GrpProgress->ShowProgress(view);
}

void TFrmMain::SetApplicationTitle(const std::string& title) {
  quillmar::SetApplicationTitle(title);
  // The idle title gives way to the profile's caption; a run's percentage replaces it.
  setWindowTitle(title == kProgramCaption ? caption_ : ToQt(title));
}

void TFrmMain::UpdateCommandStates(bool) {
  UpdateCommandStates();
}

std::unique_ptr<TLogger> TFrmMain::CreateLogSink() {
  return std::make_unique<TCtrlLogger>(Log);
}

void TFrmMain::AddLogLine(int level, const std::string& text) {
  Log->AddLine(level, text);
}

void TFrmMain::ClearGrid() {
  Grid->ClearGrid();
  UpdateSelectionLine();
  UpdateCommandStates();
}

void TFrmMain::FillGrid(bool auto_size, int sort_column) {
  // Every comparison starts as a review of the changes.
  {
    const QSignalBlocker action_blocker(ActChangesOnly);
    const QSignalBlocker box_blocker(ChkChangesOnly);
    ActChangesOnly->setChecked(true);
    ChkChangesOnly->setChecked(true);
  }
  Grid->ClearGrid();
  Grid->SetChangesOnly(true);
  if (sort_column != 0)
    Grid->SetSortColumn(sort_column);
  Grid->FillGrid(auto_size);
  Grid->setFocus();
  UpdateSelectionLine();
  UpdateCommandStates();
}

// The engine counts rows by list position; the grid may leave rows out.
void TFrmMain::RepaintRow(int row) {
  Grid->RepaintRow(Grid->RowOfListIndex(row));
}

void TFrmMain::FitResultColumn(const TFileNode& node, int row) {
  Grid->FitResultColumn(node, Grid->RowOfListIndex(row));
}

void TFrmMain::AutoSizeColumn(int column, int margin) {
  Grid->AutoSizeColumn(column, margin);
}

std::vector<int> TFrmMain::SelectedRows() {
  std::vector<int> rows = Grid->SelectedRows();
  // Rows are in list order, so the positions stay ascending.
  for (int& row : rows)
    row = Grid->ListIndexOfRow(row);
  return rows;
}

void TFrmMain::SetRowSelected(int row, bool selected) {
  const int grid_row = Grid->RowOfListIndex(row);
  if (grid_row >= 0)
    Grid->SetRowSelected(grid_row, selected);
}

void TFrmMain::ShowStatistics(const TStatisticsView& view) {
  GrpStats->ShowStatistics(view);
  // The bytes of the selected rows follow their actions.
  if (LblSelection != nullptr)
    UpdateSelectionLine();
}

void TFrmMain::ProcessMessages() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_pump_ < kPumpInterval)
    return;
  last_pump_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace quillmar
