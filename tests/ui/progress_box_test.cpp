// The transfers in flight in the progress box: what each row says, that four fit the box at the
// window's first size without cutting anything off, that more scroll, that a low window
// shortens the list rather than the box, and the picture.
#include <gtest/gtest.h>

#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "ui/file_grid.h"
#include "ui/gui_test_support.h"
#include "ui/main_window_test_support.h"
#include "ui/progress_box.h"
#include "ui/transfer_list.h"

namespace quillmar {
namespace {

TEST(TransferBytesTest, ReadsInUnitsWithTheRegionalDecimalPoint) {
  struct TCase {
    std::int64_t Done;
    std::int64_t Total;
    const char* German;
    const char* English;
  } cases[] = {
      {2048, 4096, "2,0 KB / 4,0 KB", "2.0 KB / 4.0 KB"},
      {0, 0, "0 Bytes / 0 Bytes", "0 Bytes / 0 Bytes"},
      {512, 4096, "512 Bytes / 4,0 KB", "512 Bytes / 4.0 KB"},
      {1536 * 1024, std::int64_t{256} << 20, "1,5 MB / 256,0 MB", "1.5 MB / 256.0 MB"},
  };
  for (QLocale::Language language : {QLocale::German, QLocale::English}) {
    QLocale::setDefault(QLocale(language));
    for (const TCase& c : cases) {
      TTransferView view{"a.html", true, c.Done, c.Total};
      EXPECT_EQ(TransferBytesText(view),
                QString::fromUtf8(language == QLocale::German ? c.German : c.English));
    }
  }
  QLocale::setDefault(QLocale::system());
}

std::vector<TTransferView> FakeTransfers(int count) {
  std::vector<TTransferView> transfers;
  for (int i = 0; i < count; ++i) {
    transfers.push_back({"dir0" + std::to_string(i) + "/file" + std::to_string(i) + ".html",
                         i % 2 == 0, 1024 * (i + 1), 4096});
  }
  transfers[0].Name = "ein/recht/tief/verschachteltes/verzeichnis/mit/einem/langen/namen.html";
  return transfers;
}

TProgressView RunningView(int transfers) {
  TProgressView view;
  view.CurrentPercent = 50;
  view.OverallPercent = 37;
  view.BytesTransferred = "454.656  /  1.228.800";
  view.TimeElapsed = "00:00:04";
  view.Speed = "111,0 KByte/s";
  view.Files = "111 / 300";
  view.Remaining = "00:00:07";
  view.Transfers = FakeTransfers(transfers);
  return view;
}

// Every visible widget of the box lies wholly inside it.
void ExpectNothingCutOff(const TProgressBox& box) {
  for (const QWidget* child : box.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisible()) {
      EXPECT_TRUE(box.rect().contains(child->geometry())) << child->objectName().toStdString();
    }
  }
}

TEST(ProgressBoxTest, FourTransfersFitAtTheFirstWindowSize) {
  test::TWindowConfig config;
  auto window = test::ShowMainWindow();
  TProgressBox& box = *window->GrpProgress;

  window->ShowProgress(RunningView(4));
  QApplication::processEvents();

  const TTransferList& list = *box.LstTransfers;
  ASSERT_EQ(list.Transfers().size(), 4u);
  EXPECT_EQ(list.Transfers()[3].Name, "dir03/file3.html");
  EXPECT_FALSE(list.Transfers()[1].Upload);
  EXPECT_EQ(list.verticalScrollBar()->maximum(), 0) << "four rows need no scrolling";
  EXPECT_GE(list.viewport()->height(), TTransferList::kVisibleRows * list.RowHeight());
  ExpectNothingCutOff(box);
  EXPECT_GE(window->Grid->height(), 150) << "the taller box leaves the grid some rows";
  test::Screenshot(window.get(), QStringLiteral("main_window_transfers"));
  test::Screenshot(&box, QStringLiteral("progress_box_transfers"));

  // More than the box has room for scroll; none is dropped.
  window->ShowProgress(RunningView(10));
  EXPECT_EQ(list.Transfers().size(), 10u);
  EXPECT_EQ(list.verticalScrollBar()->maximum(), 10 * list.RowHeight() - list.viewport()->height());
  ExpectNothingCutOff(box);

  // A window too low for four rows shortens the list, down to one row, and keeps the rest of the
  // box whole; the hidden rows scroll.
  window->ShowProgress(RunningView(4));
  window->resize(window->width(), window->minimumSizeHint().height());
  QApplication::processEvents();
  EXPECT_LT(list.viewport()->height(), 4 * list.RowHeight());
  EXPECT_GE(list.viewport()->height(), list.RowHeight());
  EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
  ExpectNothingCutOff(box);
  test::Screenshot(window.get(), QStringLiteral("main_window_transfers_low"));

  // Between transfers and after the run the list is empty.
  window->ShowProgress(TProgressView{});
  EXPECT_TRUE(list.Transfers().empty());
  EXPECT_EQ(list.verticalScrollBar()->maximum(), 0);
  window->close();
}

}  // namespace
}  // namespace quillmar
