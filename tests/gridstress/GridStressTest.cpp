// Drives a string grid (and a second one for drags between grids) and a plain model of its rows
// with the same random operations, and compares the two after every step: every real row with
// its texts (hidden ones too), what each shown cell shows and the merged range it lies in, node
// and summary rows with span and state, the grouping's columns, the fixed rows and columns, the
// node count and the changes the grid recorded. The operations are drawn from the grid's
// published operations that change structure or values; README.md names the ones left out.
#include "grid/GridUtils.h"
#include "grid/exchange/TextBlock.h"
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzInplace.h"

#include <QApplication>
#include <QDate>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <climits>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

using namespace grid;

namespace {

// ================================================================== the plain model

// Every real row in its order (hidden ones included) with its texts, whether it is hidden, its
// place in the tree; the merged ranges in real rows; the grouping's columns.
struct StressModel {
    enum Kind { Data, Header, Summary, SubHeader };
    struct Row {
        QStringList cells;
        Kind kind = Data;
        int span = 0;
        bool contracted = false;
        bool hidden = false;
        int level = 0;        // the nodes whose span covered it when they were made, less the ones removed
        int subCol = -1;      // sub-group headers: the sub-grouped column
        int subHeaderCol = -1;   // and the column of their text
        bool edited = false;  // the record an editor left open stands on
    };
    std::vector<Row> rows;
    std::vector<QRect> ranges;
    int cols = 0;
    int fixedStored = 1;     // the fixed rows set; fewer while fewer rows are shown
    int fixedRows() const { return std::min(fixedStored, int(shown().size())); }
    int fixedCols = 1;
    int groupCol = -1;       // where the group column comes back (-1: not grouped)
    int headerCol = -1;      // the group headers' text column
    int groupFixedColsBefore = 0;   // the fixed columns before the grouping took its column
    int groupFixedColsAfter = 0;    // and after
    QStringList groupFixedTexts;
    bool filter = false;
    int filterFixedRows = 1;

    int total() const { return int(rows.size()); }
    QString& cell(int c, int r) { return rows[size_t(r)].cells[c]; }
    const QString& cell(int c, int r) const { return rows[size_t(r)].cells[c]; }
    bool isNode(int r) const { return rows[size_t(r)].kind == Header || rows[size_t(r)].kind == SubHeader; }
    bool special(int r) const { return rows[size_t(r)].kind != Data; }
    int level(int r) const { return rows[size_t(r)].level; }
    bool hasNodes() const
    {
        for (int r = 0; r < total(); ++r)
            if (isNode(r))
                return true;
        return false;
    }
    int nodeCount() const
    {
        int n = 0;
        for (int r = 0; r < total(); ++r)
            n += isNode(r) ? 1 : 0;
        return n;
    }
    std::vector<int> subCols() const
    {
        std::vector<int> out;
        for (const Row& row : rows)
            if (row.kind == SubHeader && std::find(out.begin(), out.end(), row.subCol) == out.end())
                out.push_back(row.subCol);
        return out;
    }
    std::vector<int> shown() const
    {
        std::vector<int> out;
        for (int r = 0; r < total(); ++r)
            if (!rows[size_t(r)].hidden)
                out.push_back(r);
        return out;
    }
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

    // --- merged ranges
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
        return q ? cell(q->left(), q->top()) : cell(c, r);
    }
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
    void dropIf(const std::function<bool(const QRect&)>& pred)
    {
        ranges.erase(std::remove_if(ranges.begin(), ranges.end(), pred), ranges.end());
    }
    void dropIntersecting(const QRect& area)
    {
        dropIf([&](const QRect& q) { return q.intersects(area); });
    }
    // A text written into a merged cell goes to the range's base cell.
    void setText(int c, int r, const QString& t)
    {
        const QRect* q = rangeAt(c, r);
        cell(q ? q->left() : c, q ? q->top() : r) = t;
    }
    // A range keeps its remaining indices and indices inserted between them while they keep their
    // order side by side; a range whose base went goes on from its new top-left cell, which keeps
    // its own text (a relay changes no stored text).
    static bool follow(int from, int to, const std::vector<int>& map, int newCount, int& first, int& last)
    {
        std::vector<int> inv(size_t(std::max(0, newCount)), -1);
        for (int i = 0; i < int(map.size()); ++i)
            if (map[size_t(i)] >= 0 && map[size_t(i)] < newCount)
                inv[size_t(map[size_t(i)])] = i;
        first = last = -1;
        for (int i = from; i <= to; ++i) {
            const int n = i < int(map.size()) ? map[size_t(i)] : -1;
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
            if (!follow(q.top(), q.bottom(), rowMap, total(), t, b) || !follow(q.left(), q.right(), colMap, cols, l, rr))
                continue;
            if (rr > l || b > t)
                ranges.push_back(QRect(QPoint(l, t), QPoint(rr, b)));
        }
    }
    static std::vector<int> shifted(int count, int at, int delta)
    {
        std::vector<int> m(static_cast<size_t>(std::max(0, count)));
        for (int i = 0; i < count; ++i)
            m[size_t(i)] = i < at ? i : delta >= 0 ? i + delta : (i < at - delta ? -1 : i + delta);
        return m;
    }
    static std::vector<int> identity(int count) { return shifted(count, 0, 0); }

    // --- rows
    void insertRows(int at, int n)
    {
        const auto old = ranges;
        const int before = total();
        Row blank;
        blank.cells = QStringList(cols, QString());
        rows.insert(rows.begin() + at, size_t(n), blank);
        relay(old, shifted(before, at, n), identity(cols));
        for (int k = 0; k < n; ++k)
            followFixedTexts(-1, at + k);
    }
    // Rows the application inserts or adds join every node they land in: one with rows on both
    // sides of them, and one whose last row is right above them (a group's rows run to the next
    // header, as the ungrouping gives its value). Their level counts those nodes.
    void insertJoining(int at, int n)
    {
        int joined = 0;
        for (int r = 0; r < at; ++r) {
            if (!isNode(r) || at > nodeEnd(r))
                continue;
            if (rows[size_t(r)].span > 0)
                rows[size_t(r)].span += n;
            ++joined;
        }
        insertRows(at, n);
        for (int k = 0; k < n; ++k)
            rows[size_t(at + k)].level = joined;
    }
    // The grouped column's texts of the rows before the first header follow their rows: a row
    // moved (from, to), inserted (-1, to) or removed (from, -1); one that lands among them has
    // its place there, one after them none.
    void followFixedTexts(int from, int to)
    {
        if (groupCol < 0)
            return;
        QString text;
        const bool taken = from >= 0 && from < groupFixedTexts.size();
        if (taken)
            text = groupFixedTexts.takeAt(from);
        if (to >= 0 && taken) {
            while (groupFixedTexts.size() < to)
                groupFixedTexts.append(QString());
            groupFixedTexts.insert(to, text);
        } else if (to >= 0 && to < groupFixedTexts.size()) {
            groupFixedTexts.insert(to, text);
        }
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
            int inside = 0;
            for (int g : gone)
                inside += g > r && g < r + row.span ? 1 : 0;
            row.span -= inside;
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            rows.erase(rows.begin() + *it);
            followFixedTexts(*it, -1);
        }
        relay(old, map, identity(cols));
    }

    // The real row after the rows a node row takes along when it goes: a group of the grouping
    // every row up to the next group header and the summary row that closes it (its sub-groups
    // whatever their level), another node the rows of its span; neither past the next node row of
    // its level or above.
    int rowsEnd(int r) const
    {
        if (!isNode(r))
            return r + 1;
        const bool group = groupCol >= 0 && rows[size_t(r)].kind == Header && level(r) <= 1;
        const int end = group ? total() : nodeEnd(r);
        int i = r + 1;
        for (; i < end; ++i) {
            if (group && rows[size_t(i)].kind == Summary)
                return i + 1;
            if (isNode(i) && level(i) <= level(r) && !(group && rows[size_t(i)].kind == SubHeader))
                break;
        }
        return i;
    }
    // The shown rows a removal names, with the rows of each node row among them, shown or hidden
    // (a node row removed takes its rows along, nested nodes with theirs).
    std::vector<int> withRowsUnder(const std::vector<int>& shownGone) const
    {
        std::set<int> out(shownGone.begin(), shownGone.end());
        for (auto it = out.begin(); it != out.end(); ++it)
            for (int i = *it + 1, end = rowsEnd(*it); i < end; ++i)
                out.insert(i);
        return std::vector<int>(out.begin(), out.end());
    }
    // Whether a row move or exchange keeps the tree: neither row a node or summary row, both
    // under the same node (the grid refuses every other one while it has nodes).
    bool rowMoveKeepsTree(int realFrom, int realTo) const
    {
        if (!hasNodes() || realFrom == realTo)
            return true;
        if (special(realFrom) || special(realTo))
            return false;
        return parentNode(realFrom) == parentNode(realTo);
    }

    // --- hiding and the tree
    // The grid keeps at least one row shown: the last row of a hiding that would take them all
    // stays.
    void hide(int from, int to)
    {
        std::vector<int> list;
        for (int r = std::max(0, from); r <= std::min(to, total() - 1); ++r)
            list.push_back(r);
        hideList(list);
    }
    void hideList(std::vector<int> list)
    {
        std::erase_if(list, [&](int r) { return rows[size_t(r)].hidden; });
        if (!list.empty() && list.size() >= shown().size())
            list.pop_back();
        for (int r : list)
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
        // (a node row raised into the fixed rows is expanded too)
        for (int r = 0, end = total(); r < end; ++r)
            rows[size_t(r)].contracted = false;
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
        if (!hasNodes())
            return -1;
        const bool node = isNode(r);
        const int lvl = node ? level(r) : INT_MAX;
        // From the first row: a node row raised into the fixed rows still holds its rows.
        for (int i = r; i >= 0; --i)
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
        std::vector<int> list;   // hidden in one pass
        for (int r = fixedRows(); r < total();) {   // (nothing hidden yet here)
            if (!isNode(r)) {
                ++r;
                continue;
            }
            rows[size_t(r)].contracted = true;
            const int end = nodeEnd(r);
            for (int i = r + 1; i < end; ++i)
                list.push_back(i);
            r = std::max(end, r + 1);
        }
        hideList(list);
    }
    // The levels of a node's rows, raised when it is made, lowered when it goes.
    void addNodeLevels(int r, int span)
    {
        for (int i = r; i < std::min(total(), r + span); ++i)
            ++rows[size_t(i)].level;
    }
    void removeNodeLevels(int r)
    {
        for (int i = r, end = nodeEnd(r); i < end; ++i)
            rows[size_t(i)].level = std::max(0, rows[size_t(i)].level - 1);
    }
    // Every node goes (nested ones too), its rows shown and without levels.
    void removeAllNodes()
    {
        for (int r = 0; r < total(); ++r) {
            if (!isNode(r))
                continue;
            expand(r);
            for (int i = r, end = nodeEnd(r); i < end; ++i)
                rows[size_t(i)].level = 0;
            Row& row = rows[size_t(r)];
            row.kind = Data;
            row.span = 0;
            row.contracted = false;
        }
    }
    void insertChildRow(int row, int offset)
    {
        const int p = parentNode(row);
        const int newLevel = p >= 0 ? level(p) : 0;
        if (p >= 0) {
            ++rows[size_t(p)].span;
            expand(p);
            int current = p;
            while (level(current) > 1) {
                const int q = parentNode(current);
                if (q < 0 || q == current)
                    break;
                ++rows[size_t(q)].span;
                expand(q);
                current = q;
            }
        }
        const int at = std::clamp(row + offset, 0, total());
        insertRows(at, 1);
        rows[size_t(at)].level = newLevel;
    }
    // (expand: whether the nodes above are shown expanded, as RemoveChildRow does; the
    // ungrouping of a sub-group leaves them as they are)
    void removeChildRow(int row, bool expandAbove = true)
    {
        const int p = parentNode(row);
        if (expandAbove && p >= 0 && p != row) {
            expand(p);
            const int first = level(p);
            int current = p;
            while (level(current) > 1) {
                const int q = parentNode(current);
                if (q < 0 || q == current || level(q) >= first)
                    break;
                expand(q);
                current = q;
            }
        }
        rows[size_t(row)].hidden = false;
        // The row's cells are freed before it goes.
        dropIf([&](const QRect& q) { return q.top() == row && q.height() == 1; });
        removeRows(withRowsUnder({row}));
    }

    // --- columns (the grouping's columns follow them; the tree stays with the rows)
    void insertCols(int at, int n)
    {
        const auto old = ranges;
        const int before = cols;
        for (Row& row : rows)
            for (int k = 0; k < n; ++k)
                row.cells.insert(at, QString());
        cols += n;
        relay(old, identity(total()), shifted(before, at, n));
        const auto f = [at, n](int c) { return c >= at ? c + n : c; };
        if (groupCol >= 0) {
            groupCol = f(groupCol);
            headerCol = f(headerCol);
        }
        for (Row& row : rows)
            if (row.kind == SubHeader) {
                row.subCol = f(row.subCol);
                row.subHeaderCol = f(row.subHeaderCol);
            }
    }
    void removeCols(int at, int n)
    {
        const auto inRange = [at, n](int c) { return c >= at && c < at + n; };
        if (groupCol >= 0 && hasNodes()) {
            for (int sub : subCols())
                if (inRange(sub))
                    unSubGroup(sub);
            // Header texts leave the removed columns for the one that takes their place.
            const int target = at + n < cols ? at + n : at - 1;
            if (target >= 0) {
                for (int r = 0; r < total(); ++r) {
                    Row& row = rows[size_t(r)];
                    if (!isNode(r))
                        continue;
                    const bool sub = row.kind == SubHeader;
                    const int from = sub ? row.subHeaderCol : headerCol;
                    if (from < 0 || !inRange(from))
                        continue;
                    if (!row.cells[from].isEmpty() && row.cells[target].isEmpty())
                        row.cells[target] = row.cells[from];
                    if (sub)
                        row.subHeaderCol = target;
                }
                if (inRange(headerCol))
                    headerCol = target;
            }
        }
        const auto old = ranges;
        const int before = cols;
        for (Row& row : rows)
            for (int k = 0; k < n; ++k)
                row.cells.removeAt(at);
        cols -= n;
        fixedCols = std::min(fixedCols, cols - 1);   // the fixed columns stay fewer than all
        relay(old, identity(total()), shifted(before, at, -n));
        const auto f = [at, n](int c) { return c >= at + n ? c - n : std::min(c, at); };
        if (groupCol >= 0) {
            groupCol = f(groupCol);
            headerCol = f(headerCol);
        }
        for (Row& row : rows)
            if (row.kind == SubHeader) {
                row.subCol = f(row.subCol);
                row.subHeaderCol = f(row.subHeaderCol);
            }
    }
    void moveCol(int from, int to)
    {
        const auto f = [from, to](int p) {
            if (p == from)
                return to;
            if (from < to && p > from && p <= to)
                return p - 1;
            if (from > to && p >= to && p < from)
                return p + 1;
            return p;
        };
        const auto old = ranges;
        for (Row& row : rows)
            row.cells.move(from, to);
        std::vector<int> map(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c)
            map[size_t(c)] = f(c);
        relay(old, identity(total()), map);
        if (groupCol >= 0) {
            if (groupCol < cols)
                groupCol = f(groupCol);
            headerCol = f(headerCol);
        }
        for (Row& row : rows)
            if (row.kind == SubHeader) {
                row.subCol = f(row.subCol);
                row.subHeaderCol = f(row.subHeaderCol);
            }
    }

    // --- grouping
    void unSubGroup(int c)
    {
        const auto subs = subCols();
        if (std::find(subs.begin(), subs.end(), c) == subs.end())
            return;
        expandAll();
        dropIf([&](const QRect& q) {
            if (q.width() > 1 && q.left() <= c && c <= q.right())
                return true;
            for (int r = q.top(); r <= q.bottom(); ++r)
                if (rows[size_t(r)].kind == SubHeader && rows[size_t(r)].subCol == c)
                    return true;
            return false;
        });
        for (int r = 0; r < total();) {
            Row& row = rows[size_t(r)];
            if (row.kind != SubHeader || row.subCol != c) {
                ++r;
                continue;
            }
            const int t = row.subHeaderCol >= 0 ? row.subHeaderCol : c + 1;
            const QString value = cell(t, r);
            const int stop = nodeEnd(r);
            for (int i = r + 1; i < stop; ++i)
                if (!special(i))
                    cell(c, i) = value;
            // The node goes, then its row leaves the group above as a child row.
            removeNodeLevels(r);
            row.kind = Data;
            row.span = 0;
            row.contracted = false;
            row.subCol = row.subHeaderCol = -1;
            dropIf([&](const QRect& q) { return q.top() == r && q.height() == 1 && q.left() >= 1; });
            removeChildRow(r);
        }
    }
    void ungroup()
    {
        if (groupCol < 0)
            return;
        for (int c : subCols())
            unSubGroup(c);
        expandAll();
        const int c = std::min(groupCol, cols);
        dropIf([&](const QRect& q) {
            if (q.left() <= c - 1 && q.right() >= c)
                return true;
            for (int r = q.top(); r <= q.bottom(); ++r)
                if (special(r))
                    return true;
            return false;
        });
        insertCols(c, 1);   // also moves headerCol along
        // The fixed columns the grouping took from a grid left too narrow come back, unless they
        // were set otherwise since.
        if (groupFixedColsAfter < groupFixedColsBefore && fixedCols == groupFixedColsAfter
            && groupFixedColsBefore < cols)
            fixedCols = groupFixedColsBefore;
        groupCol = -2;      // (insertCols moved it; it is set to -1 below)
        int firstNode = 0;
        while (firstNode < total() && !special(firstNode))
            ++firstNode;
        for (int r = 0; r < firstNode; ++r)
            cell(c, r) = r < groupFixedTexts.size() ? groupFixedTexts[r] : QString();
        QString value;
        for (int r = firstNode; r < total();) {
            const Kind kind = rows[size_t(r)].kind;
            if (kind == Data || kind == SubHeader) {
                cell(c, r) = value;
                ++r;
                continue;
            }
            if (kind == Header) {
                value = cell(headerCol, r);
                removeNodeLevels(r);
            }
            dropIf([&](const QRect& q) { return q.top() == r && q.height() == 1; });
            removeRows({r});
        }
        groupCol = -1;
        headerCol = -1;
    }
};

// ================================================================== what the user means

// Wildcards "*" and "?", "!" negates; without case the texts are upper-cased character by
// character (a "ß" stays as it is).
bool conditionMatches(const QString& condition, const QString& value, bool caseSensitive)
{
    auto up = [caseSensitive](QString t) {
        if (!caseSensitive)
            for (QChar& c : t)
                c = c.toUpper();
        return t;
    };
    QString cond = up(condition);
    const bool negate = cond.contains(QLatin1Char('!'));
    cond.remove(QLatin1Char('!'));
    const QString text = up(value);
    // Plain wildcard matching of the whole text.
    std::function<bool(int, int)> at = [&](int i, int j) {
        if (i == cond.size())
            return j == text.size();
        if (cond[i] == QLatin1Char('*')) {
            for (int k = j; k <= text.size(); ++k)
                if (at(i + 1, k))
                    return true;
            return false;
        }
        if (j == text.size())
            return false;
        return (cond[i] == QLatin1Char('?') || cond[i] == text[j]) && at(i + 1, j + 1);
    };
    return at(0, 0) != negate;
}

// A German number as typed: "1.000", "2,5", "-12", "1.000,5".
std::optional<double> germanNumber(const QString& t)
{
    static const QRegularExpression grouped(QStringLiteral("^-?\\d{1,3}(\\.\\d{3})+(,\\d+)?$"));
    static const QRegularExpression plain(QStringLiteral("^-?\\d+(,\\d+)?$"));
    if (!grouped.match(t).hasMatch() && !plain.match(t).hasMatch())
        return std::nullopt;
    QString n = t;
    n.remove(QLatin1Char('.'));
    n.replace(QLatin1Char(','), QLatin1Char('.'));
    return n.toDouble();
}

// A date in the German short form: "13.12.2026".
std::optional<QDate> germanDate(const QString& t)
{
    static const QRegularExpression form(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4}$"));
    if (!form.match(t).hasMatch())
        return std::nullopt;
    const QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// One column's order over a run of rows: numbers when every non-empty text is one (an empty text
// counts 0), dates when every non-empty text is one (an empty text counts 30.12.1899), else the
// texts as they are.
struct ColumnOrder {
    bool numeric = false;
    bool dates = false;
    void take(const QStringList& texts)
    {
        bool any = false, allNumbers = true, allDates = true;
        for (const QString& t : texts) {
            if (t.isEmpty())
                continue;
            any = true;
            allNumbers = allNumbers && germanNumber(t).has_value();
            allDates = allDates && germanDate(t).has_value();
        }
        numeric = any && allNumbers;
        dates = any && allDates;
    }
    int compare(const QString& a, const QString& b) const
    {
        if (dates) {
            // An empty text reads day 0 of the grid's day count, 30.12.1899.
            const QDate zero(1899, 12, 30);
            const qint64 p = (a.isEmpty() ? zero : *germanDate(a)).toJulianDay();
            const qint64 q = (b.isEmpty() ? zero : *germanDate(b)).toJulianDay();
            return p < q ? -1 : p > q ? 1 : 0;
        }
        if (!numeric) {
            const int c = a.compare(b);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        const double x = a.isEmpty() ? 0 : *germanNumber(a), y = b.isEmpty() ? 0 : *germanNumber(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
};

// ================================================================== the run

const QStringList kWords = {"Straße", "STRASSE", "Müller", "müller", "MÜLLER", "Öl", "öl", "Ärger", "Fuß",
                            "Masse", "Meier", "A", "B", "", "", "Bär", "bar", "Zürich", "nein"};
const QStringList kNumbers = {"1.000", "2,5", "-2", "1.000,5", "999", "12.345.678", "-1.500", "0", "", "7"};
// Wide cells, stored packed: the same letters as some of the words (a packed text is another
// text than its plain one in every comparison), the euro sign, and the empty wide text.
// čĉ are packed as characters 1, 13, 1, 9: a CR and a TAB inside a letter, which a copied or
// dragged block must carry as one field.
const std::vector<std::u16string> kWideWords = {u"Ää", u"Straße", u"Müller", u"Öl", u"€ 5", u"nein", u"čĉ", u""};
const QStringList kConditions = {"Stra?e", "*ß*", "M*ller", "!*ö*", "*ÄR*", "A", "!A", "*e*", "?", "b*", "*SS*"};

struct Counts {
    std::map<QString, long long> ops;
    long long steps = 0, grouped = 0, subGrouped = 0, merged = 0, hidden = 0, sorted = 0;
};

class StressDriver {
public:
    explicit StressDriver(unsigned seed, Counts& counts) : m_rand(seed), m_counts(counts)
    {
        m_window.resize(700, 500);
        m_grid = new TZedEzeravIvur;
        m_grid->setParent(&m_window);
        m_grid->setGeometry(0, 0, 650, 480);
        m_other = new TZedEzeravIvur;
        m_other->setParent(&m_window);
        m_other->setGeometry(0, 0, 500, 300);
        setUp(*m_grid, 6, 9);
        setUp(*m_other, 5, 6);
        m_other->Navigation()->AllowClipboardRowGrow = false;
        m_grid->SetUndoRedo(&m_undo);
        m_model.cols = 6;
        m_model.rows.resize(9);
        for (StressModel::Row& row : m_model.rows)
            row.cells = QStringList(6, QString());
        for (int c = 0; c < 6; ++c)
            setBoth(c, 0, QStringLiteral("Kopf%1").arg(c));
        for (int r = 1; r < 9; ++r) {
            setBoth(0, r, QStringLiteral("#%1").arg(++m_ids));
            for (int c = 1; c < 6; ++c)
                setBoth(c, r, value(c));
        }
        // Pastes and typed values: one word refused by the events, one column read-only.
        m_grid->OnClipboardBeforePasteCell = [](QObject*, int, int, QString& v, bool& allow) { allow = v != "nein"; };
        m_grid->OnCanEditCell = [this](QObject*, int, int col, bool& can) { can = can && col != m_readOnlyCol; };
        m_grid->OnCellValidate = [](QObject*, int, int, QString& v, bool& valid) { valid = v != "nein"; };
        m_otherCells.assign(size_t(m_other->RowCount()), QStringList(m_other->ColCount(), QString()));
        for (int r = 0; r < m_other->RowCount(); ++r)
            for (int c = 0; c < m_other->ColCount(); ++c) {
                m_other->SetCells(c, r, QStringLiteral("o%1%2").arg(c).arg(r));
                m_otherCells[size_t(r)][c] = m_other->Cells(c, r);
            }
        m_window.show();
    }

    bool step(QString& difference)
    {
        if (qEnvironmentVariableIsSet("QLY_GRIDSTRESS_TRACE") && m_counts.steps + 1 >= qEnvironmentVariableIntValue("QLY_GRIDSTRESS_TRACE"))
            std::cout << "before step " << m_counts.steps + 1 << ":\n" << dump().toStdString();
        const QString op = randomOperation();
        m_log.push_back(op);
        if (m_log.size() > 40)
            m_log.pop_front();
        ++m_counts.ops[op.section(QRegularExpression(QStringLiteral("[(:]")), 0, 0)];
        ++m_counts.steps;
        m_counts.grouped += m_model.groupCol >= 0 ? 1 : 0;
        m_counts.subGrouped += m_model.subCols().empty() ? 0 : 1;
        m_counts.merged += m_model.ranges.empty() ? 0 : 1;
        m_counts.hidden += m_grid->NumHiddenRows() > 0 ? 1 : 0;
        difference = m_fault.isEmpty() ? compare() : std::exchange(m_fault, QString());
        return difference.isEmpty();
    }
    QString log() const { return QStringList(m_log.begin(), m_log.end()).join(QStringLiteral("\n  ")); }
    // Both sides row by row (for a failure's report).
    QString dump() const
    {
        const TZedEzeravIvur& g = *m_grid;
        QString out = QStringLiteral("grid (real rows; * hidden, N node, S summary), group column %1 (model %2), header "
                                     "column model %3, fixed %4/%5:\n")
                          .arg(g.GroupColumn()).arg(m_model.groupCol).arg(m_model.headerCol).arg(g.FixedRows()).arg(g.FixedCols());
        for (int r = 0; r < g.RowCount() + g.NumHiddenRows(); ++r) {
            QStringList t;
            for (int c = 0; c < g.ColCount(); ++c)
                t << g.GetCellOfRealRow(c, r);
            out += QStringLiteral("  %1%2%3 %4\n").arg(r).arg(g.IsHiddenRow(r) ? "*" : "")
                       .arg(g.IsNodeRow(r) ? QStringLiteral("N%1L%2").arg(g.GetNodeSpan(r)).arg(g.GetNodeLevel(r)) : g.IsSummaryRow(r) ? "S" : "")
                       .arg(t.join('|'));
        }
        if (g.NumHiddenRows() == 0)
            for (const auto& q : g.MergedRanges())
                out += QStringLiteral("  range %1,%2 %3x%4\n").arg(q.cells.left()).arg(q.cells.top()).arg(q.cells.width()).arg(q.cells.height());
        out += QStringLiteral("model:\n");
        for (int r = 0; r < m_model.total(); ++r) {
            const StressModel::Row& row = m_model.rows[size_t(r)];
            out += QStringLiteral("  %1%2%3 %4\n").arg(r).arg(row.hidden ? "*" : "")
                       .arg(m_model.isNode(r) ? QStringLiteral("N%1L%2").arg(row.span).arg(m_model.level(r)) : row.kind == StressModel::Summary ? "S" : "")
                       .arg(row.cells.join('|'));
        }
        for (const QRect& q : m_model.ranges)
            out += QStringLiteral("  range %1,%2 %3x%4\n").arg(q.left()).arg(q.top()).arg(q.width()).arg(q.height());
        return out;
    }

    // The operations this run draws from, by the names of the grid's operations they call.
    static QStringList Driven()
    {
        return {"SetCells", "SetCellText", "PasteTextAt", "InsertRows", "RemoveRows", "InsertRowReal", "RemoveRowReal",
                "InsertChildRow", "RemoveChildRow", "InsertCols", "RemoveCols", "MoveColumnData", "MoveRowData",
                "HideRows", "UnHideRows", "UnHideRowsAll", "SetFilterActive", "Group", "UnGroup", "SubGroup",
                "UnSubGroup", "ContractNode", "ExpandNode", "ContractAll", "ExpandAll", "SortByColumn", "SortByIndex",
                "SortNodes", "MergeCells", "SplitCells", "UnmergeColumn", "ClearRect", "ClearRowRange",
                "ClearColRange", "SetFixedRows", "SetFixedCols", "StartOleDrag", "ValidateCell", "SortNodesByIndex",
                "HideRowList", "RemoveRowsShifted", "RemoveRowsDeleting", "RemoveMarkedRows", "ClearAllCells",
                "ClearSelectedArea", "AddRowAtEnd", "SplitRowSpanningRanges", "SwapRows", "RemoveAllNodes", "MergeEqualRuns",
                "SetRowCount", "SetColCount", "AutoMergeColumns", "ReMergeColumns", "UnmergeAllColumns",
                "SetFloatCell", "SetDateCell", "SetCellTextFromLoad", "HighlightRange",
                "UnHighlightRange", "HighlightInGrid", "UnHighlightInGrid", "SetWideCells"};
    }

private:
    static void setUp(TZedEzeravIvur& g, int cols, int rows)
    {
        g.SetColCount(cols);
        g.SetRowCount(rows);
        g.SetFixedRows(1);
        g.SetFixedCols(1);
        g.SetGridOptions(g.GridOptions() | tk::goEditing);
        g.SortSettings()->AutoSortForGrouping = false;
        g.Navigation()->AllowClipboardAlways = false;
        g.Navigation()->AllowClipboardColGrow = false;
        g.DragDropSettings()->SetOleDropTarget(true);
        g.DragDropSettings()->OleDropSource = true;
    }

    int pick(int from, int to) { return to < from ? from : std::uniform_int_distribution<int>(from, to)(m_rand); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    QString value(int col)
    {
        // Columns 1 and 2 hold words, 3 and 4 numbers, the others both.
        const QStringList& pool = col == 3 || col == 4 ? kNumbers : col == 1 || col == 2 ? kWords : (chance(50) ? kWords : kNumbers);
        return pool[pick(0, int(pool.size()) - 1)];
    }
    void setBoth(int col, int displRow, const QString& text)
    {
        const int real = m_grid->RealRowIndex(displRow);
        m_grid->SetCells(col, displRow, text);
        m_model.cell(col, real) = text;
    }
    bool grouped() const { return m_model.groupCol >= 0; }
    // Whether two data rows stay when the real rows go (a grid of header and summary rows only
    // would lose its last row's place when the grouping goes: the grid keeps one row).
    bool leavesData(const std::vector<int>& gone) const
    {
        int left = 0;
        for (int r = 0; r < m_model.total(); ++r)
            left += !m_model.special(r) && std::find(gone.begin(), gone.end(), r) == gone.end() ? 1 : 0;
        return left >= 2;
    }
    // Whether a removal leaves the grid shown rows beyond its fixed ones (a node row takes its
    // rows along: a removal may reach far beyond the rows it names).
    bool leavesShown(const std::vector<int>& gone) const
    {
        int left = 0;
        for (int r : m_model.shown())
            left += std::binary_search(gone.begin(), gone.end(), r) ? 0 : 1;
        return left >= m_model.fixedRows() + 2;
    }
    // Counts the removals in which a node row took rows along, and whether shown ones (an
    // expanded node) were among them.
    void noteTaken(const std::vector<int>& named, const std::vector<int>& gone)
    {
        if (gone.size() <= named.size())
            return;
        bool shownTaken = false;
        for (int r : gone)
            shownTaken |= !m_model.rows[size_t(r)].hidden && !std::binary_search(named.begin(), named.end(), r);
        ++m_counts.ops[shownTaken ? QStringLiteral("  rows removed with their node row, shown ones among them")
                                  : QStringLiteral("  rows removed with their node row, all hidden")];
    }
    int shownCount() const { return m_grid->RowCount(); }
    int anyCol() { return pick(0, m_model.cols - 1); }
    std::vector<int> shownReal() const { return m_model.shown(); }

    // ------------------------------------------------------------------ operations
    QString randomOperation()
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QString done = tryOperation(pick(0, 51));
            if (!done.isEmpty())
                return done;
        }
        return QStringLiteral("nothing");
    }

    QString tryOperation(int kind)
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int rows = int(shown.size()), cols = m.cols;
        switch (kind) {
        case 0: {   // a text into any cell (a merged one's goes to its base cell)
            const int c = anyCol(), d = pick(0, rows - 1);
            const QString v = value(c);
            g.SetCellText(c, d, v);
            m.setText(c, shown[size_t(d)], v);
            return QStringLiteral("SetCellText(%1, %2, \"%3\")").arg(c).arg(d).arg(v);
        }
        case 1: {   // a text into a cell no range covers
            const int c = anyCol(), d = pick(0, rows - 1);
            if (m.rangeAt(c, shown[size_t(d)]))
                return {};
            const QString v = value(c);
            setBoth(c, d, v);
            return QStringLiteral("SetCells(%1, %2, \"%3\")").arg(c).arg(d).arg(v);
        }
        case 2: return paste();
        case 3: {   // rows inserted at any displayed place, the end included
            if (m.total() > 30)
                return {};
            const int d = pick(0, rows), n = pick(1, 2);
            g.InsertRows(d, n);
            m.insertJoining(m.realOf(d), n);
            for (int k = 0; k < n; ++k)   // (a new row inside a range shows the range's text)
                if (!m.rangeAt(0, m.realOf(d + k)))
                    setBoth(0, d + k, QStringLiteral("#%1").arg(++m_ids));
            return QStringLiteral("InsertRows(%1, %2)").arg(d).arg(n);
        }
        case 4: {   // rows removed anywhere, row 0 and the last included
            const int d = pick(0, rows - 1), n = std::min(pick(1, 2), rows - d);
            const auto gone = m.withRowsUnder(std::vector<int>(shown.begin() + d, shown.begin() + d + n));
            if (!leavesShown(gone) || !leavesData(gone))
                return {};
            g.RemoveRows(d, n);
            noteTaken(std::vector<int>(shown.begin() + d, shown.begin() + d + n), gone);
            m.removeRows(gone);
            return QStringLiteral("RemoveRows(%1, %2)").arg(d).arg(n);
        }
        case 5: {   // a row by its real number
            if (m.total() > 30)
                return {};
            const int real = pick(0, m.total());
            g.InsertRowReal(real);
            m.insertJoining(real, 1);
            return QStringLiteral("InsertRowReal(%1)").arg(real);
        }
        case 6: {
            const int real = pick(0, m.total() - 1);
            if (m.rows[size_t(real)].hidden) {
                g.RemoveRowReal(real);   // a hidden row is not removed
                return QStringLiteral("RemoveRowReal(%1), a hidden row").arg(real);
            }
            const auto gone = m.withRowsUnder({real});
            if (!leavesShown(gone) || !leavesData(gone))
                return {};
            g.RemoveRowReal(real);
            noteTaken({real}, gone);
            m.removeRows(gone);
            return QStringLiteral("RemoveRowReal(%1)").arg(real);
        }
        case 7: {   // a child row inserted into the tree
            if (!grouped() || m.total() > 30 || rows <= m.fixedRows())
                return {};
            const int d = pick(m.fixedRows(), rows - 1);
            const int real = shown[size_t(d)];
            if (m.isNode(real) || m.rows[size_t(real)].kind == StressModel::Summary)
                return {};
            const int offset = pick(0, 1);
            g.InsertChildRow(real, offset);
            m.insertChildRow(real, offset);
            return QStringLiteral("InsertChildRow(%1, %2)").arg(real).arg(offset);
        }
        case 8: {
            if (!grouped() || rows < m.fixedRows() + 4)
                return {};
            const int d = pick(m.fixedRows(), rows - 1);
            const int real = shown[size_t(d)];   // a header or summary row too
            const auto gone = m.withRowsUnder({real});
            if (!leavesShown(gone) || !leavesData(gone))
                return {};
            g.RemoveChildRow(real);
            noteTaken({real}, gone);
            m.removeChildRow(real);
            return QStringLiteral("RemoveChildRow(%1)").arg(real);
        }
        case 9: {   // columns inserted anywhere, before column 0 and after the last included
            if (cols > 8)
                return {};
            const int c = pick(0, cols), n = pick(1, 2);
            g.InsertCols(c, n);
            m.insertCols(c, n);
            return QStringLiteral("InsertCols(%1, %2)").arg(c).arg(n);
        }
        case 10: {   // columns removed anywhere, column 0 and every data column included
            if (cols < 3)
                return {};
            const int c = anyCol(), n = std::min(pick(1, 3), cols - c);
            if (cols - n < 2)
                return {};
            g.RemoveCols(c, n);
            m.removeCols(c, n);
            return QStringLiteral("RemoveCols(%1, %2)").arg(c).arg(n);
        }
        case 11: {   // a column moved, from or to column 0 too
            const int from = anyCol(), to = anyCol();
            if (from == to)
                return {};
            g.MoveColumnData(from, to);
            m.moveCol(from, to);
            return QStringLiteral("MoveColumnData(%1, %2)").arg(from).arg(to);
        }
        case 12: {   // a row moved (every row shown; on a tree only within its own node)
            if (g.NumHiddenRows() > 0 || rows < 3)
                return {};
            const int from = pick(0, rows - 1), to = pick(0, rows - 1);
            if (from == to)
                return {};
            g.MoveRowData(from, to);
            if (!m.rowMoveKeepsTree(from, to))
                return QStringLiteral("MoveRowData(%1, %2), refused").arg(from).arg(to);
            const auto old = m.ranges;
            std::vector<int> map(static_cast<size_t>(rows));
            for (int p = 0; p < rows; ++p)
                map[size_t(p)] = p == from ? to
                                 : from < to && p > from && p <= to ? p - 1
                                 : from > to && p >= to && p < from ? p + 1
                                                                    : p;
            m.followFixedTexts(from, to);
            StressModel::Row row = m.rows[size_t(from)];
            m.rows.erase(m.rows.begin() + from);
            m.rows.insert(m.rows.begin() + to, row);
            m.relay(old, map, StressModel::identity(cols));
            return QStringLiteral("MoveRowData(%1, %2)").arg(from).arg(to);
        }
        case 13: {   // real rows hidden
            if (m.total() < 3)
                return {};
            const int from = pick(0, m.total() - 1), to = std::min(m.total() - 1, from + pick(0, 2));
            int left = 0;
            for (int r = 0; r < m.total(); ++r)
                left += !m.rows[size_t(r)].hidden && (r < from || r > to) ? 1 : 0;
            if (left < m.fixedRows() + 2 || from < m.fixedRows())
                return {};
            g.HideRows(from, to);
            m.hide(from, to);
            return QStringLiteral("HideRows(%1, %2)").arg(from).arg(to);
        }
        case 14: {
            if (chance(40)) {
                g.UnHideRowsAll();
                m.unhideAll();
                return QStringLiteral("UnHideRowsAll()");
            }
            const int from = pick(0, m.total() - 1), to = from + pick(0, 3);
            g.UnHideRows(from, to);
            m.unhide(from, to);
            return QStringLiteral("UnHideRows(%1, %2)").arg(from).arg(to);
        }
        case 15: return filter();
        case 16: case 17: return group();
        case 18: return subGroup();
        case 19: {   // a node contracted or expanded
            std::vector<int> nodes;
            for (int r = 0; r < m.total(); ++r)
                if (m.isNode(r))
                    nodes.push_back(r);
            if (nodes.empty())
                return {};
            const int r = nodes[size_t(pick(0, int(nodes.size()) - 1))];
            if (chance(50)) {
                g.ContractNode(r);
                m.contract(r);
                return QStringLiteral("ContractNode(%1)").arg(r);
            }
            g.ExpandNode(r);
            m.expand(r);
            return QStringLiteral("ExpandNode(%1)").arg(r);
        }
        case 20: {
            if (!m.hasNodes())
                return {};
            if (chance(50)) {
                g.ContractAll();
                m.contractAll();
                return QStringLiteral("ContractAll()");
            }
            g.ExpandAll();
            m.expandAll();
            return QStringLiteral("ExpandAll()");
        }
        case 21: case 22: return sort();
        case 23: case 24: {   // a range merged anywhere, over the tree too (refused there)
            const int c = anyCol(), d = pick(0, rows - 1), nc = pick(1, 3), nr = pick(1, 3);
            g.MergeCells(c, d, nc, nr);
            const int lastCol = std::min(c + nc, cols) - 1, lastRow = std::min(d + nr, rows) - 1;
            const QRect area(QPoint(c, shown[size_t(d)]), QPoint(lastCol, shown[size_t(lastRow)]));
            bool tree = false;
            for (int i = d; i <= lastRow && (grouped() || m.hasNodes()) && (nc > 1 || nr > 1); ++i)
                tree = tree || m.special(shown[size_t(i)]);
            if (!tree) {
                m.dropIntersecting(area);
                if (area.width() * area.height() > 1)
                    m.ranges.push_back(area);
            }
            return QStringLiteral("MergeCells(%1, %2, %3, %4)%5").arg(c).arg(d).arg(nc).arg(nr).arg(tree ? " refused" : "");
        }
        case 25: {
            const int c = anyCol(), d = pick(0, rows - 1);
            g.SplitCells(c, d);
            if (const QRect* q = m.rangeAt(c, shown[size_t(d)]))
                m.dropIntersecting(*q);
            return QStringLiteral("SplitCells(%1, %2)").arg(c).arg(d);
        }
        case 26: {   // ranges over several rows through a column split
            const int c = anyCol();
            g.UnmergeColumn(c);
            // From row 0 to the row before the last one (a range whose base is there).
            // (every range shown over two rows or more, from the first shown row of it on)
            m.dropIf([&](const QRect& q) {
                int shownRows = 0;
                for (int r = q.top(); r <= q.bottom(); ++r)
                    shownRows += m.rows[size_t(r)].hidden ? 0 : 1;
                return q.left() <= c && c <= q.right() && shownRows > 1;
            });
            return QStringLiteral("UnmergeColumn(%1)").arg(c);
        }
        case 27: return clear();
        case 28: {   // fixed rows and columns
            if (m.filter)
                return {};
            if (chance(50)) {
                const int n = pick(0, 2);
                if (n >= rows - 1)
                    return {};
                g.SetFixedRows(n);
                m.fixedStored = n;
                return QStringLiteral("SetFixedRows(%1)").arg(n);
            }
            const int n = pick(0, 2);
            if (n >= cols - 1)
                return {};
            g.SetFixedCols(n);
            m.fixedCols = n;
            return QStringLiteral("SetFixedCols(%1)").arg(n);
        }
        case 29: return drag();
        case 30: case 31: return typed();
        case 32: {   // the read-only column moves
            m_readOnlyCol = chance(30) ? -1 : anyCol();
            return QStringLiteral("OnCanEditCell: read-only column %1").arg(m_readOnlyCol);
        }
        case 33: {   // rows removed as RemoveRows removes them, by the other two ways
            const int d = pick(0, rows - 1), n = std::min(pick(1, 2), rows - d);
            const auto gone = m.withRowsUnder(std::vector<int>(shown.begin() + d, shown.begin() + d + n));
            if (!leavesShown(gone) || !leavesData(gone))
                return {};
            const bool shifted = chance(50);
            if (shifted)
                g.RemoveRowsShifted(d, n);
            else
                g.RemoveRowsDeleting(d, n);
            noteTaken(std::vector<int>(shown.begin() + d, shown.begin() + d + n), gone);
            m.removeRows(gone);
            return QStringLiteral("%1(%2, %3)").arg(shifted ? "RemoveRowsShifted" : "RemoveRowsDeleting").arg(d).arg(n);
        }
        case 34: {   // a list of real rows hidden in one pass
            std::vector<int> list;
            for (int r = m.fixedRows(); r < m.total(); ++r)
                if (chance(25))
                    list.push_back(r);
            int left = 0;
            for (int r = 0; r < m.total(); ++r)
                left += !m.rows[size_t(r)].hidden && std::find(list.begin(), list.end(), r) == list.end() ? 1 : 0;
            if (list.empty() || left < m.fixedRows() + 2)
                return {};
            g.HideRowList(list);
            m.hideList(list);
            return QStringLiteral("HideRowList(%1 rows)").arg(list.size());
        }
        case 35: {   // every cell cleared: the tree stays as rows without nodes, hidden rows keep theirs
            if (!chance(20))
                return {};
            g.ClearAllCells();
            m.removeAllNodes();
            for (int r : m.shown())
                for (int c = 0; c < m.cols; ++c)
                    m.cell(c, r).clear();
            m.dropIf([&](const QRect& q) {
                for (int r = q.top(); r <= q.bottom(); ++r)
                    if (!m.rows[size_t(r)].hidden)
                        return true;
                return false;
            });
            return QStringLiteral("ClearAllCells()");
        }
        case 36: {   // the selection cleared
            const int c1 = anyCol(), c2 = std::min(cols - 1, c1 + pick(0, 2));
            const int d1 = pick(0, rows - 1), d2 = std::min(rows - 1, d1 + pick(0, 2));
            g.MouseActions()->SetDisjunctRowSelect(false);
            g.MouseActions()->SetDisjunctColSelect(false);
            g.SetSelection(tk::TGridRect{c1, d1, c2, d2});
            const tk::TGridRect sel = g.Selection();
            g.ClearSelectedArea();
            clearModel(sel.Left, sel.Top, sel.Right, sel.Bottom);
            return QStringLiteral("ClearSelectedArea(%1, %2, %3, %4)").arg(sel.Left).arg(sel.Top).arg(sel.Right).arg(sel.Bottom);
        }
        case 37: {   // a row at the end (every row shown: it follows the last one)
            if (g.NumHiddenRows() > 0 || m.total() > 30)
                return {};
            g.AddRowAtEnd();
            m.insertJoining(m.total(), 1);
            return QStringLiteral("AddRowAtEnd()");
        }
        case 38: {   // ranges over several rows split
            if (g.NumHiddenRows() > 0)
                return {};
            const int d1 = pick(0, rows - 1), d2 = std::min(rows - 1, d1 + pick(0, 3));
            g.SplitRowSpanningRanges(d1, d2);
            m.dropIf([&](const QRect& q) { return q.height() > 1 && q.bottom() >= d1 && q.top() <= d2; });
            return QStringLiteral("SplitRowSpanningRanges(%1, %2)").arg(d1).arg(d2);
        }
        case 39: {   // two rows exchanged (every row shown, no range over several rows; on a tree
                     // only within their own node)
            if (g.NumHiddenRows() > 0)
                return {};
            const int a = pick(0, rows - 1), b = pick(0, rows - 1);
            if (a == b)
                return {};
            for (const QRect& q : m.ranges)
                if (q.height() > 1 && ((q.top() <= a && a <= q.bottom()) || (q.top() <= b && b <= q.bottom())))
                    return {};
            g.SortSettings()->SingleColumn = false;
            g.SwapRows(a, b);
            if (!m.rowMoveKeepsTree(a, b))
                return QStringLiteral("SwapRows(%1, %2), refused").arg(a).arg(b);
            std::swap(m.rows[size_t(a)], m.rows[size_t(b)]);
            if (m.groupCol >= 0 && std::min(a, b) < m.groupFixedTexts.size()) {
                while (m.groupFixedTexts.size() <= std::max(a, b))
                    m.groupFixedTexts.append(QString());
                m.groupFixedTexts.swapItemsAt(a, b);
            }
            for (QRect& q : m.ranges)
                if (q.top() == a || q.top() == b)
                    q.moveTop(q.top() == a ? b : a);
            return QStringLiteral("SwapRows(%1, %2)").arg(a).arg(b);
        }
        case 40: {   // the marked rows removed (the selection's rows marked)
            const int d1 = pick(0, rows - 1), d2 = std::min(rows - 1, d1 + pick(0, 1));
            std::vector<int> marked;
            for (int d = std::max(d1, m.fixedRows()); d <= d2; ++d)
                marked.push_back(shown[size_t(d)]);
            const auto gone = m.withRowsUnder(marked);
            if (marked.empty() || !leavesShown(gone) || !leavesData(gone))
                return {};
            g.MouseActions()->SetDisjunctRowSelect(false);
            g.ClearRowMarks();
            g.SetSelection(tk::TGridRect{0, d1, cols - 1, d2});
            g.RemoveMarkedRows();
            g.ClearRowMarks();
            noteTaken(marked, gone);
            m.removeRows(gone);
            return QStringLiteral("RemoveMarkedRows(%1..%2)").arg(d1).arg(d2);
        }
        case 42: return mergeEqualRuns();
        case 43: {   // the row count: rows added at the end (every row shown) or cut off there
            const int value = pick(m.fixedRows() + 2, rows + 2);
            if (value == rows || (value > rows && (g.NumHiddenRows() > 0 || m.total() > 30)))
                return {};
            if (value > rows) {
                g.SetRowCount(value);
                m.insertJoining(m.total(), value - rows);
                return QStringLiteral("SetRowCount(%1), grown").arg(value);
            }
            // A node row cut off takes its rows (hidden ones too) along.
            const auto gone = m.withRowsUnder(std::vector<int>(shown.begin() + value, shown.end()));
            if (!leavesData(gone))
                return {};
            g.SetRowCount(value);
            noteTaken(std::vector<int>(shown.begin() + value, shown.end()), gone);
            m.removeRows(gone);
            return QStringLiteral("SetRowCount(%1)").arg(value);
        }
        case 44: {   // the column count: columns added at the end or cut off there
            const int value = pick(2, cols + 2);
            if (value == cols || value > 9)
                return {};
            g.SetColCount(value);
            if (value < cols) {
                m.removeCols(value, cols - value);
                return QStringLiteral("SetColCount(%1)").arg(value);
            }
            // Columns added come after every column; the grouping's columns keep their places.
            for (StressModel::Row& row : m.rows)
                for (int k = cols; k < value; ++k)
                    row.cells.append(QString());
            m.cols = value;
            return QStringLiteral("SetColCount(%1), grown").arg(value);
        }
        case 45: return typedValue();
        case 46: return columnRules();
        case 47: return highlight();
        case 48: {   // a wide text into any cell (a merged one's goes to its base cell)
            const int c = anyCol(), d = pick(0, rows - 1);
            const std::u16string& w = kWideWords[size_t(pick(0, int(kWideWords.size()) - 1))];
            g.SetWideCells(c, d, w);
            m.setText(c, shown[size_t(d)], PackWideCell(w));
            return QStringLiteral("SetWideCells(%1, %2, \"%3\")").arg(c).arg(d).arg(QString::fromStdU16String(w));
        }
        case 49: return editorOpenAcross();
        case 50: return exchangeByRecord();
        case 51: return editorLeftUnchanged();
        case 41: {   // every node removed (rows hidden under them come back)
            if (!m.hasNodes() || !chance(30))
                return {};
            g.RemoveAllNodes();
            m.removeAllNodes();
            return QStringLiteral("RemoveAllNodes()");
        }
        default:
            return {};
        }
    }

    // Runs of shown rows that show the same text in a column merged, a run ending also where two
    // rows lie in different ranges over several shown rows (unless that is ignored).
    QString mergeEqualRuns()
    {
        const int c = anyCol();
        const bool ignore = chance(50);
        m_grid->MergeEqualRuns(c, ignore);
        modelMergeEqualRuns(c, ignore);
        return QStringLiteral("MergeEqualRuns(%1, %2)").arg(c).arg(ignore);
    }
    void modelMergeEqualRuns(int c, bool ignore)
    {
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int rows = int(shown.size());
        // The range over several shown rows that a cell lies in, or none.
        auto tall = [&](int col, int r) -> const QRect* {
            const QRect* q = m.rangeAt(col, r);
            if (!q)
                return nullptr;
            int n = 0;
            for (int i = q->top(); i <= q->bottom(); ++i)
                n += m.rows[size_t(i)].hidden ? 0 : 1;
            return n > 1 ? q : nullptr;
        };
        auto sameRanges = [&](int r1, int r2) {
            for (int k = 0; k < m.cols; ++k) {
                if (k == c)
                    continue;
                const QRect* a = tall(k, r1);
                const QRect* b = tall(k, r2);
                if ((a == nullptr) != (b == nullptr) || (a && a != b))
                    return false;
            }
            return true;
        };
        const int first = m.fixedRows();
        std::vector<std::pair<int, int>> runs;   // displayed rows
        if (first < rows) {
            int start = first;
            QString startText = m.shownText(c, shown[size_t(start)]);
            for (int d = start + 1; d <= rows; ++d) {
                bool continues = false;
                QString text;
                if (d < rows) {
                    text = m.shownText(c, shown[size_t(d)]);
                    continues = text == startText && (ignore || sameRanges(shown[size_t(d - 1)], shown[size_t(d)]));
                }
                if (!continues) {
                    if (d - start > 1)
                        runs.push_back({start, d - 1});
                    start = d;
                    startText = text;
                }
            }
        }
        for (const auto& [a, b] : runs) {
            bool tree = false;
            for (int d = a; d <= b && (grouped() || m.hasNodes()); ++d)
                tree = tree || m.special(shown[size_t(d)]);
            if (tree)
                continue;
            const QRect area(QPoint(c, shown[size_t(a)]), QPoint(c, shown[size_t(b)]));
            m.dropIntersecting(area);
            m.ranges.push_back(area);
        }
    }

    // Values stored as texts: a number and a date in the German form (a merged cell's value goes
    // to its range's base cell), a loaded text stored as it is into a cell no range covers. The model keeps the text the grid stored; the grid's own reading of
    // it must give the value back.
    QString typedValue()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int c = anyCol(), d = pick(0, int(shown.size()) - 1);
        const int r = shown[size_t(d)];
        auto stored = [&] {
            const QPoint b = g.BaseCell(c, d);
            return g.Cells(b.x(), b.y());
        };
        switch (pick(0, 2)) {
        case 0: {
            static const double values[] = {1234.5, -2, 0, 1000000.25, -1500, 2.5, 0.125, -0.5};
            const double v = values[pick(0, 7)];
            g.SetFloatCell(c, d, v);
            const QString text = stored();
            double back = 0;
            try {
                back = g.FloatCell(c, d);
            } catch (const std::exception&) {
                back = 1e300;
            }
            static const QRegularExpression german(QStringLiteral("^-?\\d+,\\d\\d$"));
            if (std::abs(back - v) > 0.005 + 1e-9 || !german.match(text).hasMatch())
                m_fault = QStringLiteral("SetFloatCell(%1, %2, %3) stored \"%4\", read back as %5").arg(c).arg(d).arg(v).arg(text).arg(back);
            m.setText(c, r, text);
            return QStringLiteral("SetFloatCell(%1, %2, %3)").arg(c).arg(d).arg(v);
        }
        case 1: {
            static const QDate dates[] = {QDate(2026, 12, 13), QDate(1999, 1, 1), QDate(2000, 2, 29), QDate(1, 1, 1)};
            const QDate v = dates[pick(0, 3)];
            g.SetDateCell(c, d, v);
            const QString text = stored();
            if (QDate::fromString(text, CurrentGridLocale().shortDateFormat) != v)
                m_fault = QStringLiteral("SetDateCell(%1, %2, %3) stored \"%4\"").arg(c).arg(d).arg(v.toString(Qt::ISODate)).arg(text);
            m.setText(c, r, text);
            return QStringLiteral("SetDateCell(%1, %2, %3)").arg(c).arg(d).arg(v.toString(Qt::ISODate));
        }
        default: {
            if (m.rangeAt(c, r))
                return {};
            const QString v = value(c);
            g.SetCellTextFromLoad(c, d, v);
            m.cell(c, r) = v;
            return QStringLiteral("SetCellTextFromLoad(%1, %2, \"%3\")").arg(c).arg(d).arg(v);
        }
        }
    }

    // Highlighting: marks put into the stored texts of a block's base cells around every
    // occurrence of a text (not into empty, packed or marked-up texts), and taken out again,
    // giving back exactly the texts before; or the view's highlighting, which changes no stored
    // text.
    QString highlight()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        // Letters only: numbers and dates stay unmarked (see README.md).
        static const QStringList what = {"e", "ü", "SS", "ß", "Ä", "m", "Müller", "a", "r"};
        const QString t = what[pick(0, int(what.size()) - 1)];
        const bool cs = chance(50);
        const int kind = pick(0, 9);
        if (kind >= 8) {
            QString done;
            if (kind == 8) {
                const bool withFixed = chance(50);
                g.HighlightInGrid(withFixed, cs, t);
                m_viewHighlight = t;
                done = QStringLiteral("HighlightInGrid(%1, %2, \"%3\")").arg(withFixed).arg(cs).arg(t);
            } else {
                g.UnHighlightInGrid(chance(50));
                m_viewHighlight.clear();
                done = QStringLiteral("UnHighlightInGrid()");
            }
            if (g.HighlightedText() != m_viewHighlight)
                m_fault = QStringLiteral("the view highlights \"%1\", model \"%2\"").arg(g.HighlightedText(), m_viewHighlight);
            return done;
        }
        const auto shown = m.shown();
        const int rows = int(shown.size());
        const int c1 = anyCol(), c2 = pick(c1, m.cols), d1 = pick(0, rows - 1), d2 = pick(d1, rows);
        // The base cells of the block (a range shown from a row after its hidden base row gives
        // its text to a cell of its own: left to the ranges' own runs).
        std::vector<std::pair<int, int>> cells;   // (column, displayed row)
        for (int d = d1; d <= std::min(d2, rows - 1); ++d)
            for (int c = c1; c <= std::min(c2, m.cols - 1); ++c) {
                const int r = shown[size_t(d)];
                const QRect* q = m.rangeAt(c, r);
                if (q && m.rows[size_t(q->top())].hidden)
                    return {};
                if (!q || (q->left() == c && q->top() == r))
                    cells.push_back({c, d});
            }
        static const QString tags[] = {QStringLiteral("hi"), QStringLiteral("HI")};
        const QString tag = tags[pick(0, 1)];
        if (kind < 5) {
            g.HighlightRange(t, QStringLiteral("hi"), d2, c2, d1, c1, cs);
            for (const auto& [c, d] : cells) {
                QString& text = m.cell(c, shown[size_t(d)]);
                if (text.isEmpty() || IsPackedWideText(text))
                    continue;
                if (text.contains(QLatin1Char('<'))) {
                    // Marked already: the marks go around the visible text's occurrences, the
                    // visible text stays.
                    const QString back = g.Cells(c, d);
                    if (unhighlighted(back) != unhighlighted(text))
                        m_fault = QStringLiteral("HighlightRange made \"%1\" of \"%2\" in %3,%4").arg(back, text).arg(c).arg(d);
                    text = back;
                    continue;
                }
                // The search goes on one character after the one that follows an occurrence: an
                // occurrence right after another stays unmarked.
                QString out;
                qsizetype copied = 0;
                for (qsizetype at = 0; (at = text.indexOf(t, at, cs ? Qt::CaseSensitive : Qt::CaseInsensitive)) >= 0;
                     at += t.size() + 1) {
                    out += text.mid(copied, at - copied) + QStringLiteral("<hi>") + text.mid(at, t.size()) + QStringLiteral("</hi>");
                    copied = at + t.size();
                }
                text = out + text.mid(copied);
            }
            return QStringLiteral("HighlightRange(\"%1\", rows %2..%3, cols %4..%5, %6)").arg(t).arg(d1).arg(d2).arg(c1).arg(c2).arg(cs);
        }
        g.UnHighlightRange(tag, c1, d2, c2, d1);
        for (const auto& [c, d] : cells) {
            QString& text = m.cell(c, shown[size_t(d)]);
            text = unhighlighted(text);
        }
        return QStringLiteral("UnHighlightRange(%1, rows %2..%3, cols %4..%5)").arg(tag).arg(d1).arg(d2).arg(c1).arg(c2);
    }
    static QString unhighlighted(QString text)
    {
        text.remove(QStringLiteral("<hi>"), Qt::CaseInsensitive);
        text.remove(QStringLiteral("</hi>"), Qt::CaseInsensitive);
        return text;
    }

    // Ranges over several shown rows split, in every column.
    void modelUnmergeAll()
    {
        StressModel& m = m_model;
        m.dropIf([&](const QRect& q) {
            int shownRows = 0;
            for (int r = q.top(); r <= q.bottom(); ++r)
                shownRows += m.rows[size_t(r)].hidden ? 0 : 1;
            return shownRows > 1;
        });
    }
    // The merges by column rules: the automatically merged columns' list changed (each change
    // merges again), merged again, or every column's ranges over several rows split. Merging
    // again splits every column first, then merges each listed column as MergeEqualRuns does,
    // the first one regardless of the ranges in other columns, the later ones inside them.
    QString columnRules()
    {
        TZedEzeravIvur& g = *m_grid;
        TIntList& list = g.AutoMergeColumns();
        QString done;
        const int kind = pick(0, 9);
        if (kind < 4 && m_autoMerge.size() < 3) {
            const int c = pick(0, m_model.cols);   // one past the last column too: merging skips it
            list.Add(c);
            m_autoMerge.push_back(c);
            done = QStringLiteral("AutoMergeColumns().Add(%1)").arg(c);
        } else if (kind < 6 && !m_autoMerge.empty()) {
            const int i = pick(0, int(m_autoMerge.size()) - 1);
            list.Delete(i);
            m_autoMerge.erase(m_autoMerge.begin() + i);
            done = QStringLiteral("AutoMergeColumns().Delete(%1)").arg(i);
        } else if (kind < 8) {
            g.ReMergeColumns();
            done = QStringLiteral("ReMergeColumns()");
        } else {
            g.UnmergeAllColumns();
            modelUnmergeAll();
            return QStringLiteral("UnmergeAllColumns()");
        }
        modelUnmergeAll();
        for (size_t i = 0; i < m_autoMerge.size(); ++i)
            if (m_autoMerge[i] >= 0 && m_autoMerge[i] < m_model.cols)
                modelMergeEqualRuns(m_autoMerge[i], i == 0);
        QStringList cols;
        for (int c : m_autoMerge)
            cols << QString::number(c);
        return done + QStringLiteral(" [%1]").arg(cols.join(','));
    }

    // Where the fields of a block pasted at the shown cell (c, d) are stored: (field, line), the
    // real cell (a range's base cell) and the text. A field outside the grid, on a header or
    // summary row, in the read-only column, refused, or over a range that took a field of the
    // block already is left out; the block's empty last field is no field without a line break
    // after it.
    struct Landing {
        QPoint field;
        QPoint cell;
        QString text;
    };
    std::vector<Landing> landing(int c, int d, const std::vector<QStringList>& block, bool trailingBreak) const
    {
        const StressModel& m = m_model;
        const auto shown = m.shown();
        std::vector<Landing> out;
        std::vector<QPoint> taken;
        for (int i = 0; i < int(block.size()) && d + i < int(shown.size()); ++i) {
            const int real = shown[size_t(d + i)];
            for (int j = 0; j < int(block[size_t(i)].size()); ++j) {
                const QString& v = block[size_t(i)][j];
                const int cc = c + j;
                const bool lastOfBlock = i + 1 == int(block.size()) && j + 1 == int(block[size_t(i)].size());
                if (cc >= m.cols || (lastOfBlock && v.isEmpty() && !trailingBreak) || m.special(real))
                    continue;
                const QRect* q = m.rangeAt(cc, real);
                const QPoint cell = q ? q->topLeft() : QPoint(cc, real);
                if (cell.x() == m_readOnlyCol || std::find(taken.begin(), taken.end(), cell) != taken.end() || v == "nein")
                    continue;
                taken.push_back(cell);
                out.push_back({QPoint(j, i), cell, v});
            }
        }
        return out;
    }

    // A block of 2 x 2 or 3 x 1 fields pasted at any cell: refused words and read-only cells
    // are left out, a field outside the grid too; the block's last field may be empty.
    QString paste()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int c = anyCol(), d = pick(0, int(shown.size()) - 1);
        const bool tall = chance(30);
        std::vector<QStringList> block;
        if (tall)
            block = {{value(c)}, {value(c)}, {value(c)}};
        else
            block = {{value(c), value(c + 1)}, {value(c), value(c + 1)}};
        // A field may be a wide cell as a copy carries it: packed, stored as it is (the events
        // that refuse a word see only plain fields).
        const bool wide = chance(15);
        QPoint wideAt(-1, -1);
        if (wide) {
            wideAt.setY(pick(0, int(block.size()) - 1));
            QStringList& line = block[size_t(wideAt.y())];
            wideAt.setX(pick(0, int(line.size()) - 1));
            line[wideAt.x()] = PackWideCell(kWideWords[size_t(pick(0, int(kWideWords.size()) - 1))]);
        }
        const bool trailingBreak = chance(30);
        // Rows grow at the end only in a plain grid (the new rows come after every real row).
        const bool grow = chance(40) && m_grid->NumHiddenRows() == 0;
        g.Navigation()->AllowClipboardRowGrow = grow;
        // (the grid turns editing off while its current cell is read-only; pastes need it on)
        g.SetGridOptions(g.GridOptions() | tk::goEditing);
        QStringList lines;
        for (int i = 0; i < int(block.size()); ++i) {
            QStringList fields = block[size_t(i)];
            if (wideAt.y() == i)
                fields[wideAt.x()] = exchange::CopyField(fields[wideAt.x()], false);
            lines << fields.join('\t');
        }
        QString text = lines.join(QStringLiteral("\r\n"));
        if (trailingBreak)
            text += QStringLiteral("\r\n");
        g.PasteTextAt(c, d, text);
        // Rows grow at the end for every line below the last one that holds a field.
        for (int i = 0; i < int(block.size()); ++i) {
            const bool lastLine = i + 1 == int(block.size());
            // The empty last field of a block without a line break after it is no field at all.
            const bool anyField = !(lastLine && block[size_t(i)].size() == 1 && block[size_t(i)][0].isEmpty() && !trailingBreak);
            if (d + i < int(m.shown().size()))
                continue;
            if (!grow || !anyField)
                break;
            m.insertJoining(m.total(), 1);
        }
        for (const Landing& l : landing(c, d, block, trailingBreak))
            m.cell(l.cell.x(), l.cell.y()) = l.text;
        return QStringLiteral("PasteTextAt(%1, %2, %3 lines%4%5%6)").arg(c).arg(d).arg(block.size())
            .arg(trailingBreak ? ", break at the end" : "").arg(grow ? ", rows grow" : "").arg(wide ? ", a wide field" : "");
    }

    QString filter()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        if (m.filter) {
            g.SetFilterActive(false);
            m.unhideAll();
            m.filter = false;
            m.fixedStored = std::min(m.filterFixedRows, m.total() - 1);   // (fewer than all rows)
            return QStringLiteral("SetFilterActive(false)");
        }
        const auto shown = m.shown();
        const int c = anyCol();
        const QString cond = kConditions[pick(0, int(kConditions.size()) - 1)];
        const bool cs = chance(40);
        std::vector<int> fail;
        for (size_t d = size_t(m.fixedRows()); d < shown.size(); ++d)
            if (!conditionMatches(cond, m.shownText(c, shown[d]), cs))
                fail.push_back(shown[d]);
        if (int(fail.size()) + m.fixedRows() + 1 >= int(shown.size()))
            return {};   // no normal row would be left
        g.Filter().Clear();
        TFilterData& f = g.Filter().Add();
        f.Column = short(c);
        f.Condition = cond;
        f.CaseSensitive = cs;
        g.SetFilterActive(true);
        m.filter = true;
        m.filterFixedRows = m.fixedRows();
        for (int r : fail)
            m.rows[size_t(r)].hidden = true;
        return QStringLiteral("SetFilterActive(true) on %1: \"%2\"%3").arg(c).arg(cond).arg(cs ? "" : " without case");
    }

    // --- sorting: the order of every run is checked against the model's keys, then the grid's
    // choice among equal keys is taken.
    QStringList keyOf(int r, const std::vector<std::pair<int, bool>>& keys) const
    {
        QStringList k;
        for (const auto& [c, desc] : keys)
            k << m_model.shownText(c, r);
        return k;
    }
    QString sort()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int cols = m.cols;
        const bool treeSort = (grouped() && m.hasNodes());
        const bool nodes = treeSort && chance(30);
        const bool byIndex = chance(40);
        const bool desc = chance(30);
        const bool keepColumn0 = chance(30);
        std::vector<std::pair<int, bool>> keys;   // column, descending
        QString what;
        // The grid's record of where each row stood before sorting goes with the rows it
        // exchanges: compared before and after, it names the row that came to each place (a
        // record shorter than the rows starts again in order).
        std::vector<int> recordBefore = g.UnsortedRows().Values();
        if (int(recordBefore.size()) != g.RowCount()) {
            recordBefore.resize(size_t(g.RowCount()));
            for (int r = 0; r < g.RowCount(); ++r)
                recordBefore[size_t(r)] = r;
        }
        g.SortSettings()->NormalCellsOnly = keepColumn0;
        if (byIndex) {
            const int a = anyCol();
            int b = anyCol();
            if (b == a)
                b = (a + 1) % cols;
            const bool da = chance(50), db = chance(50);
            g.SortIndexes().Clear();
            g.SortIndexes().AddSortColumn(a, !da);
            g.SortIndexes().AddSortColumn(b, !db);
            keys = {{a, da}, {b, db}};
            what = QStringLiteral("%1(%2%3, %4%5)").arg(nodes ? "SortNodesByIndex" : "SortByIndex").arg(a)
                       .arg(da ? " desc" : "").arg(b).arg(db ? " desc" : "");
            if (nodes)
                g.SortNodesByIndex();
            else
                g.SortByIndex();
        } else {
            const int c = anyCol();
            g.SortSettings()->Column = c;
            g.SortSettings()->Direction = desc ? sdDescending : sdAscending;
            for (int k = c; k < cols; ++k)   // ties go to the columns on the right
                keys.push_back({k, desc});
            what = QStringLiteral("%1(%2%3)").arg(nodes ? "SortNodes" : "SortByColumn").arg(c).arg(desc ? " desc" : "");
            if (nodes)
                g.SortNodes();
            else
                g.SortByColumn();
        }
        ++m_counts.sorted;
        // The runs sorted: the normal rows, or each group's shown rows.
        std::vector<std::vector<int>> runs;
        if (nodes || treeSort) {
            runs = groupRuns();
        } else {
            std::vector<int> run;
            for (size_t d = size_t(m.fixedRows()); d < shown.size(); ++d)
                run.push_back(shown[d]);
            runs.push_back(run);
        }
        QStringList column0;
        for (int r : shown)
            column0 << m.cell(0, r);
        for (const auto& run : runs)
            if (run.size() > 1)
                splitRowSpanning(run);
        // The real row a row now at a real row stood at before the sort, by the grid's record
        // (-1 where the record does not name one row).
        const std::vector<int>& recordAfter = g.UnsortedRows().Values();
        auto cameFrom = [&](int real) {
            const int d = g.DisplRowIndex(real);
            if (d < 0 || size_t(d) >= recordAfter.size())
                return -1;
            const auto first = std::find(recordBefore.begin(), recordBefore.end(), recordAfter[size_t(d)]);
            if (first == recordBefore.end()
                || std::find(first + 1, recordBefore.end(), recordAfter[size_t(d)]) != recordBefore.end())
                return -1;
            return g.RealRowIndex(int(first - recordBefore.begin()));
        };
        for (const auto& run : runs) {
            if (run.size() < 2)
                continue;
            // Each column's order over the run: numbers when every text is one.
            std::vector<ColumnOrder> orders;
            for (const auto& [c, d] : keys) {
                ColumnOrder o;
                QStringList texts;
                for (int r : run)
                    texts << m.shownText(c, r);
                o.take(texts);
                orders.push_back(o);
            }
            auto less = [&](int a, int b) {
                for (size_t i = 0; i < keys.size(); ++i) {
                    int r = orders[i].compare(m.shownText(keys[i].first, a), m.shownText(keys[i].first, b));
                    if (keys[i].second)
                        r = -r;
                    if (r != 0)
                        return r < 0;
                }
                return false;
            };
            sortRun(run, less, keepColumn0 && m.fixedCols > 0, cameFrom);
        }
        if (keepColumn0 && m.fixedCols > 0)
            for (int d = 0; d < int(shown.size()); ++d)
                m.cell(0, shown[size_t(d)]) = column0[d];
        return what + (keepColumn0 ? QStringLiteral(" keeping column 0") : QString());
    }
    void splitRowSpanning(const std::vector<int>& reals)
    {
        m_model.dropIf([&](const QRect& q) {
            return q.height() > 1
                   && std::any_of(reals.begin(), reals.end(), [&](int r) { return q.top() <= r && r <= q.bottom(); });
        });
    }
    // The stable order of the rows by the keys, and the runs [begin, end) of equal keys in it.
    static std::pair<std::vector<size_t>, std::vector<std::pair<size_t, size_t>>>
    OrderAndTies(const std::vector<int>& rows, const std::function<bool(int, int)>& less)
    {
        std::vector<size_t> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(rows[a], rows[b]); });
        std::vector<std::pair<size_t, size_t>> ties;
        for (size_t k = 0; k < order.size();) {
            size_t e = k + 1;
            while (e < order.size() && !less(rows[order[k]], rows[order[e]]) && !less(rows[order[e]], rows[order[k]]))
                ++e;
            ties.push_back({k, e});
            k = e;
        }
        return {std::move(order), std::move(ties)};
    }
    // The model's rows of the run in the order the keys give; rows of equal keys in the order the
    // grid chose (matched by everything they hold). A grid row out of the keys' order is reported
    // by the comparison that follows.
    void sortRun(const std::vector<int>& run, const std::function<bool(int, int)>& less, bool column0Stays,
                 const std::function<int(int)>& cameFrom)
    {
        StressModel& m = m_model;
        // The order and the runs of equal keys, read while every range is in place.
        auto [order, ties] = OrderAndTies(run, less);
        struct Moved {
            StressModel::Row row;
            std::vector<QRect> ranges;
        };
        std::vector<Moved> moved;
        for (int r : run) {
            std::vector<QRect> own;
            for (auto it = m.ranges.begin(); it != m.ranges.end();)
                if (it->top() == r && it->height() == 1) {
                    own.push_back(*it);
                    it = m.ranges.erase(it);
                } else {
                    ++it;
                }
            moved.push_back({m.rows[size_t(r)], own});
        }
        // Among equal keys: the row the grid shows at each place.
        std::vector<bool> used(moved.size(), false);
        for (const auto& [k, e] : ties) {
            std::vector<size_t> tie(order.begin() + long(k), order.begin() + long(e));
            for (size_t p = k; p < e; ++p) {
                const QString want = gridSignature(run[p], column0Stays);
                size_t choice = moved.size();
                // Rows that hold the same texts differ still in what the grid keeps beside them
                // (the grouped column's fixed-row texts): the grid's record names the row that
                // came here.
                const int from = cameFrom(run[p]);
                for (size_t t : tie)
                    if (!used[t] && run[t] == from && signature(moved[t], column0Stays) == want)
                        choice = t;
                for (size_t t : tie)
                    if (choice == moved.size() && !used[t] && signature(moved[t], column0Stays) == want) {
                        choice = t;
                        break;
                    }
                for (size_t t : tie)
                    if (choice == moved.size() && !used[t])
                        choice = t;
                used[choice] = true;
                order[p] = choice;
            }
        }
        // The grouped column's kept fixed-row texts go with their rows (rows before the first
        // group, sorted as a node of their own).
        QStringList& kept = m.groupFixedTexts;
        if (m.groupCol >= 0 && *std::min_element(run.begin(), run.end()) < kept.size()) {
            while (kept.size() <= *std::max_element(run.begin(), run.end()))
                kept.append(QString());
            const QStringList before = kept;
            for (size_t p = 0; p < order.size(); ++p)
                kept[run[p]] = before[run[order[p]]];
        }
        for (size_t p = 0; p < order.size(); ++p) {
            const Moved& mv = moved[order[p]];
            m.rows[size_t(run[p])] = mv.row;
            m.rows[size_t(run[p])].hidden = false;
            for (const QRect& q : mv.ranges)
                m.ranges.push_back(QRect(q.left(), run[p], q.width(), 1));
        }
    }
    template <class M>
    QString signature(const M& mv, bool withoutColumn0) const
    {
        QStringList cells = mv.row.cells;
        if (withoutColumn0)
            cells[0].clear();
        QString s = cells.join('|');
        std::vector<QRect> own = mv.ranges;
        std::sort(own.begin(), own.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        for (const QRect& q : own)
            s += QStringLiteral("[%1-%2]").arg(q.left()).arg(q.right());
        return s + QString::number(int(mv.row.kind));
    }
    QString gridSignature(int real, bool withoutColumn0) const
    {
        TZedEzeravIvur& g = *m_grid;
        const int d = g.DisplRowIndex(real);
        QString s;
        for (int c = 0; c < g.ColCount(); ++c)
            s += (c ? "|" : "") + (c == 0 && withoutColumn0 ? QString() : g.GetCellOfRealRow(c, real));
        for (int c = 0; c < g.ColCount(); ++c) {
            const QPoint span = g.CellSpan(c, d);
            if (g.IsBaseCell(c, d) && span.x() > 0 && span.y() == 0)
                s += QStringLiteral("[%1-%2]").arg(c).arg(c + span.x());
        }
        const int kind = g.IsSummaryRow(real) ? StressModel::Summary : g.IsNodeRow(real) ? StressModel::Header : StressModel::Data;
        return s + QString::number(kind);
    }
    // Shown data rows sorted together in a grouped grid: each run under the innermost node of
    // more than 2 rows that covers it.
    std::vector<std::vector<int>> groupRuns() const
    {
        // Walked over the shown rows after the fixed ones; a node row hidden among them (a filter
        // left out its header) still owns its shown rows.
        const StressModel& m = m_model;
        const auto shown = m.shown();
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
        int prevReal = m.fixedRows() > 0 && m.fixedRows() <= int(shown.size()) ? shown[size_t(m.fixedRows() - 1)] : -1;
        for (size_t d = size_t(m.fixedRows()); d < shown.size(); ++d) {
            const int r = shown[d];
            for (int h = prevReal + 1; h < r; ++h) {
                if (!m.isNode(h))
                    continue;
                while (!open.empty() && h >= open.back().end)
                    open.pop_back();
                open.push_back({m.nodeEnd(h), m.rows[size_t(h)].span > 2, h});
            }
            prevReal = r;
            while (!open.empty() && r >= open.back().end)
                open.pop_back();
            if (m.special(r)) {
                close();
                if (m.isNode(r))
                    open.push_back({m.nodeEnd(r), m.rows[size_t(r)].span > 2, r});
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

    QString group()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        if (grouped() && chance(45)) {
            g.UnGroup();
            m.ungroup();
            return QStringLiteral("UnGroup()");
        }
        const int c = anyCol();
        const bool summary = chance(40), autoSort = chance(50);
        m_mergeHeader = chance(30);
        m_mergeSummary = chance(30);
        g.Grouping()->Summary = summary;
        g.Grouping()->MergeHeader = m_mergeHeader;
        g.Grouping()->MergeSummary = m_mergeSummary;
        g.SortSettings()->AutoSortForGrouping = autoSort;
        g.SortSettings()->NormalCellsOnly = false;
        g.SortSettings()->Direction = sdAscending;
        const QString what = QStringLiteral("Group(%1)%2%3%4%5")
                                 .arg(c)
                                 .arg(summary ? " with summaries" : "")
                                 .arg(autoSort ? " sorted" : "")
                                 .arg(m_mergeHeader ? " merging headers" : "")
                                 .arg(m_mergeSummary ? " merging summaries" : "");
        g.Group(c);
        if (c <= 0 || c < m.fixedCols || c >= m.cols || m.filter || int(m.shown().size()) - m.fixedRows() <= 0)
            return what + QStringLiteral(" refused");
        if (grouped())
            m.ungroup();
        if (qEnvironmentVariableIsSet("QLY_GRIDSTRESS_DEBUG"))
            std::cout << "after ungroup:\n" << dump().toStdString();
        m.expandAll();
        std::vector<int> normal;
        for (int r = m.fixedRows(); r < m.total(); ++r)
            normal.push_back(r);
        splitRowSpanning(normal);
        m.dropIf([&](const QRect& q) { return q.width() > 1 && q.left() <= c && c <= q.right(); });
        m.groupFixedTexts.clear();
        for (int r = 0; r < m.fixedRows(); ++r)
            m.groupFixedTexts << m.cell(c, r);
        if (autoSort) {
            // Sorted by the column, ties by the columns on its right.
            std::vector<std::pair<int, bool>> keys;
            for (int k = c; k < m.cols; ++k)
                keys.push_back({k, false});
            std::vector<ColumnOrder> orders;
            for (const auto& [k, d] : keys) {
                ColumnOrder o;
                QStringList texts;
                for (int r : normal)
                    texts << m.shownText(k, r);
                o.take(texts);
                orders.push_back(o);
            }
            m_pendingGroup = true;
            m_groupKeys = keys;
            m_groupOrders = orders;
        }
        m.groupCol = c;
        m.headerCol = c == 1 ? 2 : 1;
        if (m.headerCol >= m.cols)
            m.headerCol = 0;
        // The grid's rows after grouping are matched to the model's sorted rows, then the
        // headers and summaries are laid as the model says.
        if (autoSort) {
            // The grid sorted before it grouped: the rows it grouped are in the grid in that
            // order between the header rows; the model sorts the same way and takes the grid's
            // choice among equal keys.
            std::vector<int> order;
            for (int r = m.fixedRows(); r < m.total(); ++r)
                order.push_back(r);
            auto less = [&](int a, int b) {
                for (size_t i = 0; i < m_groupKeys.size(); ++i) {
                    const int r = m_groupOrders[i].compare(m.shownText(m_groupKeys[i].first, a), m.shownText(m_groupKeys[i].first, b));
                    if (r != 0)
                        return r < 0;
                }
                return false;
            };
            sortForGroup(order, less);
        }
        QString last = QStringLiteral("\u00FF\u00FE");
        int header = -1;
        const int first = m.fixedRows();
        for (int r = first; r <= m.total(); ++r) {
            const bool end = r == m.total();
            const QString v = end ? QString() : m.shownText(c, r);
            if (!end && v == last)
                continue;
            if (header >= 0) {
                m.rows[size_t(header)].span = r - header;
                m.addNodeLevels(header, r - header);
                if (summary) {
                    m.insertRows(r, 1);
                    m.rows[size_t(r)].kind = StressModel::Summary;
                    ++r;
                }
            }
            if (end)
                break;
            m.insertRows(r, 1);
            m.rows[size_t(r)].kind = StressModel::Header;
            m.cell(m.headerCol, r) = v;
            header = r;
            last = v;
            ++r;
        }
        // The group column goes; the header texts' column moves left when it stood after it.
        const int header0 = m.headerCol;
        m.groupCol = -1;   // (removeCols must not treat the column as a grouping's)
        m.groupFixedColsBefore = m.fixedCols;
        m.removeCols(c, 1);
        m.groupFixedColsAfter = m.fixedCols;
        m.groupCol = c;
        m.headerCol = header0 > c ? header0 - 1 : header0;
        // Merged header and summary rows: one range from the header texts' column to the last
        // column (none when that is one cell).
        for (int r = 0; r < m.total(); ++r) {
            const StressModel::Kind kind = m.rows[size_t(r)].kind;
            if (((kind == StressModel::Header && m_mergeHeader) || (kind == StressModel::Summary && m_mergeSummary))
                && m.cols - m.headerCol > 1)
                m.ranges.push_back(QRect(m.headerCol, r, m.cols - m.headerCol, 1));
        }
        m_pendingGroup = false;
        return what;
    }
    // Sorting for grouping: the grid's rows, read between its new header and summary rows, give
    // the order among equal keys.
    void sortForGroup(const std::vector<int>& reals, const std::function<bool(int, int)>& less)
    {
        StressModel& m = m_model;
        // The order and the runs of equal keys, read while every range is in place.
        auto [order, ties] = OrderAndTies(reals, less);
        std::vector<StressModel::Row> held;
        std::vector<std::vector<QRect>> heldRanges;
        for (int r : reals) {
            held.push_back(m.rows[size_t(r)]);
            std::vector<QRect> own;
            for (auto it = m.ranges.begin(); it != m.ranges.end();)
                if (it->top() == r && it->height() == 1) {
                    own.push_back(*it);
                    it = m.ranges.erase(it);
                } else {
                    ++it;
                }
            heldRanges.push_back(own);
        }
        // The grid's data rows in order (the group column is gone there: compare without it).
        TZedEzeravIvur& g = *m_grid;
        QStringList gridRows;
        const int c = m.groupCol;
        // Each data row with the value of the group it stands in (the column itself is gone).
        int hc = c == 1 ? 2 : 1;
        if (hc >= m.cols)
            hc = 0;
        hc = hc > c ? hc - 1 : hc;
        QString group;
        for (int r = 0; r < g.RowCount() + g.NumHiddenRows(); ++r) {
            if (r < m.fixedRows() || g.IsSummaryRow(r))
                continue;
            if (g.IsNodeRow(r)) {
                group = g.GetCellOfRealRow(hc, r);
                continue;
            }
            QStringList cells;
            for (int k = 0; k < g.ColCount(); ++k)
                cells << g.GetCellOfRealRow(k, r);
            QString ranges;
            const int d = g.DisplRowIndex(r);
            for (int k = 0; k < g.ColCount(); ++k) {
                const QPoint span = g.CellSpan(k, d);
                if (g.IsBaseCell(k, d) && span.x() > 0 && span.y() == 0)
                    ranges += QStringLiteral("[%1-%2]").arg(k).arg(k + span.x());
            }
            gridRows << group + QLatin1Char('#') + cells.join('|') + ranges;
        }
        std::vector<bool> used(held.size(), false);
        for (const auto& [k, e] : ties) {
            std::vector<size_t> tie(order.begin() + long(k), order.begin() + long(e));
            for (size_t p = k; p < e; ++p) {
                const QString want = p < size_t(gridRows.size()) ? gridRows[int(p)] : QString();
                size_t choice = held.size();
                for (size_t t : tie) {
                    QStringList cells = held[t].cells;
                    const QString value = cells.takeAt(c);
                    std::vector<QRect> own = heldRanges[t];
                    std::sort(own.begin(), own.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
                    QString ranges;
                    for (const QRect& q : own)   // (ranges over the group column are gone)
                        ranges += QStringLiteral("[%1-%2]").arg(q.left() > c ? q.left() - 1 : q.left()).arg(q.right() > c ? q.right() - 1 : q.right());
                    if (!used[t] && value + QLatin1Char('#') + cells.join('|') + ranges == want) {
                        choice = t;
                        break;
                    }
                }
                for (size_t t : tie)
                    if (choice == held.size() && !used[t])
                        choice = t;
                used[choice] = true;
                order[p] = choice;
            }
        }
        for (size_t p = 0; p < order.size(); ++p) {
            m.rows[size_t(reals[p])] = held[order[p]];
            for (const QRect& q : heldRanges[order[p]])
                m.ranges.push_back(QRect(q.left(), reals[p], q.width(), 1));
        }
    }

    QString subGroup()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        if (!grouped())
            return {};
        const auto subs = m.subCols();
        if (!subs.empty()) {
            // One sub-grouped column at a time: the present one goes first.
            const int c = subs.front();
            g.UnSubGroup(c);
            m.unSubGroup(c);
            return QStringLiteral("UnSubGroup(%1)").arg(c);
        }
        const int c = anyCol();
        g.SubGroup(c);
        if (c <= 0 || c < m.fixedCols || c + 1 >= m.cols || m.filter || !m.hasNodes())
            return QStringLiteral("SubGroup(%1) refused").arg(c);
        m.expandAll();
        std::vector<int> normal;
        for (int r = m.fixedRows(); r < m.total(); ++r)
            normal.push_back(r);
        splitRowSpanning(normal);
        m.dropIf([&](const QRect& q) { return q.bottom() >= m.fixedRows() && q.left() <= c && c <= q.right(); });
        const int t = c + 1;
        for (int r = m.fixedRows(); r < m.total();) {
            if (m.special(r)) {
                ++r;
                continue;
            }
            const QString v = m.shownText(c, r);
            int e = r + 1;
            while (e < m.total() && !m.special(e) && m.shownText(c, e) == v)
                ++e;
            // The new header row is a child row of the group above (its span grows), its node a
            // level below that group's.
            m.insertChildRow(r, 0);
            StressModel::Row& h = m.rows[size_t(r)];
            h.kind = StressModel::SubHeader;
            h.span = e - r + 1;
            m.addNodeLevels(r, h.span);
            h.subCol = c;
            h.subHeaderCol = t;
            m.cell(t, r) = v;
            if (m_mergeHeader && m.cols - t > 1)   // merged from its text's column on
                m.ranges.push_back(QRect(t, r, m.cols - t, 1));
            for (int i = r + 1; i <= e; ++i)
                m.cell(c, i).clear();
            r = e + 1;
        }
        return QStringLiteral("SubGroup(%1)").arg(c);
    }

    QString clear()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int rows = int(shown.size());
        int c1 = anyCol(), c2 = std::min(m.cols - 1, c1 + pick(0, 2));
        int d1 = pick(0, rows - 1), d2 = std::min(rows - 1, d1 + pick(0, 2));
        QString what;
        const int kind = pick(0, 2);
        if (kind == 0) {
            g.ClearRowRange(d1, d2 - d1 + 1);
            c1 = 0;
            c2 = m.cols - 1;
            what = QStringLiteral("ClearRowRange(%1, %2)").arg(d1).arg(d2 - d1 + 1);
        } else if (kind == 1) {
            g.ClearColRange(c1, c2 - c1 + 1);
            d1 = 0;
            d2 = rows - 1;
            what = QStringLiteral("ClearColRange(%1, %2)").arg(c1).arg(c2 - c1 + 1);
        } else {
            g.ClearRect(c1, d1, c2, d2);
            what = QStringLiteral("ClearRect(%1, %2, %3, %4)").arg(c1).arg(d1).arg(c2).arg(d2);
        }
        clearModel(c1, d1, c2, d2);
        return what;
    }
    // The cells lose their texts; a range with a cleared cell is given up (its cells show their
    // own texts, emptied where cleared); the tree stays.
    void clearModel(int c1, int d1, int c2, int d2)
    {
        StressModel& m = m_model;
        const auto shown = m.shown();
        c1 = std::max(0, c1);
        d1 = std::max(0, d1);
        c2 = std::min(c2, m.cols - 1);
        d2 = std::min(d2, int(shown.size()) - 1);
        m.dropIf([&](const QRect& q) {
            for (int d = d1; d <= d2; ++d)
                if (q.intersects(QRect(QPoint(c1, shown[size_t(d)]), QPoint(c2, shown[size_t(d)]))))
                    return true;
            return false;
        });
        for (int d = d1; d <= d2; ++d)
            for (int c = c1; c <= c2; ++c)
                m.cell(c, shown[size_t(d)]) = QString();
    }

    // A block dragged from one grid and dropped on the other or within one: a copy (Ctrl) or a
    // move, over ranges, the tree, hidden rows and the filter. The drag carries what is seen (a
    // range's text once); the target stores it as a paste does; a move then empties the source
    // cells whose texts were stored, except a range whose base cell lies outside the block, a
    // header or summary row, and the cells the drop itself filled.
    QString drag()
    {
        StressModel& m = m_model;
        TZedEzeravIvur& g = *m_grid;
        TZedEzeravIvur& o = *m_other;
        const int way = pick(0, 2);   // 0 grid to other, 1 other to grid, 2 within the grid
        TZedEzeravIvur& src = way == 1 ? o : g;
        TZedEzeravIvur& dst = way == 0 ? o : g;
        // A block of up to 2 x 2 normal cells of the source, a shown normal cell of the target.
        auto shownCell = [this](TZedEzeravIvur& grid, int& col, int& row) {
            const int fc = grid.FixedCols(), fr = grid.FixedRows();
            if (fc >= grid.ColCount() || fr >= grid.RowCount())
                return false;
            col = pick(fc, grid.ColCount() - 1);
            row = pick(fr, grid.RowCount() - 1);
            const QRect r = grid.CellRect(col, row);
            if (r.isEmpty() || !grid.viewport()->rect().contains(r.center()))
                return false;
            const tk::TGridCoord back = grid.MouseCoord(r.center().x(), r.center().y());
            return back.X == col && back.Y == row;
        };
        int c1, r1, tc, tr;
        if (!shownCell(src, c1, r1) || !shownCell(dst, tc, tr))
            return {};
        g.SetGridOptions(g.GridOptions() | tk::goEditing);
        g.Navigation()->AllowClipboardRowGrow = false;   // a drop lands inside the target
        src.SetSelection(tk::TGridRect{c1, r1, std::min(src.ColCount() - 1, c1 + pick(0, 1)),
                                       std::min(src.RowCount() - 1, r1 + pick(0, 1))});
        // The block the grid selected (it may widen a selection over part of a range).
        const tk::TGridRect block = src.Selection();
        const int c2 = block.Right, r2 = block.Bottom;
        c1 = block.Left;
        r1 = block.Top;
        if (way == 2 && tc >= c1 && tc <= c2 && tr >= r1 && tr <= r2)
            return {};   // a drop on the dragged block itself does nothing (checked elsewhere)
        const auto shown = m.shown();
        // The texts dragged and the cells a move empties (real cells of the model, or (-1, -1)).
        std::vector<QStringList> lines;
        std::vector<std::vector<QPoint>> origins;
        std::vector<QPoint> carried;   // the ranges whose text the drag carries
        for (int r = r1; r <= r2; ++r) {
            QStringList line;
            std::vector<QPoint> from;
            for (int c = c1; c <= c2; ++c) {
                if (way == 1) {
                    line << m_otherCells[size_t(r)][c];
                    from.push_back(QPoint(c, r));
                    continue;
                }
                const int real = shown[size_t(r)];
                const QRect* q = m.rangeAt(c, real);
                if (q && m.rows[size_t(q->top())].hidden)
                    return {};   // a range shown from a row below its hidden base: left out (README)
                const QPoint base = q ? q->topLeft() : QPoint(c, real);
                if (std::find(carried.begin(), carried.end(), base) != carried.end()) {
                    line << QString();
                    from.push_back(QPoint(-1, -1));
                    continue;
                }
                carried.push_back(base);
                line << m.cell(base.x(), base.y());
                const int baseRow = m.displOf(base.y());
                const bool inside = base.x() >= c1 && base.x() <= c2 && baseRow >= r1 && baseRow <= r2;
                from.push_back(inside && !m.special(real) && !m.special(base.y()) ? base : QPoint(-1, -1));
            }
            lines.push_back(line);
            origins.push_back(from);
        }
        // Where the fields land.
        std::vector<Landing> landed;
        if (&dst == &o) {
            for (int i = 0; i < int(lines.size()); ++i)
                for (int j = 0; j < int(lines[size_t(i)].size()); ++j) {
                    const int c = tc + j, r = tr + i;
                    const QString& v = lines[size_t(i)][j];
                    const bool lastField = i + 1 == int(lines.size()) && j + 1 == int(lines[size_t(i)].size());
                    if (c < o.ColCount() && r < o.RowCount() && !(lastField && v.isEmpty()))
                        landed.push_back({QPoint(j, i), QPoint(c, r), v});
                }
        } else {
            landed = landing(tc, tr, lines, false);
        }
        const bool move = chance(60);
        if (std::any_of(lines.begin(), lines.end(), [](const QStringList& l) {
                return std::any_of(l.begin(), l.end(), [](const QString& t) { return IsPackedWideText(t); });
            }))
            ++m_counts.ops[QStringLiteral("  drags of a block with a wide cell")];
        if (!m.ranges.empty() || m.hasNodes() || g.NumHiddenRows() > 0)
            ++m_counts.ops[QStringLiteral("  drags over ranges, the tree or hidden rows")];
        // The executor hands the drag straight to the target cell's point.
        const auto saved = TZedEzeravIvur::DragExecutor();
        TZedEzeravIvur::DragExecutor() = [&dst, tc, tr, move](QMimeData* data, Qt::DropActions allowed, TZedEzeravIvur*,
                                                              const QPixmap&, QPoint) {
            std::unique_ptr<QMimeData> owned(data);
            const QPoint pt = dst.CellRect(tc, tr).center();
            const Qt::KeyboardModifiers mods = move ? Qt::NoModifier : Qt::ControlModifier;
            QDragEnterEvent enter(pt, allowed, data, Qt::LeftButton, mods);
            QApplication::sendEvent(dst.viewport(), &enter);
            if (!enter.isAccepted())
                return Qt::IgnoreAction;
            QDragMoveEvent over(pt, allowed, data, Qt::LeftButton, mods);
            QApplication::sendEvent(dst.viewport(), &over);
            if (!over.isAccepted())
                return Qt::IgnoreAction;
            QDropEvent drop(QPointF(pt), allowed, data, Qt::LeftButton, mods);
            QApplication::sendEvent(dst.viewport(), &drop);
            return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        };
        src.StartOleDrag(c1, r1);
        TZedEzeravIvur::DragExecutor() = saved;
        static const char* ways[] = {"to the other grid", "from the other grid", "within the grid"};
        const QString done = QStringLiteral("StartOleDrag: %1 %2,%3..%4,%5 dropped on %6,%7 (%8)").arg(move ? "move" : "copy")
            .arg(c1).arg(r1).arg(c2).arg(r2).arg(tc).arg(tr).arg(QLatin1String(ways[way]));
        // A drop where nothing lands is refused whole.
        if (landed.empty())
            return done + QStringLiteral(", refused: nothing lands");
        for (const Landing& l : landed) {
            if (&dst == &o)
                m_otherCells[size_t(l.cell.y())][l.cell.x()] = l.text;
            else
                m.cell(l.cell.x(), l.cell.y()) = l.text;
        }
        if (move)
            for (const Landing& l : landed) {
                const QPoint origin = origins[size_t(l.field.y())][size_t(l.field.x())];
                if (origin.x() < 0)
                    continue;
                // A cell the drop itself filled keeps what it took.
                const bool filled = way == 2 && std::any_of(landed.begin(), landed.end(), [&](const Landing& f) {
                    return f.cell == origin;
                });
                if (filled)
                    continue;
                if (way == 1)
                    m_otherCells[size_t(origin.y())][origin.x()].clear();
                else
                    m.cell(origin.x(), origin.y()).clear();
            }
        return done;
    }

    // A value typed into the cell's editor and left with Return: the grid validates it (a refused
    // one is taken back with Escape) and records the change it stores.
    QString typed()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int c = pick(std::max(1, m.fixedCols), m.cols - 1), d = pick(m.fixedRows(), int(shown.size()) - 1);
        if (c >= m.cols || d >= int(shown.size()))
            return {};
        const int r = shown[size_t(d)];
        if (m.special(r) || m.rangeAt(c, r) || c == m_readOnlyCol)
            return {};
        // (a number with a letter after it would read as a date to the automatic sort style)
        QString v = value(c);
        if (!germanNumber(v) && chance(20))
            v += QStringLiteral("x");
        g.setFocus();
        g.FocusCell(c, d, true);
        if (g.Col() != c || g.Row() != d)
            return {};
        g.ShowEditor();
        tk::TInplaceEditor* e = g.InplaceEditor();
        if (!e || !e->Visible())
            return {};
        const QString before = m.cell(c, r);
        e->SetText(v);
        g.SetEditText(c, d, v);   // as typing keeps the cell's edit text
        QTest::keyClick(e->Widget(), Qt::Key_Return);
        if (e->Visible() && g.EditingInProgress()) {
            QTest::keyClick(e->Widget(), Qt::Key_Escape);   // refused: taken back
            QApplication::processEvents();
            g.HideEditor();
            return QStringLiteral("ValidateCell refused: typed \"%1\" into %2, %3").arg(v).arg(c).arg(d);
        }
        g.HideEditor();
        QApplication::processEvents();
        // The editor shows a highlighted text without its marks: that text typed again is no change.
        if (v != before && v != unhighlighted(before)) {
            m.cell(c, r) = v;
            m_changes.push_back({c, d, v, before});
        }
        return QStringLiteral("ValidateCell: typed \"%1\" into %2, %3").arg(v).arg(c).arg(d);
    }

    // A value typed into the default editor, left open while the program changes the columns,
    // the fixed parts, the grouping or the merges (another operation drawn from those): the change ends the
    // edit first, storing the value into the edited cell ("nein" is refused and leaves the cell
    // as it was). Return then writes into no cell. An operation that does not run leaves the
    // editor open, and Return stores the value as usual.
    QString editorOpenAcross()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int c = pick(std::max(1, m.fixedCols), m.cols - 1), d = pick(m.fixedRows(), int(shown.size()) - 1);
        if (c < 0 || d < 0 || c >= m.cols || d >= int(shown.size()))
            return {};
        const int r = shown[size_t(d)];
        if (m.special(r) || m.rangeAt(c, r) || c == m_readOnlyCol)
            return {};
        const QString v = chance(15) ? QStringLiteral("nein") : value(c);
        g.setFocus();
        g.FocusCell(c, d, true);
        if (g.Col() != c || g.Row() != d)
            return {};
        g.ShowEditor();
        tk::TInplaceEditor* e = g.InplaceEditor();
        if (!e || !e->Visible())
            return {};
        const QString before = m.cell(c, r);
        e->SetText(v);
        g.SetEditText(c, d, v);   // as typing keeps the cell's edit text
        const bool stored = v != QStringLiteral("nein") && v != before && v != unhighlighted(before);
        if (stored) {
            m.cell(c, r) = v;
            m_changes.push_back({c, d, v, before});
        }
        // Column, fixed-part and grouping changes, the row calls that change which record stands
        // at the edited row, and merges (ranges, splits, equal runs, the column merge rules) that
        // may lay another cell over the edited one.
        static const int across[] = {9, 10, 11, 16, 18, 19, 28, 44,
                                     3, 4, 5, 6, 8, 12, 13, 14, 15, 21, 33, 34, 39, 40, 43, 50,
                                     23, 25, 26, 38, 42, 46};
        const size_t changes = m_changes.size();
        m.rows[size_t(r)].edited = true;
        QString inner;
        for (int attempt = 0; attempt < 20 && inner.isEmpty(); ++attempt)
            inner = tryOperation(across[pick(0, int(std::size(across)) - 1)]);
        bool recordWent = true;
        for (StressModel::Row& row : m.rows) {
            recordWent = recordWent && !row.edited;
            row.edited = false;
        }
        // An edited cell whose column went with the change takes its edit along: nothing is
        // validated or recorded.
        static const QRegularExpression removed(QStringLiteral("^RemoveCols\\((\\d+), (\\d+)\\)$"));
        static const QRegularExpression cut(QStringLiteral("^SetColCount\\((\\d+)\\)$"));
        const auto rm = removed.match(inner), ct = cut.match(inner);
        // So does an edited row removed (by itself or under a node row removed).
        static const QRegularExpression rowsGone(
            QStringLiteral("^(RemoveRows|RemoveRowsShifted|RemoveRowsDeleting|RemoveRowReal|RemoveChildRow|"
                           "RemoveMarkedRows|SetRowCount)\\("));
        // The marked rows' removal selects its rows first: a selection that makes another cell
        // current ends the edit there and then (its value stored and recorded before the rows
        // go); one that leaves the edited cell current leaves the edit to the removal.
        static const QRegularExpression marked(QStringLiteral("^RemoveMarkedRows\\((\\d+)\\.\\.(\\d+)\\)$"));
        const auto mk = marked.match(inner);
        const bool endedBySelection = mk.hasMatch() && (c != m.cols - 1 || d != mk.captured(2).toInt());
        const bool cellWent = (rm.hasMatch() && c >= rm.captured(1).toInt() && c < rm.captured(1).toInt() + rm.captured(2).toInt())
                              || (ct.hasMatch() && c >= std::max(1, ct.captured(1).toInt()))
                              || (rowsGone.match(inner).hasMatch() && recordWent && !endedBySelection);
        if (cellWent && stored && m_changes.size() == changes)
            m_changes.pop_back();
        if (e == g.InplaceEditor() && e->Visible()) {
            // Nothing ran: the edit is still open and Return ends it.
            QTest::keyClick(e->Widget(), Qt::Key_Return);
            if (e->Visible() && g.EditingInProgress())
                QTest::keyClick(e->Widget(), Qt::Key_Escape);   // refused: taken back
        } else {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &g, Qt::Key_Return);
        }
        QApplication::processEvents();
        g.HideEditor();
        return QStringLiteral("EditorLeftOpen: typed \"%1\" into %2, %3, then %4")
            .arg(v).arg(c).arg(d).arg(inner.isEmpty() ? QStringLiteral("nothing") : inner);
    }

    // An editor of any kind opened with F2 on a cell and left without a change (Escape, Return,
    // Tab): the cell keeps its text exactly as it stores it (a plain text is not packed, line
    // breaks and marks stay, nothing becomes rich text or a number), and nothing is recorded.
    QString editorLeftUnchanged()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int c = pick(std::max(1, m.fixedCols), m.cols - 1), d = pick(m.fixedRows(), int(shown.size()) - 1);
        if (c < 0 || d < 0 || c >= m.cols || d >= int(shown.size()))
            return {};
        const int r = shown[size_t(d)];
        if (m.special(r) || m.rangeAt(c, r) || c == m_readOnlyCol)
            return {};
        // (The list combos are left out: a list whose items lack the cell's text shows its first
        // item, a change; the edit link is the application's.)
        static const TEditorType kinds[] = {
            edNormal, edNumeric, edPositiveNumeric, edFloat, edCapital, edMixedCase, edPassword, edLowerCase,
            edUpperCase, edSpinEdit, edFloatSpinEdit, edTimeSpinEdit, edDateSpinEdit, edComboEdit, edEditBtn,
            edNumericEditBtn, edFloatEditBtn, edUnitEditBtn, edDateEdit, edDateEditUpDown, edTimeEdit, edCheckBox,
            edButton, edRichEdit, edUniEdit, edUniEditBtn, edUniMemo, edUniComboEdit};
        const TEditorType kind = kinds[size_t(pick(0, int(std::size(kinds)) - 1))];
        const bool breaksLines = kind == edRichEdit || kind == edUniMemo;
        const int way = pick(0, breaksLines ? 0 : 2);   // Return and Tab type into those two
        g.OnGetEditorType = [c, d, kind](QObject*, int col, int row, TEditorType& k) {
            if (col == c && row == d)
                k = kind;
        };
        g.setFocus();
        g.FocusCell(c, d, true);
        QString done;
        if (g.Col() == c && g.Row() == d) {
            QTest::keyClick(&g, Qt::Key_F2);
            QApplication::processEvents();
            QWidget* editor = QApplication::focusWidget() ? QApplication::focusWidget() : &g;
            QTest::keyClick(editor, way == 0 ? Qt::Key_Escape : way == 1 ? Qt::Key_Return : Qt::Key_Tab);
            QApplication::processEvents();
            done = QStringLiteral("EditorLeftUnchanged: kind %1 on %2, %3 left with %4")
                       .arg(int(kind)).arg(c).arg(d)
                       .arg(way == 0 ? QStringLiteral("Escape") : way == 1 ? QStringLiteral("Return") : QStringLiteral("Tab"));
        }
        g.OnGetEditorType = nullptr;
        g.EndInplaceEdit();
        g.HideEditor();
        g.setFocus();
        QApplication::processEvents();
        return done;
    }

    // Two rows exchanged or one moved while rows are hidden or ranges span several rows (no
    // tree): where a displayed row lands among hidden ones is the toolkit's, so the model takes
    // the new order from the records' IDs in column 0 and checks that every record kept its own
    // texts, wherever it went.
    QString exchangeByRecord()
    {
        TZedEzeravIvur& g = *m_grid;
        StressModel& m = m_model;
        const auto shown = m.shown();
        const int rows = int(shown.size());
        const bool spanning = std::any_of(m.ranges.begin(), m.ranges.end(), [](const QRect& q) { return q.height() > 1; });
        if (m.hasNodes() || rows < 2 || (g.NumHiddenRows() == 0 && !spanning))
            return {};
        std::map<QString, int> byId;
        for (int r = 0; r < m.total(); ++r) {
            const QString id = m.cell(0, r);
            if (id.isEmpty() || m.rangeAt(0, r) || !byId.emplace(id, r).second)
                return {};   // the records need IDs of their own
        }
        const int a = pick(0, rows - 1), b = pick(0, rows - 1);
        if (a == b)
            return {};
        const bool swap = chance(50);
        // The grouped column's kept fixed-row texts go with their rows (a grouping without node
        // rows left keeps them).
        if (swap && m.groupCol >= 0 && std::min(shown[size_t(a)], shown[size_t(b)]) < m.groupFixedTexts.size()) {
            while (m.groupFixedTexts.size() <= std::max(shown[size_t(a)], shown[size_t(b)]))
                m.groupFixedTexts.append(QString());
            m.groupFixedTexts.swapItemsAt(shown[size_t(a)], shown[size_t(b)]);
        } else if (!swap) {
            m.followFixedTexts(shown[size_t(a)], shown[size_t(b)]);
        }
        g.SortSettings()->SingleColumn = false;
        if (swap)
            g.SwapRows(a, b);
        else
            g.MoveRowData(a, b);
        std::vector<int> map(static_cast<size_t>(m.total()), -1);
        for (int r = 0; r < m.total(); ++r) {
            const auto it = byId.find(g.GetCellOfRealRow(0, r));
            if (it == byId.end() || map[size_t(it->second)] >= 0)
                return QStringLiteral("%1(%2, %3) over hidden rows or ranges: real row %4 holds \"%5\", no record's ID once")
                    .arg(swap ? "SwapRows" : "MoveRowData").arg(a).arg(b).arg(r).arg(g.GetCellOfRealRow(0, r));
            map[size_t(it->second)] = r;
        }
        const auto old = m.ranges;
        std::vector<StressModel::Row> moved(m.rows.size());
        for (int r = 0; r < m.total(); ++r)
            moved[size_t(map[size_t(r)])] = m.rows[size_t(r)];
        m.rows = std::move(moved);
        m.relay(old, map, StressModel::identity(m.cols));
        return QStringLiteral("ExchangeByRecord: %1(%2, %3) over hidden rows or ranges").arg(swap ? "SwapRows" : "MoveRowData").arg(a).arg(b);
    }

    // ------------------------------------------------------------------ comparison
    QString compare() const
    {
        const TZedEzeravIvur& g = *m_grid;
        const StressModel& m = m_model;
        const int total = g.RowCount() + g.NumHiddenRows();
        if (total != m.total())
            return QStringLiteral("rows: grid %1, model %2").arg(total).arg(m.total());
        if (g.ColCount() != m.cols)
            return QStringLiteral("columns: grid %1, model %2").arg(g.ColCount()).arg(m.cols);
        if (g.FixedRows() != m.fixedRows() || g.FixedCols() != m.fixedCols)
            return QStringLiteral("fixed rows %1 cols %2, model %3 %4").arg(g.FixedRows()).arg(g.FixedCols()).arg(m.fixedRows()).arg(m.fixedCols);
        if (g.GroupColumn() != m.groupCol)
            return QStringLiteral("GroupColumn: grid %1, model %2").arg(g.GroupColumn()).arg(m.groupCol);
        if (g.NodeCount() != m.nodeCount())
            return QStringLiteral("NodeCount: grid %1, model %2").arg(g.NodeCount()).arg(m.nodeCount());
        for (int r = 0; r < total; ++r) {
            const StressModel::Row& row = m.rows[size_t(r)];
            QStringList texts;
            for (int c = 0; c < g.ColCount(); ++c)
                texts << g.GetCellOfRealRow(c, r);
            QString what;
            if (texts != row.cells)
                what = QStringLiteral("texts [%1], model [%2]").arg(texts.join('|'), row.cells.join('|'));
            else if (g.IsHiddenRow(r) != row.hidden)
                what = QStringLiteral("hidden %1, model %2").arg(g.IsHiddenRow(r)).arg(row.hidden);
            else if (g.IsNodeRow(r) != m.isNode(r) || g.IsSummaryRow(r) != (row.kind == StressModel::Summary))
                what = QStringLiteral("node %1 summary %2, model %3 %4").arg(g.IsNodeRow(r)).arg(g.IsSummaryRow(r))
                           .arg(m.isNode(r)).arg(row.kind == StressModel::Summary);
            else if (m.isNode(r) && (g.GetNodeSpan(r) != row.span || g.IsNodeContracted(r) != row.contracted))
                what = QStringLiteral("span %1 contracted %2, model %3 %4").arg(g.GetNodeSpan(r)).arg(g.IsNodeContracted(r))
                           .arg(row.span).arg(row.contracted);
            if (!what.isEmpty())
                return QStringLiteral("real row %1: %2").arg(r).arg(what);
        }
        // What each shown cell shows and the range it lies in.
        auto& grid = const_cast<TZedEzeravIvur&>(g);
        const auto shown = m.shown();
        for (int d = 0; d < int(shown.size()); ++d) {
            const int r = shown[size_t(d)];
            if (grid.RealRowIndex(d) != r)
                return QStringLiteral("row %1 is real row %2, model %3").arg(d).arg(grid.RealRowIndex(d)).arg(r);
            for (int c = 0; c < m.cols; ++c) {
                if (grid.DisplayText(c, d) != m.shownText(c, r))
                    return QStringLiteral("cell %1,%2 shows \"%3\", model \"%4\"").arg(c).arg(d).arg(grid.DisplayText(c, d), m.shownText(c, r));
                QPoint base, span;
                m.shownRange(c, d, base, span);
                if (grid.BaseCell(c, d) != base || grid.CellSpan(c, d) != span)
                    return QStringLiteral("cell %1,%2 has base %3,%4 span %5,%6, model %7,%8 span %9,%10")
                        .arg(c).arg(d).arg(grid.BaseCell(c, d).x()).arg(grid.BaseCell(c, d).y()).arg(grid.CellSpan(c, d).x())
                        .arg(grid.CellSpan(c, d).y()).arg(base.x()).arg(base.y()).arg(span.x()).arg(span.y());
            }
        }
        // The second grid of the drags.
        for (int r = 0; r < m_other->RowCount(); ++r)
            for (int c = 0; c < m_other->ColCount(); ++c)
                if (m_other->Cells(c, r) != m_otherCells[size_t(r)][c])
                    return QStringLiteral("the other grid's cell %1,%2 holds \"%3\", model \"%4\"").arg(c).arg(r)
                        .arg(m_other->Cells(c, r), m_otherCells[size_t(r)][c]);
        // The changes the grid recorded.
        const auto& items = m_undo.Items();
        if (items.size() != m_changes.size())
            return QStringLiteral("recorded changes: grid %1, model %2").arg(items.size()).arg(m_changes.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const TUndoRedoItem& a = items[i];
            const Change& b = m_changes[i];
            if (a.Col != b.col || a.Row != b.row || a.Value != b.value || a.OrigValue != b.orig)
                return QStringLiteral("recorded change %1: grid %2,%3 \"%4\" from \"%5\", model %6,%7 \"%8\" from \"%9\"")
                    .arg(i).arg(a.Col).arg(a.Row).arg(a.Value, a.OrigValue).arg(b.col).arg(b.row).arg(b.value, b.orig);
        }
        return {};
    }

    struct Change {
        int col, row;
        QString value, orig;
    };
    QWidget m_window;
    TZedEzeravIvur* m_grid = nullptr;
    TZedEzeravIvur* m_other = nullptr;
    TZodUvuzUndoRedo m_undo;
    std::vector<QStringList> m_otherCells;   // the second grid: a plain block of texts
    std::vector<Change> m_changes;
    StressModel m_model;
    std::mt19937 m_rand;
    Counts& m_counts;
    std::deque<QString> m_log;
    int m_ids = 0;
    int m_readOnlyCol = -1;
    bool m_pendingGroup = false;
    bool m_mergeHeader = false;    // the grouping's merge settings as last set
    bool m_mergeSummary = false;
    std::vector<std::pair<int, bool>> m_groupKeys;
    std::vector<ColumnOrder> m_groupOrders;
    std::vector<int> m_autoMerge;   // the automatically merged columns' list as the grid has it
    QString m_viewHighlight;        // the text the view shows highlighted
    QString m_fault;                // a read-back an operation found wrong
};

int stressEnvNumber(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

GridLocale german()
{
    GridLocale l;
    l.decimalSeparator = QLatin1Char(',');
    l.thousandSeparator = QLatin1Char('.');
    l.dateSeparator = QLatin1Char('.');
    l.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    return l;
}

} // namespace

// QLY_GRIDSTRESS_SEEDS seeds of QLY_GRIDSTRESS_STEPS steps from QLY_GRIDSTRESS_FIRST_SEED (see
// README.md); a short run by default.
TEST(GridStress, EveryOperationKeepsTheGridAsThePlainModelHasIt)
{
    const GridLocale saved = CurrentGridLocale();
    SetGridLocale(german());
    const int seeds = stressEnvNumber("QLY_GRIDSTRESS_SEEDS", 3);
    const int steps = stressEnvNumber("QLY_GRIDSTRESS_STEPS", 400);
    const int first = stressEnvNumber("QLY_GRIDSTRESS_FIRST_SEED", 1);
    Counts counts;
    for (int seed = first; seed < first + seeds; ++seed) {
        StressDriver s(unsigned(seed), counts);
        for (int i = 0; i < steps; ++i) {
            QString difference;
            const bool same = s.step(difference);
            if (!same) {
                SetGridLocale(saved);
                FAIL() << "seed " << seed << ", step " << i + 1 << ": " << difference.toStdString()
                       << "\nlast operations:\n  " << s.log().toStdString() << "\n" << s.dump().toStdString();
            }
        }
    }
    SetGridLocale(saved);
    std::cout << "seeds " << first << ".." << first + seeds - 1 << ", " << counts.steps << " steps, 0 differences; "
              << "steps grouped " << counts.grouped << ", sub-grouped " << counts.subGrouped << ", with ranges "
              << counts.merged << ", with hidden rows " << counts.hidden << ", sorts checked " << counts.sorted << "\n";
    if (qEnvironmentVariableIsSet("QLY_GRIDSTRESS_REPORT"))
        for (const auto& [name, n] : counts.ops)
            std::cout << "  " << name.toStdString() << " " << n << "\n";
}

// The operations the stress draws from cover the grid's published operations that change its
// structure or values: each is driven or named in README.md with the reason it is left out.
TEST(GridStress, DrawsFromEveryPublishedOperationThatChangesStructureOrValues)
{
    QFile header(QStringLiteral(QLY_SOURCE_DIR "/grid/ZodUvuz.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(header.readAll());
    QFile readme(QStringLiteral(QLY_SOURCE_DIR "/tests/gridstress/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString notes = QString::fromUtf8(readme.readAll());
    // Every public member function of the grid's class that is not const (anything that may change
    // the grid), each declaration read from the header line by line within the class's public parts.
    const qsizetype classAt = text.indexOf(QStringLiteral("\nclass TZedEzeravIvur "));
    ASSERT_GE(classAt, 0);
    const QStringList lines = text.mid(classAt + 1).split(QLatin1Char('\n'));
    static const QRegularExpression access(QStringLiteral("^\\s*(public|protected|private)(\\s+slots)?\\s*:"));
    static const QRegularExpression decl(
        QStringLiteral("^\\s*(?:(?:virtual|static|inline)\\s+)*(?:[\\w:<>,*&]+\\s+)+?([A-Z]\\w*)\\("));
    static const QRegularExpression constEnd(QStringLiteral("\\)\\s*const\\b"));
    bool isPublic = false;
    QStringList missing;
    int read = 0;
    for (int i = 1; i < lines.size() && !lines[i].startsWith(QStringLiteral("};")); ++i) {
        const QString& line = lines[i];
        if (const auto m = access.match(line); m.hasMatch()) {
            isPublic = m.captured(1) == QStringLiteral("public");
            continue;
        }
        if (!isPublic || line.trimmed().startsWith(QStringLiteral("//")))
            continue;
        const auto m = decl.match(line);
        if (!m.hasMatch())
            continue;
        // The whole parameter list (it may run over a few lines): a const function changes nothing.
        QString full = line;
        for (int j = i + 1; j < lines.size() && j < i + 6 && !full.mid(full.indexOf(QLatin1Char('('))).contains(QLatin1Char(')')); ++j)
            full += lines[j];
        if (constEnd.match(full).hasMatch())
            continue;
        ++read;
        const QString name = m.captured(1);
        if (!StressDriver::Driven().contains(name) && !notes.contains(QStringLiteral("`%1`").arg(name)) && !missing.contains(name))
            missing << name;
    }
    EXPECT_GT(read, 300) << "the header's declarations were not read";
    EXPECT_TRUE(missing.isEmpty()) << "neither driven nor named in README.md: " << missing.join(", ").toStdString();
}
