// A grouped grid keeps every value when columns are inserted, removed or moved, when rows are
// inserted next to hidden groups, and when every normal row is hidden or removed.
#include "RowsFixture.h"

#include <gtest/gtest.h>

#include <functional>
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
