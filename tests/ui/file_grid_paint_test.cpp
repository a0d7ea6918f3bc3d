// What the file grid paints: the pictures of column 1 instead of its digits, on the row's
// background, and a screenshot of a filled grid to judge by eye.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <string>

#include "ui/file_grid.h"
#include "ui/file_grid_fixture.h"
#include "ui/gui_test_support.h"
#include "ui/pictures.h"

namespace quillmar {
namespace {

using test::At;

TEST(GridPaintTest, PictureColumnShowsThePictureOfEachActionAndNoDigits) {
  TFileList list;
  for (int action = 0; action < kActionCount; ++action)
    test::AddEntry(list, {"datei" + std::to_string(action), 10, At(2024, 1, 1), 10, At(2024, 1, 1),
                          true, static_cast<TFileAction>(action)});
  TFileGrid grid(list);
  grid.resize(700, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  grid.FillGrid(true);
  grid.SetRowSelected(2, true);
  grid.clearFocus();
  QCoreApplication::processEvents();
  const QImage shown = grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

  for (int row = 0; row < kActionCount; ++row) {
    SCOPED_TRACE(row);
    const QRect cell = grid.visualRect(grid.model()->index(row, 0));
    ASSERT_EQ(cell.width(), 16);
    // The cell as it must look: its background, the picture at the left edge, nothing else.
    QImage expected(cell.size(), QImage::Format_RGB32);
    const QPalette::ColorRole role = row == 2 ? QPalette::Highlight : QPalette::Base;
    expected.fill(grid.palette().color(QPalette::Inactive, role));
    if (row == 2)
      expected.fill(shown.pixel(cell.left(), cell.top()));
    {
      QPainter painter(&expected);
      painter.drawPixmap(0, (cell.height() - 16) / 2, FilePixmap(ActionPictureIndex(row)));
    }
    EXPECT_EQ(shown.copy(cell), expected);
  }
}

// A grid sorted by name after a run: a few hundred files of a web site, every action, some
// results, a few rows selected and the cursor on another row.
TEST(GridPaintTest, Screenshot) {
  TFileList list;
  list.LocalRoot = "/home/nutzer/webseite/";
  const char* dirs[] = {"", "bilder/", "bilder/galerie/", "css/", "js/", "downloads/"};
  const char* names[] = {"index.html", "impressum.html", "logo.png", "style.css",
                         "app.js",     "preisliste.pdf", "foto.jpg", "kontakt.php"};
  const char* results[] = {"", "OK", "", "550 Permission denied.", "OK"};
  for (int i = 0; i < 400; ++i) {
    const auto action = static_cast<TFileAction>(i / 6 % kActionCount);
    const std::string path = std::string(dirs[i % 6]) + std::to_string(i) + "_" + names[i % 8];
    const bool local = action != faSuck && action != faDelRemote;
    const bool remote = action != faDelLocal && action != faPump;
    const std::int64_t size = (i * 7919LL) % 3000000 + (i % 17 == 0 ? 0 : 12);
    test::AddEntry(
        list,
        {path, local ? size : 0, local ? At(2024, 3, 1 + i % 28, i % 24, i % 60, i % 60) : 0,
         remote ? size + (i % 3) * 1000 : 0, remote ? At(2024, 2, 1 + i % 28, i % 24, i % 60) : 0,
         i % 11 != 0, action, results[i % 5]});
  }
  list.SortKey = skPath;
  list.Sort();
  TFileGrid grid(list);
  grid.setLocale(QLocale(QLocale::German, QLocale::Germany));
  grid.resize(900, 480);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  grid.SetSortColumn(2);
  grid.FillGrid(true);
  grid.setFocus();
  grid.selectionModel()->setCurrentIndex(grid.model()->index(12, 1), QItemSelectionModel::NoUpdate);
  for (int row : {3, 4, 5, 9})
    grid.SetRowSelected(row, true);
  QCoreApplication::processEvents();
  const QImage image = test::Screenshot(&grid, QStringLiteral("file_grid"));
  EXPECT_EQ(image.size(), grid.size());
}

}  // namespace
}  // namespace quillmar
