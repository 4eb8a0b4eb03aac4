// Hidden rows: real and displayed numbers, hiding and showing rows with their cells and heights.
#include "RowsFixture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace grid;
using namespace rowtest;

TEST(HiddenRows, HidingMapsRealAndDisplayedRowsAndIsIdempotent)
{
    auto g = makeGrid();
    g->HideRows(3, 5);
    EXPECT_EQ(g->RowCount(), 7);
    EXPECT_EQ(g->NumHiddenRows(), 3);
    EXPECT_EQ(g->DisplRowIndex(6), 3);
    EXPECT_EQ(g->RealRowIndex(3), 6);
    EXPECT_EQ(g->RealRowIndex(2), 2);
    EXPECT_TRUE(g->IsHiddenRow(4));
    EXPECT_FALSE(g->IsHiddenRow(6));
    EXPECT_EQ(column(*g), names({0, 1, 2, 6, 7, 8, 9}));

    g->HideRows(3, 5);
    EXPECT_EQ(g->RowCount(), 7);
    EXPECT_EQ(g->NumHiddenRows(), 3);
    EXPECT_EQ(column(*g), names({0, 1, 2, 6, 7, 8, 9}));
}

TEST(HiddenRows, ShowingGivesBackTheSameCellObjectsAndHeights)
{
    auto g = makeGrid();
    TCellProperties* props = g->CellPropertiesOrNull(0, 3);
    ASSERT_NE(props, nullptr);
    g->HideRows(3, 5);
    EXPECT_EQ(g->HiddenRows()[0].Object(0), props);
    EXPECT_EQ(g->HiddenRows()[1].Height, 30);
    EXPECT_EQ(g->HiddenRows()[0].Items().value(0), "r3");
    g->UnHideRows(3, 5);
    EXPECT_EQ(g->NumHiddenRows(), 0);
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g->CellPropertiesOrNull(0, 3), props);
    EXPECT_EQ(g->CellPropertiesOrNull(0, 3)->BrushColor(), 0x00FF00u);
    EXPECT_EQ(g->RowHeights(4), 30);
    EXPECT_EQ(g->RowHeights(5), g->DefaultRowHeight());
}

TEST(HiddenRows, ARowListAndRowsAtTheEndComeBackInOrder)
{
    auto g = makeGrid();
    g->HideRowList({8, 1, 4, 9, 4});
    EXPECT_EQ(column(*g), names({0, 2, 3, 5, 6, 7}));
    EXPECT_EQ(g->DisplRowIndex(8), 6);
    EXPECT_EQ(g->RealRowIndex(5), 7);
    g->UnHideRowsAll();
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g->RowHeights(4), 30);
}

TEST(HiddenRows, PartlyHiddenRangesLoseAndDoubleNothing)
{
    auto g = makeGrid();
    g->HideRows(4, 4);
    g->HideRows(3, 6);   // 3, 5 and 6 each leave their own place
    EXPECT_EQ(column(*g), names({0, 1, 2, 7, 8, 9}));
    ASSERT_EQ(g->NumHiddenRows(), 4);
    QStringList stored;
    for (const TGridItem& item : g->HiddenRows())
        stored << item.Items().value(0);
    EXPECT_EQ(stored, names({3, 4, 5, 6}));

    // FromReal 2 is displayed; the stored rows of the range still come back at their places.
    g->UnHideRows(2, 4);
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 7, 8, 9}));
    g->HideRows(8, 8);
    g->UnHideRows(0, 9);   // several runs at once
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(HiddenRows, HiddenRowObjectsAreFreedWithTheGrid)
{
    // Cell properties that count their own end: those of hidden rows go with the grid as well as
    // those of shown rows, each once.
    static int freed = 0;
    struct Counted : grid::TCellProperties {
        using TCellProperties::TCellProperties;
        ~Counted() override { ++freed; }
    };
    freed = 0;
    auto g = makeGrid();
    for (const int row : {1, 4, 5, 8})
        g->SetCellProperties(1, row, new Counted(g.get(), 1, row));
    g->HideRows(3, 6);
    ASSERT_EQ(g->NumHiddenRows(), 4);
    EXPECT_EQ(freed, 0);
    g.reset();
    EXPECT_EQ(freed, 4);
}

TEST(HiddenRows, TheColumnMapIsTheIdentity)
{
    auto g = makeGrid();
    EXPECT_FALSE(g->IsHiddenColumn(600));
    EXPECT_FALSE(g->IsHiddenColumn(2));
    EXPECT_EQ(g->NumHiddenColumns(), 0);
    EXPECT_EQ(g->RealColIndex(2), 2);
    EXPECT_EQ(g->DisplColIndex(700), 700);
}

namespace {

// 5 x 8, cells "c<col><row>", rows 2..4 of columns 2..3 merged with the text "MERGED".
std::unique_ptr<TZedEzeravIvur> mergedGrid()
{
    auto g = std::make_unique<TZedEzeravIvur>();
    g->SetColCount(5);
    g->SetRowCount(8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 5; ++c)
            g->SetCells(c, r, QStringLiteral("c%1%2").arg(c).arg(r));
    g->MergeCells(2, 2, 2, 3);
    g->SetCellText(2, 2, QStringLiteral("MERGED"));
    return g;
}

} // namespace

TEST(HiddenRows, AMergedRangeShowsFromItsFirstShownRowAndKeepsEveryEdit)
{
    // However its rows are hidden, the range shows its text on every shown row, an edit there is
    // the range's, and showing the rows again gives back the range with the edit and, once it is
    // split, every cell its own text.
    struct Case {
        const char* name;
        std::function<void(TZedEzeravIvur&)> hide;
        std::function<void(TZedEzeravIvur&)> show;
        int shownRows;   // rows of the range left on screen
    };
    const std::vector<Case> cases = {
        {"base row", [](TZedEzeravIvur& g) { g.HideRows(2, 2); }, [](TZedEzeravIvur& g) { g.UnHideRowsAll(); }, 2},
        {"middle row", [](TZedEzeravIvur& g) { g.HideRows(3, 3); }, [](TZedEzeravIvur& g) { g.UnHideRows(3, 3); }, 2},
        {"last rows and more", [](TZedEzeravIvur& g) { g.HideRowList({3, 4, 6}); },
         [](TZedEzeravIvur& g) { g.UnHideRowsAll(); }, 1},
        {"base and middle row", [](TZedEzeravIvur& g) { g.HideRows(1, 3); },
         [](TZedEzeravIvur& g) { g.UnHideRows(1, 3); }, 1},
        {"filter", [](TZedEzeravIvur& g) {
             TFilterData& f = g.Filter().Add();
             f.Column = 0;
             f.Condition = QStringLiteral("!c02");
             g.SetFilterActive(true);
         }, [](TZedEzeravIvur& g) { g.SetFilterActive(false); }, 2},
        {"contracted node", [](TZedEzeravIvur& g) {
             g.AddNode(1, 2);
             g.ContractNode(1);
         }, [](TZedEzeravIvur& g) { g.ExpandNode(1); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = mergedGrid();
        c.hide(*g);
        const int first = g->DisplRowIndex(2);   // the range's first shown row
        EXPECT_EQ(shownColumn(*g, 2).count("MERGED"), c.shownRows);
        EXPECT_EQ(shownColumn(*g, 3).count("MERGED"), c.shownRows);
        EXPECT_EQ(g->BaseCell(3, first + c.shownRows - 1), QPoint(2, first));
        g->SetCellText(3, first + c.shownRows - 1, QStringLiteral("EDIT"));
        EXPECT_EQ(shownColumn(*g, 2).count("EDIT"), c.shownRows);
        c.show(*g);
        ASSERT_EQ(g->RowCount(), 8);
        EXPECT_EQ(shownColumn(*g, 2), QStringList({"c20", "c21", "EDIT", "EDIT", "EDIT", "c25", "c26", "c27"}));
        EXPECT_EQ(g->BaseCell(3, 4), QPoint(2, 2));
        g->SplitCells(3, 4);
        EXPECT_EQ(shownColumn(*g, 2), QStringList({"c20", "c21", "EDIT", "c23", "c24", "c25", "c26", "c27"}));
        EXPECT_EQ(shownColumn(*g, 3), QStringList({"c30", "c31", "c32", "c33", "c34", "c35", "c36", "c37"}));
    }
}

TEST(HiddenRows, HiddenBaseCellsReadAndSplitAsTheirOwn)
{
    auto g = mergedGrid();
    g->HideRows(2, 2);
    // The real rows read as they are stored, whichever cell stands in for the hidden base.
    EXPECT_EQ(g->GetCellOfRealRow(2, 2), "MERGED");
    EXPECT_EQ(g->GetCellOfRealRow(2, 3), "c23");
    // Split while hidden: the shown cells show their own texts at once, the base keeps the text.
    g->SplitCells(2, 2);
    EXPECT_EQ(shownColumn(*g, 2), QStringList({"c20", "c21", "c23", "c24", "c25", "c26", "c27"}));
    g->UnHideRowsAll();
    EXPECT_EQ(shownColumn(*g, 2), QStringList({"c20", "c21", "MERGED", "c23", "c24", "c25", "c26", "c27"}));
    EXPECT_FALSE(g->IsMergedCell(2, 3));

    // Clearing the cell that stands in clears its own text, not the range's.
    g = mergedGrid();
    g->HideRows(2, 2);
    g->ClearRect(2, 2, 2, 2);
    g->UnHideRowsAll();
    EXPECT_EQ(shownColumn(*g, 2), QStringList({"c20", "c21", "MERGED", "", "c24", "c25", "c26", "c27"}));
}

TEST(HiddenRows, ColumnAndRowCountChangesReachTheHiddenRows)
{
    // The same operations on a grid with hidden rows and on one without give the same rows once
    // everything is shown.
    struct Case {
        const char* name;
        std::function<void(TZedEzeravIvur&)> op;
        int hideFrom = 3, hideTo = 5;
    };
    const std::vector<Case> cases = {
        {"insert columns", [](TZedEzeravIvur& g) { g.InsertCols(1, 2); }},
        {"remove columns", [](TZedEzeravIvur& g) { g.RemoveCols(1, 2); }},
        {"move a column", [](TZedEzeravIvur& g) { g.MoveColumnData(1, 3); }},
        {"fewer columns, then more", [](TZedEzeravIvur& g) {
             g.SetColCount(2);
             g.SetColCount(5);
         }},
        {"move a row past the range", [](TZedEzeravIvur& g) { g.MoveRowData(1, 4); }, 6, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = mergedGrid();
        auto hidden = mergedGrid();
        c.op(*plain);
        hidden->HideRows(c.hideFrom, c.hideTo);
        c.op(*hidden);
        hidden->UnHideRowsAll();
        ASSERT_EQ(hidden->RowCount(), plain->RowCount());
        for (int r = 0; r < plain->RowCount(); ++r)
            for (int col = 0; col < plain->ColCount(); ++col) {
                EXPECT_EQ(hidden->DisplayText(col, r), plain->DisplayText(col, r)) << col << "," << r;
                EXPECT_EQ(hidden->BaseCell(col, r), plain->BaseCell(col, r)) << col << "," << r;
            }
    }

    // Rows cut off the end: hidden rows after them move up with the rest.
    auto g = makeGrid();
    g->HideRows(8, 9);
    g->SetRowCount(5);   // real rows 5..7 go
    EXPECT_EQ(g->NumHiddenRows(), 2);
    g->UnHideRowsAll();
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 8, 9}));
}
