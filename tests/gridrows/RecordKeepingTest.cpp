// Every record keeps its own texts through row exchanges and moves over hidden rows and merged
// ranges, through rows inserted into a grouped grid, and the header row stays fixed when more
// fixed rows are asked for than a filter shows.
#include "grid/ZodUvuz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

using namespace grid;

namespace {

// Columns: the node column, ID, Name, Gruppe, Wert, Ort; five records under one header row.
std::unique_ptr<TZedEzeravIvur> records5()
{
    auto g = std::make_unique<TZedEzeravIvur>();
    g->SetColCount(6);
    g->SetRowCount(6);
    g->SortSettings()->AutoSortForGrouping = false;
    const QStringList rows[] = {{"ID", "Name", "Gruppe", "Wert", "Ort"},   {"id1", "Meier", "A", "1", "Köln"},
                                {"id2", "Huber", "A", "2", "Bonn"},        {"id3", "Schulz", "B", "3", "Kiel"},
                                {"id4", "Wagner", "B", "4", "Ulm"},        {"id5", "Becker", "C", "5", "Hof"}};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            g->SetCells(c + 1, r, rows[r][c]);
    return g;
}

// Gives every view back (filter off, everything shown, no grouping, no merges) and reads the
// records by their ID: "Name|Gruppe|Wert|Ort", found wherever the row went.
std::map<QString, QString> byId(TZedEzeravIvur& g)
{
    g.SetFilterActive(false);
    g.ExpandAll();
    g.UnGroup();
    g.UnHideRowsAll();
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 1; c < g.ColCount(); ++c)
            if (g.IsMergedCell(c, r))
                g.SplitCells(g.BaseCell(c, r).x(), g.BaseCell(c, r).y());
    std::map<QString, QString> out;
    int id = -1;   // the ID column, found by its title (rows may have come in above the header)
    for (int r = 0; r < std::min(3, g.RowCount()); ++r)
        for (int c = 1; c < g.ColCount(); ++c)
            if (g.Cells(c, r) == "ID")
                id = c;
    EXPECT_GE(id, 0) << "the header row lost its ID title";
    for (int r = 0; id >= 0 && r < g.RowCount(); ++r) {
        const QString key = g.Cells(id, r);
        if (key.isEmpty())
            continue;
        QStringList cells;
        for (int c = id + 1; c < g.ColCount(); ++c)
            cells << g.Cells(c, r);
        EXPECT_EQ(out.count(key), 0u) << "two rows hold " << key.toStdString();
        out[key] = cells.join('|');
    }
    return out;
}

const std::map<QString, QString>& original()
{
    static const std::map<QString, QString> m = {{"ID", "Name|Gruppe|Wert|Ort"}, {"id1", "Meier|A|1|Köln"},
                                                 {"id2", "Huber|A|2|Bonn"},      {"id3", "Schulz|B|3|Kiel"},
                                                 {"id4", "Wagner|B|4|Ulm"},      {"id5", "Becker|C|5|Hof"}};
    return m;
}

struct Case {
    const char* what;
    std::function<void(TZedEzeravIvur&)> op;
};

void expectRecordsKept(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = records5();
        c.op(*g);
        EXPECT_EQ(byId(*g), original());
    }
}

} // namespace

TEST(RecordKeeping, ExchangesAndMovesOverHiddenRowsAndMergedRanges)
{
    // The ranges cover Gruppe..Wert of two records; the range's first row is hidden, so the row
    // shown in its place stands in for it.
    expectRecordsKept({
        {"SwapRows with the range's hidden first row",
         [](TZedEzeravIvur& g) { g.MergeCells(3, 4, 2, 2); g.HideRows(4, 4); g.SwapRows(4, 2); }},
        {"SwapRows with the range's rows shown",
         [](TZedEzeravIvur& g) { g.MergeCells(3, 3, 2, 2); g.SwapRows(4, 1); }},
        {"SwapRows of a row above the hidden one",
         [](TZedEzeravIvur& g) { g.MergeCells(3, 3, 2, 2); g.HideRows(3, 3); g.SwapRows(3, 1); }},
        {"MoveRowData of the stand-in row",
         [](TZedEzeravIvur& g) { g.MergeCells(3, 4, 2, 2); g.HideRows(4, 4); g.MoveRowData(4, 1); }},
        {"MoveRowData onto the stand-in row",
         [](TZedEzeravIvur& g) { g.MergeCells(3, 4, 2, 2); g.HideRows(4, 4); g.MoveRowData(1, 4); }},
        {"SwapRows twice over a range hidden from below",
         [](TZedEzeravIvur& g) { g.MergeCells(2, 1, 3, 2); g.HideRows(2, 2); g.SwapRows(1, 3); g.SwapRows(3, 4); }},
    });
}

TEST(RecordKeeping, RowsInsertedIntoAGroupedGrid)
{
    expectRecordsKept({
        {"under a sub-group header", [](TZedEzeravIvur& g) { g.Group(3); g.SubGroup(2); g.InsertRows(3, 1); }},
        {"inside a sub-group by Wert", [](TZedEzeravIvur& g) { g.Group(3); g.SubGroup(4); g.InsertRows(4, 2); }},
        {"between two fixed rows", [](TZedEzeravIvur& g) { g.SetFixedRows(2); g.Group(2); g.InsertRows(1, 1); }},
        {"before the header row", [](TZedEzeravIvur& g) { g.Group(2); g.InsertRows(0, 1); }},
        {"a fixed row exchanged with an inserted one",
         [](TZedEzeravIvur& g) { g.SetFixedRows(2); g.Group(2); g.InsertRows(2, 1); g.SwapRows(1, 2); }},
        {"the fixed rows moved", [](TZedEzeravIvur& g) { g.SetFixedRows(2); g.Group(2); g.MoveRowData(1, 0); g.InsertRows(1, 1); }},
        {"contracted afterwards and moved",
         [](TZedEzeravIvur& g) {
             g.Group(4);
             g.AddRowAtEnd();
             g.InsertRows(4, 1);
             g.ContractAll();
             g.MoveRowData(7, 3);
         }},
        {"after a contracted group", [](TZedEzeravIvur& g) { g.Group(3); g.ContractAll(); g.InsertRows(2, 1); g.ExpandAll(); g.ContractAll(); g.MoveRowData(3, 1); }},
    });
}

TEST(RecordKeeping, AnInsertedRowJoinsTheGroupItLandsIn)
{
    auto g = records5();
    g->Group(3);   // A: Meier, Huber; B: Schulz, Wagner; C: Becker
    g->SubGroup(2);
    // Row 1 is header A, row 2 the sub-header Meier, row 3 Meier's record.
    ASSERT_TRUE(g->IsNodeRow(1));
    ASSERT_TRUE(g->IsNodeRow(2));
    const int spanA = g->GetNodeSpan(1), spanMeier = g->GetNodeSpan(2);
    g->InsertRows(3, 1);
    EXPECT_EQ(g->GetNodeSpan(1), spanA + 1);
    EXPECT_EQ(g->GetNodeSpan(2), spanMeier + 1);
    // Contracting the sub-group hides the new row with Meier's record.
    g->ContractNode(2);
    EXPECT_TRUE(g->IsHiddenRow(3));
    EXPECT_TRUE(g->IsHiddenRow(4));
    g->ExpandAll();
    g->UnGroup();
    // The blank row is one of group A's, under Meier: it gets their values and nothing else.
    EXPECT_EQ(g->Cells(1, 1), "");
    EXPECT_EQ(g->Cells(2, 1), "Meier");
    EXPECT_EQ(g->Cells(3, 1), "A");
    EXPECT_EQ(g->Cells(4, 1), "");
    EXPECT_EQ(g->Cells(1, 2), "id1");
    EXPECT_EQ(g->Cells(2, 2), "Meier");
}

TEST(RecordKeeping, MoreFixedRowsThanAFilterShowsKeepTheHeaderFixed)
{
    auto g = records5();
    g->AddRowAtEnd();
    auto& f = g->Filter().Add();
    f.Column = 2;
    f.Condition = "nix";
    g->SetFilterActive(true);
    ASSERT_EQ(g->RowCount(), 1);
    g->SetFixedRows(2);
    EXPECT_GE(g->FixedRows(), 1);
    g->UnHideRowsAll();
    EXPECT_EQ(g->FixedRows(), 2);
    // A sort keeps the header row (and the fixed row asked for) in place.
    g->SortSettings()->Column = 1;
    g->SortByColumn();
    EXPECT_EQ(g->Cells(1, 0), "ID");
    EXPECT_EQ(g->Cells(1, 1), "id1");

    // Every data row removed: the header row left stays fixed, also when more are asked for.
    auto h = records5();
    h->RemoveRows(1, 5);
    ASSERT_EQ(h->RowCount(), 1);
    h->SetFixedRows(3);
    EXPECT_EQ(h->FixedRows(), 1);
    h->AddRowAtEnd();
    h->SetCells(1, 1, "id9");
    EXPECT_EQ(h->FixedRows(), 1);
    h->SortSettings()->Column = 1;
    h->SortByColumn();
    EXPECT_EQ(h->Cells(1, 0), "ID");
}
