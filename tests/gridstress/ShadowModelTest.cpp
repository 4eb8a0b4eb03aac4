// Drives the string grid and a plain model of its rows with the same random operations and
// compares them after every step: all rows (hidden ones included, in their real order), their
// texts, node rows with span and state, the grouping's column and the fixed rows. See README.md
// for seeds and step counts.
#include "grid/ZodUvuz.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <random>

using namespace grid;

namespace {

// Node kinds map to levels in Model::level: GroupHeader is level 1, SubHeader is level 2 and Data
// is 0. Any kind other than Data counts as a node row.
enum Kind { Data, GroupHeader, SubHeader };

// One real row as the model sees it. It holds the texts of every column, whether the grid has the
// row hidden, and for node rows the span, the contracted flag and the sub-group columns. For Data
// rows, kind stays Data, span stays 0 and the column fields stay -1.
struct MRow {
    QStringList cells;
    bool hidden = false;
    Kind kind = Data;
    int span = 0;           // node rows: the rows the node covers, itself included
    bool contracted = false;
    int subCol = -1;        // sub-group headers: the sub-grouped column and the header text column
    int headerCol = -1;
};

// The plain model: every row in its real order, with what the grid shows of it.
struct Model {
    // Index i is real row i, and index 0 is the fixed header row. The grid shows rows in this
    // order, with the hidden ones left out.
    std::vector<MRow> rows;
    int cols = 0;
    int groupCol = -1;   // where the group column comes back (-1: not grouped)
    int headerCol = 1;   // the column of the group headers' texts
    QString groupTitle;
    // While this is set, group and subGroup do nothing. Case 15 in randomOperation sets and clears
    // it.
    bool filterActive = false;

    int total() const { return int(rows.size()); }
    bool isNode(int r) const { return rows[size_t(r)].kind != Data; }
    int level(int r) const { return rows[size_t(r)].kind == GroupHeader ? 1 : rows[size_t(r)].kind == SubHeader ? 2 : 0; }
    // Real indices of the rows that are not hidden, in ascending order. Position d in the result
    // is therefore displayed row d. For example, with rows 2 and 3 hidden, displayed row 2 is real
    // row 4.
    std::vector<int> shown() const
    {
        std::vector<int> out;
        for (int r = 0; r < total(); ++r)
            if (!rows[size_t(r)].hidden)
                out.push_back(r);
        return out;
    }
    // One past the last row the node at r covers. With a span, this is r + span, clamped to the
    // row count: a node at 3 with span 4 covers rows 3..6 and returns 7. With span 0, it falls
    // back to the next node row, or the row count if there is none.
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
    bool hasNodes() const
    {
        return std::any_of(rows.begin(), rows.end(), [](const MRow& m) { return m.kind != Data; });
    }
    // Nearest node above r, or r itself, that has a lower level than r and whose range still
    // reaches r. Data rows count as INT_MAX, so any covering node qualifies. Example: group header
    // 1 (span 5) and sub header 2 (span 3). Data row 3 gives 2, and node 2 gives 1. The scan stops
    // at row 1, so row 0 is never a parent. It returns -1 for an uncovered data row, and r for a
    // node with nothing above it.
    int parentNode(int r) const
    {
        if (!hasNodes())
            return -1;
        const bool node = isNode(r);
        const int lv = node ? level(r) : INT_MAX;
        for (int i = r; i >= 1; --i)
            if (isNode(i) && level(i) < lv && nodeEnd(i) > r)
                return i;
        return node ? r : -1;
    }
    // Hides real rows from..to inclusive, clamped to the existing rows. Nothing happens when from
    // > to.
    void hide(int from, int to)
    {
        for (int r = std::max(0, from); r <= std::min(to, total() - 1); ++r)
            rows[size_t(r)].hidden = true;
    }
    void unhideAll()
    {
        for (MRow& m : rows)
            m.hidden = false;
    }
    // Does nothing for data rows or nodes already expanded. It does not unhide the node's whole
    // span. It unhides only the block between the node's displayed place and the next displayed
    // row, including rows hidden by HideRows. Example: node 4 with shown {0,1,4,9} gives d=2 and
    // next=9, so rows 5..8 come back.
    void expandNode(int p)
    {
        MRow& n = rows[size_t(p)];
        if (n.kind == Data || !n.contracted)
            return;
        n.contracted = false;
        // The hidden block after the node's displayed place, up to the next displayed row.
        const std::vector<int> s = shown();
        const int d = int(std::lower_bound(s.begin(), s.end(), p) - s.begin());
        const int next = d + 1 < int(s.size()) ? s[size_t(d + 1)] : total();
        for (int r = p + 1; r < next; ++r)
            rows[size_t(r)].hidden = false;
    }
    // Marks the node contracted, clears the contracted flag of any node nested inside its range,
    // and hides the range after the node. Example: node 2 with span 4 hides rows 3..5.
    void contractNode(int p)
    {
        MRow& n = rows[size_t(p)];
        if (n.kind == Data || n.contracted)
            return;
        n.contracted = true;
        const int end = nodeEnd(p);
        for (int r = p + 1; r < end; ++r)
            if (isNode(r))
                rows[size_t(r)].contracted = false;
        hide(p + 1, end - 1);
    }
    // Unhides every row, including rows hidden by HideRows or by the filter, and clears every
    // contracted flag.
    void expandAll()
    {
        unhideAll();
        for (MRow& m : rows)
            m.contracted = false;
    }
    // Starts from a fully expanded model and contracts only the outermost nodes. After contracting
    // node r, the walk jumps to nodeEnd(r), so nodes nested in that range stay expanded but
    // hidden. The max with r + 1 keeps the walk moving forward.
    void contractAll()
    {
        expandAll();
        int r = 1;
        while (r < total()) {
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
    // A blank Data row that is not hidden, inserted at real index at. When at equals the row
    // count, the row is appended.
    void insertRow(int at)
    {
        MRow m;
        m.cells = QStringList(cols, QString());
        rows.insert(rows.begin() + at, m);
    }
    // Before inserting, it grows by one the span of the node covering row, and the spans of its
    // ancestors up to level 1, expanding each of them. The expanding happens while the old rows
    // are still in place. Offset 0 puts the new row at row's index, and offset 1 puts it just
    // after. Example: row 5 under sub header 3 (span 4) under group 1 (span 7) gives spans 5 and
    // 8, with the new row at 5 or 6.
    void insertChildRow(int row, int offset)
    {
        const int p = parentNode(row);
        if (p >= 0) {
            ++rows[size_t(p)].span;
            expandNode(p);
            int current = p;
            while (level(current) > 1) {
                const int q = parentNode(current);
                if (q < 0 || q == current)
                    break;
                ++rows[size_t(q)].span;
                expandNode(q);
                current = q;
            }
        }
        insertRow(std::clamp(row + offset, 0, total()));
    }
    // Shrinks the spans of the covering node and of its higher-level ancestors, expanding each
    // one. Spans never go below 1. If row is a node with no parent (p == row), no span changes.
    void removeChildRow(int row)
    {
        const int p = parentNode(row);
        if (p >= 0 && p != row) {
            if (rows[size_t(p)].span > 1)
                --rows[size_t(p)].span;
            expandNode(p);
            // The level of the first parent bounds the ancestor walk: an ancestor is shrunk only
            // while its level is lower than this one.
            const int first = level(p);
            int current = p;
            while (level(current) > 1) {
                const int q = parentNode(current);
                if (q < 0 || q == current || level(q) >= first)
                    break;
                if (rows[size_t(q)].span > 1)
                    --rows[size_t(q)].span;
                expandNode(q);
                current = q;
            }
        }
        rows[size_t(row)].hidden = false;
        rows.erase(rows.begin() + row);
    }
    // Distinct sub-grouped columns, in the order their first header row appears.
    std::vector<int> subGroupColumns() const
    {
        std::vector<int> out;
        for (const MRow& m : rows)
            if (m.kind == SubHeader && std::find(out.begin(), out.end(), m.subCol) == out.end())
                out.push_back(m.subCol);
        return out;
    }
    // Refuses column 0, columns out of range, an active filter, and a model that shows no row
    // beyond the header. Grouping a second column first undoes the current grouping. Equal
    // neighbouring values form one group, with no sorting: A,A,B,A gives headers A (span 3), B
    // (span 2) and A (span 2). The grid is set up with AutoSortForGrouping off to match.
    void group(int col)
    {
        if (col <= 0 || col >= cols || filterActive)
            return;
        if (int(shown().size()) - 1 <= 0)
            return;
        if (groupCol > 0)
            ungroup();
        expandAll();
        // The title is kept before the column is removed, so ungroup can put it back into the
        // header row.
        groupTitle = rows[0].cells[col];
        std::vector<MRow> out{rows[0]};
        // Header texts go to column 1, or to column 2 when column 1 itself is grouped. Once the
        // grouped column is removed, both cases end up in column 1.
        const int t = col == 1 ? 2 : 1;
        size_t r = 1;
        while (r < rows.size()) {
            const QString v = rows[r].cells[col];
            size_t e = r;
            while (e < rows.size() && rows[e].cells[col] == v)
                ++e;
            MRow h;
            h.cells = QStringList(cols, QString());
            h.cells[t] = v;
            h.kind = GroupHeader;
            h.span = int(e - r) + 1;
            out.push_back(h);
            // The run's rows follow their header unchanged. The header's span counts the header
            // itself, hence the + 1 above.
            out.insert(out.end(), rows.begin() + long(r), rows.begin() + long(e));
            r = e;
        }
        rows = std::move(out);
        for (MRow& m : rows)
            m.cells.removeAt(col);
        --cols;
        groupCol = col;
        // Example: grouping column 1 gives t = 2, and after removal the header column is 1.
        // Grouping column 3 gives t = 1, and the header column stays 1.
        headerCol = t > col ? t - 1 : t;
    }
    // Removes sub-groups first, so only group headers remain as node rows. It then puts the column
    // back at groupCol, with the saved title in row 0. Each data row gets the header text of the
    // nearest node above it, read at t (the header column shifted back past the reinserted
    // column). Node rows are dropped. Data rows before the first header get an empty text.
    void ungroup()
    {
        if (groupCol <= 0)
            return;
        for (int c : subGroupColumns())
            unSubGroup(c);
        expandAll();
        const int col = groupCol;
        groupCol = -1;
        for (MRow& m : rows)
            m.cells.insert(col, QString());
        ++cols;
        const int t = headerCol >= col ? headerCol + 1 : headerCol;
        rows[0].cells[col] = groupTitle;
        QString value;
        std::vector<MRow> out{rows[0]};
        for (size_t r = 1; r < rows.size(); ++r) {
            if (rows[r].kind == Data) {
                out.push_back(rows[r]);
                out.back().cells[col] = value;
            } else {
                value = rows[r].cells[t];
            }
        }
        rows = std::move(out);
    }
    // Needs a grouping with node rows, an active filter off, and a column col + 1 to hold the
    // header text. Sub-grouping a column already sub-grouped removes the old sub-group first. Runs
    // of equal values stop at node rows, so a run never crosses a group boundary.
    void subGroup(int col)
    {
        if (col <= 0 || col + 1 >= cols || filterActive || groupCol <= 0 || !hasNodes())
            return;
        const auto existing = subGroupColumns();
        if (std::find(existing.begin(), existing.end(), col) != existing.end())
            unSubGroup(col);
        expandAll();
        const int t = col + 1;
        int r = 1;
        while (r < total()) {
            if (isNode(r)) {
                ++r;
                continue;
            }
            const QString v = rows[size_t(r)].cells[col];
            int e = r + 1;
            while (e < total() && !isNode(e) && rows[size_t(e)].cells[col] == v)
                ++e;
            // This inserts a blank row at r, which becomes the sub header, and grows the enclosing
            // group's span by one. Afterwards the run's rows sit at r+1..e. Example: data rows
            // 2..4 with values A,A,B give e = 4. The header is placed at 2 with span 3, the A rows
            // move to 3..4, and the walk continues at row 5, the B row.
            insertChildRow(r, 0);
            MRow& h = rows[size_t(r)];
            h.cells[t] = v;
            h.kind = SubHeader;
            h.span = e - r + 1;
            h.subCol = col;
            h.headerCol = t;
            for (int i = r + 1; i <= e; ++i)
                rows[size_t(i)].cells[col] = QString();
            r = e + 1;
        }
    }
    // Does nothing if col is not sub-grouped. For each of its sub headers, the header text is
    // written back into col of the data rows the header covers. The header then becomes a Data row
    // and is removed through removeChildRow, which shrinks the group header's span. r is not
    // advanced, because the next row slides into index r.
    void unSubGroup(int col)
    {
        const auto existing = subGroupColumns();
        if (std::find(existing.begin(), existing.end(), col) == existing.end())
            return;
        expandAll();
        int r = 1;
        while (r < total()) {
            const MRow& h = rows[size_t(r)];
            if (h.kind != SubHeader || h.subCol != col) {
                ++r;
                continue;
            }
            const QString value = h.cells[h.headerCol];
            const int stop = nodeEnd(r);
            for (int i = r + 1; i < stop; ++i)
                if (!isNode(i))
                    rows[size_t(i)].cells[col] = value;
            // The node goes, then its row as a child row of the group header above.
            MRow& gone = rows[size_t(r)];
            gone.kind = Data;
            gone.span = 0;
            gone.contracted = false;
            removeChildRow(r);
        }
    }

    // Columns.
    void insertCol(int col)
    {
        for (MRow& m : rows)
            m.cells.insert(col, QString());
        ++cols;
        if (groupCol > 0 && col <= groupCol)
            ++groupCol;
        if (groupCol > 0 && col <= headerCol)
            ++headerCol;
        for (MRow& m : rows)
            if (m.kind == SubHeader) {
                m.subCol += col <= m.subCol ? 1 : 0;
                m.headerCol += col <= m.headerCol ? 1 : 0;
            }
    }
    // The removed column may hold header texts. If so, they are copied to the right neighbour, or
    // the left one at the last column, but only into empty cells. The header column then points
    // there. A sub-group on the removed column is undone first, so its values return to the data
    // rows before the column goes.
    void removeCol(int col)
    {
        if (groupCol > 0 && hasNodes()) {
            for (int sub : subGroupColumns())
                if (sub == col)
                    unSubGroup(sub);
            const int target = col + 1 < cols ? col + 1 : col - 1;
            if (target >= 1) {
                const auto move = [&](MRow& m, int from) {
                    if (!m.cells[from].isEmpty() && m.cells[target].isEmpty())
                        m.cells[target] = m.cells[from];
                };
                if (headerCol == col) {
                    for (MRow& m : rows)
                        if (m.kind == GroupHeader)
                            move(m, col);
                    headerCol = target;
                }
                for (MRow& m : rows)
                    if (m.kind == SubHeader && m.headerCol == col) {
                        move(m, col);
                        m.headerCol = target;
                    }
            }
        }
        for (MRow& m : rows)
            m.cells.removeAt(col);
        --cols;
        // Positions after col shift left by one, and the rest stay. Example: removing 2 with the
        // header column moved to 3 leaves the header column at 2. The group column and header
        // column never drop below 1.
        const auto follow = [col](int c) { return c >= col + 1 ? c - 1 : std::min(c, col); };
        if (groupCol > 0) {
            groupCol = std::max(1, follow(groupCol));
            headerCol = std::max(1, follow(headerCol));
        }
        for (MRow& m : rows)
            if (m.kind == SubHeader) {
                m.subCol = follow(m.subCol);
                m.headerCol = std::max(1, follow(m.headerCol));
            }
    }
    // Cells follow QStringList::move: the cell at from lands at to, and those in between shift by
    // one. Example: from 1 to 3 maps 1 to 3, 2 to 1 and 3 to 2. The group column is followed only
    // while it is below the column count.
    void moveCol(int from, int to)
    {
        for (MRow& m : rows)
            m.cells.move(from, to);
        const auto follow = [from, to](int p) {
            if (p == from)
                return to;
            if (from < to && p > from && p <= to)
                return p - 1;
            if (from > to && p >= to && p < from)
                return p + 1;
            return p;
        };
        if (groupCol > 0) {
            if (groupCol < cols)
                groupCol = std::max(1, follow(groupCol));
            headerCol = follow(headerCol);
        }
        for (MRow& m : rows)
            if (m.kind == SubHeader) {
                m.subCol = follow(m.subCol);
                m.headerCol = follow(m.headerCol);
            }
    }
};

// Wildcard match of the whole value, case-sensitive as the grid's filter is set up in case 15. A
// leading '!' inverts the result. Example: "?" matches "A" but not an empty text, and "!*C"
// matches anything not ending in C.
bool modelMatches(const QString& condition, const QString& value)
{
    const bool negate = condition.startsWith(QLatin1Char('!'));
    const QString pattern = negate ? condition.mid(1) : condition;
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    return re.match(value).hasMatch() != negate;
}

// Runs the grid and the Model side by side with one random generator, so a seed fixes the sequence
// of drawn operations. Each operation acts first on the grid and then on the model. After each
// step, compare reads the grid back by real row.
class Stress {
public:
    Stress(unsigned seed) : m_rand(seed)
    {
        // Five columns and eight rows. Column 0 holds row ids and row 0 holds header texts, in
        // both the grid and the model.
        m_grid.SetColCount(5);
        m_grid.SetRowCount(8);
        // Grouping must keep the current row order, because Model::group groups neighbouring equal
        // values without sorting.
        m_grid.SortSettings()->AutoSortForGrouping = false;
        m_grid.SortSettings()->NormalCellsOnly = false;
        m_grid.Navigation()->AllowClipboardAlways = true;
        // Pastes must not add rows or columns, because the model in case 2 cuts the block at the
        // grid's edges.
        m_grid.Navigation()->AllowClipboardRowGrow = false;
        m_grid.Navigation()->AllowClipboardColGrow = false;
        m_model.cols = 5;
        for (int r = 0; r < 8; ++r) {
            MRow m;
            m.cells = QStringList(5, QString());
            m_model.rows.push_back(m);
        }
        // Column 0 of the header row stays empty. Ids "#1", "#2"… give every data row distinct
        // texts.
        for (int c = 1; c < 5; ++c)
            setBoth(c, 0, QStringLiteral("H%1").arg(c));
        for (int r = 1; r < 8; ++r) {
            setBoth(0, r, QStringLiteral("#%1").arg(++m_ids));
            for (int c = 1; c < 5; ++c)
                setBoth(c, r, value());
        }
    }

    // One random operation on both; false with a description when they differ afterwards.
    bool step(QString& difference)
    {
        const QString op = randomOperation();
        m_log.push_back(op);
        if (m_log.size() > 40)
            m_log.pop_front();
        difference = compare();
        return difference.isEmpty();
    }
    QString log() const { return QStringList(m_log.begin(), m_log.end()).join(QStringLiteral("\n  ")); }

private:
    int pick(int from, int to) { return std::uniform_int_distribution<int>(from, to)(m_rand); }
    // "A" is listed twice, so it is drawn two times in five, which makes runs of equal values
    // common.
    QString value()
    {
        static const QStringList values = {"A", "B", "C", "", "A"};
        return values[pick(0, int(values.size()) - 1)];
    }
    // The grid takes a displayed row, while the model needs the real row. The index is converted
    // before writing.
    void setBoth(int col, int displRow, const QString& text)
    {
        const int real = m_grid.RealRowIndex(displRow);
        m_grid.SetCells(col, displRow, text);
        m_model.rows[size_t(real)].cells[col] = text;
    }
    bool grouped() const { return m_model.groupCol > 0; }
    // Displayed rows only, including the header row. The real row count is this plus
    // NumHiddenRows.
    int shownCount() const { return m_grid.RowCount(); }
    // A displayed normal row, or -1.
    int shownRow() { return shownCount() > 1 ? pick(1, shownCount() - 1) : -1; }
    // Any column except column 0, which holds the ids.
    int dataCol() { return pick(1, m_model.cols - 1); }
    std::vector<int> nodeRows() const
    {
        std::vector<int> out;
        for (int r = 1; r < m_model.total(); ++r)
            if (m_model.isNode(r))
                out.push_back(r);
        return out;
    }

    // Draws kinds 0..21 until one applies. Kinds that don't fit the current state restart the draw
    // through continue. Kinds 0-1 and 20-21 share a case, so edits and sorts are drawn twice as
    // often. The returned text goes into the log.
    QString randomOperation()
    {
        for (;;) {
            const int kind = pick(0, 21);
            switch (kind) {
            case 0: case 1: {   // an edit
                const int r = shownRow();
                if (r < 0)
                    continue;
                const int c = dataCol();
                const QString v = value();
                setBoth(c, r, v);
                return QStringLiteral("SetCells(%1, %2, \"%3\")").arg(c).arg(r).arg(v);
            }
            case 2: {   // a pasted block of 2 x 2 cells, cut at the grid's edges
                const int r = shownRow();
                if (r < 0)
                    continue;
                const int c = dataCol();
                const QString a = value(), b = value(), x = value(), y = value();
                m_grid.PasteTextAt(c, r, a + '\t' + b + '\n' + x + '\t' + y);
                // The paste is placed at displayed positions. shown maps them to real rows, and
                // rows past the end are dropped.
                const std::vector<int> s = m_model.shown();
                const QString block[2][2] = {{a, b}, {x, y}};
                // An empty last field of the last line is no field (a trailing tab); a header row
                // takes none.
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        if (r + i < int(s.size()) && c + j < m_model.cols && !(i == 1 && j == 1 && y.isEmpty())
                            && !m_model.isNode(s[size_t(r + i)]))
                            m_model.rows[size_t(s[size_t(r + i)])].cells[c + j] = block[i][j];
                return QStringLiteral("PasteTextAt(%1, %2, %3|%4/%5|%6)").arg(c).arg(r).arg(a, b, x, y);
            }
            case 3: {   // rows inserted
                if (grouped() || m_model.total() > 30)
                    continue;
                // d may equal shownCount, which appends after the last displayed row. The model
                // then inserts at the real row count.
                const int d = pick(1, shownCount());
                const std::vector<int> s = m_model.shown();
                const int real = d < int(s.size()) ? s[size_t(d)] : m_model.total();
                m_grid.InsertRows(d, 1);
                m_model.insertRow(real);
                // The new row is displayed at d, since it is inserted there.
                setBoth(0, d, QStringLiteral("#%1").arg(++m_ids));
                return QStringLiteral("InsertRows(%1, 1)").arg(d);
            }
            case 4: {   // a row removed
                if (grouped() || m_model.total() <= 2)
                    continue;
                const int d = shownRow();
                if (d < 0)
                    continue;
                // The real index is taken before the removal, while d still names the row.
                const int real = m_grid.RealRowIndex(d);
                m_grid.RemoveRows(d, 1);
                m_model.rows.erase(m_model.rows.begin() + real);
                return QStringLiteral("RemoveRows(%1, 1)").arg(d);
            }
            case 5: {   // a row inserted by its real number
                if (grouped() || m_model.total() > 30)
                    continue;
                // A real index from 1 to the row count. The count appends, and row 0 is never
                // displaced.
                const int real = pick(1, m_model.total());
                m_grid.InsertRowReal(real);
                m_model.insertRow(real);
                const QString id = QStringLiteral("#%1").arg(++m_ids);
                // A hidden new row has no displayed index, so no id is written to either side.
                if (m_grid.IsHiddenRow(real))
                    return QStringLiteral("InsertRowReal(%1): the new row is hidden").arg(real);
                setBoth(0, m_grid.DisplRowIndex(real), id);
                return QStringLiteral("InsertRowReal(%1)").arg(real);
            }
            case 6: {   // a child row inserted into a grouped grid
                if (!grouped() || m_model.total() > 30)
                    continue;
                const int d = shownRow();
                if (d < 0)
                    continue;
                const int real = m_grid.RealRowIndex(d);
                if (m_model.isNode(real))
                    continue;
                const int offset = pick(0, 1);
                m_grid.InsertChildRow(real, offset);
                m_model.insertChildRow(real, offset);
                // Both sides insert at real + offset. The clamp uses the grown row count, so it
                // names the same row as Model::insertChildRow.
                const int at = std::clamp(real + offset, 0, m_model.total() - 1);
                const QString id = QStringLiteral("#%1").arg(++m_ids);
                // The model takes the id by real row at once. The grid takes it only through a
                // displayed index, when the row is shown.
                m_model.rows[size_t(at)].cells[0] = id;
                if (m_grid.IsHiddenRow(at))
                    return QStringLiteral("InsertChildRow(%1, %2): the new row is hidden").arg(real).arg(offset);
                m_grid.SetCells(0, m_grid.DisplRowIndex(at), id);
                return QStringLiteral("InsertChildRow(%1, %2)").arg(real).arg(offset);
            }
            case 7: {   // a child row removed from a grouped grid
                // At least the header, a group header and two data rows must remain.
                if (!grouped() || m_model.total() <= 3)
                    continue;
                const int d = shownRow();
                if (d < 0)
                    continue;
                const int real = m_grid.RealRowIndex(d);
                if (m_model.isNode(real))
                    continue;
                m_grid.RemoveChildRow(real);
                m_model.removeChildRow(real);
                return QStringLiteral("RemoveChildRow(%1)").arg(real);
            }
            case 8: {   // rows hidden
                if (m_model.total() < 2)
                    continue;
                // Real indices from 1, so the header row is never hidden. At most four rows are
                // hidden at a time.
                const int from = pick(1, m_model.total() - 1);
                const int to = std::min(m_model.total() - 1, from + pick(0, 3));
                m_grid.HideRows(from, to);
                m_model.hide(from, to);
                return QStringLiteral("HideRows(%1, %2)").arg(from).arg(to);
            }
            case 9: {
                if (m_model.total() < 2)
                    continue;
                if (pick(0, 1)) {
                    m_grid.UnHideRowsAll();
                    m_model.unhideAll();
                    return QStringLiteral("UnHideRowsAll()");
                }
                const int from = pick(1, m_model.total() - 1);
                const int to = std::min(m_model.total() - 1, from + pick(0, 3));
                m_grid.UnHideRows(from, to);
                for (int r = from; r <= to; ++r)
                    m_model.rows[size_t(r)].hidden = false;
                return QStringLiteral("UnHideRows(%1, %2)").arg(from).arg(to);
            }
            case 10: {   // grouping
                // Grouping removes a column, so at least three columns must remain. Model::group
                // may still refuse, and the grid is expected to refuse the same calls.
                if (m_model.cols < 4)
                    continue;
                const int c = dataCol();
                m_grid.Group(c);
                m_model.group(c);
                return QStringLiteral("Group(%1)").arg(c);
            }
            case 11: {
                if (!grouped())
                    continue;
                m_grid.UnGroup();
                m_model.ungroup();
                return QStringLiteral("UnGroup()");
            }
            case 12: {   // sub-grouping: one column at a time
                if (!grouped())
                    continue;
                const int c = dataCol();
                const auto subs = m_model.subGroupColumns();
                // Only one sub-grouped column is kept at a time. If another column is sub-grouped,
                // this step only removes that one.
                if (!subs.empty() && subs.front() != c) {
                    m_grid.UnSubGroup(subs.front());
                    m_model.unSubGroup(subs.front());
                    return QStringLiteral("UnSubGroup(%1)").arg(subs.front());
                }
                m_grid.SubGroup(c);
                m_model.subGroup(c);
                return QStringLiteral("SubGroup(%1)").arg(c);
            }
            case 13: {   // contracting and expanding
                const auto nodes = nodeRows();
                if (nodes.empty())
                    continue;
                // Node rows are addressed by their real index.
                const int n = nodes[size_t(pick(0, int(nodes.size()) - 1))];
                if (pick(0, 1)) {
                    m_grid.ContractNode(n);
                    m_model.contractNode(n);
                    return QStringLiteral("ContractNode(%1)").arg(n);
                }
                m_grid.ExpandNode(n);
                m_model.expandNode(n);
                return QStringLiteral("ExpandNode(%1)").arg(n);
            }
            case 14: {
                if (!m_model.hasNodes())
                    continue;
                if (pick(0, 1)) {
                    m_grid.ContractAll();
                    m_model.contractAll();
                    return QStringLiteral("ContractAll()");
                }
                m_grid.ExpandAll();
                m_model.expandAll();
                return QStringLiteral("ExpandAll()");
            }
            case 15: {   // a filter on or off
                if (m_model.filterActive) {
                    m_grid.SetFilterActive(false);
                    // Switching the filter off makes every row visible on both sides.
                    m_model.unhideAll();
                    m_model.filterActive = false;
                    return QStringLiteral("SetFilterActive(false)");
                }
                static const QStringList conditions = {"A", "!A", "*B*", "?", "!*C"};
                const QString cond = conditions[pick(0, int(conditions.size()) - 1)];
                const int c = dataCol();
                m_grid.Filter().Clear();
                TFilterData& f = m_grid.Filter().Add();
                f.Column = short(c);
                f.Condition = cond;
                f.CaseSensitive = true;
                m_grid.SetFilterActive(true);
                m_model.filterActive = true;
                // Only rows that are still shown, apart from the header row, are tested. Rows
                // already hidden stay hidden whether or not they match.
                for (int r : m_model.shown())
                    if (r > 0 && !modelMatches(cond, m_model.rows[size_t(r)].cells[c]))
                        m_model.rows[size_t(r)].hidden = true;
                return QStringLiteral("Filter(%1, \"%2\")").arg(c).arg(cond);
            }
            case 16: {   // columns inserted
                if (m_model.cols > 7)
                    continue;
                // c may equal the column count, which appends a column. The count stays at most 8.
                const int c = pick(1, m_model.cols);
                m_grid.InsertCols(c, 1);
                m_model.insertCol(c);
                return QStringLiteral("InsertCols(%1, 1)").arg(c);
            }
            case 17: {   // a column removed
                // At least four columns remain, so grouping (case 10) stays possible.
                if (m_model.cols <= 4)
                    continue;
                const int c = dataCol();
                m_grid.RemoveCols(c, 1);
                m_model.removeCol(c);
                return QStringLiteral("RemoveCols(%1, 1)").arg(c);
            }
            case 18: {   // a column moved
                const int from = dataCol(), to = dataCol();
                if (from == to)
                    continue;
                m_grid.MoveColumnData(from, to);
                m_model.moveCol(from, to);
                return QStringLiteral("MoveColumnData(%1, %2)").arg(from).arg(to);
            }
            case 19: {   // a row moved (all rows shown, no nodes)
                // With no nodes and no hidden rows, displayed and real indices coincide, so the
                // model moves the same indices. Erasing and then inserting at to gives the same
                // order as the grid's move.
                if (m_model.hasNodes() || m_grid.NumHiddenRows() > 0 || shownCount() < 3)
                    continue;
                const int from = shownRow(), to = shownRow();
                if (from == to)
                    continue;
                m_grid.MoveRowData(from, to);
                MRow m = m_model.rows[size_t(from)];
                m_model.rows.erase(m_model.rows.begin() + from);
                m_model.rows.insert(m_model.rows.begin() + to, m);
                return QStringLiteral("MoveRowData(%1, %2)").arg(from).arg(to);
            }
            // The model does not sort itself. adoptSort checks that the grid's result is a valid
            // sort of the model's rows and then copies the grid's texts.
            case 20: case 21: {   // a sort: the grid's order is taken once it is a sort of the model's rows
                if (!m_model.subGroupColumns().empty())
                    continue;
                const int c = dataCol();
                m_grid.SortSettings()->Column = c;
                m_grid.SortByColumn();
                QString why = adoptSort(c);
                if (!why.isEmpty())
                    return QStringLiteral("SortByColumn(%1): %2").arg(c).arg(why);
                return QStringLiteral("SortByColumn(%1)").arg(c);
            }
            default:
                continue;
            }
        }
    }

    // The grid's texts of one real row, across all of the grid's columns.
    QStringList gridRow(int real) const
    {
        QStringList out;
        for (int c = 0; c < m_grid.ColCount(); ++c)
            out << m_grid.GetCellOfRealRow(c, real);
        return out;
    }

    // Runs of displayed data rows between node rows and hidden rows keep their rows; inside a
    // run the key column must ascend (blanks anywhere). The grid's order is then the model's.
    QString adoptSort(int col)
    {
        // Runs are found from the model's rows, so the grid must still have the same number of
        // rows.
        if (m_grid.RowCount() + m_grid.NumHiddenRows() != m_model.total())
            return QStringLiteral("row count changed");
        int r = 1;
        while (r < m_model.total()) {
            if (m_model.isNode(r) || m_model.rows[size_t(r)].hidden) {
                ++r;
                continue;
            }
            // a run of shown data rows (hidden rows inside a sorted range keep their places)
            std::vector<int> run;
            int e = r;
            // A run reaches the next node row. Hidden rows inside it break neither the run nor the
            // order check, which covers only the shown rows.
            while (e < m_model.total() && !m_model.isNode(e)) {
                if (!m_model.rows[size_t(e)].hidden)
                    run.push_back(e);
                ++e;
            }
            std::vector<QStringList> before, after;
            for (int i : run) {
                before.push_back(m_model.rows[size_t(i)].cells);
                after.push_back(gridRow(i));
            }
            QString last;
            // Blank keys are skipped. Example: keys B, blank, A fail, because "B" is compared with
            // "A". Keys A, blank, B pass.
            for (const QStringList& a : after) {
                const QString& k = a[col];
                if (k.isEmpty())
                    continue;
                if (!last.isEmpty() && QString::compare(last, k, Qt::CaseInsensitive) > 0)
                    return QStringLiteral("rows %1..%2 not sorted").arg(r).arg(e - 1);
                last = k;
            }
            // Sorting both lists of rows compares them as multisets: the grid may only reorder the
            // run's rows, never change or swap in texts.
            std::vector<QStringList> b = before, a = after;
            std::sort(b.begin(), b.end());
            std::sort(a.begin(), a.end());
            if (a != b)
                return QStringLiteral("rows %1..%2 are other rows after sorting").arg(r).arg(e - 1);
            // The grid's texts replace the model's, row by row, in the grid's order. Hidden rows
            // keep their model texts.
            for (size_t i = 0; i < run.size(); ++i)
                m_model.rows[size_t(run[i])].cells = after[i];
            r = e;
        }
        return {};
    }

    QString compare() const
    {
        // Checks run in order: the row count, the column count, exactly one fixed row, the group
        // column, and then each real row. The first difference found is returned.
        const int total = m_grid.RowCount() + m_grid.NumHiddenRows();
        if (total != m_model.total())
            return QStringLiteral("rows: grid %1, model %2").arg(total).arg(m_model.total());
        if (m_grid.ColCount() != m_model.cols)
            return QStringLiteral("columns: grid %1, model %2").arg(m_grid.ColCount()).arg(m_model.cols);
        if (m_grid.FixedRows() != 1)
            return QStringLiteral("FixedRows: %1").arg(m_grid.FixedRows());
        if (m_grid.GroupColumn() != m_model.groupCol)
            return QStringLiteral("GroupColumn: grid %1, model %2").arg(m_grid.GroupColumn()).arg(m_model.groupCol);
        for (int r = 0; r < total; ++r) {
            const MRow& m = m_model.rows[size_t(r)];
            const QStringList g = gridRow(r);
            QString what;
            if (g != m.cells)
                what = QStringLiteral("texts [%1] in the grid, [%2] in the model").arg(g.join('|'), m.cells.join('|'));
            else if (m_grid.IsHiddenRow(r) != m.hidden)
                what = QStringLiteral("hidden: grid %1, model %2").arg(m_grid.IsHiddenRow(r)).arg(m.hidden);
            else if (m_grid.IsNodeRow(r) != (m.kind != Data))
                what = QStringLiteral("node: grid %1, model %2").arg(m_grid.IsNodeRow(r)).arg(m.kind != Data);
            else if (m.kind != Data && m_grid.GetNodeSpan(r) != m.span)
                what = QStringLiteral("span: grid %1, model %2").arg(m_grid.GetNodeSpan(r)).arg(m.span);
            else if (m.kind != Data && m_grid.IsNodeContracted(r) != m.contracted)
                what = QStringLiteral("contracted: grid %1, model %2").arg(m_grid.IsNodeContracted(r)).arg(m.contracted);
            if (!what.isEmpty())
                return QStringLiteral("real row %1: %2").arg(r).arg(what);
        }
        return {};
    }

    TZedEzeravIvur m_grid;
    Model m_model;
    std::mt19937 m_rand;
    std::deque<QString> m_log;
    // Counts ids handed out. It grows even when an id is not written to a hidden new row.
    int m_ids = 0;
};

// An unset or empty variable gives the fallback. A non-numeric text gives 0 through atoi.
int envNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

TEST(GridStress, TheGridAndAPlainModelAgreeAfterEveryRandomStep)
{
    // The environment variables set how many consecutive seeds run, starting at the first seed,
    // and the number of steps per seed.
    const int seeds = envNumber("QLY_GRIDSTRESS_SEEDS", 4);
    const int steps = envNumber("QLY_GRIDSTRESS_STEPS", 300);
    const int first = envNumber("QLY_GRIDSTRESS_FIRST_SEED", 1);
    long done = 0;
    for (int seed = first; seed < first + seeds; ++seed) {
        Stress s{unsigned(seed)};
        for (int i = 0; i < steps; ++i) {
            QString difference;
            const bool same = s.step(difference);
            ++done;
            // Stops at the first difference and reports the seed, the 1-based step and the last
            // operations.
            ASSERT_TRUE(same) << "seed " << seed << ", step " << i + 1 << ": " << difference.toStdString()
                              << "\nlast operations:\n  " << s.log().toStdString();
        }
    }
    // Records the total number of steps run across all seeds.
    RecordProperty("steps", int(done));
}
