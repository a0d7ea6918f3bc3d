// The file grid: cell texts under several regional settings, heading clicks (sort, reverse,
// busy), the keys, the selection and its signal, column fitting, and opening a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <string>
#include <vector>

#include "sync/file_list.h"
#include "ui/file_grid.h"
#include "ui/file_grid_fixture.h"
#include "ui/gui_test_support.h"
#include "ui/text_widths.h"

namespace quillmar {
namespace {

using test::At;
using test::TGridEntry;

// A shown grid over its own list.
class GridTest : public ::testing::Test {
 protected:
  // The grid is built over the still-empty list_ and shown before any test adds entries, so each
  // test must call FillGrid before rows exist. Waiting until the window is exposed gives real
  // geometry for visualRect and the mouse clicks; if that fails, the ASSERT ends the test before
  // its body runs.
  void SetUp() override {
    grid_ = std::make_unique<TFileGrid>(list_);
    grid_->resize(900, 400);
    grid_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid_.get()));
  }

  // Adds to list_ only; the grid shows the entry after the next FillGrid.
  void Add(const TGridEntry& entry) { test::AddEntry(list_, entry); }

  // Reads the names back through the grid's NodeAt rather than from list_, so it reports which
  // node each row is bound to after a fill or a sort. It dereferences without a check, so every
  // row below list_.Count must have a node.
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (int row = 0; row < list_.Count; ++row)
      names.push_back(grid_->NodeAt(row)->Name);
    return names;
  }

  // Qt's column index 1 is the name column (grid column 2), so clicks land on text and not on the
  // picture column.
  QPoint RowCenter(int row) const {
    return grid_->visualRect(grid_->model()->index(row, 1)).center();
  }

  // As a real double click arrives: a click, then the double click on the same row and its
  // release.
  void DoubleClick(int row) {
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, RowCenter(row));
    QTest::mouseDClick(grid_->viewport(), Qt::LeftButton, {}, RowCenter(row));
    QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, {}, RowCenter(row));
  }

  // Grid columns count from 1 and header sections from 0, so ClickHeading(4) hits section 3,
  // "Größe lokal".
  void ClickHeading(int column) {
    QHeaderView* header = grid_->horizontalHeader();
    // Five pixels right of the section's left edge keeps the click inside the section, away from
    // the resize handle on the boundary between sections.
    const QPoint at(header->sectionViewportPosition(column - 1) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }

  // Declared before grid_, which is built from it, so members destroyed in reverse order remove
  // grid_ first.
  TFileList list_;
  std::unique_ptr<TFileGrid> grid_;
};

// --- Texts -------------------------------------------------------------------------------

struct TTextCase {
  // Becomes the case's test name after the generator below turns every non-alphanumeric character
  // into '_'.
  const char* What;
  // Set on the grid before the entry is added and the grid is filled.
  QLocale Locale;
  TGridEntry Entry;
  std::vector<std::string> Cells;  // columns 1..8
};

// Each TTextCase runs on a fresh shown grid from GridTest::SetUp.
class GridTextTest : public GridTest, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(GridTextTest, CellsShowTheNodeInTheUsersRegionalFormat) {
  const TTextCase& c = GetParam();
  // The locale is set before FillGrid, so the first texts already use it.
  grid_->setLocale(c.Locale);
  Add(c.Entry);
  grid_->FillGrid(true);
  for (int column = 1; column <= 8; ++column) {
    SCOPED_TRACE(column);
    // CellText counts columns from 1, while Cells and the model's index count from 0, hence column
    // - 1.
    EXPECT_EQ(grid_->CellText(0, column).toStdString(),
              c.Cells[static_cast<std::size_t>(column - 1)]);
    // The model gives the same text to whoever asks (the view, accessibility).
    EXPECT_EQ(grid_->model()->index(0, column - 1).data().toString(), grid_->CellText(0, column));
  }
}

// Dates read dd.MM.yyyy under every one of these locales, English included; only number grouping
// and the time separator change between them.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kFinnish(QLocale::Finnish, QLocale::Finland);

// Fields in order: path, local size, local time, remote size, remote time, a flag, action, result.
// Column 1's text is a digit that follows the action: 1 for faPump here, 2 for faSuck, 0 for
// faNoAction and 3 for faDelLocal in the cases below.
const TGridEntry kBothSides{"bilder/urlaub.jpg",
                            1234567,
                            At(2024, 3, 5, 14, 7, 9),
                            1234000,
                            At(2024, 3, 5, 9, 30),
                            true,
                            faPump,
                            "OK"};
// At with only a date gives the date-only text "30.11.2023", while a time with zero seconds, as in
// kEmptyBoth, still shows ":00". Local size and time are 0, so both local cells are empty.
const TGridEntry kRemoteOnlyDateOnly{"alt/liesmich.txt", 0,     0,     987654321,
                                     At(2023, 11, 30),   false, faSuck};
// Size 0 with a nonzero time shows "0", not an empty cell: whether a side's cells are empty
// follows its time. faNoAction shows a middle dot as its action text.
const TGridEntry kEmptyBoth{
    "leer.txt", 0, At(2024, 1, 2, 3, 4, 5), 0, At(2024, 1, 2, 3, 4, 0), true, faNoAction};
// Remote size and time are 0, so both remote cells are empty; the result text is shown unchanged
// in column 8.
const TGridEntry kLocalOnly{"neu.html", 42,         At(1999, 12, 31, 23, 59, 59), 0, 0,
                            false,      faDelLocal, "Fehler beim Löschen"};

INSTANTIATE_TEST_SUITE_P(
    Locales, GridTextTest,
    ::testing::Values(
        TTextCase{"German, both sides",
                  kGerman,
                  kBothSides,
                  {"1", "bilder/urlaub.jpg", "05.03.2024, 14:07:09", "1.234.567",
                   "05.03.2024, 09:30:00", "1.234.000", "Pumpen", "OK"}},
        // The C locale writes numbers without grouping.
        TTextCase{"C, both sides",
                  QLocale::c(),
                  kBothSides,
                  {"1", "bilder/urlaub.jpg", "05.03.2024, 14:07:09", "1234567",
                   "05.03.2024, 09:30:00", "1234000", "Pumpen", "OK"}},
        TTextCase{"English, both sides",
                  kEnglish,
                  kBothSides,
                  {"1", "bilder/urlaub.jpg", "05.03.2024, 14:07:09", "1,234,567",
                   "05.03.2024, 09:30:00", "1,234,000", "Pumpen", "OK"}},
        // Finnish separates hours and minutes with a dot.
        TTextCase{"Finnish, both sides",
                  kFinnish,
                  kBothSides,
                  {"1", "bilder/urlaub.jpg", "05.03.2024, 14.07.09", "1\u00A0234\u00A0567",
                   "05.03.2024, 09.30.00", "1\u00A0234\u00A0000", "Pumpen", "OK"}},
        TTextCase{"German, only on the server, listed without time",
                  kGerman,
                  kRemoteOnlyDateOnly,
                  {"2", "alt/liesmich.txt", "", "", "30.11.2023", "987.654.321", "Saugen", ""}},
        TTextCase{"C, only on the server, listed without time",
                  QLocale::c(),
                  kRemoteOnlyDateOnly,
                  {"2", "alt/liesmich.txt", "", "", "30.11.2023", "987654321", "Saugen", ""}},
        TTextCase{"German, empty on both sides",
                  kGerman,
                  kEmptyBoth,
                  {"0", "leer.txt", "02.01.2024, 03:04:05", "0", "02.01.2024, 03:04:00", "0",
                   "\u00B7", ""}},
        TTextCase{"German, only local",
                  kGerman,
                  kLocalOnly,
                  {"3", "neu.html", "31.12.1999, 23:59:59", "42", "", "", "L\u00F6schen Lokal",
                   "Fehler beim L\u00F6schen"}}),
    [](const auto& info) {
      // Test parameter names may hold only letters, digits and '_', so "German, both sides"
      // becomes "German__both_sides". The cast to unsigned char keeps std::isalnum defined for the
      // bytes of non-ASCII characters.
      std::string name;
      for (const char ch : std::string(info.param.What))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// Model columns count from 0 here. Column 0, the picture column, has an empty heading.
TEST_F(GridTest, HeadingsAndAlignment) {
  const char* headings[] = {"",
                            "Dateiname",
                            "Datum lokal",
                            "Gr\u00F6\u00DFe lokal",
                            "Datum remote",
                            "Gr\u00F6\u00DFe remote",
                            "Aktion",
                            "Ergebnis"};
  Add(kBothSides);
  grid_->FillGrid(false);
  const QAbstractItemModel* model = grid_->model();
  ASSERT_EQ(model->columnCount(), 8);
  for (int column = 0; column < 8; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(),
              QString::fromUtf8(headings[column]));
    // Only the two size columns (3 and 5) are right-aligned, in the heading and in the cells
    // alike. The mask drops the vertical flags before comparing.
    const int horizontal = (column == 3 || column == 5) ? Qt::AlignRight : Qt::AlignLeft;
    EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt() &
                  Qt::AlignHorizontal_Mask,
              horizontal);
    EXPECT_EQ(
        model->index(0, column).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
        horizontal);
  }
}

// The second CellText follows the new locale without another FillGrid.
TEST_F(GridTest, ARegionalChangeReachesTheTextsAtOnce) {
  grid_->setLocale(kGerman);
  Add(kBothSides);
  grid_->FillGrid(false);
  EXPECT_EQ(grid_->CellText(0, 4), QStringLiteral("1.234.567"));
  grid_->setLocale(kEnglish);
  EXPECT_EQ(grid_->CellText(0, 4), QStringLiteral("1,234,567"));
}

// One row past the end and row -1 both give a null node and an empty text instead of failing.
TEST_F(GridTest, RowsOutsideTheListShowNothing) {
  Add(kBothSides);
  grid_->FillGrid(false);
  EXPECT_EQ(grid_->NodeAt(1), nullptr);
  EXPECT_EQ(grid_->NodeAt(-1), nullptr);
  EXPECT_TRUE(grid_->CellText(1, 2).isEmpty());
  EXPECT_TRUE(grid_->CellText(-1, 2).isEmpty());
}

// --- Fill, rows and columns ----------------------------------------------------------------

TEST_F(GridTest, FillBindsRowsInListOrderAndClearEmptiesTheGrid) {
  // Entries added with only a name; FillGrid keeps the list's order and does not sort, so "b"
  // stays above "a".
  Add({"b"});
  Add({"a"});
  grid_->FillGrid(false);
  EXPECT_EQ(grid_->model()->rowCount(), 2);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b", "a"}));
  // After ClearGrid no row is left and NodeAt(0) is null, although list_ still holds both entries.
  grid_->ClearGrid();
  EXPECT_EQ(grid_->model()->rowCount(), 0);
  EXPECT_EQ(grid_->NodeAt(0), nullptr);
}

// FillGrid is called after each font change, so the row height set by the fill is checked. At 6
// points the 16-pixel picture decides the height, at 14 points the font does. The rows cannot be
// resized by the user.
TEST_F(GridTest, RowsAreAsTallAsTheFontAndAtLeastThePicture) {
  for (int points : {6, 8, 14}) {
    QFont font = grid_->font();
    font.setPointSize(points);
    grid_->setFont(font);
    grid_->FillGrid(false);
    const int height = grid_->verticalHeader()->defaultSectionSize();
    EXPECT_GE(height, 16) << points;
    EXPECT_GE(height, QFontMetrics(font).height()) << points;
    EXPECT_EQ(grid_->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  }
}

// Column 0 is set back to 16 on every fill, while FillGrid(false) leaves the user's 333 pixels on
// the name column as they are.
TEST_F(GridTest, FillWithoutFittingKeepsTheUsersWidthsAndSetsThePictureColumn) {
  Add(kBothSides);
  grid_->FillGrid(true);
  EXPECT_EQ(grid_->columnWidth(0), 16);
  grid_->setColumnWidth(1, 333);
  grid_->setColumnWidth(0, 40);
  grid_->FillGrid(false);
  EXPECT_EQ(grid_->columnWidth(1), 333);
  EXPECT_EQ(grid_->columnWidth(0), 16);
}

// AutoSizeColumn takes grid column numbers, so it starts at grid column 2, which is Qt column 1,
// the name column.
TEST_F(GridTest, FittingTakesTheWidestTextAndStaysWithinTheGrid) {
  const QFontMetrics metrics(grid_->font());
  Add({"kurz.txt", 1, At(2024, 1, 1)});
  Add({"ein/etwas/laengerer/pfad/datei.txt", 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  grid_->AutoSizeColumn(2, 4);
  const int exact = metrics.horizontalAdvance(QStringLiteral("ein/etwas/laengerer/pfad/datei.txt"));
  // The width of the text + 6 + margin; the sum of the characters' advances may add a pixel.
  EXPECT_GE(grid_->columnWidth(1), exact + 10);
  EXPECT_LE(grid_->columnWidth(1), exact + 12);

  // A name wider than the grid is bounded by the grid's width − 40.
  Add({std::string(300, 'W'), 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  grid_->AutoSizeColumn(2, 4);
  EXPECT_EQ(grid_->columnWidth(1), grid_->width() - 40);
}

// Fitting adds up the characters' advances instead of laying out each text: it may give a few
// pixels more than the laid-out width, never less, so a fitted column never cuts its text.
TEST(GridTextWidthTest, FittingWidthsNeverFallShortOfTheLaidOutText) {
  // TTextWidths is built once from a font and compared against Qt's own layout of each text in
  // that same font.
  const QFont font = QApplication::font();
  TTextWidths widths(font);
  const QFontMetricsF metrics(font);
  for (const QString& text :
       {QStringLiteral("index.html"), QStringLiteral("Größe über Łódź.txt"),
        QStringLiteral("AVAVAVAV Ty To.txt"), QStringLiteral("office ffi fl.pdf"),
        QStringLiteral("été.html"), QStringLiteral("日本語.txt"), QString()}) {
    SCOPED_TRACE(text.toStdString());
    // Rounded up, because a column is a whole number of pixels and must not be narrower than the
    // laid-out text.
    const int exact = static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
    EXPECT_GE(widths.Width(text), exact);
    // Kerning narrows pairs such as "AV" by up to about half a pixel each.
    EXPECT_LE(widths.Width(text), exact + 1 + text.size() / 2);
    // The std::string overload, fed the UTF-8 from toStdString, must give the same width as the
    // QString overload. The empty text must give 0 from both.
    EXPECT_EQ(widths.Width(text.toStdString()), widths.Width(text));
  }
}

// With no rows only the headings count. Column 0's empty heading therefore gets 0 + 10 = 10
// pixels, not the 16 that a fill gives it.
TEST_F(GridTest, WithoutRowsEveryColumnGetsItsHeadingWidthPlusTenFromCtrlKeypadPlus) {
  grid_->FillGrid(false);
  grid_->setFocus();
  // Ctrl with the keypad's plus is the fitting key. The same key without Ctrl is an action key;
  // see the key cases below.
  QTest::keyClick(grid_.get(), Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  const QFontMetrics metrics(grid_->horizontalHeader()->font());
  for (int column = 0; column < 8; ++column) {
    const QString heading = grid_->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(grid_->columnWidth(column), metrics.horizontalAdvance(heading) + 10) << column;
  }
}

// Column 7 is "Ergebnis". Only the text of the node passed in is measured, and the width changes
// only when that text needs more room.
TEST_F(GridTest, ResultColumnOnlyGrowsDuringARun) {
  Add({"a.txt", 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  grid_->setColumnWidth(7, 50);
  TFileNode& node = *grid_->NodeAt(0);

  node.ResultText = "OK";
  // "OK" fits in 50 pixels, so the width stays 50.
  grid_->FitResultColumn(node, 0);
  EXPECT_EQ(grid_->columnWidth(7), 50);

  node.ResultText = "Kann Datei nicht \u00F6ffnen: Zugriff verweigert (Fehler 13)";
  grid_->FitResultColumn(node, 0);
  // A longer text widens the column to its advance + 10.
  const int wide =
      grid_->fontMetrics().horizontalAdvance(QString::fromStdString(node.ResultText)) + 10;
  EXPECT_EQ(grid_->columnWidth(7), wide);

  // A short text afterwards does not narrow the column again.
  node.ResultText = "OK";
  grid_->FitResultColumn(node, 0);
  EXPECT_EQ(grid_->columnWidth(7), wide);
}

// --- Heading clicks ------------------------------------------------------------------------

// A second click turns the direction; rows that tie stay in ascending path order either way,
// and the heading's arrow shows the direction.
TEST_F(GridTest, SecondClickTurnsTheDirectionWhileTiesKeepPathOrder) {
  // Sizes: c 300, b2 100, a 200, b1 100. Ascending by local size gives b1, b2 (the tie in path
  // order), a, c. Descending gives c, a, b1, b2: the tie keeps path order here too.
  Add({"c", 300, At(2024, 1, 1)});
  Add({"b2", 100, At(2024, 1, 1)});
  Add({"a", 200, At(2024, 1, 1)});
  Add({"b1", 100, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QHeaderView* header = grid_->horizontalHeader();

  ClickHeading(4);  // "Größe lokal"
  // SortColumn holds the grid column with a sign: 4 after the first click and -4 after the turning
  // second click.
  EXPECT_EQ(grid_->SortColumn(), 4);
  EXPECT_EQ(list_.SortKey, skLocalSize);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b1", "b2", "a", "c"}));
  EXPECT_TRUE(header->isSortIndicatorShown());
  // The arrow sits on header section 3, which is grid column 4.
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

  ClickHeading(4);
  EXPECT_EQ(grid_->SortColumn(), -4);
  EXPECT_EQ(Order(), (std::vector<std::string>{"c", "a", "b1", "b2"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  test::Screenshot(grid_.get(), QStringLiteral("grid_sorted_descending"));

  ClickHeading(4);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b1", "b2", "a", "c"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

// Action order is faNoAction < faPump < faSuck. Highest first gives c (faSuck), then a and d
// (faPump, in path order), then b.
TEST_F(GridTest, ActionOrderKeepsEqualActionsInPathOrder) {
  Add({"a", 1, At(2024, 1, 1), 0, 0, false, faPump});
  Add({"b", 1, At(2024, 1, 1), 0, 0, false, faNoAction});
  Add({"c", 0, 0, 1, At(2024, 1, 1), true, faSuck});
  Add({"d", 1, At(2024, 1, 1), 0, 0, false, faPump});
  // As a comparison that proposed actions leaves it: highest action first.
  list_.SortKey = skAction;
  list_.SortDescending = true;
  list_.Sort();
  // With list_.SortDescending true, column 1 shows a descending arrow, so highest action first is
  // column 1's first direction.
  grid_->SetSortColumn(1);
  grid_->FillGrid(true);
  EXPECT_EQ(Order(), (std::vector<std::string>{"c", "a", "d", "b"}));
  EXPECT_EQ(grid_->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

  // The turning click gives SortColumn -1 and ascending order: b, a, d, c.
  ClickHeading(1);
  EXPECT_EQ(grid_->SortColumn(), -1);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b", "a", "d", "c"}));

  // Column 7 sorts by the same action key but starts ascending, so the order stays b, a, d, c and
  // SortDescending goes back to false.
  ClickHeading(7);  // "Aktion": the same key, yet another column
  EXPECT_EQ(grid_->SortColumn(), 7);
  EXPECT_FALSE(list_.SortDescending);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b", "a", "d", "c"}));
}

TEST_F(GridTest, HeadingClicksAreIgnoredWhileBusy) {
  Add({"b", 2, At(2024, 1, 1)});
  Add({"a", 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  // The lambda captures busy by reference, so switching it to false takes effect without
  // installing a new hook.
  bool busy = true;
  grid_->IsBusy = [&busy] { return busy; };
  ClickHeading(2);
  // SortColumn 0 means no column has been chosen yet, and the rows keep the order in which they
  // were added.
  EXPECT_EQ(grid_->SortColumn(), 0);
  EXPECT_EQ(Order(), (std::vector<std::string>{"b", "a"}));
  busy = false;
  ClickHeading(2);
  EXPECT_EQ(grid_->SortColumn(), 2);
  EXPECT_EQ(Order(), (std::vector<std::string>{"a", "b"}));
}

// Before the sort, rows 0 and 2 hold c and b. After sorting to a, b, c, the same files sit in rows
// 1 and 2 and are still selected.
TEST_F(GridTest, SortingKeepsTheSelectedFilesSelected) {
  Add({"c", 3, At(2024, 1, 1)});
  Add({"a", 1, At(2024, 1, 1)});
  Add({"b", 2, At(2024, 1, 1)});
  grid_->FillGrid(false);
  grid_->SetRowSelected(0, true);  // c
  grid_->SetRowSelected(2, true);  // b
  QSignalSpy changed(grid_.get(), &TFileGrid::SelectionChanged);
  // HeadingClick is called directly, without a mouse event on the header.
  grid_->HeadingClick(2);
  EXPECT_EQ(Order(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2}));
  EXPECT_GE(changed.count(), 1);
}

// --- Keys ----------------------------------------------------------------------------------

struct TKeyCase {
  // Used as the test name as it stands, so it must hold only letters, digits and '_'.
  const char* What;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  int Action;             // the ActionKey signal's action, -1 for none
  std::vector<int> Rows;  // selected rows afterwards; rows 1 and 2 of 4 are selected before
};

class GridKeyTest : public GridTest, public ::testing::WithParamInterface<TKeyCase> {};

// Four rows with rows 1 and 2 selected. Every key sends at most one ActionKey. Action keys leave
// the selection as it was, Escape empties it and Ctrl+A selects all four rows.
TEST_P(GridKeyTest, KeysActOnTheSelection) {
  const TKeyCase& c = GetParam();
  for (const char* name : {"a", "b", "c", "d"})
    Add({name, 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  grid_->setFocus();
  grid_->SetRowSelected(1, true);
  grid_->SetRowSelected(2, true);
  QSignalSpy actions(grid_.get(), &TFileGrid::ActionKey);

  QTest::keyClick(grid_.get(), c.Key, c.Modifiers);

  if (c.Action < 0) {
    EXPECT_EQ(actions.count(), 0);
  } else {
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions[0][0].value<TFileAction>(), static_cast<TFileAction>(c.Action));
  }
  EXPECT_EQ(grid_->SelectedRows(), c.Rows);
}

// Equals the selection each key case starts with, so a case expecting kBefore checks that its key
// leaves the selection alone.
const std::vector<int> kBefore = {1, 2};

INSTANTIATE_TEST_SUITE_P(
    Keys, GridKeyTest,
    ::testing::Values(
        TKeyCase{"Space", Qt::Key_Space, Qt::NoModifier, faNoAction, kBefore},
        TKeyCase{"KeypadPlus", Qt::Key_Plus, Qt::KeypadModifier, faPump, kBefore},
        TKeyCase{"KeypadMinus", Qt::Key_Minus, Qt::KeypadModifier, faSuck, kBefore},
        // Laptops have no keypad: the main keyboard's keys act alike; "+" needs Shift on many
        // layouts.
        TKeyCase{"MainPlus", Qt::Key_Plus, Qt::NoModifier, faPump, kBefore},
        TKeyCase{"ShiftMainPlus", Qt::Key_Plus, Qt::ShiftModifier, faPump, kBefore},
        TKeyCase{"MainMinus", Qt::Key_Minus, Qt::NoModifier, faSuck, kBefore},
        // With another modifier held they are no action keys.
        TKeyCase{"ShiftMinus", Qt::Key_Minus, Qt::ShiftModifier, -1, kBefore},
        TKeyCase{"AltPlus", Qt::Key_Plus, Qt::AltModifier, -1, kBefore},
        TKeyCase{"AltKeypadMinus", Qt::Key_Minus, Qt::AltModifier | Qt::KeypadModifier, -1,
                 kBefore},
        TKeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, -1, {}},
        TKeyCase{"CtrlA", Qt::Key_A, Qt::ControlModifier, -1, {0, 1, 2, 3}},
        TKeyCase{
            "CtrlShiftA", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, -1, {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.What); });

// The window's Escape shortcut must not fire while the grid has focus: the grid acts on Escape
// itself and clears the selection.
TEST_F(GridTest, ActionKeysWorkWhileAWindowShortcutUsesTheSameKey) {
  Add({"a", 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QWidget window;
  grid_->setParent(&window);
  // Owned by window and deleted with it.
  auto* shortcut = new QAction(&window);
  shortcut->setShortcut(QKeySequence(Qt::Key_Escape));
  window.addAction(shortcut);
  QSignalSpy fired(shortcut, &QAction::triggered);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  grid_->setFocus();
  grid_->SelectAllRows();
  QTest::keyClick(grid_.get(), Qt::Key_Escape);
  EXPECT_EQ(fired.count(), 0);
  EXPECT_EQ(grid_->SelectedRowCount(), 0);
  // Without this the local window would delete grid_ as its child when it goes out of scope, while
  // the unique_ptr still owns the grid.
  grid_->setParent(nullptr);
}

// --- Selection -----------------------------------------------------------------------------

TEST_F(GridTest, MouseSelectsWholeRowsAndEveryChangeIsSignalled) {
  // Each mouse step changes the selection once and sends SelectionChanged exactly once.
  for (const char* name : {"a", "b", "c", "d", "e"})
    Add({name, 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QSignalSpy changed(grid_.get(), &TFileGrid::SelectionChanged);
  QWidget* area = grid_->viewport();

  QTest::mouseClick(area, Qt::LeftButton, {}, RowCenter(1));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1}));
  EXPECT_EQ(changed.count(), 1);

  // Shift extends from row 1, where the last click put the cursor, to row 3.
  QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, RowCenter(3));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(changed.count(), 2);

  // Ctrl toggles a single row, so row 2 leaves and 1 and 3 stay.
  QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, RowCenter(2));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 3}));
  EXPECT_EQ(changed.count(), 3);

  QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, RowCenter(4));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(grid_->SelectedRowCount(), 3);

  // A plain click on a selected row leaves that row alone selected.
  QTest::mouseClick(area, Qt::LeftButton, {}, RowCenter(3));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{3}));

  // Shift and the arrow keys extend from the row with the cursor.
  QTest::keyClick(grid_.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{3, 4}));
  QTest::keyClick(grid_.get(), Qt::Key_Up);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{3}));
}

// Presses at one row, drags to another with the button held, and releases there.
void Drag(QWidget* area, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
  // The move event carries LeftButton in its held-buttons state with Qt::NoButton as the button
  // that caused it, so the view treats it as a drag with the button down.
  QTest::mousePress(area, Qt::LeftButton, modifiers, from);
  QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   modifiers);
  QCoreApplication::sendEvent(area, &move);
  QTest::mouseRelease(area, Qt::LeftButton, modifiers, to);
}

// Drag from 1 to 3 selects 1, 2 and 3. Ctrl-drag from the selected row 2 to 3 removes 2 and 3.
// Ctrl-drag from the unselected row 4 to 5 adds 4 and 5.
TEST_F(GridTest, DraggingSelectsTheRowsPassedAndWithCtrlGivesThemTheNewState) {
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    Add({name, 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QWidget* area = grid_->viewport();
  Drag(area, RowCenter(1), RowCenter(3), Qt::NoModifier);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 2, 3}));
  // Starting on a selected row, Ctrl and dragging takes the rows out of the selection.
  Drag(area, RowCenter(2), RowCenter(3), Qt::ControlModifier);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1}));
  // Starting on an unselected row, it adds them.
  Drag(area, RowCenter(4), RowCenter(5), Qt::ControlModifier);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{1, 4, 5}));
}

TEST_F(GridTest, ARightClickOnASelectedRowKeepsTheSelectionForThePopupMenu) {
  for (const char* name : {"a", "b", "c", "d"})
    Add({name, 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  // With this policy the grid sends customContextMenuRequested instead of showing a menu, so the
  // spy can see the request.
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  QSignalSpy menu(grid_.get(), &QWidget::customContextMenuRequested);
  grid_->SetRowSelected(0, true);
  grid_->SetRowSelected(2, true);

  QTest::mouseClick(grid_->viewport(), Qt::RightButton, {}, RowCenter(2));
  // The simulated mouse click alone brings no context-menu event, so it is sent here as a
  // right-click would deliver it.
  QContextMenuEvent request(QContextMenuEvent::Mouse, RowCenter(2),
                            grid_->viewport()->mapToGlobal(RowCenter(2)));
  QCoreApplication::sendEvent(grid_->viewport(), &request);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 2}));
  ASSERT_EQ(menu.count(), 1);
  // The position arrives in viewport coordinates, the same point that was clicked.
  EXPECT_EQ(menu[0][0].toPoint(), RowCenter(2));

  // On a row outside the selection the click chooses that row.
  QTest::mouseClick(grid_->viewport(), Qt::RightButton, {}, RowCenter(3));
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{3}));
}

TEST_F(GridTest, RowByRowChangesOfTheProgramAreSignalledOnce) {
  // A thousand rows, so that per-row signals would show up as a count far above one.
  for (int i = 0; i < 1000; ++i)
    Add({"f" + std::to_string(i), 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QSignalSpy changed(grid_.get(), &TFileGrid::SelectionChanged);

  for (int row = 0; row < 1000; row += 2)
    grid_->SetRowSelected(row, true);
  // The rows are selected at once; the signal follows when the event loop runs.
  EXPECT_EQ(grid_->SelectedRowCount(), 500);
  EXPECT_EQ(grid_->SelectedRows()[1], 2);
  // wait returns as soon as the one deferred signal arrives, or after 1000 ms at most.
  // processEvents then gives any second queued signal a chance to arrive before the count is
  // checked.
  EXPECT_TRUE(changed.wait(1000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 1);

  // Inside an update bracket the signal comes at its end, once.
  grid_->BeginSelectionUpdate();
  grid_->SetRowSelected(1, true);
  grid_->DeselectAllRows();
  grid_->SetRowSelected(3, true);
  EXPECT_EQ(changed.count(), 1);
  grid_->EndSelectionUpdate();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{3}));

  // A row that already has the wanted state is no change.
  grid_->SetRowSelected(3, true);
  // Row 5000 lies outside the 1000 rows and counts as no change, like re-selecting row 3.
  grid_->SetRowSelected(5000, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(GridTest, AllAndNoneAndTheFillAreSignalled) {
  Add({"a", 1, At(2024, 1, 1)});
  Add({"b", 1, At(2024, 1, 1)});
  grid_->FillGrid(false);
  QSignalSpy changed(grid_.get(), &TFileGrid::SelectionChanged);
  grid_->SelectAllRows();
  EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{0, 1}));
  EXPECT_EQ(changed.count(), 1);
  // All rows are already selected, so the second call is no change.
  grid_->SelectAllRows();
  EXPECT_EQ(changed.count(), 1);
  // A fill binds the rows anew; the selection goes and that is a change too.
  grid_->FillGrid(false);
  EXPECT_EQ(grid_->SelectedRowCount(), 0);
  EXPECT_EQ(changed.count(), 2);
  grid_->SelectAllRows();
  // SelectAllRows is the third change and ClearGrid, which drops the selection with the rows, the
  // fourth.
  grid_->ClearGrid();
  EXPECT_EQ(changed.count(), 4);
  EXPECT_TRUE(grid_->SelectedRows().empty());
}

// --- Opening a file ------------------------------------------------------------------------

TEST_F(GridTest, DoubleClickOpensOnlyALocalFileWithContent) {
  // The space in the root and in the file name checks that the path reaches the opener unbroken.
  list_.LocalRoot = "/home/nutzer/web seite/";
  Add({"bilder/mit leerzeichen.jpg", 2048, At(2024, 1, 1)});
  Add({"leer.txt", 0, At(2024, 1, 1)});
  Add({"nur/remote.txt", 0, 0, 99, At(2024, 1, 1)});
  grid_->FillGrid(false);
  std::vector<QUrl> opened;
  std::vector<QStringList> started;
  bool open_works = true;
  // Opener's hooks stand in for the desktop. OpenUrl's result decides whether the editor is
  // started afterwards.
  grid_->Opener.OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return open_works;
  };
  grid_->Opener.Start = [&](const QString& program, const QStringList& arguments) {
    started.push_back(QStringList{program} + arguments);
    return true;
  };

  // Row 1 is an empty local file and row 2 exists only on the server. A double click selects each
  // of them but opens nothing.
  for (int row : {1, 2}) {
    DoubleClick(row);
    EXPECT_EQ(grid_->SelectedRows(), (std::vector<int>{row}));
  }
  EXPECT_TRUE(opened.empty());

  DoubleClick(0);
  ASSERT_EQ(opened.size(), 1u);
  // The URL is LocalRoot followed by the node's path, with the spaces kept in the local file name.
  EXPECT_EQ(opened[0].toLocalFile(),
            QStringLiteral("/home/nutzer/web seite/bilder/mit leerzeichen.jpg"));
  EXPECT_TRUE(started.empty());

  // When the desktop cannot open it, the editor gets the whole path as one argument.
  open_works = false;
  // An empty VISUAL is passed over in favour of EDITOR, whose text is split at spaces into program
  // and arguments.
  qputenv("VISUAL", "");
  qputenv("EDITOR", "mousepad --new-window");
  grid_->OpenSelectedFile();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (QStringList{"mousepad", "--new-window",
                                     "/home/nutzer/web seite/bilder/mit leerzeichen.jpg"}));
}

TEST(GridEditorTest, VisualThenEditorThenXdgOpen) {
  qputenv("VISUAL", "gvim -f");
  qputenv("EDITOR", "nano");
  // VISUAL wins over EDITOR, and the path stays one argument despite its space.
  EXPECT_EQ(EditorCommand("/a b"), (QStringList{"gvim", "-f", "/a b"}));
  qunsetenv("VISUAL");
  EXPECT_EQ(EditorCommand("/a b"), (QStringList{"nano", "/a b"}));
  qputenv("EDITOR", "  ");
  // An EDITOR made only of spaces counts as unset, and xdg-open is used.
  EXPECT_EQ(EditorCommand("/a b"), (QStringList{"xdg-open", "/a b"}));
  qunsetenv("EDITOR");
  // The path is a single list element; its ';' and '~' reach the program as plain text.
  EXPECT_EQ(EditorCommand("/x;rm -rf ~"), (QStringList{"xdg-open", "/x;rm -rf ~"}));
}

}  // namespace
}  // namespace quillmar
