#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "settings/profile.h"
#include "sync/file_node.h"
#include "sync/host.h"

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QToolButton;
class QUrl;

namespace quillmar {

class TEngineThread;
class TFileGrid;
class TFrmAbout;
class TFrmProfile;
class THomeProfile;
class TLogCtrl;
class TPanelSplitter;
class TProgressBox;
class TStatisticsBox;
class TSyncEngine;
class TWindowBridge;

inline constexpr const char* kProgramCaption = "Quillmar " QUILLMAR_VERSION;

// The help page: beside the program, else where an installation keeps its documents
// (../share/doc/quillmar/); the first place when neither holds it.
QString HelpFilePath();

// The main window: the profile list, the file grid, the statistics and progress boxes and the
// log, with every command. It holds no synchronisation logic: the engine does the work and
// reaches the window through TSyncHost.
class TFrmMain : public QMainWindow, public TSyncHost, public TPlacementWindow {
  Q_OBJECT

 public:
  explicit TFrmMain(QWidget* parent = nullptr);
  ~TFrmMain() override;

  TSyncEngine& Engine() { return *engine_; }
  THomeProfile* Profile() const;
  // A comparison or run is under way (also its password prompt and closing message).
  bool Busy() const;

  // The dialogs the program creates at start; without them the window makes its own.
  void SetProfileEditor(TFrmProfile* editor) { profile_editor_ = editor; }
  void SetAboutDialog(TFrmAbout* about) { about_ = about; }

  // Replaceable for tests: the profile editor (QDialog::Accepted on OK), the password prompt,
  // and the desktop's URL opener.
  std::function<int(THomeProfile&)> EditProfileDialog;
  std::function<std::string(const std::string&)> PasswordDialog;
  // The key file's passphrase prompt (nothing: cancelled).
  std::function<std::optional<std::string>(const std::string&)> PassphraseDialog;
  // False when the desktop has no program for it.
  std::function<bool(const QUrl&)> OpenUrl;
  int BeepCount() const { return beeps_; }
  const QString& HelpFile() const { return help_file_; }
  int TopPanelHeight() const;

  // Shows the current profile in the labels and the caption.
  void ShowProfile();
  void UpdateCommandStates();

  // --- Controls ------------------------------------------------------------------------------
  QWidget* PnlTop = nullptr;
  QLabel* Image1 = nullptr;
  QListWidget* LstProfiles = nullptr;
  QPushButton* BtnNewProfile = nullptr;
  QPushButton* BtnEditProfile = nullptr;
  QLabel* LblLocalRoot = nullptr;
  QLabel* LblRemoteRoot = nullptr;
  // The server's protocol ("FTP", "FTPS", "SFTP") as the caption of "user @ server".
  QLabel* LblProtocol = nullptr;
  QLabel* LblFtp = nullptr;
  QPushButton* BtnGetDir = nullptr;
  QLabel* LblTimeSlip = nullptr;
  TPanelSplitter* Splitter1 = nullptr;
  QCheckBox* ChkChangesOnly = nullptr;  // "Nur Änderungen" above the grid
  TFileGrid* Grid = nullptr;
  QLabel* LblSelection = nullptr;  // "12 Dateien ausgewählt, 3,4 MB" under the grid
  QWidget* PnlBottom = nullptr;
  std::array<QToolButton*, 6> BtnAction{};  // by TFileAction
  TStatisticsBox* GrpStats = nullptr;
  TProgressBox* GrpProgress = nullptr;
  QPushButton* BtnGo = nullptr;
  QPushButton* BtnPumpOnly = nullptr;
  QPushButton* BtnSuckOnly = nullptr;
  TLogCtrl* Log = nullptr;

  // --- Commands ------------------------------------------------------------------------------
  std::array<QAction*, 6> ActAction{};       // ActNoAction, ActPump, ... by TFileAction
  std::array<QAction*, 6> ActSelectAll{};    // ActSelectAllNoAction, ... by TFileAction
  std::array<QAction*, 6> ActDeselectAll{};  // ActDeselectAllNoAction, ... by TFileAction
  QAction* ActSelectAllEqualSized = nullptr;
  QAction* ActChangesOnly = nullptr;      // "Nur Änderungen", Ctrl+H
  QAction* ActRestoreProposal = nullptr;  // "Vorschlag wiederherstellen"
  QAction* ActSelectDirectory = nullptr;  // "Alle Dateien in „dir/“ auswählen" (popup menu)
  QAction* ActProfileNew = nullptr;
  QAction* ActProfileEdit = nullptr;
  QAction* ActProfileDelete = nullptr;
  QAction* ActProfileCopy = nullptr;
  QAction* ActCopyLocalFilename = nullptr;
  QAction* ActCopyRemoteFilename = nullptr;
  QAction* ActFileLog = nullptr;
  QAction* ActClearLog = nullptr;
  QAction* ActLogLocalDirs = nullptr;
  QAction* ActCompare = nullptr;
  QAction* ActAutomagic = nullptr;
  QAction* ActStart = nullptr;
  QAction* ActStartPumpOnly = nullptr;
  QAction* ActStartSuckOnly = nullptr;
  QAction* MnuSelectAll = nullptr;    // "Alle auswählen"
  QAction* MnuDeselectAll = nullptr;  // "Alle ab-wählen"
  QAction* MnuExit = nullptr;
  QAction* MnuHelp = nullptr;
  QAction* MnuInfo = nullptr;
  std::array<QAction*, 3> MnuStartItems{};  // "&Start", "Start - Nur Pumpen", "Start - Nur Saugen"

  QMenu* MnuFile = nullptr;
  QMenu* MnuEdit = nullptr;
  QMenu* MnuPumping = nullptr;
  QMenu* Protokoll1 = nullptr;
  QMenu* MnuView = nullptr;
  QMenu* MnuHelpMenu = nullptr;
  QMenu* MnuList = nullptr;
  QMenu* MnuProfiles = nullptr;

  // --- TSyncHost -----------------------------------------------------------------------------
  std::string AskPassword(const std::string& profile_name) override;
  bool TrustCertificate(const TCertificateInfo& certificate) override;
  std::optional<std::string> AskPassphrase(const std::string& key_file) override;
  int MessageBox(const std::string& text, int flags) override;
  void Beep() override;
  void EditProfile() override;
  void ShowCurrentFile(const std::string& text) override;
  void ShowTimeSlip(const std::string& text) override;
  void ShowStatistics(const TStatisticsView& view) override;
  void ShowProgress(const TProgressView& view) override;
  void SetApplicationTitle(const std::string& title) override;
  void UpdateCommandStates(bool busy) override;
  std::unique_ptr<TLogger> CreateLogSink() override;
  void AddLogLine(int level, const std::string& text) override;
  void ClearGrid() override;
  void FillGrid(bool auto_size, int sort_column) override;
  void RepaintRow(int row) override;
  void FitResultColumn(const TFileNode& node, int row) override;
  void AutoSizeColumn(int column, int margin) override;
  std::vector<int> SelectedRows() override;
  void SetRowSelected(int row, bool selected) override;
  void Post(std::function<void()> work) override;
  void Flush() override;

  // --- TPlacementWindow ----------------------------------------------------------------------
  int PlacementLeft() const override;
  int PlacementTop() const override;
  int PlacementWidth() const override;
  int PlacementHeight() const override;
  int PlacementState() const override;
  void SetPlacementState(int state) override;
  void SetPlacementBounds(int left, int top, int width, int height) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Layout (main_window.cpp).
  void CreateTopPanel(QWidget* parent);
  void CreateBottomPanel(QWidget* parent);
  QWidget* CreateGridBar(QWidget* parent);
  void SetTabOrder();
  void FormShow();
  void FormHide();

  // Commands and menus (main_window_commands.cpp).
  void CreateActions();
  void CreateMenus();
  void BindButtons();
  QAction* NewAction(const QString& caption, const QString& hint, int picture);
  // Starts a comparison or a run on the engine's thread: refused while one is under way; a
  // pending close follows its end.
  void RunOperation(std::function<void()> operation);
  void OperationEnded(const std::string& error);
  void ShowTitle(const std::string& title);
  // Under progress_mutex_: shows the pending progress and title soon, on the window's thread.
  void ScheduleProgress();
  void ShowPendingProgress();
  // Runs `question` on the window's thread and waits for it; false when the window went first.
  bool AskOnWindow(const std::function<void()>& question);
  void ActCompareExecute(bool automatic);
  void ActStartExecute(TFileAction only_action);
  void BtnCancelTransferClick();
  // The protocol settings of the menu, given to the engine while no operation runs.
  void ApplyLogSettings();
  void ActFileLogExecute();
  void ActLogLocalDirsExecute();
  void CopyFilename(bool remote);
  void LblLocalRootClick();
  void MnuHelpClick();
  void ShowAbout();
  void ShowGridMenu(const QPoint& pos);
  // The selection line under the grid.
  void UpdateSelectionLine();
  void SetChangesOnly(bool on);
  // A click on an action's row in the statistics: its rows get selected (`add`: kept with the
  // others).
  void StatisticsRowClick(int action, bool add);
  // Asks before a run deletes more than the guard allows, or any file after the guard stopped
  // the automatic run; true to go on.
  bool ConfirmDeletions(TFileAction only_action);

  // Profiles (main_window_profiles.cpp).
  void FillProfileList();
  // Inserts the name at its sorted place and returns its row.
  int AddProfileItem(const std::string& name);
  void SelectProfileRow(int row);
  void LstProfilesClick();
  void ActProfileNewExecute(bool copy);
  void ActProfileEditExecute();
  void EditCurrentProfile();
  void ActProfileDeleteExecute();
  int RunProfileEditor(THomeProfile& profile);
  // Makes `profile` current; the list, grid and statistics of the last comparison go.
  void MakeCurrent(std::unique_ptr<THomeProfile> profile);

  std::unique_ptr<TSyncEngine> engine_;
  // Owned by the window as its child; carries the engine's events to the window's thread.
  TWindowBridge* bridge_ = nullptr;
  std::unique_ptr<TEngineThread> engine_thread_;
  // The latest progress and title from the engine's thread, not shown yet.
  std::mutex progress_mutex_;
  std::optional<TProgressView> pending_progress_;
  std::optional<std::string> pending_title_;
  bool progress_scheduled_ = false;  // guarded by progress_mutex_
  std::chrono::steady_clock::time_point progress_shown_{};
  TFrmProfile* profile_editor_ = nullptr;
  TFrmAbout* about_ = nullptr;
  QString help_file_;
  QString caption_;  // "Quillmar 1.1.4 - Name"
  bool close_pending_ = false;
  // Between the engine's ClearGrid and FillGrid: the operation writes the file list.
  bool engine_fills_list_ = false;
  bool shown_ = false;
  bool hidden_ = false;
  bool filling_list_ = false;
  // The directory the popup menu's "Alle Dateien in …" selects.
  std::string menu_dir_;
  int beeps_ = 0;
};

}  // namespace quillmar
