// A grouped grid keeps every value when columns are inserted, removed or moved, when rows are
// inserted next to hidden groups, and when every normal row is hidden or removed.
#include "RowsFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join(QStringLiteral(", ")).toStdString() << '}'; }
QT_END_NAMESPACE

using namespace grid;
using namespace rowtest;

namespace {

// Columns: the node column, Name, Info, Gruppe (A, A, B, B), Wert.
std::unique_ptr<TZedEzeravIvur> namedGrid()
{
    auto g = makeGrid(5, 5);
    const QStringList head = {"", "Name", "Info", "Gruppe", "Wert"};
    const QStringList group = {"A", "A", "B", "B"};
    for (int c = 0; c < 5; ++c)
        g->SetCells(c, 0, head[c]);
    for (int i = 0; i < 4; ++i) {
        g->SetCells(1, i + 1, QStringLiteral("n%1").arg(i + 1));
        g->SetCells(2, i + 1, QStringLiteral("i%1").arg(i + 1));
        g->SetCells(3, i + 1, group[i]);
        g->SetCells(4, i + 1, QString::number(i + 1));
    }
    g->SortSettings()->AutoSortForGrouping = false;
    return g;
}

// The rows as "cell|cell|..." from column 1 on (column 0 holds the fixture's row names).
QStringList table(TZedEzeravIvur& g)
{
    QStringList out;
    for (int r = 0; r < g.RowCount(); ++r) {
        QStringList cells;
        for (int c = 1; c < g.ColCount(); ++c)
            cells << g.Cells(c, r);
        out << cells.join('|');
    }
    return out;
}

} // namespace

TEST(GroupFollow, UngroupingAfterColumnChangesGivesBackEveryValueInItsPlace)
{
    struct Case {
        const char* what;
        std::function<void(TZedEzeravIvur&)> change;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"a column inserted before the header column",
         [](TZedEzeravIvur& g) { g.InsertCols(1, 1); },
         {"|Name|Info|Gruppe|Wert", "|n1|i1|A|1", "|n2|i2|A|2", "|n3|i3|B|3", "|n4|i4|B|4"}},
        {"a column inserted where the group column stood",
         [](TZedEzeravIvur& g) { g.InsertCols(3, 1); },
         {"Name|Info||Gruppe|Wert", "n1|i1||A|1", "n2|i2||A|2", "n3|i3||B|3", "n4|i4||B|4"}},
        {"a column before the group column removed",
         [](TZedEzeravIvur& g) { g.RemoveCols(2, 1); },
         {"Name|Gruppe|Wert", "n1|A|1", "n2|A|2", "n3|B|3", "n4|B|4"}},
        {"the header text column removed",
         [](TZedEzeravIvur& g) { g.RemoveCols(1, 1); },
         {"Info|Gruppe|Wert", "i1|A|1", "i2|A|2", "i3|B|3", "i4|B|4"}},
        {"the column after the group column removed",
         [](TZedEzeravIvur& g) { g.RemoveCols(3, 1); },
         {"Name|Info|Gruppe", "n1|i1|A", "n2|i2|A", "n3|i3|B", "n4|i4|B"}},
        {"the header text column moved to the end",
         [](TZedEzeravIvur& g) { g.MoveColumnData(1, 3); },
         {"Info|Gruppe|Wert|Name", "i1|A|1|n1", "i2|A|2|n2", "i3|B|3|n3", "i4|B|4|n4"}},
        {"a contracted group while a column is inserted",
         [](TZedEzeravIvur& g) {
             g.ContractNode(1);
             g.InsertCols(2, 1);
         },
         {"Name||Info|Gruppe|Wert", "n1||i1|A|1", "n2||i2|A|2", "n3||i3|B|3", "n4||i4|B|4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = namedGrid();
        g->SetColWidths(3, 77);
        g->Group(3);
        ASSERT_EQ(column(*g, 1), QStringList({"Name", "A", "n1", "n2", "B", "n3", "n4"}));
        c.change(*g);
        g->UnGroup();
        EXPECT_EQ(table(*g), c.expected);
        EXPECT_FALSE(g->HasNodes());
        EXPECT_EQ(g->ColWidths(int(c.expected[0].split('|').indexOf("Gruppe")) + 1), 77);
    }
}

TEST(GroupFollow, SubGroupsFollowTheirColumnsAndEndWithARemovedOne)
{
    auto make = [] {
        auto g = namedGrid();
        g->Group(3);     // Name, Info, Wert
        g->SubGroup(2);  // by Info: every row its own sub-group, the value beside it in Wert
        return g;
    };
    auto g = make();
    g->InsertCols(1, 1);   // before everything
    g->InsertCols(4, 1);   // between the sub-grouped column and its header texts (and before Wert,
                           // where the group column comes back: after the new column)
    g->UnGroup();
    EXPECT_EQ(table(*g), QStringList({"|Name|Info||Gruppe|Wert", "|n1|i1||A|1", "|n2|i2||A|2",
                                      "|n3|i3||B|3", "|n4|i4||B|4"}));

    // Removing the sub-grouped column takes its values; the rest comes back whole.
    g = make();
    g->RemoveCols(2, 1);
    EXPECT_EQ(column(*g, 1), QStringList({"Name", "A", "n1", "n2", "B", "n3", "n4"}));
    g->UnGroup();
    EXPECT_EQ(table(*g), QStringList({"Name|Gruppe|Wert", "n1|A|1", "n2|A|2", "n3|B|3", "n4|B|4"}));
}

TEST(GroupFollow, AChildRowStaysInItsGroupBesideAHiddenOne)
{
    // Apfel (n1, n2) / Birne (n3, n4); the Birne group hidden by rows or contracted and hidden.
    const std::vector<std::function<void(TZedEzeravIvur&)>> hides = {
        [](TZedEzeravIvur& g) { g.HideRows(4, 6); },
        [](TZedEzeravIvur& g) {
            g.ContractNode(4);
            g.HideRows(4, 4);
        },
    };
    for (size_t i = 0; i < hides.size(); ++i) {
        SCOPED_TRACE(i);
        auto g = namedGrid();
        for (int r = 1; r <= 4; ++r)
            g->SetCells(3, r, r <= 2 ? "Apfel" : "Birne");
        g->Group(3);
        hides[i](*g);
        g->InsertChildRow(3, 1);   // after n2
        g->SetCells(1, 4, "neu");
        EXPECT_EQ(g->GetNodeSpan(1), 4);
        g->UnHideRowsAll();
        EXPECT_EQ(column(*g, 1), QStringList({"Name", "Apfel", "n1", "n2", "neu", "Birne", "n3", "n4"}));
        g->UnGroup();
        EXPECT_EQ(column(*g, 1), QStringList({"Name", "n1", "n2", "neu", "n3", "n4"}));
        EXPECT_EQ(column(*g, 3), QStringList({"Gruppe", "Apfel", "Apfel", "Apfel", "Birne", "Birne"}));
    }

    // A row inserted by its real number lands there too, before the hidden rows.
    auto g = makeGrid(8, 2);
    g->HideRows(4, 7);
    g->InsertRowReal(4);
    g->SetCells(0, 4, "neu");
    g->UnHideRowsAll();
    EXPECT_EQ(column(*g), QStringList({"r0", "r1", "r2", "r3", "neu", "r4", "r5", "r6", "r7"}));
}

TEST(GroupFollow, HidingOrRemovingEveryNormalRowKeepsTheFixedRow)
{
    const std::vector<std::pair<const char*, std::function<void(TZedEzeravIvur&)>>> cases = {
        {"hidden and shown", [](TZedEzeravIvur& g) {
             g.HideRows(1, 3);
             EXPECT_EQ(g.FixedRows(), 1);
             g.UnHideRowsAll();
         }},
        {"hidden, removed and inserted", [](TZedEzeravIvur& g) {
             g.HideRows(1, 2);
             g.RemoveRows(1, 1);
             EXPECT_EQ(g.FixedRows(), 1);
             g.UnHideRowsAll();
             g.InsertRows(3, 1);
             g.SetCells(0, 3, "r1");
         }},
        {"removed and inserted", [](TZedEzeravIvur& g) {
             g.RemoveRows(1, 3);
             EXPECT_EQ(g.FixedRows(), 1);
             g.InsertRows(1, 3);
             for (int r = 1; r <= 3; ++r)
                 g.SetCells(0, r, QStringLiteral("r%1").arg(4 - r));
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        auto g = makeGrid(4, 2);
        g->SetCells(0, 0, "Name");
        g->SetCells(0, 1, "r3");
        g->SetCells(0, 3, "r1");
        change(*g);
        EXPECT_EQ(g->FixedRows(), 1);
        g->SortSettings()->Column = 0;
        g->SortByColumn();
        EXPECT_EQ(column(*g), QStringList({"Name", "r1", "r2", "r3"}));
    }
}

// The tree lives with the rows: column 0's cells may change under it (a column inserted, removed
// or moved there, every data column removed, its cells cleared or cut) and the grouping stays.
TEST(GroupFollow, ColumnZeroCanChangeUnderAGroupedGrid)
{
    struct Case {
        const char* what;
        int fixedCols;
        std::function<void(TZedEzeravIvur&)> change;
        QStringList expected;   // every column, from column 0, after UnGroup
    };
    // Columns while grouped by Gruppe: 0 the row names, 1 Name (A / B in the header rows), 2 Info, 3 Wert.
    const std::vector<Case> cases = {
        {"a column inserted at 0", 1, [](TZedEzeravIvur& g) { g.InsertCols(0, 1); },
         {"||Name|Info|Gruppe|Wert", "|r1|n1|i1|A|1", "|r2|n2|i2|A|2", "|r3|n3|i3|B|3", "|r4|n4|i4|B|4"}},
        {"column 0 removed", 1, [](TZedEzeravIvur& g) { g.RemoveCols(0, 1); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2", "n3|i3|B|3", "n4|i4|B|4"}},
        // The group column comes back before the column it stood before, Wert, now the first.
        {"Wert moved onto column 0", 0, [](TZedEzeravIvur& g) { g.MoveColumnData(3, 0); },
         {"Gruppe|Wert||Name|Info", "A|1|r1|n1|i1", "A|2|r2|n2|i2", "B|3|r3|n3|i3", "B|4|r4|n4|i4"}},
        {"column 0 moved to the end", 0, [](TZedEzeravIvur& g) { g.MoveColumnData(0, 3); },
         {"Name|Info|Gruppe|Wert|", "n1|i1|A|1|r1", "n2|i2|A|2|r2", "n3|i3|B|3|r3", "n4|i4|B|4|r4"}},
        {"every data column removed", 1, [](TZedEzeravIvur& g) { g.RemoveCols(1, 3); },
         {"|Gruppe", "r1|A", "r2|A", "r3|B", "r4|B"}},
        {"column 0 cleared", 0, [](TZedEzeravIvur& g) { g.ClearColRange(0, 1); },
         {"|Name|Info|Gruppe|Wert", "|n1|i1|A|1", "|n2|i2|A|2", "|n3|i3|B|3", "|n4|i4|B|4"}},
        {"the fixed rows raised and lowered", 1, [](TZedEzeravIvur& g) { g.SetFixedRows(2); g.SetFixedRows(0); },
         {"|Name|Info|Gruppe|Wert", "r1|n1|i1|A|1", "r2|n2|i2|A|2", "r3|n3|i3|B|3", "r4|n4|i4|B|4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = namedGrid();
        g->SetFixedCols(c.fixedCols);
        g->SetCells(0, 0, "");
        g->Group(3);
        ASSERT_EQ(g->NodeCount(), 2);
        c.change(*g);
        int nodes = 0;
        for (int r = 0; r < g->RowCount(); ++r)
            nodes += g->IsNodeRow(r) ? 1 : 0;
        EXPECT_EQ(nodes, 2) << "the grid still has both groups";
        EXPECT_EQ(g->GetNodeSpan(1), 3);
        g->ContractNode(1);
        EXPECT_EQ(g->RowCount(), 5) << "the first group's rows hidden under its node";
        g->ExpandNode(1);
        g->UnGroup();
        QStringList rows;
        for (int r = 0; r < g->RowCount(); ++r)
            rows << g->Rows(r).join('|');
        EXPECT_EQ(rows, c.expected);
        EXPECT_FALSE(g->HasNodes());
        for (int r = 0; r < g->RowCount(); ++r)
            EXPECT_FALSE(g->IsNodeRow(r) || g->GetCellGraphic(0, r)) << "row " << r << " keeps a node mark";
    }
}

TEST(GroupFollow, MergesMadeWhileGroupedCoverNoGroupValue)
{
    auto g = namedGrid();
    g->SetCells(1, 1, "Meier");
    g->Group(3);   // 0, Name, Info, Wert; Meier's row is row 2
    ASSERT_EQ(g->Cells(1, 2), "Meier");
    g->MergeCells(2, 2, 2, 1);   // Info and Wert in Meier's row
    ASSERT_TRUE(g->IsMergedCell(3, 2));
    // A range over a header row and its rows would cover the group's value: refused.
    g->MergeCells(1, 1, 1, 2);
    EXPECT_FALSE(g->IsMergedCell(1, 2));
    g->UnGroup();
    EXPECT_EQ(g->DisplayText(3, 1), "A") << "the group column came back outside the range";
    EXPECT_FALSE(g->IsMergedCell(3, 1));
    // The next grouping files Meier under A, and gives A back.
    g->Group(3);
    EXPECT_EQ(column(*g, 1), QStringList({"Name", "A", "Meier", "n2", "B", "n3", "n4"}));
    g->UnGroup();
    EXPECT_EQ(column(*g, 3), QStringList({"Gruppe", "A", "A", "B", "B"}));

    // A range over the group column and its neighbour made before grouping: the column's own
    // values group and come back.
    g = namedGrid();
    g->MergeCells(2, 1, 2, 1);   // Info and Gruppe of n1: shows i1 in both
    g->Group(3);
    EXPECT_EQ(column(*g, 1), QStringList({"Name", "A", "n1", "n2", "B", "n3", "n4"}));
    g->UnGroup();
    EXPECT_EQ(column(*g, 3), QStringList({"Gruppe", "A", "A", "B", "B"}));

    // A range over a sub-grouped column, merged while sub-grouped, gives way to its values.
    g = namedGrid();
    g->Group(3);
    g->SubGroup(1);        // by Name; the names move to Info of the sub-group headers
    const int data = 3;    // group A, sub-group n1, its row
    ASSERT_TRUE(g->Cells(1, data).isEmpty());
    g->MergeCells(1, data, 2, 1);
    g->UnSubGroup(1);
    EXPECT_EQ(g->DisplayText(1, 2), "n1");
    EXPECT_EQ(g->DisplayText(2, 2), "i1");
}

TEST(GroupFollow, TheTreeKeepsItsNodesAndValuesAtItsEdges)
{
    // A grid of two columns grouped by its second: the values stay beside the node marks.
    auto g = makeGrid(5, 2);
    g->SetCells(1, 0, "Gruppe");
    for (int r = 1; r < 5; ++r)
        g->SetCells(1, r, r < 3 ? "A" : "B");
    g->SortSettings()->AutoSortForGrouping = false;
    g->Group(1);
    EXPECT_EQ(column(*g, 0), QStringList({"r0", "A", "r1", "r2", "B", "r3", "r4"}));
    g->UnGroup();
    EXPECT_EQ(column(*g, 1), QStringList({"Gruppe", "A", "A", "B", "B"}));

    // RemoveAllNodes takes the sub-groups' nodes inside the groups too.
    auto n = namedGrid();
    n->Group(3);
    n->SubGroup(1);
    ASSERT_GT(n->NodeCount(), 2);
    n->RemoveAllNodes();
    EXPECT_EQ(n->NodeCount(), 0);
    for (int r = 0; r < n->RowCount(); ++r)
        EXPECT_FALSE(n->IsNodeRow(r)) << r;

    // A node row removed leaves the count; sub-groups under fixed rows raised since are undone.
    n = namedGrid();
    n->Group(3);
    n->SubGroup(1);
    const int before = n->NodeCount();
    n->RemoveRows(2, 1);   // the first sub-group header, with n1's row
    EXPECT_EQ(n->NodeCount(), before - 1);
    n->SetFixedRows(4);
    n->UnSubGroup(1);
    for (int r = 0; r < n->RowCount(); ++r)
        EXPECT_FALSE(n->IsNodeRow(r) && n->GetNodeLevel(r) > 1) << r;
    n->SetFixedRows(1);
    n->UnGroup();
    EXPECT_EQ(column(*n, 1), QStringList({"Name", "n2", "n3", "n4"}));
    EXPECT_EQ(column(*n, 3), QStringList({"Gruppe", "A", "B", "B"}));
}

// A header row removed takes its group's rows along, expanded or contracted, by every way of
// removing rows, and a removal that begins or ends inside a group takes those rows out of its
// span: every node keeps exactly its rows (contracting all shows the headers alone), and
// ungrouping gives every remaining row its own group.
TEST(GroupFollow, AHeaderRowRemovedTakesItsGroupsRows)
{
    // Columns: row names, Name, Info, Gruppe, Wert. Grouped by Gruppe the rows are: 1 A, 2 n1,
    // 3 n2, 4 B, 5 n3, 6 n4, 7 C, 8 n5, 9 n6; columns 0, Name (the header texts), Info, Wert.
    // Sub-grouped by Info as well: 1 A, 2 x, 3 n1, 4 n2, 5 B, 6 x, 7 n3, 8 y, 9 n4, 10 C, 11 x,
    // 12 n5, 13 n6 (the sub-group headers' texts in Wert).
    const auto grid = [] {
        auto g = makeGrid(7, 5);
        const QStringList head = {"", "Name", "Info", "Gruppe", "Wert"};
        for (int c = 0; c < 5; ++c)
            g->SetCells(c, 0, head[c]);
        const QStringList info = {"x", "x", "x", "y", "x", "x"};
        const QStringList group = {"A", "A", "B", "B", "C", "C"};
        for (int i = 0; i < 6; ++i) {
            g->SetCells(1, i + 1, QStringLiteral("n%1").arg(i + 1));
            g->SetCells(2, i + 1, info[i]);
            g->SetCells(3, i + 1, group[i]);
        }
        g->SortSettings()->AutoSortForGrouping = false;
        return g;
    };
    const auto rows = [](std::initializer_list<int> kept) {
        const QStringList info = {"x", "x", "x", "y", "x", "x"};
        const QStringList group = {"A", "A", "B", "B", "C", "C"};
        QStringList out{"Name|Info|Gruppe|Wert"};
        for (int i : kept)
            out << QStringLiteral("n%1|%2|%3|").arg(i).arg(info[i - 1], group[i - 1]);
        return out;
    };
    enum Tree { Groups, SubGroups, Summaries };
    struct Case {
        const char* what;
        Tree tree;
        std::function<void(TZedEzeravIvur&)> change;
        QStringList contracted;   // column 1 of the rows shown after ContractAll
        QStringList expected;     // the rows after UnGroup
    };
    const std::vector<Case> cases = {
        {"the expanded first group", Groups, [](TZedEzeravIvur& g) { g.RemoveRows(1, 1); },
         {"Name", "B", "C"}, rows({3, 4, 5, 6})},
        {"the expanded last group", Groups, [](TZedEzeravIvur& g) { g.RemoveRows(7, 1); },
         {"Name", "A", "B"}, rows({1, 2, 3, 4})},
        {"the contracted middle group", Groups, [](TZedEzeravIvur& g) { g.ContractNode(4); g.RemoveRows(4, 1); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"the middle group by the Delete key's row removal", Groups, [](TZedEzeravIvur& g) { g.AutoDeleteRow(4); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"a data row by the Delete key's row removal", Groups, [](TZedEzeravIvur& g) { g.AutoDeleteRow(3); },
         {"Name", "A", "B", "C"}, rows({1, 3, 4, 5, 6})},
        {"the middle group by its real row", Groups, [](TZedEzeravIvur& g) { g.RemoveRowReal(4); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"the middle group as a child row", Groups, [](TZedEzeravIvur& g) { g.RemoveChildRow(4); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"the first group, heights kept", Groups, [](TZedEzeravIvur& g) { g.RemoveRowsShifted(1, 1); },
         {"Name", "B", "C"}, rows({3, 4, 5, 6})},
        {"the last group, scrolled", Groups, [](TZedEzeravIvur& g) { g.RemoveRowsDeleting(7, 1); },
         {"Name", "A", "B"}, rows({1, 2, 3, 4})},
        {"the marked middle group", Groups,
         [](TZedEzeravIvur& g) {
             g.MouseActions()->SetDisjunctRowSelect(false);
             g.SetSelection(tk::TGridRect{0, 4, 3, 4});
             g.RemoveMarkedRows();
         },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"the last group cut off by the row count", Groups, [](TZedEzeravIvur& g) { g.SetRowCount(7); },
         {"Name", "A", "B"}, rows({1, 2, 3, 4})},
        {"a range from inside the first group into the second's header", Groups,
         [](TZedEzeravIvur& g) { g.RemoveRows(3, 2); }, {"Name", "A", "C"}, rows({1, 5, 6})},
        {"a range from the middle group's header into its rows", Groups, [](TZedEzeravIvur& g) { g.RemoveRows(4, 2); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"a range from the first group into the last", Groups, [](TZedEzeravIvur& g) { g.RemoveRows(3, 5); },
         {"Name", "A"}, rows({1})},
        {"a range of the middle group's rows cut off its header", Groups, [](TZedEzeravIvur& g) { g.RemoveRows(5, 2); },
         {"Name", "A", "B", "C"}, rows({1, 2, 5, 6})},
        {"a group with a hidden row", Groups, [](TZedEzeravIvur& g) { g.HideRows(5, 5); g.RemoveRows(4, 1); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"the rows of a hidden header", Groups, [](TZedEzeravIvur& g) { g.HideRows(4, 4); g.RemoveRows(4, 2); },
         {"Name", "A", "B", "C"}, rows({1, 2, 5, 6})},
        {"a hidden header as a child row", Groups, [](TZedEzeravIvur& g) { g.HideRows(4, 4); g.RemoveChildRow(4); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"a group with a row inserted after its last one", Groups,
         [](TZedEzeravIvur& g) {
             g.InsertRows(7, 1);
             g.SetCells(1, 7, "neu");
             g.RemoveRows(4, 1);
         },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        // Sub-grouped after a row came in after B's last one: that row's sub-group lies outside
        // B's span, on B's level, and is B's all the same.
        {"a group with a sub-group of a row inserted after its last one", Groups,
         [](TZedEzeravIvur& g) {
             g.InsertRows(7, 1);
             g.SetCells(1, 7, "neu");
             g.SetCells(2, 7, "z");
             g.SubGroup(2);   // 1 A, 2 x, 3 n1, 4 n2, 5 B, 6 x, 7 n3, 8 y, 9 n4, 10 z, 11 neu, 12 C ...
             g.RemoveRows(5, 1);
         },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"a sub-group", SubGroups, [](TZedEzeravIvur& g) { g.RemoveRows(6, 1); },
         {"Name", "A", "B", "C"}, rows({1, 2, 4, 5, 6})},
        {"a group with its sub-groups", SubGroups, [](TZedEzeravIvur& g) { g.RemoveRows(5, 1); },
         {"Name", "A", "C"}, rows({1, 2, 5, 6})},
        {"a contracted sub-group and the next group", SubGroups,
         [](TZedEzeravIvur& g) { g.ContractNode(8); g.RemoveRows(8, 2); }, {"Name", "A", "B"}, rows({1, 2, 3})},
        {"a group with its summary row", Summaries, [](TZedEzeravIvur& g) { g.RemoveRows(5, 1); },
         {"Name", "A", "", "C", ""}, rows({1, 2, 5, 6})},
        {"the last group with its summary row", Summaries, [](TZedEzeravIvur& g) { g.RemoveRows(9, 1); },
         {"Name", "A", "", "B", ""}, rows({1, 2, 3, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = grid();
        g->Grouping()->Summary = c.tree == Summaries;
        g->Group(3);
        if (c.tree == SubGroups)
            g->SubGroup(2);
        c.change(*g);
        g->ContractAll();
        EXPECT_EQ(column(*g, 1).join('|').toStdString(), c.contracted.join('|').toStdString());
        g->UnGroup();
        EXPECT_EQ(table(*g).join(" / ").toStdString(), c.expected.join(" / ").toStdString());
    }
}

// Row moves and row counts on a grouped grid (node rows 1 and 4, data rows 2, 3, 5, 6): every
// data row keeps its group. A move or an exchange that takes a node row or leaves its group does
// nothing; rows cut off or removed with a contracted node go with it.
TEST(GroupFollow, RowMovesAndCutsKeepEveryRowInItsGroup)
{
    const QStringList original = {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2", "n3|i3|B|3", "n4|i4|B|4"};
    struct Case {
        const char* what;
        std::function<void(TZedEzeravIvur&)> change;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"a node row moved to the end", [](TZedEzeravIvur& g) { g.MoveRowData(1, 6); }, original},
        {"a node row moved into another group", [](TZedEzeravIvur& g) { g.MoveRowData(4, 2); }, original},
        {"a data row moved into another group", [](TZedEzeravIvur& g) { g.MoveRowData(2, 6); }, original},
        {"a data row moved onto a node row", [](TZedEzeravIvur& g) { g.MoveRowData(5, 1); }, original},
        {"a data row moved within its group", [](TZedEzeravIvur& g) { g.MoveRowData(2, 3); },
         {"Name|Info|Gruppe|Wert", "n2|i2|A|2", "n1|i1|A|1", "n3|i3|B|3", "n4|i4|B|4"}},
        {"the contracted last group cut off",
         [](TZedEzeravIvur& g) {
             g.ContractAll();
             g.SetRowCount(2);
             g.ExpandAll();
         },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a contracted group cut off with a hidden row in the other",
         [](TZedEzeravIvur& g) {
             g.HideRows(3, 3);
             g.ContractNode(4);
             g.SetRowCount(3);
             g.UnHideRowsAll();
         },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        // A contracted node row removed takes the rows hidden under it, by every way of removing it.
        {"the contracted last group removed", [](TZedEzeravIvur& g) { g.ContractAll(); g.RemoveRows(2, 1); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"the contracted first group removed", [](TZedEzeravIvur& g) { g.ContractAll(); g.RemoveRows(1, 1); },
         {"Name|Info|Gruppe|Wert", "n3|i3|B|3", "n4|i4|B|4"}},
        {"both contracted groups removed with a data row left",
         [](TZedEzeravIvur& g) {
             g.InsertRows(1, 1);
             g.SetCells(1, 1, "frei");
             g.ContractAll();
             g.RemoveRows(2, 2);
         },
         {"Name|Info|Gruppe|Wert", "frei|||"}},
        {"a contracted group removed by its real row", [](TZedEzeravIvur& g) { g.ContractNode(4); g.RemoveRowReal(4); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a contracted group removed, heights kept", [](TZedEzeravIvur& g) { g.ContractAll(); g.RemoveRowsShifted(2, 1); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a contracted group removed, scrolled", [](TZedEzeravIvur& g) { g.ContractAll(); g.RemoveRowsDeleting(2, 1); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a marked contracted group removed",
         [](TZedEzeravIvur& g) {
             g.ContractAll();
             g.MouseActions()->SetDisjunctRowSelect(false);
             g.SetSelection(tk::TGridRect{0, 2, 3, 2});
             g.RemoveMarkedRows();
         },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a contracted group removed by the Delete key's row removal",
         [](TZedEzeravIvur& g) { g.ContractAll(); g.AutoDeleteRow(2); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2"}},
        {"a contracted group removed as a child row", [](TZedEzeravIvur& g) { g.ContractNode(1); g.RemoveChildRow(1); },
         {"Name|Info|Gruppe|Wert", "n3|i3|B|3", "n4|i4|B|4"}},
        // Exchanges asked for by themselves keep the tree as moves do.
        {"a node row exchanged with a data row", [](TZedEzeravIvur& g) { g.SwapRows(1, 5); }, original},
        {"data rows of two groups exchanged", [](TZedEzeravIvur& g) { g.SwapRows(2, 6); }, original},
        {"data rows of one group exchanged", [](TZedEzeravIvur& g) { g.SwapRows(5, 6); },
         {"Name|Info|Gruppe|Wert", "n1|i1|A|1", "n2|i2|A|2", "n4|i4|B|4", "n3|i3|B|3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = namedGrid();
        g->Group(3);
        ASSERT_EQ(g->NodeCount(), 2);
        c.change(*g);
        g->UnGroup();
        EXPECT_EQ(table(*g).join(" / ").toStdString(), c.expected.join(" / ").toStdString());
    }
}

// Columns cut off by the column count go as RemoveCols removes them: cutting every data column of
// a grouped grid keeps the group values, and a sub-grouped column cut off gives its values back
// first.
TEST(GroupFollow, ColumnsCutOffByTheCountKeepTheGrouping)
{
    auto g = namedGrid();
    g->Group(3);
    g->SetColCount(1);
    EXPECT_EQ(g->GroupColumn(), 1);
    g->UnGroup();
    EXPECT_EQ(column(*g, 1), QStringList({"Gruppe", "A", "A", "B", "B"}));

    auto s = namedGrid();
    s->Group(3);
    s->SubGroup(2);   // Info, its values in the headers' column Wert
    s->SetColCount(3);
    s->UnGroup();
    EXPECT_EQ(table(*s).join(" / ").toStdString(), "Name|Info|Gruppe / n1|i1|A / n2|i2|A / n3|i3|B / n4|i4|B");
}

// A node row's header text moves to the next column when its column goes; there a range whose base
// is that (hidden) node row shows from the row below: the text lands in the node row, the row below
// keeps its own.
TEST(GroupFollow, AHeaderTextMovesIntoAHiddenRangeBase)
{
    auto g = namedGrid();
    g->Group(3);   // rows: header, A, n1, n2, B, n3, n4; columns 0, Name, Info, Wert
    g->SetCells(2, 5, "");
    g->MergeCells(2, 5, 1, 2);   // Info of n3 and n4
    g->AddNode(5, 2);            // n3 heads a node of its own
    g->HideRows(5, 5);
    g->RemoveCols(1, 1);         // Name goes: header texts move to Info
    EXPECT_EQ(g->GetCellOfRealRow(1, 5), "n3");
    EXPECT_EQ(g->GetCellOfRealRow(1, 6), "i4");
    g->UnHideRowsAll();
    g->SplitCells(1, 5);
    EXPECT_EQ(g->Cols(1).mid(5, 2), QStringList({"n3", "i4"}));
}

// Two marked contracted groups removed together: the first one's rows go with it and leave the
// second one its mark.
TEST(GroupFollow, MarkedContractedGroupsGoWithTheirRows)
{
    auto g = namedGrid();
    g->SetCells(3, 4, "C");
    g->Group(3);
    g->ContractAll();
    g->MouseActions()->SetDisjunctRowSelect(false);
    g->SetSelection(tk::TGridRect{0, 1, 3, 2});
    g->RemoveMarkedRows();
    g->UnGroup();
    EXPECT_EQ(table(*g).join(" / ").toStdString(), "Name|Info|Gruppe|Wert / n4|i4|C|4");
}

// Grouping a grid of two columns leaves it one column, which cannot keep a fixed one: ungrouping
// gives the fixed column back.
TEST(GroupFollow, UngroupingATwoColumnGridGivesBackItsFixedColumn)
{
    auto g = makeGrid(3, 2);
    g->SetCells(1, 0, "Gruppe");
    g->SetCells(1, 1, "A");
    g->SetCells(1, 2, "B");
    ASSERT_EQ(g->FixedCols(), 1);
    g->Group(1);
    g->UnGroup();
    EXPECT_EQ(g->FixedCols(), 1);
    EXPECT_EQ(column(*g, 1), (QStringList{"Gruppe", "A", "B"}));
}

// Rows that were fixed when the grid was grouped keep their group column's texts for the
// ungrouping. Lowered into the data rows and sorted there (a sub-group over them makes them a
// node of their own), each row takes its own text along.
TEST(GroupFollow, FormerFixedRowsKeepTheirGroupTextsThroughSorts)
{
    struct Case {
        const char* what;
        std::function<void(TZedEzeravIvur&)> sort;
    };
    const std::vector<Case> cases = {
        {"sorted descending", [](TZedEzeravIvur& g) {
             g.SortSettings()->Column = 4;
             g.SortSettings()->Direction = sdDescending;
             g.SortNodes();
         }},
        {"sorted, then the order before the sort restored", [](TZedEzeravIvur& g) {
             g.SortSettings()->Column = 4;
             g.SortSettings()->Direction = sdDescending;
             g.SortNodes();
             g.RestoreRowOrder();
         }},
        {"the sorted column's cells sorted alone", [](TZedEzeravIvur& g) {
             g.SortSettings()->SingleColumn = true;
             g.SortSettings()->Column = 4;
             g.SortSettings()->Direction = sdDescending;
             g.SortNodes();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = namedGrid();
        g->SetCells(3, 1, "X");   // the two rows to be fixed differ in their group
        g->SetFixedRows(3);
        g->InsertCols(2, 1);   // an empty column: one sub-group holds every row of a group
        g->Group(4);
        g->SetFixedRows(1);
        g->SubGroup(2);
        c.sort(*g);
        g->ExpandAll();
        g->UnGroup();
        // Each Name with the group it had, wherever its row went.
        std::map<QString, QString> groupOf;
        for (int r = 1; r < g->RowCount(); ++r)
            if (!g->Cells(1, r).isEmpty())
                groupOf[g->Cells(1, r)] = g->Cells(4, r);
        QStringList got;
        for (const auto& [name, group] : groupOf)
            got << name + '=' + group;
        EXPECT_EQ(got.join(' ').toStdString(), "n1=X n2=A n3=B n4=B");
        for (int r = 1; r < g->RowCount(); ++r) {
            if (g->Cells(1, r).isEmpty()) {
                EXPECT_EQ(g->Cells(4, r), "") << "row " << r << " holds no record";
            }
        }
    }
}

TEST(GroupFollow, ANodeRowRaisedIntoTheFixedRowsKeepsItsRows)
{
    // n1's row stays before the groups (fixed when grouped) and gets a sub-group header of its
    // own; that header row is then made fixed.
    auto setUp = [] {
        auto g = namedGrid();
        g->SetColCount(6);   // room for the sub-groups' header texts
        g->SetFixedRows(2);
        g->Group(3);
        g->SetFixedRows(1);
        g->SubGroup(2);   // by Info: the header of n1's row is row 1
        EXPECT_TRUE(g->IsNodeRow(1));
        g->SetFixedRows(2);
        return g;
    };
    const QStringList records = {"n1|i1|A|1|", "n2|i2|A|2|", "n3|i3|B|3|", "n4|i4|B|4|"};
    auto sortedRecords = [](TZedEzeravIvur& g) {
        QStringList out = table(g).mid(1);
        out.sort();
        return out;
    };
    {
        SCOPED_TRACE("sub-grouped again, by another column");
        auto g = setUp();
        g->SubGroup(3);   // by Wert: a header row goes in between the raised header and n1's row
        g->SetFixedRows(1);
        g->ExpandAll();
        g->UnGroup();
        EXPECT_EQ(sortedRecords(*g), records);
    }
    {
        SCOPED_TRACE("a child row added under the raised header");
        auto g = setUp();
        g->InsertChildRow(2, 0);
        g->SetFixedRows(1);
        g->ExpandAll();
        g->UnGroup();
        // The new record joined the raised header's sub-group: it has that Info.
        EXPECT_EQ(sortedRecords(*g), records + QStringList{"|i1|||"});
    }
    {
        SCOPED_TRACE("contracted, raised, then every node expanded");
        auto g = namedGrid();
        g->SetColCount(6);
        g->SetFixedRows(2);
        g->Group(3);
        g->SetFixedRows(1);
        g->SubGroup(2);
        g->ContractNode(1);
        g->SetFixedRows(2);
        g->ExpandAll();
        EXPECT_FALSE(g->IsNodeContracted(1)) << "its rows are shown";
        EXPECT_EQ(g->Cells(1, 2), "n1");
    }
}
