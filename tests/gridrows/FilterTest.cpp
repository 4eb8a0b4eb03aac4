// Filtering: conditions combined by their operations, progress, and switching on and off.
#include "RowsFixture.h"

#include "TestUtil.h"
#include "grid/GridUtils.h"
#include <gtest/gtest.h>

using namespace grid;
using namespace rowtest;

namespace {
// Add returns a reference into the grid's filter list, and this entry is filled in place.
void addCondition(TZedEzeravIvur& g, int col, const QString& cond, TFilterOperation op)
{
    TFilterData& f = g.Filter().Add();
    f.Column = short(col);
    f.Condition = cond;
    f.Operation = op;
}
} // namespace

TEST(Filter, OperationsCombineTheMatches)
{
    // Column 1 holds "A", column 2 "B": conditions on both, matching or not.
    struct Case {
        TFilterOperation first;
        bool firstMatches;
        TFilterOperation second;
        bool secondMatches;
        bool passes;
    };
    // Column 1 holds "A" and column 2 "B"; a condition of "Z" fails. For example, in the fourth
    // case a failing first condition under foSHORT rejects the row even though the second matches
    // under foOR. In the eighth case two foNONE conditions with only the second matching still
    // pass.
    const Case cases[] = {
        {foNONE, true, foOR, false, true},   {foNONE, false, foOR, true, true},
        {foNONE, false, foOR, false, false}, {foSHORT, false, foOR, true, false},
        {foSHORT, true, foAND, false, false}, {foNONE, true, foXOR, true, false},
        {foNONE, false, foXOR, true, true},  {foNONE, false, foNONE, true, true},
        {foSHORT, true, foNONE, false, false},
    };
    for (const Case& c : cases) {
        // The case's index in the table is computed from the pointer difference.
        SCOPED_TRACE(int(&c - cases));
        auto g = makeGrid(2, 3);
        g->SetCells(1, 1, "A");
        g->SetCells(2, 1, "B");
        addCondition(*g, 1, c.firstMatches ? "A" : "Z", c.first);
        addCondition(*g, 2, c.secondMatches ? "B" : "Z", c.second);
        // RowMatchesFilter is asked directly, without switching the filter on.
        EXPECT_EQ(g->RowMatchesFilter(1), c.passes);
    }
    auto g = makeGrid(2, 3);
    EXPECT_TRUE(g->RowMatchesFilter(1));   // no conditions
}

TEST(Filter, ProgressIsReportedPerRowAndOnceMore)
{
    auto g = makeGrid(9, 3);
    addCondition(*g, 0, "r*", foSHORT);
    std::vector<int> progress;
    // The grid has 9 rows: row 0 is fixed and eight data rows report 12 to 100 in eighths. A
    // second 100 is then reported once more.
    g->OnFilterProgress = [&](QObject*, short p) { progress.push_back(p); };
    g->SetFilterActive(true);
    EXPECT_EQ(progress, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100, 100}));
    // Switching on a filter that is already active reports nothing more, so the count stays 9.
    g->SetFilterActive(true);   // already on: not applied again
    EXPECT_EQ(progress.size(), 9u);
}

TEST(Filter, PrefixAndSuffixAreStrippedOnlyWhereTheyBelong)
{
    auto g = makeGrid(4, 3);
    // The suffix " kg" is stripped, leaving 10, which passes ">6".
    g->SetCells(1, 1, "10 kg");
    g->SetCells(1, 2, "5 kg kg");   // the suffix occurs twice: not removed
    // Both "#" and " kg" are stripped, leaving 7 > 6.
    g->SetCells(1, 3, "#7 kg");
    TFilterData& f = g->Filter().Add();
    f.Column = 1;
    f.Suffix = " kg";
    f.Prefix = "#";
    f.Condition = ">6";
    EXPECT_TRUE(g->RowMatchesFilter(1));
    EXPECT_FALSE(g->RowMatchesFilter(2));
    EXPECT_TRUE(g->RowMatchesFilter(3));
    // The edited entry is read on the next call. The wildcard matches the whole unstripped "5 kg
    // kg".
    f.Condition = "5 kg*";
    EXPECT_TRUE(g->RowMatchesFilter(2));
}

TEST(Filter, FixedAndFooterRowsStayAndRowsComeBackWhenSwitchedOff)
{
    // Row 0 is fixed and row 9 a footer. Only r3 passes, so rows 0, 3 and 9 are shown.
    auto g = makeGrid(10, 3);
    g->SetFixedFooters(1);
    addCondition(*g, 0, "r3", foSHORT);
    g->SetFilterActive(true);
    EXPECT_EQ(column(*g), names({0, 3, 9}));
    // Shown row 2 maps back to real row 9, the footer.
    EXPECT_EQ(g->RealRowIndex(2), 9);
    g->Filter().Items(0).Condition = "r5";   // takes effect after off and on
    g->SetFilterActive(false);
    EXPECT_EQ(column(*g), names({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(g->FixedRows(), 1);
    g->SetFilterActive(true);
    EXPECT_EQ(column(*g), names({0, 5, 9}));
}

TEST(Filter, EveryRowFailingKeepsTheFixedRows)
{
    auto g = makeGrid(5, 3);
    addCondition(*g, 0, "nothing", foSHORT);
    g->SetFilterActive(true);
    // With every data row failing, only the fixed row 0 is left.
    EXPECT_EQ(column(*g), names({0}));
    g->SetFilterActive(false);
    EXPECT_EQ(g->FixedRows(), 1);
    EXPECT_EQ(g->RowCount(), 5);
}

TEST(Filter, VirtualConditionsSeeTheDisplayText)
{
    for (TFilterCells data : {fcVirtual, fcNormal}) {
        SCOPED_TRACE(int(data));
        auto g = makeGrid(4, 3);
        // The handler changes only the display text of row 2. A virtual condition sees "shown"
        // there and keeps one data row, a normal one sees the cell and keeps none.
        g->OnGetDisplText = [](QObject*, int, int row, QString& v) {
            if (row == 2)
                v = "shown";
        };
        addCondition(*g, 0, "shown", foSHORT);
        g->Filter().Items(0).Data = data;
        g->SetFilterActive(true);
        EXPECT_EQ(g->RowCount(), data == fcVirtual ? 2 : 1);
    }
}

TEST(Filter, AWildcardWithManyStarsFiltersTwentyRowsAtOnce)
{
    auto g = makeGrid(21, 2);
    for (int r = 1; r <= 20; ++r)
        g->SetCells(1, r, QString(40, QLatin1Char('a')) + (r % 5 == 0 ? "b" : ""));
    addCondition(*g, 1, "*a*a*a*a*a*a*a*a*b", foNONE);
    {
        qlytest::HangGuard guard("the wildcard filter backtracked");
        g->SetFilterActive(true);
    }
    EXPECT_EQ(column(*g), names({0, 5, 10, 15, 20}));
    g->SetFilterActive(false);
    EXPECT_EQ(g->RowCount(), 21);
}

TEST(Filter, CaseInsensitiveConditionsKeepTheSharpSAndCompareUmlauts)
{
    struct Case {
        const char* condition;
        const char* value;
        bool matches;
    };
    // "?" matches the single ß, but ß is never treated as "ss" in either direction. "!" negates:
    // "Öl" contains ö case-insensitively, so "!*ö*" fails.
    const Case cases[] = {
        {"Stra?e", "Straße", true},      {"stra?e", "STRAßE", true},   {"*ß*", "Masse", false},
        {"*ß*", "Fuß", true},            {"*SS*", "Fuß", false},       {"strasse", "Straße", false},
        {"*ÄRGER*", "Ärger", true},      {"*ärger*", "ÄRGER", true},   {"müller", "MÜLLER", true},
        {"M?ller", "Müller", true},      {"!*ö*", "Öl", false},        {"=ÖL", "öl", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition + std::string(" / ") + c.value);
        auto g = makeGrid(2, 2);
        g->SetCells(1, 1, QString::fromUtf8(c.value));
        TFilterData& f = g->Filter().Add();
        f.Column = 1;
        f.Condition = QString::fromUtf8(c.condition);
        f.CaseSensitive = false;
        EXPECT_EQ(g->RowMatchesFilter(1), c.matches);
        g->SetFilterActive(true);
        // A matching row is kept next to the fixed row, giving a count of 2.
        EXPECT_EQ(g->RowCount(), c.matches ? 2 : 1);
        g->SetFilterActive(false);
    }
}

// With German settings "." separates both the parts of a date and the digit groups of a number:
// comparison conditions read two dates as dates, two numbers as numbers.
TEST(Filter, ComparisonsReadGermanDatesAsDatesAndNumbersAsNumbers)
{
    GridLocale de;
    de.decimalSeparator = QLatin1Char(',');
    de.thousandSeparator = QLatin1Char('.');
    de.dateSeparator = QLatin1Char('.');
    de.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    // The locale set here is global, so the old one is saved and restored at the end for the tests
    // that follow.
    const GridLocale old = CurrentGridLocale();
    SetGridLocale(de);
    struct Case {
        const char* condition;
        const char* value;
        bool matches;
    };
    // As text "15.02.2005" sorts after "01.03.2005", but as dates it is earlier. "1.000" reads as
    // 1000 > 999, "<1.000,5" means 1000.5, and 10 > 2.5 even though "10" sorts before "2,5" as
    // text.
    const Case cases[] = {
        {">01.03.2005", "15.02.2005", false}, {"<01.03.2005", "15.02.2005", true},
        {">=02.01.2024", "31.12.2023", false}, {"<=02.01.2024", "02.01.2024", true},
        {">31.12.2023", "01.01.2024", true},   {">999", "1.000", true},
        {"<1.000,5", "1.000", true},           {">2,5", "10", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition + std::string(" / ") + c.value);
        auto g = makeGrid(2, 2);
        g->SetCells(1, 1, QString::fromUtf8(c.value));
        TFilterData& f = g->Filter().Add();
        f.Column = 1;
        f.Condition = QString::fromUtf8(c.condition);
        EXPECT_EQ(g->RowMatchesFilter(1), c.matches);
    }
    SetGridLocale(old);
}
