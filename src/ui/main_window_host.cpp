// The main window as the engine's host: what a comparison and a run show in the window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <chrono>
#include <string_view>
#include <utility>

#include "settings/home_profile.h"
#include "sync/engine.h"
#include "ui/certificate_dialog.h"
#include "ui/engine_thread.h"
#include "ui/file_grid.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"
#include "ui/window_bridge.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

// A transfer reports progress far more often than a window can show it: the latest figures
// are shown at most this often.
constexpr std::chrono::milliseconds kProgressInterval{30};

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

// The log view's sink of a run logger: each line, copied, reaches the view on its thread.
class TPostingLogger : public TLogger {
 public:
  TPostingLogger(TWindowBridge& bridge, TLogCtrl* log) : bridge_(bridge), log_(log) {}
  void WriteLine(int Level, std::string_view Line) override {
    bridge_.Post([log = log_, Level, line = std::string(Line)] { log->AddLine(Level, line); });
  }

 private:
  TWindowBridge& bridge_;
  TLogCtrl* log_;
};

}  // namespace

bool TFrmMain::AskOnWindow(const std::function<void()>& question) {
  return bridge_->Call([this, &question] {
    // A box takes the current caption as its own: the figures due are shown first.
    ShowPendingProgress();
    question();
  });
}

std::string TFrmMain::AskPassword(const std::string& profile_name) {
  std::string answer;
  AskOnWindow([&] {
    // A window on its way out asks nothing more; an empty answer cancels.
    if (close_pending_)
      return;
    answer =
        PasswordDialog ? PasswordDialog(profile_name) : quillmar::AskPassword(profile_name, this);
  });
  return answer;
}

bool TFrmMain::TrustCertificate(const TCertificateInfo& certificate) {
  bool trusted = false;
  AskOnWindow([&] {
    // A window on its way out trusts nothing new; the login ends with the certificate's error.
    if (close_pending_)
      return;
    const THomeProfile* profile = Profile();
    trusted =
        AskTrustCertificate(certificate, profile != nullptr ? profile->Name : std::string(), this);
  });
  return trusted;
}

std::optional<std::string> TFrmMain::AskPassphrase(const std::string& key_file) {
  std::optional<std::string> answer;
  AskOnWindow([&] {
    // A window on its way out asks nothing more; without a passphrase the key is not used.
    if (close_pending_)
      return;
    answer = PassphraseDialog ? PassphraseDialog(key_file) : AskKeyPassphrase(key_file, this);
  });
  return answer;
}

int TFrmMain::MessageBox(const std::string& text, int flags) {
  const int refusal = (flags & 0x0F) == kMbYesNo ? kIdNo : kIdOk;
  int answer = refusal;
  AskOnWindow([&] {
    if (close_pending_) {
      // The user closed the window during the operation and waits for it to go, not for a box.
      Log->AddLine(llInfo, OneLine(text));
      return;
    }
    answer = MsgBox(text, flags);
  });
  return answer;
}

void TFrmMain::Beep() {
  Post([this] {
    ++beeps_;
    QApplication::beep();
  });
}

void TFrmMain::EditProfile() {
  // Reached from inside a comparison, whose guard would refuse the command itself.
  AskOnWindow([this] {
    if (!close_pending_)
      EditCurrentProfile();
  });
}

void TFrmMain::ShowCurrentFile(const std::string& text) {
  Post([this, text] { GrpProgress->ShowCurrentFile(text); });
}

void TFrmMain::ShowTimeSlip(const std::string& text) {
  Post([this, text] { LblTimeSlip->setText(ToQt(text)); });
}

void TFrmMain::ShowProgress(const TProgressView& view) {
  if (bridge_->OnWindowThread()) {
    GrpProgress->ShowProgress(view);
    return;
  }
  std::lock_guard lock(progress_mutex_);
  pending_progress_ = view;
  ScheduleProgress();
}

void TFrmMain::ShowTitle(const std::string& title) {
  quillmar::SetApplicationTitle(title);
  // The idle title gives way to the profile's caption; a run's percentage replaces it.
  setWindowTitle(title == kProgramCaption ? caption_ : ToQt(title));
}

void TFrmMain::SetApplicationTitle(const std::string& title) {
  if (bridge_->OnWindowThread()) {
    ShowTitle(title);
    return;
  }
  std::lock_guard lock(progress_mutex_);
  pending_title_ = title;
  ScheduleProgress();
}

void TFrmMain::ScheduleProgress() {
  if (progress_scheduled_)
    return;
  progress_scheduled_ = true;
  bridge_->Post([this] {
    const auto since = std::chrono::steady_clock::now() - progress_shown_;
    if (since >= kProgressInterval) {
      ShowPendingProgress();
      return;
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(kProgressInterval - since);
    QTimer::singleShot(wait, this, [this] { ShowPendingProgress(); });
  });
}

void TFrmMain::ShowPendingProgress() {
  std::optional<TProgressView> progress;
  std::optional<std::string> title;
  {
    std::lock_guard lock(progress_mutex_);
    progress.swap(pending_progress_);
    title.swap(pending_title_);
    progress_scheduled_ = false;
  }
  progress_shown_ = std::chrono::steady_clock::now();
  if (progress)
    GrpProgress->ShowProgress(*progress);
  if (title)
    ShowTitle(*title);
}

void TFrmMain::UpdateCommandStates(bool) {
  Post([this] { UpdateCommandStates(); });
}

std::unique_ptr<TLogger> TFrmMain::CreateLogSink() {
  return std::make_unique<TPostingLogger>(*bridge_, Log);
}

void TFrmMain::AddLogLine(int level, const std::string& text) {
  Post([this, level, text] { Log->AddLine(level, text); });
}

void TFrmMain::Post(std::function<void()> work) {
  bridge_->Post(std::move(work));
}

void TFrmMain::Flush() {
  bridge_->Call([] {});
}

void TFrmMain::ClearGrid() {
  bridge_->Call([this] {
    // From now until FillGrid an operation's engine writes the list; nothing here reads it.
    engine_fills_list_ = engine_thread_->Running();
    Grid->ClearGrid();
    UpdateSelectionLine();
    UpdateCommandStates();
  });
}

void TFrmMain::FillGrid(bool auto_size, int sort_column) {
  bridge_->Call([this, auto_size, sort_column] {
    // Every comparison starts as a review of the changes.
    {
      const QSignalBlocker action_blocker(ActChangesOnly);
      const QSignalBlocker box_blocker(ChkChangesOnly);
      ActChangesOnly->setChecked(true);
      ChkChangesOnly->setChecked(true);
    }
    engine_fills_list_ = false;
    Grid->ClearGrid();
    Grid->SetChangesOnly(true);
    if (sort_column != 0)
      Grid->SetSortColumn(sort_column);
    Grid->FillGrid(auto_size);
    Grid->setFocus();
    UpdateSelectionLine();
    UpdateCommandStates();
  });
}

// The engine counts rows by list position; the grid may leave rows out.
void TFrmMain::RepaintRow(int row) {
  Post([this, row] { Grid->RepaintRow(Grid->RowOfListIndex(row)); });
}

void TFrmMain::FitResultColumn(const TFileNode& node, int row) {
  // The node is read where its result is written: on the window's thread.
  Post([this, node = &node, row] { Grid->FitResultColumn(*node, Grid->RowOfListIndex(row)); });
}

void TFrmMain::AutoSizeColumn(int column, int margin) {
  Post([this, column, margin] { Grid->AutoSizeColumn(column, margin); });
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
  Post([this, view] {
    GrpStats->ShowStatistics(view);
    // The bytes of the selected rows follow their actions.
    if (LblSelection != nullptr)
      UpdateSelectionLine();
  });
}

}  // namespace quillmar
