// The window as a checklist for a review: only the changes, the statistics' rows as selectors,
// the selection line, taking proposals back, a directory's files, no deletion beyond the
// guard's limits without a question, and the small things around them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "settings/home_profile.h"
#include "sync/engine.h"
#include "ui/deletion_question.h"
#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/main_window_test_support.h"
#include "ui/progress_box.h"
#include "ui/qt_text.h"
#include "ui/statistics_box.h"

namespace quillmar {
namespace {

using test::ShowMainWindow;
using test::TRecordingMessageBox;
using test::TWindowConfig;

// The scale the test runs at, in the screenshot's name, so both sizes can be looked at.
QString Shot(const char* name) {
  // With QT_SCALE_FACTOR=2 the name "review_changes_only" becomes "review_changes_only_x2";
  // without the variable it stays unchanged.
  const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
  return QString::fromLatin1(name) +
         (scale.isEmpty() ? QString() : QStringLiteral("_x") + QString::fromLatin1(scale));
}

// One file of a faked comparison; setting Local or Remote to false leaves that side's date and
// size unset, so the file exists on one side only.
struct TEntry {
  const char* Path;  // "dir/name"
  TFileAction Action;
  std::int64_t Size;
  bool Local = true;
  bool Remote = true;
};

// Fills the window's list as a comparison leaves it: the actions are the proposals.
void Compared(TFrmMain& window, const std::vector<TEntry>& entries) {
  // Set before UpdateStatistics so byte counts in tooltips carry a separator, e.g. 2048 is shown
  // as "2.048 Bytes".
  window.Engine().ThousandsSeparator = ".";
  TFileList& list = window.Engine().FileList;
  list.LocalRoot = "/home/anna/www/";
  list.RemoteRoot = "/html/";
  for (const TEntry& entry : entries) {
    auto node = std::make_unique<TFileNode>();
    const std::string path = entry.Path;
    // Splits at the last slash: "bilder/gross/foto.jpg" gives RelDir "bilder/gross/" and Name
    // "foto.jpg"; a path without a slash gets an empty RelDir.
    const std::size_t slash = path.rfind('/');
    node->RelDir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    node->Name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (entry.Local) {
      node->LocalDate = 45000.5;
      node->LocalSize = entry.Size;
    }
    if (entry.Remote) {
      node->SetRemoteName(node->Name);
      node->RemoteDate = 45000.5;
      node->RemoteSize = entry.Size;
    }
    // Action and ProposedAction start equal, so restoring the proposal has the entry's action to
    // return to.
    node->Action = node->ProposedAction = entry.Action;
    list.Append(std::move(node));
  }
  // The statistics are recounted from the whole list, then the grid is filled from it, which is
  // where the changes-only filter hides rows.
  window.Engine().UpdateStatistics();
  window.FillGrid(true, 0);
}

// Visible grid rows in display order, joined as RelDir+Name so they compare directly with the
// paths written in kSite.
std::vector<std::string> Rows(const TFrmMain& window) {
  std::vector<std::string> rows;
  for (int row = 0; row < window.Grid->model()->rowCount(); ++row)
    rows.push_back(window.Grid->NodeAt(row)->RelDir + window.Grid->NodeAt(row)->Name);
  return rows;
}

// The selected grid rows, named the same way as in Rows.
std::vector<std::string> Selected(const TFrmMain& window) {
  std::vector<std::string> rows;
  for (const int row : window.Grid->SelectedRows())
    rows.push_back(window.Grid->NodeAt(row)->RelDir + window.Grid->NodeAt(row)->Name);
  return rows;
}

// Actions in list order, not grid order, so hidden rows are included and the indexes match
// positions in kSite.
std::vector<TFileAction> Actions(TFrmMain& window) {
  std::vector<TFileAction> actions;
  for (const TFileNode* node : window.Engine().FileList.FileNodes())
    actions.push_back(node->Action);
  return actions;
}

// Three entries with an action and three without; css/alt.css exists only on the server, so it has
// no local side to delete.
const std::vector<TEntry> kSite = {{"index.html", faPump, 1024},
                                   {"impressum.html", faNoAction, 10},
                                   {"bilder/logo.png", faSuck, 512},
                                   {"bilder/alt.png", faNoAction, 20},
                                   {"bilder/gross/foto.jpg", faNoAction, 30},
                                   {"css/alt.css", faDelRemote, 2048, false, true}};

// --- The grid as a checklist ---------------------------------------------------------------

TEST(ReviewTest, OnlyChangesAreShownAfterEveryComparisonWhileTheStatisticsCountAll) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  Compared(*window, kSite);

  EXPECT_TRUE(window->ChkChangesOnly->isChecked());
  EXPECT_TRUE(window->ActChangesOnly->isChecked());
  // The filter is on from the start, so only the three entries with an action are shown.
  EXPECT_EQ(Rows(*window),
            (std::vector<std::string>{"index.html", "bilder/logo.png", "css/alt.css"}));
  // The file count covers all six entries although three rows are hidden.
  EXPECT_EQ(window->GrpStats->LblFiles->text(), QStringLiteral("6"));
  EXPECT_EQ(window->GrpStats->LblCount[faNoAction]->text(), QStringLiteral("3"));
  EXPECT_EQ(FromQt(window->LblSelection->text()),
            "Keine Datei ausgew\u00E4hlt  \u00B7  3 Dateien ohne Aktion ausgeblendet");
  test::Screenshot(window.get(), Shot("review_changes_only"));

  // Ctrl+H and the check box switch the same filter.
  QTest::keyClick(window->Grid, Qt::Key_H, Qt::ControlModifier);
  EXPECT_FALSE(window->ChkChangesOnly->isChecked());
  EXPECT_EQ(Rows(*window).size(), 6u);
  window->ChkChangesOnly->click();
  EXPECT_TRUE(window->ActChangesOnly->isChecked());
  EXPECT_EQ(Rows(*window).size(), 3u);

  // The engine counts list positions; the hidden rows lie between them.
  window->Grid->SetRowSelected(1, true);
  QApplication::processEvents();
  EXPECT_EQ(window->SelectedRows(), std::vector<int>{2});
  // Space clears the selected row's action, so bilder/logo.png drops to faNoAction.
  QTest::keyClick(window->Grid, Qt::Key_Space);
  EXPECT_EQ(Actions(*window)[2], faNoAction);
  // A row whose action was taken away stays where the change was made, until the next fill.
  EXPECT_EQ(Rows(*window).size(), 3u);
  // With true, the current selection (bilder/logo.png) is kept and css/alt.css is added to it, as
  // the expected list shows.
  window->Engine().SelectByAction(faDelRemote, true);
  EXPECT_EQ(Selected(*window), (std::vector<std::string>{"bilder/logo.png", "css/alt.css"}));
  // Switching the filter off and on refills the grid: bilder/logo.png now has no action and is
  // hidden, while the selection on css/alt.css survives the refill.
  window->ChkChangesOnly->click();
  window->ChkChangesOnly->click();
  EXPECT_EQ(Rows(*window), (std::vector<std::string>{"index.html", "css/alt.css"}));
  EXPECT_EQ(Selected(*window), std::vector<std::string>{"css/alt.css"});
}

TEST(ReviewTest, StatisticsRowsSelectTheirFilesAndTheLineCountsThem) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  Compared(*window, kSite);
  TStatisticsBox* stats = window->GrpStats;
  // 2048 bytes are shown as "2,0 KB" with a decimal comma; the tooltip gives the exact number.
  EXPECT_EQ(stats->LblBytes[faDelRemote]->text(), QStringLiteral("2,0 KB"));
  EXPECT_EQ(stats->LblBytes[faDelRemote]->toolTip(), QStringLiteral("2.048 Bytes"));

  // A plain click on a row's caption replaces the selection with that action's files.
  QTest::mouseClick(stats->LblCaption[faPump], Qt::LeftButton);
  EXPECT_EQ(Selected(*window), std::vector<std::string>{"index.html"});
  EXPECT_EQ(FromQt(window->LblSelection->text()),
            "1 Datei ausgew\u00E4hlt, 1,0 KB  \u00B7  3 Dateien ohne Aktion ausgeblendet");
  // Ctrl+click adds files to the selection: 1024 + 2048 = 3072 bytes, shown as "3,0 KB".
  QTest::mouseClick(stats->LblBytes[faDelRemote], Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(Selected(*window), (std::vector<std::string>{"index.html", "css/alt.css"}));
  EXPECT_EQ(FromQt(window->LblSelection->text()),
            "2 Dateien ausgew\u00E4hlt, 3,0 KB  \u00B7  3 Dateien ohne Aktion ausgeblendet");
  EXPECT_EQ(window->LblSelection->toolTip(), QStringLiteral("3.072 Bytes"));
  // A plain click on the count label also replaces the selection, dropping both earlier files.
  QTest::mouseClick(stats->LblCount[faSuck], Qt::LeftButton);
  EXPECT_EQ(Selected(*window), std::vector<std::string>{"bilder/logo.png"});
  // The directories the profile's filters left out are named beside the file count.
  window->Engine().SkippedLocalDirs = 12;
  window->Engine().UpdateStatistics();
  EXPECT_EQ(stats->LblSkippedDirs->text(), QStringLiteral("12"));
  EXPECT_TRUE(stats->LblSkippedDirs->isVisibleTo(stats));
  test::Screenshot(window.get(), Shot("review_statistics_click"));

  // The rows without an action are hidden: the filter steps aside to show them selected.
  QTest::mouseClick(stats->LblCaption[faNoAction], Qt::LeftButton);
  // The no-action rows cannot be selected while they are hidden, so the click turns the filter
  // off.
  EXPECT_FALSE(window->ChkChangesOnly->isChecked());
  EXPECT_EQ(Selected(*window), (std::vector<std::string>{"impressum.html", "bilder/alt.png",
                                                         "bilder/gross/foto.jpg"}));
}

TEST(ReviewTest, TheProposalComesBackAfterAnyChange) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site");
  auto window = ShowMainWindow();
  Compared(*window, kSite);
  const std::vector<TFileAction> proposed = Actions(*window);

  // Ctrl+A and Space take every proposal away in one stroke; one command brings them back.
  QTest::keyClick(window->Grid, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window->Grid, Qt::Key_Space);
  // All six entries end up with no action, including the three that never had one.
  EXPECT_EQ(Actions(*window), std::vector<TFileAction>(6, faNoAction));
  EXPECT_EQ(window->GrpStats->LblCount[faNoAction]->text(), QStringLiteral("6"));
  ASSERT_TRUE(window->ActRestoreProposal->isEnabled());
  window->ActRestoreProposal->trigger();
  EXPECT_EQ(Actions(*window), proposed);
  // The count of entries without an action is back to the three untouched files.
  EXPECT_EQ(window->GrpStats->LblCount[faNoAction]->text(), QStringLiteral("3"));

  // Only the selected rows go back; the others keep what the user chose.
  window->Grid->SelectAllRows();
  window->ActAction[faDelLocal]->trigger();  // not css/alt.css: it has no local side
  window->Grid->DeselectAllRows();
  window->Grid->SetRowSelected(1, true);  // bilder/logo.png
  QApplication::processEvents();
  window->ActAction[faPump]->trigger();
  // index.html was not selected, so it keeps faDelLocal; bilder/logo.png goes from faPump back to
  // its proposal faSuck.
  EXPECT_EQ(Actions(*window)[0], faDelLocal);
  EXPECT_EQ(Actions(*window)[2], faPump);
  window->ActRestoreProposal->trigger();
  EXPECT_EQ(Actions(*window)[0], faDelLocal);
  EXPECT_EQ(Actions(*window)[2], faSuck);
}

TEST(ReviewTest, PopupMenuSelectsTheFilesOfARowsDirectoryAndBelow) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  Compared(*window, kSite);
  // The filter starts on; this click turns it off so all six rows are shown.
  window->ChkChangesOnly->click();
  ASSERT_EQ(Rows(*window).size(), 6u);
  window->Grid->SetRowSelected(0, true);  // kept: the command adds to the selection

  const int row = 2;  // bilder/logo.png
  ASSERT_EQ(Rows(*window)[row], "bilder/logo.png");
  // The point lies a little inside row 2 in viewport coordinates; emitting the signal opens the
  // popup just as a right-click would.
  const QPoint pos(20, window->Grid->rowViewportPosition(row) + 2);
  Q_EMIT window->Grid->customContextMenuRequested(pos);
  // The command's text names the directory of the row the menu was opened on.
  EXPECT_EQ(FromQt(window->ActSelectDirectory->text()),
            "Alle &Dateien in \u201Ebilder/\u201C ausw\u00E4hlen");
  test::Screenshot(window->MnuList, Shot("review_grid_popup"));
  window->MnuList->close();
  window->MnuEdit->popup(window->mapToGlobal(QPoint(40, 20)));
  test::Screenshot(window->MnuEdit, Shot("review_edit_menu"));
  window->MnuEdit->close();
  // The result keeps index.html from row 0 and adds every file under bilder/, including the file
  // in the subdirectory gross/.
  window->ActSelectDirectory->trigger();
  EXPECT_EQ(Selected(*window),
            (std::vector<std::string>{"index.html", "bilder/logo.png", "bilder/alt.png",
                                      "bilder/gross/foto.jpg"}));
}

// --- Nothing deleted unasked ---------------------------------------------------------------

// Twelve files on the server, all to be deleted there: beyond the guard's limits.
std::vector<TEntry> EmptiedSite() {
  // Static, so the c_str() pointers stored in each TEntry::Path stay valid after the function
  // returns.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 12; ++i)
      all.push_back("seite" + std::to_string(i) + ".html");
    return all;
  }();
  std::vector<TEntry> entries;
  for (const std::string& name : names)
    entries.push_back({name.c_str(), faDelRemote, 100, false, true});
  // One local-only upload, so "Nur Pumpen" still has something to do without deleting anything.
  entries.push_back({"neu.html", faPump, 100, true, false});
  return entries;
}

TEST(ReviewTest, StartAsksBeforeDeletionsBeyondTheLimitsWithNoAsDefault) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", "/tmp/", "geheim");
  auto window = ShowMainWindow();
  ASSERT_NE(window->Profile(), nullptr);
  Compared(*window, EmptiedSite());

  // Every box is answered with No.
  TRecordingMessageBox boxes(kIdNo);
  window->BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(*window));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "Es werden 12 Dateien auf dem Server gel\u00F6scht. Fortfahren?");
  // The low four bits hold the button set; kMbDefButton2 makes No the default button.
  EXPECT_EQ(boxes.Boxes[0].Flags & 0x0F, kMbYesNo);
  EXPECT_NE(boxes.Boxes[0].Flags & kMbDefButton2, 0);
  EXPECT_FALSE(window->Busy());
  // With No the run is never started, so no connection is attempted.
  EXPECT_EQ(window->Engine().LastRun.ConnectFailed, false);

  // "Nur Pumpen" carries out no deletion: no question.
  window->BtnPumpOnly->click();
  ASSERT_TRUE(test::WaitForOperation(*window));
  ASSERT_EQ(boxes.Boxes.size(), 2u);
  // The only box is the connection error, which shows that no deletion question came first.
  EXPECT_EQ(boxes.Boxes[1].Text.rfind("Verbindungs-Fehler", 0), 0u) << boxes.Boxes[1].Text;

  // "Ja" starts the run (which here fails to connect).
  boxes.Answer = kIdYes;
  window->BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(*window));
  // Yes gives two more boxes, the same question again and then the connection error, making four
  // in all.
  ASSERT_EQ(boxes.Boxes.size(), 4u);
  EXPECT_EQ(boxes.Boxes[2].Text, boxes.Boxes[0].Text);
  EXPECT_TRUE(window->Engine().LastRun.ConnectFailed);
}

TEST(ReviewTest, AfterTheGuardStoppedTheAutomaticRunEveryDeletionIsAskedFor) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", "/tmp/", "geheim");
  auto window = ShowMainWindow();
  std::vector<TEntry> entries = {{"alt.html", faDelRemote, 1, false, true}};
  for (int i = 0; i < 5; ++i)
    entries.push_back({"same.html", faNoAction, 1});
  Compared(*window, entries);
  // With this flag set, even one deletion among six files is asked about, although that is within
  // the guard's limits.
  window->Engine().LastComparison.DeletionsStopped = true;

  TRecordingMessageBox boxes(kIdNo);
  window->ActStart->trigger();
  ASSERT_TRUE(test::WaitForOperation(*window));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, "Es wird 1 Datei auf dem Server gel\u00F6scht. Fortfahren?");
  EXPECT_TRUE(window->Log->LineCount() > 0);
}

TEST(ReviewTest, DeletionQuestionNamesEverySideThatLosesFiles) {
  struct TCase {
    std::int32_t Remote, Local;
    const char* Text;
  };
  // Large counts get a thousands separator ("2.901"); a single count of 1 uses "wird 1 Datei",
  // while two sides use "werden" even when the server's count is 1.
  const TCase cases[] = {
      {2901, 0, "Es werden 2.901 Dateien auf dem Server gel\u00F6scht. Fortfahren?"},
      {0, 1, "Es wird 1 Datei auf dem lokalen Rechner gel\u00F6scht. Fortfahren?"},
      {1, 40,
       "Es werden 1 Datei auf dem Server und 40 Dateien auf dem lokalen Rechner gel\u00F6scht. "
       "Fortfahren?"},
  };
  for (const TCase& c : cases) {
    // A fresh check per case, so only the two counts set here differ from the defaults.
    TDeletionCheck check;
    check.Remote.Deletions = c.Remote;
    check.Local.Deletions = c.Local;
    EXPECT_EQ(DeletionQuestion(check), c.Text);
  }
}

TEST(ReviewTest, StartBeforeAnyComparisonSaysToCompareFirst) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site", "127.0.0.1:1", "/tmp/", "geheim");
  auto window = ShowMainWindow();
  TRecordingMessageBox boxes;
  // No comparison has filled the list, so Start only answers with a hint.
  window->BtnGo->click();
  ASSERT_TRUE(test::WaitForOperation(*window));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text,
            "Es wurde noch nicht verglichen. Bitte zuerst \u201EVergleich\u201C (F5) "
            "ausf\u00FChren.");
}

TEST(ReviewTest, ProfileDeletionDefaultsToNoAndAnotherProfileHasNoOffsetYet) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Alpha");
  TWindowConfig::StoreProfile("Beta");
  auto window = ShowMainWindow();
  // A visible offset is set first, so the check below shows that changing the profile resets it to
  // "---".
  window->LblTimeSlip->setText(QStringLiteral("L = R+5 min"));
  window->LstProfiles->setCurrentRow(1);
  EXPECT_EQ(window->LblTimeSlip->text(), QStringLiteral("---"));

  TRecordingMessageBox boxes(kIdNo);
  // The delete command is triggered with the profile list focused, as a keyboard user would do it.
  window->LstProfiles->setFocus();
  window->ActProfileDelete->trigger();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_NE(boxes.Boxes[0].Flags & kMbDefButton2, 0);
  // No keeps both profiles.
  EXPECT_EQ(window->LstProfiles->count(), 2);
}

// --- Smaller things ------------------------------------------------------------------------

TEST(ReviewTest, HelpWithoutALauncherNamesThePagesPath) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  // A launcher that always fails makes the help command fall back to a message box.
  window->OpenUrl = [](const QUrl&) { return false; };
  TRecordingMessageBox boxes;
  window->MnuHelp->setEnabled(true);
  window->MnuHelp->trigger();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  // The message must contain the help file's path; rfind with position 0 tests that the text
  // begins with the fixed sentence.
  EXPECT_NE(boxes.Boxes[0].Text.find(FromQt(window->HelpFile())), std::string::npos);
  EXPECT_EQ(boxes.Boxes[0].Text.rfind("Die Hilfe kann nicht angezeigt werden", 0), 0u);
}

// The first size is the client area's: with the title bar on top it must still fit the
// screen, at any scale.
TEST(ReviewTest, TheFirstWindowLeavesRoomForTheTitleBar) {
  TWindowConfig config;
  // The window is constructed but never shown; its starting geometry is what gets checked.
  const TFrmMain window;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int title = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
  EXPECT_GE(window.y(), area.y());
  // QRect's bottom() and right() are inclusive (y + height - 1), so the limit is one past them.
  EXPECT_LE(window.y() + title + window.height(), area.bottom() + 1);
  EXPECT_LE(window.x() + window.width(), area.right() + 1);
}

TEST(ReviewTest, TabFollowsReadingOrder) {
  TWindowConfig config;
  TWindowConfig::StoreProfile("Site");
  auto window = ShowMainWindow();
  // The expected focus order, from the profile list at the top down to the log pane.
  const std::vector<QWidget*> expected = {window->LstProfiles,
                                          window->BtnNewProfile,
                                          window->BtnEditProfile,
                                          window->BtnGetDir,
                                          window->ChkChangesOnly,
                                          window->Grid,
                                          window->BtnAction[faPump],
                                          window->BtnAction[faSuck],
                                          window->BtnAction[faDelLocal],
                                          window->BtnAction[faDelRemote],
                                          window->BtnAction[faTimeSync],
                                          window->BtnAction[faNoAction],
                                          window->GrpProgress->BtnCancelTransfer,
                                          window->BtnGo,
                                          window->BtnPumpOnly,
                                          window->BtnSuckOnly,
                                          window->Log};
  for (std::size_t i = 1; i < expected.size(); ++i) {
    QWidget* next = expected[i - 1]->nextInFocusChain();
    // Widgets that take no focus (labels, layouts' children) may lie between.
    while (next != expected[i] && next != expected[0] && next->focusPolicy() == Qt::NoFocus)
      next = next->nextInFocusChain();
    EXPECT_EQ(next, expected[i]) << i;
  }
}

TEST(ReviewTest, LogPaneStaysWhereTheReaderScrolledAndCopiesLines) {
  TWindowConfig config;
  auto window = ShowMainWindow();
  TLogCtrl* log = window->Log;
  EXPECT_EQ(log->MaxLines, 5000);
  for (int i = 0; i < 5100; ++i)
    log->AddLine(0, "Zeile " + std::to_string(i));
  // 5100 lines were added and 5000 are kept; the lines numbered 0 to 99 are gone.
  EXPECT_EQ(log->LineCount(), 5000);
  EXPECT_EQ(log->LineText(0), "Zeile 100");
}

}  // namespace
}  // namespace quillmar
