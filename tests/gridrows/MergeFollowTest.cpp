// Merged ranges under row and column operations: the fault cases, and random runs of merging,
// splitting, inserting and removing rows and columns, sorting, hiding, filtering, grouping,
// sub-grouping and contracting nodes checked step by step against a model of what every cell must
// show.
#include "RowsFixture.h"

#include <QElapsedTimer>
#include <QRect>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace grid;

namespace {

std::unique_ptr<TZedEzeravIvur> plainGrid(int cols, int rows)
{
    auto g = std::make_unique<TZedEzeravIvur>();
    g->SetColCount(cols);
    g->SetRowCount(rows);
    g->SortSettings()->AutoFormat = false;   // texts compare as they are
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g->SetCells(c, r, QStringLiteral("%1%2").arg(QChar('a' + c)).arg(r));
    return g;
}

} // namespace

// The base cell of a range removed with its row or column: the rest of the range stays merged and
// shows its new base cell's own text; no cell that stays is given another text, so splitting the
// range (or grouping on a column it covered) reads every cell's own value.
TEST(MergeFollow, RemovingTheBaseCellLeavesEveryOtherCellItsOwnText)
{
    struct Case {
        const char* name;
        QRect merge;
        std::function<void(TZedEzeravIvur&)> op;
        QRect range;        // the range afterwards
        QStringList shown;  // what the range's cells show, row by row
        QStringList split;  // their own texts once split
    };
    const std::vector<Case> cases = {
        {"base row removed", QRect(1, 2, 1, 3), [](TZedEzeravIvur& g) { g.RemoveRows(2, 1); }, QRect(1, 2, 1, 2),
         {"b3", "b3"}, {"b3", "b4"}},
        {"base column removed", QRect(1, 1, 3, 1), [](TZedEzeravIvur& g) { g.RemoveCols(1, 1); }, QRect(1, 1, 2, 1),
         {"c1", "c1"}, {"c1", "d1"}},
        {"base column removed under a hidden row", QRect(1, 1, 3, 2),
         [](TZedEzeravIvur& g) {
             g.HideRows(2, 2);
             g.RemoveCols(1, 1);
             g.UnHideRowsAll();
         },
         QRect(1, 1, 2, 2), {"c1", "c1", "c1", "c1"}, {"c1", "d1", "c2", "d2"}},
        {"base row removed above a hidden row", QRect(1, 1, 2, 3),
         [](TZedEzeravIvur& g) {
             g.HideRows(2, 2);
             g.RemoveRows(1, 1);
             g.UnHideRowsAll();
         },
         QRect(1, 1, 2, 2), {"b2", "b2", "b2", "b2"}, {"b2", "c2", "b3", "c3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = plainGrid(5, 6);
        g->MergeCells(c.merge.left(), c.merge.top(), c.merge.width(), c.merge.height());
        c.op(*g);
        std::vector<QRect> ranges;
        for (const auto& m : g->MergedRanges())
            ranges.push_back(m.cells);
        ASSERT_EQ(ranges, std::vector<QRect>{c.range});
        QStringList shown, own;
        for (int r = c.range.top(); r <= c.range.bottom(); ++r)
            for (int col = c.range.left(); col <= c.range.right(); ++col)
                shown << g->DisplayText(col, r);
        EXPECT_EQ(shown, c.shown);
        g->SplitCells(c.range.left(), c.range.top());
        for (int r = c.range.top(); r <= c.range.bottom(); ++r)
            for (int col = c.range.left(); col <= c.range.right(); ++col)
                own << g->Cells(col, r);
        EXPECT_EQ(own, c.split);
    }
}

// Grouping on a column a range covered after its base column went files every row under its own
// value.
TEST(MergeFollow, AGroupAfterTheBaseColumnWentReadsEveryRowsOwnValue)
{
    TZedEzeravIvur g;
    const QList<QStringList> rows = {{"Nr", "Name", "Gruppe"}, {"1", "Meier", "A"}, {"2", "Schulz", "A"}, {"3", "Krause", "B"}};
    g.SetColCount(3);
    g.SetRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            g.SetCells(c, r, rows[r][c]);
    g.SortSettings()->AutoSortForGrouping = false;
    g.MergeCells(1, 1, 2, 1);   // Meier's Name and Gruppe
    g.RemoveCols(1, 1);
    g.Group(1);
    g.UnGroup();
    EXPECT_EQ(rowtest::shownColumn(g, 1), (QStringList{"Gruppe", "A", "A", "B"}));
}

TEST(MergeFollow, RowAndColumnOperationsThroughARange)
{
    struct Case {
        const char* name;
        std::function<void(TZedEzeravIvur&)> op;
        QStringList column1;   // what column 1 shows afterwards
        QRect range;           // the range afterwards (empty: none)
    };
    const std::vector<Case> cases = {
        {"insert inside grows it", [](TZedEzeravIvur& g) { g.InsertRows(3, 2); },
         {"b0", "b1", "b2", "b2", "b2", "b2", "b2", "b5"}, QRect(1, 2, 1, 5)},
        {"insert at its top moves it", [](TZedEzeravIvur& g) { g.InsertRows(2, 1); },
         {"b0", "b1", "", "b2", "b2", "b2", "b5"}, QRect(1, 3, 1, 3)},
        {"remove below its top shrinks it", [](TZedEzeravIvur& g) { g.RemoveRows(3, 2); },
         {"b0", "b1", "b2", "b5"}, QRect()},
        {"sorting splits it", [](TZedEzeravIvur& g) {
             g.SetCells(0, 1, QStringLiteral("z"));
             g.SortSettings()->Column = 0;
             g.SortByColumn();
         }, {"b0", "b2", "b3", "b4", "b5", "b1"}, QRect()},
        {"cutting rows off cuts it", [](TZedEzeravIvur& g) { g.SetRowCount(4); },
         {"b0", "b1", "b2", "b2"}, QRect(1, 2, 1, 2)},
        {"removing its column drops it", [](TZedEzeravIvur& g) { g.RemoveCols(1, 1); },
         {"c0", "c1", "c2", "c3", "c4", "c5"}, QRect()},
        {"moving a row from above past it moves it", [](TZedEzeravIvur& g) { g.MoveRowData(1, 5); },
         {"b0", "b2", "b2", "b2", "b5", "b1"}, QRect(1, 1, 1, 3)},
        {"moving one of its rows away splits it", [](TZedEzeravIvur& g) { g.MoveRowData(3, 5); },
         {"b0", "b1", "b2", "b4", "b5", "b3"}, QRect()},
        {"moving its column moves it", [](TZedEzeravIvur& g) { g.MoveColumnData(1, 2); },
         {"c0", "c1", "c2", "c3", "c4", "c5"}, QRect(2, 2, 1, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = plainGrid(3, 6);
        g->MergeCells(1, 2, 1, 3);
        c.op(*g);
        EXPECT_EQ(rowtest::shownColumn(*g, 1), c.column1);
        std::vector<QRect> ranges;
        for (const auto& m : g->MergedRanges())
            ranges.push_back(m.cells);
        EXPECT_EQ(ranges, c.range.isNull() ? std::vector<QRect>{} : std::vector<QRect>{c.range});
    }
}

TEST(MergeFollow, AHorizontalRangeLosesARemovedColumnAndGainsAnInsertedOne)
{
    auto g = plainGrid(6, 3);
    g->MergeCells(1, 1, 4, 1);   // columns 1..4 of row 1 show "b1"
    g->RemoveCols(2, 1);
    EXPECT_EQ(g->DisplayText(3, 1), "b1");
    EXPECT_EQ(g->DisplayText(4, 1), "f1");
    g->InsertCols(2, 1);
    EXPECT_EQ(g->CellSpan(1, 1), QPoint(3, 0));
    EXPECT_EQ(g->DisplayText(4, 1), "b1");
    EXPECT_EQ(g->DisplayText(5, 1), "f1");
}

// Faults the stress met, each on a small grid: what shows and which ranges stay.
TEST(MergeFollow, RangesUnderMovesClearsAndRunMerges)
{
    // Two columns of a range exchanged: out of order, the range is given up whole.
    auto g = plainGrid(3, 3);
    g->MergeCells(0, 1, 2, 2);
    g->MoveColumnData(1, 0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FALSE(g->IsMergedCell(c, r)) << c << "," << r;
    EXPECT_EQ(g->DisplayText(0, 2), "b2");

    // Clearing part of a range gives it up: no cell counts itself in half a range.
    g = plainGrid(4, 4);
    g->MergeCells(1, 1, 2, 2);   // b1 over (1..2, 1..2)
    g->ClearRect(2, 2, 3, 3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FALSE(g->IsMergedCell(c, r)) << c << "," << r;
    EXPECT_EQ(rowtest::shownColumn(*g, 2), (QStringList{"c0", "c1", "", ""}));
    EXPECT_EQ(g->DisplayText(1, 2), "b2");

    // Runs are found in the texts shown before any of them is merged: a range the first merge
    // gives up does not let other texts into the next run.
    g = plainGrid(2, 7);
    for (int r = 1; r < 7; ++r)
        g->SetCells(1, r, r <= 2 ? "x" : r == 3 ? "Meier" : "");
    g->MergeCells(1, 2, 1, 4);     // rows 2..5 show "x"
    g->MergeCells(0, 3, 1, 3);     // a range over rows 3..5 in the other column ends the run at 3
    g->MergeEqualRuns(1, false);   // runs: rows 1..2 ("x"), rows 3..5 ("x", the same range)
    EXPECT_EQ(g->BaseCell(1, 2), QPoint(1, 1));
    EXPECT_EQ(g->BaseCell(1, 5), QPoint(1, 3));
    EXPECT_EQ(rowtest::shownColumn(*g, 1), (QStringList{"b0", "x", "x", "Meier", "Meier", "Meier", ""}));
}

// ------------------------------------------------------------------ random runs against a model

namespace {

// What the grid must hold, in real rows (hidden ones included): the stored texts, the merged
// ranges, the group structure and which rows are hidden. The grid shows the rows not hidden;
// a range shows from its first shown row to its last with the text of its base cell.
struct Model {
    enum Kind { Data, Header, Summary, SubHeader };
    struct Row {
        std::vector<QString> cells;
        Kind kind = Data;
        int span = 0;
        bool contracted = false;
        bool hidden = false;
    };
    std::vector<Row> rows;
    std::vector<QRect> ranges;
    int groupCol = -1, headerCol = -1, subCol = -1;
    QString groupHeaderText;
    bool filter = false;

    int total() const { return int(rows.size()); }
    int cols() const { return rows.empty() ? 0 : int(rows[0].cells.size()); }
    QString& cell(int c, int r) { return rows[size_t(r)].cells[size_t(c)]; }
    bool isNode(int r) const { return rows[size_t(r)].kind == Header || rows[size_t(r)].kind == SubHeader; }
    bool special(int r) const { return rows[size_t(r)].kind != Data; }
    int level(int r) const { return rows[size_t(r)].kind == Header ? 1 : 2; }

    std::vector<int> shown() const
    {
        std::vector<int> out;
        for (int r = 0; r < total(); ++r)
            if (!rows[size_t(r)].hidden)
                out.push_back(r);
        return out;
    }
    // The real row of a displayed one; past the last: after every row.
    int realOf(int d) const
    {
        const auto s = shown();
        return d < int(s.size()) ? s[size_t(d)] : total();
    }
    int displOf(int r) const
    {
        int d = 0;
        for (int i = 0; i < r; ++i)
            d += rows[size_t(i)].hidden ? 0 : 1;
        return d;
    }
    const QRect* rangeAt(int c, int r) const
    {
        for (const QRect& q : ranges)
            if (q.contains(c, r))
                return &q;
        return nullptr;
    }
    QString shownText(int c, int r) const
    {
        const QRect* q = rangeAt(c, r);
        return q ? rows[size_t(q->top())].cells[size_t(q->left())] : rows[size_t(r)].cells[size_t(c)];
    }
    // Base cell and span as the grid shows them, at displayed row d.
    void shownRange(int c, int d, QPoint& base, QPoint& span) const
    {
        const int r = realOf(d);
        base = QPoint(c, d);
        span = QPoint(0, 0);
        const QRect* q = rangeAt(c, r);
        if (!q)
            return;
        const int top = displOf(q->top());
        const int bottom = displOf(q->bottom() + 1) - 1;
        if (top == bottom && q->width() == 1)
            return;
        base = QPoint(q->left(), top);
        span = QPoint(q->width() - 1, bottom - top);
    }

    void dropIntersecting(const QRect& area)
    {
        ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [&](const QRect& q) { return q.intersects(area); }),
                     ranges.end());
    }
    void dropIf(const std::function<bool(const QRect&)>& pred)
    {
        ranges.erase(std::remove_if(ranges.begin(), ranges.end(), pred), ranges.end());
    }
    void setText(int c, int r, const QString& t)
    {
        const QRect* q = rangeAt(c, r);
        cell(q ? q->left() : c, q ? q->top() : r) = t;
    }

    // The rule the grid follows: a range keeps its remaining indices and indices inserted between
    // them while they keep their order side by side; a range whose base went goes on from its
    // new top-left cell, which keeps its own text (a relay changes no stored text).
    static bool follow(int from, int to, const std::vector<int>& map, int newCount, int& first, int& last)
    {
        std::vector<int> inv(size_t(newCount), -1);
        for (int i = 0; i < int(map.size()); ++i)
            if (map[size_t(i)] >= 0)
                inv[size_t(map[size_t(i)])] = i;
        first = last = -1;
        for (int i = from; i <= to; ++i) {
            const int n = map[size_t(i)];
            if (n < 0)
                continue;
            if (first >= 0 && n <= last)
                return false;
            if (first < 0)
                first = n;
            last = n;
        }
        if (first < 0)
            return false;
        for (int n = first; n <= last; ++n)
            if (inv[size_t(n)] >= 0 && (inv[size_t(n)] < from || inv[size_t(n)] > to))
                return false;
        return true;
    }
    void relay(const std::vector<QRect>& old, const std::vector<int>& rowMap,
               const std::vector<int>& colMap)
    {
        ranges.clear();
        for (size_t i = 0; i < old.size(); ++i) {
            const QRect& q = old[i];
            int t, b, l, rr;
            if (!follow(q.top(), q.bottom(), rowMap, total(), t, b) || !follow(q.left(), q.right(), colMap, cols(), l, rr))
                continue;
            if (rr > l || b > t)
                ranges.push_back(QRect(QPoint(l, t), QPoint(rr, b)));
        }
    }
    static std::vector<int> shifted(int count, int at, int delta)
    {
        std::vector<int> m(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m[size_t(i)] = i < at ? i : delta >= 0 ? i + delta : (i < at - delta ? -1 : i + delta);
        return m;
    }
    static std::vector<int> identity(int count) { return shifted(count, 0, 0); }
    void insertRows(int at, int n)
    {
        const auto old = ranges;
        const int before = total();
        Row blank;
        blank.cells.assign(size_t(cols()), QString());
        rows.insert(rows.begin() + at, size_t(n), blank);
        relay(old, shifted(before, at, n), identity(cols()));
    }
    // Rows the application inserts join every node they land in: one with rows on both sides
    // of them, and one whose last row is right above them.
    void insertJoining(int at, int n)
    {
        for (int r = 0; r < at; ++r)
            if (isNode(r) && at <= nodeEnd(r) && rows[size_t(r)].span > 0)
                rows[size_t(r)].span += n;
        insertRows(at, n);
    }
    void removeRows(const std::vector<int>& gone)   // ascending real rows
    {
        const auto old = ranges;
        std::vector<int> map(static_cast<size_t>(total()));
        for (int i = 0, k = 0; i < total(); ++i) {
            const bool out = k < int(gone.size()) && gone[size_t(k)] == i;
            map[size_t(i)] = out ? -1 : i - k;
            k += out ? 1 : 0;
        }
        // Nodes that stay lose the rows removed from their spans.
        for (int r = 0; r < total(); ++r) {
            Row& row = rows[size_t(r)];
            if (!isNode(r) || row.span <= 0 || map[size_t(r)] < 0)
                continue;
            const int end = r + row.span;
            for (int i : gone)
                row.span -= i > r && i < end ? 1 : 0;
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it)
            rows.erase(rows.begin() + *it);
        relay(old, map, identity(cols()));
    }
    // The rows a removal of the shown rows `named` takes: a node row takes its rows along, shown
    // or hidden (a group every row up to the next group and the summary row closing it, a
    // sub-group the rows of its span).
    std::vector<int> withRowsUnder(const std::vector<int>& named) const
    {
        std::set<int> out(named.begin(), named.end());
        for (auto it = out.begin(); it != out.end(); ++it) {
            const int r = *it;
            if (!isNode(r))
                continue;
            const bool group = groupCol >= 0 && rows[size_t(r)].kind == Header;
            const int end = group ? total() : nodeEnd(r);
            for (int i = r + 1; i < end; ++i) {
                if (isNode(i) && level(i) <= level(r))
                    break;
                out.insert(i);
                if (group && rows[size_t(i)].kind == Summary)
                    break;
            }
        }
        return std::vector<int>(out.begin(), out.end());
    }
    void insertCols(int at, int n)
    {
        const auto old = ranges;
        const int before = cols();
        for (auto& row : rows)
            row.cells.insert(row.cells.begin() + at, size_t(n), QString());
        relay(old, identity(total()), shifted(before, at, n));
    }
    void removeCols(int at, int n)
    {
        const auto old = ranges;
        const int before = cols();
        for (auto& row : rows)
            row.cells.erase(row.cells.begin() + at, row.cells.begin() + at + n);
        relay(old, identity(total()), shifted(before, at, -n));
    }

    // --- hiding
    void hide(int from, int to)
    {
        for (int r = std::max(0, from); r <= std::min(to, total() - 1); ++r)
            rows[size_t(r)].hidden = true;
    }
    void unhide(int from, int to)
    {
        for (int r = std::max(0, from); r <= std::min(to, total() - 1); ++r)
            rows[size_t(r)].hidden = false;
    }
    void unhideAll() { unhide(0, total() - 1); }
    void expandAll()
    {
        unhideAll();
        for (Row& row : rows)
            row.contracted = false;
    }
    int nodeEnd(int r) const
    {
        const int span = rows[size_t(r)].span;
        if (span > 0)
            return std::min(total(), r + span);
        for (int i = r + 1; i < total(); ++i)
            if (isNode(i))
                return i;
        return total();
    }
    int parentNode(int r) const
    {
        const bool node = isNode(r);
        const int lvl = node ? level(r) : INT_MAX;
        for (int i = r; i >= 1; --i)
            if (isNode(i) && level(i) < lvl && nodeEnd(i) > r)
                return i;
        return node ? r : -1;
    }
    void contract(int r)
    {
        Row& row = rows[size_t(r)];
        if (!isNode(r) || row.contracted)
            return;
        row.contracted = true;
        const int end = nodeEnd(r);
        for (int i = r + 1; i < end; ++i)
            rows[size_t(i)].contracted = false;
        hide(r + 1, end - 1);
    }
    void expand(int r)
    {
        Row& row = rows[size_t(r)];
        if (!isNode(r) || !row.contracted)
            return;
        row.contracted = false;
        const int d = displOf(r);
        const auto s = shown();
        const int next = d + 1 < int(s.size()) ? s[size_t(d + 1)] : total();
        unhide(r + 1, next - 1);
    }
    void contractAll()
    {
        expandAll();
        for (int r = 1; r < total();) {
            if (!isNode(r)) {
                ++r;
                continue;
            }
            rows[size_t(r)].contracted = true;
            const int end = nodeEnd(r);
            hide(r + 1, end - 1);
            r = std::max(end, r + 1);
        }
    }

    // The sub-group headers give their values back to their rows and go (nothing at all while
    // none is left).
    void unSubGroup()
    {
        const int c = subCol;
        subCol = -1;
        if (c < 0 || std::none_of(rows.begin(), rows.end(), [](const Row& row) { return row.kind == SubHeader; }))
            return;
        expandAll();
        // The values go back into the column: a range over it and another column gives way, and
        // one over a sub-group header goes with it.
        dropIf([&](const QRect& q) {
            if (q.width() > 1 && q.left() <= c && c <= q.right())
                return true;
            for (int r = q.top(); r <= q.bottom(); ++r)
                if (rows[size_t(r)].kind == SubHeader)
                    return true;
            return false;
        });
        for (int r = 1; r < total();) {
            if (rows[size_t(r)].kind != SubHeader) {
                ++r;
                continue;
            }
            const QString value = cell(c + 1, r);
            const int stop = nodeEnd(r);
            for (int i = r + 1; i < stop; ++i)
                if (!special(i))
                    cell(c, i) = value;
            rows[size_t(r)].kind = Data;
            rows[size_t(r)].span = 0;
            // (the removal takes it out of its group's span)
            // Its cells right of the node column are freed before it goes.
            dropIf([&](const QRect& q) { return q.top() == r && q.left() >= 1; });
            removeRows({r});
        }
    }

    // --- sorting
    // Ranges over several rows with a row among `reals` go.
    void splitRowSpanning(const std::vector<int>& reals)
    {
        dropIf([&](const QRect& q) {
            return q.height() > 1 && std::any_of(reals.begin(), reals.end(), [&](int r) { return q.top() <= r && r <= q.bottom(); });
        });
    }
    std::vector<QRect> takeRowRanges(int r)
    {
        std::vector<QRect> out;
        for (auto it = ranges.begin(); it != ranges.end();)
            if (it->top() == r && it->height() == 1) {
                out.push_back(*it);
                it = ranges.erase(it);
            } else {
                ++it;
            }
        return out;
    }
    void putRow(int r, const Row& row, const std::vector<QRect>& rowRanges)
    {
        rows[size_t(r)] = row;
        for (const QRect& q : rowRanges)
            ranges.push_back(QRect(q.left(), r, q.width(), 1));
    }
    static QString shownWith(const Row& row, const std::vector<QRect>& rowRanges, int c)
    {
        for (const QRect& q : rowRanges)
            if (c >= q.left() && c <= q.right())
                return row.cells[size_t(q.left())];
        return row.cells[size_t(c)];
    }
    QStringList key(int r, int col) const
    {
        QStringList k;
        for (int c = col; c < cols(); ++c)
            k << shownText(c, r);
        return k;
    }
    // Sorts the rows at the real places `reals` (ascending) by the shown texts from `col` on;
    // single-row ranges go with their rows.
    void sortRows(const std::vector<int>& reals, int col)
    {
        if (reals.size() < 2)
            return;
        splitRowSpanning(reals);
        struct Moved {
            Row row;
            std::vector<QRect> ranges;
            QStringList key;
        };
        std::vector<Moved> moved;
        for (int r : reals) {
            const QStringList k = key(r, col);
            moved.push_back({rows[size_t(r)], takeRowRanges(r), k});
        }
        std::stable_sort(moved.begin(), moved.end(), [](const Moved& a, const Moved& b) {
            for (int i = 0; i < a.key.size(); ++i)
                if (const int d = a.key[i].compare(b.key[i]))
                    return d < 0;
            return false;
        });
        for (size_t i = 0; i < moved.size(); ++i)
            putRow(reals[i], moved[i].row, moved[i].ranges);
    }
    // One row as the grid shows it (rows that sort hold only single-row ranges).
    QString signature(int r) const
    {
        QString s;
        for (int c = 0; c < cols(); ++c) {
            const QRect* q = rangeAt(c, r);
            const int bx = q ? q->left() : c, sx = q ? q->width() - 1 : 0;
            s += rows[size_t(r)].cells[size_t(c)] + QStringLiteral("|%1,0,%2,0;").arg(bx).arg(sx);
        }
        return s + (rows[size_t(r)].kind == Summary ? QStringLiteral("summary") : QString());
    }
    // The grid's sort is not stable: among the rows `reals` (in shown order), runs of equal keys
    // take the order the grid chose, each row matched by everything it holds.
    void matchTies(const std::vector<int>& reals, const std::function<QStringList(int)>& keyOf,
                   const std::function<QString(int)>& gridSignature)
    {
        for (size_t i = 0; i < reals.size();) {
            size_t j = i + 1;
            while (j < reals.size() && keyOf(reals[j]) == keyOf(reals[i]))
                ++j;
            if (j - i > 1) {
                struct Held {
                    Row row;
                    std::vector<QRect> ranges;
                    QString sig;
                    bool used = false;
                };
                std::vector<Held> held;
                for (size_t k = i; k < j; ++k)
                    held.push_back({rows[size_t(reals[k])], {}, signature(reals[k])});
                for (size_t k = i; k < j; ++k)
                    held[k - i].ranges = takeRowRanges(reals[k]);
                for (size_t k = i; k < j; ++k) {
                    const QString want = gridSignature(reals[k]);
                    Held* choice = nullptr;
                    for (Held& h : held)
                        if (!h.used && h.sig == want) {
                            choice = &h;
                            break;
                        }
                    for (Held& h : held)
                        if (!choice && !h.used)
                            choice = &h;   // none fits: the check will tell
                    choice->used = true;
                    putRow(reals[k], choice->row, choice->ranges);
                }
            }
            i = j;
        }
    }
    // Shown data rows sorted together in a grouped grid: each run under one node of more than 2
    // rows, the innermost that covers it (a hidden node row still owns its shown rows).
    std::vector<std::vector<int>> groupRuns() const
    {
        std::vector<std::vector<int>> runs;
        struct Open {
            int end;
            bool sorted;
            int id;
        };
        std::vector<Open> open;
        std::vector<int> run;
        int owner = -1;
        auto close = [&] {
            if (run.size() > 1)
                runs.push_back(run);
            run.clear();
        };
        for (int r = 1; r < int(rows.size()); ++r) {
            if (rows[size_t(r)].hidden) {
                if (isNode(r)) {
                    while (!open.empty() && r >= open.back().end)
                        open.pop_back();
                    open.push_back({nodeEnd(r), rows[size_t(r)].span > 2, r});
                }
                continue;
            }
            while (!open.empty() && r >= open.back().end)
                open.pop_back();
            if (special(r)) {
                close();
                if (isNode(r))
                    open.push_back({nodeEnd(r), rows[size_t(r)].span > 2, r});
                continue;
            }
            const int o = !open.empty() && open.back().sorted ? open.back().id : -1;
            if (!run.empty() && o != owner)
                close();
            if (o < 0)
                continue;
            owner = o;
            run.push_back(r);
        }
        close();
        return runs;
    }
};

QString gridSignature(TZedEzeravIvur& g, int r)
{
    QString s;
    for (int c = 0; c < g.ColCount(); ++c) {
        const QPoint b = g.BaseCell(c, r);
        const QPoint span = g.CellSpan(c, r);
        s += g.Cells(c, r) + QStringLiteral("|%1,%2,%3,%4;").arg(b.x()).arg(b.y() - r).arg(span.x()).arg(span.y());
    }
    return s + (g.IsSummaryRow(g.RealRowIndex(r)) ? QStringLiteral("summary") : QString());
}

// The first difference between what the grid shows and what the model says it must, or an
// empty text.
QString difference(TZedEzeravIvur& g, const Model& m)
{
    const auto shown = m.shown();
    if (g.RowCount() != int(shown.size()) || g.ColCount() != m.cols() || g.NumHiddenRows() != m.total() - int(shown.size()))
        return QStringLiteral("size %1x%2 with %3 hidden, model %4x%5 with %6 hidden")
            .arg(g.ColCount()).arg(g.RowCount()).arg(g.NumHiddenRows())
            .arg(m.cols()).arg(shown.size()).arg(m.total() - int(shown.size()));
    for (int d = 0; d < int(shown.size()); ++d) {
        const int r = shown[size_t(d)];
        if (g.RealRowIndex(d) != r)
            return QStringLiteral("row %1 is real row %2, model %3").arg(d).arg(g.RealRowIndex(d)).arg(r);
        const Model::Row& row = m.rows[size_t(r)];
        const bool node = m.isNode(r), summary = row.kind == Model::Summary;
        if (g.IsNodeRow(r) != node || g.IsSummaryRow(r) != summary)
            return QStringLiteral("row %1 node %2 summary %3, model %4 %5").arg(d).arg(g.IsNodeRow(r)).arg(g.IsSummaryRow(r)).arg(node).arg(summary);
        if (node && (g.GetNodeSpan(r) != row.span || g.IsNodeContracted(r) != row.contracted))
            return QStringLiteral("node %1 span %2 contracted %3, model %4 %5")
                .arg(d).arg(g.GetNodeSpan(r)).arg(g.IsNodeContracted(r)).arg(row.span).arg(row.contracted);
        for (int c = 0; c < m.cols(); ++c) {
            if (g.DisplayText(c, d) != m.shownText(c, r))
                return QStringLiteral("cell %1,%2 shows \"%3\", model \"%4\"").arg(c).arg(d).arg(g.DisplayText(c, d), m.shownText(c, r));
            QPoint base, span;
            m.shownRange(c, d, base, span);
            if (g.BaseCell(c, d) != base || g.CellSpan(c, d) != span)
                return QStringLiteral("cell %1,%2 has base %3,%4 span %5,%6, model %7,%8 span %9,%10")
                    .arg(c).arg(d).arg(g.BaseCell(c, d).x()).arg(g.BaseCell(c, d).y()).arg(g.CellSpan(c, d).x())
                    .arg(g.CellSpan(c, d).y()).arg(base.x()).arg(base.y()).arg(span.x()).arg(span.y());
        }
    }
    return QString();
}

// How often the runs met what they are after, for the long runs' report.
struct Tally {
    std::map<QString, long long> ops;   // operations run, by kind
    long long baseHidden = 0;           // checks with a range shown while its base row is hidden
    long long partlyHidden = 0;         // checks with a range that has shown and hidden rows
    long long grouped = 0, subGrouped = 0;
};
Tally tally;

// Runs `steps` random operations from `seed`; false (with a failure reported) at the first
// difference.
bool runRandomOperations(unsigned seed, int steps)
{
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto word = [&] {
        QString w;
        for (int i = pick(0, 2); i > 0; --i)
            w += QChar('a' + pick(0, 3));
        return w;
    };
    TZedEzeravIvur g;
    g.SortSettings()->AutoFormat = false;
    g.SetColCount(5);
    g.SetRowCount(8);
    Model m;
    m.rows.resize(8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 5; ++c) {
            const QString w = word();
            g.SetCells(c, r, w);
            m.rows[size_t(r)].cells.push_back(w);
        }
    auto signatureOfReal = [&](int r) { return gridSignature(g, g.DisplRowIndex(r)); };

    QString what;
    QStringList trace;   // the last steps, for the report
    auto check = [&](int step) {
        trace << QStringLiteral("%1: %2").arg(step).arg(what);
        if (trace.size() > 12)
            trace.removeFirst();
        const QString diff = difference(g, m);
        if (qEnvironmentVariableIsSet("DBG") && (step >= qEnvironmentVariableIntValue("DBG") || !diff.isEmpty())) {
            std::cout << "== " << step << " " << what.toStdString() << "\n";
            for (int d = 0; d < g.RowCount(); ++d) {
                std::cout << g.RealRowIndex(d) << (g.IsNodeRow(g.RealRowIndex(d)) ? "N" : g.IsSummaryRow(g.RealRowIndex(d)) ? "S" : "") << ": ";
                for (int c = 0; c < g.ColCount(); ++c) std::cout << g.DisplayText(c, d).toStdString() << "[" << g.BaseCell(c,d).x() << "," << g.BaseCell(c,d).y() << "]\t";
                std::cout << "\n";
            }
            std::cout << "model\n";
            for (int r = 0; r < m.total(); ++r) {
                std::cout << r << (m.isNode(r) ? "N" : m.rows[size_t(r)].kind == Model::Summary ? "S" : "") << (m.rows[size_t(r)].hidden ? "h: " : ": ");
                for (int c = 0; c < m.cols(); ++c) std::cout << m.cell(c, r).toStdString() << "/" << m.shownText(c, r).toStdString() << "\t";
                std::cout << "\n";
            }
            for (auto& q : m.ranges) std::cout << "range " << q.left() << "," << q.top() << " " << q.width() << "x" << q.height() << "\n";
        }
        EXPECT_TRUE(diff.isEmpty()) << "seed " << seed << ", step " << step << " (" << what.toStdString()
                                    << "): " << diff.toStdString() << "\nlast steps:\n"
                                    << trace.join(QLatin1Char('\n')).toStdString();
        return diff.isEmpty();
    };
    auto ungroup = [&] {
        g.UnGroup();
        m.unSubGroup();
        m.expandAll();
        const int c = m.groupCol;
        // A range over the columns the group column comes back between gives way to it, and one
        // over a header or summary row goes with that row.
        m.dropIf([&](const QRect& q) {
            if (q.left() <= c - 1 && q.right() >= c)
                return true;
            for (int r = q.top(); r <= q.bottom(); ++r)
                if (m.special(r))
                    return true;
            return false;
        });
        m.insertCols(c, 1);
        m.cell(c, 0) = m.groupHeaderText;
        QString value;
        for (int r = 1; r < m.total();) {
            const Model::Kind kind = m.rows[size_t(r)].kind;
            if (kind == Model::Data || kind == Model::SubHeader) {
                m.cell(c, r) = value;
                ++r;
                continue;
            }
            if (kind == Model::Header)
                value = m.cell(m.headerCol, r);
            // The row's cells are freed before it goes.
            m.dropIf([&](const QRect& q) { return q.top() == r; });
            m.removeRows({r});
        }
        m.groupCol = -1;
    };

    for (int step = 0; step < steps; ++step) {
        const bool grouped = m.groupCol >= 0;
        const auto shown = m.shown();
        const int rows = int(shown.size()), cols = m.cols();
        int op = pick(0, 23);
        switch (op) {
        case 0: case 1: case 2: {   // merge
            const int c = pick(0, cols - 1), d = pick(0, rows - 1), nc = pick(1, 3), nr = pick(1, 3);
            what = QStringLiteral("merge %1,%2 %3x%4").arg(c).arg(d).arg(nc).arg(nr);
            g.MergeCells(c, d, nc, nr);
            const int lastCol = std::min(c + nc, cols) - 1, lastRow = std::min(d + nr, rows) - 1;
            const QRect area(QPoint(c, shown[size_t(d)]), QPoint(lastCol, shown[size_t(lastRow)]));
            // A range over a node or summary row and other cells is refused in a grouped grid.
            bool tree = false;
            for (int i = d; i <= lastRow && grouped && (nc > 1 || nr > 1); ++i)
                tree = tree || m.special(shown[size_t(i)]);
            if (tree)
                break;
            m.dropIntersecting(area);
            if (area.width() * area.height() > 1)
                m.ranges.push_back(area);
            break;
        }
        case 3: {
            const int c = pick(0, cols - 1), d = pick(0, rows - 1);
            what = QStringLiteral("split %1,%2").arg(c).arg(d);
            g.SplitCells(c, d);
            if (const QRect* q = m.rangeAt(c, shown[size_t(d)]))
                m.dropIntersecting(*q);
            break;
        }
        case 4: case 5: {
            const int c = pick(0, cols - 1), d = pick(0, rows - 1);
            const QString t = word() + QStringLiteral("x");
            what = QStringLiteral("text %1,%2").arg(c).arg(d);
            g.SetCellText(c, d, t);
            m.setText(c, shown[size_t(d)], t);
            break;
        }
        case 6: {
            if (m.total() > 18)
                continue;
            const int at = pick(0, rows), n = pick(1, 2);
            what = QStringLiteral("insert rows %1+%2").arg(at).arg(n);
            g.InsertRows(at, n);
            m.insertJoining(m.realOf(at), n);
            break;
        }
        case 7: {
            if (rows < 5)
                continue;
            const int at = pick(1, rows - 1), n = std::min(pick(1, 2), rows - at);
            // A node row removed takes its rows along.
            const auto gone = m.withRowsUnder(std::vector<int>(shown.begin() + at, shown.begin() + at + n));
            int shownLeft = 0;
            for (int r : shown)
                shownLeft += std::binary_search(gone.begin(), gone.end(), r) ? 0 : 1;
            if (shownLeft < 3)
                continue;
            int dataLeft = 0;   // rows that stay when the grouping goes
            for (int r = 1; r < m.total(); ++r)
                dataLeft += !m.special(r) && std::find(gone.begin(), gone.end(), r) == gone.end() ? 1 : 0;
            if (dataLeft < 2)
                continue;
            what = QStringLiteral("remove rows %1+%2").arg(at).arg(n);
            g.RemoveRows(at, n);
            m.removeRows(gone);
            break;
        }
        case 8: {
            if (grouped || cols > 7)
                continue;
            const int at = pick(0, cols), n = pick(1, 2);
            what = QStringLiteral("insert cols %1+%2").arg(at).arg(n);
            g.InsertCols(at, n);
            m.insertCols(at, n);
            break;
        }
        case 9: {
            if (grouped || cols < 4)
                continue;
            const int at = pick(0, cols - 1), n = std::min(pick(1, 2), cols - at);
            what = QStringLiteral("remove cols %1+%2").arg(at).arg(n);
            g.RemoveCols(at, n);
            m.removeCols(at, n);
            break;
        }
        case 10: case 11: {   // sort; a grouped grid sorts inside its groups
            const int c = pick(0, cols - 1);
            const bool nodes = grouped && pick(0, 1);
            what = QStringLiteral("%1 by %2").arg(nodes ? "sort nodes" : "sort").arg(c);
            g.SortSettings()->Column = c;
            if (nodes)
                g.SortNodes();
            else
                g.SortByColumn();
            std::vector<std::vector<int>> runs;
            bool nodeRows = false;   // a grouped grid whose node rows were all removed sorts as a plain one
            for (int r = 0; r < m.total(); ++r)
                nodeRows = nodeRows || m.isNode(r);
            if (nodes || (grouped && nodeRows))
                runs = m.groupRuns();
            else
                runs.push_back(std::vector<int>(shown.begin() + 1, shown.end()));
            for (const auto& run : runs)
                if (run.size() > 1)   // a single row stays where it is
                    m.splitRowSpanning(run);
            for (const auto& run : runs) {
                m.sortRows(run, c);
                m.matchTies(run, [&](int r) { return m.key(r, c); }, signatureOfReal);
            }
            break;
        }
        case 12: case 21: case 22: {   // hide real rows
            if (m.total() < 3)
                continue;
            const int from = pick(1, m.total() - 1), to = from + pick(0, 2);
            int left = 0;
            for (int r = 0; r < m.total(); ++r)
                left += !m.rows[size_t(r)].hidden && (r < from || r > to) ? 1 : 0;
            if (left < 2)
                continue;
            what = QStringLiteral("hide %1..%2").arg(from).arg(to);
            g.HideRows(from, to);
            m.hide(from, to);
            break;
        }
        case 13: {
            const int from = pick(0, m.total() - 1), to = from + pick(0, 3);
            what = QStringLiteral("unhide %1..%2").arg(from).arg(to);
            g.UnHideRows(from, to);
            m.unhide(from, to);
            break;
        }
        case 14: {
            what = QStringLiteral("unhide all");
            g.UnHideRowsAll();
            m.unhideAll();
            break;
        }
        case 15: {   // filter on and off
            if (m.filter) {
                what = QStringLiteral("filter off");
                g.SetFilterActive(false);
                m.unhideAll();
                m.filter = false;
                break;
            }
            const int c = pick(0, cols - 1);
            const int kind = pick(0, 2);
            const QString cond = kind == 0 ? QStringLiteral("*a*") : kind == 1 ? QStringLiteral("!*b*") : QStringLiteral("c*");
            std::vector<int> fail;
            for (size_t d = 1; d < shown.size(); ++d) {
                const QString t = m.shownText(c, shown[d]);
                const bool match = kind == 0 ? t.contains('a') : kind == 1 ? !t.contains('b') : t.startsWith('c');
                if (!match)
                    fail.push_back(shown[d]);
            }
            if (fail.size() + 1 >= shown.size())
                continue;   // no normal row left: the grid gives up its fixed row meanwhile
            what = QStringLiteral("filter %1 on %2").arg(cond).arg(c);
            g.Filter().Clear();
            TFilterData& f = g.Filter().Add();
            f.Column = short(c);
            f.Condition = cond;
            g.SetFilterActive(true);
            m.filter = true;
            for (int r : fail)
                m.rows[size_t(r)].hidden = true;
            break;
        }
        case 16: {   // group, or ungroup
            if (grouped) {
                what = QStringLiteral("ungroup");
                ungroup();
                break;
            }
            if (cols < 3)
                continue;
            const int c = pick(1, cols - 1);
            const bool summary = pick(0, 1), autoSort = pick(0, 3) > 0;
            what = QStringLiteral("group by %1%2%3").arg(c).arg(summary ? " with summaries" : "").arg(autoSort ? "" : " unsorted");
            g.Grouping()->Summary = summary;
            g.SortSettings()->AutoSortForGrouping = autoSort;
            g.Group(c);
            if (m.filter)
                break;   // a filtered grid is not grouped
            m.expandAll();
            const int first = 1;
            std::vector<int> normal;
            for (int r = first; r < m.total(); ++r)
                normal.push_back(r);
            m.splitRowSpanning(normal);
            // The group column's own values group: a range over it and another column goes.
            m.dropIf([&](const QRect& q) { return q.width() > 1 && q.left() <= c && c <= q.right(); });
            if (autoSort)
                m.sortRows(normal, c);
            m.groupCol = c;
            m.headerCol = c == 1 ? 2 : 1;
            m.groupHeaderText = m.cell(c, 0);
            // A header row before every run of equal values, a summary row after each group.
            QString last = QStringLiteral("\u00FF\u00FE");
            int header = -1;
            for (int r = first; r <= m.total(); ++r) {
                const bool end = r == m.total();
                const QString v = end ? QString() : m.shownText(c, r);
                if (!end && v == last)
                    continue;
                if (header >= 0) {
                    m.rows[size_t(header)].span = r - header;
                    if (summary) {
                        m.insertRows(r, 1);
                        m.rows[size_t(r)].kind = Model::Summary;
                        ++r;
                    }
                }
                if (end)
                    break;
                m.insertRows(r, 1);
                m.rows[size_t(r)].kind = Model::Header;
                m.cell(m.headerCol, r) = v;
                header = r;
                last = v;
                ++r;
            }
            m.removeCols(c, 1);
            if (autoSort)
                for (const auto& run : m.groupRuns())
                    m.matchTies(run, [&](int r) { return m.key(r, c); }, signatureOfReal);
            break;
        }
        case 17: {   // sub-group inside the groups, or undo it
            if (!grouped || cols < 3)
                continue;
            if (m.subCol >= 0) {
                const int c = pick(0, 2) ? m.subCol : pick(1, cols - 2);
                what = QStringLiteral("unsubgroup %1").arg(c);
                g.UnSubGroup(c);
                if (c != m.subCol)
                    break;   // a column not sub-grouped: nothing changes
                m.unSubGroup();
                break;
            }
            const int c = pick(1, cols - 2);
            what = QStringLiteral("subgroup %1").arg(c);
            g.SubGroup(c);
            bool nodes = false;
            for (int r = 0; r < m.total(); ++r)
                nodes = nodes || m.isNode(r);
            if (m.filter || !nodes)
                break;   // filtered, or every group's node row removed: nothing to sub-group
            m.expandAll();
            std::vector<int> normal;
            for (int r = 1; r < m.total(); ++r)
                normal.push_back(r);
            m.splitRowSpanning(normal);
            m.dropIf([&](const QRect& q) { return q.bottom() >= 1 && q.left() <= c && c <= q.right(); });
            for (int r = 1; r < m.total();) {
                if (m.special(r)) {
                    ++r;
                    continue;
                }
                const QString v = m.shownText(c, r);
                int e = r + 1;
                while (e < m.total() && !m.special(e) && m.shownText(c, e) == v)
                    ++e;
                // The parents grow by the new header row.
                for (int p = m.parentNode(r), guard = 0; p >= 0 && guard < 4; ++guard) {
                    ++m.rows[size_t(p)].span;
                    if (m.level(p) <= 1)
                        break;
                    const int q = m.parentNode(p);
                    if (q == p)
                        break;
                    p = q;
                }
                m.insertRows(r, 1);
                m.rows[size_t(r)].kind = Model::SubHeader;
                m.rows[size_t(r)].span = e - r + 1;
                m.cell(c + 1, r) = v;
                for (int i = r + 1; i <= e; ++i)
                    m.cell(c, i).clear();
                r = e + 1;
            }
            m.subCol = c;
            break;
        }
        case 18: case 19: {   // contract or expand a shown node
            if (!grouped)
                continue;
            std::vector<int> nodes;
            for (int r : shown)
                if (m.isNode(r))
                    nodes.push_back(r);
            if (nodes.empty())
                continue;
            const int r = nodes[size_t(pick(0, int(nodes.size()) - 1))];
            if (m.rows[size_t(r)].contracted) {
                what = QStringLiteral("expand node %1").arg(r);
                g.ExpandNode(r);
                m.expand(r);
            } else {
                what = QStringLiteral("contract node %1").arg(r);
                g.ContractNode(r);
                m.contract(r);
            }
            break;
        }
        case 20: {
            if (!grouped)
                continue;
            if (pick(0, 1)) {
                what = QStringLiteral("contract all");
                g.ContractAll();
                m.contractAll();
            } else {
                what = QStringLiteral("expand all");
                g.ExpandAll();
                m.expandAll();
            }
            break;
        }
        default:
            continue;
        }
        if (!check(step))
            return false;
        ++tally.ops[what.section(QLatin1Char(' '), 0, 0)];
        tally.grouped += m.groupCol >= 0 ? 1 : 0;
        tally.subGrouped += m.subCol >= 0 ? 1 : 0;
        bool base = false, partly = false;
        for (const QRect& q : m.ranges) {
            int hidden = 0;
            for (int r = q.top(); r <= q.bottom(); ++r)
                hidden += m.rows[size_t(r)].hidden ? 1 : 0;
            partly = partly || (hidden > 0 && hidden < q.height());
            base = base || (hidden < q.height() && m.rows[size_t(q.top())].hidden);
        }
        tally.baseHidden += base ? 1 : 0;
        tally.partlyHidden += partly ? 1 : 0;
    }
    // Everything shown again and the grouping undone: every value is where the model has it.
    what = QStringLiteral("filter off, ungroup, unhide all");
    g.SetFilterActive(false);
    if (m.filter) {
        m.unhideAll();
        m.filter = false;
    }
    if (m.groupCol >= 0)
        ungroup();
    g.UnHideRowsAll();
    m.unhideAll();
    return check(steps);
}

} // namespace

// A short run here; QLY_GRID_STRESS_SECONDS runs seeds one after another (from
// QLY_GRID_STRESS_SEED, 1 by default) for that long and reports the seeds and steps run.
TEST(MergeFollow, RandomOperationsKeepEveryCellAsTheModelHasIt)
{
    const int seconds = qEnvironmentVariableIntValue("QLY_GRID_STRESS_SECONDS");
    if (seconds <= 0) {
        for (unsigned seed : {1u, 7u, 42u, 2024u, 31337u, 5150u})
            if (!runRandomOperations(seed, 400))
                return;
        return;
    }
    bool ok = false;
    unsigned seed = unsigned(qEnvironmentVariableIntValue("QLY_GRID_STRESS_SEED", &ok));
    if (!ok)
        seed = 1;
    const unsigned firstSeed = seed;
    constexpr int steps = 400;
    QElapsedTimer timer;
    timer.start();
    long long total = 0;
    while (timer.elapsed() < seconds * 1000LL) {
        if (!runRandomOperations(seed, steps))
            return;
        total += steps;
        ++seed;
    }
    std::cout << "checks with a range shown below its hidden base row: " << tally.baseHidden
              << ", with a range partly hidden: " << tally.partlyHidden << ", grouped: " << tally.grouped
              << ", sub-grouped: " << tally.subGrouped << "\noperations:";
    for (const auto& [name, count] : tally.ops)
        std::cout << " " << name.toStdString() << " " << count;
    std::cout << "\n";
    std::cout << "seeds " << firstSeed << ".." << seed - 1 << ", " << total << " steps of " << steps
              << " per seed, " << timer.elapsed() / 1000 << " s, no difference\n";
}
