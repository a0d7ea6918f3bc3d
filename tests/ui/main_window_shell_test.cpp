// The main window as a shell: first start, the enabling rules, the profile list and its
// commands with what they write to the INI file, the remembered placement, the log toggles, the
// copy commands, the menus, help and information.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "settings/home_profile.h"
#include "settings/program_paths.h"
#include "sync/engine.h"
#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/main_window_test_support.h"
#include "ui/panel_splitter.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"

namespace quillmar {
namespace {

using test::ShowMainWindow;
using test::TRecordingMessageBox;
using test::TWindowConfig;

// Collects the text of every row of the profile list in display order, so a test can check the
// list's contents and its sort order with one comparison.
std::vector<std::string> ListItems(const TFrmMain& window) {
  std::vector<std::string> items;
  for (int row = 0; row < window.LstProfiles->count(); ++row)
    items.push_back(FromQt(window.LstProfiles->item(row)->text()));
  return items;
}

// Returns an empty string when there is no current item, and also when the current item is not
// selected, so a current but deselected row counts as no selection.
std::string SelectedItem(const TFrmMain& window) {
  const QListWidgetItem* item = window.LstProfiles->currentItem();
  return item != nullptr && item->isSelected() ? FromQt(item->text()) : "";
}

// Separators become "-" so their positions are compared as well; other texts keep their '&' access
// marks and any tab-separated key text as they stand.
std::vector<std::string> MenuTexts(const QMenu* menu) {
  std::vector<std::string> texts;
  for (const QAction* action : menu->actions())
    texts.push_back(action->isSeparator() ? "-" : FromQt(action->text()));
  return texts;
}

// Three entries: an upload, a download and one file in step, so every row has a node.
void FillList(TFrmMain& window) {
  // Row 1 differs on purpose: it lies in the subdirectory "bilder/" and its remote name differs
  // from the local one in letter case, so the copy test can tell the local path from the remote
  // path.
  TFileList& list = window.Engine().FileList;
  list.LocalRoot = "/home/anna/www/";
  list.RemoteRoot = "/html/";
  const char* names[3] = {"index.html", "logo.gif", "style.css"};
  for (int i = 0; i < 3; ++i) {
    auto node = std::make_unique<TFileNode>();
    node->Name = names[i];
    node->SetRemoteName(i == 1 ? "Logo.GIF" : names[i]);
    node->RelDir = i == 1 ? "bilder/" : "";
    // Dates and sizes are the same on both sides, so the rows differ only in their action and
    // name.
    node->LocalDate = node->RemoteDate = 45000.5;
    node->LocalSize = node->RemoteSize = 100 * (i + 1);
    // The actions are the enumerators with the values 0, 1 and 2, one per row.
    node->Action = static_cast<TFileAction>(i % 3);
    list.Append(std::move(node));
  }
  window.FillGrid(false, 0);
  // Every row, the one without an action too.
  window.ChkChangesOnly->setChecked(false);
}

// Selects exactly these rows; the grid reports the change when events are next handled.
void SelectRows(TFrmMain& window, const std::vector<int>& rows) {
  // Deselecting first keeps rows from an earlier call from staying selected; an empty vector
  // therefore leaves nothing selected.
  window.Grid->DeselectAllRows();
  for (int row : rows)
    window.Grid->SetRowSelected(row, true);
  QApplication::processEvents();
}

// The enabled state of every rule-bound element, as one comparable record.
struct TStates {
  // Each field stands for one enabling rule. The defaulted equality lets a whole state be compared
  // with EXPECT_EQ.
  bool ProfileCommands, List, Compare, Start, Actions, Menus, Copy, Cancel;
  bool operator==(const TStates&) const = default;
};

// googletest finds this operator through argument-dependent lookup and uses it to print a TStates
// in failure messages, instead of a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const TStates& s) {
  return out << "profile " << s.ProfileCommands << " list " << s.List << " compare " << s.Compare
             << " start " << s.Start << " actions " << s.Actions << " menus " << s.Menus << " copy "
             << s.Copy << " cancel " << s.Cancel;
}

TStates StatesOf(const TFrmMain& w) {
  // Returns the enabled state of the first element and sets mixed when any later element differs.
  // Every call below passes at least two values, so the first element always exists.
  auto all = [](const std::vector<bool>& values, bool& mixed) {
    const bool first = *values.begin();
    for (bool value : values)
      mixed |= value != first;
    return first;
  };
  // One flag is shared by all groups, so the single check after the groups covers every rule. For
  // example, if BtnGo were enabled while ActStart was not, Start would report ActStart's state and
  // the flag would fail the test.
  bool mixed = false;
  TStates states{};
  // New belongs to this group as well, so even creating a profile is switched off while the window
  // is busy.
  states.ProfileCommands = all({w.ActProfileNew->isEnabled(), w.ActProfileCopy->isEnabled(),
                                w.ActProfileEdit->isEnabled(), w.ActProfileDelete->isEnabled(),
                                w.BtnNewProfile->isEnabled(), w.BtnEditProfile->isEnabled()},
                               mixed);
  states.List = w.LstProfiles->isEnabled();
  states.Compare = all(
      {w.ActCompare->isEnabled(), w.ActAutomagic->isEnabled(), w.BtnGetDir->isEnabled()}, mixed);
  states.Start =
      all({w.ActStart->isEnabled(), w.ActStartPumpOnly->isEnabled(),
           w.ActStartSuckOnly->isEnabled(), w.BtnGo->isEnabled(), w.BtnPumpOnly->isEnabled(),
           w.BtnSuckOnly->isEnabled(), w.MnuStartItems[0]->isEnabled()},
          mixed);
  // Only BtnAction[1] among the buttons is bound to this rule; the six action commands are all
  // checked.
  states.Actions =
      all({w.ActAction[0]->isEnabled(), w.ActAction[1]->isEnabled(), w.ActAction[2]->isEnabled(),
           w.ActAction[3]->isEnabled(), w.ActAction[4]->isEnabled(), w.ActAction[5]->isEnabled(),
           w.BtnAction[1]->isEnabled()},
          mixed);
  states.Menus =
      all({w.MnuEdit->menuAction()->isEnabled(), w.MnuPumping->menuAction()->isEnabled()}, mixed);
  states.Copy =
      all({w.ActCopyLocalFilename->isEnabled(), w.ActCopyRemoteFilename->isEnabled()}, mixed);
  states.Cancel = w.GrpProgress->BtnCancelTransfer->isEnabled();
  EXPECT_FALSE(mixed) << "elements of one rule disagree";
  // These stay enabled in every state.
  EXPECT_TRUE(w.ActSelectAll[1]->isEnabled() && w.ActDeselectAll[5]->isEnabled() &&
              w.ActSelectAllEqualSized->isEnabled() && w.ActClearLog->isEnabled() &&
              w.ActFileLog->isEnabled() && w.MnuInfo->isEnabled());
  return states;
}

// Without an INI file there are no profiles, so only the profile commands and the list are
// enabled, and every statistics field shows its empty marker.
TEST(MainWindowShellTest, FirstStartWithoutIniFile) {
  // config is declared before the window, so it is destroyed after it and is still in place while
  // the window closes and writes its settings.
  TWindowConfig config;
  auto window = ShowMainWindow();
  EXPECT_EQ(FromQt(window->windowTitle()), "Quillmar 1.1.4");
  EXPECT_EQ(ApplicationTitle(), "Quillmar 1.1.4");
  EXPECT_EQ(window->LstProfiles->count(), 0);
  EXPECT_EQ(window->Profile(), nullptr);
  EXPECT_EQ(StatesOf(*window), (TStates{true, true, false, false, false, false, false, false}));
  EXPECT_TRUE(window->LblLocalRoot->text().isEmpty());
  EXPECT_EQ(window->GrpStats->LblFiles->text(), QStringLiteral("---"));
  EXPECT_EQ(window->GrpProgress->LblSpeed->text(), QStringLiteral("---"));
  EXPECT_EQ(window->LblTimeSlip->text(), QStringLiteral("---"));
  EXPECT_EQ(window->TopPanelHeight(), 61);  // stored height 0, the minimum applies
  test::Screenshot(window.get(), QStringLiteral("main_window_first_start"));

  // Closing writes the settings: an empty last profile, the panel height in use and the form size.
  // Only the presence of the form size is checked, not its value.
  window->close();
  EXPECT_TRUE(config.HasLine("Last Profile="));
  EXPECT_TRUE(config.HasLine("Top Panel Height=61"));
  EXPECT_NE(config.IniText().find("Main Form Size="), std::string::npos);
}

// With one stored profile selected at start, comparing, starting and the menus are enabled, while
// the actions and the copy commands wait for selected rows.
TEST(MainWindowShellTest, EnablingRulesFollowProfileSelectionAndBusy) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site");
  auto window = ShowMainWindow();
  ASSERT_NE(window->Profile(), nullptr);
  EXPECT_EQ(StatesOf(*window), (TStates{true, true, true, true, false, true, false, false}));

  FillList(*window);
  struct TCase {
    std::vector<int> Rows;
    TStates Expected;
  };
  // No row selected switches the actions off. One row switches on the actions and the copy
  // commands. Two rows keep the actions on but switch copying off, because copying needs exactly
  // one row here.
  const TCase cases[] = {
      {{}, {true, true, true, true, false, true, false, false}},
      {{1}, {true, true, true, true, true, true, true, false}},
      {{0, 2}, {true, true, true, true, true, true, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Rows));
    SelectRows(*window, c.Rows);
    EXPECT_EQ(StatesOf(*window), c.Expected);
  }

  // Busy: a comparison waits at the password prompt (the stored profile has no password).
  SelectRows(*window, {0});
  bool asked = false;
  // The prompt runs while the comparison is under way, so the states read here are those of a busy
  // window. Everything is off except cancel and copy, which stays on because row 0 is selected.
  // Returning an empty password lets the operation end.
  window->PasswordDialog = [&](const std::string&) {
    asked = true;
    EXPECT_TRUE(window->Busy());
    EXPECT_EQ(StatesOf(*window), (TStates{false, false, false, false, false, false, true, true}));
    return std::string();
  };
  window->ActCompare->trigger();
  // ASSERT stops the test if the operation does not end, so the later checks never run against a
  // window that is still busy.
  ASSERT_TRUE(test::WaitForOperation(*window));
  EXPECT_TRUE(asked);
  EXPECT_FALSE(window->Busy());
  EXPECT_TRUE(window->ActCompare->isEnabled());
}

// While an operation is under way the window keeps handling events, so every second start,
// profile change and reordering has to be refused.
TEST(MainWindowShellTest, SecondOperationsAreRefusedWhileBusy) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Alpha");
  TWindowConfig::StoreProfile("Beta");
  auto window = ShowMainWindow();
  ASSERT_EQ(SelectedItem(*window), "Alpha");
  int prompts = 0;
  int boxes_before = 0;
  // Boxes are answered Yes, so a delete that got past the busy check would really remove a profile
  // and show in the list below.
  TRecordingMessageBox boxes(kIdYes);
  // Only the first prompt fires the second attempts. Any attempt that did start an operation would
  // ask again, raise prompts above one and return at once.
  window->PasswordDialog = [&](const std::string&) {
    ++prompts;
    if (prompts > 1)
      return std::string();
    // Every way in is tried: the F5 and F9 keys, the actions, the second start item, Delete and
    // Insert on the focused list, a row change and Edit.
    QTest::keyClick(window.get(), Qt::Key_F5);
    QTest::keyClick(window.get(), Qt::Key_F9);
    window->ActCompare->trigger();
    window->ActAutomagic->trigger();
    window->ActStart->trigger();
    window->MnuStartItems[1]->trigger();
    window->LstProfiles->setFocus();
    QTest::keyClick(window->LstProfiles, Qt::Key_Delete);
    QTest::keyClick(window->LstProfiles, Qt::Key_Insert);
    window->LstProfiles->setCurrentRow(1);
    window->ActProfileEdit->trigger();
    // IsBusy is a callable member: the first operand checks that it is set and the second that it
    // reports busy.
    EXPECT_TRUE(window->Grid->IsBusy && window->Grid->IsBusy());
    // Records how many boxes appeared during the attempts; zero means each one was refused
    // silently, not with a message.
    boxes_before = static_cast<int>(boxes.Boxes.size());
    return std::string();
  };
  window->ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(*window));
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(boxes_before, 0);
  EXPECT_TRUE(boxes.Boxes.empty());
  // The row change was refused as well: the profile in use and the selected row both remain Alpha.
  EXPECT_EQ(window->Profile()->Name, "Alpha");
  EXPECT_EQ(SelectedItem(*window), "Alpha");
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_FALSE(window->Grid->IsBusy());
}

// Closing the window while the operation waits for the answer to a box: the closing answers
// it, the operation ends on its thread and the window goes; nothing is left open.
TEST(MainWindowShellTest, ClosingWhileABoxWaitsAnswersItAndClosesAfterTheOperation) {
  // The stored password means no password prompt comes, so the first modal window the comparison
  // reaches is a message box.
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", config.Dir().string() + "/", "geheim");
  auto window = ShowMainWindow();
  bool box_open = false;
  bool close_refused = false;
  // The handler runs while the box is open. close() returns false there because the operation is
  // still running, yet the window must go away once the operation ends.
  test::WhenModal([&](QWidget* box) {
    box_open = box->isVisible() && window->Busy();
    close_refused = !window->close();
  });
  window->ActCompare->trigger();
  ASSERT_TRUE(test::WaitForOperation(*window));
  EXPECT_TRUE(box_open);
  EXPECT_TRUE(close_refused);
  // Waits up to 100 times 10 ms for the deferred close to take place.
  for (int i = 0; i < 100 && window->isVisible(); ++i)
    QTest::qWait(10);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The deferred close still writes the last profile.
  EXPECT_TRUE(config.HasLine("Last Profile=Site"));
}

// A profile saved with nothing but a name counts as incomplete. F5 shows one message box and then
// opens the editor instead of comparing, all within a single busy operation.
TEST(MainWindowShellTest, IncompleteProfileOpensTheEditorInsteadOfComparing) {
  TWindowConfig config;
  THomeProfile("Leer").Save();
  auto window = ShowMainWindow();
  TRecordingMessageBox boxes;
  int edits = 0;
  window->EditProfileDialog = [&](THomeProfile& profile) {
    ++edits;
    EXPECT_EQ(profile.Name, "Leer");
    EXPECT_TRUE(window->Busy());
    return static_cast<int>(QDialog::Rejected);
  };
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_TRUE(test::WaitForOperation(*window));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text,
            "Dem aktuellen Profil fehlen wichtige Angaben. Bitte pr\u00FCfen Sie die "
            "Profil-Einstellungen.");
  // The box's exact flag value is part of the expected behaviour.
  EXPECT_EQ(boxes.Boxes[0].Flags, 48);
  // A rejected editor ends the operation without a comparison and makes the window ready again.
  EXPECT_EQ(edits, 1);
  EXPECT_FALSE(window->Busy());
  EXPECT_TRUE(window->ActCompare->isEnabled());
}

// The last profile is matched regardless of letter case, so "mitte" selects "Mitte". An unknown or
// empty name falls back to the first row. The list is sorted ignoring case: the profiles stored as
// Zeta, Mitte and alpha show as alpha, Mitte, Zeta, which plain byte order would not give.
TEST(MainWindowShellTest, LastProfileChoosesTheSelectionLetterCaseIgnored) {
  const std::pair<const char*, const char*> cases[] = {
      {"mitte", "Mitte"}, {"Gibt es nicht", "alpha"}, {"", "alpha"}};
  for (const auto& [last, selected] : cases) {
    SCOPED_TRACE(last);
    // A fresh config in each pass keeps the cases apart.
    TWindowConfig config;
    for (const char* name : {"Zeta", "Mitte", "alpha"})
      TWindowConfig::StoreProfile(name);
    // The last profile is written before the window is created, so the window reads it at start.
    ProgramIni().WriteString("*Global*", "Last Profile", last);
    auto window = ShowMainWindow();
    EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"alpha", "Mitte", "Zeta"}));
    EXPECT_EQ(SelectedItem(*window), selected);
    ASSERT_NE(window->Profile(), nullptr);
    EXPECT_EQ(window->Profile()->Name, selected);
    EXPECT_EQ(FromQt(window->windowTitle()), std::string("Quillmar 1.1.4 - ") + selected);
    // This text comes from the values StoreProfile writes when it is given only a name.
    EXPECT_EQ(FromQt(window->LblFtp->text()), "web @ 127.0.0.1:1");
  }
}

// The server line's caption names how the site is reached; an unknown protocol is said plainly.
TEST(MainWindowShellTest, TheServerLineNamesTheProtocol) {
  struct TCase {
    TSiteProtocol Protocol;
    bool Ftps;
    const char* Caption;
    const char* Server;
  };
  // An unknown protocol shows "?" as its caption, and the server line quotes the protocol text
  // stored in the profile.
  const TCase cases[] = {
      {TSiteProtocol::Ftp, false, "FTP", "web @ 127.0.0.1:1"},
      {TSiteProtocol::Ftp, true, "FTPS", "web @ 127.0.0.1:1"},
      {TSiteProtocol::Sftp, false, "SFTP", "web @ 127.0.0.1:1"},
      {TSiteProtocol::Unknown, false, "?",
       "web @ 127.0.0.1:1 (unbekanntes Protokoll \u201EWebDAV\u201C)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    TWindowConfig config;
    TWindowConfig::StoreProfile("Web");
    {
      THomeProfile profile("Web");
      profile.SetProtocol(c.Protocol);
      if (c.Protocol == TSiteProtocol::Unknown)
        profile.ProtocolText = "WebDAV";
      profile.Ftps = c.Ftps;
      profile.Save();
    }
    auto window = ShowMainWindow();
    EXPECT_EQ(FromQt(window->LblProtocol->text()), c.Caption);
    EXPECT_EQ(FromQt(window->LblFtp->text()), c.Server);
    // The caption label must be at least as wide as its text needs, so the longest caption is not
    // cut off.
    EXPECT_GE(window->LblProtocol->width(), window->LblProtocol->sizeHint().width());
    if (c.Protocol == TSiteProtocol::Sftp)
      test::Screenshot(window.get(), "main_window_sftp_profile");
  }
}

TEST(MainWindowShellTest, ChoosingAnotherProfileEmptiesListGridAndStatistics) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Alpha", "a.example:21", "/srv/a/");
  TWindowConfig::StoreProfile("Beta", "b.example:21", "/srv/b/");
  auto window = ShowMainWindow();
  FillList(*window);
  // Updating the statistics makes the files field show 3, so its reset to the empty marker after
  // the switch can actually be seen.
  window->Engine().UpdateStatistics();
  ASSERT_EQ(window->Grid->model()->rowCount(), 3);
  ASSERT_EQ(window->GrpStats->LblFiles->text(), QStringLiteral("3"));

  // Changing the row alone switches the profile: list, grid and statistics are emptied, and the
  // labels take on Beta's roots.
  window->LstProfiles->setCurrentRow(1);
  EXPECT_EQ(window->Profile()->Name, "Beta");
  EXPECT_EQ(FromQt(window->LblLocalRoot->text()), "/srv/b/");
  EXPECT_EQ(window->Engine().FileList.Count, 0);
  EXPECT_EQ(window->Grid->model()->rowCount(), 0);
  EXPECT_EQ(window->GrpStats->LblFiles->text(), QStringLiteral("---"));
}

// The profile commands through a scripted editor: what each shows and writes.
class ProfileCommandsTest : public ::testing::Test {
 protected:
  // The profile editor is replaced by a lambda that counts its calls. With no edit set it rejects,
  // as a cancelled dialog would; otherwise it applies the edit and accepts.
  void SetUp() override {
    TWindowConfig::StoreProfile("Alpha", "a.example", "/srv/a/", "geheim");
    window = ShowMainWindow();
    window->EditProfileDialog = [this](THomeProfile& profile) {
      ++edits;
      if (!edit)
        return static_cast<int>(QDialog::Rejected);
      edit(profile);
      return static_cast<int>(QDialog::Accepted);
    };
  }

  // Profiles live in INI sections whose name is "*Profile* " followed by the profile name.
  bool HasSection(const std::string& name) const {
    return ProgramIni().SectionExists("*Profile* " + name);
  }

  // config is declared before window, so members are destroyed in reverse order and the
  // configuration outlives the window's teardown.
  TWindowConfig config;
  std::unique_ptr<TFrmMain> window;
  // An empty function means the editor is cancelled.
  std::function<void(THomeProfile&)> edit;
  int edits = 0;
};

// New hands the editor an empty profile. On acceptance the profile is added to the sorted list,
// selected, named in the title and written to the INI file at once.
TEST_F(ProfileCommandsTest, NewAddsSelectsAndSavesTheProfile) {
  edit = [](THomeProfile& p) {
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(p.FtpServer, "");
    p.Name = "Beta";
    p.FtpServer = "b.example";
    p.UserName = "bob";
    p.LocalRoot = "/srv/b/";
  };
  window->LstProfiles->setFocus();
  // Insert in the focused list runs the same command as the menu item.
  QTest::keyClick(window->LstProfiles, Qt::Key_Insert);
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(SelectedItem(*window), "Beta");
  EXPECT_EQ(window->Profile()->Name, "Beta");
  EXPECT_EQ(FromQt(window->windowTitle()), "Quillmar 1.1.4 - Beta");
  EXPECT_EQ(ProgramIni().ReadString("*Profile* Beta", "FTP Server", ""), "b.example");
  EXPECT_EQ(ProgramIni().ReadString("*Profile* Beta", "User Name", ""), "bob");

  // Cancelled: nothing changes.
  edit = nullptr;
  // With no edit set the editor rejects, and the list and current profile must stay as they were.
  window->ActProfileNew->trigger();
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(window->Profile()->Name, "Beta");
}

// Copy hands the editor every setting of the current profile, the password included, with the name
// emptied. The source section remains.
TEST_F(ProfileCommandsTest, CopyTakesOverEverySettingUnderTheNewName) {
  edit = [](THomeProfile& p) {
    EXPECT_EQ(p.Name, "");
    EXPECT_EQ(p.FtpServer, "a.example");
    EXPECT_EQ(p.Password, "geheim");
    p.Name = "Alpha Kopie";
  };
  window->ActProfileCopy->trigger();
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"Alpha", "Alpha Kopie"}));
  EXPECT_EQ(window->Profile()->Name, "Alpha Kopie");
  // A fresh profile read back under the new name proves the copy was written to the INI file and
  // is not held only in memory.
  const THomeProfile stored("Alpha Kopie");
  EXPECT_EQ(stored.FtpServer, "a.example");
  EXPECT_EQ(stored.Password, "geheim");
  EXPECT_EQ(stored.LocalRoot, "/srv/a/");
  EXPECT_TRUE(HasSection("Alpha"));
}

TEST_F(ProfileCommandsTest, EditSavesAndRenameLeavesOnlyTheNewSection) {
  edit = [](THomeProfile& p) { p.RemoteRoot = "/html/"; };
  // A double click in the list edits as well.
  const QRect item = window->LstProfiles->visualItemRect(window->LstProfiles->item(0));
  // The first click selects the row and the double click opens the editor; edits being 1 shows
  // that the single click opened nothing.
  QTest::mouseClick(window->LstProfiles->viewport(), Qt::LeftButton, {}, item.center());
  QTest::mouseDClick(window->LstProfiles->viewport(), Qt::LeftButton, {}, item.center());
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(ProgramIni().ReadString("*Profile* Alpha", "Remote Root", ""), "/html/");
  EXPECT_EQ(FromQt(window->LblRemoteRoot->text()), "/html/");

  // A rename removes the old section, and the new section carries the remote root saved by the
  // previous edit.
  edit = [](THomeProfile& p) { p.Name = "Gamma"; };
  window->ActProfileEdit->trigger();
  EXPECT_FALSE(HasSection("Alpha"));
  EXPECT_TRUE(HasSection("Gamma"));
  EXPECT_EQ(ProgramIni().ReadString("*Profile* Gamma", "Remote Root", ""), "/html/");
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"Gamma"}));
  EXPECT_EQ(SelectedItem(*window), "Gamma");
  EXPECT_EQ(FromQt(window->windowTitle()), "Quillmar 1.1.4 - Gamma");
  // The in-memory password survives the edit.
  EXPECT_EQ(window->Profile()->Password, "geheim");
}

// A rename that changes only letter case keeps every setting. Reading the profile back as "alpha"
// still finds the password, so section lookup ignores case.
TEST_F(ProfileCommandsTest, RenameInLetterCaseOnlyKeepsTheSettings) {
  edit = [](THomeProfile& p) { p.Name = "ALPHA"; };
  window->ActProfileEdit->trigger();
  EXPECT_TRUE(HasSection("ALPHA"));
  EXPECT_EQ(ProgramIni().ReadString("*Profile* ALPHA", "FTP Server", ""), "a.example");
  EXPECT_EQ(THomeProfile("alpha").Password, "geheim");
  EXPECT_EQ(ListItems(*window), (std::vector<std::string>{"ALPHA"}));
  EXPECT_EQ(window->Profile()->Name, "ALPHA");
  // The next start lists the new spelling: the section's header carries it.
  EXPECT_TRUE(config.HasLine("[*Profile* ALPHA]"));
  EXPECT_FALSE(config.HasLine("[*Profile* Alpha]"));
  window->close();
  EXPECT_TRUE(config.HasLine("Last Profile=ALPHA"));
}

// Any accepted edit drops the file list of the last comparison and empties the grid.
TEST_F(ProfileCommandsTest, EditEmptiesTheListOfTheLastComparison) {
  FillList(*window);
  edit = [](THomeProfile& p) { p.FtpServer = "other.example"; };
  window->ActProfileEdit->trigger();
  EXPECT_EQ(window->Engine().FileList.Count, 0);
  EXPECT_EQ(window->Grid->model()->rowCount(), 0);
}

// Delete asks only when the profile list has the focus. The first answer is No, which must leave
// both the section and the current profile in place.
TEST_F(ProfileCommandsTest, DeleteAsksAndActsOnlyFromTheList) {
  TRecordingMessageBox boxes(kIdNo);
  // From the menu while the grid has the focus: refused without a question.
  window->Grid->setFocus();
  // With the grid focused, the menu command does nothing and shows no box.
  window->ActProfileDelete->trigger();
  EXPECT_TRUE(boxes.Boxes.empty());

  window->LstProfiles->setFocus();
  QTest::keyClick(window->LstProfiles, Qt::Key_Delete);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "Soll das Profil \"Alpha\" gel\u00F6scht werden?");
  EXPECT_EQ(boxes.Boxes[0].Flags, kMbIconExclamation | kMbYesNo | kMbDefButton2);  // "Nein" first
  EXPECT_TRUE(HasSection("Alpha"));
  EXPECT_EQ(window->Profile()->Name, "Alpha");

  // Answering Yes removes the section, empties the list, leaves no current profile and switches
  // comparing off.
  boxes.Answer = kIdYes;
  QTest::keyClick(window->LstProfiles, Qt::Key_Delete);
  EXPECT_FALSE(HasSection("Alpha"));
  EXPECT_EQ(window->LstProfiles->count(), 0);
  EXPECT_EQ(window->Profile(), nullptr);
  EXPECT_EQ(FromQt(window->windowTitle()), "Quillmar 1.1.4");
  EXPECT_FALSE(window->ActCompare->isEnabled());
  window->close();
  // With no profile left, closing stores an empty last profile.
  EXPECT_TRUE(config.HasLine("Last Profile="));
}

TEST(MainWindowShellTest, PlacementAndPanelHeightComeBackAfterARestart) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site");
  // Within the offscreen screen of 800 x 600, so the placement is not pulled back onto it.
  const QRect placed(5, 20, 790, 560);
  {
    // The first window lives only in this block, so its close and destruction happen before the
    // second window starts and reads the stored placement.
    auto window = ShowMainWindow();
    window->setGeometry(placed);
    window->Splitter1->SetPanelHeight(140);
    // Handles pending events so the new geometry and panel height take effect before close stores
    // them.
    QApplication::processEvents();
    window->close();
  }
  EXPECT_TRUE(config.HasLine("Top Panel Height=140"));
  EXPECT_TRUE(config.HasLine("Last Profile=Site"));
  auto window = ShowMainWindow();
  EXPECT_EQ(window->geometry(), placed);
  EXPECT_EQ(window->TopPanelHeight(), 140);
}

// Both log toggles are written to the INI file as soon as they change, not at close, and they
// update the engine's flags at once. By default the file log is off and logging of local
// directories is on.
TEST(MainWindowShellTest, LogTogglesAreWrittenAtOnce) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  EXPECT_FALSE(window->ActFileLog->isChecked());
  EXPECT_TRUE(window->ActLogLocalDirs->isChecked());
  window->ActFileLog->trigger();
  EXPECT_TRUE(config.HasLine("File Log=1"));
  EXPECT_TRUE(window->Engine().FileLog);
  window->ActLogLocalDirs->trigger();
  EXPECT_TRUE(config.HasLine("Log Local Dirs=0"));
  EXPECT_FALSE(window->Engine().LogLocalDirs);

  window->Log->AddLine(4, "Zeile");
  window->ActClearLog->trigger();
  EXPECT_EQ(window->Log->LineCount(), 0);

  // Destroying the first window before showing the second means the second can only see the
  // toggles through the INI file.
  window.reset();
  auto again = ShowMainWindow();
  EXPECT_TRUE(again->ActFileLog->isChecked());
  EXPECT_FALSE(again->ActLogLocalDirs->isChecked());
}

// Row 1 gives distinct paths: local root plus "bilder/" plus the local name, and remote root plus
// "bilder/" plus the remote name in its own letter case. Each copy also beeps once.
TEST(MainWindowShellTest, CopyCommandsPutThePathOnTheClipboardAndBeep) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site");
  auto window = ShowMainWindow();
  FillList(*window);
  SelectRows(*window, {1});
  window->ActCopyLocalFilename->trigger();
  EXPECT_EQ(FromQt(QApplication::clipboard()->text()), "/home/anna/www/bilder/logo.gif");
  EXPECT_EQ(window->BeepCount(), 1);
  window->ActCopyRemoteFilename->trigger();
  EXPECT_EQ(FromQt(QApplication::clipboard()->text()), "/html/bilder/Logo.GIF");
  EXPECT_EQ(window->BeepCount(), 2);

  SelectRows(*window, {0, 1});
  // With two rows selected the command is disabled, and triggering a disabled QAction does
  // nothing, so the beep count stays at 2.
  EXPECT_FALSE(window->ActCopyRemoteFilename->isEnabled());
  window->ActCopyRemoteFilename->trigger();
  EXPECT_EQ(window->BeepCount(), 2);
}

TEST(MainWindowShellTest, MenusHoldTheirItemsInOrder) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  std::vector<std::string> titles;
  for (QAction* menu : window->menuBar()->actions())
    titles.push_back(FromQt(menu->text()));
  EXPECT_EQ(titles, (std::vector<std::string>{"Pro&fil", "&Bearbeiten", "&Pumpen", "&Ansicht",
                                              "P&rotokoll", "&?"}));
  const std::map<const QMenu*, std::vector<std::string>> expected = {
      {window->MnuFile,
       {"&Neu...", "&Kopieren...", "B&earbeiten...", "&L\u00F6schen", "-", "&Beenden"}},
      {window->MnuEdit,
       {"&Pumpen\t+", "&Saugen\t-", "L\u00F6schen &Lokal", "L\u00F6schen &Remote", "&Zeitsync",
        "&Keine Aktion\tLeertaste", "-", "&Vorschlag wiederherstellen", "-", "&Alle ausw\u00E4hlen",
        "Alle a&b-w\u00E4hlen", "Alle ausw\u00E4hlen &mit", "Alle ab-&w\u00E4hlen mit"}},
      {window->MnuPumping,
       {"&Vergleich", "-", "&Start", "Start - Nur &Pumpen", "Start - Nur S&augen", "-",
        "V&ollautomatik"}},
      {window->MnuView, {"Nur \u00C4&nderungen"}},
      {window->Protokoll1,
       {"Protokoll &leeren", "&Protokolldatei schreiben",
        "Lokale &Verzeichnisse mitprotokollieren"}},
      {window->MnuHelpMenu, {"&Hilfe", "-", "&Info ..."}},
      {window->MnuList,
       {"Ak&tion", "&Vorschlag wiederherstellen", "Alle &Dateien im Verzeichnis ausw\u00E4hlen",
        "-", "&Lokalen Dateinamen kopieren", "&Remote-Dateiname kopieren", "-",
        "&Alle ausw\u00E4hlen", "Alle a&b-w\u00E4hlen", "Alle ausw\u00E4hlen &mit",
        "Alle ab-&w\u00E4hlen mit"}},
      {window->MnuProfiles, {"&Neu...", "&Kopieren...", "B&earbeiten...", "&L\u00F6schen"}},
  };
  for (const auto& [menu, texts] : expected)
    EXPECT_EQ(MenuTexts(menu), texts) << FromQt(menu->title());
  // Index 11 counts the separators as actions; it is the "&mit" entry, which holds a submenu.
  const QMenu* select_with = window->MnuEdit->actions()[11]->menu();
  ASSERT_NE(select_with, nullptr);
  EXPECT_EQ(
      MenuTexts(select_with),
      (std::vector<std::string>{"&Pumpen", "&Saugen", "L\u00F6schen &Lokal", "L\u00F6schen &Remote",
                                "&Zeitsync", "&Keine Aktion", "&Gleiche Dateigr\u00F6\u00DFe"}));
  // The keys show beside the commands; the buttons show the captions alone.
  EXPECT_EQ(window->ActCompare->shortcut(), QKeySequence(Qt::Key_F5));
  EXPECT_EQ(window->ActChangesOnly->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
  // Button captions carry neither an access mark nor key text.
  EXPECT_EQ(window->BtnAction[faPump]->text(), QStringLiteral("Pumpen"));
  EXPECT_EQ(window->BtnAction[faNoAction]->text(), QStringLiteral("Keine Aktion"));

  // Both keys are bound, F9 first; the order of the shortcut list is compared too.
  EXPECT_EQ(window->ActAutomagic->shortcuts(),
            (QList<QKeySequence>{QKeySequence(Qt::Key_F9),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)}));
  EXPECT_EQ(FromQt(window->ActStartPumpOnly->toolTip()),
            "F\u00FChrt nur die \"Pumpen\"-Aktionen aus");
  EXPECT_EQ(FromQt(window->ActStartSuckOnly->toolTip()), "F\u00FChrt nur \"Saugen\"-Aktionen aus");
  EXPECT_EQ(FromQt(window->GrpProgress->BtnCancelTransfer->toolTip()),
            "\u00DCbertragung abbrechen");
}

// Alt and a letter must reach one item: every menu, the menu bar and the popup menus included,
// has each access letter once, and every item has one.
TEST(MainWindowShellTest, AccessLettersAreUniquePerMenu) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  // Checks one menu level, then recurses into each submenu with its own set of letters.
  std::function<void(const QList<QAction*>&, const std::string&)> check =
      [&](const QList<QAction*>& actions, const std::string& where) {
        std::map<QChar, std::string> seen;
        for (const QAction* action : actions) {
          if (action->isSeparator())
            continue;
          // Key text after a tab is dropped, so only the caption is searched for its access mark.
          const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
          const qsizetype amp = text.indexOf(QLatin1Char('&'));
          // The '&' must exist and be followed by a letter. An ASSERT here leaves only the lambda,
          // not the test, so the other menus are still checked.
          ASSERT_TRUE(amp >= 0 && amp + 1 < text.size()) << where << ": " << FromQt(text);
          // Letters are lowered, so "&P" and "&p" count as the same key.
          const QChar letter = text.at(amp + 1).toLower();
          // On a duplicate, seen[letter] prints the caption that already holds the letter.
          EXPECT_TRUE(seen.emplace(letter, FromQt(text)).second)
              << where << ": " << FromQt(text) << " and " << seen[letter];
          if (action->menu() != nullptr)
            check(action->menu()->actions(), FromQt(text));
        }
      };
  // The menu bar's titles are checked first, and each of its menus is then reached through
  // recursion.
  check(window->menuBar()->actions(), "Men\u00FCleiste");
  check(window->MnuList->actions(), "Liste");
  check(window->MnuProfiles->actions(), "Profilliste");
}

// The three start items of "&Pumpen" run their commands: with nothing to do each says so.
TEST(MainWindowShellTest, StartItemsOfThePumpingMenuRunTheirCommands) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", "/tmp/", "geheim");
  auto window = ShowMainWindow();
  // As after a comparison that found nothing.
  window->Engine().LastComparison.Completed = true;
  TRecordingMessageBox boxes;
  for (QAction* item : window->MnuStartItems) {
    // Each operation must end before the next item is triggered; otherwise the next start would be
    // refused as a second operation.
    item->trigger();
    ASSERT_TRUE(test::WaitForOperation(*window));
  }
  // Exactly one box per start item shows that each of the three items reached its command.
  ASSERT_EQ(boxes.Boxes.size(), 3u);
  for (const auto& box : boxes.Boxes)
    EXPECT_EQ(box.Text, "Es gibt nichts zu tun.");
}

TEST(MainWindowShellTest, HelpInfoAndLocalRootOpenWhatTheyShould) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", "/srv/www/");
  const QString help = ToQt(ProgramDir() + "Quillmar.htm");
  // Removing the file first makes sure no page is left over from an earlier run.
  QFile::remove(help);
  std::vector<QUrl> opened;
  {
    // This window only checks the disabled state. It is destroyed at the end of the block, and the
    // next window is needed to see the page written below.
    auto window = ShowMainWindow();
    EXPECT_FALSE(window->MnuHelp->isEnabled());
  }
  {
    QFile page(help);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html></html>");
  }
  auto window = ShowMainWindow();
  // Recording each URL instead of opening it lets the test check both targets: the help page and
  // the local root named by the label.
  window->OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  EXPECT_TRUE(window->MnuHelp->isEnabled());
  window->MnuHelp->trigger();
  QTest::mouseClick(window->LblLocalRoot, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(help));
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(QStringLiteral("/srv/www/")));
  QFile::remove(help);

  // Installed: the page among the installation's documents.
  const QString docs = ToQt(ProgramDir() + "../share/doc/quillmar/");
  ASSERT_TRUE(QDir().mkpath(docs));
  {
    QFile page(docs + QStringLiteral("Quillmar.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html></html>");
  }
  // The path contains "..", so the result is compared with the canonical path. The local page was
  // removed above, so the installed one is the only page left to find.
  EXPECT_EQ(HelpFilePath(), QFileInfo(docs + QStringLiteral("Quillmar.htm")).canonicalFilePath());
  QDir(ToQt(ProgramDir() + "../share")).removeRecursively();

  int dialogs = 0;
  // The information dialog is opened once from the menu and once by a click on the image. A
  // handler is registered before each trigger and rejects the dialog, so both openings are
  // counted.
  for (int i = 0; i < 2; ++i) {
    test::WhenModal([&](QWidget* modal) {
      ++dialogs;
      static_cast<QDialog*>(modal)->reject();
    });
    if (i == 0)
      window->MnuInfo->trigger();
    else
      QTest::mouseClick(window->Image1, Qt::LeftButton);
  }
  EXPECT_EQ(dialogs, 2);
}

}  // namespace
}  // namespace quillmar
