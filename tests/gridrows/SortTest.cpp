// Sorting rows by column styles and keys, and restoring the order before sorting.
#include "RowsFixture.h"

#include "grid/GridUtils.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>
#include <algorithm>
#include <stdexcept>

using namespace grid;
using namespace rowtest;

namespace {

// A grid with one fixed row and the values in column 1 (column 0 names the rows).
std::unique_ptr<TZedEzeravIvur> valuesGrid(const QStringList& values)
{
    // One row more than values so row 0 stays the fixed row; column 0 keeps each row's "rN" name,
    // so a moved row can be told by its name.
    auto g = makeGrid(int(values.size()) + 1, 3);
    for (int i = 0; i < values.size(); ++i)
        g->SetCells(1, i + 1, values[i]);
    g->SortSettings()->Column = 1;
    return g;
}

QStringList sortedValues(TZedEzeravIvur& g)
{
    // Reads column 1 and drops row 0, so results compare only the data rows that take part in the
    // sort.
    QStringList out = column(g, 1);
    out.removeFirst();
    return out;
}

class LocaleScope {
public:
    // Installs the given locale and keeps the one in force, which the destructor puts back, so a
    // failing assertion still leaves the next test with the old locale.
    explicit LocaleScope(const GridLocale& l) : m_old(CurrentGridLocale()) { SetGridLocale(l); }
    ~LocaleScope() { SetGridLocale(m_old); }

private:
    GridLocale m_old;
};

} // namespace

TEST(Sort, BlanksFollowIgnoreBlanksWhateverTheDirection)
{
    struct Case {
        bool ignore;
        TSortBlankPosition pos;
        TSortDirection dir;
        QStringList want;
    };
    // Without IgnoreBlanks the blank sorts as the lowest value and follows the direction (first
    // ascending, last descending) whatever BlankPos says; with IgnoreBlanks, BlankPos alone places
    // it. "9" before "10" shows the numbers compare as numbers.
    const Case cases[] = {
        {false, blFirst, sdAscending, {"", "9", "10"}},
        {false, blFirst, sdDescending, {"10", "9", ""}},
        {true, blLast, sdAscending, {"9", "10", ""}},
        {true, blLast, sdDescending, {"10", "9", ""}},
        {true, blFirst, sdDescending, {"", "10", "9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.join(',').toStdString());
        // A fresh grid per case, so every case starts from the order "10", "9", "".
        auto g = valuesGrid({"10", "9", ""});
        g->SortSettings()->IgnoreBlanks = c.ignore;
        g->SortSettings()->BlankPos = c.pos;
        g->SortSettings()->Direction = c.dir;
        g->SortByColumn();
        EXPECT_EQ(sortedValues(*g), c.want);
    }
}

TEST(Sort, AutomaticStyleFindsDatesAndNumbersOfTheLocale)
{
    GridLocale de;
    de.decimalSeparator = QLatin1Char(',');
    de.thousandSeparator = QLatin1Char('.');
    de.dateSeparator = QLatin1Char('.');
    de.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    LocaleScope scope(de);
    // Read as dates 31.12.2004 < 12.03.2005 < 01.04.2006; compared as text, "01.04.2006" would
    // come first.
    auto dates = valuesGrid({"12.03.2005", "01.04.2006", "31.12.2004"});
    dates->SortByColumn();
    EXPECT_EQ(sortedValues(*dates), QStringList({"31.12.2004", "12.03.2005", "01.04.2006"}));
    // A year written with more than two digits is the year written; two digits read 1926..2025.
    auto years = valuesGrid({"13.12.2026", "01.01.0001", "01.01.1999", "01.01.30", "01.01.05"});
    years->SortByColumn();
    EXPECT_EQ(sortedValues(*years), QStringList({"01.01.0001", "01.01.30", "01.01.1999", "01.01.05", "13.12.2026"}));

    // With the comma as decimal separator "1,234" is 1.234, so it comes before 9 and 10.
    auto numbers = valuesGrid({"9", "1,234", "10"});
    numbers->SortByColumn();
    EXPECT_EQ(sortedValues(*numbers), QStringList({"1,234", "9", "10"}));

    // Compared character by character: '1' ',' < '1' '0' < '9'.
    numbers->SortSettings()->AutoFormat = false;   // alphabetic
    numbers->SortByColumn();
    EXPECT_EQ(sortedValues(*numbers), QStringList({"1,234", "10", "9"}));
}

TEST(Sort, GermanNumbersWithDigitGroupsSortAsNumbers)
{
    GridLocale de;
    de.decimalSeparator = QLatin1Char(',');
    de.thousandSeparator = QLatin1Char('.');
    de.dateSeparator = QLatin1Char('.');
    de.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    LocaleScope scope(de);
    // The point groups thousands: "-1.500" is -1500, below -2; "1.000,5" is 1000.5, between 1000
    // and 12345678.
    auto g = valuesGrid({"1.000", "2,5", "-2", "1.000,5", "999", "12.345.678", "-1.500"});
    g->SortByColumn();
    EXPECT_EQ(sortedValues(*g), QStringList({"-1.500", "-2", "2,5", "999", "1.000", "1.000,5", "12.345.678"}));
    g->SortSettings()->Direction = sdDescending;
    g->SortByColumn();
    EXPECT_EQ(sortedValues(*g), QStringList({"12.345.678", "1.000,5", "1.000", "999", "2,5", "-2", "-1.500"}));

    // With the point as decimal separator the same texts read as English numbers.
    GridLocale en;
    // Constructed after the German scope and destroyed before it, so German comes back first and
    // then the locale from before the test.
    LocaleScope english(en);
    auto e = valuesGrid({"1,000", "2.5", "1,000.5", "999"});
    e->SortByColumn();
    // Here the comma groups thousands and the point is decimal: 2.5 < 999 < 1000 < 1000.5.
    EXPECT_EQ(sortedValues(*e), QStringList({"2.5", "999", "1,000", "1,000.5"}));
}

TEST(Sort, FinancialCheckBoxAndMixedColumns)
{
    auto money = valuesGrid({"$1,200.00", "$950.00", "$20.50"});
    // The hook declares the column financial with "$" as prefix, so 20.50 < 950.00 < 1200.00; as
    // text "$1,200.00" would sort first.
    money->OnGetFormat = [](QObject*, int, TSortStyle& style, QString& prefix, QString&) {
        style = ssFinancial;
        prefix = "$";
    };
    money->SortByColumn();
    EXPECT_EQ(sortedValues(*money), QStringList({"$20.50", "$950.00", "$1,200.00"}));

    auto checks = makeGrid(4, 3);
    for (int r = 1; r < 4; ++r) {
        auto gr = std::make_unique<TCellGraphic>();
        gr->CellType = ctCheckBox;
        // Row 2 is the only unchecked box.
        gr->CellBoolean = r != 2;
        checks->SetCellGraphic(1, r, std::move(gr));
    }
    checks->SortSettings()->Column = 1;
    checks->SortByColumn();   // automatic: every cell a check box
    // The unchecked box sorts before the checked ones, and column 0 shows that row r2 moved to row
    // 1.
    EXPECT_EQ(checks->Cells(0, 1), "r2");   // the unchecked row first
    bool state = true;
    ASSERT_TRUE(checks->GetCheckBoxState(1, 1, state));
    EXPECT_FALSE(state);
    ASSERT_TRUE(checks->GetCheckBoxState(1, 3, state));
    EXPECT_TRUE(state);

    // "-5", "" and "x" sort the same from every start order (the style is decided once).
    QStringList values = {"-5", "", "x"};
    // next_permutation starts from the lowest order, so after sorting the loop visits all six
    // start orders.
    std::sort(values.begin(), values.end());
    QStringList first;
    do {
        auto g = valuesGrid(values);
        g->SortByColumn();
        // The first start order's result is the reference every other order must match.
        if (first.isEmpty())
            first = sortedValues(*g);
        EXPECT_EQ(sortedValues(*g), first) << values.join('|').toStdString();
    } while (std::next_permutation(values.begin(), values.end()));
}

TEST(Sort, KeysSortByTheirColumnsAndDirections)
{
    auto g = makeGrid(5, 3);
    const QStringList names0 = {"a", "b", "c", "d"};
    const QStringList keys = {"1", "2", "1", "2"};
    for (int i = 0; i < 4; ++i) {
        g->SetCells(0, i + 1, names0[i]);
        g->SetCells(2, i + 1, keys[i]);
    }
    // No sort columns: the call throws and the rows stay as they were.
    EXPECT_THROW(g->SortByIndex(), EZodUvuzError);
    EXPECT_EQ(column(*g), QStringList({"r0", "a", "b", "c", "d"}));
    g->SortIndexes().AddSortColumn(2, true);
    g->SortIndexes().AddSortColumn(0, false);
    g->SortByIndex();
    // Key column 2 ascending puts c and a (key 1) before d and b (key 2); column 0 descending
    // orders each pair: c before a, d before b.
    EXPECT_EQ(column(*g), QStringList({"r0", "c", "a", "d", "b"}));
    try {
        g->SortIndexes().Clear();
        g->SortByIndex();
        FAIL();
    } catch (const EZodUvuzError& e) {
        // After Clear the same error is raised, checked by its exact message.
        EXPECT_EQ(QString::fromStdString(e.what()), "No indexes specified for indexed sort");
    }
}

TEST(Sort, RestoreRowOrderAfterSeveralSorts)
{
    // With no fixed rows row 0 also takes part in the sorts and must come back too.
    for (int fixed : {1, 0}) {
        SCOPED_TRACE(fixed);
        auto g = makeGrid(8, 3);
        g->SetFixedRows(fixed);
        const QStringList a = {"5", "3", "8", "1", "7", "2", "6", "4"};
        const QStringList b = {"x", "y", "x", "z", "y", "x", "z", "y"};
        for (int r = 0; r < 8; ++r) {
            g->SetCells(1, r, a[r]);
            g->SetCells(2, r, b[r]);
        }
        const QStringList before = column(*g);
        g->SortSettings()->Column = 1;
        g->SortByColumn();
        g->SortSettings()->Column = 2;
        g->SortSettings()->Direction = sdDescending;
        g->SortByColumn();
        g->SortSettings()->Column = 0;
        g->SortByColumn();
        // Guards against a restore that only looks right because the sorts changed nothing.
        EXPECT_NE(column(*g), before);
        g->RestoreRowOrder();
        EXPECT_EQ(column(*g), before);
        // Row 4's height and row 3's colour come from makeGrid; they move with their rows and are
        // back in place after the restore.
        EXPECT_EQ(g->RowHeights(4), 30);
        EXPECT_EQ(g->CellPropertiesOrNull(0, 3)->BrushColor(), 0x00FF00u);
    }
}

TEST(Sort, TheCurrentRowFollowsItsDataOnlyWithMoveRowOnSort)
{
    for (bool move : {false, true}) {
        SCOPED_TRACE(move);
        auto g = valuesGrid({"3", "1", "2"});
        g->Navigation()->MoveRowOnSort = move;
        g->SetRow(1);   // holds "3"
        std::vector<std::pair<int, int>> updates;
        g->OnRowUpdate = [&](QObject*, int o, int n) { updates.emplace_back(o, n); };
        g->SortByColumn();
        EXPECT_EQ(sortedValues(*g), QStringList({"1", "2", "3"}));
        // "3" ends in row 3; only with MoveRowOnSort does the current row follow it there, and
        // then no row update is reported; otherwise the row stays at 1 and one update (1, 1) is
        // reported.
        EXPECT_EQ(g->Row(), move ? 3 : 1);
        if (move) {
            EXPECT_TRUE(updates.empty());
        } else {
            EXPECT_EQ(updates, (std::vector<std::pair<int, int>>{{1, 1}}));
        }
    }
}

TEST(Sort, CellObjectsMoveWithTheirRowsAndOutliveTheSort)
{
    auto g = valuesGrid({"c", "a", "b"});
    TCellProperties* p = g->GetCellProperties(1, 1);   // "c"
    p->SetBrushColor(0x123456);
    g->SortByColumn();
    // The same properties object, not another with equal values, is now on row 3, where "c" went.
    EXPECT_EQ(g->CellPropertiesOrNull(1, 3), p);
    EXPECT_EQ(g->RowCount(), 4);
    EXPECT_EQ(p->BrushColor(), 0x123456u);
}

TEST(Sort, AThrowingCompareLeavesTheGridIntact)
{
    auto g = valuesGrid({"c", "a", "b", "d"});
    TCellProperties* p = g->GetCellProperties(1, 2);
    g->OnGetFormat = [](QObject*, int, TSortStyle& style, QString&, QString&) { style = ssCustom; };
    int calls = 0;
    g->OnCustomCompare = [&](QObject*, const QString&, const QString&, int&) {
        // The third comparison throws, while the sort is in progress.
        if (++calls == 3)
            throw std::runtime_error("compare");
    };
    EXPECT_THROW(g->SortByColumn(), std::runtime_error);
    EXPECT_EQ(g->RowCount(), 5);
    EXPECT_EQ(g->ColCount(), 3);
    // The update count is back at 0, so updates begun by the sort were ended when the exception
    // left it.
    EXPECT_EQ(g->UpdateCount(), 0);
    int found = 0;
    for (int r = 0; r < g->RowCount(); ++r)
        found += g->CellPropertiesOrNull(1, r) == p ? 1 : 0;
    EXPECT_EQ(found, 1);
    QStringList v = sortedValues(*g);
    v.sort();
    // The rows may be left partly sorted, so only the set of values is checked, after sorting
    // them.
    EXPECT_EQ(v, QStringList({"a", "b", "c", "d"}));
}

// Rows that move under an open edit (sorting, removing the edited row) end the edit first: with
// nothing typed there is nothing to validate, the current cell follows its data on a sort, and
// no edit stays open on a place whose record changed.
TEST(Sort, RowsMoveUnderAnOpenEditWithoutValidatingIt)
{
    for (bool sort : {true, false}) {
        SCOPED_TRACE(sort);
        QWidget window;
        window.resize(400, 300);
        auto g = valuesGrid({"3", "1", "2"});
        g->setParent(&window);
        g->setGeometry(0, 0, 380, 280);
        g->Navigation()->MoveRowOnSort = true;
        g->SetGridOptions(g->GridOptions() | tk::goEditing);
        window.show();
        int validated = 0;
        // Any validation would be counted and rejected, so a validation during the row changes
        // would show in the count.
        g->OnCellValidate = [&](QObject*, int, int, QString&, bool& valid) {
            ++validated;
            valid = false;
        };
        g->FocusCell(1, 1, true);   // holds "3"
        g->setFocus();
        g->ShowEditor();
        // Handles the events pending from show, focus and ShowEditor before the editor state is
        // checked.
        QApplication::processEvents();
        ASSERT_TRUE(g->EditingInProgress());
        if (sort)
            g->SortByColumn();
        else
            g->RemoveRows(1, 1);
        EXPECT_EQ(validated, 0);
        EXPECT_FALSE(g->EditingInProgress());
        if (sort) {
            EXPECT_EQ(g->Row(), 3);
        }
        // After the sort, "3" sits in row 3 with the current row; after removing row 1 of "3",
        // "1", "2", the current row shows "1".
        EXPECT_EQ(g->Cells(1, g->Row()), sort ? "3" : "1");
        g->setParent(nullptr);
    }
}
