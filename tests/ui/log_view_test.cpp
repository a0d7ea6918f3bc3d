// The protocol pane: line store and its cut, colours by level, the jump to the newest line,
// one drawn line per stored line, horizontal scrolling, and the logger that feeds it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <string>

#include "ui/gui_test_support.h"
#include "ui/log_view.h"

namespace quillmar {
namespace {

class LogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(360, 120);
    view_.show();
  }

  // The rows of the rendered viewport that hold any pixel that is not black.
  static std::pair<int, int> InkedRows(const QImage& image) {
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if ((image.pixel(x, y) & 0xffffff) != 0) {
          first = first < 0 ? y : first;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }

  QImage RenderViewport() { return view_.viewport()->grab().toImage(); }
  int LineHeight() const { return view_.fontMetrics().height(); }

  TLogCtrl view_;
};

TEST_F(LogViewTest, CutsDownToMinLinesOnceMaxLinesIsExceeded) {
  for (int i = 1; i <= 500; ++i)
    view_.AddLine(i % 6, "Zeile " + std::to_string(i));
  EXPECT_EQ(view_.LineCount(), 500);
  view_.AddLine(4, "Zeile 501");
  ASSERT_EQ(view_.LineCount(), 450);
  EXPECT_EQ(view_.LineText(0), "Zeile 52");
  EXPECT_EQ(view_.LineLevel(0), 52 % 6);
  EXPECT_EQ(view_.LineText(449), "Zeile 501");
  EXPECT_EQ(view_.LineLevel(449), 4);
}

TEST_F(LogViewTest, AfterClearTheNextLineIsDrawnAtTheTop) {
  for (int i = 0; i < 80; ++i)
    view_.AddLine(1, "USER anna^M^J");
  view_.Clear();
  EXPECT_EQ(view_.LineCount(), 0);
  EXPECT_EQ(view_.verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(view_.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(InkedRows(RenderViewport()).first, -1);

  view_.AddLine(4, "Neu");
  const auto [first, last] = InkedRows(RenderViewport());
  ASSERT_GE(first, 0);
  EXPECT_LT(last, LineHeight());
}

TEST_F(LogViewTest, EveryLevelHasItsColour) {
  struct TLevelColour {
    int Level;
    QRgb Colour;
  };
  const TLevelColour cases[] = {{0, qRgb(192, 192, 192)}, {1, qRgb(0, 255, 0)},
                                {2, qRgb(0, 255, 255)},   {3, qRgb(255, 0, 0)},
                                {4, qRgb(255, 255, 255)}, {5, qRgb(255, 255, 255)}};
  // A large bold font has stems that are fully covered, so the exact colour is in the image.
  QFont font = view_.font();
  font.setPixelSize(20);
  font.setBold(true);
  view_.setFont(font);
  view_.resize(360, 6 * LineHeight() + 40);
  for (const TLevelColour& c : cases)
    view_.AddLine(c.Level, "HIMMEL");
  const QImage image = RenderViewport();
  for (const TLevelColour& c : cases) {
    SCOPED_TRACE(c.Level);
    int exact = 0;
    int foreign = 0;
    for (int y = c.Level * LineHeight(); y < (c.Level + 1) * LineHeight(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y) & 0xffffff;
        exact += pixel == (c.Colour & 0xffffff) ? 1 : 0;
        // No channel may light up that the level's colour does not have.
        const bool outside = (qRed(pixel) > 0 && qRed(c.Colour) == 0) ||
                             (qGreen(pixel) > 0 && qGreen(c.Colour) == 0) ||
                             (qBlue(pixel) > 0 && qBlue(c.Colour) == 0);
        foreign += outside ? 1 : 0;
      }
    }
    EXPECT_GT(exact, 10);
    EXPECT_EQ(foreign, 0);
  }
}

TEST_F(LogViewTest, NewLinesFollowTheEndOnlyWhileTheReaderIsThere) {
  for (int i = 0; i < 100; ++i)
    view_.AddLine(0, "Lese /home/anna/site/" + std::to_string(i));
  QScrollBar* vertical = view_.verticalScrollBar();
  ASSERT_GT(vertical->maximum(), 0);
  EXPECT_EQ(vertical->value(), vertical->maximum());
  view_.AddLine(3, "Verbindung abgelehnt");
  EXPECT_EQ(vertical->value(), vertical->maximum());
  // The newest line is in the picture: red ink in the lowest line's band.
  const QImage image = RenderViewport();
  bool red = false;
  for (int y = image.height() - LineHeight() - 2; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      red = red || (qRed(image.pixel(x, y)) > 128 && qGreen(image.pixel(x, y)) < 64);
  EXPECT_TRUE(red);

  // Scrolled up to read: the run's lines do not pull the view away.
  vertical->setValue(LineHeight() * 10);
  view_.AddLine(0, "Lese /home/anna/site/neu");
  EXPECT_EQ(vertical->value(), LineHeight() * 10);
  // Back at the end, it follows again.
  vertical->setValue(vertical->maximum());
  view_.AddLine(0, "Lese /home/anna/site/neuer");
  EXPECT_EQ(vertical->value(), vertical->maximum());
}

TEST_F(LogViewTest, ACutKeepsTheReadersLinesAndSelectionInPlace) {
  view_.MaxLines = view_.MinLines = 50;
  for (int i = 0; i < 50; ++i)
    view_.AddLine(0, "Zeile " + std::to_string(i));
  QScrollBar* vertical = view_.verticalScrollBar();
  vertical->setValue(LineHeight() * 20);
  view_.SelectLines(20, 21);
  view_.AddLine(0, "Zeile 50");
  view_.AddLine(0, "Zeile 51");
  EXPECT_EQ(view_.LineText(0), "Zeile 2");
  EXPECT_EQ(vertical->value(), LineHeight() * 18);
  EXPECT_EQ(view_.SelectedText(), QStringLiteral("Zeile 20\nZeile 21\n"));
}

TEST_F(LogViewTest, MouseSelectsLinesAndThePopupMenuCopiesThemOrAll) {
  for (const char* line : {"220 Willkommen", "USER anna", "331 Passwort", "PASS ****"})
    view_.AddLine(1, line);
  QScrollBar* vertical = view_.verticalScrollBar();
  ASSERT_EQ(vertical->value(), 0);
  const auto at = [this](int line) { return QPoint(10, line * view_.fontMetrics().height() + 2); };
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, Qt::NoModifier, at(1));
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, Qt::ShiftModifier, at(2));
  EXPECT_EQ(view_.SelectionFirst(), 1);
  EXPECT_EQ(view_.SelectionLast(), 2);
  test::Screenshot(&view_, QStringLiteral("log_view_selection"));

  QMenu* menu = view_.PopupMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("USER anna\n331 Passwort\n"));
  menu->actions()[1]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(),
            QStringLiteral("220 Willkommen\nUSER anna\n331 Passwort\nPASS ****\n"));
  view_.SelectLines(-1, -1);
  QTest::keyClick(&view_, Qt::Key_C, Qt::ControlModifier);  // nothing selected: nothing copied
  EXPECT_EQ(QApplication::clipboard()->text().count(QLatin1Char('\n')), 4);
}

TEST_F(LogViewTest, TextWithLineBreaksIsDrawnOnOneLine) {
  view_.AddLine(4, "erste\r\nzweite\ndritte");
  EXPECT_EQ(view_.LineText(0), "erste\r\nzweite\ndritte");
  const QImage image = RenderViewport();
  const auto [first, last] = InkedRows(image);
  ASSERT_GE(first, 0);
  EXPECT_LT(last, LineHeight());
  // The words after the breaks follow on the same line, kept apart by blanks.
  int right = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      right = (image.pixel(x, y) & 0xffffff) != 0 ? std::max(right, x) : right;
  const QFontMetrics metrics = view_.fontMetrics();
  EXPECT_GT(right, metrics.horizontalAdvance(QStringLiteral("erstezweitedritte")) +
                       metrics.horizontalAdvance(QLatin1Char(' ')));
}

TEST_F(LogViewTest, HorizontalRangeFollowsTheWidestLine) {
  view_.MaxLines = 3;
  view_.MinLines = 2;
  const std::string wide(120, 'W');
  const int wide_width = view_.fontMetrics().horizontalAdvance(QString::fromStdString(wide));
  QScrollBar* horizontal = view_.horizontalScrollBar();

  view_.AddLine(4, "kurz");
  EXPECT_EQ(horizontal->maximum(), 0);
  view_.AddLine(4, wide);
  ASSERT_GT(wide_width, view_.viewport()->width());
  // Widths are added up from character advances: the whole line can be scrolled into view,
  // with at most a pixel or two to spare.
  const int wide_range = horizontal->maximum();
  EXPECT_GE(wide_range, wide_width - view_.viewport()->width());
  EXPECT_LE(wide_range, wide_width - view_.viewport()->width() + 2);

  // Scrolling right moves every line to the left together.
  const QImage before = RenderViewport();
  horizontal->setValue(5);
  const QImage after = RenderViewport();
  const int w = before.width() - 5;
  EXPECT_EQ(after.copy(0, 0, w, after.height()), before.copy(5, 0, w, before.height()));
  horizontal->setValue(0);

  // A shorter line keeps the range; the cut that drops the wide line shrinks it.
  view_.AddLine(4, "auch kurz");
  EXPECT_EQ(horizontal->maximum(), wide_range);
  view_.AddLine(4, "noch kürzer");  // 4 lines: cut to 2, the wide one is gone
  ASSERT_EQ(view_.LineCount(), 2);
  EXPECT_EQ(horizontal->maximum(), 0);
}

TEST_F(LogViewTest, LoggerWritesLinesWithTheirLevelAndWithoutPrefix) {
  TCtrlLogger logger(&view_);
  logger.Log(llSent, "PASV");
  logger.Log(llError, "Zeitüberschreitung");
  logger.Log(7, "nicht freigegeben");  // level 7 is not in the default levels
  ASSERT_EQ(view_.LineCount(), 2);
  EXPECT_EQ(view_.LineLevel(0), llSent);
  EXPECT_EQ(view_.LineText(0), "PASV");
  EXPECT_EQ(view_.LineText(1), "Zeitüberschreitung");

  TCtrlLogger detached(nullptr);
  detached.Log(llInfo, "ins Leere");
  EXPECT_EQ(view_.LineCount(), 2);
}

TEST_F(LogViewTest, Screenshot) {
  view_.resize(560, 150);
  view_.AddLine(0, "Lese /home/anna/website/bilder/");
  view_.AddLine(4, "Verbinde mit ftp.example.de:21");
  view_.AddLine(2, "220 ProFTPD Server ready.^M^J");
  view_.AddLine(1, "USER anna^M^J");
  view_.AddLine(2, "331 Password required for anna^M^J");
  view_.AddLine(3, "Verbindung abgelehnt (10061)");
  view_.AddLine(5, "Vergleich beendet: 12 Dateien, 3 zu pumpen, 1 zu saugen");
  view_.AddLine(4, "ABBRUCH ANGEFORDERT");
  test::Screenshot(&view_, QStringLiteral("log_view"));
}

}  // namespace
}  // namespace quillmar
