// Column statistics, automatic sizing, rotated text placement, row swaps and row colours.
#include "RowsFixture.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace grid;
using namespace rowtest;

namespace {
std::unique_ptr<TZedEzeravIvur> numbers(const QStringList& values)
{
    // As in the sort tests: row 0 fixed, the values in column 1 from row 1 on.
    auto g = makeGrid(int(values.size()) + 1, 3);
    for (int i = 0; i < values.size(); ++i)
        g->SetCells(1, i + 1, values[i]);
    return g;
}
} // namespace

TEST(Stats, SumAverageMinimumAndMaximum)
{
    auto g = numbers({"1", "2", "x", "5"});
    EXPECT_DOUBLE_EQ(double(g->ColumnSum(1, 1, 4)), 8.0);
    // The sum 8 over four rows gives 2, so the row with "x" adds nothing to the sum but is still
    // counted in the average.
    EXPECT_DOUBLE_EQ(double(g->ColumnAvg(1, 1, 4)), 2.0);
    EXPECT_DOUBLE_EQ(double(g->ColumnMin(1, 1, 4)), 1.0);
    EXPECT_DOUBLE_EQ(double(g->ColumnMax(1, 1, 4)), 5.0);
    try {
        // Over rows 1..4 the "x" was skipped, but a range whose first row is "x" throws.
        g->ColumnMin(1, 3, 4);
        FAIL();
    } catch (const EZodUvuzError& e) {
        EXPECT_STREQ(e.what(), "Cell does not contain a float value");
    }
    auto money = numbers({"(1,200.50)", "$10", "-", ""});
    // Parentheses give -1200.50, "$10" gives 10, and "-" and "" add nothing: -1190.5.
    EXPECT_DOUBLE_EQ(double(money->ColumnSum(1, 1, 4)), -1190.5);

    // Hidden rows count when the range reaches beyond the displayed rows.
    g->HideRows(2, 2);
    // With row 2 hidden, three rows are shown: rows 1..3 are the shown rows 1, x, 5, summing to 6,
    // while 1..4 goes past them and takes real rows 1, 2, x, 5.
    EXPECT_DOUBLE_EQ(double(g->ColumnSum(1, 1, 3)), 6.0);
    EXPECT_DOUBLE_EQ(double(g->ColumnSum(1, 1, 4)), 8.0);
}

TEST(Stats, AGroupedAverageLeavesHeaderAndSummaryRowsOut)
{
    auto g = makeGrid(5, 4);
    const QStringList keys = {"A", "A", "B", "B"};
    const QStringList values = {"1", "3", "5", "7"};
    for (int i = 0; i < 4; ++i) {
        g->SetCells(2, i + 1, keys[i]);
        g->SetCells(3, i + 1, values[i]);
    }
    g->Grouping()->Summary = true;
    g->Group(2);   // header A, 1, 3, summary, header B, 5, 7, summary; the values now in column 2
    ASSERT_EQ(g->RowCount(), 9);
    // Rows 1..8 are header, 1, 3, summary, header, 5, 7, summary: 16 over the four value rows
    // gives 4; rows 1..4 give 4 over two, so 2.
    EXPECT_DOUBLE_EQ(double(g->ColumnAvg(2, 1, 8)), 4.0);
    EXPECT_DOUBLE_EQ(double(g->ColumnAvg(2, 1, 4)), 2.0);
}

TEST(Stats, GroupHeadersNeitherStartNorEndTheMinimumAndMaximum)
{
    auto g = makeGrid(5, 4);
    const QStringList keys = {"A", "A", "B", "B"};
    const QStringList values = {"1", "2", "30", "40"};
    for (int i = 0; i < 4; ++i) {
        g->SetCells(2, i + 1, keys[i]);
        g->SetCells(3, i + 1, values[i]);
    }
    g->SortSettings()->AutoSortForGrouping = false;
    g->Group(2);   // header A, 1, 2, header B, 30, 40; the values now in column 2
    ASSERT_EQ(g->RowCount(), 7);
    EXPECT_DOUBLE_EQ(double(g->ColumnMin(2, 1, 6)), 1.0);
    // Rows 4..6 start at group B's header yet give 40 and 30, so the header is skipped, not taken
    // as a value.
    EXPECT_DOUBLE_EQ(double(g->ColumnMax(2, 4, 6)), 40.0);
    EXPECT_DOUBLE_EQ(double(g->ColumnMin(2, 4, 6)), 30.0);
    // The same in real numbering with the first group contracted.
    g->ContractNode(1);
    EXPECT_DOUBLE_EQ(double(g->ColumnMin(2, 1, 6)), 1.0);
    // Rows 2 and 3 are now hidden but still counted: 1 + 2 + 30 + 40 = 73.
    EXPECT_DOUBLE_EQ(double(g->ColumnSum(2, 1, 6)), 73.0);
}

TEST(Stats, AutoSizeGrowsOnlyWhenAskedAndKeepsTheMinimum)
{
    auto g = makeGrid(3, 3);
    g->SetCells(1, 1, "a rather long text in the cell");
    g->SetColWidths(1, 500);
    g->AutoSizeColumn(1, true);
    // Asked only to grow, a column already wider than its text stays at 500.
    EXPECT_EQ(g->ColWidths(1), 500);
    g->AutoSizeColumn(1, false);
    const int fitted = g->ColWidths(1);
    const int text = QFontMetrics(g->font()).horizontalAdvance("a rather long text in the cell");
    EXPECT_GE(fitted, text);
    // Fitted to the text: at least its width, with less than 20 pixels over.
    EXPECT_LT(fitted, text + 20);

    g->SetColWidths(2, 50);   // column 2 is empty: the minimum of 10 holds
    g->AutoSizeColumn(2, false);
    EXPECT_EQ(g->ColWidths(2), 10);

    int asked = -1;
    g->OnUpdateColumnSize = [&](QObject*, int col, int& width) {
        asked = col;
        width += 1;
    };
    g->AutoSizeColumns(false, 10);
    // The hook was asked last for column 2; the fixed column 0 is not passed to it.
    EXPECT_EQ(asked, 2);
    // The hook adds 1 to the fitted width, then the extra 10 passed to AutoSizeColumns is added.
    EXPECT_EQ(g->ColWidths(1), fitted + 1 + 10);
    EXPECT_EQ(g->ColWidths(2), 10 + 10);   // the hook's 7 is raised to the minimum
    EXPECT_EQ(g->ColWidths(0), g->DefaultColWidth());   // fixed column left alone
}

TEST(Stats, RowLinesAndRotatedTextStart)
{
    auto g = makeGrid(3, 3);
    const int h = QFontMetrics(g->font()).boundingRect("gh").height();
    g->SetRowLines(1, 3, 4);
    // Three lines of h plus an eighth of h each, plus 4, but never below the default height; with
    // h = 16 that is 4 + 3 * 18 = 58.
    EXPECT_EQ(g->RowHeights(1), std::max(4 + 3 * (h + h / 8), g->DefaultRowHeight()));
    // Cells count their lines at CR LF, LF and CR alike.
    g->Multilinecells = true;
    for (const char* text : {"a\rb\rc", "a\nb\nc", "a\r\nb\r\nc"}) {
        g->SetCells(2, 2, text);
        EXPECT_EQ(g->MaxLinesInRow(2), 3);
    }

    QRect r(10, 20, 100, 80);
    g->RotatedTextStart(r, 90, vtaTop, taLeftJustify, "Rotated");
    const int w = QFontMetrics(g->font()).horizontalAdvance("Rotated");
    // At 90 degrees the text runs upward, so its start is a text width below the top, inside a
    // margin of 2: (10 + 2, 20 + 2 + w).
    EXPECT_EQ(r.topLeft(), QPoint(12, 22 + w));
    QRect flat(10, 20, 100, 80);
    g->RotatedTextStart(flat, 0, vtaBottom, taRightJustify, "Rotated");
    // Flat text at the bottom right starts a text width and a line height in from the far edges,
    // with the margin of 2: x = 10 + 100 - 2 - w, y = 20 + 80 - 2 - height.
    EXPECT_EQ(flat.topLeft(), QPoint(108 - w, 98 - QFontMetrics(g->font()).height()));
}

TEST(Stats, SwappingTwiceRestoresRowsAndTheirOrderBeforeSorting)
{
    auto g = makeGrid(6, 3);
    g->SortSettings()->Column = 0;
    g->SortByColumn();   // fills the order before sorting
    const QStringList before = column(*g);
    const int swaps = g->SwapCount();
    g->SwapRows(1, 4);
    EXPECT_EQ(g->Cells(0, 1), "r4");
    // The height of 30 set on row 4 went with r4 to row 1.
    EXPECT_EQ(g->RowHeights(1), 30);
    // The order kept from before sorting is swapped too: item 1 now names row 4.
    EXPECT_EQ(g->UnsortedRows().Items(1), 4);
    g->SwapRows(1, 4);
    EXPECT_EQ(column(*g), before);
    EXPECT_EQ(g->UnsortedRows().Items(1), 1);
    // Each swap counts, so two swaps add 2.
    EXPECT_EQ(g->SwapCount(), swaps + 2);
}

TEST(Stats, RowColorNoneClearsColoursButKeepsMergesAndMarks)
{
    auto g = makeGrid(4, 4);
    g->MergeCells(1, 2, 2, 1);
    g->SetRowColor(2, 0x00FFFF);
    g->SetRowFontColor(2, 0x0000FF);
    g->GetCellProperties(3, 2)->ReadOnly = true;
    EXPECT_EQ(g->CellColor(2, 2), TColor(0x00FFFF));
    g->SetRowColor(2, gfx::clNone);
    // clNone clears the fill of the whole merged range, not only the cell passed, and the font
    // colour too.
    EXPECT_EQ(g->CellColor(1, 2), gfx::clNone);
    EXPECT_EQ(g->CellPropertiesOrNull(1, 2)->FontColor, gfx::clNone);
    EXPECT_TRUE(g->IsMergedCell(2, 2));
    EXPECT_EQ(g->BaseCell(2, 2), QPoint(1, 2));
    // The merge and the read-only mark set on cell (3, 2) survive the clearing.
    EXPECT_TRUE(g->ReadOnly(3, 2));
}
