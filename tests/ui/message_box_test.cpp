// The Qt message box: icons, German buttons, the answer codes of a question, the caption.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "ui/gui_test_support.h"
#include "util/message_box.h"

namespace quillmar {
namespace {

using test::WhenModal;

struct TBoxCase {
  int Flags;
  QMessageBox::Icon Icon;
  QStringList Buttons;
  QString Press;
  int Expected;
};

class QtMessageBoxTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(QtMessageBoxTest, ShowsIconButtonsAndAnswers) {
  const TBoxCase& c = GetParam();
  SetApplicationTitle("42 % Quillmar");
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString caption;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    caption = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) {
      buttons << b->text();
      if (b->text() == c.Press)
        b->click();
    }
  });
  EXPECT_EQ(MsgBox("Text", c.Flags), c.Expected);
  EXPECT_EQ(icon, c.Icon);
  buttons.sort();
  EXPECT_EQ(buttons, c.Buttons);
  EXPECT_EQ(caption, QStringLiteral("42 % Quillmar"));
  SetApplicationTitle("Quillmar");
}

INSTANTIATE_TEST_SUITE_P(
    Flags, QtMessageBoxTest,
    ::testing::Values(TBoxCase{16, QMessageBox::Critical, {"OK"}, "OK", kIdOk},
                      TBoxCase{48, QMessageBox::Warning, {"OK"}, "OK", kIdOk},
                      TBoxCase{64, QMessageBox::Information, {"OK"}, "OK", kIdOk},
                      TBoxCase{52, QMessageBox::Warning, {"Ja", "Nein"}, "Ja", kIdYes},
                      TBoxCase{52, QMessageBox::Warning, {"Ja", "Nein"}, "Nein", kIdNo}));

}  // namespace
}  // namespace quillmar
