// The password prompt: the "o" echo, the refusal of an empty password, and every way out.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "ui/gui_test_support.h"
#include "ui/password_dialog.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using test::TRecordingMessageBox;
using test::WhenModal;

TFrmPassword* AsPrompt(QWidget* modal) {
  auto* prompt = qobject_cast<TFrmPassword*>(modal);
  EXPECT_NE(prompt, nullptr);
  return prompt;
}

TEST(PasswordDialogTest, EchoesEveryCharacterAsOAndShowsTheNameLiterally) {
  QString shown;
  QString profile;
  QString caption;
  WhenModal([&](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    caption = prompt->windowTitle();
    profile = prompt->LblProfile->text();
    EXPECT_EQ(prompt->LblProfile->textFormat(), Qt::PlainText);
    EXPECT_EQ(prompt->focusWidget(), prompt->EdtPassword);
    QTest::keyClicks(prompt->EdtPassword, "Ge heim!");
    shown = prompt->EdtPassword->displayText();
    test::Screenshot(prompt, "password_dialog");
    QTest::keyClick(prompt->EdtPassword, Qt::Key_Return);
  });
  EXPECT_EQ(AskPassword("Kunde & Partner"), "Ge heim!");
  EXPECT_EQ(caption, "Passwort-Eingabe");
  EXPECT_EQ(profile, "Kunde & Partner");
  EXPECT_EQ(shown, "oooooooo");
}

TEST(PasswordDialogTest, RefusesAnEmptyPasswordAndPutsTheFocusBack) {
  TRecordingMessageBox boxes;
  WhenModal([&](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    prompt->BtnOK->setFocus();
    prompt->BtnOK->click();
    EXPECT_TRUE(prompt->isVisible());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Bitte geben Sie ein Passwort an");
    EXPECT_EQ(boxes.Boxes[0].Flags, kMbIconStop);
    EXPECT_EQ(prompt->focusWidget(), prompt->EdtPassword);
    prompt->EdtPassword->setText("x");
    prompt->BtnOK->click();
  });
  EXPECT_EQ(AskPassword("Web"), "x");
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

enum class TWayOut { Button, Escape, Close };

class PasswordCancelTest : public ::testing::TestWithParam<TWayOut> {};

TEST_P(PasswordCancelTest, ReturnsTheEmptyStringWhateverWasTyped) {
  TRecordingMessageBox boxes;
  WhenModal([](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    prompt->EdtPassword->setText("geheim");
    switch (GetParam()) {
      case TWayOut::Button:
        prompt->BtnCancel->click();
        break;
      case TWayOut::Escape:
        QTest::keyClick(prompt->EdtPassword, Qt::Key_Escape);
        break;
      case TWayOut::Close:
        prompt->close();
        break;
    }
  });
  EXPECT_EQ(AskPassword("Web"), "");
  EXPECT_TRUE(boxes.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, PasswordCancelTest,
                         ::testing::Values(TWayOut::Button, TWayOut::Escape, TWayOut::Close));

}  // namespace
}  // namespace quillmar
