// The profile editor: every field through its control and back, cancel, the name checks, the
// list texts, the directory button, texts and tab order, and pictures of the four pages.
#include <gtest/gtest.h>

#include <QDir>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/program_paths.h"
#include "ui/gui_test_support.h"
#include "ui/profile_test_support.h"
#include "ui/qt_text.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using test::ExpectSameFields;
using test::Items;
using test::TRecordingMessageBox;

// Fixture for the editor tests. `editor_` is a reference into `fixture_`, so `fixture_` must stay
// declared first: members are initialised in declaration order, and swapping them would bind the
// reference to an object not yet built.
class ProfileEditorTest : public ::testing::Test {
 protected:
  test::TProfileEditorFixture fixture_;
  // Tests that replace a hook on the editor (such as `PickDirectory`) go through this reference,
  // so the hook is in place before `fixture_.Edit` opens the dialog.
  TFrmProfile& editor_ = fixture_.Editor;
};

// What each control shows of the filled profile.
void ExpectControlsShow(const TFrmProfile& e) {
  EXPECT_EQ(e.EdtProfile->text(), "Vereinsseite");
  EXPECT_EQ(e.EdtServer->text(), "ftp.tsv-musterstadt.de");
  EXPECT_EQ(e.EdtUser->text(), "web123");
  EXPECT_EQ(e.EdtPassword->text(), "geheim");
  // The password field masks its text: six characters of password give six asterisks in the
  // displayed text, while `text()` still returns the real value.
  EXPECT_EQ(e.EdtPassword->displayText(), "******");
  EXPECT_TRUE(e.ChkSavePassword->isChecked());
  EXPECT_TRUE(e.ChkPasvMode->isChecked());
  EXPECT_EQ(e.CmbListType->currentText(), "Normal");
  EXPECT_EQ(e.EdtLocalRoot->text(), "/home/anna/www/tsv/");
  EXPECT_EQ(e.EdtRemoteRoot->text(), "/html/");
  EXPECT_EQ(e.EdtTestFilename->text(), "tmp/zeit.txt");
  // Radio id 1 belongs to a profile whose `ListTestFileOnly` is false: clicking button 1 in the OK
  // test produces exactly that field value.
  EXPECT_EQ(e.RdgListTestFileItems->checkedId(), 1);
  // Each list item becomes one line of the memo, joined by newlines, and inner blanks such as in
  // "/mein ordner/" stay as they are.
  EXPECT_EQ(e.MmoIgnoreDirs->toPlainText(), "/logs/\n/_vti_cnf/\n/mein ordner/");
  EXPECT_EQ(e.MmoIgnoreExtensions->toPlainText(), ".bak\n.tmp\n~");
  EXPECT_FALSE(e.ChkIgnoreHiddenDirs->isChecked());
  EXPECT_EQ(e.EdtIgnoreDirStart->text(), "~");
  EXPECT_TRUE(e.ChkDeleteRemote->isChecked());
  EXPECT_TRUE(e.ChkLowercase->isChecked());
  EXPECT_FALSE(e.ChkAtomicUpload->isChecked());
  EXPECT_EQ(e.ChkAtomicUpload->text(),
            "Dateien atomar hochladen (tempor\u00E4rer Name, dann Umbenennen)");
  // The connection spin box is bounded to 1..10, so a stored value of 7 is shown unchanged.
  EXPECT_EQ(e.SpnConnections->value(), 7);
  EXPECT_EQ(e.SpnConnections->minimum(), 1);
  EXPECT_EQ(e.SpnConnections->maximum(), 10);
}

// Runs a filled and a near-default profile through the editor and straight out with OK. Every
// field must come back equal, which catches any control that loads or stores its field
// incorrectly.
TEST_F(ProfileEditorTest, EveryFieldGoesThroughItsControlAndBackUnchanged) {
  THomeProfile profiles[] = {fixture_.Filled(), fixture_.Empty()};
  profiles[1].Name = "Neu";  // the defaults, with the opposite check states and radio item
  for (THomeProfile& profile : profiles) {
    // A copy taken before editing, compared field by field after the dialog returns.
    const THomeProfile before = profile;
    const int result = fixture_.Edit(profile, [&](TFrmProfile& e) {
      EXPECT_EQ(e.PageControl->currentIndex(), 0);
      EXPECT_EQ(e.focusWidget(), e.EdtProfile);
      // A failing `ASSERT` here returns only from the callback, not from the test, so the item
      // checks below are skipped for that profile.
      ASSERT_EQ(e.CmbListType->count(), 4);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e.CmbListType->itemData(i).toInt(), i);
      EXPECT_EQ(e.CmbListType->itemText(kListTypeExact), "Genau");
      // The combo box is selected by item data, not by position. Since each item's data equals its
      // index, `ListType` 2 selects the third item.
      EXPECT_EQ(e.CmbListType->currentData().toInt(), before.ListType);
      // Only the filled profile has known texts to compare, so the empty one skips the
      // control-by-control check.
      if (before.Name == "Vereinsseite")
        ExpectControlsShow(e);
      e.PageControl->setCurrentIndex(2);  // the next call opens on the first page again
      e.BtnOK->click();
    });
    EXPECT_EQ(result, kModalOk);
    // `OK` with no edits must not alter any field, including the list fields and the radio choice.
    ExpectSameFields(profile, before);
  }
}

// Changes every control away from the defaults of the empty profile and expects exactly those
// changes after OK. Building `expected` from `Empty()` means any field the editor forgets to write
// shows up as a mismatch.
TEST_F(ProfileEditorTest, OkWritesEveryChangedControlIntoTheProfile) {
  THomeProfile profile = fixture_.Empty();
  profile.Name = "Alt";
  fixture_.Edit(profile, [](TFrmProfile& e) {
    // The ampersand checks that the name is stored literally and not treated as a mnemonic marker.
    e.EdtProfile->setText("Neu & Co");
    e.EdtServer->setText("127.0.0.1:2121");
    e.EdtUser->setText("anna");
    e.EdtPassword->setText("pw");
    e.ChkSavePassword->setChecked(true);
    e.ChkPasvMode->setChecked(true);
    // Index 0 carries data 0, which the expected profile below names `kListTypeConservative`.
    e.CmbListType->setCurrentIndex(0);
    e.EdtLocalRoot->setText("/srv/www");
    e.EdtRemoteRoot->setText("/htdocs");
    e.EdtTestFilename->setText("t.txt");
    // Clicking radio 1 gives `ListTestFileOnly` false.
    e.RdgListTestFileItems->button(1)->click();
    e.MmoIgnoreDirs->setPlainText("/logs/");
    e.MmoIgnoreExtensions->setPlainText(".bak");
    e.ChkIgnoreHiddenDirs->setChecked(false);
    // An empty prefix is accepted and stored as an empty string.
    e.EdtIgnoreDirStart->setText("");
    e.ChkDeleteRemote->setChecked(true);
    e.ChkLowercase->setChecked(true);
    e.ChkAtomicUpload->setChecked(false);
    // 1 is the spin box minimum, so the lowest allowed count must also survive.
    e.SpnConnections->setValue(1);
    e.BtnOK->click();
  });
  THomeProfile expected = fixture_.Empty();
  expected.Name = "Neu & Co";
  expected.FtpServer = "127.0.0.1:2121";
  expected.UserName = "anna";
  expected.Password = "pw";
  expected.SavePassword = true;
  expected.PasvMode = true;
  expected.ListType = kListTypeConservative;
  expected.LocalRoot = "/srv/www";
  expected.RemoteRoot = "/htdocs";
  expected.TestFilename = "t.txt";
  expected.ListTestFileOnly = false;
  test::SetItems(expected.IgnoreDirs, {"/logs/"});
  test::SetItems(expected.IgnoreExtensions, {".bak"});
  expected.IgnoreHiddenDirs = false;
  expected.IgnoreDirStart = "";
  expected.DeleteRemote = true;
  expected.Lowercase = true;
  expected.AtomicUpload = false;
  expected.Connections = 1;
  ExpectSameFields(profile, expected);
}

// Follows the connection count through typing, saving, and reading back from a fresh settings
// object. This shows the value reaches the file and is not just kept in memory.
TEST_F(ProfileEditorTest, TheConnectionsReachTheSettingsFileAndComeBack) {
  THomeProfile profile = fixture_.Filled();
  // Writes the filled profile with its 7 connections, so the reload below has a stored value to
  // show.
  profile.Save();
  THomeProfile stored("Vereinsseite", fixture_.Ini);
  fixture_.Edit(stored, [](TFrmProfile& e) {
    EXPECT_EQ(e.SpnConnections->value(), 7);
    // Page index 3 is the fourth page, where the spin box lives. It must be the current page
    // before the spin box can take focus and keystrokes.
    e.PageControl->setCurrentIndex(3);
    e.SpnConnections->setFocus();
    // Selecting all first makes the typed "10" replace the 7 instead of being inserted next to it,
    // which would give an invalid value above the maximum of 10.
    e.SpnConnections->selectAll();
    QTest::keyClicks(e.SpnConnections, "10");
    e.BtnOK->click();
  });
  stored.Save();
  // A new settings object read from the file on disk, so the 10 can only come from what `Save`
  // wrote.
  TProfile reread((fixture_.Dir.path() / "Quillmar.ini").string());
  EXPECT_EQ(THomeProfile("Vereinsseite", reread).Connections, 10);
}

// Every way of leaving without OK.
enum class TCancelWay { Button, Escape, Close };

// Runs the cancel test once for each way of leaving: the Cancel button, the Escape key and closing
// the window.
class ProfileEditorCancelTest : public ProfileEditorTest,
                                public ::testing::WithParamInterface<TCancelWay> {};

// Changes every control, then leaves without OK. The result must be cancel, the profile unchanged,
// and no message box shown.
TEST_P(ProfileEditorCancelTest, LeavesTheProfileUntouchedAfterEdits) {
  THomeProfile profile = fixture_.Filled();
  const THomeProfile before = profile;
  // Collects any message boxes shown while it exists, so the test can prove that leaving without
  // OK triggers no name check.
  TRecordingMessageBox boxes;
  const int result = fixture_.Edit(profile, [](TFrmProfile& e) {
    // Covers every line edit at once, the name field included; the new text has no brackets and is
    // not empty.
    for (QLineEdit* edit : e.findChildren<QLineEdit*>())
      edit->setText("geändert");
    // Toggling flips each box whatever its starting state, so every check box differs from the
    // stored value.
    for (QCheckBox* check : e.findChildren<QCheckBox*>())
      check->toggle();
    e.CmbListType->setCurrentIndex(2);
    // Radio 0 is the opposite of the filled profile's choice of 1.
    e.RdgListTestFileItems->button(0)->click();
    e.MmoIgnoreDirs->setPlainText("/neu/");
    e.MmoIgnoreExtensions->clear();
    e.SpnConnections->setValue(2);
    switch (GetParam()) {
      case TCancelWay::Button:
        e.BtnCancel->click();
        break;
      case TCancelWay::Escape:
        // The key goes to the dialog itself rather than a child, which is how Escape reaches the
        // dialog's reject handling.
        QTest::keyClick(&e, Qt::Key_Escape);
        break;
      case TCancelWay::Close:
        e.close();
        break;
    }
  });
  EXPECT_EQ(result, kModalCancel);
  ExpectSameFields(profile, before);
  EXPECT_TRUE(boxes.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, ProfileEditorCancelTest,
                         ::testing::Values(TCancelWay::Button, TCancelWay::Escape,
                                           TCancelWay::Close));

// One refused profile name together with the exact message text the editor must show for it.
struct TNameCase {
  const char* Name;
  const char* Message;
};

class ProfileNameTest : public ProfileEditorTest,
                        public ::testing::WithParamInterface<TNameCase> {};

// A refused name must raise one exclamation message and keep the dialog open. A second OK with a
// blanks-only name must then succeed without another box.
TEST_P(ProfileNameTest, ARefusedNameKeepsTheEditorOpenWithItsMessage) {
  THomeProfile profile = fixture_.Filled();
  TRecordingMessageBox boxes;
  const int result = fixture_.Edit(profile, [&](TFrmProfile& e) {
    e.EdtProfile->setText(QString::fromUtf8(GetParam().Name));
    e.BtnOK->click();
    // Still visible after OK means the click did not accept the dialog.
    EXPECT_TRUE(e.isVisible());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, GetParam().Message);
    EXPECT_EQ(boxes.Boxes[0].Flags, kMbIconExclamation);
    // A name of blanks only is accepted.
    e.EdtProfile->setText("  ");
    e.BtnOK->click();
  });
  EXPECT_EQ(result, kModalOk);
  // The name is stored untrimmed: two blanks stay two blanks.
  EXPECT_EQ(profile.Name, "  ");
  // Still one box, so the blanks-only name raised no message.
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

constexpr const char* kBracketMessage =
    "Der Profil-Name enthält eckige Klammern. Bitte wählen Sie einen anderen Namen.";
constexpr const char* kEmptyMessage =
    "Der Profil-Name ist leer. Bitte wählen Sie einen anderen Namen.";

// Brackets are refused on either side alone or both inside a name; the empty name has its own
// message.
INSTANTIATE_TEST_SUITE_P(Names, ProfileNameTest,
                         ::testing::Values(TNameCase{"Web]", kBracketMessage},
                                           TNameCase{"[Web", kBracketMessage},
                                           TNameCase{"a[b]c", kBracketMessage},
                                           TNameCase{"", kEmptyMessage}));

// Text typed into both list memos, and the items the profile must hold after OK.
struct TListCase {
  const char* Text;
  std::vector<std::string> Items;
};

class ProfileListTextTest : public ProfileEditorTest,
                            public ::testing::WithParamInterface<TListCase> {};

// The same text goes into both memos, so directory and extension lists must follow one trimming
// rule.
TEST_P(ProfileListTextTest, OkDropsBlanksAndEmptyLinesAtTheEndsOnly) {
  THomeProfile profile = fixture_.Filled();
  fixture_.Edit(profile, [](TFrmProfile& e) {
    e.MmoIgnoreDirs->setPlainText(QString::fromUtf8(GetParam().Text));
    e.MmoIgnoreExtensions->setPlainText(QString::fromUtf8(GetParam().Text));
    e.BtnOK->click();
  });
  EXPECT_EQ(Items(profile.IgnoreDirs), GetParam().Items);
  EXPECT_EQ(Items(profile.IgnoreExtensions), GetParam().Items);
}

// The whole text is trimmed at its ends and then split at newlines. For example, "\n\n
// /logs/\n\n/tmp/  \n \t\n" trims to "/logs/\n\n/tmp/", giving three items with an empty one kept
// in the middle. "a\n  b  \nc" keeps the inner blanks of "  b  ", and text of blanks alone gives
// no items.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProfileListTextTest,
    ::testing::Values(TListCase{"\n\n  /logs/\n\n/tmp/  \n \t\n", {"/logs/", "", "/tmp/"}},
                      TListCase{"a\n  b  \nc", {"a", "  b  ", "c"}}, TListCase{" \n\t\n ", {}},
                      TListCase{"", {}}, TListCase{"/mein ordner/", {"/mein ordner/"}}));

// The directory picker starts at the local root when that directory exists, and at the home
// directory when the root is missing or empty. The chosen directory is stored exactly as returned.
TEST_F(ProfileEditorTest, DirectoryButtonStartsAtTheRootOrTheProgramDirectory) {
  quillmar::testing::TTempDir local("quillmar-local");
  struct TCase {
    std::string Root;
    std::string Start;
  } cases[] = {{local.path().string(), local.path().string()},
               {(local.path() / "fehlt").string(), FromQt(QDir::homePath())},
               {"", FromQt(QDir::homePath())}};
  for (const TCase& c : cases) {
    // Reset for each case, so each case must record exactly one picker start.
    std::vector<std::string> starts;
    // Replaces the picker with a stub that records the start directory, checks the other
    // arguments, and returns a fixed choice. It is reassigned in every loop pass because `starts`
    // is local to each pass.
    editor_.PickDirectory = [&](std::string& dir, bool allow_new, const std::string& caption,
                                QWidget* parent) {
      starts.push_back(dir);
      EXPECT_TRUE(allow_new);
      EXPECT_EQ(caption, "Lokales Verzeichnis auswählen");
      EXPECT_EQ(parent, &editor_);
      // The chosen path has no trailing slash, and the check below shows none is added.
      dir = "/gewählt/ohne Schrägstrich";
      // True means the pick was accepted, so the editor takes over `dir`.
      return true;
    };
    THomeProfile profile = fixture_.Filled();
    profile.LocalRoot = c.Root;
    fixture_.Edit(profile, [](TFrmProfile& e) {
      e.BtnSelLocalDir->click();
      e.BtnOK->click();
    });
    EXPECT_EQ(starts, std::vector<std::string>{c.Start});
    EXPECT_EQ(profile.LocalRoot, "/gewählt/ohne Schrägstrich");
  }
}

// A picker that returns false must leave the field alone, even though it wrote a new path into
// `dir`.
TEST_F(ProfileEditorTest, ACancelledPickerLeavesTheLocalRoot) {
  editor_.PickDirectory = [](std::string& dir, bool, const std::string&, QWidget*) {
    dir = "/anderswo";
    return false;
  };
  THomeProfile profile = fixture_.Filled();
  fixture_.Edit(profile, [](TFrmProfile& e) {
    e.BtnSelLocalDir->click();
    EXPECT_EQ(e.EdtLocalRoot->text(), "/home/anna/www/tsv/");
    e.BtnCancel->click();
  });
}

// Gathers the window title, labels, button texts, group titles and tab texts into one set. Every
// expected text must occur somewhere in it, in whatever control.
TEST_F(ProfileEditorTest, ShowsEveryCaptionHeadingAndHelpText) {
  THomeProfile profile = fixture_.Filled();
  fixture_.Edit(profile, [](TFrmProfile& e) {
    QSet<QString> texts{e.windowTitle()};
    for (QLabel* label : e.findChildren<QLabel*>())
      texts << label->text();
    for (QAbstractButton* button : e.findChildren<QAbstractButton*>())
      texts << button->text();
    for (QGroupBox* group : e.findChildren<QGroupBox*>())
      texts << group->title();
    for (int i = 0; i < e.PageControl->count(); ++i)
      texts << e.PageControl->tabText(i);
    // Multi-line help texts appear as one separate label per line, so each line is listed on its
    // own.
    const char* expected[] = {"Profil",
                              "Name",
                              "&Allgemein",
                              "&Zeitversatz",
                              "&Ignorieren",
                              "&Sonstiges",
                              "Verbindung",
                              "Protokoll",
                              "Server",
                              "Benutzer-Name",
                              "Passwort",
                              "Passwort speichern",
                              "PASV-Modus",
                              "Listung",
                              "Verbindungs-&Test",
                              "Wurzel-Verzeichnisse",
                              "Lokal",
                              "...",
                              "Remote",
                              "Zeitversatz Lokal - Remote",
                              "Dateiname für den Test des Zeitversatzes",
                              "Um den Zeitversatz zwischen lokalem Host und Remote-Host zu",
                              "ermitteln, wird die angegebene Datei angelegt und die Zeit dieser",
                              "Datei ausgelesen. Danach wird die Datei wieder gelöscht.",
                              "Geben Sie hier einen Pfad/Dateinamen für das Remote-Dateisystem",
                              "an, bei dem Sie Rechte zum Anlegen und Löschen haben.",
                              "Ermittlung Datei-Uhrzeit der Vergleichsdatei",
                              "LIST nur für die Zeitversatz-Datei",
                              "LIST für das ganze Verzeichnis",
                              "Verzeichnisse",
                              "Bitte geben Sie die zu ignorierenden Verzeichnisse",
                              "als absoluten Pfad in Slash-Schreibweise an,",
                              "z. B. /logs",
                              "Pro Zeile ein Verzeichnisname.",
                              "Unterverzeichnisse werden ebenfalls ignoriert.",
                              "Datei-Endungen",
                              "Bitte hier die zu ignorierenden Datei-Endungen",
                              "angeben. Einschließlich dem Punkt, aber",
                              "ohne vorangestellten Stern (Wildcard)",
                              "Für jede Endung eine Zeile benutzen",
                              "Z.B.:  .bak",
                              "Für FrontPage-Webs",
                              "Versteckte lokale Verzeichnisse ignorieren",
                              "Verzeichnisse ignorieren, deren Namen mit",
                              "beginnt",
                              "Parameter",
                              "Zusätzliche Remote-Dateien löschen",
                              "Dateinamen beim Pumpen in Kleinbuchstaben",
                              "Gleichzeitige Verbindungen",
                              "&OK",
                              "Abbruch"};
    for (const char* text : expected)
      EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(e.BtnTestFtp->toolTip(), "Testet, ob Verbindung und Login zum Server funktionieren");
    EXPECT_TRUE(e.BtnOK->isDefault());
    EXPECT_FALSE(e.CmbListType->isEditable());
    // Equal minimum and maximum size fix the dialog's size.
    EXPECT_EQ(e.minimumSize(), e.maximumSize());  // not resizable
    e.BtnCancel->click();
  });
}

// Tabbing from the protocol box must visit the first page's controls in reading order and end at
// OK and Cancel.
TEST_F(ProfileEditorTest, TabRunsThroughTheFirstPageInReadingOrder) {
  THomeProfile profile = fixture_.Filled();
  fixture_.Edit(profile, [](TFrmProfile& e) {
    // Under load the dialog may not be the active window yet; without that there is no focus.
    e.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&e));
    // The walk starts at the protocol combo box, not at the name field, which has initial focus.
    e.CmbProtocol->setFocus();
    QStringList order;
    // The bound of 14 is the length of the expected order, so a tab cycle cannot loop forever.
    for (int i = 0; i < 14; ++i) {
      QWidget* focused = QApplication::focusWidget();
      if (focused == nullptr)
        break;  // the comparison below reports the short order
      order << focused->objectName();
      // The key goes to the focused widget, as a real Tab press would.
      QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(order, QStringList({"CmbProtocol", "EdtServer", "EdtUser", "EdtPassword",
                                  "ChkSavePassword", "ChkPasvMode", "EdtTlsFingerprint",
                                  "CmbListType", "BtnTestFtp", "EdtLocalRoot", "BtnSelLocalDir",
                                  "EdtRemoteRoot", "BtnOK", "BtnCancel"}));
    e.BtnCancel->click();
  });
}

// Takes one picture of each of the four pages and checks that each image was produced.
TEST_F(ProfileEditorTest, ScreenshotsOfEveryPage) {
  THomeProfile profile = fixture_.Filled();
  fixture_.Edit(profile, [](TFrmProfile& e) {
    const char* names[] = {"profile_editor_1_allgemein", "profile_editor_2_zeitversatz",
                           "profile_editor_3_ignorieren", "profile_editor_4_sonstiges"};
    for (int page = 0; page < 4; ++page) {
      // Each page is made current in turn before its picture is taken.
      e.PageControl->setCurrentIndex(page);
      // Lets the page switch and repaint before the picture is taken, so the image shows the new
      // page.
      QApplication::processEvents();
      // The name string gives each page its own picture name; only the image being non-null is
      // checked.
      const QImage image = test::Screenshot(&e, QString::fromLatin1(names[page]));
      EXPECT_FALSE(image.isNull());
    }
    e.BtnCancel->click();
  });
}

}  // namespace
}  // namespace quillmar
