// The information dialog: name, version, the Qt version it runs on, and a layout that cuts no
// text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/about_dialog.h"
#include "ui/gui_test_support.h"

namespace quillmar {
namespace {

// Waiting until the window is exposed lets the layout run first. The label sizes checked below are
// then the ones the user sees.
TEST(AboutDialogTest, ShowsNameVersionAndQtVersion) {
  TFrmAbout about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.LblName->text(), QStringLiteral("Quillmar"));
  EXPECT_EQ(about.LblVersion->text(), QStringLiteral("Version " QUILLMAR_VERSION));
  EXPECT_TRUE(about.LblQtVersion->text().contains(QLatin1String(qVersion())));
  EXPECT_FALSE(about.LblPurpose->text().isEmpty());
  EXPECT_FALSE(about.ImgProgram->pixmap().isNull());
  EXPECT_EQ(about.BtnOK->text(), QStringLiteral("OK"));
  // Every label is checked, including ones not named above. A label smaller than its minimum size
  // hint would cut its text.
  for (QLabel* label : about.findChildren<QLabel*>()) {
    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
    EXPECT_GE(label->height(), label->minimumSizeHint().height()) << label->text().toStdString();
  }
  test::Screenshot(&about, QStringLiteral("about_dialog"));
  // Clicking OK must both accept and hide the dialog.
  about.BtnOK->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace quillmar
