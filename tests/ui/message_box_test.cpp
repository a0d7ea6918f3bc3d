// The Qt message box: icons, German buttons, the answer codes of a question (also when it is
// dismissed without a button), the caption, plain text, and the cursor while it shows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <functional>
#include <ostream>

#include "ui/gui_test_support.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using test::WhenModal;

// Clicks each button whose caption equals the given text. A caption that no button carries clicks
// nothing.
void Press(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text)
      b->click();
}

// One row of the table: the flags handed to MsgBox, the icon and the sorted button captions the
// box must show, the action that answers it, and the code MsgBox must return for that action.
struct TBoxCase {
  const char* Label;
  int Flags;
  QMessageBox::Icon Icon;
  QStringList Buttons;
  std::function<void(QMessageBox*)> Answer;
  int Expected;
};

// gtest calls this to print a parameter in failure output; printing only the label keeps the
// std::function member out of it.
void PrintTo(const TBoxCase& c, std::ostream* os) {
  *os << c.Label;
}

class QtMessageBoxTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(QtMessageBoxTest, ShowsIconButtonsAndAnswers) {
  const TBoxCase& c = GetParam();
  // The percent sign checks that the title reaches the box's caption literally. The plain title is
  // set again at the end so later tests see it.
  SetApplicationTitle("42 % Quillmar");
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString caption;
  // The handler runs while MsgBox below is still blocking with the box open. It records what the
  // box shows before the answer closes it.
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    // An ASSERT inside the lambda only returns from the lambda, not from the test.
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    caption = box->windowTitle();
    for (QAbstractButton* b : box->buttons())
      buttons << b->text();
    c.Answer(box);
  });
  // MsgBox returns only after the row's action has closed the box, so the recorded icon, captions
  // and caption text are already set when they are compared below.
  EXPECT_EQ(MsgBox("Text", c.Flags), c.Expected);
  EXPECT_EQ(icon, c.Icon);
  // The buttons come in the order of the platform's button layout, so the captions are compared
  // sorted.
  buttons.sort();
  EXPECT_EQ(buttons, c.Buttons);
  EXPECT_EQ(caption, QStringLiteral("42 % Quillmar"));
  SetApplicationTitle("Quillmar");
}

const auto kOk = [](QMessageBox* box) { Press(box, QStringLiteral("OK")); };
const auto kYes = [](QMessageBox* box) { Press(box, QStringLiteral("Ja")); };
const auto kNo = [](QMessageBox* box) { Press(box, QStringLiteral("Nein")); };
const auto kEscape = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); };
const auto kClose = [](QMessageBox* box) { box->close(); };
const auto kEnter = [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); };

// The rows pin the flag values by what they show: 52 gives the same Warning icon as 48 but with Ja
// and Nein. Escape on a box with only OK still yields kIdOk, while on a question Escape or closing
// the window yields kIdNo and Return yields kIdYes. The last argument names each instance after
// its label.
INSTANTIATE_TEST_SUITE_P(
    Flags, QtMessageBoxTest,
    ::testing::Values(
        TBoxCase{"Stop", 16, QMessageBox::Critical, {"OK"}, kOk, kIdOk},
        TBoxCase{"Warning", 48, QMessageBox::Warning, {"OK"}, kOk, kIdOk},
        TBoxCase{"WarningEscape", 48, QMessageBox::Warning, {"OK"}, kEscape, kIdOk},
        TBoxCase{"Information", 64, QMessageBox::Information, {"OK"}, kOk, kIdOk},
        TBoxCase{"QuestionYes", 52, QMessageBox::Warning, {"Ja", "Nein"}, kYes, kIdYes},
        TBoxCase{"QuestionNo", 52, QMessageBox::Warning, {"Ja", "Nein"}, kNo, kIdNo},
        TBoxCase{"QuestionEnterIsYes", 52, QMessageBox::Warning, {"Ja", "Nein"}, kEnter, kIdYes},
        TBoxCase{"QuestionEscapeIsNo", 52, QMessageBox::Warning, {"Ja", "Nein"}, kEscape, kIdNo},
        TBoxCase{"QuestionCloseIsNo", 52, QMessageBox::Warning, {"Ja", "Nein"}, kClose, kIdNo}),
    [](const auto& info) { return std::string(info.param.Label); });

// Error texts may come from a server; markup in them is shown, never interpreted.
TEST(QtMessageBoxTextTest, ShowsTheTextAsPlainText) {
  // Tags, an ampersand and a newline together: with Qt::AutoText the tags would let Qt take this
  // text for rich text.
  const std::string text = "550 <b>nicht erlaubt</b> & weiter\nZeile 2";
  QString shown;
  // Starts at AutoText, so a box that never reports its format fails the check.
  Qt::TextFormat format = Qt::AutoText;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text();
    format = box->textFormat();
    test::Screenshot(box, QStringLiteral("message_box_warning"));
    box->accept();
  });
  // 48 is the flag the table above shows as a warning box with a single OK.
  MsgBox(text, 48);
  EXPECT_EQ(shown, QString::fromStdString(text));
  EXPECT_EQ(format, Qt::PlainText);
}

// A caller's busy cursor gives way to the arrow while the box shows, and comes back after.
TEST(QtMessageBoxCursorTest, ShowsTheArrowOverABusyCursor) {
  // Pushes a wait cursor onto the override stack, as a busy caller would.
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  Qt::CursorShape during = Qt::WaitCursor;
  WhenModal([&](QWidget* w) {
    // Read while the box is open.
    during = QGuiApplication::overrideCursor()->shape();
    qobject_cast<QMessageBox*>(w)->accept();
  });
  MsgBox("Text", 64);
  EXPECT_EQ(during, Qt::ArrowCursor);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // One restore must leave the stack empty, so the box left the override stack as deep as it found
  // it.
  QGuiApplication::restoreOverrideCursor();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace quillmar
