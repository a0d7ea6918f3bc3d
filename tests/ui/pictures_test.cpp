// The program's pictures: every one loads and shows something at grid size, and a contact sheet
// at 16 and 32 pixels (and the 16-pixel pictures magnified) to judge them by eye.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include "ui/gui_test_support.h"
#include "ui/pictures.h"

namespace quillmar {
namespace {

// Share of the pixels that are not fully transparent.
double CoveredShare(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      covered += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return static_cast<double>(covered) / (image.width() * image.height());
}

TEST(PicturesTest, EveryPictureLoadsAndShowsSomethingAtSixteenPixels) {
  for (int index = 0; index < kFilePictureCount; ++index) {
    SCOPED_TRACE(index);
    const QPixmap& pixmap = FilePixmap(index);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(16, 16));
    // The neutral dot is the smallest picture and still covers a few per cent.
    EXPECT_GT(CoveredShare(pixmap.toImage()), 0.1);
  }
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    const QPixmap program = ProgramPixmap(size);
    ASSERT_FALSE(program.isNull());
    EXPECT_EQ(program.size(), QSize(size, size));
    EXPECT_GT(CoveredShare(program.toImage()), 0.5);
  }
}

TEST(PicturesTest, UnknownIndexGivesNoPicture) {
  EXPECT_TRUE(FileIcon(-1).isNull());
  EXPECT_TRUE(FileIcon(kFilePictureCount).isNull());
  EXPECT_TRUE(FilePixmap(kFilePictureCount).isNull());
}

TEST(PicturesTest, ActionsMapToTheirPictures) {
  // faNoAction, faPump, faSuck, faDelLocal, faDelRemote, faTimeSync; out of range: no action.
  const int expected[] = {5, 0, 1, 2, 3, 4};
  for (int action = 0; action < 6; ++action)
    EXPECT_EQ(ActionPictureIndex(action), expected[action]) << action;
  EXPECT_EQ(ActionPictureIndex(6), 5);
  EXPECT_EQ(ActionPictureIndex(-1), 5);
}

// Rows: 16 px on white, 16 px on the grid's selection blue, 32 px, the 16-pixel pictures
// magnified four times without smoothing; then the program's picture at 16, 32, 48 and 128.
TEST(PicturesTest, ContactSheet) {
  constexpr int kCell = 72;
  constexpr int kWidth = kCell * kFilePictureCount;
  QImage sheet(kWidth, 4 * kCell + 140, QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  painter.fillRect(0, kCell, kWidth, kCell, QColor(0, 120, 215));
  for (int index = 0; index < kFilePictureCount; ++index) {
    const int x = index * kCell;
    const QPixmap small = FileIcon(index).pixmap(16, 16);
    painter.drawPixmap(x + 28, 28, small);
    painter.drawPixmap(x + 28, kCell + 28, small);
    painter.drawPixmap(x + 20, 2 * kCell + 20, FileIcon(index).pixmap(32, 32));
    painter.drawImage(QRect(x + 4, 3 * kCell + 4, 64, 64), small.toImage());
  }
  int x = 8;
  for (int size : {16, 32, 48, 128}) {
    painter.drawPixmap(x, 4 * kCell + 6, ProgramPixmap(size));
    x += size + 24;
  }
  painter.end();
  QLabel label;
  label.setPixmap(QPixmap::fromImage(sheet));
  label.resize(sheet.size());
  test::Screenshot(&label, QStringLiteral("pictures"));
}

}  // namespace
}  // namespace quillmar
