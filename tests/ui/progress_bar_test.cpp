// The progress bar: clamping, the paint throttle, and the picture (frame, bar, end marks, text).
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include "ui/gui_test_support.h"
#include "ui/progress_bar.h"

namespace quillmar {
namespace {

struct TClampCase {
  int Set;
  int Expected;
};

class ProgressClampTest : public ::testing::TestWithParam<TClampCase> {};

TEST_P(ProgressClampTest, KeepsTheValueWithinTheRange) {
  TProgress bar;
  bar.SetProgress(GetParam().Set);
  EXPECT_EQ(bar.Progress(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ProgressClampTest,
                         ::testing::Values(TClampCase{150, 100}, TClampCase{-5, 0},
                                           TClampCase{40, 40}, TClampCase{100, 100}));

TEST(ProgressTest, ANarrowerRangeTakesTheValueAlong) {
  TProgress bar;
  bar.SetProgress(80);
  bar.SetMax(50);
  EXPECT_EQ(bar.Progress(), 50);
  bar.SetMin(60);
  bar.SetMax(100);
  EXPECT_EQ(bar.Progress(), 60);
}

TEST(ProgressTest, Defaults) {
  TProgress bar;
  EXPECT_EQ(bar.size(), QSize(101, 21));
  EXPECT_EQ(bar.focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(bar.testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_EQ(bar.TextAlign(), TTextAlign::abRight);
  EXPECT_EQ(bar.ForeColor(), QColor(0, 0, 255));
  EXPECT_EQ(bar.UpdateMsec(), 100u);
  EXPECT_EQ(bar.palette().color(QPalette::WindowText), QColor(Qt::white));
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    Count += event->type() == QEvent::Paint ? 1 : 0;
    return false;
  }
  int Count = 0;
};

TEST(ProgressTest, ValuesWithinTheIntervalAreOnlyScheduledAndPaintedLater) {
  TProgress bar;
  bar.SetUpdateMsec(0);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QCoreApplication::processEvents();
  TPaintCounter paints(&bar);

  // Without an interval every value is painted at once.
  bar.SetProgress(10);
  EXPECT_EQ(paints.Count, 1);
  bar.SetProgress(11);
  EXPECT_EQ(paints.Count, 2);

  // With a long interval the first value paints at once, the following ones wait.
  bar.SetUpdateMsec(60'000);
  bar.SetProgress(20);
  EXPECT_EQ(paints.Count, 3);
  bar.SetProgress(30);
  bar.SetProgress(40);
  EXPECT_EQ(paints.Count, 3);
  // No further value comes: the scheduled one is still painted, once.
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.Count, 4);
  // The same value again does nothing at all.
  bar.SetProgress(40);
  QCoreApplication::processEvents();
  EXPECT_EQ(paints.Count, 4);
}

// The picture of a bar of 101 x 21 pixels; A is the bar's end column, 99 * percent / 100.
class ProgressPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_.SetForeColor(QColor(0, 128, 0));
    face_ = bar_.palette().color(QPalette::Button).rgb();
    shadow_ = bar_.palette().color(QPalette::Dark).rgb();
    highlight_ = bar_.palette().color(QPalette::Light).rgb();
    fore_ = bar_.ForeColor().rgb();
    ASSERT_NE(face_, shadow_);
    ASSERT_NE(face_, highlight_);
    ASSERT_NE(shadow_, highlight_);
  }

  QImage Render() { return bar_.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // Columns of the bar's inside (2 .. A-1) that hold a pixel other than ForeColor.
  std::vector<int> TextColumns(const QImage& image, int a) const {
    std::vector<int> columns;
    for (int x = 2; x < a; ++x)
      for (int y = 2; y < 18; ++y)
        if (image.pixel(x, y) != fore_) {
          columns.push_back(x);
          break;
        }
    return columns;
  }

  void ExpectSunkenFrame(const QImage& image) const {
    for (int x = 0; x < 101; ++x)
      EXPECT_EQ(image.pixel(x, 0), shadow_) << "top " << x;
    for (int y = 1; y < 21; ++y) {
      EXPECT_EQ(image.pixel(0, y), y == 20 ? highlight_ : shadow_) << "left " << y;
      EXPECT_EQ(image.pixel(100, y), highlight_) << "right " << y;
    }
    for (int x = 0; x < 100; ++x)
      EXPECT_EQ(image.pixel(x, 20), highlight_) << "bottom " << x;
  }

  TProgress bar_;
  QRgb face_, shadow_, highlight_, fore_;
};

TEST_F(ProgressPictureTest, AtMinOnlyFrameAndEmptyArea) {
  const QImage image = Render();
  ExpectSunkenFrame(image);
  for (int y = 1; y < 20; ++y)
    for (int x = 1; x < 100; ++x)
      ASSERT_EQ(image.pixel(x, y), face_) << x << "," << y;
}

TEST_F(ProgressPictureTest, RaisedBarWithEndMarks) {
  bar_.SetTextAlign(TTextAlign::abNone);
  bar_.SetProgress(40);
  const int a = 39;
  const QImage image = Render();
  ExpectSunkenFrame(image);
  EXPECT_EQ(image.pixel(1, 1), highlight_);   // top-left outline
  EXPECT_EQ(image.pixel(10, 1), highlight_);  // top edge
  EXPECT_EQ(image.pixel(1, 10), highlight_);  // left edge
  EXPECT_EQ(image.pixel(10, 19), shadow_);    // two shadow rows at the bottom
  EXPECT_EQ(image.pixel(10, 18), shadow_);
  EXPECT_EQ(image.pixel(a, 10), shadow_);  // right edge
  EXPECT_EQ(image.pixel(10, 10), fore_);
  EXPECT_EQ(image.pixel(a - 1, 10), face_);  // end marks
  EXPECT_EQ(image.pixel(a - 2, 10), highlight_);
  EXPECT_EQ(image.pixel(a - 3, 10), fore_);
  EXPECT_EQ(image.pixel(a + 1, 10), face_);  // the empty part
  EXPECT_EQ(image.pixel(99, 10), face_);
  EXPECT_TRUE(TextColumns(image, a - 2).empty());
}

TEST_F(ProgressPictureTest, AtMaxTheBarFillsTheWidthWithoutEndMarks) {
  bar_.SetTextAlign(TTextAlign::abNone);
  bar_.SetProgress(100);
  const QImage image = Render();
  ExpectSunkenFrame(image);
  EXPECT_EQ(image.pixel(99, 10), shadow_);
  for (int y = 2; y < 18; ++y)
    for (int x = 2; x < 99; ++x)
      ASSERT_EQ(image.pixel(x, y), fore_) << x << "," << y;
}

TEST_F(ProgressPictureTest, ATinyBarLeavesTheFrameWhole) {
  bar_.SetProgress(2);  // the bar ends in column 1
  ExpectSunkenFrame(Render());
}

TEST_F(ProgressPictureTest, PercentageStandsWhereTextAlignSays) {
  struct TAlignCase {
    TTextAlign Align;
    bool Text;
    bool Left;
  };
  const TAlignCase cases[] = {{TTextAlign::abNone, false, false},
                              {TTextAlign::abLeft, true, true},
                              {TTextAlign::abRight, true, false}};
  bar_.SetProgress(60);
  const int a = 59;
  for (const TAlignCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Align));
    bar_.SetTextAlign(c.Align);
    const std::vector<int> columns = TextColumns(Render(), a - 2);
    ASSERT_EQ(!columns.empty(), c.Text);
    if (!c.Text)
      continue;
    // The text is light (the white font) and sits at the named end of the bar.
    if (c.Left)
      EXPECT_LT(columns.front(), 12);
    else
      EXPECT_GT(columns.back(), a - 14);
  }
  // A bar too short for its text shows what fits, without spilling into the empty part.
  bar_.SetTextAlign(TTextAlign::abLeft);
  bar_.SetProgress(8);
  const QImage image = Render();
  for (int y = 1; y < 20; ++y)
    EXPECT_EQ(image.pixel(20, y), face_) << y;
}

TEST(ProgressScreenshot, BarsAtZeroFortyAndHundredPercent) {
  QWidget panel;
  auto* layout = new QVBoxLayout(&panel);
  layout->setContentsMargins(8, 8, 8, 8);
  for (int percent : {0, 40, 100}) {
    auto* bar = new TProgress(&panel);
    bar->setFixedSize(273, 21);
    bar->SetTextAlign(TTextAlign::abLeft);
    bar->SetProgress(percent);
    layout->addWidget(bar);
  }
  auto* right = new TProgress(&panel);
  right->SetProgress(40);
  layout->addWidget(right);
  panel.adjustSize();
  test::Screenshot(&panel, QStringLiteral("progress_bars"));
}

}  // namespace
}  // namespace quillmar
