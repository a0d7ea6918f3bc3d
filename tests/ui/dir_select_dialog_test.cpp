// The directory picker: selecting a given folder, the list beside the tree, creating folders with
// the retry loop, the not-a-folder messages, "Aufwärts", double click and F5.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>

#include "support/temp_dir.h"
#include "ui/dir_select_dialog.h"
#include "ui/gui_test_support.h"
#include "ui/qt_text.h"

// Readable names in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using test::TRecordingMessageBox;

// The message texts are compared word for word with what the recording message box receives. The
// two not-a-folder texts differ by whether OK or the new-folder command was used.
const char kNotAFolder[] =
    "Der ausgewählte Eintrag ist kein Ordner. Bitte wählen Sie einen Ordner aus.";
const char kNotAFolderForNew[] =
    "Der ausgewählte Eintrag ist kein Ordner. Bitte wählen Sie den Ordner aus, in dem der neue "
    "Ordner angelegt werden soll.";
const char kCannotCreate[] =
    "Der neue Ordner kann nicht angelegt werden. Bitte prüfen Sie, ob Sie einen korrekten Namen "
    "angegeben haben.";

// Runs `action` on the next modal window of type T once it is shown. Unlike test::WhenModal it
// waits past the window already open, so it can wait for a prompt on top of the picker.
template <typename T>
void WhenModalOf(std::function<void(T*)> action, int timeout_ms = 5000) {
  // Filtering by type skips any modal of another type that is already open, such as the picker
  // while the test waits for the prompt it opens.
  test::WhenModalWhere(
      [](QWidget* modal) { return qobject_cast<T*>(modal) != nullptr; },
      [action = std::move(action)](QWidget* modal) { action(qobject_cast<T*>(modal)); },
      timeout_ms);
}

// The picker is closed after `action` in any case, so a failed assertion cannot leave it open.
void WhenPicker(std::function<void(TFrmDirSelect*)> action) {
  // Both the action and the closing run on the picker once it is shown modal.
  WhenModalOf<TFrmDirSelect>([action = std::move(action)](TFrmDirSelect* dialog) {
    action(dialog);
    // A failed ASSERT returns early from the action and can leave the picker open. Rejecting it
    // then ends SelectDirectory's modal loop so the test cannot hang.
    if (dialog->isVisible())
      dialog->reject();
  });
}

// Types `name` into the next "Neuen Ordner anlegen" prompt and confirms it.
void AnswerPrompt(const QString& name) {
  // The call must come before the click that opens the prompt, because that click blocks inside
  // the prompt's modal loop until the prompt is answered.
  WhenModalOf<QInputDialog>([name](QInputDialog* input) {
    input->setTextValue(name);
    input->accept();
  });
}

// Only visible buttons are counted. The sort makes the result independent of widget order.
QStringList ButtonTexts(QWidget* window) {
  QStringList texts;
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
    if (button->isVisible())
      texts << button->text();
  texts.sort();
  return texts;
}

class DirSelectTest : public ::testing::Test {
 protected:
  // The tree built here: folder a holds notiz.txt and folder b. Folder b holds the subfolders leaf
  // and .versteckt and four files of mixed letter case, one of them hidden. Folder leaf has no
  // subfolders, while a has one.
  DirSelectTest() {
    fs::create_directories(Root() / "a" / "b" / "leaf");
    fs::create_directories(Root() / "a" / "b" / ".versteckt");
    for (const char* name : {"zeta.txt", ".hidden", "Alpha.txt", "beta.txt"})
      Touch(Root() / "a" / "b" / name);
    Touch(Root() / "a" / "notiz.txt");
  }

  const fs::path& Root() const { return temp_.path(); }
  static QString Q(const fs::path& path) { return ToQt(path.string()); }
  // Creates the file, or overwrites it, with a single byte.
  static void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

  testing::TTempDir temp_{"quillmar-dirsel"};
};

TEST_F(DirSelectTest, AnExistingDirIsSelectedWithItsItemsBeside) {
  // The path is passed in with a trailing slash, yet both SelectedPath and the returned dir come
  // back without it.
  std::string dir = (Root() / "a" / "b").string() + "/";
  WhenPicker([&](TFrmDirSelect* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ordner auswählen"));
    EXPECT_EQ(dialog->LblCaption->text(), QStringLiteral("Lokales Verzeichnis auswählen"));
    EXPECT_EQ(dialog->SelectedPath(), Q(Root() / "a" / "b"));
    auto* model = qobject_cast<QFileSystemModel*>(dialog->TrvDir->model());
    ASSERT_NE(model, nullptr);
    // The parent folder is expanded so the selected folder is visible in the tree.
    EXPECT_TRUE(dialog->TrvDir->isExpanded(model->index(Q(Root() / "a"))));
    // Folders stay in the tree; hidden files are listed; the order ignores letter case.
    EXPECT_EQ(dialog->ListedItems(), QStringList({".hidden", "Alpha.txt", "beta.txt", "zeta.txt"}));
    EXPECT_TRUE(dialog->ActUpOneLevel->isEnabled());
    EXPECT_TRUE(dialog->BtnNewFolder->isVisible());
    QTest::qWait(300);  // let the tree's folders arrive for the picture
    test::Screenshot(dialog, QStringLiteral("dir_select_dialog"));
    dialog->BtnOK->click();
  });
  EXPECT_TRUE(SelectDirectory(dir, true, "Lokales Verzeichnis auswählen"));
  EXPECT_EQ(dir, (Root() / "a" / "b").string());
}

// A path typed into the field is taken by OK (or Return); one that is no folder is named and
// the dialog stays open.
TEST_F(DirSelectTest, ATypedPathIsTakenAndAMissingOneIsNamed) {
  std::string dir = (Root() / "a" / "b").string();
  TRecordingMessageBox boxes;
  WhenPicker([&](TFrmDirSelect* dialog) {
    EXPECT_EQ(dialog->EdtPath->text(), Q(Root() / "a" / "b"));
    // A missing path must keep the picker open, with focus back in the field. Then an existing
    // path ending in a slash, confirmed by Return, closes the picker.
    dialog->EdtPath->setText(Q(Root() / "gibt-es-nicht"));
    dialog->BtnOK->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), dialog->EdtPath);
    dialog->EdtPath->setText(Q(Root() / "a") + QStringLiteral("/"));
    QTest::keyClick(dialog->EdtPath, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
  });
  // An empty caption is passed here. The check on dir shows the typed path is returned without its
  // trailing slash.
  EXPECT_TRUE(SelectDirectory(dir, true, ""));
  EXPECT_EQ(dir, (Root() / "a").string());
  // Exactly one message is recorded: the one for the missing folder. Accepting the second path
  // raised none.
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text,
            "Der Ordner \u201E" + (Root() / "gibt-es-nicht").string() + "\u201C existiert nicht.");
}

// A named way to cancel. The PrintTo below shows the name in gtest output.
struct TCancelCase {
  const char* Name;
  std::function<void(TFrmDirSelect*)> Cancel;
};

void PrintTo(const TCancelCase& c, std::ostream* os) {
  *os << c.Name;
}

class DirSelectCancelTest : public DirSelectTest,
                            public ::testing::WithParamInterface<TCancelCase> {};

// For a missing start folder, nothing is selected, the list is empty, Aufwärts is disabled and the
// default caption is shown. Each way to cancel must return false and leave dir as it was.
TEST_P(DirSelectCancelTest, AMissingDirSelectsNothingAndCancelKeepsDir) {
  const std::string missing = (Root() / "fehlt").string();
  std::string dir = missing;
  WhenPicker([&](TFrmDirSelect* dialog) {
    EXPECT_EQ(dialog->SelectedPath(), QString());
    EXPECT_TRUE(dialog->ListedItems().isEmpty());
    EXPECT_FALSE(dialog->ActUpOneLevel->isEnabled());
    EXPECT_EQ(dialog->LblCaption->text(), QStringLiteral("Bitte wählen Sie den Ordner aus:"));
    // The home folder is in view, also once the folders above it have been read.
    QTest::qWait(200);
    QTreeView* tree = dialog->TrvDir;
    const QModelIndex home =
        qobject_cast<QFileSystemModel*>(tree->model())->index(QDir::homePath());
    EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualRect(home)));
    GetParam().Cancel(dialog);
  });
  EXPECT_FALSE(SelectDirectory(dir, true, ""));
  EXPECT_EQ(dir, missing);
}

// The last argument names each instance after its TCancelCase::Name.
INSTANTIATE_TEST_SUITE_P(
    Ways, DirSelectCancelTest,
    ::testing::Values(TCancelCase{"Button", [](TFrmDirSelect* d) { d->BtnCancel->click(); }},
                      TCancelCase{"Escape",
                                  [](TFrmDirSelect* d) { QTest::keyClick(d, Qt::Key_Escape); }},
                      TCancelCase{"Close", [](TFrmDirSelect* d) { d->close(); }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The space and the umlaut in the name test non-ASCII handling. The new folder must be selected,
// list nothing, be returned by OK and raise no message.
TEST_F(DirSelectTest, ANewFolderIsCreatedSelectedAndReturned) {
  std::string dir = (Root() / "a").string();
  const fs::path created = Root() / "a" / "Neuer Ordner ä";
  WhenPicker([&](TFrmDirSelect* dialog) {
    // This is set up before the click below, because that click stays inside the prompt until the
    // prompt is answered.
    WhenModalOf<QInputDialog>([](QInputDialog* input) {
      EXPECT_EQ(input->windowTitle(), QStringLiteral("Neuen Ordner anlegen"));
      EXPECT_EQ(input->labelText(), QStringLiteral("Name des neuen Ordners:"));
      EXPECT_EQ(input->textValue(), QString());
      EXPECT_EQ(ButtonTexts(input), QStringList({"Abbrechen", "OK"}));
      test::Screenshot(input, QStringLiteral("dir_select_new_folder"));
      input->setTextValue(QStringLiteral("Neuer Ordner ä"));
      input->accept();
    });
    dialog->BtnNewFolder->click();
    EXPECT_EQ(dialog->SelectedPath(), Q(created));
    EXPECT_TRUE(dialog->ListedItems().isEmpty());
    dialog->BtnOK->click();
  });
  TRecordingMessageBox boxes;
  EXPECT_TRUE(SelectDirectory(dir, true, ""));
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_TRUE(fs::is_directory(created));
  EXPECT_EQ(dir, created.string());
}

struct TBadNameCase {
  const char* Label;
  const char* Name;
};

void PrintTo(const TBadNameCase& c, std::ostream* os) {
  *os << c.Label;
}

class DirSelectBadNameTest : public DirSelectTest,
                             public ::testing::WithParamInterface<TBadNameCase> {};

// Each bad name (empty, the existing "b", or one whose parent is missing) must raise
// kCannotCreate. The prompt must then open again, prefilled with that name. Rejecting the second
// prompt ends the loop with the picker still open on a.
TEST_P(DirSelectBadNameTest, FailsWithTheMessageAndAsksAgainWithTheLastName) {
  const QString name = QString::fromUtf8(GetParam().Name);
  std::string dir = (Root() / "a").string();
  QString asked_again = QStringLiteral("<nicht gefragt>");
  TRecordingMessageBox boxes;
  // OnShow runs while the message is shown. Setting up the wait only then makes it catch the
  // second prompt, not the first one that AnswerPrompt handles.
  boxes.OnShow = [&](const TRecordingMessageBox::TBox&) {
    WhenModalOf<QInputDialog>([&](QInputDialog* input) {
      asked_again = input->textValue();
      input->reject();
    });
  };
  WhenPicker([&](TFrmDirSelect* dialog) {
    AnswerPrompt(name);
    dialog->BtnNewFolder->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->SelectedPath(), Q(Root() / "a"));
    dialog->BtnCancel->click();
  });
  EXPECT_FALSE(SelectDirectory(dir, true, ""));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, kCannotCreate);
  EXPECT_EQ(boxes.Boxes[0].Flags, 48);
  EXPECT_EQ(asked_again, name);
  // For "neu/unter", the missing "neu" must not be created along the way.
  EXPECT_FALSE(fs::exists(Root() / "a" / "neu"));  // parents are never created
}

// Each instance is named after its Label.
INSTANTIATE_TEST_SUITE_P(Names, DirSelectBadNameTest,
                         ::testing::Values(TBadNameCase{"Empty", ""}, TBadNameCase{"Existing", "b"},
                                           TBadNameCase{"MissingParent", "neu/unter"}),
                         [](const auto& info) { return std::string(info.param.Label); });

struct TNotFolderCase {
  const char* Label;
  bool RemoveSelected;  // else nothing is selected
  bool NewFolder;       // else OK
  const char* Message;
};

void PrintTo(const TNotFolderCase& c, std::ostream* os) {
  *os << c.Label;
}

class DirSelectNotFolderTest : public DirSelectTest,
                               public ::testing::WithParamInterface<TNotFolderCase> {};

TEST_P(DirSelectNotFolderTest, AnswersWithTheMessageAndStaysOpen) {
  const TNotFolderCase& c = GetParam();
  // "weg" exists at first, so the picker can open with it selected, and the test removes it while
  // the picker is open. "fehlt" never exists, so nothing is selected.
  fs::create_directories(Root() / "weg");
  std::string dir = (Root() / (c.RemoveSelected ? "weg" : "fehlt")).string();
  TRecordingMessageBox boxes;
  WhenPicker([&](TFrmDirSelect* dialog) {
    if (c.RemoveSelected)
      fs::remove(Root() / "weg");
    // Focus is first moved to Cancel, so the check below proves the picker puts focus on the tree
    // after the message.
    dialog->BtnCancel->setFocus();
    (c.NewFolder ? dialog->BtnNewFolder : dialog->BtnOK)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->focusWidget(), dialog->TrvDir);
    dialog->BtnCancel->click();
  });
  EXPECT_FALSE(SelectDirectory(dir, true, ""));
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, c.Message);
  EXPECT_EQ(boxes.Boxes[0].Flags, 48);
}

// These cover both commands with nothing selected and both with a folder that no longer exists.
// Each pairs with the message for its command.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirSelectNotFolderTest,
    ::testing::Values(TNotFolderCase{"OkWithNothingSelected", false, false, kNotAFolder},
                      TNotFolderCase{"OkOnRemovedFolder", true, false, kNotAFolder},
                      TNotFolderCase{"NewFolderWithNothingSelected", false, true,
                                     kNotAFolderForNew},
                      TNotFolderCase{"NewFolderInRemovedFolder", true, true, kNotAFolderForNew}),
    [](const auto& info) { return std::string(info.param.Label); });

// The parameter says whether creating folders is allowed. It is passed as SelectDirectory's second
// argument.
class DirSelectAllowTest : public DirSelectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DirSelectAllowTest, TheNewFolderCommandShowsOnlyWhenAllowed) {
  const bool allow = GetParam();
  std::string dir = (Root() / "a").string();
  WhenPicker([&](TFrmDirSelect* dialog) {
    EXPECT_EQ(dialog->BtnNewFolder->isVisible(), allow);
    // The tree's context menu: right click selects, the menu offers what is allowed.
    QTreeView* tree = dialog->TrvDir;
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    const QModelIndex b = model->index(Q(Root() / "a" / "b"));
    tree->scrollTo(b);
    // Emitting the signal at b's centre runs the picker's context-menu handler as a right click
    // would. The handler must select b before showing the menu.
    Q_EMIT tree->customContextMenuRequested(tree->visualRect(b).center());
    EXPECT_EQ(dialog->SelectedPath(), Q(Root() / "a" / "b"));
    EXPECT_TRUE(dialog->PopTrv->isVisible());
    QStringList shown;
    for (QAction* action : dialog->PopTrv->actions())
      if (action->isVisible())
        shown << action->text();
    // When allowed, the new-folder entry follows OK. Otherwise OK is the only visible entry.
    EXPECT_EQ(shown, allow ? QStringList({"&OK", "&Neuer Ordner..."}) : QStringList({"&OK"}));
    EXPECT_EQ(dialog->PopTrv->defaultAction(), dialog->ActOK);
    dialog->PopTrv->close();
    dialog->BtnCancel->click();
  });
  EXPECT_FALSE(SelectDirectory(dir, allow, ""));
}

INSTANTIATE_TEST_SUITE_P(Allowed, DirSelectAllowTest, ::testing::Bool());

// One click from a/b leads to a, which lists only notiz.txt. The loop climbs until the action is
// disabled, stopping after 64 steps so an action that never disables cannot loop forever. It must
// end at "/" with both the action and the button disabled.
TEST_F(DirSelectTest, UpOneLevelWalksToTheTopAndIsEnabledExactlyBelowIt) {
  std::string dir = (Root() / "a" / "b").string();
  WhenPicker([&](TFrmDirSelect* dialog) {
    EXPECT_EQ(dialog->BtnUpOneLevel->toolTip(), QStringLiteral("Aufwärts"));
    dialog->BtnUpOneLevel->click();
    EXPECT_EQ(dialog->SelectedPath(), Q(Root() / "a"));
    EXPECT_EQ(dialog->ListedItems(), QStringList({"notiz.txt"}));
    int steps = 0;
    while (dialog->ActUpOneLevel->isEnabled() && ++steps < 64)
      dialog->BtnUpOneLevel->click();
    EXPECT_EQ(dialog->SelectedPath(), QStringLiteral("/"));
    EXPECT_FALSE(dialog->ActUpOneLevel->isEnabled());
    EXPECT_FALSE(dialog->BtnUpOneLevel->isEnabled());
    dialog->BtnCancel->click();
  });
  EXPECT_FALSE(SelectDirectory(dir, true, ""));
}

// Folder is relative to the test root. Chooses tells whether a double click picks the folder and
// closes the picker.
struct TDoubleClickCase {
  const char* Label;
  const char* Folder;
  bool Chooses;
};

void PrintTo(const TDoubleClickCase& c, std::ostream* os) {
  *os << c.Label;
}

class DirSelectDoubleClickTest : public DirSelectTest,
                                 public ::testing::WithParamInterface<TDoubleClickCase> {};

// A double click on leaf, which has no subfolders, must close the picker and return true. On a,
// which has subfolder b, the picker stays open and Cancel returns false. In both cases dir ends up
// as the folder.
TEST_P(DirSelectDoubleClickTest, ChoosesAFolderWithoutSubFolders) {
  const fs::path folder = Root() / GetParam().Folder;
  std::string dir = folder.string();
  bool still_open = false;
  WhenPicker([&](TFrmDirSelect* dialog) {
    QTreeView* tree = dialog->TrvDir;
    const QModelIndex index = qobject_cast<QFileSystemModel*>(tree->model())->index(Q(folder));
    tree->scrollTo(index);
    const QPoint at = tree->visualRect(index).center();
    // The widget variant of mouseDClick sends the double click alone; a real one follows a click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    still_open = dialog->isVisible();
    if (still_open)
      dialog->BtnCancel->click();
  });
  EXPECT_EQ(SelectDirectory(dir, true, ""), GetParam().Chooses);
  EXPECT_EQ(still_open, !GetParam().Chooses);
  EXPECT_EQ(dir, folder.string());
}

INSTANTIATE_TEST_SUITE_P(Folders, DirSelectDoubleClickTest,
                         ::testing::Values(TDoubleClickCase{"Leaf", "a/b/leaf", true},
                                           TDoubleClickCase{"WithSubFolders", "a", false}),
                         [](const auto& info) { return std::string(info.param.Label); });

// The file is created after the picker has read a, so the list still shows only notiz.txt. F5 must
// read the folder again, keep a selected and list both files in order.
TEST_F(DirSelectTest, F5ReReadsAndKeepsTheSelectedFolder) {
  std::string dir = (Root() / "a").string();
  WhenPicker([&](TFrmDirSelect* dialog) {
    Touch(Root() / "a" / "neu.txt");
    EXPECT_EQ(dialog->ListedItems(), QStringList({"notiz.txt"}));
    // The picker is made the active window first, so the F5 key press reaches an active window as
    // it would in real use.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog->TrvDir, Qt::Key_F5);
    EXPECT_EQ(dialog->SelectedPath(), Q(Root() / "a"));
    EXPECT_EQ(dialog->ListedItems(), QStringList({"neu.txt", "notiz.txt"}));
    dialog->BtnOK->click();
  });
  EXPECT_TRUE(SelectDirectory(dir, true, ""));
  EXPECT_EQ(dir, (Root() / "a").string());
}

}  // namespace
}  // namespace quillmar
