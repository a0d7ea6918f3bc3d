// The main window's commands: captions, hints, shortcuts, pictures, menus, enabling rules and
// the handlers that hand the work to the engine.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <exception>

#include "settings/global_keys.h"
#include "settings/home_profile.h"
#include "settings/program_paths.h"
#include "sync/deletion_guard.h"
#include "sync/engine.h"
#include "sync/statistics.h"
#include "ui/about_dialog.h"
#include "ui/deletion_question.h"
#include "ui/engine_thread.h"
#include "ui/file_grid.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"
#include "util/message_box.h"
#include "util/strings.h"

namespace quillmar {
namespace {

// One entry per file action, kept in TFileAction order so that a code from 0 to 5 indexes
// kActionCommands and the three action arrays alike.
struct TActionCommand {
  // Suffix of the object names of the three actions made from each entry: "Pump" gives ActPump,
  // ActSelectAllPump and ActDeselectAllPump.
  const char* Name;
  // Plain caption without '&'. WithLetter inserts the access mark, and the caption alone becomes
  // the icon text of ActAction.
  const char* Caption;
  // Tool-tip and status tip of the ActAction entry only; the select and deselect entries get no
  // hint.
  const char* Hint;
  // The access letter's place in Caption and the grid's key for it, shown in the menus.
  int Letter;
  // Empty when the grid has no key for the action; the menu caption then gets no tab and key text.
  const char* Key;
};

// By TFileAction.
constexpr TActionCommand kActionCommands[6] = {
    {"NoAction", "Keine Aktion", "Keine Aktion ausf\u00FChren [Leertaste]", 0, "Leertaste"},
    {"Pump", "Pumpen", "Selektierte Dateien pumpen [+]", 0, "+"},
    {"Suck", "Saugen", "Selektierte Dateien saugen [-]", 0, "-"},
    {"DelLocal", "L\u00F6schen Lokal", "Lokale Version selektierter Dateien l\u00F6schen", 8, ""},
    {"DelRemote", "L\u00F6schen Remote", "Remote-Version selektierter Dateien l\u00F6schen", 8, ""},
    {"TimeSync", "Zeitsync", "Lokal-Datum auf das Remote-Datum setzen", 0, ""}};

// Inserts '&' before the character at Letter, counted in the converted QString. "Löschen Lokal"
// with Letter 8 gives "Löschen &Lokal", and "Pumpen" with 0 gives "&Pumpen".
QString WithLetter(const TActionCommand& command) {
  QString caption = ToQt(command.Caption);
  caption.insert(command.Letter, QLatin1Char('&'));
  return caption;
}

// The order of the menus and buttons.
constexpr TFileAction kMenuOrder[6] = {faPump,      faSuck,     faDelLocal,
                                       faDelRemote, faTimeSync, faNoAction};

// Makes a push button follow an action. The tool-tip is copied once, here only. The enabled state
// is copied now and again on every change of the action. A click triggers the action only while it
// is enabled.
void Bind(QAbstractButton* button, QAction* action) {
  button->setToolTip(action->toolTip());
  button->setEnabled(action->isEnabled());
  // The action is the connection's context, so the link ends with the action. The isEnabled test
  // keeps a click that arrives after the action was disabled from running it.
  QObject::connect(button, &QAbstractButton::clicked, action, [action] {
    if (action->isEnabled())
      action->trigger();
  });
  // QAction::changed fires for any property change, so the enabled state is simply read again each
  // time.
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
}

}  // namespace

// Creates an action owned by the window. An empty hint gets a tool-tip without the ampersand, and
// a negative picture means no icon.
QAction* TFrmMain::NewAction(const QString& caption, const QString& hint, int picture) {
  auto* action = new QAction(caption, this);
  if (!hint.isEmpty()) {
    action->setToolTip(hint);
    action->setStatusTip(hint);
  } else {
    // Without a hint Qt would show the caption with its ampersand as the tool-tip.
    action->setToolTip(QString(caption).remove(QLatin1Char('&')));
  }
  if (picture >= 0)
    action->setIcon(FileIcon(picture));
  // Shortcuts work wherever the focus is in the window, also without a menu.
  addAction(action);
  // The caller sets the object name, shortcut and handler on the returned action.
  return action;
}

// Builds every command and connects its handler. CreateMenus and BindButtons read the pointers
// made here, so this must run before them.
void TFrmMain::CreateActions() {
  for (int code = 0; code < 6; ++code) {
    const TActionCommand& command = kActionCommands[code];
    // The action, its select entry and its deselect entry all share the same picture.
    const int picture = ActionPictureIndex(code);
    // The keys are the grid's own (Space would press a focused button as a window
    // shortcut): the menu shows them after a tab.
    QString caption = WithLetter(command);
    // Only NoAction, Pump and Suck have a key. Pump's menu caption thus becomes "&Pumpen\t+".
    if (*command.Key != '\0')
      caption += QLatin1Char('\t') + QLatin1String(command.Key);
    ActAction[code] = NewAction(caption, ToQt(command.Hint), picture);
    // The icon text is the bare caption, with no '&' and no tab-key suffix.
    ActAction[code]->setIconText(ToQt(command.Caption));
    ActAction[code]->setObjectName(QStringLiteral("Act") + QLatin1String(command.Name));
    // Sets this action on every selected row. It is ignored while a comparison or run is under
    // way, the same as the grid's action keys.
    connect(ActAction[code], &QAction::triggered, this, [this, code] {
      if (!Busy())
        engine_->SetSelectedActions(static_cast<TFileAction>(code));
    });
    // The select and deselect entries reuse the caption but have no hint. NewAction then gives
    // them the caption without '&' as the tool-tip.
    ActSelectAll[code] = NewAction(WithLetter(command), QString(), picture);
    ActSelectAll[code]->setObjectName(QStringLiteral("ActSelectAll") + QLatin1String(command.Name));
    // This is gated by engine_fills_list_ rather than Busy. Selecting is refused only between the
    // engine's ClearGrid and FillGrid, while the operation writes the file list.
    connect(ActSelectAll[code], &QAction::triggered, this, [this, code] {
      if (!engine_fills_list_)
        engine_->SelectByAction(static_cast<TFileAction>(code), true);
    });
    ActDeselectAll[code] = NewAction(WithLetter(command), QString(), picture);
    ActDeselectAll[code]->setObjectName(QStringLiteral("ActDeselectAll") +
                                        QLatin1String(command.Name));
    // Passing false deselects the rows whose action equals code.
    connect(ActDeselectAll[code], &QAction::triggered, this, [this, code] {
      if (!engine_fills_list_)
        engine_->SelectByAction(static_cast<TFileAction>(code), false);
    });
  }
  ActSelectAllEqualSized = NewAction(ToQt("&Gleiche Dateigr\u00F6\u00DFe"), QString(), -1);
  connect(ActSelectAllEqualSized, &QAction::triggered, this, [this] {
    // Equal-size selection is refused during list filling, as with the per-action selections.
    if (!engine_fills_list_)
      engine_->SelectEqualSized();
  });

  // This action is checkable and uses Ctrl+H. Both its toggled signal and the check box's go to
  // SetChangesOnly, which keeps the two in step.
  ActChangesOnly =
      NewAction(ToQt("Nur \u00C4&nderungen"), ToQt("Zeigt nur die Dateien mit einer Aktion"), -1);
  ActChangesOnly->setObjectName(QStringLiteral("ActChangesOnly"));
  ActChangesOnly->setCheckable(true);
  ActChangesOnly->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  connect(ActChangesOnly, &QAction::toggled, this, [this](bool on) { SetChangesOnly(on); });
  ActRestoreProposal =
      NewAction(QStringLiteral("&Vorschlag wiederherstellen"),
                ToQt("Gibt den selektierten Dateien die Aktion zur\u00FCck, die der Vergleich "
                     "vorgeschlagen hat"),
                -1);
  ActRestoreProposal->setObjectName(QStringLiteral("ActRestoreProposal"));
  // Gives the selected rows back the action the comparison proposed. It is refused while busy, as
  // the action commands are.
  connect(ActRestoreProposal, &QAction::triggered, this, [this] {
    if (!Busy())
      engine_->RestoreSelectedProposals();
  });
  ActSelectDirectory = NewAction(ToQt("Alle &Dateien im Verzeichnis ausw\u00E4hlen"),
                                 ToQt("W\u00E4hlt die Dateien des Verzeichnisses und seiner "
                                      "Unterverzeichnisse aus"),
                                 -1);
  ActSelectDirectory->setObjectName(QStringLiteral("ActSelectDirectory"));
  // ShowGridMenu sets menu_dir_ just before the popup, so this acts on the directory of the row
  // that was right-clicked.
  connect(ActSelectDirectory, &QAction::triggered, this,
          [this] { Grid->SelectDirectory(menu_dir_); });

  ActProfileNew = NewAction(QStringLiteral("&Neu..."), QStringLiteral("Neues Profil anlegen"), 8);
  // Passes false for a new profile; ActProfileCopy passes true for a copy.
  connect(ActProfileNew, &QAction::triggered, this, [this] { ActProfileNewExecute(false); });
  // "B&eenden" would clash with "&Beenden" in the same menu.
  ActProfileEdit =
      NewAction(QStringLiteral("B&earbeiten..."), QStringLiteral("Profil bearbeiten"), 6);
  connect(ActProfileEdit, &QAction::triggered, this, [this] { ActProfileEditExecute(); });
  ActProfileDelete = NewAction(ToQt("&L\u00F6schen"), ToQt("Selektiertes Profil l\u00F6schen"), 7);
  connect(ActProfileDelete, &QAction::triggered, this, [this] { ActProfileDeleteExecute(); });
  ActProfileCopy =
      NewAction(QStringLiteral("&Kopieren..."), QStringLiteral("Selektiertes Profil kopieren"), 9);
  connect(ActProfileCopy, &QAction::triggered, this, [this] { ActProfileNewExecute(true); });

  ActCopyLocalFilename =
      NewAction(QStringLiteral("&Lokalen Dateinamen kopieren"),
                QStringLiteral("Kopiert lokalen Pfad- und Dateinamen in die Zwischenablage"), -1);
  connect(ActCopyLocalFilename, &QAction::triggered, this, [this] { CopyFilename(false); });
  ActCopyRemoteFilename = NewAction(
      QStringLiteral("&Remote-Dateiname kopieren"),
      QStringLiteral("Kopiert den Remote-Pfad- und Dateinamen in die Zwischenablage"), -1);
  connect(ActCopyRemoteFilename, &QAction::triggered, this, [this] { CopyFilename(true); });

  ActFileLog = NewAction(QStringLiteral("&Protokolldatei schreiben"), QString(), -1);
  ActFileLog->setCheckable(true);
  // Connected to triggered, not toggled, so a setChecked call from code does not write the setting
  // or reach the engine.
  connect(ActFileLog, &QAction::triggered, this, [this] { ActFileLogExecute(); });
  ActClearLog =
      NewAction(QStringLiteral("Protokoll &leeren"), QStringLiteral("Leert das Protokoll"), -1);
  // Clears only the log view; the log file setting is untouched.
  connect(ActClearLog, &QAction::triggered, this, [this] { Log->Clear(); });
  ActLogLocalDirs =
      NewAction(QStringLiteral("Lokale &Verzeichnisse mitprotokollieren"), QString(), -1);
  ActLogLocalDirs->setCheckable(true);
  connect(ActLogLocalDirs, &QAction::triggered, this, [this] { ActLogLocalDirsExecute(); });

  ActCompare = NewAction(QStringLiteral("&Vergleich"), QString(), -1);
  ActCompare->setShortcut(QKeySequence(Qt::Key_F5));
  // Passes false for a plain comparison; the Vollautomatik command below passes true to
  // RunComparison.
  connect(ActCompare, &QAction::triggered, this, [this] { ActCompareExecute(false); });
  ActAutomagic = NewAction(QStringLiteral("V&ollautomatik"),
                           QStringLiteral("Vergleichen und sofort Starten"), -1);
  // Vollautomatik answers to two keys, F9 and Ctrl+Shift+P.
  ActAutomagic->setShortcuts(
      {QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)});
  connect(ActAutomagic, &QAction::triggered, this, [this] { ActCompareExecute(true); });
  ActStart =
      NewAction(QStringLiteral("&Start"), ToQt("Alle gew\u00E4hlten Aktionen ausf\u00FChren"), -1);
  // faNoAction means no restriction, so every chosen action runs. The two commands below limit the
  // run to pumping or sucking.
  connect(ActStart, &QAction::triggered, this, [this] { ActStartExecute(faNoAction); });
  ActStartPumpOnly = NewAction(QStringLiteral("Nur &Pumpen"),
                               ToQt("F\u00FChrt nur die \"Pumpen\"-Aktionen aus"), -1);
  connect(ActStartPumpOnly, &QAction::triggered, this, [this] { ActStartExecute(faPump); });
  ActStartSuckOnly =
      NewAction(QStringLiteral("Nur S&augen"), ToQt("F\u00FChrt nur \"Saugen\"-Aktionen aus"), -1);
  connect(ActStartSuckOnly, &QAction::triggered, this, [this] { ActStartExecute(faSuck); });

  MnuSelectAll = NewAction(ToQt("&Alle ausw\u00E4hlen"), QString(), -1);
  // NewAction added this action to the window, so Ctrl+A selects all rows wherever the focus is.
  MnuSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  connect(MnuSelectAll, &QAction::triggered, this, [this] { Grid->SelectAllRows(); });
  MnuDeselectAll = NewAction(ToQt("Alle a&b-w\u00E4hlen"), QString(), -1);
  // Escape deselects all rows as a window-wide shortcut.
  MnuDeselectAll->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(MnuDeselectAll, &QAction::triggered, this, [this] { Grid->DeselectAllRows(); });

  // The menu-only items are plain QActions that are not added to the window. They have no window
  // shortcut and no icon.
  MnuExit = new QAction(QStringLiteral("&Beenden"), this);
  // Closing goes through closeEvent, just as it does for the window's own close button.
  connect(MnuExit, &QAction::triggered, this, &QWidget::close);
  MnuHelp = new QAction(QStringLiteral("&Hilfe"), this);
  connect(MnuHelp, &QAction::triggered, this, [this] { MnuHelpClick(); });
  MnuInfo = new QAction(QStringLiteral("&Info ..."), this);
  connect(MnuInfo, &QAction::triggered, this, [this] { ShowAbout(); });

  // The Pumpen menu shows the start commands under their own captions. Separate items therefore
  // forward to the real actions instead of reusing them.
  const char* start_captions[3] = {"&Start", "Start - Nur &Pumpen", "Start - Nur S&augen"};
  QAction* start_commands[3] = {ActStart, ActStartPumpOnly, ActStartSuckOnly};
  for (int i = 0; i < 3; ++i) {
    // These captions are ASCII only, so Latin-1 conversion keeps them as written.
    MnuStartItems[i] = new QAction(QString::fromLatin1(start_captions[i]), this);
    // The tool-tip is copied once; a later change on the command does not reach the item.
    MnuStartItems[i]->setToolTip(start_commands[i]->toolTip());
    QAction* command = start_commands[i];
    // Forwards only while the command is enabled. UpdateCommandStates sets the items' own enabled
    // state alongside.
    connect(MnuStartItems[i], &QAction::triggered, command, [command] {
      if (command->isEnabled())
        command->trigger();
    });
  }
}

// Builds the menu bar and the grid and profile-list popups from the actions of CreateActions. One
// QAction may sit in several menus, so a change to its state shows everywhere.
void TFrmMain::CreateMenus() {
  MnuFile = menuBar()->addMenu(QStringLiteral("Pro&fil"));
  MnuFile->addActions({ActProfileNew, ActProfileCopy, ActProfileEdit, ActProfileDelete});
  MnuFile->addSeparator();
  MnuFile->addAction(MnuExit);

  // Adds the "select all with" and "deselect all with" submenus. Only the select submenu gets the
  // equal-size entry, at its end.
  auto add_select_menus = [this](QMenu* menu) {
    QMenu* select = menu->addMenu(ToQt("Alle ausw\u00E4hlen &mit"));
    QMenu* deselect = menu->addMenu(ToQt("Alle ab-&w\u00E4hlen mit"));
    // kMenuOrder puts NoAction last, although its code is 0.
    for (TFileAction code : kMenuOrder) {
      select->addAction(ActSelectAll[code]);
      deselect->addAction(ActDeselectAll[code]);
    }
    select->addAction(ActSelectAllEqualSized);
  };

  MnuEdit = menuBar()->addMenu(QStringLiteral("&Bearbeiten"));
  for (TFileAction code : kMenuOrder)
    MnuEdit->addAction(ActAction[code]);
  MnuEdit->addSeparator();
  MnuEdit->addAction(ActRestoreProposal);
  MnuEdit->addSeparator();
  MnuEdit->addActions({MnuSelectAll, MnuDeselectAll});
  add_select_menus(MnuEdit);

  MnuPumping = menuBar()->addMenu(QStringLiteral("&Pumpen"));
  MnuPumping->addAction(ActCompare);
  MnuPumping->addSeparator();
  MnuPumping->addActions({MnuStartItems[0], MnuStartItems[1], MnuStartItems[2]});
  MnuPumping->addSeparator();
  MnuPumping->addAction(ActAutomagic);

  MnuView = menuBar()->addMenu(QStringLiteral("&Ansicht"));
  MnuView->addAction(ActChangesOnly);

  Protokoll1 = menuBar()->addMenu(QStringLiteral("P&rotokoll"));
  Protokoll1->addActions({ActClearLog, ActFileLog, ActLogLocalDirs});

  MnuHelpMenu = menuBar()->addMenu(QStringLiteral("&?"));
  MnuHelpMenu->addAction(MnuHelp);
  MnuHelpMenu->addSeparator();
  MnuHelpMenu->addAction(MnuInfo);

  // The grid's context menu. It is owned by the window and never added to the menu bar;
  // ShowGridMenu pops it up.
  MnuList = new QMenu(this);
  QMenu* actions = MnuList->addMenu(QStringLiteral("Ak&tion"));
  for (TFileAction code : kMenuOrder)
    actions->addAction(ActAction[code]);
  MnuList->addAction(ActRestoreProposal);
  MnuList->addAction(ActSelectDirectory);
  MnuList->addSeparator();
  MnuList->addActions({ActCopyLocalFilename, ActCopyRemoteFilename});
  MnuList->addSeparator();
  MnuList->addActions({MnuSelectAll, MnuDeselectAll});
  add_select_menus(MnuList);

  // The profile list's context menu, shown through customContextMenuRequested in BindButtons.
  MnuProfiles = new QMenu(this);
  MnuProfiles->addActions({ActProfileNew, ActProfileCopy, ActProfileEdit, ActProfileDelete});

  // Qt menus hide action tool-tips by default; this shows the hints when the pointer rests on an
  // entry.
  for (QMenu* menu :
       {MnuFile, MnuEdit, MnuPumping, MnuView, Protokoll1, MnuHelpMenu, MnuList, MnuProfiles})
    menu->setToolTipsVisible(true);
}

// Connects the widgets to the commands. It needs both the layout's widgets and the actions of
// CreateActions.
void TFrmMain::BindButtons() {
  Bind(BtnNewProfile, ActProfileNew);
  Bind(BtnEditProfile, ActProfileEdit);
  Bind(BtnGetDir, ActCompare);
  Bind(BtnGo, ActStart);
  Bind(BtnPumpOnly, ActStartPumpOnly);
  Bind(BtnSuckOnly, ActStartSuckOnly);
  // Tool buttons take the action as their default action, which gives them its icon, text,
  // tool-tip and enabled state. Push buttons go through Bind instead.
  for (int code = 0; code < 6; ++code)
    BtnAction[code]->setDefaultAction(ActAction[code]);
  connect(GrpProgress->BtnCancelTransfer, &QPushButton::clicked, this,
          [this] { BtnCancelTransferClick(); });

  // Any change of the current row, by mouse or keys, is handled like a click on the profile.
  connect(LstProfiles, &QListWidget::currentRowChanged, this, [this] { LstProfilesClick(); });
  // A double click edits the profile only while the edit command is enabled.
  connect(LstProfiles, &QListWidget::itemDoubleClicked, this, [this] {
    if (ActProfileEdit->isEnabled())
      ActProfileEdit->trigger();
  });
  connect(LstProfiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { MnuProfiles->popup(LstProfiles->mapToGlobal(pos)); });

  // Without this policy, Qt would emit no customContextMenuRequested signal for the grid.
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Grid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ShowGridMenu(pos); });
  // A new selection changes which commands apply and what the selection line under the grid says.
  connect(Grid, &TFileGrid::SelectionChanged, this, [this] {
    UpdateCommandStates();
    UpdateSelectionLine();
  });
  // The grid's action keys do not pass through the QActions, so Busy is tested here as it is in
  // ActAction's handler.
  connect(Grid, &TFileGrid::ActionKey, this, [this](TFileAction action) {
    if (!Busy())
      engine_->SetSelectedActions(action);
  });
  connect(ChkChangesOnly, &QCheckBox::toggled, this, [this](bool on) { SetChangesOnly(on); });
  connect(GrpStats, &TStatisticsBox::ActionRowClicked, this,
          [this](int action, bool add) { StatisticsRowClick(action, add); });
}

// Derives every enabled state from three facts: busy, a current profile, and the grid's selected
// row count. When idle with a profile and 1 row selected, the action and filename-copy commands
// are on. With 3 rows, filename copy turns off.
void TFrmMain::UpdateCommandStates() {
  const bool busy = Busy();
  const bool ready = !busy && Profile() != nullptr;
  // Grid is null before the layout exists; until then no row counts as selected.
  const int selected = Grid != nullptr ? Grid->SelectedRowCount() : 0;

  for (QAction* action : {ActProfileNew, ActProfileCopy, ActProfileEdit, ActProfileDelete})
    action->setEnabled(!busy);
  // Copy, edit and delete need a profile to act on; the handlers test it as well.
  LstProfiles->setEnabled(!busy);
  for (QAction* action : {ActCompare, ActAutomagic, ActStart, ActStartPumpOnly, ActStartSuckOnly})
    action->setEnabled(ready);
  for (QAction* item : MnuStartItems)
    item->setEnabled(ready);
  for (QAction* action : ActAction)
    action->setEnabled(ready && selected > 0);
  ActRestoreProposal->setEnabled(ready && selected > 0);
  // Disabling a menu's own action greys out the whole Bearbeiten or Pumpen menu.
  MnuEdit->menuAction()->setEnabled(ready);
  MnuPumping->menuAction()->setEnabled(ready);
  // Filename copy depends neither on busy nor on a profile, only on exactly one selected row.
  ActCopyLocalFilename->setEnabled(selected == 1);
  ActCopyRemoteFilename->setEnabled(selected == 1);

  // The cancel button is enabled only while busy. It takes the focus once, when it becomes
  // enabled, and later refreshes do not move the focus again.
  QPushButton* cancel = GrpProgress->BtnCancelTransfer;
  const bool was_enabled = cancel->isEnabled();
  cancel->setEnabled(busy);
  if (busy && !was_enabled)
    cancel->setFocus();
}

// Refuses to start while busy. Otherwise it starts the operation on the engine's thread and hands
// OperationEnded its error text, which is empty when there is none.
void TFrmMain::RunOperation(std::function<void()> operation) {
  if (Busy())
    return;
  // Cleared before the start, so a cancel from an earlier operation does not stop this one.
  engine_->AbortRequested = false;
  engine_thread_->Start([operation = std::move(operation)] { operation(); },
                        [this](const std::string& error) { OperationEnded(error); });
  // Disables the commands now that the operation runs.
  UpdateCommandStates();
}

void TFrmMain::OperationEnded(const std::string& error) {
  // The last figures stay in the box and the caption, even when their time has not come yet.
  ShowPendingProgress();
  // The file list is the window's again, so the selection commands work from here on.
  engine_fills_list_ = false;
  // Log settings changed in the menu while busy were not passed on; they reach the engine here.
  ApplyLogSettings();
  UpdateCommandStates();
  // When a close is waiting for the operation, no error box holds it up; the window closes
  // instead.
  if (!error.empty() && !close_pending_)
    MsgBox(error, kMbIconExclamation);
  if (close_pending_)
    close();
}

void TFrmMain::ActCompareExecute(bool automatic) {
  if (Busy() || Profile() == nullptr)
    return;
  // The figures of the last run stay in the progress box until now.
  engine_->ResetProgress();
  // Captures the engine pointer, not the window, for the work done on the engine's thread.
  RunOperation([engine = engine_.get(), automatic] { engine->RunComparison(automatic); });
}

void TFrmMain::ActStartExecute(TFileAction only_action) {
  if (Busy() || Profile() == nullptr)
    return;
  // A run needs a file list or a finished comparison. With neither, the user is told to compare
  // first and nothing starts.
  if (engine_->FileList.Count == 0 && !engine_->LastComparison.Completed) {
    MsgBox(
        "Es wurde noch nicht verglichen. Bitte zuerst \u201EVergleich\u201C (F5) "
        "ausf\u00FChren.",
        kMbIconInformation);
    return;
  }
  // Declining the deletion question stops the run before any thread starts.
  if (!ConfirmDeletions(only_action))
    return;
  RunOperation(
      [engine = engine_.get(), only_action] { engine->ExecuteActions(only_action, true); });
}

// Asks in two cases: the guard stops this run, or the guard held back the last automatic run and
// this run deletes anything. With 2 remote and 1 local deletion and no stop, the run proceeds. The
// same 3 deletions after DeletionsStopped bring the question.
bool TFrmMain::ConfirmDeletions(TFileAction only_action) {
  const TDeletionCheck check =
      CheckDeletions(engine_->FileList, only_action, engine_->DeleteLimits);
  const int deletions = check.Remote.Deletions + check.Local.Deletions;
  // After the guard held back the automatic run, every deletion is asked for.
  if (!check.Stopped() && !(engine_->LastComparison.DeletionsStopped && deletions > 0))
    return true;
  const std::string question = DeletionQuestion(check);
  // The default button is No, so Enter does not confirm the deletions.
  if (MsgBox(question, kMbIconExclamation | kMbYesNo | kMbDefButton2) == kIdYes)
    return true;
  // Logs the refusal together with the question and its answer.
  Log->AddLine(llInfo, "Nicht gestartet: " + question + " Nein");
  return false;
}

// Cancels only while busy; the button is disabled at other times.
void TFrmMain::BtnCancelTransferClick() {
  if (Busy())
    engine_->Cancel();
}

// Copies the menu's check states to the engine, but only while no operation runs.
void TFrmMain::ApplyLogSettings() {
  // The engine's thread reads them during an operation; they reach it after its end.
  if (Busy())
    return;
  engine_->FileLog = ActFileLog->isChecked();
  engine_->LogLocalDirs = ActLogLocalDirs->isChecked();
}

// Passes the new state to the engine first, then stores it. A failed write shows the exception
// text but keeps the checked state.
void TFrmMain::ActFileLogExecute() {
  ApplyLogSettings();
  try {
    ProgramIni().WriteSpecBool(kSpecFileLog, ActFileLog->isChecked());
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
}

// Works the same way as ActFileLogExecute, for logging the local directories.
void TFrmMain::ActLogLocalDirsExecute() {
  ApplyLogSettings();
  try {
    ProgramIni().WriteSpecBool(kSpecLogLocalDirs, ActLogLocalDirs->isChecked());
  } catch (const std::exception& error) {
    MsgBox(error.what(), kMbIconExclamation);
  }
}

// Works only with exactly one selected row. It joins the root, RelDir and name; RemoteRoot
// "/www/", RelDir "img\" and name "a.png" give "/www/img/a.png".
void TFrmMain::CopyFilename(bool remote) {
  const std::vector<int> rows = Grid->SelectedRows();
  if (rows.size() != 1)
    return;
  const TFileNode* node = Grid->NodeAt(rows.front());
  if (node == nullptr)
    return;
  std::string text;
  if (remote) {
    // A file only found locally has no server spelling yet; it would go up under its own name.
    const std::string& name = node->RemoteName().empty() ? node->Name : node->RemoteName();
    // Backslashes become '/' in the remote text; the local text is kept as it is.
    text = ReplaceChar(engine_->FileList.RemoteRoot + node->RelDir + name, '\\', '/');
  } else {
    text = engine_->FileList.LocalRoot + node->RelDir + node->Name;
  }
  QApplication::clipboard()->setText(ToQt(text));
  // The beep confirms the copy.
  Beep();
}

void TFrmMain::LblLocalRootClick() {
  if (Profile() == nullptr || Profile()->LocalRoot.empty())
    return;
  // Asks the desktop to open the local root. A false return from OpenUrl is ignored here.
  OpenUrl(QUrl::fromLocalFile(ToQt(Profile()->LocalRoot)));
}

void TFrmMain::MnuHelpClick() {
  // If no program opens the page, the message box tells the user the help file's path instead.
  if (OpenUrl(QUrl::fromLocalFile(help_file_)))
    return;
  MsgBox(
      "Die Hilfe kann nicht angezeigt werden: Es ist kein Programm zum \u00D6ffnen von "
      "HTML-Seiten eingerichtet.\r\n\r\nDie Hilfeseite liegt hier:\r\n" +
          FromQt(help_file_),
      kMbIconInformation);
}

// The dialog is made on first use unless the program supplied one through SetAboutDialog.
void TFrmMain::ShowAbout() {
  if (about_ == nullptr)
    about_ = new TFrmAbout(this);
  // During an operation a modal dialog would keep the user from "Abbruch": then it opens beside
  // the window.
  if (Busy()) {
    about_->setWindowModality(Qt::NonModal);
    about_->show();
    about_->raise();
    return;
  }
  about_->setWindowModality(Qt::ApplicationModal);
  about_->exec();
}

void TFrmMain::ShowGridMenu(const QPoint& pos) {
  // A click beside the rows gives no node. The directory entry is then disabled and menu_dir_ is
  // empty.
  const TFileNode* node = Grid->NodeAt(Grid->rowAt(pos.y()));
  menu_dir_ = node != nullptr ? node->RelDir : std::string();
  // The top directory, an empty RelDir, is shown as "/".
  const std::string shown = menu_dir_.empty() ? "/" : menu_dir_;
  // Doubles each '&' in the directory name, so Qt shows it rather than taking it as an access
  // mark.
  ActSelectDirectory->setText(ToQt("Alle &Dateien in \u201E") +
                              ToQt(shown).replace(QLatin1Char('&'), QStringLiteral("&&")) +
                              ToQt("\u201C ausw\u00E4hlen"));
  ActSelectDirectory->setEnabled(node != nullptr);
  // For a scroll area, Qt gives the position in viewport coordinates, so it is mapped through the
  // viewport.
  MnuList->popup(Grid->viewport()->mapToGlobal(pos));
}

// Counts the selected rows and sums their bytes, then adds the number of rows the filter hides.
void TFrmMain::UpdateSelectionLine() {
  std::int64_t bytes = 0;
  const std::vector<int> rows = Grid->SelectedRows();
  for (const int row : rows) {
    const TFileNode* node = Grid->NodeAt(row);
    if (node == nullptr)
      continue;
    // The bytes the row's action concerns; a file of one side only has that side's size.
    const bool remote = node->Action == faSuck || node->Action == faDelRemote ||
                        (node->Action == faNoAction && !node->HasLocal());
    // Caps the sum instead of overflowing on very large totals.
    bytes = SaturatingAdd(bytes, remote ? node->RemoteSize : node->LocalSize);
  }
  const int count = static_cast<int>(rows.size());
  const std::string& separator = engine_->ThousandsSeparator;
  // Uses a singular text for 1 and an own text for 0. Larger counts are grouped with the engine's
  // thousands separator.
  std::string text = count == 1   ? std::string("1 Datei ausgew\u00E4hlt")
                     : count == 0 ? std::string("Keine Datei ausgew\u00E4hlt")
                                  : GroupDigits(count, separator) + " Dateien ausgew\u00E4hlt";
  // A byte total of 0 is written as "0 Bytes" and does not go through FormatReadableSize.
  if (count > 0)
    text += ", " + (bytes == 0 ? std::string("0 Bytes") : FormatReadableSize(bytes));
  if (const int hidden = Grid->HiddenRowCount(); hidden > 0) {
    text += "  \u00B7  " + GroupDigits(hidden, separator) +
            (hidden == 1 ? " Datei ohne Aktion ausgeblendet" : " Dateien ohne Aktion ausgeblendet");
  }
  LblSelection->setText(ToQt(text));
  // The tool-tip gives the exact byte count, also grouped.
  LblSelection->setToolTip(count > 0 ? ToQt(GroupDigits(bytes, separator) + " Bytes") : QString());
}

// Both blockers keep setChecked from emitting toggled, which would call this method again from the
// other control.
void TFrmMain::SetChangesOnly(bool on) {
  const QSignalBlocker action_blocker(ActChangesOnly);
  const QSignalBlocker box_blocker(ChkChangesOnly);
  ActChangesOnly->setChecked(on);
  ChkChangesOnly->setChecked(on);
  Grid->SetChangesOnly(on);
  UpdateSelectionLine();
}

void TFrmMain::StatisticsRowClick(int action, bool add) {
  // Ignores codes outside TFileAction, and any click while the operation writes the file list.
  if (!IsValidAction(static_cast<TFileAction>(action)) || engine_fills_list_)
    return;
  // The rows without an action are hidden by the filter: they are shown to be selected.
  if (action == faNoAction && Grid->ChangesOnly())
    SetChangesOnly(false);
  // The deselect and select happen between BeginSelectionUpdate and EndSelectionUpdate, as one
  // selection change.
  Grid->BeginSelectionUpdate();
  if (!add)
    Grid->DeselectAllRows();
  // Passing true adds the rows with this action; unless add was given, they are the only ones
  // selected.
  engine_->SelectByAction(static_cast<TFileAction>(action), true);
  Grid->EndSelectionUpdate();
  const std::vector<int> rows = Grid->SelectedRows();
  // Scrolls to the first selected row, at column 1.
  if (!rows.empty())
    Grid->scrollTo(Grid->model()->index(rows.front(), 1));
  // Focus moves to the grid, so the action keys apply at once to the new selection.
  Grid->setFocus();
}

}  // namespace quillmar
