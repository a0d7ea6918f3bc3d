// The password prompt: the "o" echo, the refusal of an empty password, and every way out; the
// same prompt for a key file's passphrase, and the main window asking it for the engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "ui/gui_test_support.h"
#include "ui/main_window_test_support.h"
#include "ui/password_dialog.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using test::TRecordingMessageBox;
using test::WhenModal;

// Returns null, after an EXPECT failure, when the modal window is not the prompt. gtest allows
// ASSERT only in functions returning void, so each caller checks the result with its own ASSERT
// inside its lambda.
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
    // Plain text, so the ampersand in the profile name is shown as typed and not read as markup.
    EXPECT_EQ(prompt->LblProfile->textFormat(), Qt::PlainText);
    EXPECT_EQ(prompt->focusWidget(), prompt->EdtPassword);
    // "Ge heim!" has eight characters, the space and the "!" included, and each of them must be
    // echoed as one "o".
    QTest::keyClicks(prompt->EdtPassword, "Ge heim!");
    shown = prompt->EdtPassword->displayText();
    test::Screenshot(prompt, "password_dialog");
    // Return triggers the default button, which accepts the prompt as OK does.
    QTest::keyClick(prompt->EdtPassword, Qt::Key_Return);
  });
  // AskPassword blocks until the handler above has answered, then returns the field's text.
  EXPECT_EQ(AskPassword("Kunde & Partner"), "Ge heim!");
  EXPECT_EQ(caption, "Passwort-Eingabe");
  EXPECT_EQ(profile, "Kunde & Partner");
  EXPECT_EQ(shown, "oooooooo");
}

TEST(PasswordDialogTest, RefusesAnEmptyPasswordAndPutsTheFocusBack) {
  // Records every message box. The count is checked right after the click while the prompt is
  // still open, so the refusal's box did not end the prompt.
  TRecordingMessageBox boxes;
  WhenModal([&](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    // Focus is moved to OK first, so the later check shows that the refusal puts it back on the
    // field.
    prompt->BtnOK->setFocus();
    prompt->BtnOK->click();
    EXPECT_TRUE(prompt->isVisible());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Bitte geben Sie ein Passwort an");
    EXPECT_EQ(boxes.Boxes[0].Flags, kMbIconStop);
    EXPECT_EQ(prompt->focusWidget(), prompt->EdtPassword);
    prompt->EdtPassword->setText("x");
    // The field is no longer empty, so this click closes the prompt. The final count of one shows
    // that it raised no second box.
    prompt->BtnOK->click();
  });
  EXPECT_EQ(AskPassword("Web"), "x");
  EXPECT_EQ(boxes.Boxes.size(), 1u);
}

enum class TWayOut { Button, Escape, Close };

class PasswordCancelTest : public ::testing::TestWithParam<TWayOut> {};

TEST_P(PasswordCancelTest, ReturnsTheEmptyStringWhateverWasTyped) {
  TRecordingMessageBox boxes;
  // gtest's GetParam is static, so the lambda calls it without capturing anything.
  WhenModal([](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    // Text is typed first, so each way out is shown to discard it.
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
  // Because OK refuses an empty password, an empty result can only come from leaving the prompt
  // another way.
  EXPECT_EQ(AskPassword("Web"), "");
  EXPECT_TRUE(boxes.Boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, PasswordCancelTest,
                         ::testing::Values(TWayOut::Button, TWayOut::Escape, TWayOut::Close));

// The passphrase prompt names the key file (a deep path shortened in the middle, whole in the
// tip), refuses an empty answer, and tells a cancel from an answer.
TEST(PassphraseDialogTest, NamesTheKeyFileAndReturnsThePassphraseOrNothing) {
  // More than 300 characters between the home directory and the .ssh tail, enough to force the
  // shortening in the middle.
  const std::string deep = "/home/anna/" + std::string(300, 'x') + "/.ssh/id_ed25519";
  for (const std::string& key_file : {std::string("/home/anna/.ssh/id_rsa"), deep}) {
    TRecordingMessageBox boxes;
    WhenModal([&](QWidget* modal) {
      TFrmPassword* prompt = AsPrompt(modal);
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->windowTitle(), "Passphrase-Eingabe");
      EXPECT_EQ(prompt->LblProfileCaption->text(), "Schlüsseldatei");
      EXPECT_EQ(prompt->LblPasswordCaption->text(), "Passphrase");
      // In both cases the tooltip carries the whole path.
      EXPECT_EQ(prompt->LblProfile->toolTip().toStdString(), key_file);
      if (key_file == deep) {
        EXPECT_TRUE(prompt->LblProfile->text().endsWith("/.ssh/id_ed25519"));
        EXPECT_LT(prompt->width(), 700);
        test::Screenshot(prompt, "passphrase_dialog_deep_path");
      } else {
        EXPECT_EQ(prompt->LblProfile->text().toStdString(), key_file);
      }
      prompt->BtnOK->click();  // empty: refused, the prompt stays
      EXPECT_TRUE(prompt->isVisible());
      prompt->EdtPassword->setText("Ge heim!");
      prompt->BtnOK->click();
    });
    EXPECT_EQ(AskKeyPassphrase(key_file), "Ge heim!");
    // The recorder is new for each key file, so each round saw exactly one refusal.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, "Bitte geben Sie die Passphrase an");
  }
  // AskKeyPassphrase reports a cancel as std::nullopt rather than an empty string, even with text
  // typed in the field.
  WhenModal([](QWidget* modal) {
    TFrmPassword* prompt = AsPrompt(modal);
    ASSERT_NE(prompt, nullptr);
    prompt->EdtPassword->setText("geheim");
    QTest::keyClick(prompt->EdtPassword, Qt::Key_Escape);
  });
  EXPECT_EQ(AskKeyPassphrase("/k"), std::nullopt);
}

// The engine asks from its own thread and waits; the window asks on its thread.
TEST(MainWindowPassphraseTest, TheEngineWaitsWhileTheWindowAsks) {
  // The window starts on a fresh settings file that holds one complete profile.
  test::TWindowConfig config;
  test::TWindowConfig::StoreProfile("Web");
  std::unique_ptr<TFrmMain> window = test::ShowMainWindow();
  // The first round answers with a passphrase; the second cancels and expects std::nullopt.
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>("Ge heim!"), std::optional<std::string>()}) {
    bool on_window_thread = false;
    WhenModal([&](QWidget* modal) {
      TFrmPassword* prompt = AsPrompt(modal);
      ASSERT_NE(prompt, nullptr);
      // Recorded to show that the prompt runs on the GUI thread even though AskPassphrase is
      // called from another thread.
      on_window_thread = QThread::currentThread() == QApplication::instance()->thread();
      EXPECT_EQ(prompt->LblProfile->text(), "/home/anna/.ssh/id_rsa");
      if (answer) {
        prompt->EdtPassword->setText(QString::fromStdString(*answer));
        prompt->BtnOK->click();
      } else {
        prompt->BtnCancel->click();
      }
    });
    std::atomic<bool> done{false};
    // Starts at a value that neither round expects, so a call that never stored its result fails
    // the comparison.
    std::optional<std::string> result = "unbeantwortet";
    // This thread stands in for the engine: it calls AskPassphrase off the GUI thread and blocks
    // there until the prompt is answered.
    std::thread engine([&] {
      result = window->AskPassphrase("/home/anna/.ssh/id_rsa");
      // Atomic because it is written on the engine thread and polled on the GUI thread.
      done = true;
    });
    // qWaitFor keeps handling events while it polls, which lets the prompt show and be answered. A
    // plain join here would block the GUI thread that the prompt needs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 30000));
    // The result is read only after the join, which orders the thread's write before that read.
    engine.join();
    EXPECT_TRUE(on_window_thread);
    EXPECT_EQ(result, answer);
  }
}

}  // namespace
}  // namespace quillmar
